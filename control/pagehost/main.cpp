// pagehost: plays a page that embeds the browser control.
//   pagehost <library> [--register | --unregister]
//   pagehost <library> [--param=Name=Value | --param=Name]... [--call=Method[:argument]]...
//            [--wait=N] [--delay=MS] [--seconds=N]
// The library is named by its absolute path. The methods are called once the game's window is
// there (waiting at most --wait seconds, 60 by default), and --delay milliseconds after it. Without
// --seconds the page then stays until its window is closed. Texts the control runs as script in the
// page are printed, one a line. SIGTERM and SIGINT close the page as its window's close button does;
// a second one ends the host at once, once the game is ended and its folder removed.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "IOrvandelMarrowbyControl.h"
#include "PageHost.h"
#include "winshim/kernel.h"
#include "winshim/process.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: pagehost <library> [--register | --unregister]\n"
               "       pagehost <library> [--param=Name=Value]... [--call=Method[:argument]]...\n"
               "                [--wait=N] [--delay=MS] [--seconds=N]\n");
  return 2;
}

// SIGTERM and SIGINT close the page's window, and the control's teardown then ends the game (in the
// page or full screen) and removes its folder. A second one, of either kind, ends the host at once
// as the signal's default action would, but first undoes what would outlive it: the stand-in's
// abrupt-end functions end the game and remove its folder, with no display and in bounded time. The
// handler only writes to pipes, which threads of their own read: one posts the close, the other does
// the second signal's end, whatever the first one's close is waiting for. From the second signal on
// both kinds have their default action back, so a third one ends the host at once.
int gClosePipe[2] = {-1, -1};
int gEndPipe[2] = {-1, -1};
std::atomic<int> gEndSignals{0};
static_assert(std::atomic<int>::is_always_lock_free, "used in a signal handler");

void DefaultEndSignals() {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGTERM, &fallback, nullptr);
  sigaction(SIGINT, &fallback, nullptr);
}

// Both kinds can come at the same moment, on two threads: the count orders them.
extern "C" void OnEndSignal(int signal) {
  const int savedErrno = errno;
  const int before = gEndSignals.fetch_add(1);
  if (before >= 1) DefaultEndSignals();
  if (before <= 1) {
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = write(before == 0 ? gClosePipe[1] : gEndPipe[1], &byte, 1);
  }
  errno = savedErrno;
}

// Ends the host the way the signal's default action does, so its parent sees it killed by it.
[[noreturn]] void EndBySignal(int signal) {
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal);
  _exit(128 + signal);
}

// The signal numbers that come through a pipe, one byte each; a zero byte tells the reader to leave.
template <typename Taken>
std::thread PipeReader(int fd, Taken taken) {
  return std::thread([fd, taken] {
    for (;;) {
      char byte = 0;
      const ssize_t n = read(fd, &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n != 1 || byte == 0) return;
      taken(byte);
    }
  });
}

