// X11 input translation: key, button, wheel and close events sent to our windows from a second
// X connection come out as the Win32 messages the program expects; the key state follows the
// keyboard focus, and typed characters come through the input method.
#include <array>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "winshim/ddraw.h"
#include "winshim/testing.h"
#include "wintest.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/wait.h>

#include "support/xdesktop.h"

using namespace shelltest;

namespace {

// The tests move the keyboard focus and hold keys down: on an X server of their own, where no
// other program's windows take the focus or get the keys.
::testing::Environment* const gServer = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateServer);

class X11Input : public WindowTest {
 protected:
  void SetUp() override {
    if (std::string(winshim::testing::WindowBackendName()) != "x11") GTEST_SKIP() << "no X display";
    WindowTest::SetUp();
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    w_ = MakeTop(WS_POPUP | WS_VISIBLE, true, 200, 100);
    ASSERT_NE(w_, nullptr);
    // The keyboard is the window system's to give, as a window manager gives it.
    for (XWindowAttributes a{}; XGetWindowAttributes(dpy_, Xw(), &a) && a.map_state != IsViewable;) XSync(dpy_, False);
    XSetInputFocus(dpy_, Xw(), RevertToParent, CurrentTime);
    SetFocus(w_);
    Settle();
    Drain();
    Log().clear();
  }
  void TearDown() override {
    if (dpy_) {
      if (held_) XTestFakeKeyEvent(dpy_, held_, False, 0);
      if (layoutSet_) SetLayout("us");
      for (auto [code, syms] : remapped_) XChangeKeyboardMapping(dpy_, code, static_cast<int>(syms.size()), syms.data(), 1);
      if (other_) XDestroyWindow(dpy_, other_);
      XCloseDisplay(dpy_);
    }
    WindowTest::TearDown();
  }
  void Settle() {
    XSync(dpy_, False);
    for (int i = 0; i < 10; ++i) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  ::Window Xw() const { return static_cast<::Window>(reinterpret_cast<uintptr_t>(w_)); }
  void Key(KeySym sym, bool down, unsigned state) { KeyCodeEvent(XKeysymToKeycode(dpy_, sym), down, state); }
  // A key event sent to our window, or to another one of ours (as a host passes keys on).
  void KeyCodeEvent(unsigned code, bool down, unsigned state, ::Window to = 0) {
    if (!to) to = Xw();
    XEvent ev{};
    ev.xkey.type = down ? KeyPress : KeyRelease;
    ev.xkey.display = dpy_;
    ev.xkey.window = to;
    ev.xkey.root = DefaultRootWindow(dpy_);
    ev.xkey.keycode = code;
    ev.xkey.state = state;
    ev.xkey.time = ++time_;
    ev.xkey.same_screen = True;
    XSendEvent(dpy_, to, False, KeyPressMask | KeyReleaseMask, &ev);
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
  // The messages of our window until ready() holds (false when it does not within a few seconds).
  bool PumpUntil(const std::function<bool()>& ready, std::vector<MSG>* got, HWND window = nullptr) {
    XSync(dpy_, False);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5); !ready();) {
      if (std::chrono::steady_clock::now() > until) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      for (const MSG& m : Drain(window ? window : w_)) got->push_back(m);
    }
    return true;
  }
  // Another program's window takes the keyboard (Alt+Tab), and gives it back.
  void FocusElsewhere() {
    if (!other_) other_ = MappedWindow(600, 600, 50, 50);
    XSetInputFocus(dpy_, other_, RevertToParent, CurrentTime);
  }
  // A top-level window of another program, shown (only a viewable window can take the focus).
  ::Window MappedWindow(int x, int y, unsigned width, unsigned height) {
    const ::Window w = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, width, height, 0, 0, 0);
    XMapWindow(dpy_, w);
    WaitViewable(w);
    return w;
  }
  void WaitViewable(::Window w) {
    XSync(dpy_, False);
    for (XWindowAttributes a{}; XGetWindowAttributes(dpy_, w, &a) && a.map_state != IsViewable;) XSync(dpy_, False);
  }
  void FocusBack() { XSetInputFocus(dpy_, Xw(), RevertToParent, CurrentTime); }
  // A keycode the keyboard does not use, made to type sym (as a tool that types a character
  // does); the old mapping comes back at the end of the test.
  unsigned SpareKeyFor(KeySym sym) {
    int low = 0, high = 0, per = 0;
    XDisplayKeycodes(dpy_, &low, &high);
    KeySym* map = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(low), high - low + 1, &per);
    unsigned spare = 0;
    for (int code = high; code >= low && !spare; --code) {
      bool empty = true;
      for (int i = 0; i < per; ++i) empty = empty && map[(code - low) * per + i] == NoSymbol;
      if (empty && !remapped_.count(static_cast<unsigned>(code))) spare = static_cast<unsigned>(code);
    }
    XFree(map);
    if (!spare) return 0;
    remapped_[spare] = std::vector<KeySym>(2, NoSymbol);
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(dpy_, static_cast<int>(spare), 2, syms, 1);
    XSync(dpy_, False);
    return spare;
  }
  // A key really held down on the server (released at the end of the test at the latest).
  void Hold(KeySym sym, bool down) {
    const KeyCode code = XKeysymToKeycode(dpy_, sym);
    XTestFakeKeyEvent(dpy_, code, down ? True : False, 0);
    held_ = down ? code : 0;
    XSync(dpy_, False);
  }
  // The server's keyboard layout, as setxkbmap sets it (the server keeps it while a client holds
  // it, as this program does); the test's own layout comes back at the end of the test.
  bool SetLayout(const std::string& layout, const std::string& option = "") {
    std::vector<std::string> args = {"setxkbmap", "-layout", layout, "-option", ""};
    if (!option.empty()) args.insert(args.end(), {"-option", option});
    testsupport::SpawnedGroup tool(args, {});
    const int status = tool.Wait(20000);
    layoutSet_ = layout != "us" || !option.empty();
    XSync(dpy_, False);
    return tool.pid() && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  // The keycode that types sym on the layout the server has now (the test's connection may hold an
  // older one).
  unsigned CodeOf(KeySym sym) {
    Display* now = XOpenDisplay(nullptr);
    if (!now) return 0;
    const unsigned code = XKeysymToKeycode(now, sym);
    XCloseDisplay(now);
    return code;
  }
  KeySym SymOf(unsigned code) {
    Display* now = XOpenDisplay(nullptr);
    if (!now) return NoSymbol;
    int per = 0;
    KeySym* syms = XGetKeyboardMapping(now, static_cast<KeyCode>(code), 1, &per);
    const KeySym sym = syms && per > 0 ? syms[0] : NoSymbol;
    if (syms) XFree(syms);
    XCloseDisplay(now);
    return sym;
  }
  // A client message to the program that made the window, as another client sends one.
  void SendClient(::Window to, const char* type, std::array<long, 5> data) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = to;
    ev.xclient.message_type = XInternAtom(dpy_, type, False);
    ev.xclient.format = 32;
    for (int i = 0; i < 5; ++i) ev.xclient.data.l[i] = data[static_cast<size_t>(i)];
    XSendEvent(dpy_, to, False, NoEventMask, &ev);
  }
  // The messages of our window up to a marker posted through the X server after the events the
  // test caused (they all come before it).
  std::vector<MSG> UpToMarker() { return UpToMarkerOf(w_); }
  std::vector<MSG> UpToMarkerOf(HWND window) {
    const UINT marker = WM_APP + 77;
    SendClient(static_cast<::Window>(reinterpret_cast<uintptr_t>(window)), "_WINSHIM_MESSAGE", {marker});
    std::vector<MSG> got;
    auto seen = [&] {
      for (const MSG& m : got)
        if (m.message == marker) return true;
      return false;
    };
    EXPECT_TRUE(PumpUntil(seen, &got, window)) << "the marker came";
    return got;
  }
  void Press(unsigned code, bool down) {
    XTestFakeKeyEvent(dpy_, code, down ? True : False, 0);
    XFlush(dpy_);
  }
  static bool Down(int vk) { return (GetAsyncKeyState(vk) & 0x8000) != 0; }
  static bool SyncDown(int vk) { return (GetKeyState(vk) & 0x8000) != 0; }
  static std::vector<MSG> Only(const std::vector<MSG>& got, UINT message) {
    std::vector<MSG> out;
    for (const MSG& m : got)
      if (m.message == message) out.push_back(m);
    return out;
  }
  Display* dpy_ = nullptr;
  HWND w_ = nullptr;
  Time time_ = 1000;
  ::Window other_ = 0;
  KeyCode held_ = 0;
  bool layoutSet_ = false;
  std::map<unsigned, std::vector<KeySym>> remapped_;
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
    SendClient(Xw(), "WM_PROTOCOLS", {static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False))});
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

