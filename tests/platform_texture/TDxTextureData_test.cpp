// Texture data on the software device: creation paths, pixel formats, locking, device loss.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/TDxTextureData.h"
#include "display/dxerror.h"
#include "gfx/TTexture.h"
#include "gfx/imagecodec.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

// Registers the window class only on the first call, through the static initialiser; later calls
// reuse it. The registration result is not checked, so a failure shows up as the null window that
// SetUp asserts against.
HWND MakeWindow() {
  static bool registered = [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "TextureDataTest";
    return RegisterClassA(&wc) != 0;
  }();
  (void)registered;
  return CreateWindowExA(0, "TextureDataTest", "game", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                         nullptr, nullptr);
}

// Counts calls to the out-of-video-memory handler. SetUp resets it to zero and installs the
// handler for each test, so a count above zero means the current test ran out of video memory.
int gOutOfVideoMemory = 0;

void WriteTestImage(const std::string& path, unsigned w, unsigned h, const std::vector<uint32_t>& px) {
  ASSERT_TRUE(imagetest::WriteFile(path, imagetest::EncodePngArgb(int(w), int(h), px.data())));
}

// Gives each channel its own formula in x and y, so swapped or shifted channels show up as
// mismatches. Alpha sits in the top byte: for example, pixel (1,0) has alpha 37.
std::vector<uint32_t> Pattern(unsigned w, unsigned h) {
  std::vector<uint32_t> px(size_t(w) * h);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x)
      px[size_t(y) * w + x] = (uint32_t((x * 37 + y * 11) & 0xFF) << 24) | (uint32_t((x * 29) & 0xFF) << 16) |
                              (uint32_t((y * 23) & 0xFF) << 8) | uint32_t((x * 7 + y * 13) & 0xFF);
  return px;
}

// dwSize must be filled in before GetSurfaceDesc. The call's result is ignored, so a failed query
// returns an all-zero description.
DDSURFACEDESC2 Desc(IDirectDrawSurface7* s) {
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof d;
  s->GetSurfaceDesc(&d);
  return d;
}

// Counts the set bits in a channel mask, which is that channel's width in bits: 0xF800 gives 5.
int Bits(DWORD m) { return __builtin_popcount(m); }

