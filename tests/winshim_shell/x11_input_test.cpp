// X11 input translation: key, button, wheel and close events sent to our windows from a second
// X connection come out as the Win32 messages the program expects.
#include <chrono>

#include "winshim/ddraw.h"
#include "winshim/testing.h"
#include "wintest.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

using namespace shelltest;

namespace {

class X11Input : public WindowTest {
 protected:
  void SetUp() override {
    if (std::string(winshim::testing::WindowBackendName()) != "x11") GTEST_SKIP() << "no X display";
    WindowTest::SetUp();
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    w_ = MakeTop(WS_POPUP | WS_VISIBLE, true, 200, 100);
    SetFocus(w_);
    Settle();
    Drain();
    Log().clear();
  }
  void TearDown() override {
    if (dpy_) XCloseDisplay(dpy_);
    WindowTest::TearDown();
  }
  void Settle() {
    XSync(dpy_, False);
    for (int i = 0; i < 10; ++i) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  ::Window Xw() const { return static_cast<::Window>(reinterpret_cast<uintptr_t>(w_)); }
  void Key(KeySym sym, bool down, unsigned state) {
    XEvent ev{};
    ev.xkey.type = down ? KeyPress : KeyRelease;
    ev.xkey.display = dpy_;
    ev.xkey.window = Xw();
    ev.xkey.root = DefaultRootWindow(dpy_);
    ev.xkey.keycode = XKeysymToKeycode(dpy_, sym);
    ev.xkey.state = state;
    ev.xkey.time = ++time_;
    ev.xkey.same_screen = True;
    XSendEvent(dpy_, Xw(), False, KeyPressMask | KeyReleaseMask, &ev);
  }
  void Button(unsigned button, bool down, int x, int y) {
    XEvent ev{};
    ev.xbutton.type = down ? ButtonPress : ButtonRelease;
    ev.xbutton.display = dpy_;
    ev.xbutton.window = Xw();
    ev.xbutton.root = DefaultRootWindow(dpy_);
    ev.xbutton.button = button;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.time = ++time_;
    ev.xbutton.same_screen = True;
    XSendEvent(dpy_, Xw(), False, ButtonPressMask | ButtonReleaseMask, &ev);
  }
  // The messages of the events the test sent. Other tests share the X server and move its pointer,
  // so motion and crossings over this window are left out.
  std::vector<MSG> Collect(size_t atLeast) {
    std::vector<MSG> got;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < atLeast && std::chrono::steady_clock::now() < until) {
      for (const MSG& m : Drain(w_))
        if (m.message != WM_MOUSEMOVE && m.message != WM_MOUSELEAVE && m.message != WM_MOUSEHOVER) got.push_back(m);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return got;
  }
  Display* dpy_ = nullptr;
  HWND w_ = nullptr;
  Time time_ = 1000;
};

TEST_F(X11Input, ShiftedLetterGivesKeyMessagesAndItsCharacter) {
  Key(XK_a, true, ShiftMask);
  Key(XK_a, false, ShiftMask);
  XSync(dpy_, False);
  std::vector<MSG> got = Collect(3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].message, WM_KEYDOWN);
  EXPECT_EQ(got[0].wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ(got[1].message, WM_CHAR);
  EXPECT_EQ(got[1].wParam, static_cast<WPARAM>('A'));
  EXPECT_EQ(got[2].message, WM_KEYUP);
}

TEST_F(X11Input, ArrowAndKeypadKeysMapToVirtualKeysWithTheExtendedBit) {
  Key(XK_Right, true, 0);
  Key(XK_KP_Enter, true, 0);
  Key(XK_bracketleft, true, 0);
  XSync(dpy_, False);
  std::vector<MSG> keys;
  for (const MSG& m : Collect(4))
    if (m.message == WM_KEYDOWN) keys.push_back(m);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].wParam, VK_RIGHT);
  EXPECT_TRUE(keys[0].lParam & KF_EXTENDED_BIT);
  EXPECT_EQ(keys[1].wParam, VK_RETURN);
  EXPECT_TRUE(keys[1].lParam & KF_EXTENDED_BIT);
  EXPECT_EQ(keys[2].wParam, VK_OEM_4);
  EXPECT_FALSE(keys[2].lParam & KF_EXTENDED_BIT);
  Key(XK_Right, false, 0);
  Key(XK_KP_Enter, false, 0);
  Key(XK_bracketleft, false, 0);
  XSync(dpy_, False);
  Collect(3);
}

