// The end of the program when its X server goes away. Xlib calls one handler for every connection
// (windows, pointer queries, presenter), and more than one thread can meet the lost server at
// once; two exits at once crash in the C library's exit handlers, so only the first thread ends
// the program and any other waits for that end. Before it ends, the program undoes what would
// outlive it (a library's child process, its temporary files) through the functions it added.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <vector>

#include "winshim/windows.h"
#include "x11/X11Shared.h"

namespace winshim {

namespace {

struct LostFunction {
  DisplayLostFunction function;
  void* context;
};

// Never held across a call into Xlib, so the thread that meets the loss cannot hold it already;
// the wait for it is bounded all the same.
std::timed_mutex gLostFunctionsMu;
std::vector<LostFunction>& LostFunctions() {
  static auto* functions = new std::vector<LostFunction>();  // outlives the exit handlers
  return *functions;
}

void RunLostFunctions() {
  std::unique_lock<std::timed_mutex> lock(gLostFunctionsMu, std::chrono::seconds(2));
  if (!lock.owns_lock()) return;
  // Held to the end: a library removing its function waits here instead of unmapping its code.
  const std::vector<LostFunction>& functions = LostFunctions();
  for (auto it = functions.rbegin(); it != functions.rend(); ++it) it->function(it->context);
}

}  // namespace

void AddDisplayLostFunction(DisplayLostFunction function, void* context) {
  if (!function) return;
  std::lock_guard<std::timed_mutex> lock(gLostFunctionsMu);
  LostFunctions().push_back({function, context});
}

void RemoveDisplayLostFunction(DisplayLostFunction function, void* context) {
  std::lock_guard<std::timed_mutex> lock(gLostFunctionsMu);
  std::vector<LostFunction>& functions = LostFunctions();
  for (auto it = functions.rbegin(); it != functions.rend(); ++it) {
    if (it->function == function && it->context == context) {
      functions.erase(std::next(it).base());
      return;
    }
  }
}

namespace x11 {

namespace {

std::atomic_flag gEnding = ATOMIC_FLAG_INIT;

int OnDisplayLost(Display* display) {
  if (!gEnding.test_and_set()) {
    std::fprintf(stderr, "winshim: the X display %s was lost; ending\n", display ? DisplayString(display) : "");
    RunLostFunctions();
    ExitProcess(1);
  }
  for (;;) pause();
}

}  // namespace

void HandleLostDisplay() {
  static std::once_flag once;
  std::call_once(once, [] { XSetIOErrorHandler(OnDisplayLost); });
}

}  // namespace x11
}  // namespace winshim
