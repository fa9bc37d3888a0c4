// Programs started by the tests that play them under X: a private X server with a real window
// manager on it, tools spawned so that nothing outlives the test, and the processes they start.
#pragma once
#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool, ...) would reach into it.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

// The inherited environment with extra entries, which replace inherited ones of the same name.
inline std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extraEnv) {
  std::vector<std::string> envStore = extraEnv;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& x : extraEnv) replaced = replaced || x.rfind(name, 0) == 0;
    if (!replaced) envStore.push_back(entry);
  }
  return envStore;
}

// Pointers into the strings, null-terminated, as posix_spawn takes its arguments and environment.
inline std::vector<char*> SpawnList(std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (auto& s : strings) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

// A tool found on the PATH, in a process group of its own, its output dropped (its standard error
// goes to errorFd when one is given), and killed when this process ends; keepFd stays open in it.
// 0 when it cannot be started.
inline pid_t SpawnTool(std::vector<std::string> args, const std::vector<std::string>& env, int keepFd,
                       int errorFd = -1) {
  std::vector<std::string> envStore = EnvironmentWith(env);
  std::vector<char*> argv = SpawnList(args), envp = SpawnList(envStore);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the test ended before the signal was asked for
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(errorFd >= 0 ? errorFd : null, 2);
    if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (pid > 0) setpgid(pid, pid);  // here too: the group is there before the caller may end it
  return pid > 0 ? pid : 0;
}

// Waits for the process's end, killing it after the time given; its wait status.
inline int ReapWithin(pid_t pid, int limitMs) {
  int status = 0;
  for (int i = 0; i < limitMs / 10; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (waitpid(pid, &status, WNOHANG) == pid) return status;
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return status;
}

// A program started for one test as SpawnTool starts it, whose process group ends with this
// object: whatever the program started goes too, also when a failed assertion ends the test early.
class SpawnedGroup {
 public:
  SpawnedGroup(std::vector<std::string> args, const std::vector<std::string>& env, int keepFd = -1,
               int errorFd = -1)
      : pid_(SpawnTool(std::move(args), env, keepFd, errorFd)) {}
  ~SpawnedGroup() {
    if (pid_ <= 0) return;
    if (kill(-pid_, SIGKILL) != 0 && !reaped_) kill(pid_, SIGKILL);
    if (!reaped_) waitpid(pid_, nullptr, 0);
  }
  SpawnedGroup(const SpawnedGroup&) = delete;
  SpawnedGroup& operator=(const SpawnedGroup&) = delete;

  pid_t pid() const { return pid_; }  // 0 when it could not be started
  // Its wait status once it has ended, killing it after the time given.
  int Wait(int limitMs) {
    if (!reaped_ && pid_ > 0) {
      status_ = ReapWithin(pid_, limitMs);
      reaped_ = true;
    }
    return status_;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
  int status_ = -1;
};

// The first child process of parent, or 0.
inline pid_t ChildOf(pid_t parent) {
  DIR* dir = opendir("/proc");
  if (!dir) return 0;
  pid_t found = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    int ppid = 0;
    if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %*c %d", &ppid) == 1 && ppid == parent) {
      found = static_cast<pid_t>(std::atoi(e->d_name));
      break;
    }
  }
  closedir(dir);
  return found;
}

// Alt+Tab as a person types it, each key followed by a moment for the programs, until the focus
// has moved. Alt is held until the window manager's switcher holds the keyboard or the focus has
// moved: the grab that the key grab of Alt+Tab starts ends as Tab goes up, and a window manager slow
// to take its own (on a busy machine) would wait for a release of Alt already gone by. A switcher
// still holding the keyboard after that gets Alt once more; one that missed the keys, Alt+Tab.
inline void AltTab(Display* dpy) {
  auto key = [dpy](KeySym sym, bool down) {
    XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down ? True : False, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  auto focus = [dpy] {
    Window w = None;
    int revert = 0;
    XGetInputFocus(dpy, &w, &revert);
    return w;
  };
  const Window from = focus();
  XWindowAttributes was{};
  const bool watched = from != None && from != PointerRoot && XGetWindowAttributes(dpy, from, &was);
  // This connection's own mask: another program's window keeps what it selected.
  if (watched) XSelectInput(dpy, from, was.your_event_mask | FocusChangeMask);
  bool grabbed = false;
  auto waitFor = [&](auto done, int ms) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
         std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
      XSync(dpy, False);
      XEvent ev;
      while (XCheckWindowEvent(dpy, from, FocusChangeMask, &ev)) {
        if (ev.type == FocusOut && ev.xfocus.mode == NotifyGrab) grabbed = true;
        if (ev.type == FocusIn && ev.xfocus.mode == NotifyUngrab) grabbed = false;
      }
      if (done()) return true;
    }
    return false;
  };
  auto moved = [&] { return focus() != from; };
  for (int attempt = 0; attempt < 3; ++attempt) {
    key(XK_Alt_L, true);
    if (!grabbed) {
      key(XK_Tab, true);
      key(XK_Tab, false);
      if (watched) waitFor([&] { return grabbed || moved(); }, 5000);
    }
    key(XK_Alt_L, false);
    if (!watched || waitFor(moved, 5000)) break;
  }
  if (!watched) return;
  XSelectInput(dpy, from, was.your_event_mask);
  XSync(dpy, False);
  if (!(was.your_event_mask & FocusChangeMask)) {
    XEvent ev;
    while (XCheckWindowEvent(dpy, from, FocusChangeMask, &ev)) {
    }
  }
}

