// Pixel filters against plain references, on buffers and through real textures and render targets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FilterFixture.h"
#include "anim/BFilter.h"
#include "gfx/imagecodec.h"

namespace {

using filtertest::Pixels;
using filtertest::RandomPixels;

// Holds the creator's reference of a filter.
template <class F>
BRefPtr<F> Own(F* f) {
  // Adopt takes over the creator's reference, so no Release call is needed.
  return BRefPtr<F>::Adopt(f);
}

// The triangle kernel written out: weights r + 1 - |i|, edges clamped, horizontal then vertical,
// each pass dividing by (r + 1)^2 and rounding down.
Pixels NaiveBlur(const Pixels& src, int w, int h, int r) {
  // The weights r + 1 - |i| for i in -r..r sum to (r + 1)^2: for r = 2, 1 + 2 + 3 + 2 + 1 = 9.
  const int divsum = (r + 1) * (r + 1);
  auto pass = [&](const Pixels& in, bool horizontal) {
    Pixels out(in.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t p = 0;
        // Each of the four 8-bit channels, alpha included, is summed on its own.
        for (int shift = 0; shift < 32; shift += 8) {
          long sum = 0;
          for (int i = -r; i <= r; ++i) {
            const int sx = horizontal ? std::clamp(x + i, 0, w - 1) : x;
            const int sy = horizontal ? y : std::clamp(y + i, 0, h - 1);
            sum += long((in[size_t(sy) * w + sx] >> shift) & 0xFF) * (r + 1 - std::abs(i));
          }
          // The horizontal pass is rounded before the vertical pass reads it, so the reference
          // matches a blur that also rounds between passes.
          p |= uint32_t(sum / divsum) << shift;
        }
        out[size_t(y) * w + x] = p;
      }
    return out;
  };
  return pass(pass(src, true), false);
}

struct BlurCase {
  const char* name;
  int w, h;
  float radius;
  int effective;  // radius of the reference; 0: unchanged
  // A single colour throughout, which the blur must leave unchanged.
  bool uniform;
};

class BlurTest : public ::testing::TestWithParam<BlurCase> {};

TEST_P(BlurTest, MatchesTheTriangleKernel) {
  const BlurCase& c = GetParam();
  // The seed comes from the size, so each case has its own repeatable pixels.
  Pixels src = c.uniform ? Pixels(size_t(c.w) * c.h, 0x80C03A11u) : RandomPixels(c.w, c.h, unsigned(c.w * 31 + c.h));
  const Pixels want = c.effective ? NaiveBlur(src, c.w, c.h, c.effective) : src;
  if (c.uniform) {
    // A flat image is its own blur: the weighted sum is v * (r + 1)^2, which divides back to
    // exactly v.
    EXPECT_EQ(want, src);
  }

  // Into a separate, wider buffer (pitches differ) ...
  const int pitch = c.w + 3;
  // Three spare pixels per row, preset to a marker value, catch writes past width w.
  Pixels dst(size_t(pitch) * c.h, 0xDEADBEEFu);
  for (int y = 0; y < c.h; ++y) std::copy_n(&src[size_t(y) * c.w], c.w, &dst[size_t(y) * pitch]);
  auto blur = Own(new BBlur(c.radius));
  // The two pitches passed, c.w and c.w + 3, differ, so a row offset computed with the wrong one
  // shows up as a shifted row.
  blur->Filter(src.data(), c.w, pitch, c.w, c.h, dst.data());
  for (int y = 0; y < c.h; ++y) {
    EXPECT_TRUE(std::equal(want.begin() + ptrdiff_t(y) * c.w, want.begin() + ptrdiff_t(y + 1) * c.w,
                           dst.begin() + ptrdiff_t(y) * pitch))
        << "row " << y;
    EXPECT_TRUE(std::all_of(dst.begin() + ptrdiff_t(y) * pitch + c.w, dst.begin() + ptrdiff_t(y + 1) * pitch,
                            [](uint32_t p) { return p == 0xDEADBEEFu; }))
        << "written past row " << y;
  }
  // ... and in place.
  blur->Filter(src.data(), c.w, c.w, c.w, c.h, src.data());
  EXPECT_EQ(src, want);
}

// r0_9 and r1_9 show the radius is truncated (0.9 -> 0, 1.9 -> 1). Negative and 3000 leave the
// image unchanged. Radius 9 on a 4x3 image is still a full blur, with taps past the edges clamped
// to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlurTest,
    ::testing::Values(BlurCase{"r1", 7, 5, 1, 1, false}, BlurCase{"r2", 9, 6, 2, 2, false},
                      BlurCase{"r3", 11, 8, 3, 3, false}, BlurCase{"oneWide", 1, 9, 2, 2, false},
                      BlurCase{"oneHigh", 10, 1, 3, 3, false}, BlurCase{"onePixel", 1, 1, 2, 2, false},
                      BlurCase{"radiusBeyondImage", 4, 3, 9, 9, false}, BlurCase{"uniform", 8, 8, 3, 3, true},
                      BlurCase{"r0", 6, 4, 0, 0, false}, BlurCase{"r0_9", 6, 4, 0.9f, 0, false},
                      BlurCase{"r1_9", 6, 4, 1.9f, 1, false}, BlurCase{"negative", 6, 4, -3, 0, false},
                      BlurCase{"tooLarge", 6, 4, 3000, 0, false}),
    [](const ::testing::TestParamInfo<BlurCase>& i) { return std::string(i.param.name); });

