// The display device on the real stack (software DirectDraw/Direct3D, headless windows): context
// creation and its fallbacks, set-up, frames, device loss, low memory, render targets, the cursor
// and the renderer's draw-state rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <thread>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../platform_app/TestPlatform.h"
#include "ui/TWindowManager.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TDXContext.h"
#include "display/TMutexLock.h"
#include "display/TDxDisplayHandler.h"
#include "display/TDxTextureData.h"
#include "display/TRenderer.h"
#include "files/TFile.h"
#include "files/TXmlNode.h"
#include "gfx/TTexture.h"
#include "support/backbuffer.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using winshim::testing::DisplayFault;

// An axis-aligned quad from (l, t) to (r, b) with the whole texture, coloured, at an opacity.
void FillRectQuad(TLitVertex quad[4], float l, float t, float r, float b, const TColor& colour, float opacity) {
  TVec2 corners[4] = {TVec2(l, t), TVec2(r, t), TVec2(r, b), TVec2(l, b)};
  const TVec2 uv[2] = {TVec2(0, 0), TVec2(1, 1)};
  FillQuadVertices(TVec2(0, 0), quad, corners, uv, TRenderState(), opacity, colour);
}

std::vector<std::string>* gLog = nullptr;

class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winshim::testing::ResetDisplay();
    winshim::testing::ClearMessageBoxes();
    winshim::testing::SetHeadlessScreenSize(1280, 1024);
    SetDesktopForTesting(-1, 0, 0);
    gLog = &log_;
    SetLogListener([](const char* m, void*) { gLog->push_back(m); }, nullptr);
    Build("--multiple");
  }
  void TearDown() override {
    platform_.reset();
    SetLogListener(nullptr, nullptr);
    gLog = nullptr;
    SetDesktopForTesting(-1, 0, 0);
    ResetConfigForTesting();
    winshim::testing::ResetDisplay();
  }
  // host: a window of another process the game runs inside (control mode), or null.
  void Build(const char* line, HWND host = nullptr) {
    platform_.reset();
    platform_ = std::make_unique<apptest::TestPlatform>(line);
    impl_ = platform_->impl();
    if (host) {
      impl_->mExternalWindowParent = host;
      impl_->mEmbedded = true;
    }
    (*platform_)->CreateMainWindow();
    SetForegroundWindow(impl_->mWindow);
    renderer_ = TRenderer::Get();
    handler_ = renderer_->GetDisplayHandler();
    data_ = handler_->GetData();
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  bool Boxed(const std::string& prefix) const {
    for (const auto& b : winshim::testing::GetMessageBoxes())
      if (b.text.rfind(prefix, 0) == 0) return true;
    return false;
  }
  uint32_t BackPixel(int x, int y) { return golden::BackBufferPixel(x, y); }
  // The windowed primary surface locks as the window's client area.
  uint32_t FrontPixel(int x, int y) { return golden::SurfacePixel(data_->context->GetFrontBuffer(), x, y); }
  // A grey frame on screen.
  void GreyFrame() {
    ASSERT_TRUE(renderer_->BeginDraw(false));
    renderer_->PushClipRect(TRect(0, 0, 800, 600));
    renderer_->FillRect(TRect(0, 0, 800, 600), TColor(0.5f, 0.5f, 0.5f, 1), nullptr);
    renderer_->EndDraw(true);
  }
  void Windowed(int w = 800, int h = 600) {
    handler_->SetDisplay(w, h, false, true, true, false);
    ASSERT_TRUE(data_->displayValid);
  }

  std::vector<std::string> log_;
  std::unique_ptr<apptest::TestPlatform> platform_;
  TPlatformImpl* impl_ = nullptr;
  TRenderer* renderer_ = nullptr;
  TDxDisplayHandler* handler_ = nullptr;
  TPlatformData* data_ = nullptr;
};

// ---- free functions ----

TEST(DisplayGeometry, ClipBlitRectsCutsSourceAndDestinationTogether) {
  TRect src(0, 0, 40, 20), dst(-10, 5, 30, 25);
  ASSERT_TRUE(ClipBlitRects(src, TRect(0, 0, 20, 20), dst, 1.0f));
  EXPECT_EQ(dst, TRect(0, 5, 20, 20));
  EXPECT_EQ(src, TRect(10, 0, 30, 15));
  TRect far(100, 100, 110, 110), s(0, 0, 10, 10);
  EXPECT_FALSE(ClipBlitRects(s, TRect(0, 0, 20, 20), far, 1.0f));
}

TEST(DisplayGeometry, FillValuePacksEachChannelIntoItsMask) {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof f;
  f.dwFlags = DDPF_RGB;
  f.dwRGBBitCount = 16;
  f.dwRBitMask = 0xF800;
  f.dwGBitMask = 0x07E0;
  f.dwBBitMask = 0x001F;
  EXPECT_EQ(TDxDisplayHandler::FillValue(f, TColor(1, 0.5f, 0, 1)), 0xFBE0u);
  f.dwRGBBitCount = 32;
  f.dwFlags = DDPF_RGB | DDPF_ALPHAPIXELS;
  f.dwRBitMask = 0xFF0000;
  f.dwGBitMask = 0xFF00;
  f.dwBBitMask = 0xFF;
  f.dwRGBAlphaBitMask = 0xFF000000u;
  EXPECT_EQ(TDxDisplayHandler::FillValue(f, TColor(1, 0, 1, 1)), 0xFFFF00FFu);
}

TEST_F(RenderTest, ScaleToAndFromWindow) {
  impl_->mScale = 1.5f;
  EXPECT_EQ(ScaleToWindow(POINT{3, 1}).x, 5);
  EXPECT_EQ(ScaleToWindow(POINT{3, 1}).y, 2);
  EXPECT_EQ(ScaleFromWindow(POINT{5, 2}).x, 3);
  EXPECT_EQ(ScaleFromWindow(POINT{5, 2}).y, 1);
}

// ---- context creation ----

struct CreateCase {
  const char* name;
  int colours;          // desktop colours (-1 true colour)
  bool fullScreen;
  DisplayFault fault;
  HRESULT code;         // 0: no fault
  bool ok;
  bool palettised, videoMemoryBackBuffer;
  int colourCountAfter;
  bool reported;        // a "DX Error:" line
};

