// The vector rasteriser on the real stack (software device, headless window, real textures):
// coverage and colour ramps into memory targets, stroke and fill layers, shear and rotation, the
// glyph cache, the bounds of the coverage window and the row table, calibration against the
// device's line rule, and the built-in font against FreeType.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "ScreenFixture.h"
#include "app/TPlatformImpl.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "gfx/TTexture.h"
#include "support/texturepixels.h"
#include "text/TQvMiniVecDraw.h"
#include "text/TVecFont.h"
#include "text/builtinfont.h"
#include "text/mvec.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using testsupport::TexturePixels;

// Outlines in font units; stored values are 1/128 unit.
struct Path {
  std::vector<uint8_t> bytes;
  mvec::OutlineWriter w{bytes};
  Path() = default;
  Path(const Path&) = delete;
  static int16_t V(float units) { return int16_t(std::lround(units * mvec::kUnitDivisor)); }
  Path& Move(float x, float y) {
    w.Point(mvec::kMoveTo, V(x), V(y));
    return *this;
  }
  Path& Line(float x, float y) {
    w.Point(mvec::kLineTo, V(x), V(y));
    return *this;
  }
  Path& Fill(uint8_t c) {
    w.Byte(mvec::kFill);
    w.Byte(c);
    return *this;
  }
  Path& Rect(float l, float t, float r, float b) {
    Move(l, t);
    if (bytes.size() == 5) Fill(1);
    return Line(r, t).Line(r, b).Line(l, b).Line(l, t);
  }
  const uint8_t* End() {
    w.Byte(mvec::kEnd);
    return bytes.data();
  }
};


uint32_t Alpha(uint32_t argb) { return argb >> 24; }

// Quarter pixels per font unit for text of a nominal size, as layout sizes it.
float ScaleFor(const TVecFont& font, float pixels) {
  return TVecFont::GetBodyFraction() * pixels * 4.0f / (font.GetAscent() + font.GetDescent());
}

// A star of n points between two radii: nearly every segment crosses sub-rows, so it makes about
// 2n edges.
void Star(Path& p, float cx, float cy, float outer, float inner, int n) {
  for (int i = 0; i <= 2 * n; ++i) {
    const float a = float(M_PI) * float(i % (2 * n)) / float(n);
    const float r = i % 2 ? inner : outer;
    if (i == 0) {
      p.Move(cx + r * std::cos(a), cy + r * std::sin(a));
      p.Fill(1);
    } else {
      p.Line(cx + r * std::cos(a), cy + r * std::sin(a));
    }
  }
}

class VecDrawTest : public texttest::ScreenFixture {
 protected:
  void TearDown() override {
    draw_.reset();
    ScreenFixture::TearDown();
  }

  // A fresh rasteriser (the platform's own one is checked by the calibration tests).
  TQvMiniVecDraw& Draw() {
    if (!draw_) draw_ = std::make_unique<TQvMiniVecDraw>();
    return *draw_;
  }

  std::shared_ptr<TTexture> Canvas(int w, int h, uint32_t fill = 0) {
    std::vector<uint32_t> px(size_t(w) * size_t(h), fill);
    auto t = TTexture::CreateFromPixels(w, h, px.data(), true);
    EXPECT_TRUE(t);
    return t;
  }
  static uint32_t At(const std::shared_ptr<TTexture>& t, int x, int y) {
    return TexturePixels(t)[size_t(y) * size_t(t->GetWidth()) + size_t(x)];
  }
  // Draws one outline into a target with its pen (quarter pixels) at the origin (pixels).
  void DrawInto(TQvMiniVecDraw& d, const std::shared_ptr<TTexture>& t, float ox, float oy, const uint8_t* outline,
                int penX = 0, int penY = 0) {
    ASSERT_TRUE(d.BeginText(ox, oy, t));
    d.DrawOutline(outline, penX, penY);
    d.EndText();
  }
  // The box of pixels with at least this alpha: left, top, right, bottom (inclusive); all -1 when
  // empty.
  static std::vector<int> InkBox(const std::shared_ptr<TTexture>& t, uint32_t minAlpha = 1) {
    const std::vector<uint32_t> px = TexturePixels(t);
    const int w = t->GetWidth();
    std::vector<int> box{-1, -1, -1, -1};
    for (size_t i = 0; i < px.size(); ++i) {
      if (Alpha(px[i]) < minAlpha) continue;
      const int x = int(i % size_t(w)), y = int(i / size_t(w));
      if (box[0] < 0) box = {x, y, x, y};
      box[0] = std::min(box[0], x);
      box[1] = std::min(box[1], y);
      box[2] = std::max(box[2], x);
      box[3] = std::max(box[3], y);
    }
    return box;
  }

