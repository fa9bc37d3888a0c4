// The program inside a host window on a real X server: `marrowbycode -wnd=<hex>` makes its window a
// child of the host's, host commands (WM_USER) reach the game in order, and relayed messages
// (WM_USER + 2) come back to the host in order. Skipped without an X display.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "winshim/testing.h"
#include "winshim/windows.h"

extern char** environ;

namespace {

constexpr int kCount = 60;

std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.find_last_of('/') + 1);
}

void Pump(int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      if (m.message != WM_QUIT) DispatchMessageA(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

// Waits for the process to end; -1 when it is still running at the limit (it is then killed).
int WaitExit(pid_t pid, int limitMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    Pump(20);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::vector<long> Relayed;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 2) {
    Relayed.push_back(static_cast<long>(wParam));
    return 1;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST(HostX11, ProgramRunsAsChildAndMessagesCrossInOrder) {
  if (std::string(winshim::testing::WindowBackendName()) != "x11") GTEST_SKIP() << "no X display";
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = "AppTestHost";
  RegisterClassA(&wc);
  HWND host = CreateWindowExA(0, "AppTestHost", "host", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_TRUE(host);
  Pump(100);

  const std::string log = ProgramFolder() + "host_x11_module.log";
  std::remove(log.c_str());
  const std::string program = ProgramFolder() + "marrowbycode";
  char wnd[64];
  std::snprintf(wnd, sizeof wnd, "-wnd=%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host)));
  std::vector<std::string> args = {program, wnd};
  std::vector<std::string> env = {"APPTEST_MODULE_LOG=" + log};
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("APPTEST_MODULE_LOG=", 0) != 0) env.push_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()), 0);

  HWND game = nullptr;
  for (int i = 0; i < 500 && !game; ++i) {
    Pump(20);
    game = GetWindow(host, GW_CHILD);
  }
  ASSERT_TRUE(game) << "the program's window appears inside the host";
  EXPECT_EQ(GetParent(game), host);

  for (int i = 1; i <= kCount; ++i) {
    PostMessageA(game, WM_USER, static_cast<WPARAM>(i), 0);
    PostMessageA(game, WM_USER + 2, static_cast<WPARAM>(i), 0);
  }
  for (int i = 0; i < 500 && Relayed.size() < static_cast<size_t>(kCount); ++i) Pump(20);
  ASSERT_EQ(Relayed.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(Relayed[i], i + 1) << "relayed out of order at " << i;

  PostMessageA(game, WM_CLOSE, 0, 0);
  EXPECT_EQ(WaitExit(pid, 15000), 0) << "closing the window ends the program";

  std::ifstream in(log);
  std::vector<long> heard;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("windowmessage=", 0) == 0) heard.push_back(std::stol(line.substr(14)));
  ASSERT_EQ(heard.size(), static_cast<size_t>(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(heard[i], i + 1) << "host command out of order at " << i;
  DestroyWindow(host);
}

}  // namespace
