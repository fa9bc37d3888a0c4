/*
 * Answers only the SPI_GETWORKAREA query, with the whole screen as the work area, and reports no
 * menu for any window.
 */
#include "winshim/kernel.h"
#include "winshim/winuser.h"

BOOL SystemParametersInfoA(UINT action, UINT, void* data, UINT) {
  if (action != SPI_GETWORKAREA || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *static_cast<RECT*>(data) = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return TRUE;
}

HMENU GetMenu(HWND) { return nullptr; }