class ContextCreate : public RenderTest, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(ContextCreate, FailurePathsSetTheirFlags) {
  const CreateCase& c = GetParam();
  SetDesktopForTesting(c.colours, 1280, 1024);
  if (c.code) winshim::testing::InjectDisplayFault(c.fault, c.code);
  TDXContext* ctx = data_->context;
  EXPECT_EQ(ctx->Create(impl_->mWindow, c.fullScreen, 640, 480, 32, 1), c.ok);
  EXPECT_EQ(ctx->palettised, c.palettised);
  EXPECT_EQ(ctx->videoMemoryBackBuffer, c.videoMemoryBackBuffer);
  EXPECT_EQ(ctx->colourCount, c.colourCountAfter);
  EXPECT_EQ(Logged("DX Error: "), c.reported);
  EXPECT_EQ(ctx->GetDevice() != nullptr, c.ok);
  // The mutex is free again: another thread gets it at once.
  DWORD wait = WAIT_FAILED;
  std::thread t([&] {
    wait = WaitForSingleObject(ctx->GetMouseMutex(), 0);
    if (wait == WAIT_OBJECT_0) ReleaseMutex(ctx->GetMouseMutex());
  });
  t.join();
  EXPECT_EQ(wait, WAIT_OBJECT_0);
  ctx->ReleaseDisplay();
}

const CreateCase kCreateCases[] = {
    {"Windowed", -1, false, DisplayFault::CreateDevice, 0, true, false, false, -1, false},
    {"FullScreen", -1, true, DisplayFault::CreateDevice, 0, true, false, false, -1, false},
    {"SixteenColours", 16, true, DisplayFault::CreateDevice, 0, false, true, false, 16, false},
    {"PaletteWindowed", 256, false, DisplayFault::CreateDevice, 0, false, false, false, 256, false},
    {"PaletteFullScreen", 256, true, DisplayFault::CreateDevice, 0, true, false, false, 256, false},
    {"NotInVideoMemory", -1, false, DisplayFault::CreateDevice, D3DERR_SURFACENOTINVIDMEM, false, false, true, -1,
     false},
    {"NoPalette", -1, true, DisplayFault::CreateDevice, DDERR_NOPALETTEATTACHED, false, false, false, 32, false},
    {"OtherDeviceError", -1, false, DisplayFault::CreateDevice, E_FAIL, false, false, false, -1, true},
    {"NoDirectDraw", -1, false, DisplayFault::DirectDrawCreate, E_FAIL, false, false, false, -1, true},
};
INSTANTIATE_TEST_SUITE_P(Cases, ContextCreate, ::testing::ValuesIn(kCreateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, CreateRefusesAWindowLargerThanTheDesktop) {
  SetDesktopForTesting(-1, 1024, 768);
  EXPECT_FALSE(data_->context->Create(impl_->mWindow, false, 1024, 768, 32, 1));
  EXPECT_TRUE(data_->context->Create(impl_->mWindow, true, 1024, 768, 32, 1));
  data_->context->ReleaseDisplay();
}

// ---- set-up ----

TEST_F(RenderTest, WindowedSetUpSetsTheInitialStates) {
  Windowed();
  IDirect3DDevice7* dev = data_->device;
  DWORD v = 0;
  dev->GetRenderState(D3DRENDERSTATE_ALPHAREF, &v);
  EXPECT_EQ(v, 1u);
  dev->GetRenderState(D3DRENDERSTATE_SRCBLEND, &v);
  EXPECT_EQ(v, DWORD(D3DBLEND_SRCALPHA));
  EXPECT_EQ(data_->screenRect, TRect(0, 0, 800, 600));
  EXPECT_EQ(data_->displayBits, 32);
  EXPECT_FALSE(data_->fullScreen);
  EXPECT_EQ(GetConfig("dxbroken"), "0");
}

TEST_F(RenderTest, ASetUpThatChangesNothingKeepsTheDisplayValid) {
  Windowed();
  IDirect3DDevice7* dev = data_->device;
  handler_->SetDisplay(800, 600, false, false, true, false);
  EXPECT_TRUE(data_->displayValid);
  EXPECT_EQ(data_->device, dev);
}

TEST_F(RenderTest, InactiveApplicationKeepsItsDisplayUnlessForced) {
  impl_->mActive = false;
  handler_->SetDisplay(800, 600, false, false, true, false);
  EXPECT_EQ(data_->device, nullptr);
  handler_->SetDisplay(800, 600, false, true, true, false);
  EXPECT_NE(data_->device, nullptr);
}

TEST_F(RenderTest, ReentrantSetUpGivesTheMutexBack) {
  data_->inSetDisplay = true;
  handler_->SetDisplay(800, 600, false, true, true, false);
  data_->inSetDisplay = false;
  DWORD wait = WAIT_FAILED;
  std::thread t([&] {
    wait = WaitForSingleObject(data_->context->GetMouseMutex(), 0);
    if (wait == WAIT_OBJECT_0) ReleaseMutex(data_->context->GetMouseMutex());
  });
  t.join();
  EXPECT_EQ(wait, WAIT_OBJECT_0);
}

struct FallbackCase {
  const char* name;
  int colours, desktopWidth, desktopHeight;  // the desktop
  int faults;                                 // device creations that fail
  int width, height;                          // the request
  bool fullScreen, quiet;
  bool valid, fullScreenAfter, fatal;
  const char* logged;                         // a log line, or null
  const char* box;                            // the start of a message box text, or null for none
};

class SetUpFallback : public RenderTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(SetUpFallback, EndsInTheModeItCanHave) {
  const FallbackCase& c = GetParam();
  SetDesktopForTesting(c.colours, c.desktopWidth, c.desktopHeight);
  handler_->UpdateDesktopInfo();
  if (c.faults) winshim::testing::InjectDisplayFault(DisplayFault::CreateDevice, E_FAIL, c.faults);
  handler_->SetDisplay(c.width, c.height, c.fullScreen, true, c.quiet, false);
  EXPECT_EQ(data_->displayValid, c.valid);
  if (c.valid) {
    EXPECT_EQ(data_->fullScreen, c.fullScreenAfter);
  }
  EXPECT_EQ(data_->fatal, c.fatal);
  if (c.valid) {
    EXPECT_FALSE(data_->fallbackActive) << "cleared by the device that worked";
  }
  if (c.logged) {
    EXPECT_TRUE(Logged(c.logged)) << c.logged;
  }
  if (c.box) {
    EXPECT_TRUE(Boxed(c.box)) << c.box;
  } else {
    EXPECT_TRUE(winshim::testing::GetMessageBoxes().empty());
  }
  MSG m{};
  EXPECT_EQ(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0, c.fatal) << "a quit only when it failed";
}

const FallbackCase kFallbackCases[] = {
    {"TooSmallDesktopGoesFullScreenSilently", -1, 1024, 768, 0, 1024, 768, false, false, true, true, false,
     "SetDisplay Forcing Fullscreen (SMALL)", nullptr},
    {"PaletteDesktopGoesFullScreen", 256, 1280, 1024, 0, 800, 600, false, false, true, true, false,
     "SetDisplay Forcing Fullscreen (PALLETTED)", nullptr},
    {"FullScreenFailureFallsBackToAWindowWithM11", -1, 1280, 1024, 1, 800, 600, true, false, true, false, false,
     nullptr, "Failed to initialize full screen mode."},
    {"WindowedFailureFallsBackToFullScreenWithM12", -1, 1280, 1024, 1, 800, 600, false, false, true, true, false,
     nullptr, "Failed to initialize windowed mode. Trying full screen."},
    {"SecondFailureEndsWithM10AndAQuit", -1, 1280, 1024, 2, 800, 600, true, false, false, false, true,
     "ERROR FALLBACK FAILED", "Failed to initialize window."},
    {"QuietFallbackShowsNothing", -1, 1280, 1024, 1, 800, 600, true, true, true, false, false, nullptr, nullptr},
};
INSTANTIATE_TEST_SUITE_P(Cases, SetUpFallback, ::testing::ValuesIn(kFallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Control mode inside a host window: windowed, the game window is the host's child filling its
// client area; full screen, it leaves the host for the screen, and comes back.
TEST_F(RenderTest, InsideAHostWindowTheGameWindowMovesBetweenHostAndScreen) {
  const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5b000011));
  winshim::testing::AddForeignWindow(host, {"HostPage", {0, 0, 1000, 700}, {40, 30}, nullptr});
  Build("--multiple", host);
  const HWND window = impl_->mWindow;
  struct Step {
    bool fullScreen;
    HWND parent;
    DWORD style, exStyle;
  };
  // Inside a host the context makes even a full-screen request a window of its own (without
  // WS_CHILD), so only the child steps have a fixed style.
  const Step steps[] = {{false, host, WS_CHILD, 0}, {true, nullptr, 0, 0}, {false, host, WS_CHILD, 0}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.fullScreen ? "full screen" : "windowed");
    handler_->SetDisplay(800, 600, step.fullScreen, true, true, false);
    EXPECT_TRUE(data_->displayValid);
    EXPECT_EQ(GetParent(window), step.parent);
    EXPECT_EQ(DWORD(GetWindowLongA(window, GWL_STYLE)) & WS_CHILD, step.style);
    if (!step.fullScreen) {
      EXPECT_EQ(DWORD(GetWindowLongA(window, GWL_EXSTYLE)), step.exStyle);
    }
    EXPECT_EQ(data_->context->clipWindow, window);
    if (!step.fullScreen) {
      RECT c{};
      GetClientRect(window, &c);
      EXPECT_EQ(c.right - c.left, 1000) << "the host's client size";
      EXPECT_EQ(c.bottom - c.top, 700);
    }
  }
  platform_.reset();
  winshim::testing::RemoveForeignWindow(host);
}