// What a window manager does to a top-level window, step by step, and whether the program is
// minimised after it. The program reads the window's events whenever it next pumps; a window
// manager's minimise or restore is the WM_STATE it leaves, however late the program reads the
// unmapping and mapping around it. The program asks the window manager for nothing meanwhile:
// asked to do again what it has done, it would undo whatever the user did since.
enum class WmStep {
  Reparent,  // a frame put on or taken off: the window is unmapped, reparented and mapped again
  Unmap,
  Map,
  Iconic,  // WM_STATE set
  Normal,
  Read,  // the program reads everything so far
};

struct WmCase {
  const char* name;
  std::vector<WmStep> steps;
  bool minimised;
  std::vector<WPARAM> sizes;  // the WM_SIZE kinds the program sees meanwhile
};

void PrintTo(const WmCase& c, std::ostream* os) { *os << c.name; }

class X11WindowManagerSteps : public X11Input, public ::testing::WithParamInterface<WmCase> {};

TEST_P(X11WindowManagerSteps, TheWindowStateDecidesWhetherTheProgramIsMinimised) {
  const WmCase& c = GetParam();
  HWND w = MakeTop(WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_VISIBLE, false, 480, 360);
  ASSERT_NE(w, nullptr);
  const ::Window xw = static_cast<::Window>(reinterpret_cast<uintptr_t>(w));
  const Atom wmState = XInternAtom(dpy_, "WM_STATE", False);
  auto setState = [&](long state) {
    long value[2] = {state, 0};
    XChangeProperty(dpy_, xw, wmState, wmState, 32, PropModeReplace, reinterpret_cast<unsigned char*>(value), 2);
  };
  // A message through the X server arrives after every event the steps before it caused.
  UINT marker = WM_APP + 40;
  auto read = [&] {
    SendClient(xw, "_WINSHIM_MESSAGE", {static_cast<long>(++marker)});
    XSync(dpy_, False);
    bool seen = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen && std::chrono::steady_clock::now() < until) {
      for (const MSG& m : Drain()) seen = seen || (m.hwnd == w && m.message == marker);
      if (!seen) MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    ASSERT_TRUE(seen) << "the program read the window's events";
  };
  // Shown and managed: the window manager has put it in the normal state.
  setState(NormalState);
  read();
  ASSERT_FALSE(IsIconic(w));
  Log().clear();
  // The program's requests to the window manager reach whoever listens on the root window.
  const ::Window root = DefaultRootWindow(dpy_);
  XSelectInput(dpy_, root, SubstructureNotifyMask);
  XSync(dpy_, True);

  for (WmStep step : c.steps) {
    switch (step) {
      case WmStep::Reparent: XReparentWindow(dpy_, xw, DefaultRootWindow(dpy_), 0, 0); break;
      case WmStep::Unmap: XUnmapWindow(dpy_, xw); break;
      case WmStep::Map: XMapWindow(dpy_, xw); break;
      case WmStep::Iconic: setState(IconicState); break;
      case WmStep::Normal: setState(NormalState); break;
      case WmStep::Read: read(); break;
    }
  }
  read();
  EXPECT_EQ(IsIconic(w) != FALSE, c.minimised);
  std::vector<WPARAM> sizes;
  for (const Seen& s : Log())
    if (s.hwnd == w && s.msg == WM_SIZE) sizes.push_back(s.wParam);
  EXPECT_EQ(sizes, c.sizes);

  // A message the program posts to a window of the test's goes through the X server after any
  // request the program made before it.
  const ::Window probe = XCreateSimpleWindow(dpy_, root, 0, 0, 1, 1, 0, 0, 0);
  XSync(dpy_, False);
  ASSERT_TRUE(PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(probe)), WM_APP, 0, 0));
  std::vector<std::string> asked;
  bool probed = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!probed && std::chrono::steady_clock::now() < until) {
    XEvent ev;
    if (!XPending(dpy_)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      continue;
    }
    XNextEvent(dpy_, &ev);
    if (ev.type != ClientMessage) continue;
    if (ev.xclient.window == probe) {
      probed = true;
    } else if (ev.xclient.window == xw) {
      char* name = XGetAtomName(dpy_, ev.xclient.message_type);
      asked.push_back(name ? name : "?");
      if (name) XFree(name);
    }
  }
  XSelectInput(dpy_, root, NoEventMask);
  XDestroyWindow(dpy_, probe);
  ASSERT_TRUE(probed) << "the program's message came";
  EXPECT_EQ(asked, std::vector<std::string>{}) << "requests to the window manager";
}

