// The program as a user meets it, measured from outside on the headless window backend:
//  - BM_SpawnToFirstFrame: from posix_spawn to the first frame the program presents (the stand-in
//    writes its clock to WINSHIM_FIRST_FRAME_FILE then), null audio; ten runs, median reported.
//  - BM_IdleCpuShare: the CPU the program takes while nothing changes on its screen, as a share
//    of one core, with its music playing, and the wake-ups of all its threads per second, over
//    ten seconds. Modes: headless with null audio (decoded and mixed, not sent to a card);
//    headless through SDL's dummy driver; in an X window (on a private Xvfb server the benchmark
//    starts, the pointer resting over the window) through SDL's disk driver into /dev/null.
//  - BM_RoundCpuShare: the CPU the program takes while an arcade round runs, as a share of one
//    core over eight seconds, with the wake-ups per second and the machine's load: full screen on
//    a private 1024 x 768, 1920 x 1080 or 3840 x 2160 Xvfb server (target at most 25), minimised as
//    a window manager does it (at most 2), and behind another program's window that has the focus
//    (at most 2), both on 1024 x 768. The player
//    comes from the game driver's first start; the intro and Play are clicked from a second X
//    connection.
// The counters are plain numbers, not rates.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/spawn.h"
// Before Xlib's own headers: it brings GoogleTest's headers, which Xlib's macros (None, ...) break.
#include "support/xdesktop.h"
// Last: Xlib's macros (None, Status, ...) would reach into the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using benchspawn::Now;
using benchspawn::Stop;

// A scratch folder for the program's data, log and lock files.
std::string Scratch() {
  static const std::string dir = benchspawn::MakeScratch("app");
  return dir;
}

pid_t Spawn(const std::vector<std::string>& extraEnv) { return benchspawn::Spawn("marrowbycode", {}, Scratch(), extraEnv); }

// Waits for the stand-in's first-frame note; its clock reading in seconds, or 0 on a timeout.
double WaitFirstFrame(const std::string& file, pid_t pid) {
  for (int i = 0; i < 20000; ++i) {
    std::ifstream in(file);
    long long ns = 0;
    if (in >> ns && ns > 0) return static_cast<double>(ns) * 1e-9;
    if (waitpid(pid, nullptr, WNOHANG) == pid) return 0;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return 0;
}

void BM_SpawnToFirstFrame(benchmark::State& state) {
  const std::string note = Scratch() + "/first-frame";
  for (auto _ : state) {
    std::remove(note.c_str());
    const double start = Now();
    const pid_t pid = Spawn({"WINSHIM_AUDIO=null", "WINSHIM_FIRST_FRAME_FILE=" + note});
    if (!pid) {
      state.SkipWithError("the program did not start");
      return;
    }
    const double shown = WaitFirstFrame(note, pid);
    Stop(pid);
    if (shown == 0) {
      state.SkipWithError("no frame was presented");
      return;
    }
    state.SetIterationTime(shown - start);
  }
}
BENCHMARK(BM_SpawnToFirstFrame)
    ->Iterations(1)
    ->Repetitions(10)
    ->ReportAggregatesOnly(true)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

struct Usage {
  double cpuSeconds = 0;
  long long wakeups = 0;
};

// CPU time (ns precision) and context switches of every thread of the process.
Usage Measure(pid_t pid) {
  Usage u;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (!dir) return u;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string base = tasks + "/" + e->d_name;
    std::ifstream sched(base + "/schedstat");
    long long ns = 0;
    if (sched >> ns) u.cpuSeconds += static_cast<double>(ns) * 1e-9;
    std::ifstream status(base + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        u.wakeups += std::atoll(line.c_str() + line.find(':') + 1);
  }
  closedir(dir);
  return u;
}

// The program's CPU share of one core and its wake-ups over the given seconds; then it is stopped.
void MeasureAndStop(benchmark::State& state, pid_t pid, int seconds) {
  const Usage before = Measure(pid);
  const double from = Now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const Usage after = Measure(pid);
  const double wall = Now() - from;
  Stop(pid);
  state.SetIterationTime(wall);
  state.counters["core_pct"] = (after.cpuSeconds - before.cpuSeconds) / wall * 100.0;
  state.counters["wakeups_per_s"] = static_cast<double>(after.wakeups - before.wakeups) / wall;
}

// A private Xvfb server, started on first use and ended with the benchmark; its display name, or
// empty when none could be started. It takes the first free display of 180 to 199, or of the
// range QV_BENCH_X_DISPLAYS names ("51-59") where several people share the machine.
class PrivateX {
 public:
  explicit PrivateX(const char* screen) : screen_(screen) {}
  ~PrivateX() {
    if (pid_) Stop(pid_);
  }
  const std::string& Display() {
    if (!tried_) Start();
    return name_;
  }

 private:
  void Start() {
    tried_ = true;
    int first = 180, last = 199;
    if (const char* range = std::getenv("QV_BENCH_X_DISPLAYS")) std::sscanf(range, "%d-%d", &first, &last);
    for (int n = first; n <= last && name_.empty(); ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(socket.c_str(), F_OK) == 0) continue;
      std::string display = ":";  // built in two steps: g++ 12 warns falsely on ":" + string
      display += std::to_string(n);
      char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>(display.c_str()), const_cast<char*>("-screen"),
                      const_cast<char*>("0"), const_cast<char*>(screen_), const_cast<char*>("-nolisten"),
                      const_cast<char*>("tcp"), nullptr};
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
      pid_t pid = 0;
      const bool started = posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv, environ) == 0;
      posix_spawn_file_actions_destroy(&actions);
      if (!started) return;
      for (int i = 0; i < 200 && access(socket.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      if (access(socket.c_str(), F_OK) != 0) {
        Stop(pid);
        continue;
      }
      pid_ = pid;
      name_ = display;
    }
  }
  const char* screen_;
  bool tried_ = false;
  pid_t pid_ = 0;
  std::string name_;
};

