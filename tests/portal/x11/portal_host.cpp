// A portal host on a real X server: it owns the host window, starts `marrowbycode -wnd=<hex> -msn`,
// reassembles the event texts that arrive as WM_USER pieces of eight bytes and steers the game
// with host commands 1 to 10. Skipped without an X display.
#include <sys/wait.h>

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

bool Running(pid_t pid) {
  int status = 0;
  return waitpid(pid, &status, WNOHANG) == 0;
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
  pid_t pid = 0;
  ASSERT_EQ(SpawnInHost(program, host, {"-msn"}, log, &pid), 0);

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