// Installed for the page's life; gone, with its threads, before the host's own teardown.
class EndSignals {
 public:
  explicit EndSignals(HWND page) {
    if (pipe2(gClosePipe, O_CLOEXEC) != 0) return;
    if (pipe2(gEndPipe, O_CLOEXEC) != 0) {
      close(gClosePipe[0]);
      close(gClosePipe[1]);
      return;
    }
    closer_ = PipeReader(gClosePipe[0], [page](int) { PostMessageA(page, WM_CLOSE, 0, 0); });
    ender_ = PipeReader(gEndPipe[0], [](int signal) {
      winshim::RunAbruptEndFunctions();
      EndBySignal(signal);
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaddset(&action.sa_mask, SIGINT);
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
  }
  ~EndSignals() {
    if (!closer_.joinable()) return;
    DefaultEndSignals();
    // A second signal taken before this still ends the host: its byte is ahead of the zero.
    const char leave = 0;
    for (int fd : {gClosePipe[1], gEndPipe[1]}) {
      [[maybe_unused]] const ssize_t n = write(fd, &leave, 1);
    }
    closer_.join();
    ender_.join();
  }
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

 private:
  std::thread closer_, ender_;
};

int Check(HRESULT hr, const char* what) {
  if (SUCCEEDED(hr)) return 0;
  std::fprintf(stderr, "pagehost: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::vector<pagehost::PageParam> params;
  std::vector<std::string> calls;
  int seconds = -1;
  int waitSeconds = 60;
  int delayMs = 0;
  // A whole number from 0 to the limit after the switch's text, else false.
  auto number = [](const std::string& text, long limit, int* out) {
    char* end = nullptr;
    const long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || !end || *end || n < 0 || n > limit) return false;
    *out = static_cast<int>(n);
    return true;
  };
  bool doRegister = false, doUnregister = false;
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--register") {
      doRegister = true;
    } else if (arg == "--unregister") {
      doUnregister = true;
    } else if (arg.rfind("--param=", 0) == 0) {
      std::string given = arg.substr(8);
      size_t eq = given.find('=');
      pagehost::PageParam p{given.substr(0, eq), std::nullopt};
      if (eq != std::string::npos) p.value = pagehost::Wide(given.substr(eq + 1));
      if (p.name.empty()) return Usage();
      params.push_back(p);
    } else if (arg.rfind("--call=", 0) == 0) {
      calls.push_back(arg.substr(7));
    } else if (arg.rfind("--seconds=", 0) == 0) {
      if (!number(arg.substr(10), 86400, &seconds)) return Usage();
    } else if (arg.rfind("--wait=", 0) == 0) {
      if (!number(arg.substr(7), 86400, &waitSeconds)) return Usage();
    } else if (arg.rfind("--delay=", 0) == 0) {
      if (!number(arg.substr(8), 3600000, &delayMs)) return Usage();
    } else {
      return Usage();
    }
  }

  pagehost::PageHost page(800, 600, true);
  if (!page.HostWindow()) {
    std::fprintf(stderr, "pagehost: cannot create the page's window\n");
    return 1;
  }
  std::string error;
  if (!page.LoadControlLibrary(argv[1], &error)) {
    std::fprintf(stderr, "pagehost: %s\n", error.c_str());
    return 1;
  }
  if (doRegister) return Check(page.RegisterServer(), "registration");
  if (doUnregister) return Check(page.UnregisterServer(), "unregistration");

  const HWND host = page.HostWindow();
  const EndSignals endSignals(host);
  if (int rc = Check(page.CreateControl(CLSID_OrvandelMarrowbyControl), "creating the control")) return rc;
  if (int rc = Check(page.LoadParameters(params), "loading the page parameters")) return rc;
  if (int rc = Check(page.Activate(), "activating the control")) return rc;
  // The control posts a method's command to the game's window: none before it exists.
  if (!calls.empty()) {
    page.PumpUntil([&] { return page.GameWindow() || !IsWindow(host); }, waitSeconds * 1000);
    if (!page.GameWindow())
      std::fprintf(stderr, "pagehost: the game's window did not appear; the methods reach nothing\n");
    else if (delayMs > 0)
      page.Pump(delayMs);
  }
  for (const std::string& call : calls) {
    size_t colon = call.find(':');
    std::vector<VARIANT> args;
    std::u16string text;
    if (colon != std::string::npos) {
      text = pagehost::Wide(call.substr(colon + 1));
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_BSTR;
      v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      args.push_back(v);
    }
    HRESULT hr = page.Call(call.substr(0, colon), args);
    for (VARIANT& v : args) VariantClear(&v);
    if (int rc = Check(hr, ("calling " + call).c_str())) return rc;
  }

  size_t printed = 0;
  auto flush = [&] {
    std::vector<std::u16string> texts = page.ScriptTexts();
    for (; printed < texts.size(); ++printed) std::printf("%s\n", pagehost::Narrow(texts[printed]).c_str());
    std::fflush(stdout);
  };
  // Texts come, and the window goes, with messages: the page sleeps until one comes.
  page.PumpUntil(
      [&] {
        flush();
        return !IsWindow(host);
      },
      seconds < 0 ? 0x7FFFFFFF : seconds * 1000, false);
  flush();
  page.ReleaseControl();
  return 0;
}
