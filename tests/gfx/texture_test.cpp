// Textures on the real stack (platform, renderer, software device, headless): load rules, keys
// and cache life, masks, device loss, and drawing read back from the frame.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../platform_app/TestPlatform.h"
#include "assets/TAssetMap.h"
#include "core/core_test_util.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "display/TTextureData.h"
#include "files/pack.h"
#include "gfx/TTexture.h"
#include "gfx/imagecodec.h"
#include "support/backbuffer.h"
#include "support/golden.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

// Each texel packs the given alpha with red from x, green from y and blue from x * y, each masked
// to 8 bits; for (1, 1): red 55 = 0x37, green 65 = 0x41, blue 9, giving 0xFF374109 with the
// default alpha. Neighbouring texels differ, so a wrong source texel shows.
std::vector<uint32_t> Pattern(int w, int h, uint32_t alpha = 0xFF000000u) {
  std::vector<uint32_t> px(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      px[size_t(y) * size_t(w) + size_t(x)] =
          alpha | uint32_t((x * 40 + 15) & 0xFF) << 16 | uint32_t((y * 60 + 5) & 0xFF) << 8 | uint32_t((x * y * 9) & 0xFF);
  return px;
}

// Every channel within tolerance: interpolating mirrored texture coordinates may round a step
// differently.
::testing::AssertionResult Near(uint32_t got, uint32_t want, int tolerance = 2) {
  // Only the three low bytes are compared, so alpha is ignored.
  for (int shift = 0; shift < 24; shift += 8)
    if (std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF)) > tolerance)
      return ::testing::AssertionFailure() << std::hex << got << " is not near " << want;
  return ::testing::AssertionSuccess();
}

class TextureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Display state is reset and a headless screen size set before the platform starts, so every
    // test sees the same screen.
    winshim::testing::ResetDisplay();
    winshim::testing::SetHeadlessScreenSize(1280, 1024);
    // The listener is installed before the platform is built so startup messages are captured in
    // log_ too.
    SetLogListener([](const char* m, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(m); }, &log_);
    platform_ = std::make_unique<apptest::TestPlatform>("--multiple");
    TPlatformImpl* impl = platform_->impl();
    (*platform_)->CreateMainWindow();
    SetForegroundWindow(impl->mWindow);
    renderer_ = TRenderer::Get();
    handler_ = renderer_->GetDisplayHandler();
    // The 800 x 600 mode must succeed before any texture is made; the assertion stops the test if
    // the device is not usable.
    handler_->SetDisplay(800, 600, false, true, true, false);
    ASSERT_TRUE(handler_->GetData()->displayValid);
    // The process id in the folder name keeps runs of this binary from sharing a folder.
    dir_ = std::filesystem::temp_directory_path() / ("qv_gfx_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // The platform goes first, while the listener and config it may still touch are in place; the
    // folder is removed last.
    platform_.reset();
    SetLogListener(nullptr, nullptr);
    ResetConfigForTesting();
    winshim::testing::ResetDisplay();
    std::filesystem::remove_all(dir_);
  }
  // The engine's name of a file in the test folder ("::" marks a literal path).
  std::string Name(const std::string& file) const { return "::" + (dir_ / file).string(); }
  void WritePng(const std::string& file, int w, int h, const std::vector<uint32_t>& px) {
    ASSERT_TRUE(imagetest::WriteFile((dir_ / file).string(), imagetest::EncodePngArgb(w, h, px.data())));
  }
  // Writes an RGB PNG with no alpha channel, every byte 0x80, to test how alpha is decided for
  // such an image.
  void WriteRgbPng(const std::string& file, int w, int h) {
    imagetest::PngSpec s;
    s.width = w;
    s.height = h;
    s.colourType = PNG_COLOR_TYPE_RGB;
    s.rows.assign(size_t(w) * size_t(h) * 3, 0x80);
    ASSERT_TRUE(imagetest::WriteFile((dir_ / file).string(), imagetest::EncodePng(s)));
  }
  uint32_t BackPixel(int x, int y) { return golden::BackBufferPixel(x, y); }
  // Texel (x, y) of a texture's surface as ARGB.
  static uint32_t Texel(const std::shared_ptr<TTexture>& t, int x, int y) {
    uint32_t* px = nullptr;
    int pitch = 0;
    // A failed lock returns a fixed value instead of reading, so the comparison fails rather than
    // the test crashing. The pitch is used in pixels, since it indexes a uint32_t pointer.
    if (!t->Lock(&px, &pitch)) return 0xDEADBEEFu;
    const uint32_t v = px[size_t(y) * size_t(pitch) + size_t(x)];
    t->Unlock();
    return v;
  }
  // A frame on a black screen with the 2D state entered; draw, then EndFrame.
  void BeginFrame() { ASSERT_TRUE(golden::BeginScreenFrame()); }
  void EndFrame() { golden::EndScreenFrame(); }
  std::shared_ptr<TTexture> PatternTexture(int w, int h) {
    WritePng("pattern.png", w, h, Pattern(w, h));
    // Loaded with kNoAlpha, so the pattern draws opaque.
    return TTexture::Get(Name("pattern.png").c_str(), TTexture::kNoAlpha);
  }

  std::vector<std::string> log_;
  std::unique_ptr<apptest::TestPlatform> platform_;
  TRenderer* renderer_ = nullptr;
  TDxDisplayHandler* handler_ = nullptr;
  std::filesystem::path dir_;
};

