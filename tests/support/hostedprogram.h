// The game program run inside a test's host window: started as `<program> -wnd=<hex> ...` beside
// the test binary, the host's messages pumped while it runs, its end waited for. Header only.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "winshim/windows.h"

extern char** environ;

namespace testsupport {

// The test binary's folder, with a trailing slash.
inline std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.find_last_of('/') + 1);
}

// Dispatches this thread's messages for ms milliseconds.
inline void Pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      if (m.message != WM_QUIT) DispatchMessageA(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

// Starts `program -wnd=<host> extra...` with the module log (APPTEST_MODULE_LOG) at log in place
// of any the test inherited; posix_spawn's result.
inline int SpawnInHost(const std::string& program, HWND host, const std::vector<std::string>& extra,
                       const std::string& log, pid_t* pid) {
  char wnd[64];
  std::snprintf(wnd, sizeof wnd, "-wnd=%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host)));
  std::vector<std::string> args = {program, wnd};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<std::string> env = {"APPTEST_MODULE_LOG=" + log};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("APPTEST_MODULE_LOG=", 0) != 0) env.push_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  return posix_spawn(pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data());
}

// The exit code, or -1 when the program is still running at the limit (it is then killed); the
// host's messages are pumped meanwhile.
inline int WaitExit(pid_t pid, int limitMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Pump(20);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

}  // namespace testsupport
