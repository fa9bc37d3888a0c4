// GUIDs: CoCreateGuid gives a random (version 4) GUID.
#pragma once
#include "winshim/windef.h"

HRESULT CoCreateGuid(GUID* guid);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case: the number of units written with the NUL
// (39), or 0 when the buffer is too small.
int StringFromGUID2(REFGUID guid, char16_t* text, int size);

namespace winshim {
// The same text, narrow.
void GuidToText(REFGUID guid, char out[39]);
}  // namespace winshim