PrivateX gX("1280x1024x24");

enum IdleMode { kHeadlessNull, kHeadlessSdl, kX11SdlDisk };

void BM_IdleCpuShare(benchmark::State& state) {
  const auto mode = static_cast<IdleMode>(state.range(0));
  std::vector<std::string> env = {"WINSHIM_AUDIO=null"};
  if (mode == kHeadlessSdl) env = {"WINSHIM_AUDIO=sdl", "SDL_AUDIODRIVER=dummy"};
  if (mode == kX11SdlDisk) {
    if (gX.Display().empty()) {
      state.SkipWithError("no Xvfb server could be started");
      return;
    }
    env = {"WINSHIM_AUDIO=sdl", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null", "WINSHIM_VIDEO=x11",
           "DISPLAY=" + gX.Display()};
  }
  const std::string note = Scratch() + "/idle-first-frame";
  for (auto _ : state) {
    std::remove(note.c_str());
    env.push_back("WINSHIM_FIRST_FRAME_FILE=" + note);
    const pid_t pid = Spawn(env);
    env.pop_back();
    if (!pid || WaitFirstFrame(note, pid) == 0) {
      if (pid) Stop(pid);
      state.SkipWithError("the program did not come up");
      return;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));  // start-up work is over
    MeasureAndStop(state, pid, 10);
  }
}
// Arguments: 0 headless, null audio; 1 headless, SDL's dummy driver; 2 X11, SDL's disk driver.
BENCHMARK(BM_IdleCpuShare)
    ->ArgName("mode")
    ->Arg(kHeadlessNull)
    ->Arg(kHeadlessSdl)
    ->Arg(kX11SdlDisk)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ---- A round ----