INSTANTIATE_TEST_SUITE_P(
    Desktop, X11WindowManagerSteps,
    ::testing::Values(
        // Going full screen takes the frame off; the player minimises before the program looks.
        WmCase{"MinimisedRightAfterAReparenting",
               {WmStep::Reparent, WmStep::Unmap, WmStep::Iconic},
               true,
               {SIZE_MINIMIZED}},
        // The window is unmapped first, and its state set once the program has read the unmapping.
        WmCase{"MinimisedStateSetAfterTheUnmapping",
               {WmStep::Unmap, WmStep::Read, WmStep::Iconic},
               true,
               {SIZE_MINIMIZED}},
        WmCase{"RestoredStateSetAfterTheMapping",
               {WmStep::Unmap, WmStep::Iconic, WmStep::Read, WmStep::Map, WmStep::Read, WmStep::Normal},
               false,
               {SIZE_MINIMIZED, SIZE_RESTORED}}),
    [](const ::testing::TestParamInfo<WmCase>& info) { return std::string(info.param.name); });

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

// An 800 x 600 mode over the whole 1280 x 1024 screen shows its picture between bars 32 pixels high,
// which are no part of the mode's screen. With another program's window active, the pointer may
// rest on a bar, and a click there reaches nothing: not the picture's nearest edge. A click in the
// picture arrives.
TEST_F(X11Input, AClickOnABarOfAnInactiveModeReachesNothing) {
  HWND w = MakeTop(WS_POPUP | WS_VISIBLE, false, 480, 360);
  ASSERT_NE(w, nullptr);
  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
  ASSERT_EQ(dd->SetDisplayMode(800, 600, 32, 0, 0), DD_OK);
  const ::Window xw = static_cast<::Window>(reinterpret_cast<uintptr_t>(w));
  std::vector<MSG> got;
  auto covers = [&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy_, xw, &a) && a.map_state == IsViewable && a.x == 0 && a.y == 0 &&
           a.width == 1280 && a.height == 1024;
  };
  ASSERT_TRUE(PumpUntil(covers, &got, w)) << "the mode's window covers the screen";
  // Active, then another program's (the keyboard is the window system's to give, here the test's).
  auto deactivate = [&] {
    XSetInputFocus(dpy_, xw, RevertToParent, CurrentTime);
    if (!PumpUntil([&] { return GetActiveWindow() == w; }, &got, w)) return false;
    FocusElsewhere();
    return PumpUntil([&] { return GetActiveWindow() == nullptr; }, &got, w);
  };
  ASSERT_TRUE(deactivate()) << "another program is active";
  auto messagesOfAClickAt = [&](int x, int y) {
    XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), x, y, 0);
    XTestFakeButtonEvent(dpy_, 1, True, 0);
    XTestFakeButtonEvent(dpy_, 1, False, 0);
    XSync(dpy_, False);
    got.clear();
    // The click activates the window, whose pointer then goes back to the picture: moves tell
    // nothing of the click.
    for (const MSG& m : UpToMarkerOf(w))
      if (m.message > WM_MOUSEFIRST && m.message <= WM_MOUSELAST) got.push_back(m);
    return got;
  };
  EXPECT_EQ(messagesOfAClickAt(640, 10).size(), 0u) << "the top bar: no button message";
  ASSERT_TRUE(deactivate()) << "another program is active again";
  EXPECT_EQ(messagesOfAClickAt(100, 1010).size(), 0u) << "the bottom bar: no button message";

  ASSERT_TRUE(deactivate());
  const std::vector<MSG> inPicture = messagesOfAClickAt(640, 512);
  EXPECT_EQ(Only(inPicture, WM_LBUTTONDOWN).size(), 1u) << "the picture";
  EXPECT_EQ(Only(inPicture, WM_LBUTTONUP).size(), 1u) << "the picture";
  ASSERT_EQ(dd->SetCooperativeLevel(w, DDSCL_NORMAL), DD_OK);
  dd->Release();
}