// The largest accepted radius keeps its sums within 32 bits: a white image stays white.
TEST(Blur, LargestRadiusKeepsExactSums) {
  const int w = 3, h = 2;
  Pixels px(w * h, 0xFFFFFFFFu);
  auto blur = Own(new BBlur(float(BBlur::kMaxRadius)));
  // With one black pixel the image is not flat, so the result is compared against the reference
  // rather than against plain white.
  px[0] = 0;
  const Pixels want = NaiveBlur(px, w, h, BBlur::kMaxRadius);
  blur->Filter(px.data(), w, w, w, h, px.data());
  EXPECT_EQ(px, want);
}

// ---- darken ----

struct DarkenCase {
  float factor;
  uint32_t in, out;
};

TEST(Darken, ScalesColourKeepsAlpha) {
  const DarkenCase cases[] = {
      {0.5f, 0xFFC86432u, 0xFF643219u},  // (255, 200, 100, 50) -> (255, 100, 50, 25)
      {2.0f, 0xFFC80000u, 0xFF900000u},  // 400 wraps to 144
      {1.0f, 0x7F123456u, 0x7F123456u},
      {0.0f, 0x7F123456u, 0x7F000000u},
      {0.5f, 0x00C86432u, 0x00C86432u},  // alpha 0: left alone
      {1e12f, 0xFF010101u, 0xFF000000u},  // 1e12 is a multiple of 256
  };
  for (const DarkenCase& c : cases) {
    auto darken = Own(new BDarken(c.factor));
    // dst starts with alpha 0xAB, which must survive. Only the colour channels are written, and
    // nothing at all when the source alpha is 0.
    uint32_t src = c.in, dst = 0xAB000000u;
    darken->Filter(&src, 1, 1, 1, 1, &dst);
    if ((c.in >> 24) == 0)
      EXPECT_EQ(dst, 0xAB000000u) << c.factor;
    else
      EXPECT_EQ(dst, (c.out & 0xFFFFFFu) | 0xAB000000u) << c.factor << ": alpha of dst is not written";
    // In place, the source's own alpha is kept, so the whole expected value applies.
    darken->Filter(&src, 1, 1, 1, 1, &src);
    EXPECT_EQ(src, c.out) << c.factor;
  }
}

// ---- scale ----

float RefCube(float t) { return t > 0 ? t * t * t : 0.0f; }
// A cubic B-spline weight built from four shifted cubes. At x = 0 it gives (8 - 4) / 6 = 2/3; at x
// = 1 and x = -1 it gives 1/6; at x = -2 it gives 0.
float RefW(float x) {
  return (RefCube(x + 2) - 4 * RefCube(x + 1) + 6 * RefCube(x) - 4 * RefCube(x - 1)) * 0.16666667f;
}

