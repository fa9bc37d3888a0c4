// The process's one X connection, for other X11 code of the stand-in (presenting frames).
#pragma once
#include <X11/Xlib.h>

#include <mutex>

namespace winshim::x11 {

// Null when the window backend is not X11. Hold SharedDisplayLock() around every use.
Display* SharedDisplay();
std::recursive_mutex& SharedDisplayLock();

// Ends the program once, with exit code 1 and one line on standard error, when any connection of
// the process loses its server. Call before opening a connection.
void HandleLostDisplay();

}  // namespace winshim::x11
