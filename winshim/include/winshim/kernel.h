// Kernel services: last error, time, sleeping.
#pragma once
#include "winshim/windef.h"

DWORD GetLastError();
void SetLastError(DWORD code);

// Milliseconds since an arbitrary start, from the monotonic clock; wraps at 2^32.
DWORD GetTickCount();
DWORD timeGetTime();
void Sleep(DWORD milliseconds);