// ---- load rules ----

struct SizeCase {
  // Each case gives the image size, the option text added to the name, whether the device needs
  // square surfaces, and the expected surface, padding and simple flag.
  const char* name;
  int width, height;
  const char* options;
  bool square;
  bool loads;
  unsigned surfaceWidth, surfaceHeight;
  unsigned padX, padY;
  bool simple;
};

// The surface is the next power of two on each side and the image is centred in it: (512 - 300) /
// 2 = 106 and (128 - 100) / 2 = 14. On a square-only device both sides become 512, so the vertical
// pad is (512 - 100) / 2 = 206.
const SizeCase kSizeCases[] = {
    {"PaddedToPowersOfTwo", 300, 100, "", false, true, 512, 128, 106, 14, false},
    {"SquareWhenTheDeviceNeedsIt", 300, 100, "", true, true, 512, 512, 106, 206, false},
    {"OnePixel", 1, 1, "", false, true, 1, 1, 0, 0, false},
    {"WideImageRefused", 2000, 10, "", false, false, 0, 0, 0, 0, false},
    {"WideImageLoadsSlow", 2000, 10, "?slow", false, true, 2048, 16, 24, 3, true},
    {"WideImageLoadsSlowOnASquareDevice", 2000, 10, "?slow", true, true, 2048, 16, 24, 3, true},
};

class TextureSizes : public TextureTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(TextureSizes, SurfaceAndPadding) {
  const SizeCase& c = GetParam();
  // Set before the load, since the surface size is chosen when the texture is created.
  handler_->GetData()->squareTexturesOnly = c.square;
  WritePng("img.png", c.width, c.height, Pattern(c.width, c.height));
  std::shared_ptr<TTexture> t = TTexture::Get((Name("img.png") + c.options).c_str());
  ASSERT_EQ(t != nullptr, c.loads);
  if (!t) return;
  const TTextureData* d = t->GetTextureData();
  EXPECT_EQ(t->GetWidth(), c.width);
  EXPECT_EQ(t->GetHeight(), c.height);
  EXPECT_EQ(d->surfaceWidth, c.surfaceWidth);
  EXPECT_EQ(d->surfaceHeight, c.surfaceHeight);
  EXPECT_EQ(d->offsetX, c.padX);
  EXPECT_EQ(d->offsetY, c.padY);
  EXPECT_EQ(t->IsSimple(), c.simple);
  // The bottom-right image pixel must read back at image coordinates (w - 1, h - 1) despite the
  // padding offsets checked above.
  EXPECT_EQ(Texel(t, c.width - 1, c.height - 1), Pattern(c.width, c.height).back());
}

