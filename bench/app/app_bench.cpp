// The program as a user meets it, measured from outside on the headless window backend:
//  - BM_SpawnToFirstFrame: from posix_spawn to the first frame the program presents (the stand-in
//    writes its clock to WINSHIM_FIRST_FRAME_FILE then), null audio; ten runs, median reported.
//  - BM_IdleCpuShare: the CPU the program takes while nothing changes on its screen, as a share
//    of one core, with its music playing, and the wake-ups of all its threads per second, over
//    ten seconds. Modes: headless with null audio (decoded and mixed, not sent to a card);
//    headless through SDL's dummy driver; in an X window (on a private Xvfb server the benchmark
//    starts, the pointer resting over the window) through SDL's disk driver into /dev/null.
// The counters are plain numbers, not rates.
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "../common/spawn.h"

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

// A private Xvfb server for the X11 mode, started once and ended with the benchmark; its display
// name, or empty when none could be started.
class PrivateX {
 public:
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
    for (int n = 180; n < 200 && name_.empty(); ++n) {
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (access(socket.c_str(), F_OK) == 0) continue;
      std::string display = ":";  // built in two steps: g++ 12 warns falsely on ":" + string
      display += std::to_string(n);
      char* argv[] = {const_cast<char*>("Xvfb"), const_cast<char*>(display.c_str()), const_cast<char*>("-screen"),
                      const_cast<char*>("0"), const_cast<char*>("1280x1024x24"), const_cast<char*>("-nolisten"),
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
  bool tried_ = false;
  pid_t pid_ = 0;
  std::string name_;
};

PrivateX gX;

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
    const Usage before = Measure(pid);
    const double from = Now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const Usage after = Measure(pid);
    const double wall = Now() - from;
    Stop(pid);
    state.SetIterationTime(wall);
    state.counters["core_pct"] = (after.cpuSeconds - before.cpuSeconds) / wall * 100.0;
    state.counters["wakeups_per_s"] = static_cast<double>(after.wakeups - before.wakeups) / wall;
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

}  // namespace