  std::unique_ptr<TQvMiniVecDraw> draw_;
};

// ---- coverage into memory targets ----

// Sub-rows sample at whole quarter rows y with y0 < y <= y1, so a pixel row's four samples are
// quarter rows 0..3: a box from -1/8 to 7/8 of a pixel covers exactly one pixel row.
struct CoverageCase {
  const char* name;
  float width;       // pixels covered in x (at scale 4: font units are pixels)
  bool copy;         // copy mode
  uint32_t below;    // the target's pixel before drawing
  uint32_t expected; // the pixel after
};

class Coverage : public VecDrawTest, public ::testing::WithParamInterface<CoverageCase> {};

TEST_P(Coverage, PixelFromCoverageAndMode) {
  const CoverageCase& c = GetParam();
  TQvMiniVecDraw& d = Draw();
  d.scaleX = d.scaleY = 4.0f;
  d.copyMode = c.copy;
  d.SetColor(1, TColor(1.0f, 0.5f, 0.0f, 200 / 255.0f), 1.0f);
  auto t = Canvas(16, 8, c.below);
  Path p;
  p.Rect(0, -0.125f, c.width, 0.875f);
  DrawInto(d, t, 4, 3, p.End());
  EXPECT_EQ(At(t, 4, 3), c.expected) << std::hex << At(t, 4, 3);
  // Neighbours untouched.
  EXPECT_EQ(At(t, 3, 3), c.below);
  EXPECT_EQ(At(t, 4, 2), c.below);
  EXPECT_EQ(At(t, 4, 4), c.below);
}

