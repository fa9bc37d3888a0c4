/*
 * Answers the display's questions about windows through the window layer's own calls: screen size
 * from system metrics, full-screen cover as a topmost placement at the screen origin, and mode
 * display as a pointer mapping.
 */
#include "display/windowgeometry.h"

#include "common/wndstate.h"

#include "winshim/winuser.h"

namespace winshim::display {

bool GetClientAreaOnScreen(HWND window, RECT* out) {
  if (!window || !IsWindow(window)) return false;
  RECT rc;
  if (!GetClientRect(window, &rc)) return false;
  // Each corner is converted on its own, and right and bottom stay exclusive, so the screen
  // rectangle keeps the client size.
  POINT tl{rc.left, rc.top}, br{rc.right, rc.bottom};
  if (!ClientToScreen(window, &tl) || !ClientToScreen(window, &br)) return false;
  *out = RECT{tl.x, tl.y, br.x, br.y};
  return true;
}

void GetScreenSize(int* width, int* height) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
}

void CoverScreen(HWND window) {
  if (!window || !IsWindow(window)) return;
  int w = 0, h = 0;
  GetScreenSize(&w, &h);
  SetWindowPos(window, HWND_TOPMOST, 0, 0, w, h, SWP_NOACTIVATE);
}

void ShowModeInWindow(HWND window, int modeWidth, int modeHeight) {
  win::SetPointerMode(window, modeWidth, modeHeight);
}

}  // namespace winshim::display