// Alt+Tab and back: the game saw Alt go down, the window manager took the keyboard and Alt went
// up there. Back in the game Alt is not down, so Return alone is Return, not Alt+Return; and no
// key-up is made up for the release the game never got. Alt's toggle stays as its press left it.
TEST_F(X11Input, AltReleasedInAnotherWindowIsUpWhenTheKeyboardComesBack) {
  std::vector<MSG> got;
  const SHORT toggled = (GetKeyState(VK_MENU) & 1) ^ 1;
  Key(XK_Alt_L, true, 0);
  ASSERT_TRUE(PumpUntil([&] { return !Only(got, WM_SYSKEYDOWN).empty(); }, &got));
  EXPECT_TRUE(Down(VK_MENU) && SyncDown(VK_MENU) && Down(VK_LMENU));
  EXPECT_EQ(GetKeyState(VK_MENU) & 1, toggled);

  FocusElsewhere();
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == nullptr; }, &got));
  EXPECT_FALSE(Down(VK_MENU) || SyncDown(VK_MENU) || Down(VK_LMENU)) << "the keyboard is another window's";

  FocusBack();
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == w_; }, &got));
  Key(XK_Return, true, 0);
  Key(XK_Return, false, 0);
  ASSERT_TRUE(PumpUntil([&] { return !Only(got, WM_KEYUP).empty(); }, &got));
  const std::vector<MSG> downs = Only(got, WM_KEYDOWN);
  ASSERT_EQ(downs.size(), 1u);
  EXPECT_EQ(downs[0].wParam, static_cast<WPARAM>(VK_RETURN));
  EXPECT_FALSE(downs[0].lParam & KF_ALTDOWN_BIT);
  EXPECT_EQ(Only(got, WM_SYSKEYDOWN).size(), 1u) << "Alt's own, nothing else";
  EXPECT_TRUE(Only(got, WM_SYSKEYUP).empty()) << "no made-up release of Alt";
  EXPECT_FALSE(Down(VK_MENU) || SyncDown(VK_MENU));
  EXPECT_EQ(GetKeyState(VK_MENU) & 1, toggled);
}

// A key held down as the keyboard comes back is down for the game (the state is the keyboard's,
// left and right told apart), so Alt held through Alt+Tab and Return is Alt+Return.
TEST_F(X11Input, KeysHeldAsTheKeyboardComesBackAreDown) {
  std::vector<MSG> got;
  FocusElsewhere();
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == nullptr; }, &got));
  Hold(XK_Alt_L, true);
  FocusBack();
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == w_ && Down(VK_MENU); }, &got));
  EXPECT_TRUE(SyncDown(VK_MENU));
  EXPECT_TRUE(Down(VK_LMENU));
  EXPECT_FALSE(Down(VK_RMENU));
  Key(XK_Return, true, Mod1Mask);
  ASSERT_TRUE(PumpUntil([&] { return !Only(got, WM_SYSKEYDOWN).empty(); }, &got));
  EXPECT_EQ(Only(got, WM_SYSKEYDOWN)[0].wParam, static_cast<WPARAM>(VK_RETURN));
  EXPECT_TRUE(Only(got, WM_SYSKEYDOWN)[0].lParam & KF_ALTDOWN_BIT);
  Key(XK_Return, false, Mod1Mask);
  Hold(XK_Alt_L, false);
  ASSERT_TRUE(PumpUntil([&] { return !Down(VK_MENU); }, &got));
}

// Whether this machine has an input method that composes: Xlib's own, in a UTF-8 locale.
bool MachineComposes(Display* dpy) {
  const char* was = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = was ? was : "C";
  bool composes = false;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") && XSupportsLocale() && XSetLocaleModifiers("@im=none"))
    if (XIM im = XOpenIM(dpy, nullptr, nullptr, nullptr)) {
      composes = true;
      XCloseIM(im);
    }
  std::setlocale(LC_CTYPE, saved.c_str());
  return composes;
}

// The embedding as both sides speak it (the messages of the XEmbed protocol): a program whose
// window holds another program's passes it the keys it gets and tells it when it has the keyboard;
// the program inside asks its host for the keyboard when it is focused.
constexpr long kEmbedRequestFocus = 3, kEmbedFocusIn = 4, kEmbedFocusOut = 5;

// A game inside another program's window (a page) takes no part in activation, and its keyboard
// is its host's to give: the keys it held go up as the host says it lost the keyboard (Alt+Tab: Alt
// goes up elsewhere) and are read back from the keyboard as the host gives it again. The window
// system's focus and the pointer's crossings there are the host's, and tell the game nothing. No
// key-up is made up.
TEST_F(X11Input, AWindowInsideAnotherProgramsHasTheKeyboardItsHostGives) {
  const ::Window page = MappedWindow(300, 300, 240, 160);
  HWND game = MakeChild(reinterpret_cast<HWND>(static_cast<uintptr_t>(page)), 0, 0, 240, 160);
  ASSERT_NE(game, nullptr);
  const ::Window gameX = static_cast<::Window>(reinterpret_cast<uintptr_t>(game));
  const Atom embed = XInternAtom(dpy_, "_XEMBED", False);
  std::vector<MSG> got;
  auto tell = [&](long message) { SendClient(gameX, "_XEMBED", {0, message}); };
  auto passOn = [&](KeySym sym, bool down, unsigned state) { KeyCodeEvent(XKeysymToKeycode(dpy_, sym), down, state, gameX); };
  // Everything the game was sent before has been read.
  auto settle = [&] {
    const std::vector<MSG> more = UpToMarkerOf(game);
    got.insert(got.end(), more.begin(), more.end());
  };

  // Focused, the game asks the window it lies in for the keyboard, naming itself.
  SetFocus(game);
  XEvent request{};
  ASSERT_TRUE(PumpUntil([&] { return XCheckTypedWindowEvent(dpy_, page, ClientMessage, &request) != 0; }, &got, game));
  EXPECT_EQ(request.xclient.message_type, embed);
  EXPECT_EQ(request.xclient.data.l[1], kEmbedRequestFocus);
  EXPECT_EQ(static_cast<::Window>(request.xclient.data.l[3]), gameX);
  EXPECT_NE(GetActiveWindow(), game) << "no activation inside a page";

  tell(kEmbedFocusIn);
  passOn(XK_Alt_L, true, 0);
  ASSERT_TRUE(PumpUntil([&] { return Down(VK_MENU); }, &got, game)) << "the game hears Alt go down";
  tell(kEmbedFocusOut);
  EXPECT_TRUE(PumpUntil([&] { return !Down(VK_MENU); }, &got, game)) << "the keyboard is another window's";
  EXPECT_FALSE(SyncDown(VK_MENU) || Down(VK_LMENU));

  // Shift held elsewhere; the focus comes to the page with the pointer over the game: the page's
  // news, not the game's.
  FocusElsewhere();
  Hold(XK_Shift_L, true);
  XWarpPointer(dpy_, None, gameX, 0, 0, 0, 0, 20, 20);
  XSetInputFocus(dpy_, page, RevertToParent, CurrentTime);
  settle();
  EXPECT_FALSE(Down(VK_SHIFT)) << "the window system's focus is the host's";
  tell(kEmbedFocusIn);
  EXPECT_TRUE(PumpUntil([&] { return Down(VK_SHIFT); }, &got, game)) << "held as the host gave the keyboard back";
  EXPECT_TRUE(SyncDown(VK_SHIFT) && Down(VK_LSHIFT));
  EXPECT_FALSE(Down(VK_MENU));

  passOn(XK_a, true, ShiftMask);
  passOn(XK_a, false, ShiftMask);
  XSetInputFocus(dpy_, other_, RevertToParent, CurrentTime);  // the release is not the game's
  Hold(XK_Shift_L, false);
  settle();
  const std::vector<MSG> chars = Only(got, WM_CHAR);
  ASSERT_EQ(chars.size(), 1u) << "a letter types";
  EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>('A'));
  EXPECT_TRUE(Only(got, WM_SYSCHAR).empty());
  EXPECT_EQ(Only(got, WM_SYSKEYDOWN).size(), 1u) << "Alt's own, nothing else";
  EXPECT_TRUE(Only(got, WM_SYSKEYUP).empty()) << "no made-up release of Alt";

  // Out of the page (full screen) and put back holding our focus, it asks for the keyboard as it
  // goes in, before anything else is done to it.
  SetParent(game, nullptr);
  SetFocus(game);
  settle();
  while (XCheckTypedWindowEvent(dpy_, page, ClientMessage, &request)) {
  }
  SetParent(game, reinterpret_cast<HWND>(static_cast<uintptr_t>(page)));
  ASSERT_TRUE(PumpUntil([&] { return XCheckTypedWindowEvent(dpy_, page, ClientMessage, &request) != 0; }, &got, game))
      << "asked with the move";
  EXPECT_EQ(request.xclient.data.l[1], kEmbedRequestFocus);
  EXPECT_EQ(static_cast<::Window>(request.xclient.data.l[3]), gameX);

  DestroyWindow(game);
  XDestroyWindow(dpy_, page);
}