// Each new device chooses its alpha texture format afresh.
TEST_F(RenderTest, SetUpForgetsTheAlphaFormatOfTheLastDevice) {
  Windowed();
  DDPIXELFORMAT stale{};
  stale.dwSize = sizeof stale;
  stale.dwFlags = DDPF_RGB | DDPF_ALPHAPIXELS;
  stale.dwRGBBitCount = 32;
  stale.dwRGBAlphaBitMask = 0x0F000000u;  // no device offers this one
  AlphaFormatCache() = stale;
  handler_->SetDisplay(640, 480, false, true, true, false);
  ASSERT_TRUE(data_->displayValid);
  EXPECT_EQ(AlphaFormatCache().dwSize, 0u);
  auto t = TTexture::CreateBlank(16, 16, true);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(AlphaFormatCache().dwRGBAlphaBitMask, 0x0F000000u);
}

TEST_F(RenderTest, EmbeddedViewportIsScaled) {
  impl_->mEmbedded = true;
  impl_->mScale = 1.5f;
  Windowed();
  EXPECT_EQ(handler_->ApplyViewportRect(TRect(0, 0, 800, 600), data_->screenRect), D3D_OK);
  D3DVIEWPORT7 vp{};
  data_->device->GetViewport(&vp);
  EXPECT_EQ(vp.dwX, 0u);
  EXPECT_EQ(vp.dwWidth, 1200u);
  EXPECT_EQ(vp.dwHeight, 900u);
  // A viewport reaching past the display is cut to it.
  EXPECT_EQ(handler_->ApplyViewportRect(TRect(100, 0, 900, 600), TRect(0, 0, 900, 600)), D3D_OK);
  data_->device->GetViewport(&vp);
  EXPECT_EQ(vp.dwX, 150u);
  EXPECT_EQ(vp.dwWidth, 1050u);
  impl_->mEmbedded = false;
  impl_->mScale = 1.0f;
}

TEST_F(RenderTest, ViewportClampsToTheScreen) {
  Windowed();
  handler_->SetViewport(10, 10, 5, 5);
  D3DVIEWPORT7 vp{};
  data_->device->GetViewport(&vp);
  EXPECT_EQ(vp.dwX, 10u);
  EXPECT_EQ(vp.dwWidth, 0u);
  handler_->SetViewport(900, 0, 1000, 100);
  data_->device->GetViewport(&vp);
  EXPECT_EQ(vp.dwX, 799u);
}

// ---- frames ----

TEST_F(RenderTest, FrameSkipRules) {
  EXPECT_FALSE(renderer_->BeginDraw(false)) << "no device";
  Windowed();
  winshim::testing::SetFlipStillDrawing(1);
  data_->frameCount = 5;
  EXPECT_FALSE(renderer_->BeginDraw(false)) << "flip in progress";
  EXPECT_EQ(data_->frameCount, 5u);
  handler_->MarkBroken();
  EXPECT_FALSE(renderer_->BeginDraw(false)) << "broken";
  data_->broken = false;
  ASSERT_TRUE(renderer_->BeginDraw(false));
  EXPECT_EQ(data_->frameCount, 6u);
  renderer_->EndDraw(true);
}

