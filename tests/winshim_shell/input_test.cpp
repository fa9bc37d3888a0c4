// Input injected into the in-memory backend: keys, buttons, wheel, capture, activation, hover and leave.
#include "winshim/testing.h"
#include "wintest.h"

using namespace shelltest;
namespace wt = winshim::testing;

namespace {

// Adds to WindowTest a ready window and a teardown that lets go of modifier keys.
class Input : public WindowTest {
 protected:
  // Makes a visible popup and focuses it, then drains the queue and clears the log so a test sees
  // only the messages its own injections cause.
  HWND Shown() {
    HWND w = MakeTop(WS_POPUP | WS_VISIBLE);
    SetFocus(w);
    Drain();
    Log().clear();
    return w;
  }
  void TearDown() override {
    // Key state outlives a test; releasing Shift, Control and Alt keeps one test's held modifier
    // (the wheel test leaves Control down) from showing in the next.
    for (UINT vk : {VK_SHIFT, VK_CONTROL, VK_MENU}) wt::InjectKey(vk, false);
    WindowTest::TearDown();
  }
};

TEST_F(Input, KeyMessagesCarryExtendedAndAltBitsAndKeyStateFollowsRetrieval) {
  HWND w = Shown();
  wt::InjectKey(VK_SHIFT, true);
  wt::InjectKey(VK_RIGHT, true, 0, true);
  EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);  // not yet taken from the queue
  // The asynchronous state follows injection at once, while GetKeyState changes only when the
  // Shift message is removed from the queue.
  EXPECT_TRUE(GetAsyncKeyState(VK_SHIFT) & 0x8000);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_KEYDOWN);
  EXPECT_TRUE(GetKeyState(VK_SHIFT) & 0x8000);
  ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, VK_RIGHT);
  EXPECT_TRUE(m.lParam & KF_EXTENDED_BIT);
  EXPECT_FALSE(m.lParam & KF_ALTDOWN_BIT);
  wt::InjectKey(VK_SHIFT, false);
  wt::InjectKey(VK_MENU, true);
  wt::InjectKey(VK_RETURN, true);
  // Three messages: the Shift release, the Alt press and Return, which arrives as a system key
  // with the Alt bit because Alt is down when it is injected.
  std::vector<MSG> got = Drain(w, false);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, WM_KEYUP);
  EXPECT_EQ(got[2].message, WM_SYSKEYDOWN);
  EXPECT_EQ(got[2].wParam, VK_RETURN);
  EXPECT_TRUE(got[2].lParam & KF_ALTDOWN_BIT);
  EXPECT_FALSE(GetKeyState(VK_SHIFT) & 0x8000);
}