// The cubic B-spline resampler written out tap by tap in float.
Pixels NaiveSpline(const Pixels& src, int w, int h, float factor) {
  // The output size truncates factor * size: 13 * 0.7 = 9.1 gives 9, and 13 * 1.37 = 17.81 gives
  // 17.
  const int dw = int(double(factor) * w), dh = int(double(factor) * h);
  // m and o map an output column and row back into source units.
  const float m = float(w) / float(dw), o = float(h) / float(dh);
  Pixels out(size_t(dw) * dh);
  for (int i = 0; i < dh; ++i) {
    // The -0.5 moves to pixel centres. t is the source row at or below, and dy is the fraction
    // past it.
    const float yr = o * float(i) - 0.5f;
    const float t = std::floor(yr), dy = yr - t;
    for (int j = 0; j < dw; ++j) {
      const float xr = m * float(j) - 0.5f;
      const float v = std::floor(xr), dx = xr - v;
      float sum[4] = {0, 0, 0, 0};
      for (int k = -1; k <= 2; ++k)
        for (int l = -1; l <= 2; ++l) {
          // Four taps each way, from one before t to two after it, clamped to the image.
          const int row = std::clamp(int(t) + k, 0, h - 1), col = std::clamp(int(v) + l, 0, w - 1);
          const float weight = RefW(float(k) - dy) * RefW(dx - float(l));
          for (int c = 0; c < 4; ++c) sum[c] += float((src[size_t(row) * w + col] >> (8 * c)) & 0xFF) * weight;
        }
      uint32_t p = 0;
      // Each channel sum is truncated toward zero and kept to its low 8 bits.
      for (int c = 0; c < 4; ++c) p |= (uint32_t(int(sum[c])) & 0xFF) << (8 * c);
      out[size_t(i) * dw + j] = p;
    }
  }
  return out;
}

// Each output pixel takes the source pixel at the truncated back-mapped position, with no
// half-pixel shift.
Pixels NaiveNearest(const Pixels& src, int w, int h, float factor) {
  const int dw = int(double(factor) * w), dh = int(double(factor) * h);
  const float ry = float(h) / float(dh), rx = float(w) / float(dw);
  Pixels out(size_t(dw) * dh);
  for (int i = 0; i < dh; ++i)
    for (int j = 0; j < dw; ++j) out[size_t(i) * dw + j] = src[size_t(int(ry * float(i))) * w + size_t(int(rx * float(j)))];
  return out;
}

TEST(Scale, ModesAgainstReferences) {
  const int w = 13, h = 9;
  const Pixels src = RandomPixels(w, h, 7);
  // Modes 0 and 1 are both checked against the nearest-pixel reference, mode 2 against the spline.
  for (int mode : {0, 1, 2})
    for (float factor : {2.0f, 0.5f, 1.0f, 0.7f, 1.37f}) {
      const Pixels want = mode == 2 ? NaiveSpline(src, w, h, factor) : NaiveNearest(src, w, h, factor);
      const int dw = int(double(factor) * w), dh = int(double(factor) * h);
      Pixels dst(size_t(dw) * dh, 0x12345678u);
      auto scale = Own(new BScale(factor, mode));
      // The destination pitch is dw, the packed output width.
      scale->Filter(src.data(), w, dw, w, h, dst.data());
      EXPECT_EQ(dst, want) << "mode " << mode << " factor " << factor;
      // At factor 1, rx = ry = 1, so the nearest-pixel map is the identity.
      if (mode == 0 && factor == 1.0f) {
        EXPECT_EQ(dst, src);
      }
    }
}

TEST(Scale, OtherModesWriteNothing) {
  const Pixels src = RandomPixels(4, 4, 3);
  // Modes -1 and 3 lie outside 0..2, and the destination keeps its preset pixels.
  for (int mode : {-1, 3}) {
    Pixels dst(16, 0x12345678u);
    auto scale = Own(new BScale(1.0f, mode));
    scale->Filter(src.data(), 4, 4, 4, 4, dst.data());
    EXPECT_EQ(dst, Pixels(16, 0x12345678u)) << mode;
  }
}

// ---- through textures ----

class FilterTextureTest : public filtertest::TextureFixture {};

