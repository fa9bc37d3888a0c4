// The DirectDraw display on the software device: device walk, depth choice, presentation, windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "display/CDisplay.h"
#include "display/dxerror.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using winshim::testing::DisplayDevice;
using winshim::testing::DisplayFault;

// The static initializer registers the window class only on the first call; later calls just
// create another window.
HWND MakeWindow(DWORD style = WS_POPUP | WS_VISIBLE) {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "CDisplayTest";
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExA(0, "CDisplayTest", "game", style, 100, 80, 640, 480, nullptr, nullptr, nullptr, nullptr);
}

// With guid false the device is the default entry, named "Primary Display Driver"; the id makes
// each GUID and description distinct.
DisplayDevice Device(bool guid, int id) {
  DisplayDevice d;
  d.hasGuid = guid;
  d.guid = GUID{DWORD(0x1000 + id), 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  d.description = guid ? "Display " + std::to_string(id) : "Primary Display Driver";
  d.name = "display";
  return d;
}

class CDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with default display settings and no message boxes, and every log line goes
    // into log_ for Logged.
    winshim::testing::ResetDisplay();
    winshim::testing::ClearMessageBoxes();
    SetLogListener([](const char* m, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(m); }, &log_);
    window_ = MakeWindow();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // Objects are released before the video-memory check below, so any surface left allocated
    // shows up as a nonzero count.
    display_.ReleaseObjects();
    SetLogListener(nullptr, nullptr);
    DestroyWindow(window_);
    EXPECT_EQ(winshim::testing::GetVideoMemoryUsed(), 0u);  // nothing left behind
    winshim::testing::ResetDisplay();
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  // Reads the bit depth of the mode the device is currently in, which may differ from the depth
  // requested.
  int DisplayDepth() {
    DDSURFACEDESC2 d;
    std::memset(&d, 0, sizeof d);
    d.dwSize = sizeof d;
    display_.directDraw->GetDisplayMode(&d);
    return int(d.ddpfPixelFormat.dwRGBBitCount);
  }

  std::vector<std::string> log_;
  HWND window_ = nullptr;
  CDisplay display_;
};

// Compared character for character with the message box text.
const char kIncompatible[] =
    "Sorry, but this product isn't compatible with your display. Try using a different display, if you have the "
    "option.";

// ---- Device walk ----

struct WalkCase {
  const char* name;
  std::vector<DisplayDevice> devices;
  int failingCreations;  // DirectDrawCreateEx calls that fail, from the first
  HRESULT result;
};

class DeviceWalk : public CDisplayTest, public ::testing::WithParamInterface<WalkCase> {};

// Failed creations come from the front, so a case's count decides which attempt first succeeds; a
// total failure must log, show one box and leave no device.
TEST_P(DeviceWalk, TriesTheDefaultThenEnumeratedDevicesByPosition) {
  const WalkCase& c = GetParam();
  winshim::testing::SetDisplayDevices(c.devices);
  if (c.failingCreations) winshim::testing::InjectDisplayFault(DisplayFault::DirectDrawCreate, E_FAIL, c.failingCreations);
  EXPECT_EQ(display_.CreateFullScreen(window_, 640, 480, 32, 1), c.result);
  const auto boxes = winshim::testing::GetMessageBoxes();
  if (FAILED(c.result)) {
    EXPECT_TRUE(Logged("Failed to create a DirectDraw device after trying all GUIDs"));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, kIncompatible);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].type, MB_ICONHAND);
    EXPECT_EQ(display_.directDraw, nullptr);
  } else {
    EXPECT_TRUE(boxes.empty());
    EXPECT_NE(display_.backBuffer, nullptr);
    EXPECT_TRUE(display_.created);
  }
  // Every failed creation is reported in the DX error format.
  int reports = 0;
  // rfind at position 0 is a prefix test; each injected E_FAIL creation must add exactly one such
  // line.
  for (const auto& l : log_) reports += l.rfind("DX Error:  (0x80004005), File ", 0) == 0;
  EXPECT_EQ(reports, c.failingCreations);
}

// With only GUID devices the counts show three attempts, the default first, then one per GUID: one
// or two failures still succeed, three do not.
INSTANTIATE_TEST_SUITE_P(
    Devices, DeviceWalk,
    ::testing::Values(WalkCase{"DefaultWorks", {Device(false, 0)}, 0, S_OK},
                      WalkCase{"OneDisplayFails", {Device(false, 0)}, 1, E_FAIL},
                      // The default entry comes first: attempt 1 lands on it and the walk ends there.
                      WalkCase{"DefaultEntryFirst", {Device(false, 0), Device(true, 1), Device(true, 2)}, 1, E_FAIL},
                      WalkCase{"FirstGuid", {Device(true, 1), Device(true, 2)}, 1, S_OK},
                      WalkCase{"SecondGuid", {Device(true, 1), Device(true, 2)}, 2, S_OK},
                      WalkCase{"AllGuidsFail", {Device(true, 1), Device(true, 2)}, 3, E_FAIL}),
    [](const ::testing::TestParamInfo<WalkCase>& i) { return std::string(i.param.name); });

