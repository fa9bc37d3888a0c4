// Window nesting and messages across processes on a real X server (skipped without a display).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child.h"
#include "winshim/testing.h"
#include "winshim/windows.h"
// Last: Xlib's macros would reach into the headers above.
#include "support/xdesktop.h"

namespace {

// The program's windows on a server of their own, where nothing but the test moves them; the roles
// it starts use the test's server.
::testing::Environment* const gServer =
    std::getenv("WINSHIM_TEST_ROLE") ? nullptr : ::testing::AddGlobalTestEnvironment(new testsupport::PrivateServer);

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

// A host with one window, which stays until the process is killed.
int LastingHostRole() {
  RegisterPlain("ShellLastingHost");
  if (!CreateWindowExA(0, "ShellLastingHost", "host", WS_POPUP | WS_VISIBLE, 0, 0, 320, 240, nullptr, nullptr, nullptr,
                       nullptr))
    return 10;
  for (MSG m; GetMessageA(&m, nullptr, 0, 0) > 0;) DispatchMessageA(&m);
  return 0;
}
bool gLastingHostRole = shelltest::RegisterRole("x11-lasting-host", LastingHostRole);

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

// Another program's window that one of ours was made in, its process killed outright: the thread
// of our window, asleep until its next message, wakes at once, and the host is no window any more,
// whether our window was still in it (and went with it) or had left it for the screen.
TEST_F(X11, AHostKilledOutrightWakesTheWindowsThatLivedInIt) {
  RegisterPlain("ShellGuest");
  for (const bool left : {false, true}) {
    SCOPED_TRACE(left ? "left the host" : "in the host");
    const int pid = shelltest::SpawnRole("x11-lasting-host", {});
    ASSERT_GT(pid, 0);
    HWND host = nullptr;
    for (int i = 0; i < 500 && !host; ++i) {
      host = FindWindowA("shelllastinghost", nullptr);
      if (!host) MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    ASSERT_NE(host, nullptr);
    HWND guest = CreateWindowExA(0, "ShellGuest", "guest", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, host, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(guest, nullptr);
    if (left) {
      SetParent(guest, nullptr);
      SetWindowLongPtrA(guest, GWL_STYLE, WS_POPUP | WS_VISIBLE);
    }
    // Quiet first: what the window system has to say of the guest is heard before the host goes.
    int calm = 0;
    for (int i = 0; i < 100 && calm < 3; ++i) {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      calm = MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT) == WAIT_TIMEOUT ? calm + 1 : 0;
    }
    ASSERT_EQ(calm, 3) << "the guest's queue keeps filling";
    // The host watched, asking after it costs no question of the server: the answer comes while
    // another client holds the server (a game asks on every event).
    {
      Display* holder = XOpenDisplay(nullptr);
      ASSERT_NE(holder, nullptr);
      XGrabServer(holder);
      XSync(holder, False);
      auto answer = std::async(std::launch::async, [&] { return IsWindow(host); });
      const bool answered = answer.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
      XUngrabServer(holder);
      XCloseDisplay(holder);
      EXPECT_TRUE(answered) << "IsWindow waited for the server";
      EXPECT_TRUE(answer.get());
    }
    kill(pid, SIGKILL);
    EXPECT_EQ(shelltest::WaitChild(pid), -1);
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0)
        << "woken before the wait's end";
    EXPECT_FALSE(IsWindow(host));
    EXPECT_EQ(IsWindow(guest) != FALSE, left);
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    if (left) DestroyWindow(guest);
  }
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