// Colour (255, 127, 0); alpha A = 200; half coverage (128 * 200) >> 8 = 100.
// Blend over opaque blue (0, 0, 255): channel = (src * a + dst * (255 - a)) / 255, alpha kept.
INSTANTIATE_TEST_SUITE_P(
    VecDraw, Coverage,
    ::testing::Values(CoverageCase{"FullCopy", 1.0f, true, 0x00000000u, 0xC8FF7F00u},
                      CoverageCase{"HalfCopy", 0.5f, true, 0xFF0000FFu, 0x64FF7F00u},
                      CoverageCase{"FullBlend", 1.0f, false, 0xFF0000FFu,
                                   0xFF000000u | (((255u * 200) / 255) << 16) | (((127u * 200) / 255) << 8) |
                                       ((255u * 55) / 255)},
                      CoverageCase{"HalfBlend", 0.5f, false, 0xFF0000FFu,
                                   0xFF000000u | (((255u * 100) / 255) << 16) | (((127u * 100) / 255) << 8) |
                                       ((255u * 155) / 255)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(VecDrawTest, SpansClipAtTheWidthAndRowsOutsideAreSkipped) {
  TQvMiniVecDraw& d = Draw();
  d.scaleX = d.scaleY = 4.0f;
  d.copyMode = true;
  d.SetColor(1, TColor(1, 1, 1, 1), 1.0f);
  auto t = Canvas(8, 4);
  Path p;
  p.Rect(-20, -20, 40, 0.875f);  // far wider than the target, rows -20..0 from the pen
  DrawInto(d, t, 2, 1, p.End());
  const std::vector<uint32_t> px = TexturePixels(t);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(px[size_t(y) * 8 + size_t(x)], y <= 1 ? 0xFFFFFFFFu : 0u) << x << "," << y;
  // Entirely below and to the right: nothing is written anywhere.
  auto u = Canvas(8, 4);
  DrawInto(d, u, 100, 100, p.bytes.data());
  DrawInto(d, u, -100, 2, p.bytes.data());
  for (uint32_t v : TexturePixels(u)) EXPECT_EQ(v, 0u);
}

// An outline ends at the end command, at a byte that is no command, or not at all (null).
TEST_F(VecDrawTest, OutlineEndsAtAnUnknownCommandOrNull) {
  TQvMiniVecDraw& d = Draw();
  d.scaleX = d.scaleY = 4.0f;
  d.copyMode = true;
  d.SetColor(1, TColor(1, 1, 1, 1), 1.0f);
  Path whole;
  whole.Rect(0, -0.125f, 4, 0.875f).Rect(6, -0.125f, 8, 0.875f);
  whole.End();
  Path cut;
  cut.Rect(0, -0.125f, 4, 0.875f);
  cut.w.Byte(0xEE);  // what follows is never read as commands
  cut.Rect(6, -0.125f, 8, 0.875f);
  cut.End();
  auto a = Canvas(16, 4), b = Canvas(16, 4);
  DrawInto(d, a, 2, 1, whole.bytes.data());
  DrawInto(d, b, 2, 1, cut.bytes.data());
  DrawInto(d, b, 2, 1, nullptr);
  EXPECT_EQ(InkBox(a), (std::vector<int>{2, 1, 9, 1}));
  EXPECT_EQ(InkBox(b), (std::vector<int>{2, 1, 5, 1}));
  EXPECT_EQ(d.GetStats().rasterised, 2);
}

// ---- layers ----

TEST_F(VecDrawTest, OutlineBoldAndFillLayersInTheirColours) {
  TQvMiniVecDraw& d = Draw();
  d.scaleX = d.scaleY = 4.0f;
  d.copyMode = true;
  d.strokeWidth[0] = 3.0f;  // outline stroke, colour 255, slot 0
  d.strokeWidth[1] = 1.5f;  // bold stroke, colour 254, slot 1
  d.SetColor(255, TColor(1, 0, 0, 1), 1.0f);
  d.SetColor(254, TColor(0, 1, 0, 1), 1.0f);
  d.SetColor(1, TColor(0, 0, 1, 1), 1.0f);
  auto t = Canvas(48, 48);
  Path p;
  p.Rect(0, -0.125f, 20, 19.875f);  // pixel rows 14..33 exactly (see Coverage)
  DrawInto(d, t, 14, 14, p.End());
  EXPECT_EQ(At(t, 24, 24), 0xFF0000FFu);  // fill over both strokes
  EXPECT_EQ(At(t, 24, 14), 0xFF0000FFu);  // the top row of the fill
  EXPECT_EQ(At(t, 24, 13), 0xFF00FF00u);  // one pixel outside: the bold stroke lies above the outline
  EXPECT_EQ(At(t, 24, 11), 0xFFFF0000u);  // three pixels out: only the outline reaches
  EXPECT_EQ(At(t, 24, 10), 0u);
  EXPECT_EQ(At(t, 33, 24), 0xFF0000FFu);  // the right edge lies at x = 34
  EXPECT_EQ(At(t, 34, 24), 0xFF00FF00u);
  EXPECT_EQ(At(t, 36, 24), 0xFFFF0000u);
  EXPECT_EQ(At(t, 37, 24), 0u);
}

TEST_F(VecDrawTest, ItalicShearsAndRotationTurns) {
  // A bar 2 wide and 24 tall standing on the baseline.
  Path bar;
  bar.Rect(0, -24, 2, 0);
  bar.End();
  auto drawBar = [&](bool italic, float angle) {
    draw_.reset();
    TQvMiniVecDraw& d = Draw();
    d.scaleX = d.scaleY = 4.0f;
    d.copyMode = true;
    d.italic = italic;
    d.cosine = std::cos(angle);
    d.sine = std::sin(angle);
    d.SetColor(1, TColor(1, 1, 1, 1), 1.0f);
    auto t = Canvas(64, 64);
    DrawInto(d, t, 32, 32, bar.bytes.data());
    return t;
  };
  auto upright = drawBar(false, 0);
  EXPECT_EQ(InkBox(upright, 128), (std::vector<int>{32, 8, 33, 31}));
  // Shear: x -= y / 3, so the top (y = -24) moves 8 pixels right and the foot stays; row 9 lies
  // about 22.5 above the baseline, 7.5 pixels right.
  auto slanted = drawBar(true, 0);
  const std::vector<uint32_t> px = TexturePixels(slanted);
  auto inkInRow = [&](int y) {
    int first = -1;
    for (int x = 0; x < 64; ++x)
      if (Alpha(px[size_t(y) * 64 + size_t(x)]) > 128) {
        first = x;
        break;
      }
    return first;
  };
  EXPECT_EQ(inkInRow(31), 32);
  EXPECT_EQ(inkInRow(9), 40);
  // A quarter turn (y down, so positive angles turn clockwise): the bar points right of the pen.
  auto turned = drawBar(false, float(M_PI / 2));
  EXPECT_EQ(InkBox(turned, 128), (std::vector<int>{32, 32, 55, 33}));
}

// ---- one-colour fills ----

// A one-colour outline is filled from per-quarter-pixel parity bits; the same outline with a second
// layer holding only a line drawn there and back (it covers nothing) goes through the layer walk
// instead. Both must light the same pixels, also for an open contour, where the parity fill hands
// over to the walk.
struct TwinCase {
  const char* name;
  float pixels;
  bool italic;
  float angle;
  bool blend;
};

class OneColourFill : public VecDrawTest, public ::testing::WithParamInterface<TwinCase> {};

TEST_P(OneColourFill, MatchesTheLayerWalk) {
  const TwinCase& c = GetParam();
  TVecFont font{std::vector<uint8_t>(GetBuiltinFont().begin(), GetBuiltinFont().end())};
  TQvMiniVecDraw& d = Draw();
  d.scaleX = d.scaleY = ScaleFor(font, c.pixels);
  d.italic = c.italic;
  d.cosine = std::cos(c.angle);
  d.sine = std::sin(c.angle);
  d.copyMode = !c.blend;
  d.SetColor(1, TColor(0.9f, 0.6f, 0.3f, 1.0f), c.blend ? 0.8f : 1.0f);
  const int size = int(3 * c.pixels);
  auto render = [&](const uint8_t* outline, float phase) {
    d.ClearCache();  // the twins are built at addresses that come again
    auto t = Canvas(size, size, 0x80402010u);
    DrawInto(d, t, c.pixels + phase, 2 * c.pixels, outline);
    return TexturePixels(t);
  };
  std::vector<uint8_t> open;  // a triangle whose last side is missing
  {
    mvec::OutlineWriter w{open};
    w.Point(mvec::kMoveTo, Path::V(0), Path::V(-20));
    w.Byte(mvec::kFill);
    w.Byte(1);
    w.Point(mvec::kLineTo, Path::V(15), Path::V(5));
    w.Point(mvec::kLineTo, Path::V(-10), Path::V(2));
    w.Byte(mvec::kEnd);
  }
  std::vector<std::vector<uint8_t>> outlines{open};
  for (int g = 0; g < font.GetGlyphCount(); ++g)
    if (const uint8_t* o = font.GetOutline(g)) outlines.emplace_back(o, o + font.GetOutlineSize(g));
  int inked = 0;
  for (size_t i = 0; i < outlines.size(); ++i) {
    std::vector<uint8_t> twin = outlines[i];
    ASSERT_EQ(twin.back(), mvec::kEnd);
    twin.pop_back();
    mvec::OutlineWriter w{twin};
    w.Byte(mvec::kLayer);
    w.Point(mvec::kMoveTo, Path::V(-3), Path::V(-255));
    w.Byte(mvec::kFill);
    w.Byte(1);
    w.Point(mvec::kLineTo, Path::V(-3), Path::V(255));
    w.Point(mvec::kLineTo, Path::V(-3), Path::V(-255));
    w.Byte(mvec::kEnd);
    const float phase = 0.25f * float(i % 4);
    const std::vector<uint32_t> parity = render(outlines[i].data(), phase), walked = render(twin.data(), phase);
    ASSERT_EQ(parity.size(), walked.size());
    int differ = 0;
    for (size_t k = 0; k < parity.size(); ++k) differ += parity[k] != walked[k];
    EXPECT_EQ(differ, 0) << "outline " << i << " at x phase " << phase;
    inked += parity != std::vector<uint32_t>(parity.size(), 0x80402010u);
  }
  EXPECT_GT(inked, int(outlines.size()) * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(VecDraw, OneColourFill,
                         ::testing::Values(TwinCase{"Small", 9, false, 0, true}, TwinCase{"Text", 16, false, 0, true},
                                           TwinCase{"CopiedLarge", 48, false, 0, false},
                                           TwinCase{"ItalicTurned", 20, true, 0.5f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the glyph cache ----

TEST_F(VecDrawTest, SameGlyphTwiceIsReplayedIdenticallyAnotherPhaseIsRasterised) {
  TVecFont font{std::vector<uint8_t>(GetBuiltinFont().begin(), GetBuiltinFont().end())};
  const uint8_t* g = font.GetOutline(font.FindGlyph('g'));
  ASSERT_NE(g, nullptr);
  TQvMiniVecDraw& d = Draw();
  d.scaleX = d.scaleY = ScaleFor(font, 24);
  d.copyMode = true;
  d.SetColor(1, TColor(1, 1, 1, 1), 1.0f);
  auto t = Canvas(128, 48);
  ASSERT_TRUE(d.BeginText(4, 30, t));
  d.DrawOutline(g, 0, 0);
  d.DrawOutline(g, 4 * 40, 0);
  EXPECT_EQ(d.GetStats().rasterised, 1);
  EXPECT_EQ(d.GetStats().replayed, 1);
  d.DrawOutline(g, 4 * 80 + 2, 0);  // half a pixel further: another x phase
  EXPECT_EQ(d.GetStats().rasterised, 2);
  d.EndText();
  const std::vector<uint32_t> px = TexturePixels(t);
  bool ink = false, differs = false;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 40; ++x) {
      const uint32_t a = px[size_t(y) * 128 + size_t(x)], b = px[size_t(y) * 128 + size_t(x + 40)];
      EXPECT_EQ(a, b) << x << "," << y;
      ink |= a != 0;
      differs |= a != px[size_t(y) * 128 + size_t(x + 80)];
    }
  EXPECT_TRUE(ink);
  EXPECT_TRUE(differs);
}

TEST_F(VecDrawTest, OutlineBeyondTheEdgeArrayIsParsedAgainWithTheSameResult) {
  Path p;
  Star(p, 0, 0, 30, 20, 350);
  p.End();
  auto render = [&](TQvMiniVecDraw& d) {
    d.scaleX = d.scaleY = 4.0f;
    d.copyMode = true;
    d.SetColor(1, TColor(1, 1, 1, 1), 1.0f);
    auto t = Canvas(64, 64);
    DrawInto(d, t, 32, 32, p.bytes.data(), 1, 2);
    return TexturePixels(t);
  };
  TQvMiniVecDraw fresh;
  EXPECT_EQ(fresh.GetEdgeCapacity(), TQvMiniVecDraw::kInitialEdges);
  const std::vector<uint32_t> first = render(fresh);
  EXPECT_EQ(fresh.GetStats().restarts, 1);
  EXPECT_EQ(fresh.GetEdgeCapacity(), 1024);

  TQvMiniVecDraw roomy;
  render(roomy);
  roomy.ClearCache();
  const std::vector<uint32_t> second = render(roomy);
  EXPECT_EQ(roomy.GetStats().restarts, 1);  // only the first time
  EXPECT_EQ(roomy.GetStats().rasterised, 2);
  EXPECT_EQ(first, second);
  EXPECT_GT(std::count_if(first.begin(), first.end(), [](uint32_t v) { return v == 0xFFFFFFFFu; }), 1000);
}

TEST_F(VecDrawTest, CacheEmptiesAtItsLimitAndRefills) {
  TVecFont font{std::vector<uint8_t>(GetBuiltinFont().begin(), GetBuiltinFont().end())};
  TQvMiniVecDraw& d = Draw();
  d.SetCacheLimit(1);  // passed as soon as the cache holds any span
  d.copyMode = true;
  d.SetColor(1, TColor(1, 1, 1, 1), 1.0f);
  const uint8_t* a = font.GetOutline(font.FindGlyph('a'));
  const uint8_t* b = font.GetOutline(font.FindGlyph('b'));
  d.scaleX = d.scaleY = ScaleFor(font, 24);
  auto t = Canvas(64, 64), u = Canvas(64, 64);
  DrawInto(d, t, 8, 40, a);
  EXPECT_EQ(d.GetStats().cacheClears, 0);
  DrawInto(d, t, 8, 40, b);  // the storage passed the limit: emptied first
  EXPECT_EQ(d.GetStats().cacheClears, 1);
  EXPECT_EQ(d.GetStats().rasterised, 2);
  DrawInto(d, u, 8, 40, a);  // gone from the cache: rasterised again, same pixels
  EXPECT_EQ(d.GetStats().rasterised, 3);
  d.SetCacheLimit(TQvMiniVecDraw::kDefaultCacheLimit);
  DrawInto(d, u, 8, 40, a);
  EXPECT_EQ(d.GetStats().replayed, 1);
  auto v = Canvas(64, 64);
  DrawInto(d, v, 8, 40, a);
  TQvMiniVecDraw other;
  other.copyMode = true;
  other.scaleX = other.scaleY = ScaleFor(font, 24);
  other.SetColor(1, TColor(1, 1, 1, 1), 1.0f);
  auto w = Canvas(64, 64);
  DrawInto(other, w, 8, 40, a);
  EXPECT_EQ(TexturePixels(v), TexturePixels(w));
  EXPECT_GT(d.GetSpanStorageBytes(), 0u);
}

// ---- bounds of the coverage window and the row table ----

// The coverage window holds 1,600 pixels left of the pen pixel and 1,599 right of it; runs past
// either end are cut at the window's last cells.
struct WindowCase {
  const char* name;
  float originX;
  float scaleX, right;    // the run from -50 units to right
  int firstInk, lastInk;  // inclusive, in target pixels
  uint32_t last;          // the last pixel's value
};

class CoverageWindow : public VecDrawTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(CoverageWindow, RunsAreCutAtBothEnds) {
  const WindowCase& c = GetParam();
  TQvMiniVecDraw& d = Draw();
  d.scaleX = c.scaleX;
  d.scaleY = 4.0f;
  d.copyMode = true;
  d.SetColor(1, TColor(1, 1, 1, 1), 1.0f);
  auto t = Canvas(2048, 2);
  Path p;
  p.Rect(-50, -0.125f, c.right, 0.875f);
  DrawInto(d, t, c.originX, 0, p.End());
  const std::vector<uint32_t> px = TexturePixels(t);
  for (int x = 0; x < 2048; ++x) {
    const bool in = x >= c.firstInk && x <= c.lastInk;
    ASSERT_EQ(px[size_t(x)], x == c.lastInk ? c.last : in ? 0xFFFFFFFFu : 0u) << x;
    ASSERT_EQ(px[2048 + size_t(x)], 0u) << x;
  }
}

INSTANTIATE_TEST_SUITE_P(VecDraw, CoverageWindow,
                         ::testing::Values(WindowCase{"LeftEnd", 1700, 400, 50, 100, 2047, 0xFFFFFFFFu},
                                           WindowCase{"RightEnd", 300, 400, 50, 0, 1899, 0xFFFFFFFFu},
                                           WindowCase{"Both", 1600, 400, 50, 0, 2047, 0xFFFFFFFFu},
                                           // Ends half-way through the window's last cell.
                                           WindowCase{"InLastCell", 300, 32, 199.9375f, 0, 1899, 0x7FFFFFFFu}),
                         [](const auto& info) { return std::string(info.param.name); });

// Outline coordinates stay within 256 units, so only a turned path reaches beyond the rows that
// its vertical scale would suggest: a long underline (its horizontal scale grows with the run)
// turned a quarter turn either way.
struct TurnedCase {
  const char* name;
  float sine;
  float originY;
  int top, bottom;
};

class TurnedUnderline : public VecDrawTest, public ::testing::WithParamInterface<TurnedCase> {};

TEST_P(TurnedUnderline, IsDrawnWhole) {
  const TurnedCase& c = GetParam();
  TQvMiniVecDraw& d = Draw();
  d.copyMode = true;
  d.SetColor(1, TColor(1, 1, 1, 1), 1.0f);
  d.scaleX = 4.0f * 1500.0f;
  d.scaleY = 1.0f;
  d.cosine = 0.0f;
  d.sine = c.sine;
  Path underline;
  underline.Rect(0, 8, 1, 11);
  auto t = Canvas(16, 2000);
  DrawInto(d, t, 10, c.originY, underline.End());
  const std::vector<int> box = InkBox(t, 128);
  EXPECT_EQ(box[1], c.top);
  EXPECT_EQ(box[3], c.bottom);
  EXPECT_GE(box[0], 6);
  EXPECT_LE(box[2], 12);
}

INSTANTIATE_TEST_SUITE_P(VecDraw, TurnedUnderline,
                         ::testing::Values(TurnedCase{"Down", 1.0f, 200, 200, 1699},
                                           TurnedCase{"Up", -1.0f, 1800, 300, 1799}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- calibration on the device ----

TEST_F(VecDrawTest, PlatformCalibratesAtEverySetUpAndFindsAMatch) {
  TQvMiniVecDraw* d = impl_->mVectorDraw;
  ASSERT_NE(d, nullptr);
  // The device lights the pixels whose centres lie inside a line's one-pixel-wide quad (top-left
  // rule); the last matching probe wins among equals: a = 3, b = 4, c = 2.
  EXPECT_FLOAT_EQ(d->GetOffsetX0(), -0.25f);
  EXPECT_FLOAT_EQ(d->GetOffsetX1(), 0.0f);
  EXPECT_FLOAT_EQ(d->GetOffsetY(), 0.5f);
  EXPECT_EQ(d->GetBatchSize(), TQvMiniVecDraw::kFullBatch);
  d->SetPixelOffsets(1, 1, 1);
  impl_->SetDisplayMode(640, 480, false);
  EXPECT_EQ(impl_->mVectorDraw, d);
  EXPECT_FLOAT_EQ(d->GetOffsetX0(), -0.25f);
}

// Without video memory for the probe target every probe fails: the fallback offsets apply, the
// batch shrinks and the calibration runs once more (failing again).
TEST_F(VecDrawTest, FailedRenderTargetGivesFallbackOffsetsAndSmallBatches) {
  TQvMiniVecDraw& d = Draw();
  winshim::testing::SetVideoMemory(winshim::testing::GetVideoMemoryUsed());
  d.Calibrate();
  winshim::testing::SetVideoMemory(uint64_t(1) << 32);
  EXPECT_FLOAT_EQ(d.GetOffsetX0(), -0.75f);
  EXPECT_FLOAT_EQ(d.GetOffsetX1(), -0.75f);
  EXPECT_FLOAT_EQ(d.GetOffsetY(), 0.25f);
  EXPECT_EQ(d.GetBatchSize(), TQvMiniVecDraw::kFallbackBatch);
  EXPECT_EQ(d.GetStats().calibrations, 2);
  // Once the device can draw again, the next set-up finds its match with the small batch.
  d.Calibrate();
  EXPECT_EQ(d.GetStats().calibrations, 3);
  EXPECT_FLOAT_EQ(d.GetOffsetX0(), -0.25f);
  EXPECT_FLOAT_EQ(d.GetOffsetY(), 0.5f);
  EXPECT_EQ(d.GetBatchSize(), TQvMiniVecDraw::kFallbackBatch);
}

// Spans drawn on the screen as line lists light the same pixels, in the same colours, as spans
// written into a memory target.
TEST_F(VecDrawTest, ScreenLinesMatchMemoryTargetAfterCalibration) {
  TVecFont font{std::vector<uint8_t>(GetBuiltinFont().begin(), GetBuiltinFont().end())};
  TQvMiniVecDraw* d = impl_->mVectorDraw;
  ASSERT_NE(d, nullptr);
  const char* text = "Quartz &@g";
  auto drawText = [&](const std::shared_ptr<TTexture>& target) {
    d->scaleX = d->scaleY = 4.0f * 20.0f / 64.0f;
    d->SetColor(1, TColor(1.0f, 0.8f, 0.2f, 1.0f), 0.9f);
    ASSERT_TRUE(d->BeginText(10.5f, 40.25f, target));
    int pen = 0;
    for (const char* c = text; *c; ++c) {
      const int g = font.FindGlyph(uint8_t(*c));
      d->DrawOutline(font.GetOutline(g), pen, 0);
      pen += int(std::lround(font.GetAdvance(g) * d->scaleX));
    }
    d->EndText();
  };
  auto memory = Canvas(300, 64, 0xFF000000u);
  drawText(memory);

  auto screen = TTexture::CreateBlank(300, 64, true);
  ASSERT_TRUE(screen);
  ASSERT_TRUE(renderer_->BeginRenderTarget(screen, 0));
  renderer_->FillRect(TRect(0, 0, 300, 64), TColor(0, 0, 0, 1), nullptr);
  ASSERT_TRUE(renderer_->Begin2d());
  drawText(nullptr);
  renderer_->End2d();
  renderer_->EndRenderTarget();

  const std::vector<uint32_t> a = TexturePixels(memory), b = TexturePixels(screen);
  ASSERT_EQ(a.size(), b.size());
  int ink = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    for (int s = 0; s < 24; s += 8)
      ASSERT_NEAR(int((a[i] >> s) & 255), int((b[i] >> s) & 255), 1) << "pixel " << i % 300 << "," << i / 300;
    ink += (a[i] & 0xFFFFFF) != 0;
  }
  EXPECT_GT(ink, 300);
}

// ---- the built-in font against FreeType ----

TEST_F(VecDrawTest, BuiltinFontMatchesFreeTypeWithoutHoles) {
  constexpr int kPx = 32;
  TVecFont font{std::vector<uint8_t>(GetBuiltinFont().begin(), GetBuiltinFont().end())};
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  ASSERT_EQ(FT_New_Face(lib, DEJAVU_SANS, 0, &face), 0);
  ASSERT_EQ(FT_Set_Pixel_Sizes(face, 0, kPx), 0);
  // Font units per em of the built-in font, from one advance.
  const int w = font.FindGlyph('W');
  ASSERT_EQ(FT_Load_Char(face, 'W', FT_LOAD_NO_SCALE), 0);
  const double unitsPerEm = font.GetAdvance(w) * face->units_per_EM / double(face->glyph->metrics.horiAdvance);

  TQvMiniVecDraw& d = Draw();
  d.scaleX = d.scaleY = float(4.0 * kPx / unitsPerEm);
  d.copyMode = true;
  d.SetColor(1, TColor(1, 1, 1, 1), 1.0f);
  constexpr int kSize = 96, kPen = 24, kBase = 64;
  double totalDiff = 0;
  long totalInk = 0;
  int glyphs = 0;
  for (int g = 0; g < font.GetGlyphCount(); ++g) {
    const uint32_t code = [&] {
      for (uint32_t c = 0; c < 0x10000; ++c)
        if (font.FindGlyph(c) == g) return c;
      return 0u;
    }();
    const unsigned ftIndex = FT_Get_Char_Index(face, code);
    if (!ftIndex || FT_Load_Glyph(face, ftIndex, FT_LOAD_NO_HINTING) || FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL))
      continue;
    const FT_Bitmap& bm = face->glyph->bitmap;
    std::vector<int> ref(size_t(kSize) * kSize, 0);
    for (unsigned y = 0; y < bm.rows; ++y)
      for (unsigned x = 0; x < bm.width; ++x) {
        const int px = kPen + face->glyph->bitmap_left + int(x), py = kBase - face->glyph->bitmap_top + int(y);
        if (px >= 0 && py >= 0 && px < kSize && py < kSize)
          ref[size_t(py) * kSize + size_t(px)] = bm.buffer[size_t(y) * size_t(bm.pitch) + x];
      }
    auto t = Canvas(kSize, kSize);
    DrawInto(d, t, kPen, kBase, font.GetOutline(g));
    const std::vector<uint32_t> px = TexturePixels(t);
    double diff = 0;
    long ink = 0;
    int holes = 0;
    for (size_t i = 0; i < px.size(); ++i) {
      const int ours = int(Alpha(px[i]));
      diff += std::abs(ours - ref[i]);
      ink += ref[i];
      if (ref[i] == 255 && ours < 128) ++holes;
    }
    EXPECT_EQ(holes, 0) << "U+" << std::hex << code;
    if (ink > 0) {
      EXPECT_LT(diff / double(ink), 0.2) << "U+" << std::hex << code;
    }
    totalDiff += diff;
    totalInk += ink;
    ++glyphs;
  }
  EXPECT_GT(glyphs, 300);
  EXPECT_LT(totalDiff / double(totalInk), 0.1);
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}

}  // namespace
