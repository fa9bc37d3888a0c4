// What the X server shows of a window, read through a connection of the test's own, and a user's
// pointer on it (kept apart from the stand-in's headers: Xlib's macros would clash with them).
#pragma once
#include <cstdint>

#include "support/golden.h"

struct Shown {
  bool ok = false;
  unsigned long topLeft = 0, inside = 0;  // RGB at (0, 0) and at (10, 10)
  int darkInTextBand = 0;  // black pixels in the middle half, 15 rows above to 5 below the centre
};

Shown ReadWindow(uintptr_t window, int width, int height);

// The window's pixels as the screen shows them (empty when it is not viewable).
golden::Image GrabWindow(uintptr_t window);
// The window's place on the screen and its size; false when there is no such window.
bool WindowPlacement(uintptr_t window, int* x, int* y, int* width, int* height);
void ScreenSize(int* width, int* height);
// The pointer goes to x, y of the screen (and, with click, the left button goes down and up
// there), through the XTest extension as a user's would.
void PointerTo(int x, int y, bool click);
// Whether the process has a window on the screen (by its _NET_WM_PID), nested or not.
bool ProcessHasWindow(int pid);