TEST_F(RenderTest, FramesAreDrawnFromVertexListsAndPresented) {
  Windowed();
  ASSERT_TRUE(renderer_->BeginDraw(false));
  ASSERT_TRUE(renderer_->Begin2d());
  renderer_->PushClipRect(TRect(0, 0, 800, 600));
  renderer_->FillRect(TRect(0, 0, 800, 600), TColor(0, 0, 1, 1), nullptr);
  TLitVertex quad[4];
  FillRectQuad(quad, 10, 10, 30, 30, TColor(1, 0, 0, 1), 1.0f);
  TVertexArray va{2, quad, 4};
  renderer_->SetBlendMode(0);
  renderer_->DrawVertices(D3DPT_TRIANGLEFAN, va);
  FillRectQuad(quad, 40, 10, 60, 30, TColor(1, 0, 0, 1), 0.5f);
  renderer_->DrawVertices(D3DPT_TRIANGLEFAN, va);
  FillRectQuad(quad, 70, 10, 90, 30, TColor(0, 1, 0, 1), 1.0f);
  renderer_->SetBlendMode(2);
  renderer_->DrawVertices(D3DPT_TRIANGLEFAN, va);
  renderer_->End2d();
  EXPECT_EQ(BackPixel(20, 20), 0xFF0000u);
  EXPECT_EQ(BackPixel(9, 9), 0x0000FFu) << "top-left fill rule: the quad starts at 10";
  const uint32_t half = BackPixel(50, 20);
  EXPECT_NEAR(int((half >> 16) & 0xFF), 128, 2);
  EXPECT_NEAR(int(half & 0xFF), 127, 2);
  EXPECT_EQ(BackPixel(80, 20), 0x00FFFFu) << "additive green over blue";
  renderer_->EndDraw(true);
  const auto frame = winshim::testing::GetPresentedFrame(impl_->mWindow);
  ASSERT_EQ(frame.width, 800);
  EXPECT_EQ(frame.At(20, 20) & 0xFFFFFF, 0xFF0000u);
  EXPECT_GE(frame.presentCount, 1);
}

TEST_F(RenderTest, FillRectInsideAFrameIsOpaqueWhateverTheAlpha) {
  Windowed();
  ASSERT_TRUE(renderer_->BeginDraw(false));
  renderer_->PushClipRect(TRect(0, 0, 800, 600));
  renderer_->FillRect(TRect(0, 0, 20, 20), TColor(0, 1, 0, 0), nullptr);
  EXPECT_EQ(BackPixel(5, 5), 0x00FF00u);
  EXPECT_EQ(data_->blendMode, 0);
  renderer_->EndDraw(false);
}

TEST_F(RenderTest, FillRectIntoATextureIsCutToIt) {
  Windowed();
  auto t = TTexture::CreateBlank(16, 16, true);
  ASSERT_NE(t, nullptr);
  renderer_->FillRect(TRect(-5, -5, 40, 40), TColor(1, 0, 0, 1), t);
  renderer_->FillRect(TRect(20, 20, 30, 30), TColor(0, 1, 0, 1), t);
  uint32_t* px = nullptr;
  int pitch = 0;
  ASSERT_TRUE(t->Lock(&px, &pitch));
  EXPECT_EQ(px[0], 0xFFFF0000u);
  EXPECT_EQ(px[15 * pitch + 15], 0xFFFF0000u);
  t->Unlock();
}

// ---- device loss, restore, low memory ----

TEST_F(RenderTest, LostDeviceIsRestored) {
  Windowed();
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(renderer_->BeginDraw(false));
    renderer_->EndDraw(true);
  }
  winshim::testing::LoseAllSurfaces();
  EXPECT_FALSE(renderer_->BeginDraw(false));
  EXPECT_TRUE(data_->broken);
  EXPECT_EQ(GetConfig("dxbroken"), "1");
  handler_->Restore();
  EXPECT_FALSE(data_->broken);
  EXPECT_TRUE(handler_->IsReady());
  ASSERT_TRUE(renderer_->BeginDraw(false));
  renderer_->EndDraw(true);
}

TEST_F(RenderTest, RestoreSoonAfterSetUpSetsUpAgain) {
  Windowed();
  ASSERT_TRUE(renderer_->BeginDraw(false));
  renderer_->EndDraw(true);
  ASSERT_TRUE(renderer_->BeginDraw(false));
  renderer_->EndDraw(true);
  handler_->Restore();
  EXPECT_TRUE(Logged("TPlatformData::Restore: Working count too small (2). Calling SetDisplay()"));
  EXPECT_TRUE(data_->displayValid);
}

TEST_F(RenderTest, RestoreAfterAnEarlyExitAsksForTheRequestedSize) {
  impl_->mActive = false;
  handler_->SetDisplay(800, 600, false, false, true, false);  // inactive: leaves at once
  impl_->mActive = true;
  handler_->Restore();
  EXPECT_EQ(data_->screenRect, TRect(0, 0, 800, 600));
  EXPECT_TRUE(data_->displayValid);
}

TEST_F(RenderTest, ThrottledMarkWaitsAQuarterSecond) {
  winshim::testing::VirtualClock clock(5000);
  handler_->MarkBroken();
  data_->broken = false;
  clock.Advance(100);
  handler_->MarkBrokenThrottled();
  EXPECT_FALSE(data_->broken);
  clock.Advance(200);
  handler_->MarkBrokenThrottled();
  EXPECT_TRUE(data_->broken);
}

TEST_F(RenderTest, OutOfVideoMemorySwitchesToLowMemoryOnceAndIsRemembered) {
  Windowed();
  handler_->OnOutOfVideoMemory();
  handler_->OnOutOfVideoMemory();
  EXPECT_TRUE(data_->lowMemory);
  EXPECT_TRUE(data_->reconfigurePending);
  EXPECT_TRUE(data_->broken);
  int triggered = 0;
  for (const auto& l : log_) triggered += l.find("OutOfVideoMemory triggered!") != std::string::npos;
  EXPECT_EQ(triggered, 1);
  TXmlNode written;
  written.LoadFile("common:display.xml");
  TXmlNode* settings = written.FindChild("Settings");
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->GetAttribute("LowMemoryVideo"), "1");
  // Every suite's program lies in the same folder: a mark there would send the displays of the
  // suites running beside this one to 16 bits.
  const std::filesystem::path mark = (impl_->mCommonFolder + "display.xml").CStr();
  ASSERT_TRUE(std::filesystem::exists(mark));
  EXPECT_NE(std::filesystem::canonical(mark).parent_path(),
            std::filesystem::canonical(impl_->mProgramFolder.CStr()));
  EXPECT_EQ(handler_->GetOption("16bitmode"), "1");
  EXPECT_FALSE(handler_->SetFullScreen(false));
  // The restore shows the reconfiguring message and comes back full screen at 16 bits.
  handler_->Restore();
  EXPECT_TRUE(Boxed("Your video card doesn't have enough memory"));
  EXPECT_TRUE(data_->fullScreen);
  EXPECT_EQ(data_->displayBits, 16);
  // A new display state reads the file.
  TDxDisplayHandler* before = TDxDisplayHandler::Get();
  {
    TRenderer::Destroy();
    TRenderer* again = TRenderer::Get();
    EXPECT_TRUE(again->GetDisplayHandler()->GetData()->lowMemory);
    EXPECT_TRUE(Logged("Low memory video card setting enabled!"));
    handler_ = again->GetDisplayHandler();
    data_ = handler_->GetData();
    renderer_ = again;
  }
  (void)before;
  unlink((impl_->mCommonFolder + "display.xml").CStr());
}

