// The end of the program when its X server goes away. Xlib calls one handler for every connection
// (windows, pointer queries, presenter), and more than one thread can meet the lost server at
// once; two exits at once crash in the C library's exit handlers, so only the first thread ends
// the program and any other waits for that end. Before it ends, the program undoes what would
// outlive it (a library's child process, its temporary files) through the functions it added.
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "winshim/windows.h"
#include "x11/X11Shared.h"

namespace winshim::x11 {

namespace {

std::atomic_flag gEnding = ATOMIC_FLAG_INIT;

int OnDisplayLost(Display* display) {
  if (!gEnding.test_and_set()) {
    std::fprintf(stderr, "winshim: the X display %s was lost; ending\n", display ? DisplayString(display) : "");
    RunAbruptEndFunctions();
    ExitProcess(1);
  }
  for (;;) pause();
}

}  // namespace

void HandleLostDisplay() {
  static std::once_flag once;
  std::call_once(once, [] { XSetIOErrorHandler(OnDisplayLost); });
}

}  // namespace winshim::x11
