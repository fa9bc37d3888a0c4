// The report every failing DirectX call of the display code writes to the debug log.
#pragma once
#include "winshim/windows.h"

// Logs "DX Error:  (0x<code>), File <file>, Line <line>"; an out-of-video-memory result first runs
// the platform's out-of-video-memory handler.
void ReportDxError(HRESULT result, const char* file, int line);
// The handler the platform facade installs (null: none).
void SetOutOfVideoMemoryHandler(void (*handler)());

#define QV_DX_REPORT(hr) ReportDxError((hr), __FILE__, __LINE__)