// ---- render targets ----

struct TargetCase {
  const char* name;
  int mode;
  bool alpha;
  uint32_t inside;   // texel (10, 10) after the block
  uint32_t outside;  // texel (900, 10): beyond the 800-pixel screen
};

class RenderTargets : public RenderTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(RenderTargets, ModesCopyTheScreenPartOfTheTexture) {
  const TargetCase& c = GetParam();
  Windowed();
  auto t = TTexture::CreateBlank(1024, 512, c.alpha);
  ASSERT_NE(t, nullptr);
  renderer_->FillRect(TRect(0, 0, 1024, 512), TColor(0, 0, 1, 0.5f), t);  // before: blue, alpha 0x7F
  ASSERT_TRUE(renderer_->BeginRenderTarget(t, c.mode));
  ASSERT_TRUE(renderer_->Begin2d());
  TLitVertex quad[4];
  FillRectQuad(quad, 0, 0, 1024, 512, TColor(1, 1, 1, 1), 0.5f);
  TVertexArray va{2, quad, 4};
  renderer_->SetTexture(nullptr);
  renderer_->DrawVertices(D3DPT_TRIANGLEFAN, va);
  renderer_->End2d();
  renderer_->EndRenderTarget();
  EXPECT_FALSE(renderer_->IsDrawing());
  EXPECT_EQ(data_->viewport, TRect(0, 0, 800, 600)) << "viewport back";
  uint32_t* px = nullptr;
  int pitch = 0;
  ASSERT_TRUE(t->Lock(&px, &pitch));
  const uint32_t mask = c.alpha ? 0xFFFFFFFFu : 0x00FFFFFFu;
  EXPECT_EQ(px[10 * pitch + 10] & mask, c.inside & mask);
  EXPECT_EQ(px[10 * pitch + 900] & mask, c.outside & mask);
  t->Unlock();
}