INSTANTIATE_TEST_SUITE_P(Load, TextureSizes, ::testing::ValuesIn(kSizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextureTest, ABareNameLoadsTheFileThatExistsAndKeepsTheBareKey) {
  WritePng("pic.png", 4, 4, Pattern(4, 4));
  // "pic" has no extension and resolves to pic.png. The source name is the file, a ".", then the
  // mask name, which is empty here.
  std::shared_ptr<TTexture> t = TTexture::Get(Name("pic").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t->GetSourceName().CStr()), Name("pic.png") + ".");
  // The cache key is the name as given plus ":tex", not the resolved file name.
  EXPECT_EQ(TTexture::Find((Name("pic") + ":tex").c_str()), t);
  // When the name carries an extension that is not on disk, the load fails instead of trying other
  // extensions.
  EXPECT_EQ(TTexture::Get(Name("pic.jpg").c_str()), nullptr) << "a named extension is not replaced";
}

TEST_F(TextureTest, ABareNameWithOnlyAJpegOnDiskLoadsIt) {
  ASSERT_TRUE(imagetest::WriteFile((dir_ / "photo.jpg").string(),
                                   imagetest::EncodeJpeg(16, 8, 3, imagetest::BlockSamples(16, 8))));
  // With no PNG present the bare name falls through to the JPEG, which loads without alpha.
  std::shared_ptr<TTexture> t = TTexture::Get(Name("photo").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t->GetTextureData()->fileName.CStr()), Name("photo.jpg"));
  EXPECT_EQ(TTexture::Find((Name("photo") + ":tex").c_str()), t);
  EXPECT_FALSE(t->HasAlpha());
  EXPECT_EQ(t->GetWidth(), 16);
}

