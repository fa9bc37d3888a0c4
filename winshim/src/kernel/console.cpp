// Console control events from POSIX signals. The signal handler only writes the signal number to
// a pipe; a thread of its own reads it and runs the registered handlers, so they may do anything
// an ordinary thread may (post messages, take locks).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "winshim/kernel.h"
#include "winshim/process.h"

namespace {

// Never destroyed: a signal may come while exit runs the static destructors (a lost X server
// ends the process from inside Xlib), and the dispatch thread then still reads the list.
struct Registry {
  std::mutex mu;
  std::vector<PHANDLER_ROUTINE> handlers;  // guarded by mu
};
Registry& R() {
  static auto* registry = new Registry;
  return *registry;
}
int gPipe[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(sig);
  // Never blocks: a full pipe already holds enough wake-ups.
  [[maybe_unused]] const ssize_t n = write(gPipe[1], &byte, 1);
  errno = saved;
}

void Dispatch() {
  for (;;) {
    unsigned char sig = 0;
    const ssize_t n = read(gPipe[0], &sig, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1) return;
    std::vector<PHANDLER_ROUTINE> handlers;
    {
      std::lock_guard<std::mutex> lock(R().mu);
      handlers = R().handlers;
    }
    const DWORD type = sig == SIGINT ? CTRL_C_EVENT : CTRL_CLOSE_EVENT;
    bool handled = false;
    for (auto it = handlers.rbegin(); it != handlers.rend() && !handled; ++it) handled = (*it)(type) != FALSE;
    if (!handled) {
      // Nobody took it: the signal's own default, which ends the process.
      signal(sig, SIG_DFL);
      raise(sig);
    }
  }
}

// Under R().mu. Once per process: the pipe, the dispatch thread and the two signal handlers.
bool InstallLocked() {
  if (gPipe[0] >= 0) return true;
  if (pipe2(gPipe, O_CLOEXEC) != 0) return false;
  fcntl(gPipe[1], F_SETFL, fcntl(gPipe[1], F_GETFL) | O_NONBLOCK);
  std::thread(Dispatch).detach();
  struct sigaction sa {};
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  return true;
}

}  // namespace

BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  std::lock_guard<std::mutex> lock(R().mu);
  if (!handler) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!add) {
    std::vector<PHANDLER_ROUTINE>& handlers = R().handlers;
    auto it = std::find(handlers.rbegin(), handlers.rend(), handler);
    if (it == handlers.rend()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    handlers.erase(std::next(it).base());
    return TRUE;
  }
  if (!InstallLocked()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  R().handlers.push_back(handler);
  return TRUE;
}
