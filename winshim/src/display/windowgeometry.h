// What the display needs to know about windows: where a client area lies on the screen and how big
// the screen is. Kept behind this one header so the display reaches window state in one place.
#pragma once
#include "winshim/windef.h"

namespace winshim::display {

// Client area of the window in screen coordinates; false when the window is unknown.
bool GetClientAreaOnScreen(HWND window, RECT* out);
void GetScreenSize(int* width, int* height);
// An exclusive full-screen mode: the window becomes a topmost window over the whole screen.
void CoverScreen(HWND window);
// Tells the window layer which window shows an emulated mode (null: none), so pointer positions
// over it come in mode pixels.
void ShowModeInWindow(HWND window, int modeWidth, int modeHeight);

}  // namespace winshim::display