TEST_F(Input, ClickIntoAnInactiveWindowAsksMouseActivateThenDeliversTheButton) {
  HWND w = Shown();
  // Deactivating leaves no foreground window, so the next click must first ask the window whether
  // it activates.
  wt::InjectActivation(w, false);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  Log().clear();
  wt::InjectMouseButton(w, wt::MouseButton::Left, true, 30, 40);
  EXPECT_EQ(GetActiveWindow(), w);
  // The activation messages reach the window procedure log during the injection itself; the queue
  // afterwards holds only the button press.
  std::vector<UINT> sent = LoggedMessages();
  auto has = [&](UINT m) { return std::find(sent.begin(), sent.end(), m) != sent.end(); };
  EXPECT_TRUE(has(WM_MOUSEACTIVATE));
  EXPECT_TRUE(has(WM_ACTIVATEAPP));
  EXPECT_TRUE(has(WM_SETCURSOR));
  std::vector<MSG> got = Drain(w, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(got[0].wParam & MK_LBUTTON, MK_LBUTTON);
  EXPECT_EQ(GET_X_LPARAM(got[0].lParam), 30);
  EXPECT_EQ(GET_Y_LPARAM(got[0].lParam), 40);
  // Active now: a second click asks nothing.
  wt::InjectMouseButton(w, wt::MouseButton::Left, false, 30, 40);
  Log().clear();
  wt::InjectMouseButton(w, wt::MouseButton::Left, true, 30, 40);
  EXPECT_EQ(LoggedMessages(WM_MOUSEACTIVATE, WM_MOUSEACTIVATE).size(), 0u);
  wt::InjectMouseButton(w, wt::MouseButton::Left, false, 30, 40);
}

TEST_F(Input, ActivationChangesSendActivateApp) {
  HWND w = Shown();
  Log().clear();
  wt::InjectActivation(w, false);
  wt::InjectActivation(w, true);
  std::vector<WPARAM> app;
  for (const Seen& s : Log())
    if (s.msg == WM_ACTIVATEAPP) app.push_back(s.wParam);
  EXPECT_EQ(app, (std::vector<WPARAM>{FALSE, TRUE}));
  EXPECT_EQ(GetForegroundWindow(), w);
}

// One row per button: its down and up messages and the MK_ flag the down message must carry in its
// low word.
struct ButtonCase {
  wt::MouseButton button;
  UINT down;
  UINT up;
  WPARAM flag;
};

class Buttons : public Input, public ::testing::WithParamInterface<ButtonCase> {};

TEST_P(Buttons, EachButtonGivesItsMessagesAndFlags) {
  const ButtonCase& c = GetParam();
  HWND w = Shown();
  wt::InjectMouseButton(w, c.button, true, 3, 4);
  wt::InjectMouseButton(w, c.button, false, 3, 4);
  std::vector<MSG> got = Drain(w, false);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, c.down);
  EXPECT_EQ(got[1].message, c.up);
  EXPECT_EQ(LOWORD(got[0].wParam) & c.flag, c.flag);
  // The up message reports the buttons held after the release, so its own flag is gone.
  EXPECT_EQ(LOWORD(got[1].wParam) & c.flag, 0u);
  // X buttons share one message pair; the high word tells them apart, XBUTTON1 for MK_XBUTTON1 and
  // XBUTTON2 for MK_XBUTTON2.
  if (c.down == WM_XBUTTONDOWN) {
    EXPECT_EQ(HIWORD(got[0].wParam), c.flag == MK_XBUTTON1 ? XBUTTON1 : XBUTTON2);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, Buttons,
    ::testing::Values(ButtonCase{wt::MouseButton::Left, WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON},
                      ButtonCase{wt::MouseButton::Right, WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON},
                      ButtonCase{wt::MouseButton::Middle, WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON},
                      ButtonCase{wt::MouseButton::X1, WM_XBUTTONDOWN, WM_XBUTTONUP, MK_XBUTTON1},
                      ButtonCase{wt::MouseButton::X2, WM_XBUTTONDOWN, WM_XBUTTONUP, MK_XBUTTON2}));

TEST_F(Input, WheelCarriesSignedDeltaAndScreenPosition) {
  HWND w = Shown();
  // Moves the window to (10, 20) so client and screen coordinates differ.
  SetWindowPos(w, nullptr, 10, 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  Drain();
  wt::InjectKey(VK_CONTROL, true);
  Drain();
  wt::InjectWheel(w, -120, 1, 2);
  std::vector<MSG> got = Drain(w, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_MOUSEWHEEL);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got[0].wParam), -120);
  EXPECT_EQ(GET_KEYSTATE_WPARAM(got[0].wParam) & MK_CONTROL, MK_CONTROL);
  // Wheel positions are in screen terms: client (1, 2) plus the window's (10, 20) gives (11, 22).
  EXPECT_EQ(GET_X_LPARAM(got[0].lParam), 11);
  EXPECT_EQ(GET_Y_LPARAM(got[0].lParam), 22);
}

TEST_F(Input, CaptureRoutesInputAndTellsTheOldOwnerWhoTookIt) {
  HWND a = Shown();
  HWND b = MakeChild(a, 100, 100, 50, 50);
  Drain();
  SetCapture(a);
  // With a holding the capture, a move over child b goes to a in a's client terms: b sits at 100
  // in a, so b's x of 5 becomes 105.
  wt::InjectMouseMove(b, 5, 5);
  std::vector<MSG> got = Drain(nullptr, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].hwnd, a);
  EXPECT_EQ(GET_X_LPARAM(got[0].lParam), 105);
  Log().clear();
  SetCapture(b);
  // Taking the capture away tells the old owner a, naming b as the new owner in lParam.
  ASSERT_EQ(LoggedMessages(WM_CAPTURECHANGED, WM_CAPTURECHANGED).size(), 1u);
  EXPECT_EQ(Log().front().hwnd, a);
  EXPECT_EQ(Log().front().lParam, reinterpret_cast<LPARAM>(b));
  Log().clear();
  ReleaseCapture();
  // Releasing sends one notice, with lParam 0 as there is no new owner.
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log().front().lParam, 0);
  EXPECT_EQ(GetCapture(), nullptr);
}

TEST_F(Input, HoverComesOncePerRequestAfterTheRestTimeAndLeaveWhenThePointerGoes) {
  wt::VirtualClock clock(100);
  HWND w = Shown();
  wt::InjectMouseMove(w, 50, 50);
  Drain();
  TRACKMOUSEEVENT tme{sizeof tme, TME_HOVER | TME_LEAVE, w, HOVER_DEFAULT};
  ASSERT_TRUE(TrackMouseEvent(&tme));
  // From the move at time 100, HOVER_DEFAULT takes 400 ms here: nothing at 399 ms, the hover at
  // 400.
  clock.Advance(399);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, w, WM_MOUSEHOVER, WM_MOUSEHOVER, PM_REMOVE));
  clock.Advance(1);
  ASSERT_TRUE(PeekMessageA(&m, w, WM_MOUSEHOVER, WM_MOUSEHOVER, PM_REMOVE));
  EXPECT_EQ(GET_X_LPARAM(m.lParam), 50);
  // One hover per request: a further second of rest brings no second one.
  clock.Advance(1000);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_MOUSEHOVER, WM_MOUSEHOVER, PM_REMOVE));
  wt::InjectMouseLeave();
  ASSERT_TRUE(PeekMessageA(&m, w, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE));
  wt::InjectMouseLeave();
  EXPECT_FALSE(PeekMessageA(&m, w, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE));
  // Asking for a leave notice while the pointer is elsewhere gives it at once.
  ASSERT_TRUE(TrackMouseEvent(&tme));
  EXPECT_TRUE(PeekMessageA(&m, w, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE));
}