TEST_F(TextureTest, AJpeg2000DecidesItsAlpha) {
  imagetest::Jp2Spec spec;
  spec.width = 6;
  spec.height = 4;
  spec.alphaComponent = 3;
  spec.samples = {std::vector<int32_t>(24, 200), std::vector<int32_t>(24, 100), std::vector<int32_t>(24, 50),
                  std::vector<int32_t>(24, 0x60)};
  ASSERT_TRUE(imagetest::WriteFile((dir_ / "art.jp2").string(), imagetest::EncodeJp2(spec)));
  std::shared_ptr<TTexture> t = TTexture::Get(Name("art").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(std::string(t->GetTextureData()->fileName.CStr()), Name("art.jp2"));
  EXPECT_TRUE(t->HasAlpha());
  // The four 6 x 4 sample planes become one ARGB texel: alpha 0x60, red 200 = 0xC8, green 100 =
  // 0x64, blue 50 = 0x32.
  EXPECT_EQ(Texel(t, 5, 3), 0x60C86432u);
}

TEST_F(TextureTest, ImagesLoadFromAMountedPack) {
  auto text = [](const imagetest::Bytes& b) { return std::string(b.begin(), b.end()); };
  const std::vector<uint32_t> px = Pattern(5, 3);
  imagetest::Jp2Spec spec;
  spec.width = spec.height = 2;
  spec.samples.assign(3, std::vector<int32_t>(4, 90));
  const std::string pack = coretest::MakePack({
      {"packed/pic.png", text(imagetest::EncodePngArgb(5, 3, px.data()))},
      {"packed/photo.jpg", text(imagetest::EncodeJpeg(16, 8, 3, imagetest::BlockSamples(16, 8)))},
      {"packed/grey.jp2", text(imagetest::EncodeJp2(spec))},
  });
  coretest::WriteFile((dir_ / "images.qvp").string(), pack);
  // After mounting, the packed files are found by their plain names, with no "::" prefix.
  MountPack(GetPathTable(), Name("images.qvp").c_str());
  std::shared_ptr<TTexture> png = TTexture::Get("packed/pic");
  std::shared_ptr<TTexture> jpeg = TTexture::Get("packed/photo.jpg");
  std::shared_ptr<TTexture> jp2 = TTexture::Get("packed/grey.jp2");
  ASSERT_NE(png, nullptr);
  ASSERT_NE(jpeg, nullptr);
  ASSERT_NE(jp2, nullptr);
  EXPECT_EQ(std::string(png->GetTextureData()->fileName.CStr()), "packed/pic.png");
  // px[14] is (4, 2) in the 5-wide pattern: 2 * 5 + 4.
  EXPECT_EQ(Texel(png, 4, 2), px[14]);
  EXPECT_EQ(jpeg->GetWidth(), 16);
  // The three grey samples of 90 = 0x5A give an opaque grey, since this JPEG 2000 has no alpha
  // component.
  EXPECT_EQ(Texel(jp2, 1, 1), 0xFF5A5A5Au);
  png.reset();
  jpeg.reset();
  jp2.reset();
  // The textures are released first, then the pack's entries are erased from the path table so
  // later tests cannot find them.
  for (const char* name : {"packed/pic.png", "packed/photo.jpg", "packed/grey.jp2"}) GetPathTable().erase(name);
}

TEST_F(TextureTest, AlphaIsDecidedByTheImageUnlessRequested) {
  WriteRgbPng("rgb.png", 4, 4);
  std::shared_ptr<TTexture> plain = TTexture::Get(Name("rgb.png").c_str());
  // The "?alpha" option makes a second key, so the same file is cached twice with different alpha.
  std::shared_ptr<TTexture> forced = TTexture::Get((Name("rgb.png") + "?alpha").c_str());
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(forced, nullptr);
  EXPECT_NE(plain, forced) << "the option string makes a second key";
  EXPECT_FALSE(plain->HasAlpha());
  EXPECT_TRUE(forced->HasAlpha());
  // kNoAlpha returns the plain texture under its key, while kAlpha produces a separate texture
  // that has alpha.
  EXPECT_EQ(TTexture::Get(Name("rgb.png").c_str(), TTexture::kNoAlpha), plain) << "no-alpha shares the key";
  std::shared_ptr<TTexture> flagged = TTexture::Get(Name("rgb.png").c_str(), TTexture::kAlpha);
  EXPECT_NE(flagged, plain);
  EXPECT_TRUE(flagged->HasAlpha());

  WritePng("rgba.png", 4, 4, Pattern(4, 4, 0x40000000u));
  std::shared_ptr<TTexture> rgba = TTexture::Get(Name("rgba.png").c_str());
  ASSERT_NE(rgba, nullptr);
  EXPECT_TRUE(rgba->HasAlpha());
  // An image with its own alpha keeps it: the 0x40 from Pattern's alpha argument reads back in the
  // top byte.
  EXPECT_EQ(Texel(rgba, 1, 1) >> 24, 0x40u);
}

TEST_F(TextureTest, AMaskOfTheSameSideGivesItsRedAsAlphaAndAnotherSideIsIgnored) {
  WritePng("img.png", 6, 3, Pattern(6, 3, 0x33000000u));   // side 8
  WritePng("same.png", 5, 5, std::vector<uint32_t>(25, 0xFFC01020u));  // side 8
  WritePng("other.png", 2, 2, std::vector<uint32_t>(4, 0xFFC01020u));   // side 2
  // The image and same.png both round to an 8 x 8 surface, so the mask applies: its red 0xC0
  // becomes each texel's alpha while the colour stays the image's.
  std::shared_ptr<TTexture> same = TTexture::GetMasked(Name("img.png").c_str(), Name("same.png").c_str());
  ASSERT_NE(same, nullptr);
  EXPECT_TRUE(same->HasAlpha());
  // Index 8 is texel (2, 1) in the 6-wide pattern: 1 * 6 + 2.
  EXPECT_EQ(Texel(same, 2, 1), (Pattern(6, 3)[8] & 0xFFFFFFu) | 0xC0000000u);
  // other.png rounds to 2 x 2, so the mask is skipped and the texel keeps its own alpha 0x33, yet
  // the load succeeds and the source name records both files.
  std::shared_ptr<TTexture> other = TTexture::GetMasked(Name("img.png").c_str(), Name("other").c_str());
  ASSERT_NE(other, nullptr) << "a mask without extension finds other.png";
  EXPECT_EQ(std::string(other->GetSourceName().CStr()), Name("img.png") + "." + Name("other.png"));
  EXPECT_EQ(Texel(other, 2, 1), Pattern(6, 3, 0x33000000u)[8]);
  // A mask file that is absent makes the whole GetMasked call return null.
  EXPECT_EQ(TTexture::GetMasked(Name("img.png").c_str(), Name("none.png").c_str()), nullptr);
}

struct MergeCase {
  const char* name;
  bool automerge;
  const char* options;
  int flags;
  bool alpha;        // the surface has alpha
  // The top byte expected at texel (5, 5).
  uint32_t texelAlpha;
};

// With automergemask on, the sibling scene.mask.png supplies alpha 0x40 from its red unless the
// caller passes kNoAlpha. The mask name is recorded in every automerge case, including kNoAlpha.
const MergeCase kMergeCases[] = {
    {"OffLeavesTheJpegOpaque", false, "", 0, false, 0xFF},
    {"OnMergesTheSiblingIntoAnAutoAlphaTexture", true, "", 0, true, 0x40},
    {"OnKeepsAForcedAlpha", true, "?alpha", 0, true, 0x40},
    {"OnKeepsAnAlphaFlag", true, "", TTexture::kAlpha, true, 0x40},
    {"OnLeavesANoAlphaRequestOpaque", true, "", TTexture::kNoAlpha, false, 0xFF},
};

class MaskMerge : public TextureTest, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(MaskMerge, SiblingMaskOfAJpeg) {
  const MergeCase& c = GetParam();
  // Set before the load, because the merge is decided when the texture is created.
  if (c.automerge) SetConfig("automergemask", "1");
  ASSERT_TRUE(imagetest::WriteFile((dir_ / "scene.jpg").string(),
                                   imagetest::EncodeJpeg(16, 8, 3, imagetest::BlockSamples(16, 8))));
  WritePng("scene.mask.png", 16, 8, std::vector<uint32_t>(128, 0xFF401010u));
  std::shared_ptr<TTexture> t = TTexture::Get((Name("scene.jpg") + c.options).c_str(), c.flags);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->HasAlpha(), c.alpha);
  EXPECT_EQ(Texel(t, 5, 5) >> 24, c.texelAlpha);
  EXPECT_EQ(t->GetTextureData()->maskName.IsEmpty(), !c.automerge);
}