// A failure after an earlier success is still logged but shows no message box.
TEST_F(CDisplayTest, NoMessageOnceADisplayWasCreated) {
  ASSERT_EQ(display_.CreateFullScreen(window_, 640, 480, 32, 1), S_OK);
  winshim::testing::InjectDisplayFault(DisplayFault::DirectDrawCreate, E_FAIL, 1);
  EXPECT_EQ(display_.CreateFullScreen(window_, 640, 480, 32, 1), E_FAIL);
  EXPECT_TRUE(winshim::testing::GetMessageBoxes().empty());
  EXPECT_TRUE(Logged("Failed to create a DirectDraw device after trying all GUIDs"));
}

// ---- Depth ----

struct DepthCase {
  uint64_t videoMemory;
  std::vector<int> modeDepths;
  int requested;
  int used;
  const char* line;
};

class Depth : public CDisplayTest, public ::testing::WithParamInterface<DepthCase> {};

TEST_P(Depth, ChoosesTheModeDepth) {
  const DepthCase& c = GetParam();
  // The video memory and the list of mode depths decide which depth the device actually uses for
  // the request.
  winshim::testing::SetVideoMemory(c.videoMemory);
  winshim::testing::SetDisplayModeDepths(c.modeDepths);
  ASSERT_EQ(display_.CreateFullScreen(window_, 800, 600, c.requested, 1), S_OK);
  EXPECT_EQ(DisplayDepth(), c.used);
  EXPECT_TRUE(Logged(c.line)) << c.line;
}

// With 8 MB the 32-bit request drops to 16 and the log says 16; otherwise the log keeps 32, while
// the mode is 16 when the list offers it and 24 when it is the only choice.
INSTANTIATE_TEST_SUITE_P(Modes, Depth,
                         ::testing::Values(DepthCase{256u << 20, {16, 32}, 32, 32, "Created screen at 32 bpp."},
                                           DepthCase{8u << 20, {16, 32}, 32, 16, "Created screen at 16 bpp."},
                                           DepthCase{256u << 20, {24, 16}, 32, 16, "Created screen at 32 bpp."},
                                           DepthCase{256u << 20, {16, 24}, 32, 16, "Created screen at 32 bpp."},
                                           DepthCase{256u << 20, {24}, 32, 24, "Created screen at 32 bpp."}));

// ---- Presentation ----

