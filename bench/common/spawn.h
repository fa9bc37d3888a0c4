// Programs of the build started and measured from outside by the benchmarks: the folder they live
// in, a scratch folder for their data, log and lock files, and spawning with extra environment
// on the headless window backend.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace benchspawn {

// The folder of the running benchmark, where the build puts every program (and the content).
inline std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.find_last_of('/') + 1);
}

// CLOCK_MONOTONIC in seconds: the clock the stand-in and the game driver write their notes in.
inline double Now() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A new scratch folder under /tmp, named after `what`.
inline std::string MakeScratch(const char* what) {
  std::string tmpl = std::string("/tmp/qv-bench-") + what + "-XXXXXX";
  const char* made = mkdtemp(tmpl.data());
  return made ? std::string(made) : std::string("/tmp");
}

// Starts `program` of the build's folder with `args` on the headless backend, its user data in
// `scratch`, stderr discarded. `extraEnv` entries override the defaults and the inherited ones.
// 0 on failure.
inline pid_t Spawn(const std::string& program, const std::vector<std::string>& args, const std::string& scratch,
                   const std::vector<std::string>& extraEnv) {
  const std::string path = ProgramFolder() + program;
  auto key = [](const std::string& entry) { return entry.substr(0, entry.find('=') + 1); };
  // The first entry of a name wins: `extraEnv`, then these defaults, then the inherited ones.
  std::vector<std::string> env = extraEnv;
  auto add = [&](const std::string& entry) {
    bool replaced = false;
    for (const std::string& x : env) replaced = replaced || key(x) == key(entry);
    if (!replaced) env.push_back(entry);
  };
  const std::vector<std::string> defaults = {"WINSHIM_VIDEO=headless", "XDG_DATA_HOME=" + scratch + "/xdg",
                                             "WINSHIM_LOCK_DIR=" + scratch};
  for (const std::string& entry : defaults) add(entry);
  for (char** e = environ; *e; ++e) add(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore = {path};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Asks the program to end, and kills it when it has not within five seconds.
inline void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 500; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

// How a program that ran to its end did.
struct Exit {
  bool normal = false;  // exited (not killed) with status 0
  long peakRssKb = 0;   // its resident set at the highest
};

// Waits for the program's end, killing it after `limitSeconds`.
inline Exit Wait(pid_t pid, double limitSeconds) {
  Exit exit;
  int status = 0;
  rusage usage{};
  const double until = Now() + limitSeconds;
  pid_t got = 0;
  while ((got = wait4(pid, &status, WNOHANG, &usage)) == 0 && Now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (got != pid) {
    kill(pid, SIGKILL);
    wait4(pid, &status, 0, &usage);
    return exit;
  }
  exit.normal = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  exit.peakRssKb = usage.ru_maxrss;
  return exit;
}

}  // namespace benchspawn
