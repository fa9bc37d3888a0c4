// What the display needs to know about windows: where a client area lies on the screen and how big
// the screen is. Kept behind this one header so the display reaches window state in one place.
#pragma once
#include <cstdint>

#include "winshim/windef.h"

namespace winshim::display {

// Where a mode's picture lies in the window that shows it: as large as fits with the mode's shape
// kept, centred, so a wide screen shows black bars beside it rather than a stretched picture.
inline RECT FitPicture(int windowWidth, int windowHeight, int modeWidth, int modeHeight) {
  int64_t w = windowWidth, h = windowHeight;
  if (w > 0 && h > 0 && modeWidth > 0 && modeHeight > 0) {
    if (w * modeHeight > h * modeWidth)
      w = (2 * h * modeWidth + modeHeight) / (2 * modeHeight);
    else
      h = (2 * w * modeHeight + modeWidth) / (2 * modeWidth);
  }
  const LONG left = LONG((windowWidth - w) / 2), top = LONG((windowHeight - h) / 2);
  return RECT{left, top, LONG(left + w), LONG(top + h)};
}

// Client area of the window in screen coordinates; false when the window is unknown.
bool GetClientAreaOnScreen(HWND window, RECT* out);
void GetScreenSize(int* width, int* height);
// An exclusive full-screen mode: the window becomes a topmost window over the whole screen.
void CoverScreen(HWND window);
// Tells the window layer which window shows an emulated mode (null: none), so pointer positions
// over it come in mode pixels.
void ShowModeInWindow(HWND window, int modeWidth, int modeHeight);

}  // namespace winshim::display