// A private X server with a real window manager on it, started for one test and ended with it.
// The server picks a free display itself. Both die with the test, however it ends (the parent's
// death signal), and the window manager reads no configuration of the user's (a private home).
class Desktop {
 public:
  ~Desktop() {
    if (dpy_) {
      XCloseDisplay(dpy_);
      XSetErrorHandler(previousHandler_);
    }
    for (pid_t pid : {wm_, server_})
      if (pid > 0) {
        kill(-pid, SIGTERM);  // its process group: whatever it started goes too
        ReapWithin(pid, 5000);
      }
  }

  // False, with the reason, when the server or the window manager cannot be had. Without a window
  // manager named, the server alone. The screen is WIDTHxHEIGHTxDEPTH.
  bool Start(const std::vector<std::string>& windowManager, const std::string& home, std::string* why,
             const std::string& screen = "1280x1024x24") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return *why = "no pipe", false;
    server_ = SpawnTool({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp"},
                        {}, fds[1]);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (server_ > 0 && poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return *why = "Xvfb could not be started", false;
    name_ = ":" + number;
    if (!(dpy_ = XOpenDisplay(name_.c_str()))) return *why = "Xvfb could not be reached", false;
    // Its windows may go at any time; the handler this process had before comes back at the end.
    previousHandler_ = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    // A key the test holds down for a moment too long on a busy machine must not repeat (a second
    // Alt+Enter switches back).
    XAutoRepeatOff(dpy_);
    XSync(dpy_, False);
    if (windowManager.empty()) return true;
    wm_ = SpawnTool(windowManager,
                    {"DISPLAY=" + name_, "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                     "XDG_DATA_HOME=" + home + "/.local/share", "XDG_CACHE_HOME=" + home + "/.cache",
                     "GSETTINGS_BACKEND=memory", "NO_AT_BRIDGE=1"},
                    -1);
    const Atom check = XInternAtom(dpy_, "_NET_SUPPORTING_WM_CHECK", False);
    for (int i = 0; i < 200 && wm_ > 0 && waitpid(wm_, nullptr, WNOHANG) == 0; ++i) {
      if (Cardinals(DefaultRootWindow(dpy_), check).size() == 1) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return *why = windowManager[0] + " could not be started", false;
  }

  // The X server goes away, as when it crashes: this process's own connection is closed first, so
  // that only the programs on it meet the loss.
  void KillServer() {
    if (dpy_) {
      XCloseDisplay(dpy_);
      XSetErrorHandler(previousHandler_);
      dpy_ = nullptr;
    }
    if (server_ > 0) {
      kill(-server_, SIGKILL);
      ReapWithin(server_, 5000);
      server_ = 0;
    }
  }

  Display* dpy() const { return dpy_; }
  const std::string& name() const { return name_; }
  pid_t wm() const { return wm_; }

  std::vector<unsigned long> Cardinals(Window w, Atom property) const {
    std::vector<unsigned long> out;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, w, property, 0, 64, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 32)
      out.assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + n);
    if (data) XFree(data);
    return out;
  }

 private:
  Display* dpy_ = nullptr;
  XErrorHandler previousHandler_ = nullptr;
  std::string name_;
  pid_t server_ = 0, wm_ = 0;
};

// A test program's windows on an X server of their own, with no window manager: there no other
// program's windows cover them or take the focus, the keys or the pointer. Registered as a global
// test environment, it starts before the first test, and DISPLAY names it for the program and what
// it starts; without Xvfb the program keeps DISPLAY. Only for programs whose stand-in shows X windows.
class PrivateServer : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* video = std::getenv("WINSHIM_VIDEO");
    if (!video || std::string(video) != "x11") return;
    desktop_ = new Desktop;
    std::string why;
    if (desktop_->Start({}, "", &why)) setenv("DISPLAY", desktop_->name().c_str(), 1);
    else std::fprintf(stderr, "no private X server (%s): the tests use DISPLAY\n", why.c_str());
  }

 private:
  // Never ended: the stand-in keeps its connection to the end of the process, and the server dies
  // with the process.
  static inline Desktop* desktop_ = nullptr;
};

}  // namespace testsupport