// Half-white over the back buffer: mode 2 starts from the texture's blue, the others from black.
// The device blit of the 32-bit back buffer gives opaque texels; beyond 800 columns only the
// alpha pass of modes 0 and 2 reaches the texture.
const TargetCase kTargetCases[] = {
    {"Mode0MakesEveryTexelOpaque", 0, true, 0xFF7F7F7Fu, 0xFF0000FFu},
    {"Mode1KeepsWhatTheCopyGave", 1, true, 0xFF7F7F7Fu, 0x7F0000FFu},
    {"Mode2StartsFromTheTexture", 2, true, 0xFF7F7FFFu, 0xFF0000FFu},
    {"Mode4WritesCoverageAsAlpha", 4, true, 0x7F0000FFu, 0x7F0000FFu},
    {"Mode4WithoutAlphaChangesNothing", 4, false, 0x000000FFu, 0x000000FFu},
};
INSTANTIATE_TEST_SUITE_P(Modes, RenderTargets, ::testing::ValuesIn(kTargetCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, RenderTargetRefusals) {
  Windowed();
  std::vector<uint32_t> px(4, 0xFFFFFFFFu);
  auto simple = TTexture::CreateFromPixels(2, 2, px.data(), false, true);
  ASSERT_NE(simple, nullptr);
  EXPECT_FALSE(renderer_->BeginRenderTarget(simple, 0));
  auto t = TTexture::CreateBlank(16, 16, false);
  ASSERT_TRUE(renderer_->BeginDraw(false));
  EXPECT_FALSE(renderer_->BeginRenderTarget(t, 0)) << "inside a frame";
  renderer_->EndDraw(false);
  winshim::testing::LoseAllSurfaces();
  EXPECT_FALSE(renderer_->BeginRenderTarget(t, 0));
  EXPECT_TRUE(data_->broken);
}

TEST_F(RenderTest, TexelSelfTestFindsItsOffsetOnTheFirstTry) {
  Windowed();
  data_->texelOffset = 0.3f;
  handler_->TestTexelOffset();
  EXPECT_TRUE(data_->texelTestDone);
  EXPECT_FLOAT_EQ(data_->texelOffset, -0.5f);
  EXPECT_EQ(BackPixel(400, 300), 0u) << "screen cleared afterwards";
  data_->texelOffset = 0.3f;
  handler_->TestTexelOffset();
  EXPECT_FLOAT_EQ(data_->texelOffset, 0.3f) << "runs once";
}

// ---- renderer rules ----

TEST_F(RenderTest, DrawStateRules) {
  EXPECT_FALSE(renderer_->Begin2d());
  EXPECT_TRUE(Logged("ERROR: Calling Begin2d outside of a BeginDraw or BeginRenderTarget block!"));
  Windowed();
  ASSERT_TRUE(renderer_->BeginDraw(false));
  TVertexArray va{2, nullptr, 0};
  renderer_->DrawVertices(D3DPT_TRIANGLEFAN, va);
  EXPECT_TRUE(Logged("DrawVertices called when not in Begin2d or Begin3d state"));
  ASSERT_TRUE(renderer_->Begin2d());
  EXPECT_FALSE(renderer_->Begin2d());
  EXPECT_TRUE(Logged("Begin2d called when already in Begin2d state"));
  EXPECT_FALSE(renderer_->Begin3d());
  EXPECT_TRUE(Logged("Begin3d called when already in Begin2d state"));
  renderer_->EndDraw(false);
  EXPECT_TRUE(renderer_->IsIn2d());
  renderer_->End2d();
  EXPECT_TRUE(Logged("ERROR: Calling End2d after EndDraw or EndRenderTarget!"));
  EXPECT_FALSE(renderer_->IsIn2d());
  renderer_->End3d();
  EXPECT_TRUE(Logged("End3d called when not in Begin3d state"));
}

TEST_F(RenderTest, ClipStackKeepsItsBottomEntry) {
  Windowed();
  EXPECT_EQ(renderer_->GetClipRect(), TRect(0, 0, 0, 0));
  renderer_->PushClipRect(TRect(0, 0, 800, 600));
  renderer_->PushClipRect(TRect(10, 10, 20, 20));
  EXPECT_EQ(data_->clipRect, TRect(10, 10, 20, 20));
  renderer_->PopClipRect();
  EXPECT_EQ(data_->clipRect, TRect(0, 0, 800, 600));
  renderer_->PopClipRect();
  EXPECT_EQ(renderer_->GetClipRect(), TRect(0, 0, 800, 600));
}

TEST_F(RenderTest, FillRectWithoutTargetIsMovedIntoTheViewport) {
  Windowed();
  handler_->SetViewport(100, 50, 300, 250);
  renderer_->PushClipRect(TRect(0, 0, 800, 600));
  renderer_->FillRect(TRect(0, 0, 800, 600), TColor(0, 0, 0, 1), nullptr);
  renderer_->FillRect(TRect(10, 10, 20, 20), TColor(1, 1, 1, 1), nullptr);
  EXPECT_EQ(BackPixel(110, 60), 0xFFFFFFu);
  EXPECT_EQ(BackPixel(119, 69), 0xFFFFFFu);
  EXPECT_EQ(BackPixel(120, 70), 0u);
  EXPECT_EQ(BackPixel(10, 10), 0u);
}

TEST_F(RenderTest, FrameRateRingAndOverlay) {
  winshim::testing::VirtualClock clock(0);
  Build("--multiple");
  Windowed();
  renderer_->ToggleDebugOverlay();
  SetConfig("texture_ram_allocated", "-1500");
  SetConfig("max_texture_ram_allocated", "1536");
  for (int i = 0; i < 15; ++i) {
    clock.Set(uint32_t(i * 16));
    renderer_->BeginDraw(false);
    renderer_->EndDraw(false);
  }
  EXPECT_NEAR(renderer_->GetFps(), 66.96f, 0.01f);
  const std::string text = renderer_->GetOverlayText().CStr();
  EXPECT_NE(text.find("Quillmark Version 4.0.17.2<br>66.96"), std::string::npos) << text;
  EXPECT_NE(text.find("TexMem: -1kB"), std::string::npos) << text;
  EXPECT_NE(text.find("MaxTexMem: 1kB"), std::string::npos) << text;
}

// ---- cursor ----

std::vector<uint32_t> CursorImage() {
  // 8 x 8: an opaque red block with a magenta (transparent) border column.
  std::vector<uint32_t> px(64, 0xFFFF0000u);
  for (int y = 0; y < 8; ++y) px[size_t(y) * 8 + 7] = 0xFFFF00FFu;
  return px;
}

TEST_F(RenderTest, ColourKeyRunsLeaveMagentaOut) {
  Windowed();
  std::vector<uint32_t> px = {0xFFFA00FFu, 0xFFF800F8u, 0xFFF700FFu, 0xFFFF01FFu};
  auto t = TTexture::CreateFromPixels(4, 1, px.data(), false);
  TCursorRuns runs;
  ASSERT_TRUE(data_->context->BuildColourKeyRuns(t, runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].column, 2);
  EXPECT_EQ(runs[0].pixels.size(), 2u);
}

TEST_F(RenderTest, CursorIsSavedDrawnAndRestoredWithoutMarks) {
  Windowed();
  GreyFrame();
  auto img = CursorImage();
  auto t = TTexture::CreateFromPixels(8, 8, img.data(), false);
  ASSERT_TRUE(handler_->SetCursorImage(t, 0, 0, false));
  auto frontPixel = [&](int x, int y) { return FrontPixel(x, y); };
  const uint32_t grey = frontPixel(100, 100);
  handler_->MoveCursor(100, 100);
  // Pre-multiplied runs: (255 x 255) >> 8 gives 254 for a full channel.
  EXPECT_EQ(frontPixel(102, 102), 0xFE0000u);
  EXPECT_EQ(frontPixel(107, 102), grey) << "magenta column stays transparent";
  handler_->MoveCursor(105, 100);  // overlaps the old place
  EXPECT_EQ(frontPixel(106, 102), 0xFE0000u);
  EXPECT_EQ(frontPixel(102, 102), grey) << "no trail";
  handler_->HideCursor();
  for (int y = 95; y < 115; y += 3)
    for (int x = 95; x < 120; x += 3) ASSERT_EQ(frontPixel(x, y), grey) << x << "," << y;
  EXPECT_EQ(frontPixel(105, 107), grey);
  EXPECT_EQ(frontPixel(112, 100), grey);
  // The frame's present draws the cursor into the back buffer and takes it out again.
  handler_->MoveCursor(200, 200);
  ASSERT_TRUE(renderer_->BeginDraw(false));
  renderer_->EndDraw(true);
  EXPECT_EQ(BackPixel(202, 202), grey) << "back buffer clean after the present";
}

// Full screen flips: the back buffer a frame starts on is the old front with the cursor drawn into
// it. A frame that leaves that place unpainted must not bring the old cursor back. The stand-in
// shows the 800 x 600 mode scaled over the whole desktop, so a cursor hanging over the mode's
// right and bottom edges is cut at the surfaces' edges, not the desktop's, and nothing is refused.
struct FlipCase {
  const char* name;
  POINT first, second;  // the pointer before and after the cursor thread's move
  POINT oldPlace;       // under the first cursor only
};

class FlippedFrame : public RenderTest, public ::testing::WithParamInterface<FlipCase> {};

TEST_P(FlippedFrame, ShowsNoStaleCursorWhereNothingIsPainted) {
  const FlipCase& c = GetParam();
  handler_->SetDisplay(800, 600, true, true, true, false);
  ASSERT_TRUE(data_->displayValid);
  ASSERT_FALSE(data_->context->IsWindowed());
  RECT client{};
  ASSERT_TRUE(GetClientRect(impl_->mWindow, &client));
  ASSERT_EQ(client.right, 1280) << "the window covers the desktop, not the mode";
  GreyFrame();
  GreyFrame();
  const uint32_t grey = FrontPixel(c.oldPlace.x, c.oldPlace.y);
  auto img = CursorImage();
  ASSERT_TRUE(handler_->SetCursorImage(TTexture::CreateFromPixels(8, 8, img.data(), false), 0, 0, false));
  auto emptyFrame = [&] {
    ASSERT_TRUE(renderer_->BeginDraw(false));
    renderer_->EndDraw(true);
  };
  // The pointer is read at the present; the window covers the screen from (0, 0).
  auto pointerAt = [&](POINT p) {
    SetCursorPos(p.x, p.y);
    handler_->MoveCursor(p.x, p.y);
  };
  const size_t logged = log_.size();
  pointerAt(c.first);
  EXPECT_EQ(FrontPixel(c.first.x + 1, c.first.y + 1), 0xFE0000u);
  emptyFrame();
  EXPECT_EQ(FrontPixel(c.first.x + 1, c.first.y + 1), 0xFE0000u);
  pointerAt(c.second);
  EXPECT_EQ(FrontPixel(c.oldPlace.x, c.oldPlace.y), grey);
  emptyFrame();  // a click's redraw that paints elsewhere
  EXPECT_EQ(FrontPixel(c.second.x + 1, c.second.y + 1), 0xFE0000u);
  EXPECT_EQ(FrontPixel(c.oldPlace.x, c.oldPlace.y), grey) << "the old cursor came back";
  emptyFrame();
  EXPECT_EQ(FrontPixel(c.second.x + 1, c.second.y + 1), 0xFE0000u);
  EXPECT_EQ(FrontPixel(c.oldPlace.x, c.oldPlace.y), grey);
  EXPECT_EQ(BackPixel(c.second.x + 1, c.second.y + 1), grey) << "the back buffer holds no cursor once flipped";
  for (size_t i = logged; i < log_.size(); ++i) ADD_FAILURE() << log_[i];
}

INSTANTIATE_TEST_SUITE_P(Cursor, FlippedFrame,
                         ::testing::Values(FlipCase{"Middle", {100, 100}, {300, 300}, {102, 102}},
                                           FlipCase{"ModesCorner", {796, 596}, {790, 590}, {799, 599}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The cursor thread's implicit update waits at most 5 ms for the mouse mutex: held elsewhere, it
// gives up and draws nothing; free, the same call draws.
TEST_F(RenderTest, CursorThreadGivesUpWhenTheMutexIsBusy) {
  winshim::testing::VirtualClock clock(10000);
  Windowed();
  GreyFrame();
  const uint32_t grey = FrontPixel(300, 300);
  auto img = CursorImage();
  ASSERT_TRUE(handler_->SetCursorImage(TTexture::CreateFromPixels(8, 8, img.data(), false), 0, 0, false));
  handler_->MoveCursor(100, 100);
  ASSERT_EQ(FrontPixel(102, 102), 0xFE0000u);
  winshim::testing::InjectMouseMove(impl_->mWindow, 300, 300);
  clock.Advance(50);
  TDXContext* ctx = data_->context;
  HANDLE m = ctx->GetMouseMutex();
  ASSERT_EQ(WaitForSingleObject(m, INFINITE), WAIT_OBJECT_0);
  std::thread([ctx] { ctx->DrawCursor(-1, -1, false); }).join();
  EXPECT_EQ(FrontPixel(302, 302), grey) << "busy: the thread drew nothing";
  EXPECT_EQ(FrontPixel(102, 102), 0xFE0000u) << "and left the old cursor alone";
  ReleaseMutex(m);
  std::thread([ctx] { ctx->DrawCursor(-1, -1, false); }).join();
  EXPECT_EQ(FrontPixel(302, 302), 0xFE0000u) << "free: the thread draws";
  EXPECT_EQ(FrontPixel(102, 102), grey);
}

// A frame waits for the display's refresh once, without the mouse mutex: the cursor thread, which
// gives up after 5 ms on a busy mutex, can still move the cursor while the frame waits.
struct RefreshWaitCase {
  const char* name;
  bool fullScreen;
};

class RefreshWait : public RenderTest, public ::testing::WithParamInterface<RefreshWaitCase> {};

TEST_P(RefreshWait, LeavesTheMouseMutexFree) {
  winshim::testing::VirtualClock clock(10000);
  if (GetParam().fullScreen) {
    handler_->SetDisplay(800, 600, true, true, true, false);
  } else {
    Windowed();
    handler_->SetVSync(true);
  }
  ASSERT_TRUE(data_->displayValid);
  GreyFrame();
  HANDLE mutex = data_->context->GetMouseMutex();
  std::vector<DWORD> seen;  // what another thread met at each wait
  winshim::testing::SetDisplayRefreshObserver([&] {
    std::thread([&] {
      const DWORD r = WaitForSingleObject(mutex, 0);
      if (r == WAIT_OBJECT_0) ReleaseMutex(mutex);
      seen.push_back(r);
    }).join();
  });
  GreyFrame();
  winshim::testing::SetDisplayRefreshObserver(nullptr);
  ASSERT_EQ(seen.size(), 1u) << "one wait for the refresh per frame";
  EXPECT_EQ(seen[0], static_cast<DWORD>(WAIT_OBJECT_0)) << "the mouse mutex was held across the wait";
}

INSTANTIATE_TEST_SUITE_P(Present, RefreshWait,
                         ::testing::Values(RefreshWaitCase{"FullScreen", true}, RefreshWaitCase{"WindowedWithVSync", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Full screen for the cursor thread's rounds: the window covers the screen from (0, 0), grey on the
// screen, an 8 x 8 cursor image with its hot spot at its corner, the clock the test's.
class CursorThreadTest : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    clock_ = std::make_unique<winshim::testing::VirtualClock>(10000);
    handler_->SetDisplay(800, 600, true, true, true, false);
    ASSERT_TRUE(data_->displayValid);
    GreyFrame();
    GreyFrame();
    grey_ = FrontPixel(302, 302);
    auto img = CursorImage();
    ASSERT_TRUE(handler_->SetCursorImage(TTexture::CreateFromPixels(8, 8, img.data(), false), 0, 0, false));
  }
  void TearDown() override {
    clock_.reset();
    RenderTest::TearDown();
  }
  // One round of the cursor thread, on a thread of its own as it runs, 50 ms after the last;
  // whether it found the pointer at rest.
  bool Round() {
    clock_->Advance(50);
    bool atRest = false;
    TDXContext* ctx = data_->context;
    std::thread([ctx, &atRest] { ctx->FollowPointer(&atRest); }).join();
    return atRest;
  }
  std::unique_ptr<winshim::testing::VirtualClock> clock_;
  uint32_t grey_ = 0;
};

// The cursor thread's round skips the mouse mutex only while nothing changed: the pointer at rest
// and no other hold of the mutex since the round that left the cursor drawn there.
TEST_F(CursorThreadTest, RoundsAtRestChangeNothing) {
  TDXContext* ctx = data_->context;
  SetCursorPos(100, 100);
  handler_->MoveCursor(100, 100);
  ASSERT_EQ(FrontPixel(102, 102), 0xFE0000u);
  Round();
  EXPECT_TRUE(Round()) << "the pointer rests where the cursor is drawn";
  EXPECT_EQ(FrontPixel(102, 102), 0xFE0000u);

  SetCursorPos(300, 300);
  EXPECT_FALSE(Round()) << "a moved pointer is followed";
  EXPECT_EQ(FrontPixel(302, 302), 0xFE0000u);
  EXPECT_EQ(FrontPixel(102, 102), grey_);
  EXPECT_TRUE(Round());

  // Another holder of the mutex takes the cursor off the screen; the pointer has not moved.
  ctx->EraseCursor();
  ASSERT_EQ(FrontPixel(302, 302), grey_);
  Round();
  EXPECT_EQ(FrontPixel(302, 302), 0xFE0000u) << "the round after another hold draws again";
  EXPECT_TRUE(Round());
}

// Another window active, the pointer leaves the game's window and comes back over it while the
// game draws nothing. Active again, with the pointer resting there, the cursor thread draws the
// cursor where the pointer came back, though no frame is drawn and no motion follows.
TEST_F(CursorThreadTest, ThePointerThatCameBackWhileInactiveIsDrawnOnceActive) {
  const HWND window = impl_->mWindow;
  SetCursorPos(100, 100);
  SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
  ASSERT_EQ(FrontPixel(102, 102), 0xFE0000u);

  SendMessageA(window, WM_ACTIVATEAPP, FALSE, 0);
  ASSERT_TRUE(impl_->mHidden);
  SendMessageA(window, WM_MOUSELEAVE, 0, 0);
  SetCursorPos(300, 300);
  SendMessageA(window, WM_MOUSEMOVE, 0, MAKELPARAM(300, 300));
  Round();
  EXPECT_EQ(FrontPixel(302, 302), grey_) << "nothing drawn while another window is active";
  EXPECT_EQ(FrontPixel(102, 102), grey_);

  SendMessageA(window, WM_ACTIVATEAPP, TRUE, 0);
  ASSERT_FALSE(impl_->mHidden);
  Round();
  EXPECT_EQ(FrontPixel(302, 302), 0xFE0000u) << "drawn where the pointer rests";
  EXPECT_EQ(FrontPixel(102, 102), grey_);
}

// The desktop test of the cursor thread uses the pointer's position without the hot-spot offset:
// with the hot spot at (4, 4) the image would still fit at the desktop's right edge, but the
// position plus the image size does not, so the thread hands the cursor to the next frame.
TEST_F(RenderTest, CursorThreadTestsTheDesktopEdgeAtThePointer) {
  winshim::testing::VirtualClock clock(10000);
  Windowed();
  GreyFrame();
  const HWND window = impl_->mWindow;
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  RECT wr{};
  GetWindowRect(window, &wr);
  // Client area flush with the desktop's right edge.
  SetWindowPos(window, nullptr, wr.left + (1280 - (origin.x + 800)), wr.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  handler_->OnWindowMoved();
  auto img = CursorImage();
  ASSERT_TRUE(handler_->SetCursorImage(TTexture::CreateFromPixels(8, 8, img.data(), false), 4, 4, false));
  handler_->MoveCursor(100, 100);
  TWindowManager* windows = platform_->get()->GetWindowManager();
  TDXContext* ctx = data_->context;
  // The thread tests the position it read last time, so each place gets two passes.
  auto threadPasses = [&](int x) {
    winshim::testing::InjectMouseMove(window, x, 300);
    for (int i = 0; i < 2; ++i) {
      clock.Advance(50);
      std::thread([ctx] { ctx->DrawCursor(-1, -1, false); }).join();
    }
  };
  int before = windows->GetInvalidationCount();
  threadPasses(772);  // 1252 + 8 fits
  EXPECT_EQ(windows->GetInvalidationCount(), before);
  EXPECT_EQ(FrontPixel(770, 298), 0xFE0000u) << "drawn by the thread";
  before = windows->GetInvalidationCount();
  threadPasses(796);  // 1276 + 8 does not, though the image's corner 1272 + 8 would
  EXPECT_GT(windows->GetInvalidationCount(), before) << "the frame draws it instead";
}

// In embedded mode an alpha cursor becomes a system cursor made from at most 32 x 32 of its pixels.
TEST_F(RenderTest, IconCursorCopiesAtMost32By32) {
  Windowed();
  SetConfig("activex", "1");
  std::vector<uint32_t> big(64 * 64);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) big[y * 64 + x] = 0xFF000000u | (y << 8) | x;
  auto t = TTexture::CreateFromPixels(64, 64, big.data(), true);
  EXPECT_TRUE(handler_->SetCursorImage(t, 3, 5, true));
  const HCURSOR icon = data_->context->iconCursor;
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(GetCursor(), icon);
  winshim::testing::CursorImage image;
  ASSERT_TRUE(winshim::testing::GetCursorImage(icon, &image));
  EXPECT_EQ(image.width, 32);
  EXPECT_EQ(image.height, 32);
  EXPECT_EQ(image.hotX, 3);
  EXPECT_EQ(image.hotY, 5);
  ASSERT_EQ(image.argb.size(), 1024u);
  for (uint32_t y : {0u, 17u, 31u})
    for (uint32_t x : {0u, 9u, 31u}) EXPECT_EQ(image.argb[y * 32 + x], big[y * 64 + x]) << x << "," << y;
  // A second image replaces the first cursor.
  EXPECT_TRUE(handler_->SetCursorImage(t, 0, 0, true));
  EXPECT_NE(data_->context->iconCursor, icon);
  EXPECT_FALSE(winshim::testing::GetCursorImage(icon, &image)) << "the old cursor was destroyed";
  SetConfig("activex", "0");
}

}  // namespace

namespace {

// A 24-bit display: the screen copy reads three bytes per pixel (the last pixel of the surface
// included, which a 32-bit read would run past).
TEST_F(RenderTest, ScreenCopyAt24BitsReadsThreeBytesPerPixel) {
  winshim::testing::SetDisplayModeDepths({24});
  handler_->SetDisplay(640, 480, true, true, true, false);
  ASSERT_TRUE(data_->displayValid);
  ASSERT_EQ(data_->context->GetDisplayMode().ddpfPixelFormat.dwRGBBitCount, 24u);
  auto t = TTexture::CreateBlank(640, 480, false);
  ASSERT_NE(t, nullptr);
  renderer_->PushClipRect(TRect(0, 0, 640, 480));
  renderer_->FillRect(TRect(0, 0, 640, 480), TColor(0, 1, 0, 1), nullptr);
  handler_->CopyScreenToTexture(t, TRect(0, 0, 640, 480));
  uint32_t* px = nullptr;
  int pitch = 0;
  ASSERT_TRUE(t->Lock(&px, &pitch));
  EXPECT_EQ(px[0], 0xFF00FF00u);
  EXPECT_EQ(px[size_t(479) * size_t(pitch) + 639], 0xFF00FF00u);
  t->Unlock();
}

}  // namespace
