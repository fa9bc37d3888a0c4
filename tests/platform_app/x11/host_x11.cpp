// The program inside a host window on a real X server: `marrowbycode -wnd=<hex>` makes its window a
// child of the host's, host commands (WM_USER) reach the game in order, and relayed messages
// (WM_USER + 2) come back to the host in order. Skipped without an X display.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/hostedprogram.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using testsupport::ProgramFolder;
using testsupport::Pump;
using testsupport::SpawnInHost;
using testsupport::WaitExit;

// How many host commands and relayed messages are sent, each numbered 1 to kCount so their order
// can be checked.
constexpr int kCount = 60;

// The wParam of each WM_USER + 2 the host received, in arrival order; filled by HostProc while
// Pump runs.
std::vector<long> Relayed;

// Returns 1 for a relayed message after recording it; every other message gets default handling.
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
  // The old log is removed so only lines from this run are read back.
  std::remove(log.c_str());
  const std::string program = ProgramFolder() + "marrowbycode";
  pid_t pid = 0;
  ASSERT_EQ(SpawnInHost(program, host, {}, log, &pid), 0);

  HWND game = nullptr;
  // Polls up to 500 times, pumping 20 between checks, until the program's window shows up as the
  // host's child.
  for (int i = 0; i < 500 && !game; ++i) {
    Pump(20);
    game = GetWindow(host, GW_CHILD);
  }
  ASSERT_TRUE(game) << "the program's window appears inside the host";
  EXPECT_EQ(GetParent(game), host);

  for (int i = 1; i <= kCount; ++i) {
    // Commands and relay requests are interleaved, so each stream's order is checked while the
    // other is in flight.
    PostMessageA(game, WM_USER, static_cast<WPARAM>(i), 0);
    PostMessageA(game, WM_USER + 2, static_cast<WPARAM>(i), 0);
  }
  // Waits until all kCount relays arrive or 500 pumps pass, whichever comes first.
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
