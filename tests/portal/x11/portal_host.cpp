// A portal host on a real X server: it owns the host window, starts `marrowbycode -wnd=<hex> -msn`,
// reassembles the event texts that arrive as WM_USER pieces of eight bytes and steers the game
// with host commands 1 to 10. Skipped without an X display.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "winshim/testing.h"
#include "winshim/windows.h"

extern char** environ;

namespace {

std::string ProgramFolder() {
  char path[PATH_MAX] = {};
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
  return p.substr(0, p.find_last_of('/') + 1);
}

// The texts so far and the bytes of the one being received.
std::vector<std::string> gTexts;
std::string gPartial;

LRESULT CALLBACK HostProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) {
    const uint32_t words[2] = {static_cast<uint32_t>(wParam), static_cast<uint32_t>(lParam)};
    for (int i = 0; i < 8; ++i) {
      const char c = static_cast<char>((words[i / 4] >> (8 * (i % 4))) & 0xFF);
      if (c == '\0') {
        gTexts.push_back(gPartial);
        gPartial.clear();
        break;
      }
      gPartial.push_back(c);
    }
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

void Pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE))
      if (m.message != WM_QUIT) DispatchMessageA(&m);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
}

bool Running(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
}

// The exit code, or -1 when the program is still running at the limit (it is then killed).
int WaitExit(pid_t pid, int limitMs) {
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

TEST(PortalHostX11, EventTextsComeOutWholeAndCommandsSteerTheGame) {
  if (std::string(winshim::testing::WindowBackendName()) != "x11") GTEST_SKIP() << "no X display";
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = "PortalTestHostX11";
  RegisterClassA(&wc);
  HWND host = CreateWindowExA(0, "PortalTestHostX11", "portal", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                              nullptr, nullptr, nullptr);
  ASSERT_TRUE(host);
  Pump(100);

  const std::string log = ProgramFolder() + "portal_host_x11_module.log";
  std::remove(log.c_str());
  const std::string program = ProgramFolder() + "marrowbycode";
  char wnd[64];
  std::snprintf(wnd, sizeof wnd, "-wnd=%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(host)));
  std::vector<std::string> args = {program, wnd, "-msn"};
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

  // Loading done and the session ready: the game then waits for the host.
  for (int i = 0; i < 750 && gTexts.size() < 2; ++i) Pump(20);
  ASSERT_EQ(gTexts, (std::vector<std::string>{"LoadBroadcast(\"<data><percentcomplete>100</percentcomplete></data>\")",
                                              "SessionReady(\"<data></data>\")"}));
  EXPECT_TRUE(gPartial.empty());
  HWND game = GetWindow(host, GW_CHILD);
  ASSERT_TRUE(game);

  // Session start lifts the hold; then every other command, ending held by a pause.
  for (int code : {9, 7, 2, 3, 1, 8, 6, 10, 4}) PostMessageA(game, WM_USER, static_cast<WPARAM>(code), 0);
  PostMessageA(game, WM_CLOSE, 0, 0);
  Pump(1000);
  EXPECT_TRUE(Running(pid)) << "a host pause holds the game: the close waits";
  PostMessageA(game, WM_USER, 5, 0);
  EXPECT_EQ(WaitExit(pid, 15000), 0) << "pause off lets the close through";
  EXPECT_EQ(gTexts.size(), 2u) << "commands answer nothing";

  // The bridge took the commands and the start-up keys; later handlers heard only the rest.
  std::ifstream in(log);
  std::string heard;
  for (std::string line; std::getline(in, line);) heard += line.substr(0, line.find('=')) + ";";
  EXPECT_EQ(heard, "cmdline;commondatadir;userdatadir;");
  DestroyWindow(host);
}

}  // namespace