// A second client of the game's X server: finds the game's window, clicks in it, minimises it as
// a window manager does, or takes the input focus with a window of its own.
class XPeer {
 public:
  explicit XPeer(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~XPeer() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  XPeer(const XPeer&) = delete;
  XPeer& operator=(const XPeer&) = delete;
  bool Connected() const { return dpy_ != nullptr; }

  // The process's mapped top-level window (the largest, should it have several), or 0.
  Window Find(pid_t pid) {
    const Atom netPid = XInternAtom(dpy_, "_NET_WM_PID", False);
    Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned count = 0, area = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      XWindowAttributes a{};
      if (XGetWindowProperty(dpy_, children[i], netPid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
              Success &&
          data && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid &&
          XGetWindowAttributes(dpy_, children[i], &a) && a.map_state == IsViewable &&
          static_cast<unsigned>(a.width * a.height) > area) {
        found = children[i];
        area = static_cast<unsigned>(a.width * a.height);
      }
      if (data) XFree(data);
    }
    if (children) XFree(children);
    return found;
  }
  XWindowAttributes Attributes(Window w) {
    XWindowAttributes a{};
    XGetWindowAttributes(dpy_, w, &a);
    return a;
  }
  // The pointer goes to x, y of the window (the game reads the pointer's place) and the left
  // button goes down and up there.
  void Click(Window w, int x, int y) {
    XWarpPointer(dpy_, None, w, 0, 0, 0, 0, x, y);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int type : {ButtonPress, ButtonRelease}) {
      XEvent e{};
      e.xbutton.type = type;
      e.xbutton.display = dpy_;
      e.xbutton.window = w;
      e.xbutton.root = DefaultRootWindow(dpy_);
      e.xbutton.x = x;
      e.xbutton.y = y;
      e.xbutton.same_screen = True;
      e.xbutton.button = Button1;
      e.xbutton.state = type == ButtonRelease ? Button1Mask : 0;
      XSendEvent(dpy_, w, True, type == ButtonPress ? ButtonPressMask : ButtonReleaseMask, &e);
      XSync(dpy_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  // What a window manager does on the minimise button: the window's state becomes iconic and the
  // window is unmapped.
  void Minimise(Window w) {
    const Atom wmState = XInternAtom(dpy_, "WM_STATE", False);
    const long state[2] = {IconicState, None};
    XChangeProperty(dpy_, w, wmState, wmState, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(state), 2);
    XUnmapWindow(dpy_, w);
    XSync(dpy_, False);
  }
  // The game has the input focus (without a window manager nobody gives it), then another
  // program's window comes up and takes it.
  void TakeFocus(Window game) {
    XSetInputFocus(dpy_, game, RevertToParent, CurrentTime);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const Window mine = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 200, 100, 0, 0, 0);
    XMapRaised(dpy_, mine);
    XSync(dpy_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XSetInputFocus(dpy_, mine, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }

 private:
  Display* dpy_;
};

// Desktops larger than the game's 800 x 600 mode: full screen, every frame is scaled up to the
// screen (as large as it fits with its shape kept), so the presenter's scaled copy is part of what
// a round costs. A 4:3 screen, the commonest wide one and a 4K one.
PrivateX gRoundX[] = {PrivateX("1024x768x24"), PrivateX("1920x1080x24"), PrivateX("3840x2160x24")};

// The machine's load average over the last minute.
double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

enum RoundMode { kRoundFullScreen, kRoundMinimised, kRoundInactive };

// A player of the first start (made once by the game driver, headless), so that Play leads
// straight to a round.
const std::string& SeededScratch() {
  static const std::string dir = [] {
    const std::string scratch = benchspawn::MakeScratch("round");
    const pid_t pid = benchspawn::Spawn("game_driver", {"seed", scratch + "/seed-result"}, scratch, {"WINSHIM_AUDIO=null"});
    if (pid) benchspawn::Wait(pid, 120);
    return scratch;
  }();
  return dir;
}

void BM_RoundCpuShare(benchmark::State& state) {
  const auto mode = static_cast<RoundMode>(state.range(0));
  PrivateX& server = gRoundX[state.range(1)];
  if (server.Display().empty()) {
    state.SkipWithError("no Xvfb server could be started");
    return;
  }
  const std::string scratch = SeededScratch();
  const std::string note = scratch + "/round-first-frame";
  const std::vector<std::string> env = {"WINSHIM_AUDIO=sdl", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null",
                                        "WINSHIM_VIDEO=x11", "DISPLAY=" + server.Display(),
                                        "WINSHIM_FIRST_FRAME_FILE=" + note};
  XPeer peer(server.Display());
  for (auto _ : state) {
    const double loadBefore = LoadAverage();
    // A start right after the previous run's end may still meet that instance and leave at once:
    // a few tries.
    pid_t pid = 0;
    Window window = 0;
    for (int attempt = 0; attempt < 3 && !window; ++attempt) {
      if (pid) Stop(pid);
      std::this_thread::sleep_for(std::chrono::seconds(attempt));
      std::remove(note.c_str());
      pid = benchspawn::Spawn("marrowbycode", {}, scratch, env);
      if (pid && WaitFirstFrame(note, pid) != 0 && peer.Connected())
        for (int i = 0; i < 100 && !window; ++i) {
          window = peer.Find(pid);
          if (!window) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    if (!window) {
      if (pid) Stop(pid);
      state.SkipWithError("the program did not come up in an X window");
      return;
    }
    // The intro goes at a click; Play is the menu's first button, centred at 400, 258 of the
    // game's 800 x 600, which full screen shows centred at the window's full height on these
    // screens.
    const XWindowAttributes a = peer.Attributes(window);
    peer.Click(window, a.width / 2, a.height / 2);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    peer.Click(window, a.width / 2, 258 * a.height / 600);
    std::this_thread::sleep_for(std::chrono::seconds(3));  // the round is set up and under way
    if (mode == kRoundMinimised) peer.Minimise(window);
    if (mode == kRoundInactive) peer.TakeFocus(window);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    MeasureAndStop(state, pid, 8);
    state.counters["target_pct"] = mode == kRoundFullScreen ? 25 : 2;
    state.counters["load1"] = std::max(loadBefore, LoadAverage());
    state.counters["window_w"] = a.width;
    state.counters["window_h"] = a.height;
  }
}
// Arguments: mode 0 full screen, in front; 1 minimised; 2 behind another program's window. Screen
// 0 1024 x 768, 1 1920 x 1080, 2 3840 x 2160.
BENCHMARK(BM_RoundCpuShare)
    ->ArgNames({"mode", "screen"})
    ->Args({kRoundFullScreen, 0})
    ->Args({kRoundFullScreen, 1})
    ->Args({kRoundFullScreen, 2})
    ->Args({kRoundMinimised, 0})
    ->Args({kRoundInactive, 0})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ---- The game in a page ----

// BM_PageIdleCpuShare: the page host with the real control and the game it carries, idle on the
// game's menu, measured beside the stand-alone game idle on its menu in the same span. Each on a
// private 1024 x 768 Xvfb server of its own, SDL's disk driver into /dev/null; real executables
// (the page host loads the control library, which unpacks and starts the game). The pointer rests
// beside the page's 800 x 600 game, as a page's reader leaves it; over the stand-alone game's full
// screen. Counters, in % of
// one core over 20 s after both have been up for 5 s: `host_pct` the page host (goal at most 0.3),
// `page_game_pct` the game in the page (goal under 1), `alone_pct` the stand-alone game; the
// wake-ups per second of each; `load1` the machine's load.

PrivateX gPageX("1024x768x24");
PrivateX gAloneX("1024x768x24");

using testsupport::ChildOf;

void BM_PageIdleCpuShare(benchmark::State& state) {
  if (gPageX.Display().empty() || gAloneX.Display().empty()) {
    state.SkipWithError("no Xvfb server could be started");
    return;
  }
  const std::string scratch = benchspawn::MakeScratch("page");
  const std::vector<std::string> audio = {"WINSHIM_AUDIO=sdl", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/null",
                                          "WINSHIM_VIDEO=x11"};
  const std::string pageNote = scratch + "/page-first-frame", aloneNote = scratch + "/alone-first-frame";
  for (auto _ : state) {
    const double loadBefore = LoadAverage();
    std::vector<std::string> pageEnv = audio, aloneEnv = audio;
    pageEnv.insert(pageEnv.end(), {"DISPLAY=" + gPageX.Display(), "WINSHIM_FIRST_FRAME_FILE=" + pageNote,
                                   "TMPDIR=" + scratch, "XDG_CONFIG_HOME=" + scratch + "/config"});
    aloneEnv.insert(aloneEnv.end(), {"DISPLAY=" + gAloneX.Display(), "WINSHIM_FIRST_FRAME_FILE=" + aloneNote});
    std::remove(pageNote.c_str());
    std::remove(aloneNote.c_str());
    const pid_t host = benchspawn::Spawn(
        "pagehost", {benchspawn::ProgramFolder() + "MarrowbyWeb.1.0.0.9.dll"}, scratch, pageEnv);
    const pid_t alone = benchspawn::Spawn("marrowbycode", {}, scratch, aloneEnv);
    const bool up = host && alone && WaitFirstFrame(pageNote, host) != 0 && WaitFirstFrame(aloneNote, alone) != 0;
    const pid_t game = up ? ChildOf(host) : 0;
    if (!game) {
      for (pid_t pid : {host, alone})
        if (pid) Stop(pid);
      state.SkipWithError("the page's game or the stand-alone game did not come up");
      return;
    }
    if (Display* dpy = XOpenDisplay(gPageX.Display().c_str())) {
      XWarpPointer(dpy, None, DefaultRootWindow(dpy), 0, 0, 0, 0, 1000, 740);
      XCloseDisplay(dpy);
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));  // start-up work is over
    const pid_t pids[] = {host, game, alone};
    Usage before[3], after[3];
    for (int i = 0; i < 3; ++i) before[i] = Measure(pids[i]);
    const double from = Now();
    std::this_thread::sleep_for(std::chrono::seconds(20));
    for (int i = 0; i < 3; ++i) after[i] = Measure(pids[i]);
    const double wall = Now() - from;
    Stop(alone);
    Stop(host);  // its teardown ends the game
    state.SetIterationTime(wall);
    const char* names[] = {"host", "page_game", "alone"};
    for (int i = 0; i < 3; ++i) {
      state.counters[std::string(names[i]) + "_pct"] = (after[i].cpuSeconds - before[i].cpuSeconds) / wall * 100.0;
      state.counters[std::string(names[i]) + "_wakeups_per_s"] =
          static_cast<double>(after[i].wakeups - before[i].wakeups) / wall;
    }
    state.counters["load1"] = std::max(loadBefore, LoadAverage());
  }
}
BENCHMARK(BM_PageIdleCpuShare)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