TEST_F(X11Input, ButtonsAndWheelBecomeMouseMessages) {
  Button(Button1, true, 12, 34);
  Button(Button1, false, 12, 34);
  Button(Button4, true, 5, 5);
  Button(Button5, true, 5, 5);
  Button(8, true, 1, 1);
  XSync(dpy_, False);
  std::vector<MSG> got = Collect(5);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].message, WM_LBUTTONDOWN);
  EXPECT_EQ(GET_X_LPARAM(got[0].lParam), 12);
  EXPECT_EQ(GET_Y_LPARAM(got[0].lParam), 34);
  EXPECT_EQ(got[1].message, WM_LBUTTONUP);
  EXPECT_EQ(got[2].message, WM_MOUSEWHEEL);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got[2].wParam), 120);
  EXPECT_EQ(GET_WHEEL_DELTA_WPARAM(got[3].wParam), -120);
  EXPECT_EQ(got[4].message, WM_XBUTTONDOWN);
  EXPECT_EQ(GET_XBUTTON_WPARAM(got[4].wParam), XBUTTON1);
  Button(8, false, 1, 1);
  XSync(dpy_, False);
  Collect(1);
}

TEST_F(X11Input, CursorsAreAppliedToTheWindowUnderThePointer) {
  Button(Button1, true, 3, 3);  // the pointer is over the window now
  Button(Button1, false, 3, 3);
  XSync(dpy_, False);
  Collect(2);
  std::vector<uint32_t> pixels(16 * 16, 0xFF00FF00u);
  HCURSOR argb = CreateCursorFromArgb(16, 16, 8, 8, pixels.data());
  ASSERT_NE(argb, nullptr);
  SetCursor(argb);
  SetCursor(CreateInvisibleCursor());
  ShowCursor(FALSE);
  ShowCursor(TRUE);
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  EXPECT_TRUE(DestroyCursor(argb));
  EXPECT_TRUE(IsWindow(w_));
}

// A window closed from outside, as a window manager asks (WM_DELETE_WINDOW, which becomes WM_CLOSE,
// whose default answer destroys the window) or as another client destroys it: a thread asleep in
// MsgWaitForMultipleObjects wakes, as messages delivered to its window end the wait.
class X11Close : public X11Input, public ::testing::WithParamInterface<bool> {};

TEST_P(X11Close, EndsTheWindowAndWakesItsThread) {
  const bool destroy = GetParam();
  if (destroy) {
    XDestroyWindow(dpy_, Xw());
  } else {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = Xw();
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    XSendEvent(dpy_, Xw(), False, NoEventMask, &ev);
  }
  XSync(dpy_, False);
  for (int i = 0; i < 100 && IsWindow(w_); ++i) {
    ASSERT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0)
        << "the wait outlived the window";
    Drain();
  }
  EXPECT_FALSE(IsWindow(w_));
  EXPECT_FALSE(LoggedMessages(WM_DESTROY, WM_DESTROY).empty());
  if (!destroy) {
    EXPECT_FALSE(LoggedMessages(WM_CLOSE, WM_CLOSE).empty());
  }
}

INSTANTIATE_TEST_SUITE_P(FromOutside, X11Close, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Destroyed" : "CloseRequest");
                         });

// What desktops read: WM_CLASS names the program file and the application (the title up to a
// " - " detail) instead of the Win32 class name, and the normal hints follow the window's size.
TEST_F(X11Input, WindowIdentityAndSizeHintsFollowTheWindow) {
  HWND w = MakeTop(WS_CAPTION | WS_SYSMENU, false, 480, 360);
  ASSERT_NE(w, nullptr);
  SetWindowTextA(w, "Marrowby - Level 2");
  ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, 806, 626, SWP_NOMOVE | SWP_NOZORDER));
  RECT client{};
  ASSERT_TRUE(GetClientRect(w, &client));
  const ::Window xw = static_cast<::Window>(reinterpret_cast<uintptr_t>(w));
  XSync(dpy_, False);

  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(dpy_, xw, &hint));
  EXPECT_STREQ(hint.res_name, "winshim_x11_input_test");
  EXPECT_STREQ(hint.res_class, "Marrowby");
  XFree(hint.res_name);
  XFree(hint.res_class);

  XSizeHints size{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(dpy_, xw, &size, &supplied));
  EXPECT_TRUE(size.flags & USSize);
  EXPECT_EQ(size.width, client.right - client.left);
  EXPECT_EQ(size.height, client.bottom - client.top);
  XWindowAttributes attr{};
  ASSERT_TRUE(XGetWindowAttributes(dpy_, xw, &attr));
  EXPECT_EQ(attr.width, size.width) << "the hints say the real size";
  EXPECT_EQ(attr.height, size.height);
}