TEST_F(CDisplayTest, FullScreenPresentFlipsAndRetriesWhileStillDrawing) {
  ASSERT_EQ(display_.CreateFullScreen(window_, 640, 480, 32, 1), S_OK);
  // The mode's extent, also where the stand-in shows it scaled over a larger desktop.
  EXPECT_EQ(display_.windowRect.right, 640);
  EXPECT_EQ(display_.windowRect.bottom, 480);
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  // The whole back buffer is filled; the presented pixel reads back with alpha 0xFF added.
  fx.dwFillColor = 0x00123456;
  ASSERT_EQ(display_.backBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  // The next two flips report still drawing, so Present must retry until one goes through.
  winshim::testing::SetFlipStillDrawing(2);
  EXPECT_EQ(display_.Present(), S_OK);
  EXPECT_EQ(winshim::testing::GetPresentedFrame(window_).At(5, 5), 0xFF123456u);
}

TEST_F(CDisplayTest, PresentRestoresLostSurfacesAndReportsTheLoss) {
  ASSERT_EQ(display_.CreateFullScreen(window_, 640, 480, 16, 1), S_OK);
  // The first Present reports the loss but restores both surfaces, so the next one succeeds.
  winshim::testing::LoseAllSurfaces();
  EXPECT_EQ(display_.Present(), DDERR_SURFACELOST);
  EXPECT_EQ(display_.frontBuffer->IsLost(), DD_OK);
  EXPECT_EQ(display_.backBuffer->IsLost(), DD_OK);
  EXPECT_EQ(display_.Present(), S_OK);
}

TEST_F(CDisplayTest, WindowedPresentBlitsIntoTheClientArea) {
  // The true flag restyles the window with a caption and without WS_POPUP, and sizes its client
  // area to 320 by 240.
  ASSERT_EQ(display_.CreateWindowed(window_, nullptr, 320, 240, true, 1), S_OK);
  RECT client;
  ASSERT_TRUE(GetClientRect(window_, &client));
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 240);
  const POINT origin = display_.GetWindowOrigin();
  POINT expect{0, 0};
  ClientToScreen(window_, &expect);
  EXPECT_EQ(origin.x, expect.x);
  EXPECT_EQ(origin.y, expect.y);
  DWORD style = DWORD(GetWindowLongA(window_, GWL_STYLE));
  EXPECT_FALSE(style & WS_POPUP);
  EXPECT_TRUE(style & WS_CAPTION);
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0x00FF8000;
  ASSERT_EQ(display_.backBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  ASSERT_EQ(display_.Present(), S_OK);
  const auto frame = winshim::testing::GetPresentedFrame(window_);
  ASSERT_EQ(frame.width, 320);
  // The bottom-right pixel checks that the blit covers the whole client area.
  EXPECT_EQ(frame.At(319, 239), 0xFFFF8000u);
}

TEST_F(CDisplayTest, WindowedWithFlagTwoLeavesTheWindowAlone) {
  RECT before;
  GetWindowRect(window_, &before);
  const LONG style = GetWindowLongA(window_, GWL_STYLE);
  // The window's rectangle and style are read before and after, and must not change.
  ASSERT_EQ(display_.CreateWindowed(window_, nullptr, 320, 240, false, 3), S_OK);
  RECT after;
  GetWindowRect(window_, &after);
  EXPECT_EQ(after.left, before.left);
  EXPECT_EQ(after.top, before.top);
  EXPECT_EQ(after.right, before.right);
  EXPECT_EQ(after.bottom, before.bottom);
  EXPECT_EQ(GetWindowLongA(window_, GWL_STYLE), style);
}

// Present before any device exists returns E_POINTER.
TEST_F(CDisplayTest, PresentWithoutDisplay) { EXPECT_EQ(display_.Present(), E_POINTER); }

// ---- Surfaces and release ----

TEST_F(CDisplayTest, CreateSurfaceFillsTheDescriptionAndFailsCleanly) {
  CDisplaySurface* s = nullptr;
  // Without a device CreateSurface returns E_POINTER; once one exists, a null out-pointer gives
  // E_INVALIDARG.
  EXPECT_EQ(display_.CreateSurface(&s, 8, 8, nullptr, nullptr), E_POINTER);
  ASSERT_EQ(display_.CreateWindowed(window_, nullptr, 64, 64, false, 3), S_OK);
  EXPECT_EQ(display_.CreateSurface(nullptr, 8, 8, nullptr, nullptr), E_INVALIDARG);
  DDPIXELFORMAT z;
  std::memset(&z, 0, sizeof z);
  z.dwSize = sizeof z;
  z.dwFlags = DDPF_ZBUFFER;
  z.dwZBufferBitDepth = 16;
  DDSCAPS2 caps = {DDSCAPS_ZBUFFER | DDSCAPS_VIDEOMEMORY, 0, 0, 0};
  ASSERT_EQ(display_.CreateSurface(&s, 64, 64, &z, &caps), S_OK);
  EXPECT_EQ(s->desc.dwWidth, 64u);
  EXPECT_EQ(s->desc.ddpfPixelFormat.dwZBufferBitDepth, 16u);
  EXPECT_EQ(display_.backBuffer->AddAttachedSurface(s->surface), DD_OK);
  delete s;  // the back buffer keeps the z-buffer
  // Capping video memory at what is already used leaves no room for the next video-memory surface.
  winshim::testing::SetVideoMemory(winshim::testing::GetVideoMemoryUsed());
  // A non-null start value shows that a failed creation writes null back.
  CDisplaySurface* none = reinterpret_cast<CDisplaySurface*>(1);
  EXPECT_EQ(display_.CreateSurface(&none, 64, 64, &z, &caps), DDERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(none, nullptr);
}

TEST_F(CDisplayTest, OutOfVideoMemoryRunsTheHandlerBeforeTheReport) {
  // Static so the lambda, which captures nothing, can reach it; reset because a static keeps its
  // value across runs.
  static int calls = 0;
  calls = 0;
  SetOutOfVideoMemoryHandler([] { ++calls; });
  // Only out-of-video-memory runs the handler; both errors are logged in the DX error format with
  // file and line.
  ReportDxError(DDERR_OUTOFVIDEOMEMORY, "CDisplay.cpp", 42);
  ReportDxError(DDERR_SURFACELOST, "CDisplay.cpp", 43);
  SetOutOfVideoMemoryHandler(nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(Logged("DX Error:  (0x8876017c), File CDisplay.cpp, Line 42"));
  EXPECT_TRUE(Logged("DX Error:  (0x887601c2), File CDisplay.cpp, Line 43"));
}

TEST_F(CDisplayTest, RepeatedCreationLeavesNothingBehind) {
  // Display changes happen many times in a run: each one gives back every surface of the last.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(display_.CreateFullScreen(window_, 800, 600, 32, 1), S_OK);
    ASSERT_EQ(display_.CreateWindowed(window_, nullptr, 400, 300, true, 3), S_OK);
  }
  // After restoring the mode and releasing everything, no video memory may remain in use.
  display_.RestoreMode();
  display_.ReleaseObjects();
  EXPECT_EQ(winshim::testing::GetVideoMemoryUsed(), 0u);
}

}  // namespace
