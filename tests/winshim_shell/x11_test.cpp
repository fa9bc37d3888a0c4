// Window nesting and messages across processes on a real X server (skipped without a display).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

constexpr int kCount = 200;

bool RegisterPlain(const char* name) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.cbWndExtra = 8;
  wc.lpszClassName = name;
  RegisterClassA(&wc);
  return true;
}

// Waits up to the limit for a message in the range, dispatching the others; false on timeout.
bool Next(MSG* m, UINT lo, UINT hi, int limitMs = 10000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (std::chrono::steady_clock::now() < until) {
    MSG x;
    while (PeekMessageA(&x, nullptr, 0, 0, PM_REMOVE)) {
      if (x.message >= lo && x.message <= hi) {
        *m = x;
        return true;
      }
      if (x.message != WM_QUIT) DispatchMessageA(&x);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return false;
}

// The game side: a child of the host's window, talking to it in both directions.
int GameRole() {
  HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(shelltest::RoleVar("HOST_HWND").c_str(), nullptr, 16)));
  if (!IsWindow(host)) return 10;
  RegisterPlain("ShellGame");
  RegisterPlain("ShellProbe");
  HWND game = CreateWindowExA(0, "ShellGame", "game", WS_CHILD | WS_VISIBLE, 0, 0, 320, 240, host, nullptr, nullptr, nullptr);
  if (!game) return 11;
  if (GetParent(game) != host) return 12;
  RECT hostClient;
  if (!GetClientRect(host, &hostClient) || hostClient.right != 640) return 13;
  // A top-level window another process can find by class.
  if (!CreateWindowExA(0, "ShellProbe", "probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr)) return 14;
  for (int i = 0; i < kCount; ++i)
    if (!PostMessageA(host, WM_USER, static_cast<WPARAM>(i), -static_cast<LPARAM>(i))) return 15;
  SendMessageA(host, WM_USER + 2, 0xDEADBEEF, 0);  // answered asynchronously across processes
  for (int i = 0; i < kCount; ++i) {
    MSG m;
    if (!Next(&m, WM_USER + 1, WM_USER + 1)) return 20;
    if (m.hwnd != game || m.wParam != static_cast<WPARAM>(i)) return 21;
  }
  MSG quit;
  if (!Next(&quit, WM_QUIT, WM_QUIT)) return 22;
  DestroyWindow(game);
  return 0;
}
bool gGameRole = shelltest::RegisterRole("x11-game", GameRole);

class X11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(winshim::testing::WindowBackendName()) != "x11") GTEST_SKIP() << "no X display";
  }
};

TEST_F(X11, ForeignChildWindowAndOrderedMessagesBothWays) {
  RegisterPlain("ShellHost");
  HWND host = CreateWindowExA(0, "ShellHost", "host", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                              nullptr);
  ASSERT_NE(host, nullptr);
  char hex[32];
  std::snprintf(hex, sizeof hex, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(host)));
  int pid = shelltest::SpawnRole("x11-game", {{"HOST_HWND", hex}});
  ASSERT_GT(pid, 0);
  for (int i = 0; i < kCount; ++i) {
    MSG m;
    ASSERT_TRUE(Next(&m, WM_USER, WM_USER)) << "message " << i;
    EXPECT_EQ(m.hwnd, host);
    EXPECT_EQ(m.wParam, static_cast<WPARAM>(i));
    EXPECT_EQ(m.lParam, -static_cast<LPARAM>(i));
  }
  MSG relay;
  ASSERT_TRUE(Next(&relay, WM_USER + 2, WM_USER + 2));
  EXPECT_EQ(relay.wParam, 0xDEADBEEFu);
  // The game's window is a real child of ours, owned by the other process.
  HWND game = nullptr;
  for (int i = 0; i < 200 && !game; ++i) {
    game = GetWindow(host, GW_CHILD);
    if (!game) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  ASSERT_NE(game, nullptr);
  EXPECT_TRUE(IsWindow(game));
  EXPECT_EQ(GetParent(game), host);
  RECT r;
  ASSERT_TRUE(GetClientRect(game, &r));
  EXPECT_EQ(r.right, 320);
  EXPECT_EQ(r.bottom, 240);
  HWND probe = nullptr;
  for (int i = 0; i < 200 && !probe; ++i) {
    probe = FindWindowA("shellprobe", nullptr);
    if (!probe) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  EXPECT_NE(probe, nullptr);
  EXPECT_EQ(FindWindowA("NoSuchShellClass", nullptr), nullptr);
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(PostMessageA(game, WM_USER + 1, static_cast<WPARAM>(i), 0));
  ASSERT_TRUE(PostMessageA(game, WM_QUIT, 0, 0));
  EXPECT_EQ(shelltest::WaitChild(pid), 0);
  DestroyWindow(host);
}

TEST_F(X11, GeometryAndClipboardOnTheServer) {
  RegisterPlain("ShellGeo");
  HWND w = CreateWindowExA(0, "ShellGeo", "geo", WS_POPUP | WS_VISIBLE, 10, 20, 200, 100, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(w, nullptr);
  RECT r;
  ASSERT_TRUE(GetClientRect(w, &r));
  EXPECT_EQ(r.right, 200);
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN) > 0, true);
  ASSERT_TRUE(OpenClipboard(w));
  EmptyClipboard();
  const char text[] = "x\xC3\xA9";
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, sizeof text);
  std::memcpy(GlobalLock(h), text, sizeof text);
  GlobalUnlock(h);
  SetClipboardData(CF_TEXT, h);
  CloseClipboard();
  ASSERT_TRUE(OpenClipboard(w));
  auto* wide = static_cast<const char16_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"xé");
  CloseClipboard();
  DestroyWindow(w);
  EXPECT_FALSE(IsWindow(w));
}

}  // namespace