TEST_F(FilterTextureTest, ApplyFilterToCopyLeavesTheSourceAlone) {
  const Pixels px = RandomPixels(16, 12, 11);
  auto src = Make(16, 12, px);
  ASSERT_TRUE(src);
  auto blur = Own(new BBlur(2));
  auto out = ApplyFilterToCopy(blur.get(), src);
  ASSERT_TRUE(out);
  EXPECT_NE(out, src);
  EXPECT_EQ(Read(src), px);
  EXPECT_EQ(Read(out), NaiveBlur(px, 16, 12, 2));
  // The copy keeps the source's alpha flag.
  EXPECT_EQ(out->HasAlpha(), src->HasAlpha());

  // A filter that does not change the image yields an equal copy; a null source passes through.
  auto none = Own(new BBlur(0));
  EXPECT_EQ(Read(ApplyFilterToCopy(none.get(), src)), px);
  EXPECT_EQ(ApplyFilterToCopy(blur.get(), nullptr), nullptr);
}

TEST_F(FilterTextureTest, ApplyInPlaceAndRefusesSmallDestinations) {
  const Pixels px = RandomPixels(8, 8, 5);
  auto tex = Make(8, 8, px);
  auto darken = Own(new BDarken(0.5f));
  // Source and target may be the same texture.
  ASSERT_TRUE(darken->Apply(tex, tex));
  Pixels want = px;
  // FilterPixel applied pixel by pixel is the reference for the whole-texture pass.
  for (uint32_t& p : want) darken->FilterPixel(&p, &p);
  EXPECT_EQ(Read(tex), want);

  auto small = TTexture::CreateBlank(4, 8, true);
  ASSERT_TRUE(small);
  // A 4x8 target is narrower than the 8x8 source, so Apply refuses and the blank target stays all
  // zero.
  EXPECT_FALSE(darken->Apply(tex, small));
  EXPECT_EQ(Read(small), Pixels(32, 0));
}

TEST_F(FilterTextureTest, AnUnlockableSourceGivesTheUnfilteredCopy) {
  const Pixels px = RandomPixels(8, 8, 9);
  auto src = Make(8, 8, px);
  TTextureLock held;
  uint32_t* p = nullptr;
  int pitch = 0;
  ASSERT_TRUE(held.Lock(src, &p, &pitch));
  auto darken = Own(new BDarken(0.0f));
  // While the lock is held, Apply cannot lock src and answers false. ApplyFilterToCopy still
  // returns a copy, unfiltered, although darken 0 would have cleared the colours.
  EXPECT_FALSE(darken->Apply(src, CloneTexture(src)));
  auto out = ApplyFilterToCopy(darken.get(), src);
  // Released before Read, which needs its own lock.
  held.Release();
  ASSERT_TRUE(out);
  EXPECT_EQ(Read(out), px);
}

TEST_F(FilterTextureTest, ScaleMakesATextureOfTheScaledSize) {
  const Pixels px = RandomPixels(10, 6, 2);
  auto src = Make(10, 6, px);
  auto same = Own(new BScale(1.0f, 2));
  // At factor 1, Scale returns the source object itself.
  EXPECT_EQ(same->Scale(src), src);
  auto half = Own(new BScale(0.5f, 2));
  auto out = half->Scale(src);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->GetWidth(), 5);
  EXPECT_EQ(out->GetHeight(), 3);
  EXPECT_EQ(Read(out), NaiveSpline(px, 10, 6, 0.5f));
  // 0.01 * 10 and 0.01 * 6 both truncate to 0, so no texture is made.
  auto gone = Own(new BScale(0.01f, 0));
  EXPECT_EQ(gone->Scale(src), nullptr);
}