// A captioned window turned into a pop-up and placed over the screen (what going full screen does)
// has its native window at the screen's origin, where the program draws and reads the pointer.
TEST_F(X11Input, APopUpPlacedWhereTheCaptionedWindowWasCoversFromTheOrigin) {
  HWND w = MakeTop(WS_CAPTION | WS_SYSMENU | WS_VISIBLE, false, 480, 360);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, 640, 480, SWP_NOZORDER));
  SetWindowLongA(w, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE));
  ASSERT_TRUE(SetWindowPos(w, nullptr, 0, 0, 640, 480, SWP_NOZORDER));
  POINT origin{0, 0};
  ASSERT_TRUE(ClientToScreen(w, &origin));
  EXPECT_EQ(origin.x, 0);
  EXPECT_EQ(origin.y, 0);
  Settle();
  const ::Window xw = static_cast<::Window>(reinterpret_cast<uintptr_t>(w));
  int x = -1, y = -1;
  ::Window child;
  ASSERT_TRUE(XTranslateCoordinates(dpy_, xw, DefaultRootWindow(dpy_), 0, 0, &x, &y, &child));
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 0);
  XWindowAttributes attr{};
  ASSERT_TRUE(XGetWindowAttributes(dpy_, xw, &attr));
  EXPECT_EQ(attr.width, 640);
  EXPECT_EQ(attr.height, 480);
}

// Full screen and back as a game switches (its style first, then the display mode), and what a
// window manager reads at each step: the full-screen window may be minimised, and leaving it names
// the window's own place and size as it was windowed, before the program sizes it again. Every
// place is the client area's own (static gravity).
TEST_F(X11Input, FullScreenAndBackTellTheWindowManagerOfTheWindowedWindow) {
  const DWORD framed = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;  // one size: no sizing border
  HWND w = MakeTop(framed | WS_VISIBLE, false, 480, 360);
  ASSERT_NE(w, nullptr);
  RECT outer{0, 0, 800, 600};
  AdjustWindowRectEx(&outer, framed, FALSE, 0);
  ASSERT_TRUE(SetWindowPos(w, nullptr, 100, 80, outer.right - outer.left, outer.bottom - outer.top, SWP_NOZORDER));
  POINT origin{0, 0};
  ASSERT_TRUE(ClientToScreen(w, &origin));
  const ::Window xw = static_cast<::Window>(reinterpret_cast<uintptr_t>(w));
  auto hints = [&] {
    XSync(dpy_, False);
    XSizeHints size{};
    long supplied = 0;
    EXPECT_TRUE(XGetWMNormalHints(dpy_, xw, &size, &supplied));
    return size;
  };
  XSizeHints size = hints();
  EXPECT_TRUE(size.flags & PWinGravity);
  EXPECT_EQ(size.win_gravity, StaticGravity) << "windowed";
  EXPECT_TRUE(size.flags & USPosition);
  EXPECT_EQ(size.x, origin.x);
  EXPECT_EQ(size.y, origin.y);

  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  SetWindowLongA(w, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE));
  ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
  ASSERT_EQ(dd->SetDisplayMode(800, 600, 32, 0, 0), DD_OK);
  XSync(dpy_, False);
  const Atom motif = XInternAtom(dpy_, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(dpy_, xw, motif, 0, 5, False, AnyPropertyType, &type, &format, &n, &after, &data),
            Success);
  ASSERT_TRUE(data && n == 5 && format == 32);
  const long flags = reinterpret_cast<long*>(data)[0], functions = reinterpret_cast<long*>(data)[1];
  XFree(data);
  EXPECT_TRUE(flags & 1) << "the functions are named";
  EXPECT_TRUE(functions & 8) << "full screen, the window can still be minimised";
  EXPECT_EQ(hints().win_gravity, StaticGravity) << "full screen";

  SetWindowLongA(w, GWL_STYLE, LONG(framed | WS_VISIBLE));
  ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_NORMAL), DD_OK);
  size = hints();
  EXPECT_TRUE((size.flags & PMinSize) && (size.flags & PMaxSize));
  EXPECT_EQ(size.min_width, 800);
  EXPECT_EQ(size.max_width, 800);
  EXPECT_EQ(size.min_height, 600);
  EXPECT_EQ(size.max_height, 600);
  EXPECT_EQ(size.width, 800);
  EXPECT_EQ(size.height, 600);
  EXPECT_TRUE(size.flags & USPosition);
  EXPECT_EQ(size.x, origin.x);
  EXPECT_EQ(size.y, origin.y);
  EXPECT_EQ(size.win_gravity, StaticGravity) << "windowed again";
  dd->Release();
}

}  // namespace