// Out of its page (full screen) a game has a keyboard of its own: a late word of its former host
// takes nothing from it, and a dead key still composes.
TEST_F(X11Input, AWindowThatLeftItsHostKeepsItsKeyboard) {
  if (!MachineComposes(dpy_)) GTEST_SKIP() << "no input method opens here (no UTF-8 locale, or Xlib has none)";
  const unsigned dead = SpareKeyFor(XK_dead_diaeresis);
  ASSERT_NE(dead, 0u) << "no spare keycode";
  const ::Window page = MappedWindow(300, 300, 240, 160);
  HWND game = MakeChild(reinterpret_cast<HWND>(static_cast<uintptr_t>(page)), 0, 0, 240, 160);
  ASSERT_NE(game, nullptr);
  const ::Window gameX = static_cast<::Window>(reinterpret_cast<uintptr_t>(game));
  SendClient(gameX, "_XEMBED", {0, kEmbedFocusIn});
  UpToMarkerOf(game);
  SetParent(game, nullptr);
  WaitViewable(gameX);
  XSetInputFocus(dpy_, gameX, RevertToParent, CurrentTime);
  SendClient(gameX, "_XEMBED", {0, kEmbedFocusOut});
  UpToMarkerOf(game);
  KeyCodeEvent(dead, true, 0, gameX);
  KeyCodeEvent(dead, false, 0, gameX);
  KeyCodeEvent(XKeysymToKeycode(dpy_, XK_e), true, 0, gameX);
  KeyCodeEvent(XKeysymToKeycode(dpy_, XK_e), false, 0, gameX);
  std::string composed;  // the window is an ANSI one: its characters come as UTF-8 bytes
  for (const MSG& m : Only(UpToMarkerOf(game), WM_CHAR)) composed += static_cast<char>(m.wParam);
  EXPECT_EQ(composed, "\u00EB") << "composed outside the page";
  DestroyWindow(game);
  XDestroyWindow(dpy_, page);
}

