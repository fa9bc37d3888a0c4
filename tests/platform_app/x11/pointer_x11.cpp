// Clicks on a real X server carry the position of the click: the pointer is warped from a second
// connection to places far apart and pressed there at once, as a fast hand or a tool does, and
// every engine click event reports that place in game coordinates (windowed, full screen scaled
// into the screen, and inside a host window of another client). Skipped without an X display.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "TestPlatform.h"
#include "app/TPlatformEvent.h"
#include "base/ConfigMap.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

// Last: Xlib's macros (None, Bool, ...) would break the headers above.
#include <X11/Xlib.h>

namespace {

struct PointerCase {
  const char* name;
  bool fullScreen;
  bool hosted;  // inside a window of the test's own X connection, as with -wnd=
};
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

class PointerX11 : public ::testing::TestWithParam<PointerCase> {
 protected:
  void SetUp() override {
    if (std::string(winshim::testing::WindowBackendName()) != "x11") GTEST_SKIP() << "no X display";
    dpy_ = XOpenDisplay(nullptr);
    ASSERT_NE(dpy_, nullptr);
    root_ = DefaultRootWindow(dpy_);
  }
  void TearDown() override {
    platform_.reset();
    ResetConfigForTesting();
    if (dpy_) {
      if (host_) XDestroyWindow(dpy_, host_);
      XCloseDisplay(dpy_);
    }
  }

  ::Window GameWindow() const { return static_cast<::Window>(reinterpret_cast<uintptr_t>(impl_->mWindow)); }

  // What the game's main loop does between clicks: a frame presented, then engine events until
  // the pump runs idle several times in a row.
  void Settle() {
    TRenderer* renderer = TRenderer::Get();
    if (renderer->BeginDraw(false)) {
      renderer->PushClipRect(TRect(0, 0, 800, 600));
      renderer->FillRect(TRect(0, 0, 800, 600), TColor(0.2f, 0.3f, 0.4f, 1), nullptr);
      renderer->EndDraw(true);
    }
    for (int idle = 0; idle < 20;) {
      TPlatformEvent e{};
      (*platform_)->GetEvent(&e);
      idle = e.type == kEventIdle ? idle + 1 : 0;
    }
  }

  // The next press and release the engine reports; false when they do not come.
  bool NextClick(TPlatformEvent* down, TPlatformEvent* up) {
    bool gotDown = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
      TPlatformEvent e{};
      (*platform_)->GetEvent(&e);
      if (e.type == kEventMouseDown) {
        *down = e;
        gotDown = true;
      } else if (e.type == kEventMouseUp && gotDown) {
        *up = e;
        return true;
      }
    }
    return false;
  }

  void SendButton(bool press, int rootX, int rootY, int x, int y) {
    XEvent ev{};
    ev.xbutton.type = press ? ButtonPress : ButtonRelease;
    ev.xbutton.display = dpy_;
    ev.xbutton.window = GameWindow();
    ev.xbutton.root = root_;
    ev.xbutton.button = Button1;
    ev.xbutton.x = x;
    ev.xbutton.y = y;
    ev.xbutton.x_root = rootX;
    ev.xbutton.y_root = rootY;
    ev.xbutton.same_screen = True;
    ev.xbutton.state = press ? 0 : Button1Mask;
    XSendEvent(dpy_, GameWindow(), False, press ? ButtonPressMask : ButtonReleaseMask, &ev);
  }

  Display* dpy_ = nullptr;
  ::Window root_ = 0;
  ::Window host_ = 0;
  std::unique_ptr<apptest::TestPlatform> platform_;
  TPlatformImpl* impl_ = nullptr;
};

TEST_P(PointerX11, EveryClickCarriesThePlaceItWasMadeAt) {
  const PointerCase& c = GetParam();
  platform_ = std::make_unique<apptest::TestPlatform>("--multiple");
  impl_ = platform_->impl();
  if (c.hosted) {
    // A window of another client, away from the screen's corner, as a page's plug-in area is.
    XSetWindowAttributes a{};
    host_ = XCreateWindow(dpy_, root_, 130, 70, 800, 600, 0, CopyFromParent, InputOutput, CopyFromParent, 0, &a);
    XMapWindow(dpy_, host_);
    XSync(dpy_, False);
    impl_->mExternalWindowParent = reinterpret_cast<HWND>(static_cast<uintptr_t>(host_));
    impl_->mEmbedded = true;
  }
  (*platform_)->CreateMainWindow();
  ASSERT_TRUE(impl_->mWindow);
  TDxDisplayHandler* handler = TRenderer::Get()->GetDisplayHandler();
  handler->SetDisplay(800, 600, c.fullScreen, true, true, false);
  ASSERT_TRUE(handler->GetData()->displayValid);
  ShowWindow(impl_->mWindow, SW_SHOWNORMAL);
  SetForegroundWindow(impl_->mWindow);
  XSync(dpy_, False);
  Settle();

  // Where the game's 800 x 600 picture lies on the real screen.
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(dpy_, GameWindow(), &attributes));
  int originX = 0, originY = 0;
  ::Window child = 0;
  XTranslateCoordinates(dpy_, GameWindow(), root_, 0, 0, &originX, &originY, &child);
  const int width = attributes.width, height = attributes.height;
  if (c.fullScreen) {
    EXPECT_EQ(width, DisplayWidth(dpy_, DefaultScreen(dpy_))) << "full screen covers the screen";
  } else {
    EXPECT_EQ(width, 800);
  }
  // The picture keeps its 4:3 shape, as large as it fits, centred in the window (between bars when
  // the screen has another shape); the first window pixel that shows a game pixel.
  int pictureWidth = width, pictureHeight = height;
  if (width * 600 > height * 800)
    pictureWidth = (height * 800 + 300) / 600;
  else
    pictureHeight = (width * 600 + 400) / 800;
  const int left = (width - pictureWidth) / 2, top = (height - pictureHeight) / 2;
  auto toWindow = [](int v, int game, int window) { return (v * window + game - 1) / game; };

  // Corners and middle in turn, each far from the one before.
  const POINT targets[] = {{12, 10}, {785, 588}, {790, 14}, {9, 580}, {400, 300}, {620, 45}, {150, 470}};
  bool first = true;
  for (int round = 0; round < 3; ++round)
    for (const POINT& t : targets) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", target " << t.x << "," << t.y);
      const int x = left + toWindow(t.x, 800, pictureWidth), y = top + toWindow(t.y, 600, pictureHeight);
      XWarpPointer(dpy_, None, root_, 0, 0, 0, 0, originX + x, originY + y);
      SendButton(true, originX + x, originY + y, x, y);
      SendButton(false, originX + x, originY + y, x, y);
      XSync(dpy_, False);
      if (first) {
        // The first click may activate the window, and the pump swallows such a click: not counted.
        first = false;
        Settle();
        impl_->mActivationClickPending = false;
        continue;
      }
      TPlatformEvent down{}, up{};
      ASSERT_TRUE(NextClick(&down, &up)) << "the engine reports the click";
      EXPECT_EQ(down.x, t.x);
      EXPECT_EQ(down.y, t.y);
      EXPECT_EQ(up.x, t.x);
      EXPECT_EQ(up.y, t.y);
    }
}

INSTANTIATE_TEST_SUITE_P(Displays, PointerX11,
                         ::testing::Values(PointerCase{"Windowed", false, false},
                                           PointerCase{"FullScreenScaled", true, false},
                                           PointerCase{"InsideAHostWindow", false, true}),
                         [](const ::testing::TestParamInfo<PointerCase>& info) { return std::string(info.param.name); });

}  // namespace