class MaskTest : public filtertest::TextureFixture {
 protected:
  void SetUp() override {
    TextureFixture::SetUp();
    dir_ = std::filesystem::temp_directory_path() / ("qv_mask_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    TextureFixture::TearDown();
  }
  // The mask's own alpha becomes the target's alpha.
  std::string WriteMask(int w, int h, const Pixels& px) {
    const std::string path = (dir_ / "mask.png").string();
    EXPECT_TRUE(imagetest::WriteFile(path, imagetest::EncodePngArgb(w, h, px.data())));
    return "::" + path;
  }
  std::filesystem::path dir_;
};

TEST_F(MaskTest, KeepsColourTakesAlphaFromTheMask) {
  const int w = 8, h = 4;
  Pixels px(w * h);
  // Colour varies per pixel: red i * 8 and green 200 - 3i stay within a byte for i < 32 (at most
  // 248, at least 107).
  for (int i = 0; i < w * h; ++i) px[i] = 0xFF000000u | uint32_t(i * 8) << 16 | uint32_t(200 - i * 3) << 8 | 0x40u;
  Pixels maskPx(w * h);
  for (int i = 0; i < w * h; ++i) {
    // Mask alpha varies by column, 8, 40, ..., 232 (7 * 32 + 8), while the mask's colour is fixed.
    const uint32_t a = uint32_t(i % w) * 32 + 8;
    maskPx[i] = a << 24 | 0x5080A0u;
  }
  auto src = Make(w, h, px);
  auto mask = Own(new BMask(WriteMask(w, h, maskPx).c_str()));
  auto out = ApplyFilterToCopy(mask.get(), src);
  ASSERT_TRUE(out);
  const Pixels got = Read(out);
  for (int i = 0; i < w * h; ++i) {
    EXPECT_EQ(got[i] & 0xFFFFFFu, px[i] & 0xFFFFFFu) << i;
    // The alpha may differ from the mask's by one step.
    EXPECT_NEAR(int(got[i] >> 24), int(maskPx[i] >> 24), 1) << i;
  }
  EXPECT_EQ(Read(src), px);
}

TEST_F(MaskTest, InsideAFrameAnswersFalseAndLeavesTheTarget) {
  const Pixels px = RandomPixels(4, 4, 1);
  auto src = Make(4, 4, px);
  auto dst = CloneTexture(src);
  auto mask = Own(new BMask(WriteMask(4, 4, Pixels(16, 0xFF000000u)).c_str()));
  ASSERT_TRUE(renderer_->BeginDraw(false));
  // While a frame is being drawn, Apply answers false and dst keeps its pixels.
  EXPECT_FALSE(mask->Apply(src, dst));
  renderer_->EndDraw(false);
  EXPECT_EQ(Read(dst), px);
}

TEST_F(MaskTest, AMissingMaskDrawsNoMask) {
  Pixels px(16, 0xFF336699u);
  auto src = Make(4, 4, px);
  auto dst = TTexture::CreateBlank(4, 4, true);
  auto mask = Own(new BMask("::/nonexistent/mask.png"));
  // A mask path that does not exist still lets Apply succeed.
  EXPECT_TRUE(mask->Apply(src, dst));
  // The mode-4 block starts from a cleared screen, so without a mask every alpha is 0.
  for (uint32_t p : Read(dst)) EXPECT_EQ(p, 0x00336699u);
}

}  // namespace

namespace {

// The sample content's soft mask: opaque in the middle, clear in the corners, colour untouched.
TEST_F(MaskTest, TheContentMaskFadesTheEdges) {
  const Pixels px(128 * 128, 0xFF4080C0u);
  auto src = Make(128, 128, px);
  auto mask = Own(new BMask(("::" + std::string(QV_CONTENT_STAGE) + "/anim/softmask.png").c_str()));
  auto out = ApplyFilterToCopy(mask.get(), src);
  ASSERT_TRUE(out);
  const Pixels got = Read(out);
  // The centre pixel (64, 64) is fully opaque and the corners clear, with the colour unchanged in
  // both.
  EXPECT_EQ(got[64 * 128 + 64], 0xFF4080C0u);
  EXPECT_EQ(got[0], 0x004080C0u);
  EXPECT_EQ(got[127 * 128 + 127], 0x004080C0u);
  // Index 64 * 128 + 1 is column 1 of row 64; its alpha must lie strictly between 0 and 255.
  const uint32_t edge = got[64 * 128 + 1] >> 24;  // near the edge of the circle: fading
  EXPECT_GT(edge, 0u);
  EXPECT_LT(edge, 255u);
}

}  // namespace