// The other side: a window of another program inside ours that has our focus is told when we get
// and lose the keyboard, and the keys that reach our window go on to it. It may ask for the
// keyboard, but only for itself, inside the window it asks.
TEST_F(X11Input, AnotherProgramsWindowInsideOursGetsOurKeyboard) {
  const ::Window inside = XCreateSimpleWindow(dpy_, Xw(), 0, 0, 100, 50, 0, 0, 0);
  XMapWindow(dpy_, inside);
  XSync(dpy_, False);
  const HWND insideHwnd = reinterpret_cast<HWND>(static_cast<uintptr_t>(inside));
  const Atom embed = XInternAtom(dpy_, "_XEMBED", False);
  std::vector<MSG> got;
  // The next event of the type that reaches the window inside (the test's own connection made it).
  auto next = [&](int type, XEvent* ev) {
    return PumpUntil([&] { return XCheckTypedWindowEvent(dpy_, inside, type, ev) != 0; }, &got);
  };
  auto told = [&](long message) {
    XEvent ev{};
    return next(ClientMessage, &ev) && ev.xclient.message_type == embed && ev.xclient.data.l[1] == message;
  };
  auto ask = [&](::Window asking) { SendClient(Xw(), "_XEMBED", {0, kEmbedRequestFocus, 0, static_cast<long>(asking)}); };

  SetFocus(insideHwnd);
  EXPECT_EQ(GetFocus(), insideHwnd);
  EXPECT_TRUE(told(kEmbedFocusIn)) << "our window has the keyboard";
  Key(XK_q, true, 0);
  XEvent key{};
  ASSERT_TRUE(next(KeyPress, &key)) << "the key went on";
  EXPECT_EQ(key.xkey.keycode, XKeysymToKeycode(dpy_, XK_q));
  EXPECT_TRUE(key.xkey.send_event);
  Key(XK_q, false, 0);
  ASSERT_TRUE(next(KeyRelease, &key));
  EXPECT_TRUE(Only(got, WM_KEYDOWN).empty()) << "not ours";

  FocusElsewhere();
  EXPECT_TRUE(told(kEmbedFocusOut)) << "the keyboard went to another program";
  FocusBack();
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == w_; }, &got));
  SetFocus(insideHwnd);  // as a page hands on the focus it gets
  EXPECT_TRUE(told(kEmbedFocusIn)) << "and came back";
  // A window manager's switcher holds the keyboard for a while, and lets it go again.
  ASSERT_EQ(XGrabKeyboard(dpy_, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync, CurrentTime), GrabSuccess);
  EXPECT_TRUE(told(kEmbedFocusOut)) << "grabbed away";
  XUngrabKeyboard(dpy_, CurrentTime);
  EXPECT_TRUE(told(kEmbedFocusIn)) << "let go";

  SetFocus(w_);
  EXPECT_TRUE(told(kEmbedFocusOut)) << "our focus moved to our own window";
  ask(other_);  // a window that does not lie in ours
  UpToMarker();
  EXPECT_EQ(GetFocus(), w_) << "no window but one inside ours gets our keyboard";
  ask(inside);
  EXPECT_TRUE(told(kEmbedFocusIn)) << "asked for the keyboard";
  EXPECT_EQ(GetFocus(), insideHwnd);
  SetFocus(w_);
  EXPECT_TRUE(told(kEmbedFocusOut));
  // A key that comes right after the request, read with it, is the asking window's already.
  ask(inside);
  Key(XK_w, true, 0);
  Key(XK_w, false, 0);
  ASSERT_TRUE(next(KeyPress, &key)) << "the key read with the request went on";
  EXPECT_EQ(key.xkey.keycode, XKeysymToKeycode(dpy_, XK_w));
  ASSERT_TRUE(next(KeyRelease, &key));
  EXPECT_TRUE(told(kEmbedFocusIn));
  EXPECT_TRUE(Only(got, WM_KEYDOWN).empty()) << "not ours";
  SetFocus(w_);
  EXPECT_TRUE(told(kEmbedFocusOut));

  // Gone from ours (full screen), it has a keyboard of its own: our news is no longer its.
  ask(inside);
  EXPECT_TRUE(told(kEmbedFocusIn));
  XReparentWindow(dpy_, inside, DefaultRootWindow(dpy_), 0, 0);
  XSync(dpy_, False);
  FocusElsewhere();
  UpToMarker();
  XSync(dpy_, False);
  XEvent late{};
  EXPECT_FALSE(XCheckTypedWindowEvent(dpy_, inside, ClientMessage, &late)) << "told nothing once outside";
  XDestroyWindow(dpy_, inside);
}

// Letters beyond ASCII, of a keyboard layout or of a tool that maps a spare key to type them,
// reach the window as the characters they are.
TEST_F(X11Input, KeysBeyondAsciiTypeTheirCharacters) {
  const struct {
    KeySym sym;
    char16_t typed;
  } cases[] = {{XK_oslash, u'\u00F8'}, {XK_Cyrillic_zhe, u'\u0436'}, {XK_Greek_lambda, u'\u03BB'}};
  for (const auto& c : cases) {
    const unsigned code = SpareKeyFor(c.sym);
    ASSERT_NE(code, 0u) << "no spare keycode";
    std::vector<MSG> got;
    KeyCodeEvent(code, true, 0);
    KeyCodeEvent(code, false, 0);
    ASSERT_TRUE(PumpUntil([&] { return !Only(got, WM_KEYUP).empty(); }, &got)) << XKeysymToString(c.sym);
    const std::vector<MSG> chars = Only(got, WM_CHAR);
    ASSERT_EQ(chars.size(), 1u) << XKeysymToString(c.sym);
    EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>(c.typed)) << XKeysymToString(c.sym);
    EXPECT_FALSE(Down(VK_PACKET)) << "the key that typed it is up again";
  }
}

// Layouts that type letters with AltGr (the right Alt key, ISO_Level3_Shift there; with Shift too,
// the fourth level), or with a group switch held (Mode_switch): the letters come as ordinary
// characters, not as system characters, and no key of them is a system key. With Control held
// too, AltGr still types its letter.
struct AltGrCase {
  const char* name;
  const char* layout;
  const char* option;
  KeySym altGr;  // what the right Alt key is on the layout
  struct Key {
    KeySym sym;  // the key's own (first level) symbol
    bool shift;
    char16_t typed;
    bool control = false;
  };
  std::vector<Key> keys;
};

void PrintTo(const AltGrCase& c, std::ostream* os) { *os << c.name; }

class X11AltGr : public X11Input, public ::testing::WithParamInterface<AltGrCase> {};

