// DirectDraw side of the display device: surfaces, blits, flips, loss, budget, enumeration, faults.
#include <cstdlib>
#include <cstring>
#include <string>

#include "display_test_util.h"

namespace display_test {
namespace {

// The suite checks presented frames, which only the headless backend keeps.
const bool kHeadless = [] { return setenv("WINSHIM_VIDEO", "headless", 1) == 0; }();

using winshim::testing::DisplayFault;
using DDrawTest = DisplayTest;

// Returns a zeroed DDSURFACEDESC2 with dwSize set, the form each call in this file that takes a
// description is given.
DDSURFACEDESC2 Desc() {
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof d;
  return d;
}

// Locks s only long enough to learn its pixel address and unlocks it before returning, so callers
// compare the pointer and never read through it.
void* LockedBits(IDirectDrawSurface7* s) {
  DDSURFACEDESC2 d = Desc();
  EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  s->Unlock(nullptr);
  return d.lpSurface;
}

// ---- Blt ----

struct FormatCase {
  Fmt fmt;
  // The A8R8G8B8 pair also has different alpha bytes, 0x80 and 0xFF, so a raw comparison checks
  // alpha as well.
  DWORD red, blue;  // raw values
};

class BltFormats : public DisplayTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(BltFormats, ColourFillStretchAndRectChecks) {
  const FormatCase c = GetParam();
  IDirectDrawSurface7* dst = Make(8, 8, c.fmt);
  IDirectDrawSurface7* src = Make(2, 2, c.fmt);
  Fill(dst, 0);
  // Right and bottom are exclusive, so the fill covers x 2 to 4 and y 1 to 2, six pixels, as the
  // loop below checks.
  RECT r{2, 1, 5, 3};
  Fill(dst, c.red, &r);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(Raw(dst, x, y), (x >= 2 && x < 5 && y >= 1 && y < 3) ? c.red : 0u) << x << "," << y;