TEST_F(Input, MovingPastTheHoverRectangleRestartsTheRest) {
  wt::VirtualClock clock(0);
  HWND w = Shown();
  wt::InjectMouseMove(w, 10, 10);
  TRACKMOUSEEVENT tme{sizeof tme, TME_HOVER, w, 100};
  TrackMouseEvent(&tme);
  clock.Advance(90);
  // A 20-pixel move during the rest lies past the hover rectangle and restarts the 100 ms from
  // time 90, so nothing at 180 and the hover at 190.
  wt::InjectMouseMove(w, 30, 10);
  clock.Advance(90);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, w, WM_MOUSEHOVER, WM_MOUSEHOVER, PM_REMOVE));
  clock.Advance(10);
  EXPECT_TRUE(PeekMessageA(&m, w, WM_MOUSEHOVER, WM_MOUSEHOVER, PM_REMOVE));
}

TEST_F(Input, SetCursorOnClientAreaUsesTheClassCursor) {
  HWND w = Shown();
  SetCursor(nullptr);
  wt::InjectMouseMove(w, 5, 5);
  EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, IDC_ARROW));
  SetClassLongA(w, GCL_HCURSOR, 0);
  SetCursor(nullptr);
  wt::InjectMouseMove(w, 6, 5);
  EXPECT_EQ(GetCursor(), nullptr);
  // A class cursor belongs to the class, not to this window, so the arrow is put back for windows
  // made later.
  SetClassLongPtrA(w, GCLP_HCURSOR, reinterpret_cast<LONG_PTR>(LoadCursorA(nullptr, IDC_ARROW)));
}

}  // namespace

namespace {

class Cursors : public shelltest::WindowTest {};

TEST_F(Cursors, PixelAndInvisibleCursorsAreMadeCheckedAndFreed) {
  std::vector<uint32_t> pixels(32 * 32, 0x80FF0000u);
  HCURSOR argb = CreateCursorFromArgb(32, 32, 3, 4, pixels.data());
  ASSERT_NE(argb, nullptr);
  EXPECT_EQ(CreateCursorFromArgb(0, 32, 0, 0, pixels.data()), nullptr);
  EXPECT_EQ(CreateCursorFromArgb(32, 32, 0, 0, nullptr), nullptr);
  HCURSOR none = CreateInvisibleCursor();
  ASSERT_NE(none, nullptr);
  HWND w = MakeTop(WS_POPUP | WS_VISIBLE);
  wt::InjectMouseMove(w, 1, 1);
  SetCursor(argb);
  EXPECT_EQ(GetCursor(), argb);
  // The show count starts at 0 here: hiding gives -1 and showing again gives 0.
  EXPECT_EQ(ShowCursor(FALSE), -1);
  EXPECT_EQ(ShowCursor(TRUE), 0);
  SetCursor(none);
  EXPECT_TRUE(DestroyCursor(argb));
  EXPECT_TRUE(DestroyCursor(none));
  EXPECT_EQ(GetCursor(), nullptr);  // the current cursor was destroyed
  EXPECT_FALSE(DestroyCursor(argb));
  // System cursors come from a null instance and are the same handle each time; any other instance
  // gives none here.
  EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_EQ(LoadCursorA(reinterpret_cast<HINSTANCE>(1), IDC_ARROW), nullptr);
}

}  // namespace

namespace {

class ActivationClicks : public shelltest::WindowTest {};

TEST_F(ActivationClicks, AClickRightAfterTheSystemActivatedTheWindowCountsAsActivating) {
  wt::VirtualClock clock(10000);
  HWND w = MakeTop(WS_POPUP | WS_VISIBLE);
  shelltest::Drain();
  wt::InjectActivation(w, false);
  wt::InjectActivation(w, true);  // a window manager focusing on press
  shelltest::Log().clear();
  // Fifty ms after that activation the click still asks WM_MOUSEACTIVATE once, though the window
  // is already active.
  clock.Advance(50);
  wt::InjectMouseButton(w, wt::MouseButton::Left, true, 5, 5);
  EXPECT_EQ(shelltest::LoggedMessages(WM_MOUSEACTIVATE, WM_MOUSEACTIVATE).size(), 1u);
  wt::InjectMouseButton(w, wt::MouseButton::Left, false, 5, 5);
  // Long after an activation, a click is an ordinary click.
  wt::InjectActivation(w, false);
  wt::InjectActivation(w, true);
  // After 1000 ms the earlier activation no longer counts, so the same click asks nothing.
  clock.Advance(1000);
  shelltest::Log().clear();
  wt::InjectMouseButton(w, wt::MouseButton::Left, true, 5, 5);
  EXPECT_EQ(shelltest::LoggedMessages(WM_MOUSEACTIVATE, WM_MOUSEACTIVATE).size(), 0u);
  wt::InjectMouseButton(w, wt::MouseButton::Left, false, 5, 5);
  shelltest::Drain();
}

}  // namespace