TEST_P(X11AltGr, TypesOrdinaryCharacters) {
  const AltGrCase& c = GetParam();
  ASSERT_TRUE(SetLayout(c.layout, c.option)) << "setxkbmap " << c.layout;
  const unsigned altGr = 108;  // the right Alt key's place
  ASSERT_EQ(SymOf(altGr), c.altGr) << "the right Alt key on this layout";
  const unsigned shift = CodeOf(XK_Shift_L), control = CodeOf(XK_Control_L);
  for (const AltGrCase::Key& key : c.keys) {
    SCOPED_TRACE(std::string(key.control ? "Ctrl+" : "") + XKeysymToString(key.sym));
    const unsigned code = CodeOf(key.sym);
    ASSERT_NE(code, 0u);
    if (key.control) Press(control, true);
    Press(altGr, true);
    if (key.shift) Press(shift, true);
    Press(code, true);
    Press(code, false);
    if (key.shift) Press(shift, false);
    Press(altGr, false);
    if (key.control) Press(control, false);
    const std::vector<MSG> got = UpToMarker();
    std::u16string typed;
    for (const MSG& m : Only(got, WM_CHAR)) typed += static_cast<char16_t>(m.wParam);
    EXPECT_EQ(typed, std::u16string(1, key.typed));
    EXPECT_TRUE(Only(got, WM_SYSCHAR).empty());
    EXPECT_TRUE(Only(got, WM_SYSKEYDOWN).empty());
    EXPECT_TRUE(Only(got, WM_SYSKEYUP).empty());
    EXPECT_FALSE(Down(VK_CONTROL) || Down(VK_MENU) || Down(VK_LCONTROL) || Down(VK_RMENU)) << "AltGr is up again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, X11AltGr,
    ::testing::Values(
        AltGrCase{"Polish", "pl", "", XK_ISO_Level3_Shift,
                  {{XK_a, false, u'ą'}, {XK_c, false, u'ć'}, {XK_e, false, u'ę'}, {XK_l, false, u'ł'},
                   {XK_n, false, u'ń'}, {XK_o, false, u'ó'}, {XK_s, false, u'ś'}, {XK_x, false, u'ź'},
                   {XK_z, false, u'ż'}, {XK_a, true, u'Ą'}, {XK_a, false, u'ą', true}}},
        AltGrCase{"German", "de", "", XK_ISO_Level3_Shift,
                  {{XK_q, false, u'@'}, {XK_e, false, u'€'}, {XK_7, false, u'{'}, {XK_0, false, u'}'},
                   {XK_8, false, u'['}, {XK_9, false, u']'}, {XK_ssharp, false, u'\\'}, {XK_plus, false, u'~'},
                   {XK_less, false, u'|'}}},
        AltGrCase{"Danish", "dk", "", XK_ISO_Level3_Shift,
                  {{XK_2, false, u'@'}, {XK_3, false, u'£'}, {XK_e, false, u'€'}, {XK_7, false, u'{'},
                   {XK_0, false, u'}'}}},
        AltGrCase{"French", "fr", "", XK_ISO_Level3_Shift,
                  {{XK_agrave, false, u'@'}, {XK_quotedbl, false, u'#'}, {XK_apostrophe, false, u'{'},
                   {XK_equal, false, u'}'}, {XK_parenleft, false, u'['}, {XK_parenright, false, u']'}}},
        AltGrCase{"RussianByModeSwitch", "us,ru", "grp:switch", XK_Mode_switch, {{XK_a, false, u'ф'}}}),
    [](const ::testing::TestParamInfo<AltGrCase>& info) { return std::string(info.param.name); });

// AltGr is left Control and right Alt, as Windows has it: held, both are down, and Return is a plain
// key, not Alt+Return (which switches full screen); the left Alt key keeps its meaning. Held as the
// keyboard comes back, AltGr is both keys again.
TEST_F(X11Input, AltGrIsLeftControlAndRightAlt) {
  ASSERT_TRUE(SetLayout("pl"));
  const unsigned altGr = 108, ret = CodeOf(XK_Return), leftAlt = CodeOf(XK_Alt_L);
  ASSERT_EQ(SymOf(altGr), static_cast<KeySym>(XK_ISO_Level3_Shift));
  Press(altGr, true);
  held_ = static_cast<KeyCode>(altGr);
  std::vector<MSG> got = UpToMarker();
  EXPECT_TRUE(Down(VK_CONTROL) && Down(VK_LCONTROL) && Down(VK_MENU) && Down(VK_RMENU));
  EXPECT_FALSE(Down(VK_RCONTROL) || Down(VK_LMENU));
  EXPECT_TRUE(SyncDown(VK_CONTROL) && SyncDown(VK_MENU));
  std::vector<MSG> downs = Only(got, WM_KEYDOWN);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].wParam, static_cast<WPARAM>(VK_CONTROL));
  EXPECT_FALSE(downs[0].lParam & KF_EXTENDED_BIT);
  EXPECT_EQ(downs[1].wParam, static_cast<WPARAM>(VK_MENU));
  EXPECT_TRUE(downs[1].lParam & KF_EXTENDED_BIT);

  Press(ret, true);
  Press(ret, false);
  got = UpToMarker();
  downs = Only(got, WM_KEYDOWN);
  ASSERT_EQ(downs.size(), 1u) << "AltGr+Return";
  EXPECT_EQ(downs[0].wParam, static_cast<WPARAM>(VK_RETURN));
  EXPECT_TRUE(Only(got, WM_SYSKEYDOWN).empty()) << "AltGr+Return";

  // Held as the keyboard goes elsewhere and comes back.
  FocusElsewhere();
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == nullptr; }, &got));
  EXPECT_FALSE(Down(VK_CONTROL) || Down(VK_MENU));
  FocusBack();
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == w_ && Down(VK_MENU); }, &got));
  EXPECT_TRUE(Down(VK_CONTROL) && Down(VK_LCONTROL) && Down(VK_RMENU));

  Press(altGr, false);
  held_ = 0;
  got = UpToMarker();
  EXPECT_FALSE(Down(VK_CONTROL) || Down(VK_MENU) || Down(VK_LCONTROL) || Down(VK_RMENU)) << "released";
  EXPECT_TRUE(Only(got, WM_SYSKEYUP).empty());

  Press(leftAlt, true);
  Press(ret, true);
  Press(ret, false);
  Press(leftAlt, false);
  got = UpToMarker();
  const std::vector<MSG> sys = Only(got, WM_SYSKEYDOWN);
  ASSERT_EQ(sys.size(), 2u) << "left Alt, then Alt+Return";
  EXPECT_EQ(sys[1].wParam, static_cast<WPARAM>(VK_RETURN));
  EXPECT_TRUE(sys[1].lParam & KF_ALTDOWN_BIT);
}

// Layouts whose first group has no Latin letters: a letter key keeps the key code of its Latin
// letter, from a Latin group of the layout, else from its place on a US keyboard. So Control with
// a letter is a shortcut on every layout (Ctrl+V pastes), and types the control character, never
// the layout's letter; the key alone types the layout's letter.
struct LetterKeysCase {
  const char* name;
  const char* layout;
  struct Key {
    unsigned code;  // the key's place on a PC keyboard
    KeySym first;   // what the layout's first group has there
    bool control;
    UINT vk;
    char16_t typed;
  };
  std::vector<Key> keys;
};

