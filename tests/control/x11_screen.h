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

// Each of these asks the display named (null: the DISPLAY of the environment).
// The window's pixels as the screen shows them (empty when it is not viewable).
golden::Image GrabWindow(uintptr_t window, const char* display = nullptr);
// The window's place on the screen and its size; false when there is no such window.
bool WindowPlacement(uintptr_t window, int* x, int* y, int* width, int* height, const char* display = nullptr);
void ScreenSize(int* width, int* height, const char* display = nullptr);
// Raises the window's top-level window over the other windows of the server.
void RaiseToTop(uintptr_t window, const char* display = nullptr);
// The pointer goes to x, y of the screen (and, with click, the left button goes down and up
// there), through the XTest extension as a user's would.
void PointerTo(int x, int y, bool click, const char* display = nullptr);
// A window of the process on the screen (by its _NET_WM_PID, nested in others or not; the
// largest when it has several), or 0.
uintptr_t WindowOfProcess(int pid, const char* display = nullptr);
inline bool ProcessHasWindow(int pid) { return WindowOfProcess(pid) != 0; }
// The window's first child, or 0.
uintptr_t FirstChild(uintptr_t window, const char* display = nullptr);
// Closes the window from outside: as a window manager's close button does (a WM_DELETE_WINDOW
// request sent to it) or, with destroy, as another client destroys it.
void CloseFromOutside(uintptr_t window, bool destroy, const char* display = nullptr);
// Ends the connection of the program that made the window, as `xkill -id` does (XKillClient).
void KillClientOf(uintptr_t window, const char* display = nullptr);
// The values of an EWMH atom-list property of the window (_NET_WM_STATE, ...), by name.
bool HasAtom(uintptr_t window, const char* property, const char* atom, const char* display = nullptr);