INSTANTIATE_TEST_SUITE_P(Load, MaskMerge, ::testing::ValuesIn(kMergeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- cache life and device loss ----

TEST_F(TextureTest, CacheLife) {
  WritePng("pic.png", 4, 4, Pattern(4, 4));
  // The key under which the manager stores this texture: the path plus ":tex".
  const str key = (Name("pic.png") + ":tex").c_str();
  std::shared_ptr<TTexture> a = TTexture::Get(Name("pic.png").c_str());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(TTexture::Get(Name("pic.png").c_str()), a);
  EXPECT_EQ(TTexture::Find(key), a);
  a.reset();
  // Once the last shared_ptr goes, Find returns null and the next Get reads the file again.
  EXPECT_EQ(TTexture::Find(key), nullptr) << "the manager holds textures weakly";
  std::shared_ptr<TTexture> b = TTexture::Get(Name("pic.png").c_str());
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Texel(b, 3, 3), Pattern(4, 4)[15]) << "loaded again";

  TAssetManager* manager = GetAssetManager();
  const int entries = manager->GetEntryCount();
  std::shared_ptr<TTexture> blank = TTexture::CreateBlank(16, 8, true);
  ASSERT_NE(blank, nullptr);
  // A blank texture adds one manager entry while alive and removes it on release; its texels start
  // at zero.
  EXPECT_EQ(manager->GetEntryCount(), entries + 1);
  EXPECT_EQ(Texel(blank, 15, 7), 0u);
  blank.reset();
  EXPECT_EQ(manager->GetEntryCount(), entries) << "a blank texture takes its key along";
}

TEST_F(TextureTest, DeviceLossReleasesAndRestoresEveryTexture) {
  std::shared_ptr<TTexture> t = PatternTexture(8, 4);
  std::shared_ptr<TTexture> blank = TTexture::CreateBlank(8, 8, false);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(blank, nullptr);
  // ReleaseAll drops the surface of every texture, loaded or blank, and RestoreAll rebuilds them;
  // a loaded one reads its file again, as the texel check shows.
  GetAssetManager()->ReleaseAll();
  EXPECT_EQ(t->GetSurface(), nullptr);
  EXPECT_EQ(blank->GetSurface(), nullptr);
  GetAssetManager()->RestoreAll();
  ASSERT_NE(t->GetSurface(), nullptr);
  ASSERT_NE(blank->GetSurface(), nullptr);
  EXPECT_EQ(Texel(t, 7, 3), Pattern(8, 4)[31]);
}

TEST_F(TextureTest, TheAssetTableLoadsImagesAsTextures) {
  WritePng("pic.png", 4, 4, Pattern(4, 4));
  TAssetMap map;
  // AddAsset with a bare name; the map hands back the same texture object that TTexture::Get gives
  // for that name.
  map.AddAsset(Name("pic").c_str(), nullptr);
  std::shared_ptr<TTexture> t = map.GetTexture(Name("pic").c_str());
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(TTexture::Get(Name("pic").c_str()), t) << "stored under the texture key of the given name";
}

// ---- drawing ----

TEST_F(TextureTest, DrawsTexelExactAtOneToOne) {
  std::shared_ptr<TTexture> t = PatternTexture(8, 4);
  ASSERT_NE(t, nullptr);
  const std::vector<uint32_t> px = Pattern(8, 4);
  BeginFrame();
  // kAnchorSet with the default anchor places the top-left texel at (100, 50), so each texel lands
  // on one screen pixel.
  TRenderState s(TVec2(100, 50), 1.0f, 1.0f, TRenderState::kAnchorSet);
  t->Draw(s);
  EndFrame();
  // The loop also covers a one-pixel ring around the image, which must stay black. The pattern's
  // alpha is masked off because the back buffer is compared as RGB.
  for (int y = -1; y <= 4; ++y)
    for (int x = -1; x <= 8; ++x) {
      const bool inside = x >= 0 && x < 8 && y >= 0 && y < 4;
      ASSERT_EQ(BackPixel(100 + x, 50 + y), inside ? px[size_t(y) * 8 + size_t(x)] & 0xFFFFFF : 0u)
          << x << "," << y;
    }
}

struct DrawCase {
  const char* name;
  TRenderState state;
  int left, top;                   // where the drawn rectangle's top-left lands
  int width, height;
  int (*sourceX)(int x, int y);    // the texel a drawn pixel shows
  int (*sourceY)(int x, int y);
};

// Places the image's top-left at (100, 50) unless the anchor moves it.
TRenderState Anchored(int flags) { return TRenderState(TVec2(100, 50), 1.0f, 1.0f, flags | TRenderState::kAnchorSet); }
TRenderState WithSource() {
  TRenderState s = Anchored(TRenderState::kSourceRect);
  s.sourceRect = TRect(2, 1, 6, 3);
  return s;
}
// The anchor is a point of the image, in pixels, that lands on the position.
TRenderState AnchorAt(float x, float y) {
  TRenderState s = Anchored(0);
  s.anchor = TVec2(x, y);
  return s;
}

// Without an anchor the image is centred: 100 - 8 / 2 = 96 and 50 - 4 / 2 = 48. Anchor (3, 1)
// moves the top-left to 97, 49.
const DrawCase kDrawCases[] = {
    {"CentredWithoutAnAnchor", TRenderState(TVec2(100, 50), 1.0f, 1.0f, 0), 96, 48, 8, 4,
     [](int x, int) { return x; }, [](int, int y) { return y; }},
    {"AnchorInPixels", AnchorAt(3, 1), 97, 49, 8, 4, [](int x, int) { return x; }, [](int, int y) { return y; }},
    {"HorizontalFlip", Anchored(TRenderState::kFlipX), 100, 50, 8, 4, [](int x, int) { return 7 - x; },
     [](int, int y) { return y; }},
    {"VerticalFlip", Anchored(TRenderState::kFlipY), 100, 50, 8, 4, [](int x, int) { return x; },
     [](int, int y) { return 3 - y; }},
    {"SourceRectangle", WithSource(), 100, 50, 4, 2, [](int x, int) { return x + 2; },
     [](int, int y) { return y + 1; }},
};

class TextureDraw : public TextureTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(TextureDraw, PixelsComeFromTheRightTexels) {
  const DrawCase& c = GetParam();
  std::shared_ptr<TTexture> t = PatternTexture(8, 4);
  ASSERT_NE(t, nullptr);
  const std::vector<uint32_t> px = Pattern(8, 4);
  BeginFrame();
  t->Draw(c.state);
  EndFrame();
  // As above, a one-pixel ring around each drawn rectangle must stay black; Near allows the
  // rounding of mirrored coordinates.
  for (int y = -1; y <= c.height; ++y)
    for (int x = -1; x <= c.width; ++x) {
      const bool inside = x >= 0 && x < c.width && y >= 0 && y < c.height;
      const uint32_t want = inside ? px[size_t(c.sourceY(x, y)) * 8 + size_t(c.sourceX(x, y))] & 0xFFFFFF : 0u;
      ASSERT_TRUE(Near(BackPixel(c.left + x, c.top + y), want)) << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(Draw, TextureDraw, ::testing::ValuesIn(kDrawCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TextureTest, OpacityAndTintAreClamped) {
  WritePng("white.png", 4, 4, std::vector<uint32_t>(16, 0xFFFFFFFFu));
  std::shared_ptr<TTexture> t = TTexture::Get(Name("white.png").c_str());
  ASSERT_NE(t, nullptr);
  BeginFrame();
  TRenderState s = Anchored(0);
  // Opacity above 1 draws fully opaque and below 0 draws nothing.
  s.opacity = 1.5f;
  t->Draw(s);
  // Moves the next draw to x = 110 while keeping the rest of the record.
  s.transform[2] = TVec3(110, 50, 1);
  s.opacity = -0.2f;
  t->Draw(s);
  s.transform[2] = TVec3(120, 50, 1);
  s.opacity = 1.0f;
  // Tint channels clamp to 0..1: red 2 saturates at 0xFF, green 0.5 gives about 127 from white,
  // blue -1 gives 0.
  s.tint = TColor(2.0f, 0.5f, -1.0f, 1.0f);
  t->Draw(s);
  EndFrame();
  EXPECT_EQ(BackPixel(101, 51), 0xFFFFFFu) << "opacity 1.5 draws opaque";
  EXPECT_EQ(BackPixel(111, 51), 0u) << "opacity -0.2 draws nothing";
  const uint32_t tinted = BackPixel(121, 51);
  EXPECT_EQ(tinted >> 16, 0xFFu) << "red above 1 saturates instead of wrapping";
  EXPECT_NEAR(int((tinted >> 8) & 0xFF), 127, 1);
  EXPECT_EQ(tinted & 0xFF, 0u);
}

TEST_F(TextureTest, NothingIsDrawnWithoutASurfaceOrOutside2d) {
  std::shared_ptr<TTexture> t = PatternTexture(8, 4);
  ASSERT_NE(t, nullptr);
  BeginFrame();
  // Outside the 2D state DrawAt draws nothing, and after ReleaseDeviceData there is no surface to
  // draw, so both pixels stay black.
  renderer_->End2d();
  t->DrawAt(100, 50, 1.0f, 1.0f, 0.0f, 0);
  ASSERT_TRUE(renderer_->Begin2d());
  t->ReleaseDeviceData();
  t->DrawAt(100, 50, 1.0f, 1.0f, 0.0f, 0);
  EndFrame();
  EXPECT_EQ(BackPixel(100, 50), 0u);
  EXPECT_EQ(BackPixel(97, 49), 0u);
}

TEST_F(TextureTest, DrawAtScalesAndRotatesAboutThePoint) {
  std::shared_ptr<TTexture> t = PatternTexture(8, 4);
  ASSERT_NE(t, nullptr);
  BeginFrame();
  // Quarter turn at scale 2: the 8 x 4 image becomes 8 wide and 16 high, spanning x 196..204 and y
  // 92..108, so (195, 100) and (200, 91) lie just outside.
  t->DrawAt(200, 100, 1.0f, 2.0f, 1.5707964f, 0);
  EndFrame();
  // Twice the size and a quarter turn: 8 wide, 16 high, centred on (200, 100).
  EXPECT_NE(BackPixel(197, 93), 0u);
  EXPECT_NE(BackPixel(202, 106), 0u);
  EXPECT_EQ(BackPixel(195, 100), 0u);
  EXPECT_EQ(BackPixel(200, 91), 0u);
}

// Textures from all three readers drawn scaled, rotated, flipped, cut, tinted and blended, compared
// with the stored frame.
TEST_F(TextureTest, SceneMatchesTheGoldenFrame) {
  std::shared_ptr<TTexture> pattern = PatternTexture(8, 4);
  ASSERT_TRUE(imagetest::WriteFile((dir_ / "blocks.jpg").string(),
                                   imagetest::EncodeJpeg(32, 16, 3, imagetest::BlockSamples(32, 16))));
  std::shared_ptr<TTexture> blocks = TTexture::Get(Name("blocks.jpg").c_str());
  imagetest::Jp2Spec spec;
  spec.width = spec.height = 16;
  spec.alphaComponent = 3;
  spec.samples.resize(4);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      spec.samples[0].push_back(x * 16);
      spec.samples[1].push_back(y * 16);
      spec.samples[2].push_back(128);
      // An alpha ramp from 0 at the top-left to (15 + 15) * 8 = 240 at the bottom-right.
      spec.samples[3].push_back((x + y) * 8);
    }
  ASSERT_TRUE(imagetest::WriteFile((dir_ / "fade.jp2").string(), imagetest::EncodeJp2(spec)));
  std::shared_ptr<TTexture> fade = TTexture::Get(Name("fade.jp2").c_str());
  ASSERT_NE(pattern, nullptr);
  ASSERT_NE(blocks, nullptr);
  ASSERT_NE(fade, nullptr);

  ASSERT_TRUE(golden::BeginScreenFrame(TColor(0.2f, 0.3f, 0.4f, 1)));
  pattern->DrawAt(50, 50, 1.0f, 4.0f, 0.3f, 0);
  TRenderState s(TVec2(110, 20), 1.0f, 1.0f, TRenderState::kAnchorSet | TRenderState::kFlipX);
  blocks->Draw(s);
  s = TRenderState(TVec2(180, 50), 0.75f, 2.0f, TRenderState::kFlipY);
  s.tint = TColor(1.0f, 0.5f, 0.5f, 1.0f);
  fade->Draw(s);
  s = TRenderState(TVec2(230, 30), 1.0f, 3.0f, TRenderState::kSourceRect | TRenderState::kAnchorSet);
  s.sourceRect = TRect(1, 1, 7, 3);
  pattern->Draw(s);
  golden::EndScreenFrame();

  golden::Options options;
  options.outputFolder = QV_GOLDEN_OUT;
  // Only the 256 x 96 corner that holds the four draws is compared with the stored image.
  EXPECT_TRUE(golden::MatchesGolden(golden::BackBufferImage(0, 0, 256, 96),
                                    std::string(QV_FIXTURES) + "/golden/texture_scene.png", options));
}

TEST_F(TextureTest, CopyRectClampsTheSourceToTheImage) {
  std::shared_ptr<TTexture> src = PatternTexture(8, 4);
  std::shared_ptr<TTexture> dst = TTexture::CreateBlank(16, 16, true);
  ASSERT_NE(src, nullptr);
  ASSERT_NE(dst, nullptr);
  // Clamped to the 8 x 4 image this becomes (0, 0, 8, 2): two rows of 8 copied to (2, 3), filling
  // columns 2..9 of rows 3 and 4.
  const TRect wide(-5, -5, 100, 2);
  src->CopyRect(2, 3, &wide, dst);
  const std::vector<uint32_t> px = Pattern(8, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool inside = x >= 2 && x < 10 && y == 3;
      EXPECT_EQ(Texel(dst, x, y) & 0xFFFFFF, inside ? px[size_t(x - 2)] & 0xFFFFFF : 0u) << x << "," << y;
    }
  // Row 4 holds source row 1, which starts at px[8]; row 5 stays empty because the source bottom
  // was clamped to 2.
  EXPECT_EQ(Texel(dst, 2, 4) & 0xFFFFFF, px[8] & 0xFFFFFF) << "the second clamped row";
  EXPECT_EQ(Texel(dst, 2, 5), 0u) << "bottom clamped to 2";
  ASSERT_TRUE(renderer_->BeginDraw(false));
  // Inside a BeginDraw block CopyRect does nothing, so (0, 0) of the destination stays zero.
  src->CopyRect(0, 0, nullptr, dst);  // refused inside a draw block
  renderer_->EndDraw(false);
  EXPECT_EQ(Texel(dst, 0, 0), 0u);
}

}  // namespace