void PrintTo(const LetterKeysCase& c, std::ostream* os) { *os << c.name; }

class X11LetterKeys : public X11Input, public ::testing::WithParamInterface<LetterKeysCase> {};

TEST_P(X11LetterKeys, KeepTheirLatinKeyCodes) {
  const LetterKeysCase& c = GetParam();
  ASSERT_TRUE(SetLayout(c.layout)) << "setxkbmap " << c.layout;
  const unsigned control = CodeOf(XK_Control_L);
  ASSERT_NE(control, 0u);
  for (const LetterKeysCase::Key& key : c.keys) {
    SCOPED_TRACE(std::string(key.control ? "Ctrl+" : "") + XKeysymToString(key.first));
    ASSERT_EQ(SymOf(key.code), key.first) << "the key on this layout";
    if (key.control) Press(control, true);
    Press(key.code, true);
    Press(key.code, false);
    if (key.control) Press(control, false);
    const std::vector<MSG> got = UpToMarker();
    std::vector<WPARAM> downs;
    for (const MSG& m : Only(got, WM_KEYDOWN))
      if (m.wParam != VK_CONTROL) downs.push_back(m.wParam);
    EXPECT_EQ(downs, std::vector<WPARAM>{key.vk});
    std::u16string typed;
    for (const MSG& m : Only(got, WM_CHAR)) typed += static_cast<char16_t>(m.wParam);
    EXPECT_EQ(typed, std::u16string(1, key.typed));
    EXPECT_TRUE(Only(got, WM_SYSCHAR).empty());
    EXPECT_FALSE(Down(VK_CONTROL) || Down(static_cast<int>(key.vk))) << "the keys are up again";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, X11LetterKeys,
    ::testing::Values(
        LetterKeysCase{"Russian", "ru",
                       {{54, XK_Cyrillic_es, true, 'C', 3}, {40, XK_Cyrillic_ve, true, 'D', 4},
                        {55, XK_Cyrillic_em, true, 'V', 22}, {38, XK_Cyrillic_ef, false, 'A', u'ф'}}},
        LetterKeysCase{"Ukrainian", "ua",
                       {{54, XK_Cyrillic_es, true, 'C', 3}, {40, XK_Cyrillic_ve, true, 'D', 4},
                        {55, XK_Cyrillic_em, true, 'V', 22}, {39, XK_Ukrainian_i, false, 'S', u'і'}}},
        LetterKeysCase{"Bulgarian", "bg",
                       {{54, XK_Cyrillic_hardsign, true, 'C', 3}, {40, XK_Cyrillic_a, true, 'D', 4},
                        {55, XK_Cyrillic_e, true, 'V', 22}, {38, XK_Cyrillic_softsign, false, 'A', u'ь'}}},
        LetterKeysCase{"Greek", "gr",
                       {{54, XK_Greek_psi, true, 'C', 3}, {40, XK_Greek_delta, true, 'D', 4},
                        {55, XK_Greek_omega, true, 'V', 22}, {38, XK_Greek_alpha, false, 'A', u'α'}}},
        LetterKeysCase{"RussianAndUs", "ru,us",
                       {{54, XK_Cyrillic_es, true, 'C', 3}, {40, XK_Cyrillic_ve, true, 'D', 4},
                        {55, XK_Cyrillic_em, true, 'V', 22}, {38, XK_Cyrillic_ef, false, 'A', u'ф'}}},
        // The German group's letters, where they are not a US keyboard's.
        LetterKeysCase{"RussianAndGerman", "ru,de",
                       {{52, XK_Cyrillic_ya, true, 'Y', 25}, {29, XK_Cyrillic_en, true, 'Z', 26},
                        {52, XK_Cyrillic_ya, false, 'Y', u'я'}}}),
    [](const ::testing::TestParamInfo<LetterKeysCase>& info) { return std::string(info.param.name); });

// A letter key held as the keyboard comes back reads back with the key code it goes down with.
TEST_F(X11Input, ALetterHeldAsTheKeyboardComesBackIsDownOnAnyLayout) {
  ASSERT_TRUE(SetLayout("ru"));
  const unsigned ef = 38;  // A on a US keyboard
  ASSERT_EQ(SymOf(ef), static_cast<KeySym>(XK_Cyrillic_ef));
  std::vector<MSG> got;
  FocusElsewhere();
  ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == nullptr; }, &got));
  Press(ef, true);
  held_ = static_cast<KeyCode>(ef);
  FocusBack();
  EXPECT_TRUE(PumpUntil([&] { return GetActiveWindow() == w_ && Down('A'); }, &got))
      << "held as the keyboard came back";
  EXPECT_TRUE(SyncDown('A'));
  Press(ef, false);
  held_ = 0;
  EXPECT_TRUE(PumpUntil([&] { return !Down('A'); }, &got));
}

// A dead key and then a letter type the one letter they compose, as Windows composes them.
TEST_F(X11Input, ADeadKeyAndALetterTypeTheComposedLetter) {
  if (!MachineComposes(dpy_)) GTEST_SKIP() << "no input method opens here (no UTF-8 locale, or Xlib has none)";
  const unsigned dead = SpareKeyFor(XK_dead_diaeresis);
  ASSERT_NE(dead, 0u) << "no spare keycode";
  std::vector<MSG> got;
  KeyCodeEvent(dead, true, 0);
  KeyCodeEvent(dead, false, 0);
  Key(XK_e, true, 0);
  Key(XK_e, false, 0);
  ASSERT_TRUE(PumpUntil([&] { return !Only(got, WM_CHAR).empty() && !Only(got, WM_KEYUP).empty(); }, &got));
  const std::vector<MSG> chars = Only(got, WM_CHAR);
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0].wParam, static_cast<WPARAM>(u'\u00EB'));
}

}  // namespace