  // 2x2 -> 8x8: every source pixel becomes a 4x4 block.
  Put(src, 0, 0, c.red);
  Put(src, 1, 0, c.blue);
  Put(src, 0, 1, c.blue);
  Put(src, 1, 1, c.red);
  // Null rectangles mean whole surfaces, so the 2x2 source is stretched over the 8x8 destination
  // by a factor of 4 each way.
  ASSERT_EQ(dst->Blt(nullptr, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(Raw(dst, x, y), ((x < 4) == (y < 4)) ? c.red : c.blue) << x << "," << y;

  // Shrinking picks the sample under each destination centre.
  IDirectDrawSurface7* small = Make(1, 1, c.fmt);
  RECT srcRect{0, 0, 4, 4};
  // srcRect is dst's top-left 4x4 block, all red after the stretch. The one destination pixel's
  // centre maps to source (2, 2), inside that block.
  ASSERT_EQ(small->Blt(nullptr, dst, &srcRect, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Raw(small, 0, 0), c.red);

  RECT outside{6, 6, 9, 8};
  // Right 9 passes the 8-pixel width.
  EXPECT_EQ(dst->Blt(&outside, src, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  RECT inverted{5, 5, 4, 6};
  // Left 5 is greater than right 4.
  EXPECT_EQ(dst->Blt(&inverted, src, nullptr, DDBLT_WAIT, nullptr), DDERR_INVALIDRECT);
  RECT empty{3, 3, 3, 6};
  EXPECT_EQ(dst->Blt(&empty, src, nullptr, DDBLT_WAIT, nullptr), DD_OK);  // nothing to do
  // A 2x2 source placed at (7, 7) would reach column and row 8, one past the surface.
  EXPECT_EQ(dst->BltFast(7, 7, src, nullptr, DDBLTFAST_WAIT), DDERR_INVALIDRECT);
  ASSERT_EQ(dst->BltFast(6, 6, src, nullptr, DDBLTFAST_WAIT), DD_OK);
  // At (6, 6) the source covers columns and rows 6 and 7, so destination (7, 6) takes source (1,
  // 0), which is blue.
  EXPECT_EQ(Raw(dst, 7, 6), c.blue);
}

// Red and blue for each layout: 5-6-5, 1-5-5-5, packed 24-bit, and two 32-bit layouts, the second
// of which has alpha.
INSTANTIATE_TEST_SUITE_P(Depths, BltFormats,
                         ::testing::Values(FormatCase{Fmt::R5G6B5, 0xF800, 0x001F},
                                           FormatCase{Fmt::X1R5G5B5, 0x7C00, 0x001F},
                                           FormatCase{Fmt::R8G8B8, 0xFF0000, 0x0000FF},
                                           FormatCase{Fmt::X8R8G8B8, 0x00FF0000, 0x000000FF},
                                           FormatCase{Fmt::A8R8G8B8, 0x80FF0000, 0xFF0000FF}));

// Blits between formats convert each channel by keeping its top bits, and blits within one format
// copy the raw value.
TEST_F(DDrawTest, BltBetweenFormatsConverts) {
  IDirectDrawSurface7* s32 = Make(2, 1, Fmt::A8R8G8B8);
  IDirectDrawSurface7* s16 = Make(2, 1, Fmt::R5G6B5);
  IDirectDrawSurface7* s4444 = Make(2, 1, Fmt::A4R4G4B4);
  Put(s32, 0, 0, 0x80FF8010);
  ASSERT_EQ(s16->Blt(nullptr, s32, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // 0x80FF8010 has R FF, G 80 and B 10. That gives R 0xFF>>3 = 31, G 0x80>>2 = 32 and B 0x10>>3 =
  // 2, packed as 31<<11 | 32<<5 | 2 = 0xFC02, with alpha dropped.
  EXPECT_EQ(Raw(s16, 0, 0), 0xFC02u);  // 11111 100000 00010
  ASSERT_EQ(s4444->Blt(nullptr, s32, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  // The top four bits of A 80, R FF, G 80 and B 10 are 8, F, 8 and 1.
  EXPECT_EQ(Raw(s4444, 0, 0), 0x8F81u);
  // Same format copies are raw, spare byte included.
  IDirectDrawSurface7* x1 = Make(1, 1, Fmt::X8R8G8B8);
  IDirectDrawSurface7* x2 = Make(1, 1, Fmt::X8R8G8B8);
  Put(x1, 0, 0, 0x7B123456);
  ASSERT_EQ(x2->BltFast(0, 0, x1, nullptr, DDBLTFAST_WAIT), DD_OK);
  // In X8R8G8B8 the top byte 0x7B is not alpha, yet it survives the same-format copy unchanged.
  EXPECT_EQ(Raw(x2, 0, 0), 0x7B123456u);
}

TEST_F(DDrawTest, OverlappingBltWithinOneSurface) {
  IDirectDrawSurface7* s = Make(4, 1, Fmt::X8R8G8B8);
  for (int x = 0; x < 4; ++x) Put(s, x, 0, DWORD(x + 1));
  RECT from{0, 0, 3, 1};
  // Copying x 0..2 onto x 1..3 reads each source pixel before it is overwritten, as memmove does:
  // 1 2 3 4 becomes 1 1 2 3, not 1 1 1 1.
  ASSERT_EQ(s->BltFast(1, 0, s, &from, DDBLTFAST_WAIT), DD_OK);
  EXPECT_EQ(Raw(s, 0, 0), 1u);
  EXPECT_EQ(Raw(s, 1, 0), 1u);
  EXPECT_EQ(Raw(s, 2, 0), 2u);
  EXPECT_EQ(Raw(s, 3, 0), 3u);
}

TEST_F(DDrawTest, SourceColourKeySkipsKeyedPixels) {
  IDirectDrawSurface7* src = Make(2, 1, Fmt::R5G6B5);
  IDirectDrawSurface7* dst = Make(2, 1, Fmt::R5G6B5);
  // This pixel equals the key set below, so it must be skipped; 0x07E0 does not match and is
  // copied.
  Put(src, 0, 0, 0xF81F);
  Put(src, 1, 0, 0x07E0);
  Fill(dst, 0x1234);
  DDCOLORKEY key{0xF81F, 0xF81F};
  // Low and high are both 0xF81F, so the key is one exact colour.
  ASSERT_EQ(src->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  ASSERT_EQ(dst->BltFast(0, 0, src, nullptr, DDBLTFAST_SRCCOLORKEY | DDBLTFAST_WAIT), DD_OK);
  EXPECT_EQ(Raw(dst, 0, 0), 0x1234u);
  EXPECT_EQ(Raw(dst, 1, 0), 0x07E0u);
}

// ---- Full screen: flip chain ----

class FullScreen : public DisplayTest {
 protected:
  // Builds a 640x480x32 exclusive full-screen mode with a primary and one back buffer. The
  // cooperative level comes first because a flip chain is refused without exclusive mode, as
  // InvalidSurfaceRequests shows.
  void SetUp() override {
    DisplayTest::SetUp();
    ASSERT_EQ(dd_->SetCooperativeLevel(kWindow, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    ASSERT_EQ(dd_->SetDisplayMode(640, 480, 32, 0, 0), DD_OK);
    DDSURFACEDESC2 d = Desc();
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    d.dwBackBufferCount = 1;
    ASSERT_EQ(dd_->CreateSurface(&d, &front_, nullptr), DD_OK);
    DDSCAPS2 caps = {DDSCAPS_BACKBUFFER, 0, 0, 0};
    // GetAttachedSurface adds a reference to the back buffer, and TearDown releases it.
    ASSERT_EQ(front_->GetAttachedSurface(&caps, &back_), DD_OK);
  }
  void TearDown() override {
    // Released in the reverse order of creation; the front buffer holds its own reference to the
    // back buffer.
    if (back_) back_->Release();
    if (front_) front_->Release();
    DisplayTest::TearDown();
  }
  IDirectDrawSurface7* front_ = nullptr;
  IDirectDrawSurface7* back_ = nullptr;
};

TEST_F(FullScreen, FlipSwapsTheBuffersWithoutCopying) {
  Fill(front_, 0x000000FF);
  Fill(back_, 0x00FF0000);
  void* frontBits = LockedBits(front_);
  void* backBits = LockedBits(back_);
  // The buffers' memory is exchanged, not copied: the address checks below show each surface now
  // owns the other's pixels.
  ASSERT_EQ(front_->Flip(nullptr, 0), DD_OK);
  EXPECT_EQ(Raw(front_, 10, 10), 0x00FF0000u);
  EXPECT_EQ(Raw(back_, 10, 10), 0x000000FFu);  // the previous front image
  EXPECT_EQ(LockedBits(front_), backBits);
  EXPECT_EQ(LockedBits(back_), frontBits);
  const auto frame = winshim::testing::GetPresentedFrame(kWindow);
  ASSERT_EQ(frame.width, 640);
  ASSERT_EQ(frame.height, 480);
  // The back buffer was filled with 0x00FF0000, and the presented frame shows it with an alpha
  // byte of FF.
  EXPECT_EQ(frame.At(639, 479), 0xFFFF0000u);
}

TEST_F(FullScreen, ModeCoversTheScreenWithTheWindow) {
  RECT rc;
  ASSERT_TRUE(GetClientRect(kWindow, &rc));
  // The client area matches the screen size reported by GetSystemMetrics, while the surfaces below
  // stay at the mode's 640x480.
  EXPECT_EQ(rc.right - rc.left, GetSystemMetrics(SM_CXSCREEN));
  EXPECT_EQ(rc.bottom - rc.top, GetSystemMetrics(SM_CYSCREEN));
  // The emulated mode keeps its own size; only the presentation is scaled.
  DDSURFACEDESC2 d = Desc();
  ASSERT_EQ(front_->GetSurfaceDesc(&d), DD_OK);
  EXPECT_EQ(d.dwWidth, 640u);
  EXPECT_EQ(d.dwHeight, 480u);
}

TEST_F(FullScreen, DisplayModeDescribesTheEmulatedScreen) {
  DDSURFACEDESC2 d = Desc();
  ASSERT_EQ(front_->GetSurfaceDesc(&d), DD_OK);
  EXPECT_EQ(d.dwWidth, 640u);
  EXPECT_EQ(d.dwBackBufferCount, 1u);
  ASSERT_EQ(dd_->GetDisplayMode(&d), DD_OK);
  EXPECT_EQ(d.dwWidth, 640u);
  EXPECT_EQ(d.dwHeight, 480u);
  EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 32u);
  // Switching to a 16-bit mode is accepted, and its format reports the 5-6-5 green mask 0x07E0.
  ASSERT_EQ(dd_->SetDisplayMode(800, 600, 16, 0, 0), DD_OK);
  ASSERT_EQ(dd_->GetDisplayMode(&d), DD_OK);
  EXPECT_EQ(d.ddpfPixelFormat.dwRGBBitCount, 16u);
  EXPECT_EQ(d.ddpfPixelFormat.dwGBitMask, 0x07E0u);
  // A mode change loses the surfaces made for the old mode.
  EXPECT_EQ(front_->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(dd_->SetDisplayMode(800, 600, 8, 0, 0), DDERR_INVALIDMODE);
}

TEST_F(FullScreen, StillDrawingFlipsAreReportedThenSucceed) {
  // The next two flips report still-drawing, and the third goes through.
  winshim::testing::SetFlipStillDrawing(2);
  EXPECT_EQ(front_->Flip(nullptr, 0), DDERR_WASSTILLDRAWING);
  EXPECT_EQ(front_->Flip(nullptr, 0), DDERR_WASSTILLDRAWING);
  EXPECT_EQ(front_->Flip(nullptr, 0), DD_OK);
  // Once a flip has gone through, the back buffer reports that flip as done.
  EXPECT_EQ(back_->GetFlipStatus(DDGFS_ISFLIPDONE), DD_OK);
}

// The display refreshes at 60 Hz, at the multiples of 1000/60 ms of the clock (..., 1000,
// 1016.7, 1033.3, 1050, ...): a flip with vertical sync shows its picture at the next refresh,
// and so does WaitForVerticalBlank return, each after the one before; a flip without it does not
// wait. On a virtual clock the waits return at once and the refresh reached is recorded.
struct RefreshStep {
  const char* what;
  uint32_t clock;  // virtual clock time before the call
  // Chooses between a Flip and a WaitForVerticalBlank for the start or the end of the blank.
  enum Call { kFlip, kWaitBegin, kWaitEnd } call;
  // Passed to Flip only.
  DWORD flags;
  uint32_t refresh;  // the refresh the call waited for (LastDisplayRefresh afterwards)
};

TEST_F(FullScreen, VerticalSyncWaitsForTheNextRefreshOfTheDisplay) {
  // At 1000 the first flip takes 1016.7 (1017), and the next takes 1033.3 (1034). A NOVSYNC flip
  // leaves 1034. The wait for the blank's start takes 1050, and at 1040 the wait for its end takes
  // 1066.7 (1067). At 1100 the next refresh is 1116.7 (1117); at 1117, already past 1116.7, it is
  // 1133.3 (1134). Fractions are reported rounded up.
  const RefreshStep steps[] = {
      {"a flip shows at the next refresh", 1000, RefreshStep::kFlip, 0, 1017},
      {"the next one, at the same time, at the one after", 1000, RefreshStep::kFlip, DDFLIP_WAIT, 1034},
      {"without vertical sync a flip does not wait", 1000, RefreshStep::kFlip, DDFLIP_NOVSYNC, 1034},
      {"a wait for the blank's start takes the refresh after", 1000, RefreshStep::kWaitBegin, 0, 1050},
      {"so does a wait for its end", 1040, RefreshStep::kWaitEnd, 0, 1067},
      {"later, the refresh after the clock's time", 1100, RefreshStep::kFlip, 0, 1117},
      {"a refresh at the clock's time is not waited for again", 1117, RefreshStep::kFlip, 0, 1134},
  };
  // The virtual clock lets each step set the time and makes the waits return at once; it lasts to
  // the end of the test.
  winshim::testing::VirtualClock clock;
  // Each flip step presents one frame, with or without vertical sync, so the count rises by one
  // per flip.
  int presents = winshim::testing::GetPresentedFrame(kWindow).presentCount;
  for (const RefreshStep& step : steps) {
    SCOPED_TRACE(step.what);
    clock.Set(step.clock);
    if (step.call == RefreshStep::kFlip) {
      ASSERT_EQ(front_->Flip(nullptr, step.flags), DD_OK);
      EXPECT_EQ(winshim::testing::GetPresentedFrame(kWindow).presentCount, ++presents);
    } else {
      ASSERT_EQ(dd_->WaitForVerticalBlank(step.call == RefreshStep::kWaitBegin ? DDWAITVB_BLOCKBEGIN : DDWAITVB_BLOCKEND, nullptr), DD_OK);
    }
    EXPECT_EQ(winshim::testing::LastDisplayRefresh(), step.refresh);
  }
  // Only the blocking begin and end waits are accepted: an event wait is unsupported, and flags of
  // 0 are invalid.
  EXPECT_EQ(dd_->WaitForVerticalBlank(DDWAITVB_BLOCKBEGINEVENT, nullptr), DDERR_UNSUPPORTED);
  EXPECT_EQ(dd_->WaitForVerticalBlank(0, nullptr), DDERR_INVALIDPARAMS);
  DWORD hz = 0;
  ASSERT_EQ(dd_->GetMonitorFrequency(&hz), DD_OK);
  EXPECT_EQ(hz, 60u);
}

TEST_F(FullScreen, BackBufferReferencesAreCounted) {
  // Held by the front buffer and by this test.
  EXPECT_EQ(back_->AddRef(), 3u);
  EXPECT_EQ(back_->Release(), 2u);
  IDirectDrawSurface7* again = nullptr;
  DDSCAPS2 caps = {DDSCAPS_BACKBUFFER, 0, 0, 0};
  // The same object comes back with one more reference, which the Release below takes away,
  // leaving 2.
  ASSERT_EQ(front_->GetAttachedSurface(&caps, &again), DD_OK);
  EXPECT_EQ(again, back_);
  EXPECT_EQ(again->Release(), 2u);
  // The flip chain counts against video memory.
  EXPECT_GT(winshim::testing::GetVideoMemoryUsed(), 0u);
}

// ---- pointer under an emulated mode ----

// A mode scaled into the window over the screen must look like a real mode change to the program:
// mouse messages and the cursor position are mode pixels. Windowed use keeps window pixels. A
// screen of another shape than the mode's shows the picture as large as fits with its shape kept,
// centred between bars.
struct PointerCase {
  const char* name;
  bool exclusive;
  int modeWidth, modeHeight;  // 0: no mode set
  POINT in, out;              // window pixels in, what the program sees
  RECT placed{};              // where the window manager put the client area, if it did
  // 1024x768 unless the case says otherwise, the same 4:3 shape as the modes the cases set.
  SIZE screen{1024, 768};
};

// Gives each parameter its case name in test output.
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.name; }

class ScaledMode : public DisplayTest {
 protected:
  // Drains leftover mouse messages, sets the headless screen to 1280x1024, and puts back the
  // window rectangle if a test moved it, so each case starts alike.
  void TearDown() override {
    MSG m;
    while (PeekMessageA(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
    }
    winshim::testing::SetHeadlessScreenSize(1280, 1024);
    if (placed_) winshim::testing::InjectWindowPlacement(kWindow, before_);
    DisplayTest::TearDown();
  }
  // Set when a test injected a placement; before_ then holds the window rectangle to restore.
  bool placed_ = false;
  RECT before_{};
};

class PointerInMode : public ScaledMode, public ::testing::WithParamInterface<PointerCase> {};

// Clicks at c.in and expects the message and the cursor position in mode pixels. It then moves to
// the window point that ModePointToWindow gives for c.out and expects c.out back, so the mapping
// and its inverse must agree.
TEST_P(PointerInMode, MouseMessagesAndCursorPosition) {
  const PointerCase& c = GetParam();
  winshim::testing::SetHeadlessScreenSize(int(c.screen.cx), int(c.screen.cy));
  if (c.exclusive) {
    ASSERT_EQ(dd_->SetCooperativeLevel(kWindow, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
  }
  if (c.modeWidth) {
    ASSERT_EQ(dd_->SetDisplayMode(DWORD(c.modeWidth), DWORD(c.modeHeight), 32, 0, 0), DD_OK);
  }
  // Windowed cases size the window to the screen themselves.
  if (!c.exclusive) SetWindowPos(kWindow, nullptr, 0, 0, int(c.screen.cx), int(c.screen.cy), SWP_NOACTIVATE | SWP_NOZORDER);
  // A window manager that keeps its frame puts the client area below a title bar, at its own size.
  if (c.placed.right > 0) {
    GetWindowRect(kWindow, &before_);
    placed_ = true;
    winshim::testing::InjectWindowPlacement(kWindow, c.placed);
  }

  MSG m;
  // Empties the queue so the PeekMessageA below sees only the injected press.
  while (PeekMessageA(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
  winshim::testing::InjectMouseButton(kWindow, winshim::testing::MouseButton::Left, true, int(c.in.x), int(c.in.y));
  ASSERT_TRUE(PeekMessageA(&m, kWindow, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
  EXPECT_EQ(short(LOWORD(m.lParam)), c.out.x);
  EXPECT_EQ(short(HIWORD(m.lParam)), c.out.y);
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, c.out.x);
  EXPECT_EQ(p.y, c.out.y);
  // ScreenToClient must leave the point unchanged, so in mode pixels the client origin counts as
  // the screen's.
  ScreenToClient(kWindow, &p);  // how the game finds its cursor in the window
  EXPECT_EQ(p.x, c.out.x);
  EXPECT_EQ(p.y, c.out.y);
  winshim::testing::InjectMouseButton(kWindow, winshim::testing::MouseButton::Left, false, int(c.in.x), int(c.in.y));
  ASSERT_TRUE(PeekMessageA(&m, kWindow, WM_LBUTTONUP, WM_LBUTTONUP, PM_REMOVE));

  // Tests aim at what the program drew through the inverse mapping.
  const POINT aimed = winshim::testing::ModePointToWindow(kWindow, c.out);
  winshim::testing::InjectMouseMove(kWindow, int(aimed.x), int(aimed.y));
  ASSERT_TRUE(PeekMessageA(&m, kWindow, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE));
  EXPECT_EQ(short(LOWORD(m.lParam)), c.out.x);
  EXPECT_EQ(short(HIWORD(m.lParam)), c.out.y);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PointerInMode,
    ::testing::Values(PointerCase{"ScaledMode", true, 800, 600, {512, 384}, {400, 300}},
                      PointerCase{"ScaledModeFarCorner", true, 800, 600, {1023, 767}, {799, 599}},
                      PointerCase{"ModeOfTheScreenSize", true, 1024, 768, {512, 384}, {512, 384}},
                      PointerCase{"ScaledModeUnderAFrame", true, 800, 600, {512, 374}, {400, 300},
                                  RECT{1, 20, 1025, 768}},
                      PointerCase{"ModeOfTheScreenSizeUnderAFrame", true, 1024, 768, {100, 200}, {100, 200},
                                  RECT{1, 50, 1025, 818}},
                      // The bands the window manager's offset or title bar would take from a
                      // window at the screen's corner are the picture's too.
                      PointerCase{"ScaledModeTopLeftCornerUnderAFrame", true, 800, 600, {4, 4}, {3, 3},
                                  RECT{16, 40, 1040, 808}},
                      PointerCase{"ModeOfTheScreenSizeBottomBelowATitleBar", true, 1024, 768, {512, 740},
                                  {512, 759}, RECT{0, 20, 1024, 768}},
                      // 1440 x 1080 from x 240 on a 1920 x 1080 screen; 1280 x 960 from y 32 on 1280 x 1024.
                      PointerCase{"WideScreenCentre", true, 800, 600, {960, 540}, {400, 300}, RECT{0, 0, 1920, 1080}, {1920, 1080}},
                      PointerCase{"WideScreenPictureTopLeft", true, 800, 600, {240, 0}, {0, 0}, RECT{0, 0, 1920, 1080}, {1920, 1080}},
                      PointerCase{"WideScreenPictureFarCorner", true, 800, 600, {1679, 1079}, {799, 599}, RECT{0, 0, 1920, 1080}, {1920, 1080}},
                      PointerCase{"TallScreenPictureTop", true, 800, 600, {640, 32}, {400, 0}, RECT{0, 0, 1280, 1024}, {1280, 1024}},
                      PointerCase{"TallScreenPictureBottom", true, 800, 600, {0, 991}, {0, 599}, RECT{0, 0, 1280, 1024}, {1280, 1024}},
                      // A window manager's title bar makes the client area wider than 4:3.
                      PointerCase{"ScaledModeUnderAFrameLeftEdge", true, 800, 600, {13, 374}, {0, 300},
                                  RECT{1, 20, 1025, 768}},
                      PointerCase{"ModeWithoutExclusiveWindow", false, 800, 600, {512, 384}, {512, 384}},
                      PointerCase{"Windowed", false, 0, 0, {512, 384}, {512, 384}}),
    [](const ::testing::TestParamInfo<PointerCase>& i) { return std::string(i.param.name); });

// The bars beside the picture are no part of the emulated screen: nothing there reaches the program.
struct BarCase {
  const char* name;
  SIZE screen;
  POINT at;  // window pixels
};

void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class PointerOnABar : public ScaledMode, public ::testing::WithParamInterface<BarCase> {};

// Moves and clicks on a bar are all dropped. A click at the nearest picture corner, mode 0 or 799
// and 0 or 599, must then arrive.
TEST_P(PointerOnABar, ClicksAndMovesReachNothing) {
  const auto& [name, screen, at] = GetParam();
  winshim::testing::SetHeadlessScreenSize(int(screen.cx), int(screen.cy));
  ASSERT_EQ(dd_->SetCooperativeLevel(kWindow, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
  ASSERT_EQ(dd_->SetDisplayMode(800, 600, 32, 0, 0), DD_OK);
  GetWindowRect(kWindow, &before_);
  placed_ = true;
  winshim::testing::InjectWindowPlacement(kWindow, RECT{0, 0, screen.cx, screen.cy});
  MSG m;
  while (PeekMessageA(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) {
  }
  winshim::testing::InjectMouseMove(kWindow, int(at.x), int(at.y));
  winshim::testing::InjectMouseButton(kWindow, winshim::testing::MouseButton::Left, true, int(at.x), int(at.y));
  winshim::testing::InjectMouseButton(kWindow, winshim::testing::MouseButton::Left, false, int(at.x), int(at.y));
  // If a message leaked through, its number is printed.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_MOUSEFIRST, WM_MOUSELAST, PM_REMOVE)) << "message " << m.message;
  // Just inside the picture, the same click arrives.
  const POINT in = winshim::testing::ModePointToWindow(kWindow, POINT{at.x < 200 ? 0 : 799, at.y < 200 ? 0 : 599});
  winshim::testing::InjectMouseButton(kWindow, winshim::testing::MouseButton::Left, true, int(in.x), int(in.y));
  EXPECT_TRUE(PeekMessageA(&m, kWindow, WM_LBUTTONDOWN, WM_LBUTTONDOWN, PM_REMOVE));
  winshim::testing::InjectMouseButton(kWindow, winshim::testing::MouseButton::Left, false, int(in.x), int(in.y));
}

// 239 is one column left of the picture's first, 240, and 1680 is one past its last, 1679. On
// 1280x1024, 31 is one row above its first, 32, and 992 is one row below its last, 991.
INSTANTIATE_TEST_SUITE_P(
    Bars, PointerOnABar,
    ::testing::Values(BarCase{"LeftOfAWidePicture", {1920, 1080}, {239, 540}},
                      BarCase{"RightOfAWidePicture", {1920, 1080}, {1680, 540}},
                      BarCase{"AboveAPictureOnA5To4Screen", {1280, 1024}, {640, 31}},
                      BarCase{"BelowAPictureOnA5To4Screen", {1280, 1024}, {640, 992}}),
    [](const ::testing::TestParamInfo<BarCase>& i) { return std::string(i.param.name); });

// While the mode's window is active, a pointer moved onto a bar goes back to the picture. The event
// that tells of it is old news by then: the pointer goes to the pixel nearest where it is now, and
// not at all when it has gone on into the picture since.
struct WarpCase {
  const char* name;
  SIZE screen;
  POINT event;       // where the event has the pointer, window pixels
  POINT now;         // where the window system has it when the event is read
  // Whether the window is made active before the move.
  bool active;
  // How many warps the move must cause, 0 or 1.
  int warps;
  // Target in window pixels, checked only when warps is not zero.
  POINT warpedTo{};
};

void PrintTo(const WarpCase& c, std::ostream* os) { *os << c.name; }

class PointerWarpFromABar : public ScaledMode, public ::testing::WithParamInterface<WarpCase> {
 protected:
  void SetUp() override {
    ScaledMode::SetUp();
    // Remembered so TearDown can restore the window's activation.
    wasActive_ = GetActiveWindow() == kWindow;
  }
  void TearDown() override {
    // Forgets the pointer position set by SetHeadlessPointer so it does not reach later tests.
    winshim::testing::ForgetHeadlessPointer();
    winshim::testing::InjectActivation(kWindow, wasActive_);
    ScaledMode::TearDown();
  }
  bool wasActive_ = false;
};

TEST_P(PointerWarpFromABar, GoesToThePictureFromWhereThePointerIsNow) {
  const WarpCase& c = GetParam();
  winshim::testing::SetHeadlessScreenSize(int(c.screen.cx), int(c.screen.cy));
  ASSERT_EQ(dd_->SetCooperativeLevel(kWindow, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
  ASSERT_EQ(dd_->SetDisplayMode(800, 600, 32, 0, 0), DD_OK);
  GetWindowRect(kWindow, &before_);
  placed_ = true;
  winshim::testing::InjectWindowPlacement(kWindow, RECT{0, 0, c.screen.cx, c.screen.cy});
  winshim::testing::InjectActivation(kWindow, c.active);
  ASSERT_EQ(GetActiveWindow() == kWindow, c.active);
  // Warps are a running total per window, so the test checks how much the total rises.
  const int before = winshim::testing::GetNativeRequests(kWindow).warps;
  winshim::testing::SetHeadlessPointer(kWindow, c.now);
  winshim::testing::InjectMouseMove(kWindow, int(c.event.x), int(c.event.y));
  const winshim::testing::NativeRequests after = winshim::testing::GetNativeRequests(kWindow);
  EXPECT_EQ(after.warps - before, c.warps);
  if (c.warps) {
    EXPECT_EQ(after.warpedTo.x, c.warpedTo.x);
    EXPECT_EQ(after.warpedTo.y, c.warpedTo.y);
  }
}

// Left bar: now (60, 900) goes to x 240, the first picture column. Right corner: (1919, 0) goes to
// x 1679, the last. (400, 520) is inside, so nothing moves. (1700, 400) has crossed to the right
// bar and goes to 1679. On 1280x1024, (700, 0) goes to row 32, and (640, 991) is inside. An
// inactive window never warps.
INSTANTIATE_TEST_SUITE_P(
    Bars, PointerWarpFromABar,
    // 1440 x 1080 from x 240 on a 1920 x 1080 screen; 1280 x 960 from y 32 on 1280 x 1024.
    ::testing::Values(WarpCase{"StillOnTheLeftBar", {1920, 1080}, {100, 500}, {60, 900}, true, 1, {240, 900}},
                      WarpCase{"StillOnTheRightBarAtItsCorner", {1920, 1080}, {1800, 500}, {1919, 0}, true, 1, {1679, 0}},
                      WarpCase{"GoneOnIntoThePicture", {1920, 1080}, {200, 500}, {400, 520}, true, 0},
                      WarpCase{"GoneOnAcrossThePictureToTheOtherBar", {1920, 1080}, {200, 500}, {1700, 400}, true, 1, {1679, 400}},
                      WarpCase{"StillOnTheBarAboveA5To4Picture", {1280, 1024}, {640, 10}, {700, 0}, true, 1, {700, 32}},
                      WarpCase{"GoneOnIntoA5To4Picture", {1280, 1024}, {640, 1000}, {640, 991}, true, 0},
                      WarpCase{"OnTheBarOfAModeThatIsNotActive", {1920, 1080}, {100, 500}, {100, 500}, false, 0}),
    [](const ::testing::TestParamInfo<WarpCase>& i) { return std::string(i.param.name); });

// Attaching a z-buffer takes a reference, so the z-buffer outlives its creator's Release.
// Detaching drops that last reference and frees its video memory.
TEST_F(DDrawTest, ZBufferAttachmentKeepsItAlive) {
  IDirectDrawSurface7* target = Make(8, 8, Fmt::X8R8G8B8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
  DDSURFACEDESC2 d = Desc();
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.dwWidth = d.dwHeight = 8;
  d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
  d.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
  d.ddpfPixelFormat.dwZBufferBitDepth = 16;
  d.ddsCaps.dwCaps = DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY;
  IDirectDrawSurface7* z = nullptr;
  ASSERT_EQ(dd_->CreateSurface(&d, &z, nullptr), DD_OK);
  const uint64_t withZ = winshim::testing::GetVideoMemoryUsed();
  ASSERT_EQ(target->AddAttachedSurface(z), DD_OK);
  // A second attach of the same surface is refused.
  EXPECT_EQ(target->AddAttachedSurface(z), DDERR_SURFACEALREADYATTACHED);
  // 1 remains: the reference the attachment took.
  EXPECT_EQ(z->Release(), 1u);
  EXPECT_EQ(winshim::testing::GetVideoMemoryUsed(), withZ);
  DDSCAPS2 caps = {DDSCAPS_ZBUFFER, 0, 0, 0};
  IDirectDrawSurface7* found = nullptr;
  // GetAttachedSurface adds a reference, which found->Release removes.
  ASSERT_EQ(target->GetAttachedSurface(&caps, &found), DD_OK);
  EXPECT_EQ(found, z);
  found->Release();
  ASSERT_EQ(target->DeleteAttachedSurface(0, z), DD_OK);
  EXPECT_LT(winshim::testing::GetVideoMemoryUsed(), withZ);  // freed with its last reference
  EXPECT_EQ(target->GetAttachedSurface(&caps, &found), DDERR_NOTFOUND);
}

// ---- Windowed primary ----

TEST_F(DDrawTest, WindowedPrimaryKeepsAReadableShadowAndPresentsIt) {
  DDSURFACEDESC2 d = Desc();
  d.dwFlags = DDSD_CAPS;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface7* primary = nullptr;
  ASSERT_EQ(dd_->CreateSurface(&d, &primary, nullptr), DD_OK);
  owned_.push_back(primary);
  IDirectDrawClipper* clipper = nullptr;
  ASSERT_EQ(dd_->CreateClipper(0, &clipper, nullptr), DD_OK);
  ASSERT_EQ(clipper->SetHWnd(0, kWindow), DD_OK);
  ASSERT_EQ(primary->SetClipper(clipper), DD_OK);
  // Drops the creator's reference to the clipper.
  EXPECT_EQ(clipper->Release(), 1u);  // the primary keeps it

  IDirectDrawSurface7* back = Make(800, 600, Fmt::X8R8G8B8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
  Fill(back, 0x00336699);
  RECT small{0, 0, 10, 10};
  Fill(back, 0x00FFFFFF, &small);
  RECT client{0, 0, 800, 600};  // the headless window's client area on the screen
  // client is in screen pixels; blitting onto the windowed primary presents a frame.
  ASSERT_EQ(primary->Blt(&client, back, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  const auto frame = winshim::testing::GetPresentedFrame(kWindow);
  ASSERT_EQ(frame.width, 800);
  EXPECT_EQ(frame.At(5, 5), 0xFFFFFFFFu);
  EXPECT_EQ(frame.At(400, 300), 0xFF336699u);

  // Reading the primary gives the shadow image; rectangles beyond the window are clipped.
  IDirectDrawSurface7* save = Make(20, 20, Fmt::X8R8G8B8);
  Fill(save, 0);
  // Only the quarter from (0, 0) to (10, 10) lies in the window, and it is white. The 20x20
  // rectangle maps one to one, so that quarter lands at save's (10..19, 10..19), and the rest
  // keeps its 0 fill.
  RECT around{-10, -10, 10, 10};
  ASSERT_EQ(save->Blt(nullptr, primary, &around, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_EQ(Raw(save, 15, 15), 0x00FFFFFFu);
  EXPECT_EQ(Raw(save, 5, 5), 0u);
  // Drawing onto the primary beyond its window only changes the visible part.
  RECT spill{790, 590, 820, 620};
  // spill runs 20 pixels past both edges of the 800x600 client area, yet the call succeeds and
  // presents another frame.
  ASSERT_EQ(primary->Blt(&spill, save, nullptr, DDBLT_WAIT, nullptr), DD_OK);
  EXPECT_GT(winshim::testing::GetPresentedFrame(kWindow).presentCount, frame.presentCount);
}

// ---- Loss and restore ----

TEST_F(DDrawTest, LostSurfacesFailUntilRestored) {
  IDirectDrawSurface7* target = MakeDevice(8, 8, Fmt::X8R8G8B8);
  IDirectDrawSurface7* other = Make(8, 8, Fmt::X8R8G8B8);
  winshim::testing::LoseAllSurfaces();
  EXPECT_EQ(target->IsLost(), DDERR_SURFACELOST);
  DDSURFACEDESC2 d = Desc();
  EXPECT_EQ(target->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DDERR_SURFACELOST);
  EXPECT_EQ(other->Blt(nullptr, target, nullptr, DDBLT_WAIT, nullptr), DDERR_SURFACELOST);
  // BeginScene fails while the surface device_ renders to is lost.
  EXPECT_EQ(device_->BeginScene(), DDERR_SURFACELOST);
  EXPECT_EQ(target->Restore(), DD_OK);
  EXPECT_EQ(target->IsLost(), DD_OK);
  // Restore brings back only the surface it is called on.
  EXPECT_EQ(other->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(dd_->RestoreAllSurfaces(), DD_OK);
  EXPECT_EQ(other->IsLost(), DD_OK);
  // With every surface restored, scenes work again.
  EXPECT_EQ(device_->BeginScene(), D3D_OK);
  EXPECT_EQ(device_->EndScene(), D3D_OK);
}

// ---- Video memory budget ----

TEST_F(DDrawTest, VideoMemoryBudgetGivesOutOfVideoMemory) {
  // A 1 MiB budget.
  winshim::testing::SetVideoMemory(1u << 20);
  DDCAPS caps;
  std::memset(&caps, 0, sizeof caps);
  caps.dwSize = sizeof caps;
  ASSERT_EQ(dd_->GetCaps(&caps, nullptr), DD_OK);
  EXPECT_EQ(caps.dwVidMemFree, 1u << 20);
  IDirectDrawSurface7* a = Make(256, 256, Fmt::A8R8G8B8, DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY);  // 256 KiB
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(dd_->GetCaps(&caps, nullptr), DD_OK);
  // 256 x 256 x 4 bytes is 256 KiB, so 1 MiB - 256 KiB = 3 << 18 = 768 KiB stays free.
  EXPECT_EQ(caps.dwVidMemFree, 3u << 18);
  DDSURFACEDESC2 d = Desc();
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.dwWidth = d.dwHeight = 512;
  d.ddpfPixelFormat = PixelFormat(Fmt::A8R8G8B8);
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY;
  IDirectDrawSurface7* big = nullptr;
  // 512 x 512 x 4 bytes is 1 MiB, more than the 768 KiB left, so creation fails and big stays
  // null.
  EXPECT_EQ(dd_->CreateSurface(&d, &big, nullptr), DDERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(big, nullptr);
  // System memory is not limited by the budget, and plain surfaces fall back to it.
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
  ASSERT_EQ(dd_->CreateSurface(&d, &big, nullptr), DD_OK);
  big->Release();
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  // An offscreen plain surface that names no memory is put in system memory when video memory is
  // short, as its caps then show.
  ASSERT_EQ(dd_->CreateSurface(&d, &big, nullptr), DD_OK);
  DDSCAPS2 bigCaps;
  big->GetCaps(&bigCaps);
  EXPECT_TRUE(bigCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
  big->Release();
  // Releasing frees the budget again.
  owned_.clear();
  a->Release();
  ASSERT_EQ(dd_->GetCaps(&caps, nullptr), DD_OK);
  // With a released, the full budget is free again.
  EXPECT_EQ(caps.dwVidMemFree, 1u << 20);
}

TEST_F(DDrawTest, InvalidSurfaceRequests) {
  DDSURFACEDESC2 d = Desc();
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  // A zero width is invalid.
  d.dwWidth = 0;
  d.dwHeight = 4;
  IDirectDrawSurface7* s = nullptr;
  EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DDERR_INVALIDPARAMS);
  d.dwWidth = 4;
  d.dwFlags |= DDSD_PIXELFORMAT;
  d.ddpfPixelFormat = PixelFormat(Fmt::X8R8G8B8);
  // A red mask in the low byte is the blue-first layout.
  d.ddpfPixelFormat.dwRBitMask = 0xFF;  // BGR order is not offered
  EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DDERR_INVALIDPIXELFORMAT);
  // A flip chain needs exclusive full-screen mode.
  DDSURFACEDESC2 p = Desc();
  p.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  p.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
  p.dwBackBufferCount = 1;
  // This fixture has set no exclusive mode.
  EXPECT_EQ(dd_->CreateSurface(&p, &s, nullptr), DDERR_NOEXCLUSIVEMODE);
  HDC dc = nullptr;
  IDirectDrawSurface7* plain = Make(4, 4, Fmt::X8R8G8B8);
  EXPECT_EQ(plain->GetDC(&dc), DDERR_CANTCREATEDC);
}

// ---- Enumeration and capabilities ----

TEST_F(DDrawTest, DeviceCapsAdvertiseAHardwareRasteriser) {
  MakeDevice(8, 8, Fmt::X8R8G8B8);
  D3DDEVICEDESC7 desc;
  ASSERT_EQ(device_->GetCaps(&desc), D3D_OK);
  EXPECT_TRUE(desc.dwDevCaps & D3DDEVCAPS_HWRASTERIZATION);
  EXPECT_FALSE(desc.dwDevCaps & D3DDEVCAPS_SEPARATETEXTUREMEMORIES);
  EXPECT_GE(desc.dwMaxTextureAspectRatio, 64u);
  EXPECT_GE(desc.dwMaxTextureWidth, 2048u);
  EXPECT_GE(desc.dwMaxTextureHeight, 2048u);
  EXPECT_FALSE(desc.dpcTriCaps.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY);
  EXPECT_TRUE(desc.dpcTriCaps.dwShadeCaps & D3DPSHADECAPS_COLORGOURAUDRGB);
  EXPECT_TRUE(desc.dpcTriCaps.dwShadeCaps & D3DPSHADECAPS_SPECULARGOURAUDRGB);
  EXPECT_TRUE(desc.dwDeviceRenderBitDepth & DDBD_16);
  EXPECT_TRUE(desc.dwDeviceRenderBitDepth & DDBD_32);

  struct Seen {
    int devices = 0;
    GUID guid{};
    std::vector<DDPIXELFORMAT> z;
  } seen;
  // Counts devices and keeps the GUID of the last one seen; since exactly one is expected, that
  // GUID is passed to EnumZBufferFormats.
  d3d_->EnumDevices(
      [](LPSTR, LPSTR, LPD3DDEVICEDESC7 d, void* ctx) -> HRESULT {
        auto* s = static_cast<Seen*>(ctx);
        ++s->devices;
        s->guid = d->deviceGUID;
        return DDENUMRET_OK;
      },
      &seen);
  EXPECT_EQ(seen.devices, 1);
  d3d_->EnumZBufferFormats(
      seen.guid,
      [](LPDDPIXELFORMAT pf, void* ctx) -> HRESULT {
        static_cast<Seen*>(ctx)->z.push_back(*pf);
        return DDENUMRET_OK;
      },
      &seen);
  ASSERT_FALSE(seen.z.empty());
  // The first z format offered is a plain 16-bit z-buffer with no other flags.
  EXPECT_EQ(seen.z[0].dwFlags, DDPF_ZBUFFER);
  EXPECT_EQ(seen.z[0].dwZBufferBitDepth, 16u);
}

TEST_F(DDrawTest, DisplayModesOfferEverySizeAtTheConfiguredDepths) {
  struct Ctx {
    std::vector<std::pair<DWORD, DWORD>> at800;
  } ctx;
  auto collect = [](DDSURFACEDESC2* d, void* c) -> HRESULT {
    if (d->dwWidth == 800 && d->dwHeight == 600)
      static_cast<Ctx*>(c)->at800.emplace_back(d->ddpfPixelFormat.dwRGBBitCount, d->dwRefreshRate);
    return DDENUMRET_OK;
  };
  ASSERT_EQ(dd_->EnumDisplayModes(0, nullptr, &ctx, collect), DD_OK);
  // Exactly one 800x600 entry per depth: 16, then 32.
  ASSERT_EQ(ctx.at800.size(), 2u);
  EXPECT_EQ(ctx.at800[0].first, 16u);
  EXPECT_EQ(ctx.at800[1].first, 32u);
  winshim::testing::SetDisplayModeDepths({24, 16});
  ctx.at800.clear();
  ASSERT_EQ(dd_->EnumDisplayModes(0, nullptr, &ctx, collect), DD_OK);
  ASSERT_EQ(ctx.at800.size(), 2u);
  // After SetDisplayModeDepths({24, 16}), 24 comes first, so entries follow the configured order.
  EXPECT_EQ(ctx.at800[0].first, 24u);
  // 32 bits is no longer configured, so that mode is refused.
  EXPECT_EQ(dd_->SetDisplayMode(800, 600, 32, 0, 0), DDERR_INVALIDMODE);
}

TEST_F(DDrawTest, DeviceEnumerationListsTheConfiguredDevices) {
  struct Entry {
    bool guid;
    std::string name;
  };
  std::vector<Entry> seen;
  auto cb = [](GUID* g, LPSTR desc, LPSTR, void* ctx, HMONITOR) -> BOOL {
    static_cast<std::vector<Entry>*>(ctx)->push_back({g != nullptr, desc});
    return TRUE;
  };
  ASSERT_EQ(DirectDrawEnumerateExA(cb, &seen, DDENUM_ATTACHEDSECONDARYDEVICES), DD_OK);
  ASSERT_EQ(seen.size(), 1u);
  // The first device is listed with a null GUID.
  EXPECT_FALSE(seen[0].guid);
  winshim::testing::DisplayDevice second;
  second.hasGuid = true;
  second.guid = GUID{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  second.description = "Second";
  // The default-constructed DisplayDevice has no GUID, like the single device listed before.
  winshim::testing::SetDisplayDevices({winshim::testing::DisplayDevice{}, second});
  seen.clear();
  ASSERT_EQ(DirectDrawEnumerateExA(cb, &seen, 0), DD_OK);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].guid);
  IDirectDraw7* other = nullptr;
  // The listed GUID selects that device at creation.
  ASSERT_EQ(DirectDrawCreateEx(&second.guid, reinterpret_cast<void**>(&other), IID_IDirectDraw7, nullptr), DD_OK);
  other->Release();
  GUID unknown{9, 9, 9, {9}};
  EXPECT_NE(DirectDrawCreateEx(&unknown, reinterpret_cast<void**>(&other), IID_IDirectDraw7, nullptr), DD_OK);
}

// ---- Injected faults ----

TEST_F(DDrawTest, InjectedFaultsFailTheNamedCallsOnce) {
  using winshim::testing::InjectDisplayFault;
  IDirectDraw7* dd = nullptr;
  // Each injected fault fails the next matching call once with the given result, and the retry
  // succeeds.
  InjectDisplayFault(DisplayFault::DirectDrawCreate, E_FAIL);
  EXPECT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), E_FAIL);
  ASSERT_EQ(DirectDrawCreateEx(nullptr, reinterpret_cast<void**>(&dd), IID_IDirectDraw7, nullptr), DD_OK);
  dd->Release();

  IDirectDrawSurface7* target = Make(8, 8, Fmt::X8R8G8B8, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
  // The fixture's d3d_ and device_ are filled directly here rather than through MakeDevice.
  ASSERT_EQ(dd_->QueryInterface(IID_IDirect3D7, reinterpret_cast<void**>(&d3d_)), S_OK);
  InjectDisplayFault(DisplayFault::CreateDevice, D3DERR_SURFACENOTINVIDMEM);
  EXPECT_EQ(d3d_->CreateDevice(IID_IDirect3DTnLHalDevice, target, &device_), D3DERR_SURFACENOTINVIDMEM);
  // A failed CreateDevice leaves the output null.
  EXPECT_EQ(device_, nullptr);
  // The first fault is used up, so this second one fails the next call, and the third call
  // succeeds.
  InjectDisplayFault(DisplayFault::CreateDevice, DDERR_NOPALETTEATTACHED);
  EXPECT_EQ(d3d_->CreateDevice(IID_IDirect3DTnLHalDevice, target, &device_), DDERR_NOPALETTEATTACHED);
  ASSERT_EQ(d3d_->CreateDevice(IID_IDirect3DTnLHalDevice, target, &device_), D3D_OK);

  InjectDisplayFault(DisplayFault::EndScene, D3DERR_SCENE_END_FAILED);
  ASSERT_EQ(device_->BeginScene(), D3D_OK);
  // 0x887602FB is D3DERR_SCENE_END_FAILED, as the result-code test below pins.
  EXPECT_EQ(device_->EndScene(), HRESULT(0x887602FB));
  IDirectDrawSurface7* t16 = Make(8, 8, Fmt::R5G6B5, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE);
  InjectDisplayFault(DisplayFault::SetRenderTarget, HRESULT(0x88760028));
  EXPECT_EQ(device_->SetRenderTarget(t16, 0), HRESULT(0x88760028));
  // Once the fault is spent, the same call sets the target, which GetRenderTarget returns with a
  // reference added.
  EXPECT_EQ(device_->SetRenderTarget(t16, 0), D3D_OK);
  IDirectDrawSurface7* current = nullptr;
  ASSERT_EQ(device_->GetRenderTarget(&current), D3D_OK);
  EXPECT_EQ(current, t16);
  current->Release();

  // A count of 2 fails two calls; 0x887600E1 is DDERR_NOEXCLUSIVEMODE, as the result-code test
  // pins.
  InjectDisplayFault(DisplayFault::TestCooperativeLevel, DDERR_NOEXCLUSIVEMODE, 2);
  EXPECT_EQ(dd_->TestCooperativeLevel(), HRESULT(0x887600E1));
  EXPECT_EQ(dd_->TestCooperativeLevel(), DDERR_NOEXCLUSIVEMODE);
  EXPECT_EQ(dd_->TestCooperativeLevel(), DD_OK);
}

TEST_F(DDrawTest, ResultCodesHaveTheirDocumentedValues) {
  EXPECT_EQ(DDERR_OUTOFVIDEOMEMORY, HRESULT(0x8876017C));
  EXPECT_EQ(DDERR_SURFACELOST, HRESULT(0x887601C2));
  EXPECT_EQ(DDERR_WASSTILLDRAWING, HRESULT(0x8876021C));
  EXPECT_EQ(DDERR_WRONGMODE, HRESULT(0x8876024B));
  EXPECT_EQ(DDERR_EXCLUSIVEMODEALREADYSET, HRESULT(0x88760245));
  EXPECT_EQ(DDERR_NOEXCLUSIVEMODE, HRESULT(0x887600E1));
  EXPECT_EQ(DDERR_NOPALETTEATTACHED, HRESULT(0x8876023C));
  EXPECT_EQ(D3DERR_SURFACENOTINVIDMEM, HRESULT(0x887602EB));
  EXPECT_EQ(D3DERR_SCENE_END_FAILED, HRESULT(0x887602FB));
}

// ---- D3DX ----

TEST_F(DDrawTest, D3DXLoadsAndConvertsIntoTextures) {
  // The D3DX texture calls below take device_.
  MakeDevice(4, 4, Fmt::X8R8G8B8);
  ASSERT_EQ(D3DXInitialize(), S_OK);
  DWORD flags = D3DX_TEXTURE_NOMIPMAP, w = 3, h = 2, mips = 0;
  D3DX_SURFACEFORMAT f = D3DX_SF_R5G6B5;
  IDirectDrawSurface7* tex = nullptr;
  ASSERT_EQ(D3DXCreateTexture(device_, &flags, &w, &h, &f, nullptr, &tex, &mips), S_OK);
  owned_.push_back(tex);
  EXPECT_EQ(w, 3u);  // sizes are kept as asked
  EXPECT_EQ(h, 2u);
  EXPECT_EQ(f, D3DX_SF_R5G6B5);
  // D3DX_TEXTURE_NOMIPMAP gives a single level.
  EXPECT_EQ(mips, 1u);
  const DWORD pixels[2] = {0xFF1080FF, 0x00000000};  // (R 10, G 80, B FF) -> 0x141F
  // r covers (1, 1) and (2, 1) of the 3x2 texture. They come from the first row of pixels, with a
  // pitch of 8 bytes, two pixels.
  RECT r{1, 1, 3, 2};
  ASSERT_EQ(D3DXLoadTextureFromMemory(device_, tex, 0, const_cast<DWORD*>(pixels), nullptr, D3DX_SF_A8R8G8B8, 8, &r,
                                      D3DX_FT_POINT),
            S_OK);
  // R 0x10>>3 = 2, G 0x80>>2 = 32 and B 0xFF>>3 = 31, so 2<<11 | 32<<5 | 31 = 0x1000 + 0x400 +
  // 0x1F.
  EXPECT_EQ(Raw(tex, 1, 1), 0x141Fu);
  // Right 4 passes the texture's width of 3.
  RECT outside{2, 1, 4, 2};
  EXPECT_EQ(D3DXLoadTextureFromMemory(device_, tex, 0, const_cast<DWORD*>(pixels), nullptr, D3DX_SF_A8R8G8B8, 8,
                                      &outside, D3DX_FT_POINT),
            E_INVALIDARG);

  // All levels: the lower ones are box-filtered from the top.
  DWORD flags2 = 0, w2 = 2, h2 = 2;
  D3DX_SURFACEFORMAT f2 = D3DX_SF_A8R8G8B8;
  IDirectDrawSurface7* mipped = nullptr;
  // Flags 0 with no NOMIPMAP give the 2x2 texture a 1x1 level below it.
  ASSERT_EQ(D3DXCreateTexture(device_, &flags2, &w2, &h2, &f2, nullptr, &mipped, nullptr), S_OK);
  owned_.push_back(mipped);
  const DWORD quad[4] = {0xFF000000, 0xFF0000FF, 0xFF00FF00, 0xFFFFFFFF};
  ASSERT_EQ(D3DXLoadTextureFromMemory(device_, mipped, D3DX_DEFAULT, const_cast<DWORD*>(quad), nullptr,
                                      D3DX_SF_A8R8G8B8, 0, nullptr, D3DX_FT_LINEAR),
            S_OK);
  DDSCAPS2 caps = {DDSCAPS_MIPMAP, 0, 0, 0};
  IDirectDrawSurface7* level1 = nullptr;
  // The level below the top. Its averages round to nearest: 63.75 gives 0x40, and 127.5 gives
  // 0x80.
  ASSERT_EQ(mipped->GetAttachedSurface(&caps, &level1), DD_OK);
  EXPECT_EQ(Raw(level1, 0, 0), 0xFF408080u);  // (0+0+0+255)/4, (0+0+255+255)/4, (0+255+0+255)/4
  level1->Release();
  EXPECT_EQ(D3DXUninitialize(), S_OK);
}

TEST_F(DDrawTest, D3DXOrthoMatrixMapsTheBoxToClipSpace) {
  D3DXMATRIX m;
  // Left 10, right 30, bottom 50, top 20: x 10..30 maps to -1..1, y 20 maps to +1 and y 50 to -1.
  D3DXMatrixOrthoOffCenter(&m, 10, 30, 50, 20, 0, 1);
  auto map = [&](float x, float y) {
    // Applies the row-vector matrix to (x, y, 0, 1) and keeps x and y.
    return std::pair<float, float>{x * m._11 + y * m._21 + m._41, x * m._12 + y * m._22 + m._42};
  };
  EXPECT_FLOAT_EQ(map(10, 20).first, -1);
  EXPECT_FLOAT_EQ(map(30, 20).first, 1);
  EXPECT_FLOAT_EQ(map(10, 20).second, 1);   // top
  EXPECT_FLOAT_EQ(map(10, 50).second, -1);  // bottom
}

}  // namespace
}  // namespace display_test