class TextureDataTest : public ::testing::Test {
 protected:
  // The log listener appends each message to log_, and Logged later searches those messages. The
  // display is reset before anything else so that no state from an earlier test carries over.
  void SetUp() override {
    winshim::testing::ResetDisplay();
    SetLogListener([](const char* m, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(m); }, &log_);
    gOutOfVideoMemory = 0;
    SetOutOfVideoMemoryHandler([] { ++gOutOfVideoMemory; });
    // Cleared at the start of every test, because the tests open displays of different depths.
    ClearAlphaFormatCache();
    window_ = MakeWindow();
    ASSERT_NE(window_, nullptr);
    handler_ = TDxDisplayHandler::Create();
    // The process id in the folder name keeps concurrent test processes from sharing image files.
    dir_ = std::filesystem::temp_directory_path() / ("qv_texdata_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The handler is deleted before the video memory check, so any surface still owned through it
    // shows up as a nonzero count.
    delete handler_;
    SetOutOfVideoMemoryHandler(nullptr);
    SetLogListener(nullptr, nullptr);
    DestroyWindow(window_);
    EXPECT_EQ(winshim::testing::GetVideoMemoryUsed(), 0u);  // every surface went back
    winshim::testing::ResetDisplay();
    std::filesystem::remove_all(dir_);
  }
  // A full-screen display of the given depth, as the display set-up leaves it.
  void OpenDisplay(int bits) {
    // Copies the context's objects into the platform data that texture code reads, in the state
    // the display set-up leaves them.
    TDXContext* ctx = handler_->GetContext();
    ASSERT_TRUE(ctx->Create(window_, true, 640, 480, bits, 1));
    TPlatformData* d = handler_->GetData();
    d->directDraw = ctx->GetDirectDraw();
    d->frontBuffer = ctx->GetFrontBuffer();
    d->device = ctx->GetDevice();
    IDirectDrawSurface7* rt = nullptr;
    // GetRenderTarget adds a reference, which is dropped at once. The pointer is then kept as a
    // borrowed one that the device still owns.
    ASSERT_TRUE(SUCCEEDED(d->device->GetRenderTarget(&rt)));
    rt->Release();
    d->renderTarget = d->screenTarget = rt;
    d->displayValid = true;
    d->screenRect = d->viewport = TRect(0, 0, 640, 480);
    // Confirms that the back buffer really has the requested depth, so each format case tests the
    // surface format it names.
    ASSERT_EQ(int(Desc(ctx->GetBackBuffer()).ddpfPixelFormat.dwRGBBitCount), bits);
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : log_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // The engine's name of a file on disk.
  std::string Name(const char* name) const { return "::" + Path(name); }

  std::vector<std::string> log_;
  HWND window_ = nullptr;
  TDxDisplayHandler* handler_ = nullptr;
  std::filesystem::path dir_;
};

// ---- formats: what goes in comes back out within the surface format's precision ----

struct FormatCase {
  const char* name;
  int displayBits;
  uint8_t flags;
  // Expected value of madeByD3DX after Create.
  bool d3dx;           // made through D3DX
  DWORD memoryCaps;    // the memory the surface sits in
  DWORD kindCaps;      // texture or plain surface
  bool inPlaceLock;    // A8R8G8B8: locked without a copy
};

// Each FormatCase runs once with its own display depth and flags.
class Formats : public TextureDataTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(Formats, RoundTripARGBAndWriteBackThroughLock) {
  const FormatCase& c = GetParam();
  OpenDisplay(c.displayBits);
  TDxTextureData data;
  data.flags = c.flags;
  const unsigned w = 24, h = 10;
  ASSERT_TRUE(data.Create(w, h, true));
  ASSERT_NE(data.surface, nullptr);
  EXPECT_EQ(data.madeByD3DX, c.d3dx);
  EXPECT_EQ(data.imageWidth, w);
  EXPECT_EQ(data.imageHeight, h);
  EXPECT_GE(data.surfaceWidth, w);
  EXPECT_GE(data.surfaceHeight, h);
  const DDSURFACEDESC2 sd = Desc(data.surface);
  EXPECT_EQ(sd.ddsCaps.dwCaps & c.memoryCaps, c.memoryCaps);
  EXPECT_EQ(sd.ddsCaps.dwCaps & c.kindCaps, c.kindCaps);
  const DDPIXELFORMAT& pf = sd.ddpfPixelFormat;
  const bool alpha = c.flags & TTextureData::kAlpha;
  if (alpha) {
    EXPECT_NE(pf.dwRGBAlphaBitMask, 0u);
  }

  // A source wider than the image: rows advance by rowPixels.
  const unsigned row = c.d3dx ? w : w + 3;  // D3DX takes the rows as the upload rectangle's width
  const std::vector<uint32_t> src = Pattern(row, h);
  ASSERT_TRUE(data.SetPixels(row, h, src.data()));

  uint32_t* px = nullptr;
  int pitch = 0;
  ASSERT_TRUE(data.Lock(&px, &pitch));
  // Only the in-place cases lock straight into the surface. Every other case gets a converted copy
  // in lockCopy.
  EXPECT_EQ(data.lockCopy == nullptr, c.inPlaceLock);
  if (!c.inPlaceLock) {
    // A converted copy is tightly packed, so its pitch, in pixels, equals the surface width.
    EXPECT_EQ(pitch, int(sd.dwWidth));
  }
  // The allowed error for a channel is one step of that channel's precision. A 5-bit mask gives
  // (1<<3)-1 = 7, a 4-bit mask gives 15, and an 8-bit mask gives 0. A missing channel allows no
  // error.
  auto tol = [](DWORD m) { return m ? (1 << (8 - std::min(8, Bits(m)))) - 1 : 0; };
  // The order is blue, green, red, alpha, which matches bytes 0 to 3 of an ARGB word.
  const int tolerance[4] = {tol(pf.dwBBitMask), tol(pf.dwGBitMask), tol(pf.dwRBitMask), tol(pf.dwRGBAlphaBitMask)};
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) {
      const uint32_t want = src[size_t(y) * row + x], got = px[size_t(y) * unsigned(pitch) + x];
      for (int ch = 0; ch < 4; ++ch) {
        const int a = int((want >> (8 * ch)) & 0xFF), b = int((got >> (8 * ch)) & 0xFF);
        // Without kAlpha, the surface has no alpha to keep, so every pixel must read back fully
        // opaque.
        if (ch == 3 && !alpha) {
          EXPECT_EQ(b, 255) << x << "," << y;
        } else {
          ASSERT_LE(std::abs(a - b), tolerance[ch]) << "channel " << ch << " at " << x << "," << y;
        }
      }
    }
  // Writes through the lock reach the surface at unlock.
  px[0] = 0xFF0000FFu;
  // Row 3, column 5 is reached through the lock pitch, so this write checks that the pitch is
  // honoured when the copy is written back at Unlock.
  px[size_t(3) * unsigned(pitch) + 5] = 0xFFFF0000u;
  data.Unlock();
  EXPECT_EQ(data.lockCopy, nullptr);
  std::vector<uint32_t> back(size_t(w) * h);
  ASSERT_TRUE(data.GetPixels(w, h, back.data()));
  // The mask keeps the top four bits of each colour channel, so the check also passes for the
  // 4-bit 4444 format. The blue write 0xFF0000FF reads back as 0x0000F0.
  EXPECT_EQ(back[0] & 0x00F0F0F0u, 0x0000F0u);
  EXPECT_EQ(back[size_t(3) * w + 5] & 0x00F0F0F0u, 0xF00000u);
}

INSTANTIATE_TEST_SUITE_P(
    Surfaces, Formats,
    ::testing::Values(
        FormatCase{"Texture565", 16, 0, true, DDSCAPS_VIDEOMEMORY, DDSCAPS_TEXTURE, false},
        FormatCase{"Texture4444", 16, TTextureData::kAlpha, true, DDSCAPS_VIDEOMEMORY, DDSCAPS_TEXTURE, false},
        FormatCase{"Texture8888", 32, TTextureData::kAlpha, true, DDSCAPS_VIDEOMEMORY, DDSCAPS_TEXTURE, true},
        FormatCase{"TextureX888", 32, 0, true, DDSCAPS_VIDEOMEMORY, DDSCAPS_TEXTURE, false},
        FormatCase{"Mipmapped8888", 32, TTextureData::kAlpha | TTextureData::kMipmap, true, DDSCAPS_VIDEOMEMORY,
                   DDSCAPS_TEXTURE, true},
        FormatCase{"Simple16", 16, TTextureData::kSimple, false, DDSCAPS_VIDEOMEMORY, DDSCAPS_OFFSCREENPLAIN, false},
        FormatCase{"SimpleAlpha16", 16, TTextureData::kSimple | TTextureData::kAlpha, false, DDSCAPS_VIDEOMEMORY,
                   DDSCAPS_OFFSCREENPLAIN, false},
        FormatCase{"Simple32", 32, TTextureData::kSimple, false, DDSCAPS_VIDEOMEMORY, DDSCAPS_OFFSCREENPLAIN, false},
        FormatCase{"SimpleAlpha32", 32, TTextureData::kSimple | TTextureData::kAlpha, false, DDSCAPS_VIDEOMEMORY,
                   DDSCAPS_OFFSCREENPLAIN, true},
        FormatCase{"SlowSimple32", 32, TTextureData::kSimple | TTextureData::kSlow, false, DDSCAPS_SYSTEMMEMORY,
                   DDSCAPS_OFFSCREENPLAIN, false},
        FormatCase{"SlowSimpleAlpha16", 16, TTextureData::kSimple | TTextureData::kSlow | TTextureData::kAlpha, false,
                   DDSCAPS_SYSTEMMEMORY, DDSCAPS_OFFSCREENPLAIN, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected word is worked out by hand for 5-6-5: R 0x10>>3 = 2, G 0x80>>2 = 0x20, B 0xFF>>3 =
// 0x1F. That gives (2<<11)|(0x20<<5)|0x1F = 0x141F, and alpha is dropped.
TEST_F(TextureDataTest, SixteenBitWordOfAnOpaqueColour) {
  OpenDisplay(16);
  TDxTextureData data;
  data.flags = TTextureData::kSimple;
  ASSERT_TRUE(data.Create(2, 2, false));
  const DDPIXELFORMAT pf = Desc(data.surface).ddpfPixelFormat;
  ASSERT_EQ(pf.dwRBitMask, 0xF800u);
  ASSERT_EQ(pf.dwGBitMask, 0x07E0u);
  const uint32_t px[4] = {0x801080FFu, 0x801080FFu, 0x801080FFu, 0x801080FFu};  // A 80, R 10, G 80, B FF
  ASSERT_TRUE(data.SetPixels(2, 2, px));
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof d;
  // Reads the raw surface directly instead of through data.Lock, so it sees the stored word rather
  // than a converted ARGB value.
  ASSERT_EQ(data.surface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  uint16_t word;
  std::memcpy(&word, d.lpSurface, 2);
  data.surface->Unlock(nullptr);
  EXPECT_EQ(word, 0x141F);
}

// ---- sizes ----

struct SizeCase {
  const char* name;
  bool square;
  uint8_t flags;
  unsigned w, h;
  unsigned surfaceW, surfaceH, offsetX, offsetY;
};
class Sizes : public TextureDataTest, public ::testing::WithParamInterface<SizeCase> {};

// With squareTexturesOnly set, a non-simple image is placed in a square surface and centred.
// Oblong 100x50 becomes 128x128, with offsets (128-100)/2 = 14 and (128-50)/2 = 39.
TEST_P(Sizes, SquareDevicesCentreTheImage) {
  const SizeCase& c = GetParam();
  OpenDisplay(32);
  // Set after OpenDisplay, since this test overrides the flag itself.
  handler_->GetData()->squareTexturesOnly = c.square;
  TDxTextureData data;
  data.flags = c.flags;
  ASSERT_TRUE(data.Create(c.w, c.h, true));
  EXPECT_EQ(data.imageWidth, c.w);
  EXPECT_EQ(data.imageHeight, c.h);
  EXPECT_EQ(data.surfaceWidth, c.surfaceW);
  EXPECT_EQ(data.surfaceHeight, c.surfaceH);
  EXPECT_EQ(data.offsetX, c.offsetX);
  EXPECT_EQ(data.offsetY, c.offsetY);
  const DDSURFACEDESC2 d = Desc(data.surface);
  EXPECT_EQ(d.dwWidth, c.surfaceW);
  EXPECT_EQ(d.dwHeight, c.surfaceH);
}

INSTANTIATE_TEST_SUITE_P(Create, Sizes,
                         ::testing::Values(SizeCase{"Oblong", true, 0, 100, 50, 128, 128, 14, 39},
                                           SizeCase{"EqualSidesStay", true, 0, 60, 60, 60, 60, 0, 0},
                                           SizeCase{"SimpleIsNeverSquared", true, TTextureData::kSimple, 100, 50,
                                                    100, 50, 0, 0},
                                           SizeCase{"AnyAspect", false, 0, 100, 50, 100, 50, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoDeviceCase {
  uint8_t flags;
  bool result;
};
class NoDevice : public TextureDataTest, public ::testing::WithParamInterface<NoDeviceCase> {};

// No display is opened here, so Create has no device. It still records 100x50 as 128x64, but it
// succeeds only when kBlank is set, and no surface is made either way.
TEST_P(NoDevice, RecordsPowerOfTwoSizesAndOnlyBlankDataSucceeds) {
  TDxTextureData data;
  data.flags = GetParam().flags;
  EXPECT_EQ(data.Create(100, 50, true), GetParam().result);
  EXPECT_EQ(data.imageWidth, 128u);
  EXPECT_EQ(data.imageHeight, 64u);
  EXPECT_EQ(data.surface, nullptr);
}
INSTANTIATE_TEST_SUITE_P(Create, NoDevice,
                         ::testing::Values(NoDeviceCase{0, false}, NoDeviceCase{TTextureData::kBlank, true},
                                           NoDeviceCase{TTextureData::kAlpha | TTextureData::kBlank, true}));

// ---- render targets ----

TEST_F(TextureDataTest, AlphaRenderTargetGetsADepthBufferOfItsOwn) {
  OpenDisplay(32);
  {
    TDxTextureData data;
    data.flags = TTextureData::kRenderTarget | TTextureData::kAlpha;
    // The test expects render targets never to go through D3DX.
    ASSERT_TRUE(data.Create(64, 32, true));
    ASSERT_NE(data.surface, nullptr);
    EXPECT_FALSE(data.madeByD3DX);
    const DDSURFACEDESC2 d = Desc(data.surface);
    EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_3DDEVICE);
    EXPECT_TRUE(d.ddpfPixelFormat.dwFlags & DDPF_ALPHAPIXELS);
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_ZBUFFER;
    IDirectDrawSurface7* z = nullptr;
    // The z-buffer must be attached to the texture itself and sized like it, rather than shared
    // from the screen.
    ASSERT_EQ(data.surface->GetAttachedSurface(&caps, &z), DD_OK);
    EXPECT_EQ(Desc(z).dwWidth, 64u);
    z->Release();
    // The trial switch went back to the screen.
    IDirectDrawSurface7* rt = nullptr;
    // Create may switch the device to the new target to try it out. The test requires that the
    // screen target is back afterwards.
    handler_->GetData()->device->GetRenderTarget(&rt);
    EXPECT_EQ(rt, handler_->GetData()->screenTarget);
    rt->Release();
  }
  // Checked once the data is destroyed, so no z-buffer message was logged during creation or
  // teardown.
  EXPECT_FALSE(Logged("z-buffer"));
}

// ---- device loss ----

TEST_F(TextureDataTest, ClearRestoresALostSurface) {
  OpenDisplay(32);
  TDxTextureData data;
  data.flags = TTextureData::kAlpha;
  ASSERT_TRUE(data.Create(8, 8, false));
  const std::vector<uint32_t> src(64, 0xFF336699u);
  data.SetPixels(8, 8, src.data());
  winshim::testing::LoseAllSurfaces();
  // LoseAllSurfaces must really leave the surface lost; otherwise the checks on Clear below would
  // prove nothing.
  ASSERT_NE(data.surface->IsLost(), DD_OK);
  // Clear has to restore a lost surface as well as blank it. The earlier 0xFF336699 fill must read
  // back as zero.
  data.Clear();
  EXPECT_EQ(data.surface->IsLost(), DD_OK);
  std::vector<uint32_t> back(64, 1);
  ASSERT_TRUE(data.GetPixels(8, 8, back.data()));
  for (uint32_t p : back) EXPECT_EQ(p, 0u);
}

TEST_F(TextureDataTest, AFailedConvertedLockLeavesNothingHeld) {
  OpenDisplay(16);
  TDxTextureData data;
  // Default flags on a 16-bit display take the converted-lock path, with a copy in lockCopy.
  ASSERT_TRUE(data.Create(8, 8, true));
  winshim::testing::LoseAllSurfaces();
  uint32_t* px = nullptr;
  int pitch = 0;
  // A lock on a lost surface must fail without leaving a copy allocated; otherwise Unlock or the
  // destructor would meet stale lockCopy state.
  EXPECT_FALSE(data.Lock(&px, &pitch));
  EXPECT_EQ(data.lockCopy, nullptr);
  ASSERT_EQ(data.surface->Restore(), DD_OK);
  ASSERT_TRUE(data.Lock(&px, &pitch));
  // After a manual Restore, the same data locks again, with a pitch equal to the 8-pixel surface
  // width.
  EXPECT_EQ(pitch, 8);
  data.Unlock();
}

// Data made without a file has nothing to reload. Restore therefore rebuilds an empty surface of
// the same image size, and the white fill is not kept.
TEST_F(TextureDataTest, RestoreWithoutAFileMakesAClearedSurface) {
  OpenDisplay(16);
  TDxTextureData data;
  data.flags = TTextureData::kBlank | TTextureData::kAlpha;
  ASSERT_TRUE(data.Create(20, 12, true));
  const std::vector<uint32_t> src(20 * 12, 0xFFFFFFFFu);
  data.SetPixels(20, 12, src.data());
  data.Release();
  EXPECT_EQ(data.surface, nullptr);
  ASSERT_TRUE(data.Restore());
  ASSERT_NE(data.surface, nullptr);
  EXPECT_EQ(data.imageWidth, 20u);
  std::vector<uint32_t> back(20 * 12, 1);
  ASSERT_TRUE(data.GetPixels(20, 12, back.data()));
  for (uint32_t p : back) EXPECT_EQ(p, 0u);
}

TEST_F(TextureDataTest, RestoreReloadsTheKeptFile) {
  OpenDisplay(32);
  const std::vector<uint32_t> img = Pattern(6, 5);
  WriteTestImage(Path("pic.png"), 6, 5, img);
  TDxTextureData data;
  data.flags = TTextureData::kAlphaFromImage;
  // The "?alpha" suffix stays part of the stored file name, so Restore reloads the file the same
  // way. kAlphaFromImage is replaced by kAlpha once the image is read.
  ASSERT_TRUE(data.LoadFile((Name("pic.png") + "?alpha").c_str(), ""));
  EXPECT_EQ(std::string(data.fileName.CStr()), Name("pic.png") + "?alpha");
  EXPECT_EQ(data.imageWidth, 6u);
  EXPECT_EQ(data.imageHeight, 5u);
  EXPECT_TRUE(data.flags & TTextureData::kAlpha);
  EXPECT_FALSE(data.flags & TTextureData::kAlphaFromImage);

  winshim::testing::LoseAllSurfaces();
  data.Release();
  ASSERT_TRUE(data.Restore());
  uint32_t* px = nullptr;
  int pitch = 0;
  ASSERT_TRUE(data.Lock(&px, &pitch));
  for (unsigned y = 0; y < 5; ++y)
    for (unsigned x = 0; x < 6; ++x) EXPECT_EQ(px[y * unsigned(pitch) + x], img[y * 6 + x]);
  // The test expects the surface to be at least 8 wide and 6 tall for this 6x5 image, with the row
  // below the image cleared to zero after the reload.
  for (unsigned x = 0; x < 8; ++x) EXPECT_EQ(px[5 * unsigned(pitch) + x], 0u);  // the padding row
  data.Unlock();
  // A successful reload must not mark the display as broken.
  EXPECT_FALSE(handler_->GetData()->broken);
}

TEST_F(TextureDataTest, RestoreFailsQuietlyForADeletedFileAndMarksTheDisplayForAnUnreadableOne) {
  OpenDisplay(32);
  const std::string file = Path("gone.png");
  WriteTestImage(file, 4, 4, Pattern(4, 4));
  TDxTextureData data;
  ASSERT_TRUE(data.LoadFile(Name("gone.png").c_str(), ""));
  data.Release();

  std::filesystem::remove(file);
  // A file that no longer exists makes Restore fail and log a message, but the display is not
  // marked broken.
  EXPECT_FALSE(data.Restore());
  EXPECT_TRUE(Logged("TDxTextureData::Restore: Failed to restore from file " + Name("gone.png") + "."));
  EXPECT_FALSE(handler_->GetData()->broken);

  FILE* f = std::fopen(file.c_str(), "wb");
  std::fputs("not an image", f);
  std::fclose(f);
  // A file that exists but cannot be decoded makes Restore fail and also marks the display broken.
  EXPECT_FALSE(data.Restore());
  EXPECT_TRUE(handler_->GetData()->broken);
}

TEST_F(TextureDataTest, LoadFileTriesOtherExtensionsAndRefusesLargeImagesUnlessSlow) {
  OpenDisplay(32);
  WriteTestImage(Path("art.png"), 2, 2, Pattern(2, 2));
  {
    TDxTextureData data;
    // A name with no extension is resolved by trying extensions, and the one found is stored in
    // fileName.
    EXPECT_TRUE(data.LoadFile(Name("art").c_str(), ""));
    EXPECT_NE(data.surface, nullptr);
    EXPECT_EQ(std::string(data.fileName.CStr()), Name("art.png"));
  }
  {
    TDxTextureData data;
    EXPECT_FALSE(data.LoadFile(Name("art.jpg").c_str(), "")) << "a named extension is not replaced";
  }
  // At 1025 pixels wide, this image is refused by a plain LoadFile.
  WriteTestImage(Path("big.png"), 1025, 2, Pattern(1025, 2));
  {
    TDxTextureData data;
    EXPECT_FALSE(data.LoadFile(Name("big.png").c_str(), ""));
    EXPECT_EQ(data.surface, nullptr);
  }
  {
    TDxTextureData data;
    // With "?slow", the same image loads and is placed in system memory.
    ASSERT_TRUE(data.LoadFile((Name("big.png") + "?slow").c_str(), ""));
    EXPECT_EQ(data.flags & 0x30, 0x30);
    ASSERT_NE(data.surface, nullptr);
    EXPECT_TRUE(Desc(data.surface).ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
  }
  TDxTextureData none;
  EXPECT_FALSE(none.LoadFile(Name("missing.png").c_str(), ""));
}

// ---- out of video memory ----

TEST_F(TextureDataTest, OutOfVideoMemoryRunsThePlatformHandlerAndFallsBackToSystemMemory) {
  OpenDisplay(32);
  // Allows only 1024 more bytes of video memory, well under a 64x64 surface, so creation in video
  // memory fails.
  winshim::testing::SetVideoMemory(winshim::testing::GetVideoMemoryUsed() + 1024);
  TDxTextureData data;
  data.flags = TTextureData::kSimple;
  ASSERT_TRUE(data.Create(64, 64, true));
  // The handler must run at least once before Create falls back to a system-memory surface.
  EXPECT_GE(gOutOfVideoMemory, 1);
  ASSERT_NE(data.surface, nullptr);
  EXPECT_TRUE(Desc(data.surface).ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
}

// ---- the texture asset over its data ----

TEST_F(TextureDataTest, TextureForwardsToItsData) {
  OpenDisplay(16);
  const std::vector<uint32_t> img = Pattern(5, 3);
  std::shared_ptr<TTexture> tex = TTexture::CreateFromPixels(5, 3, img.data(), true);
  ASSERT_NE(tex, nullptr);
  ASSERT_NE(tex->GetTextureData(), nullptr);
  EXPECT_TRUE(tex->HasAlpha());
  EXPECT_FALSE(tex->IsSimple());
  int sw = 0, sh = 0;
  tex->GetSurfaceSize(&sw, &sh);
  // The test expects a 5x3 image on a 16-bit display to get a 6x4 surface.
  EXPECT_EQ(sw, 6);
  EXPECT_EQ(sh, 4);
  uint32_t* px = nullptr;
  int pitch = 0;
  ASSERT_TRUE(tex->Lock(&px, &pitch));
  // A second Lock fails while the first is held.
  EXPECT_FALSE(tex->Lock(&px, &pitch));  // one lock at a time
  for (unsigned x = 0; x < 5; ++x) {
    const uint32_t a = img[x], b = px[x];
    // Alpha is compared within 15, one step of 4-bit alpha.
    EXPECT_LE(std::abs(int(a >> 24) - int(b >> 24)), 15);
  }
  tex->Unlock();

  // Releasing device data drops the surface, and restoring builds a new one from what the texture
  // kept.
  tex->ReleaseDeviceData();
  EXPECT_EQ(tex->GetSurface(), nullptr);
  tex->RestoreDeviceData();
  EXPECT_NE(tex->GetSurface(), nullptr);

  std::shared_ptr<TTexture> simple = TTexture::CreateFromPixels(5, 3, img.data(), false, true);
  ASSERT_NE(simple, nullptr);
  EXPECT_TRUE(simple->IsSimple());
  EXPECT_FALSE(simple->HasAlpha());
}

TEST_F(TextureDataTest, CopyRectWithoutARectangleCopiesTheWholeImage) {
  OpenDisplay(32);
  const std::vector<uint32_t> img = Pattern(8, 4);
  std::shared_ptr<TTexture> src = TTexture::CreateFromPixels(8, 4, img.data(), true, true);
  std::shared_ptr<TTexture> dst = TTexture::CreateBlank(16, 8, true);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  // A null rectangle copies the whole 8x4 source, placed at (4,2) in the destination.
  src->GetTextureData()->CopyRect(4, 2, nullptr, dst);
  uint32_t* px = nullptr;
  int pitch = 0;
  ASSERT_TRUE(dst->Lock(&px, &pitch));
  for (unsigned y = 0; y < 4; ++y)
    for (unsigned x = 0; x < 8; ++x) EXPECT_EQ(px[(y + 2) * unsigned(pitch) + x + 4], img[y * 8 + x]);
  // Pixels outside the copied area stay at the blank destination's zero.
  EXPECT_EQ(px[0], 0u);
  dst->Unlock();

  // A lost destination marks the display broken instead of copying.
  winshim::testing::LoseAllSurfaces();
  // With the destination lost, CopyRect copies nothing and marks the display broken instead.
  src->GetTextureData()->CopyRect(0, 0, nullptr, dst);
  EXPECT_TRUE(handler_->GetData()->broken);
}

}  // namespace
