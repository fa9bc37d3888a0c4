// MVC4 fonts on synthetic data: metric rules, lookup, neutral answers and damaged files.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_test_util.h"
#include "text/TVecFont.h"
#include "text/mvec.h"

namespace {

// Stored metrics and coordinates are in 1/128 of a font unit, so a top of 70 units is written as
// 8960.
constexpr int kUnit = 128;

// A glyph with metrics in whole font units and a square outline unless one is given.
mvec::Glyph G(uint32_t code, int xmin, int xmax, int top, int bottom, int advance,
              std::vector<uint8_t> outline = {}) {
  // Metrics are y-down, so a glyph reaching `top` units above the baseline stores ymin = -top and
  // one reaching `bottom` below stores ymax = bottom; a negative top, as for '_', puts ymin below
  // the baseline.
  mvec::Glyph g;
  g.code = code;
  g.xmin = static_cast<int16_t>(xmin * kUnit);
  g.xmax = static_cast<int16_t>(xmax * kUnit);
  g.ymin = static_cast<int16_t>(-top * kUnit);
  g.ymax = static_cast<int16_t>(bottom * kUnit);
  g.advance = static_cast<int16_t>(advance * kUnit);
  // The default outline costs 23 bytes (move 1 + 4, fill 2, three line-tos of 5, end 1), the size
  // that LookupAndMetricsInFontUnits expects for 'p'.
  if (outline.empty()) {
    mvec::OutlineWriter w(g.outline);
    w.Point(mvec::kMoveTo, 0, 0);
    w.Byte(mvec::kFill);
    w.Byte(1);
    w.Point(mvec::kLineTo, 256, 0);
    w.Point(mvec::kLineTo, 256, -256);
    w.Point(mvec::kLineTo, 0, 0);
    w.Byte(mvec::kEnd);
  } else {
    g.outline = std::move(outline);
  }
  return g;
}

// Exactly sized, so that a read past the end shows under the address sanitizer.
std::vector<uint8_t> Exact(std::vector<uint8_t> data) {
  data.shrink_to_fit();
  return data;
}

// 'W' tops out at 70; 'p' reaches 40 below the baseline, further than 'y'; '_' and a non-ASCII
// glyph reach further still but do not count.
std::vector<mvec::Glyph> MetricGlyphs() {
  // Codes are in ascending order, so glyph indices follow the list: ' ' is 0, 'W' 1, '_' 2, 'p' 3,
  // 'y' 4, 0x104 is 5; the damage cases below address glyphs by these indices.
  return {
      G(' ', 0, 0, 0, 0, 30, {mvec::kEnd}),
      G('W', 1, 90, 70, 0, 92),
      G('_', 0, 50, -10, 60, 50),
      G('p', 5, 50, 50, 40, 55),
      G('y', 2, 48, 50, 20, 50),
      G(0x104, 0, 60, 70, 90, 60),
  };
}

TEST(VecFont, AscentFromWDescentFromAsciiWithoutUnderscore) {
  TVecFont font(Exact(mvec::Write(MetricGlyphs())));
  ASSERT_EQ(font.GetGlyphCount(), 6);
  EXPECT_FLOAT_EQ(font.GetAscent(), 70);
  EXPECT_FLOAT_EQ(font.GetDescent(), 40);
  EXPECT_FLOAT_EQ(font.GetBodyFraction(), 0.8f);
  // Padding is a share of ascent plus descent over the body fraction: 0.15 * 110 / 0.8 = 20.625
  // units with true and 0.05 * 110 / 0.8 = 6.875 with false; the squeeze test reuses both numbers.
  EXPECT_FLOAT_EQ(font.GetPadding(true), 0.15f * 110 / 0.8f);
  EXPECT_FLOAT_EQ(font.GetPadding(false), 0.05f * 110 / 0.8f);
  EXPECT_FALSE(font.IsBold());
  EXPECT_FLOAT_EQ(font.GetBoldFactor(), 1.0f);
}

TEST(VecFont, LookupAndMetricsInFontUnits) {
  TVecFont font(Exact(mvec::Write(MetricGlyphs())));
  const int p = font.FindGlyph('p');
  ASSERT_EQ(p, 3);
  EXPECT_FLOAT_EQ(font.GetXMin(p), 5);
  EXPECT_FLOAT_EQ(font.GetXMax(p), 50);
  EXPECT_FLOAT_EQ(font.GetYMin(p), -50);
  EXPECT_FLOAT_EQ(font.GetYMax(p), 40);
  EXPECT_FLOAT_EQ(font.GetAdvance(p), 55);
  EXPECT_EQ(font.FindGlyph(' '), 0);
  EXPECT_EQ(font.FindGlyph(0x104), 5);
  // A code that falls between two present ones in the sorted table must still miss rather than
  // land on a neighbour.
  EXPECT_EQ(font.FindGlyph('X'), -1);  // between 'W' and '_'
  EXPECT_EQ(font.FindGlyph(0), -1);
  EXPECT_EQ(font.FindGlyph(0xFFFFFFFFu), -1);

  const int space = font.FindGlyph(' ');
  ASSERT_NE(font.GetOutline(space), nullptr);
  EXPECT_EQ(font.GetOutline(space)[0], mvec::kEnd);
  EXPECT_EQ(font.GetOutlineSize(space), 1u);
  EXPECT_EQ(font.GetOutlineSize(p), 1u + 5 + 2 + 5 * 3);

  // -1, one past the last index and a far index all get the same neutral answers.
  for (int bad : {-1, 6, 1000}) {
    EXPECT_EQ(font.GetOutline(bad), nullptr);
    EXPECT_EQ(font.GetOutlineSize(bad), 0u);
    EXPECT_EQ(font.GetAdvance(bad), 0);
    EXPECT_EQ(font.GetXMin(bad), 0);
    EXPECT_EQ(font.GetXMax(bad), 0);
    EXPECT_EQ(font.GetGlyphScale(bad), 1);
  }
}

TEST(VecFont, GlyphsTallerThanThePaddedLineBoxAreSqueezed) {
  std::vector<mvec::Glyph> glyphs = MetricGlyphs();
  // Top room is 70 + 20.625 units; this glyph is 1.25 times that tall (113.28125 units).
  mvec::Glyph tall = G(0x100, 0, 10, 0, 0, 10);
  // 90.625 * 1.25 * 128 = 14500 still fits int16; the expected squeeze is 1 / 1.25 = 0.8.
  tall.ymin = static_cast<int16_t>(-(90.625 * 1.25) * kUnit);
  // Inserted before 0x104 so that the codes stay in ascending order.
  glyphs.insert(glyphs.begin() + 5, tall);
  TVecFont font(Exact(mvec::Write(glyphs)));
  EXPECT_FLOAT_EQ(font.GetGlyphScale(font.FindGlyph(0x100)), 0.8f);
  EXPECT_FLOAT_EQ(font.GetGlyphScale(font.FindGlyph('W')), 1.0f);
  EXPECT_FLOAT_EQ(font.GetGlyphScale(font.FindGlyph('p')), 1.0f);
  // Below the box: 90 units against 40 + 6.875.
  EXPECT_FLOAT_EQ(font.GetGlyphScale(font.FindGlyph(0x104)), (40 + 6.875f) / 90);
}

TEST(VecFont, DataThatAreNotMvc4GiveANeutralFont) {
  std::vector<uint8_t> valid = mvec::Write(MetricGlyphs());
  std::vector<uint8_t> otherMagic = valid;
  // Only the fourth header byte differs, so the length and records are still those of a valid
  // file.
  otherMagic[3] = '3';
  // Empty data, a header of three bytes, and a full file whose fourth byte differs all give zero
  // glyphs and zero metrics.
  for (const auto& data : {std::vector<uint8_t>{}, std::vector<uint8_t>{'M', 'V', 'C'}, otherMagic}) {
    TVecFont font(Exact(data));
    EXPECT_EQ(font.GetGlyphCount(), 0);
    EXPECT_EQ(font.FindGlyph('W'), -1);
    EXPECT_EQ(font.GetOutline(0), nullptr);
    EXPECT_EQ(font.GetAscent(), 0);
    EXPECT_EQ(font.GetDescent(), 0);
    EXPECT_EQ(font.GetPadding(true), 0);
  }
}

struct DamageCase {
  const char* name;
  // Changes the glyphs before writing, then the written bytes.
  void (*glyphs)(std::vector<mvec::Glyph>&);
  void (*bytes)(std::vector<uint8_t>&);
  int glyphCount;
  int nullOutlineGlyph;  // index of the glyph expected without outline, -1 none
  float ascent;
  bool logged;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

void NoGlyphChange(std::vector<mvec::Glyph>&) {}
void NoByteChange(std::vector<uint8_t>&) {}
// The header is followed by fixed-size records, one per glyph in index order.
size_t RecordAt(int glyph) { return mvec::kHeaderSize + mvec::kRecordSize * static_cast<size_t>(glyph); }
void SetOffset(std::vector<uint8_t>& d, int glyph, uint32_t offset) {
  // Overwrites the four bytes at record offset 14 with the outline offset, least significant byte
  // first.
  for (int i = 0; i < 4; ++i) d[RecordAt(glyph) + 14 + i] = static_cast<uint8_t>(offset >> (8 * i));
}

// Damage in the header or record table drops every glyph; damage in one outline drops only that
// outline, so the count stays 6 and the ascent stays 70. Every case except the last two expects
// one log line.
const DamageCase kDamageCases[] = {
    {"HeaderCutShort", NoGlyphChange, [](std::vector<uint8_t>& d) { d.resize(8); }, 0, -1, 0, true},
    {"CountBeyondData", NoGlyphChange, [](std::vector<uint8_t>& d) { d[4] = 60; }, 0, -1, 0, true},
    {"RecordsCutShort", NoGlyphChange, [](std::vector<uint8_t>& d) { d.resize(RecordAt(5) + 10); }, 0, -1, 0,
     true},
    {"OffsetAtEnd", NoGlyphChange, [](std::vector<uint8_t>& d) { SetOffset(d, 3, static_cast<uint32_t>(d.size())); },
     6, 3, 70, true},
    {"OffsetFarPastEnd", NoGlyphChange, [](std::vector<uint8_t>& d) { SetOffset(d, 1, 0xFFFFFFF0u); }, 6, 1, 70,
     true},
    {"OutlineWithoutEnd",
     [](std::vector<mvec::Glyph>& g) { g.back().outline = {mvec::kMoveTo, 0, 0, 0, 0, mvec::kLineTo, 1, 0, 1, 0}; },
     NoByteChange, 6, 5, 70, true},
    {"OperandsPastEnd", [](std::vector<mvec::Glyph>& g) { g.back().outline = {mvec::kFill, 1, mvec::kCurveTo, 0}; },
     NoByteChange, 6, 5, 70, true},
    {"UnknownCommand",
     [](std::vector<mvec::Glyph>& g) { g[4].outline = {mvec::kFill, 1, 9, mvec::kEnd}; }, NoByteChange, 6, 4, 70,
     true},
    // The tallest ASCII glyph stands in; the taller non-ASCII one does not count.
    {"NoW",
     [](std::vector<mvec::Glyph>& g) {
       // 'V' still sorts between ' ' and '_', so the table order and the other indices are
       // unchanged.
       g[1].code = 'V';
       g[1].ymin = -65 * kUnit;
     },
     NoByteChange, 6, -1, 65, false},
    {"AllMetricsZero",
     [](std::vector<mvec::Glyph>& g) {
       // Zero metrics give a zero ascent, yet the glyph scales checked below must stay finite and
       // positive.
       for (auto& x : g) x.xmin = x.xmax = x.ymin = x.ymax = x.advance = 0;
     },
     NoByteChange, 6, -1, 0, false},
};

class VecFontDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(VecFontDamageTest, NeverReadsPastTheData) {
  const DamageCase& c = GetParam();
  std::vector<mvec::Glyph> glyphs = MetricGlyphs();
  c.glyphs(glyphs);
  std::vector<uint8_t> data = mvec::Write(glyphs);
  c.bytes(data);
  // Captures log output while the font loads; a damaged file must log exactly once, naming the
  // path passed in.
  coretest::LogCapture log;
  TVecFont font(Exact(data), "fonts/bad.mvec");
  EXPECT_EQ(font.GetGlyphCount(), c.glyphCount);
  EXPECT_FLOAT_EQ(font.GetAscent(), c.ascent);
  EXPECT_EQ(log.lines().size(), c.logged ? 1u : 0u);
  if (c.logged && !log.lines().empty()) {
    EXPECT_NE(log.lines()[0].find("fonts/bad.mvec"), std::string::npos);
  }
  for (int g = 0; g < font.GetGlyphCount(); ++g) {
    const uint8_t* outline = font.GetOutline(g);
    // Only the glyph named by the case loses its outline; each other outline must still be
    // readable.
    EXPECT_EQ(outline == nullptr, g == c.nullOutlineGlyph) << g;
    EXPECT_TRUE(std::isfinite(font.GetGlyphScale(g)));
    EXPECT_GT(font.GetGlyphScale(g), 0);
    if (outline == nullptr) continue;
    // A usable outline ends with its end command inside the data.
    size_t size = font.GetOutlineSize(g);
    // The outline size must count the end command, and walking the commands must cover exactly
    // that many bytes.
    EXPECT_EQ(outline[size - 1], mvec::kEnd);
    EXPECT_EQ(mvec::OutlineLength(outline, size), size);
  }
}

INSTANTIATE_TEST_SUITE_P(Damaged, VecFontDamageTest, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MvecOutline, CommandSizes) {
  const uint8_t all[] = {mvec::kLayer, mvec::kPaletteColour, 1, 2, 3, mvec::kFill, 1, mvec::kSecondColour, 2,
                         mvec::kMoveTo, 0, 0, 0, 0, mvec::kLineTo, 0, 0, 0, 0, mvec::kCurveTo, 0, 0, 0, 0, 0, 0, 0, 0,
                         mvec::kEnd, 0xEE};
  // The walk stops after the end command, so the trailing 0xEE is not counted.
  EXPECT_EQ(mvec::OutlineLength(all, sizeof all), sizeof all - 1);
  // With the end command left outside the given size, the length is 0.
  EXPECT_EQ(mvec::OutlineLength(all, sizeof all - 2), 0u);
  // Bytes that are no command have size 0, which is what makes a walk stop at them.
  EXPECT_EQ(mvec::CommandSize(0), 0);
  EXPECT_EQ(mvec::CommandSize(9), 0);
}

}  // namespace
