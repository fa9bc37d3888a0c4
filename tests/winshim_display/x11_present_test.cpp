// The X11 presenter: frames blitted to the primary surface reach the window's pixels on the server.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <sys/socket.h>

#include "winshim/testing.h"
#include "winshim/windows.h"
// Xlib last: its macros (None, Bool, Status) would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

void Pump(int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(X11Present, PrimaryBltReachesTheWindow) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  Display* x = XOpenDisplay(nullptr);
  if (!x) GTEST_SKIP() << "X display does not open";
  XSetErrorHandler(IgnoreXErrors);

  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "DisplayX11Test";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "DisplayX11Test", "display", WS_POPUP | WS_VISIBLE, 20, 30, 160, 120, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  Pump(200);

  IDirectDraw7* dd = nullptr;
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  ASSERT_EQ(dd->SetCooperativeLevel(window, DDSCL_NORMAL), DD_OK);
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* primary = nullptr;
  ASSERT_EQ(dd->CreateSurface(&d, &primary, nullptr), DD_OK);
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(dd->CreateClipper(0, &clipper, nullptr), DD_OK);
  clipper->SetHWnd(0, window);
  primary->SetClipper(clipper);
  clipper->Release();

  // A 16-bit back buffer: the presenter converts to the window's 32-bit visual.
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.dwWidth = 160;
  d.dwHeight = 120;
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = DDPF_RGB;
  d.ddpfPixelFormat.dwRGBBitCount = 16;
  d.ddpfPixelFormat.dwRBitMask = 0xF800;
  d.ddpfPixelFormat.dwGBitMask = 0x07E0;
  d.ddpfPixelFormat.dwBBitMask = 0x001F;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  IDirectDrawSurface7* back = nullptr;
  ASSERT_EQ(dd->CreateSurface(&d, &back, nullptr), DD_OK);
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0xF800;  // red
  ASSERT_EQ(back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  RECT half{80, 0, 160, 120};
  fx.dwFillColor = 0x001F;  // blue
  ASSERT_EQ(back->Blt(&half, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);

  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  RECT onScreen{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom};

  // The window may need a moment to be mapped: present until the server shows the frame. Other
  // tests' windows on the same server may cover it, and a covered window reads back what is on top.
  bool shown = false;
  unsigned long left = 0, right = 0;
  for (int attempt = 0; attempt < 100 && !shown; ++attempt) {
    XRaiseWindow(x, static_cast<Window>(reinterpret_cast<uintptr_t>(window)));
    XSync(x, False);
    ASSERT_EQ(primary->Blt(&onScreen, back, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    XImage* img = XGetImage(x, static_cast<Window>(reinterpret_cast<uintptr_t>(window)), 0, 0, 160, 120, AllPlanes,
                            ZPixmap);
    if (img) {
      left = XGetPixel(img, 10, 60) & 0xFFFFFF;
      right = XGetPixel(img, 150, 60) & 0xFFFFFF;
      shown = left == 0xFF0000 && right == 0x0000FF;
      XDestroyImage(img);
    }
    if (!shown) Pump(20);
  }
  EXPECT_TRUE(shown) << std::hex << "left " << left << " right " << right;

  // Rows the window already shows are not sent again, until the window loses its pixels: another
  // window over it and gone leaves what it showed, and the same frame presented again shows whole.
  auto showsFrame = [&] {
    XImage* img = XGetImage(x, static_cast<Window>(reinterpret_cast<uintptr_t>(window)), 0, 0, 160, 120, AllPlanes,
                            ZPixmap);
    if (!img) return false;
    bool same = true;
    for (int y = 0; y < 120; y += 7)
      for (int px : {10, 150}) same = same && (XGetPixel(img, px, y) & 0xFFFFFF) == (px < 80 ? 0xFF0000u : 0x0000FFu);
    XDestroyImage(img);
    return same;
  };
  const Window cover = XCreateSimpleWindow(x, DefaultRootWindow(x), origin.x, origin.y, 160, 120, 0, 0, 0x00FF00);
  XSetWindowAttributes noRedirect{};
  noRedirect.override_redirect = True;
  XChangeWindowAttributes(x, cover, CWOverrideRedirect, &noRedirect);
  XMapRaised(x, cover);
  XSync(x, False);
  Pump(100);
  XUnmapWindow(x, cover);
  XSync(x, False);
  // The presenter hears of the exposure on its own connection, a moment later; presenting the
  // same frame again and again shows nothing new unless it does.
  bool again = false;
  for (int attempt = 0; attempt < 100 && !again; ++attempt) {
    XRaiseWindow(x, static_cast<Window>(reinterpret_cast<uintptr_t>(window)));
    XSync(x, False);
    ASSERT_EQ(primary->Blt(&onScreen, back, nullptr, DDBLT_WAIT, nullptr), DD_OK);
    again = showsFrame();
    if (!again) Pump(20);
  }
  EXPECT_TRUE(again) << "the exposed window shows the frame again";
  XDestroyWindow(x, cover);

  back->Release();
  primary->Release();
  dd->Release();
  DestroyWindow(window);
  XCloseDisplay(x);
}


// Two threads use their own connections when the server goes away (seen from the client: the
// sockets close under Xlib).
[[noreturn]] void MeetALostDisplayInTwoThreads() {
  GetSystemMetrics(SM_CXSCREEN);  // the window backend connects
  static std::atomic<int> exits{0};
  winshim::testing::SetExitProcessHandler([](UINT code) {
    // Long enough for the other thread to meet the lost server too.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (++exits != 1) std::abort();
    std::fprintf(stderr, "ended with %u\n", code);
  });
  // What the program undoes first: once, the one added last first, not the one removed.
  static const char* const kSays[] = {"first added", "removed", "last added"};
  const auto say = [](void* text) { std::fprintf(stderr, "%s\n", static_cast<const char*>(text)); };
  for (const char* text : kSays) winshim::AddAbruptEndFunction(say, const_cast<char*>(text));
  winshim::RemoveAbruptEndFunction(say, const_cast<char*>(kSays[1]));
  Display* a = XOpenDisplay(nullptr);
  Display* b = XOpenDisplay(nullptr);
  if (!a || !b) std::_Exit(3);
  shutdown(ConnectionNumber(a), SHUT_RDWR);
  shutdown(ConnectionNumber(b), SHUT_RDWR);
  std::atomic<int> ready{0};
  auto meet = [&ready](Display* d) {
    ++ready;
    while (ready < 2) {
    }
    XSync(d, False);
  };
  std::thread first(meet, a);
  std::thread second(meet, b);
  first.join();
  second.join();
  std::_Exit(4);
}

// The program ends once, with one line, and no thread exits on its own: two exits at once crash in
// the C library. The functions it added for the loss run once, before the end.
TEST(X11LostDisplay, TwoThreadsMeetingItEndTheProgramOnce) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(MeetALostDisplayInTwoThreads(), testing::ExitedWithCode(1),
              "^winshim: the X display [^\n]* was lost; ending\nlast added\nfirst added\nended with 1\n$");
}

}  // namespace
