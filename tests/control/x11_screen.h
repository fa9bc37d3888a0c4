// What the X server shows of a window, read through a connection of the test's own (kept apart
// from the stand-in's headers: Xlib's macros would clash with them).
#pragma once
#include <cstdint>

struct Shown {
  bool ok = false;
  unsigned long topLeft = 0, inside = 0;  // RGB at (0, 0) and at (10, 10)
  int darkInTextBand = 0;  // black pixels in the middle half, 15 rows above to 5 below the centre
};

Shown ReadWindow(uintptr_t window, int width, int height);
