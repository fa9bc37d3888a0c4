// Text layout and the font cache on synthetic MVC4 fonts with known metrics: every glyph is a box
// from the ascent (12 units) down to the baseline, the descent is 4 units, so a size of 20 pixels
// gives one pixel per font unit (0.8 x 20 x 4 / 16 = 4 quarter pixels) and a baseline of
// (3 + 12) x 4 = 60 quarter pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/ConfigMap.h"
#include "base/log.h"
#include "files/TFile.h"
#include "text/TFontCache.h"
#include "text/TMarkupState.h"
#include "text/TTextLayout.h"
#include "text/TVecFont.h"
#include "text/builtinfont.h"
#include "text/mvec.h"
#include "textfonts.h"
#include "ui/TWindow.h"

namespace {

using textfonts::kFace;
using textfonts::FaceFont;
using textfonts::DefaultFont;
using textfonts::GlyphlessFont;

// Each test starts with an empty font cache and four memory files: the face under kFace, the
// fallback under kDefaultFile, a font with no glyphs, and the face again under data/, so a valid
// font can be refused by its path alone. The cache is cleared first because it hands back the font
// it already holds for a name (see CacheOpensAMissingNameOnce).
class TextLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TFontCache::Current().Clear();
    RegisterMemoryFile(kFace, FaceFont().data(), int(FaceFont().size()));
    RegisterMemoryFile(TFontCache::kDefaultFile, DefaultFont().data(), int(DefaultFont().size()));
    RegisterMemoryFile("fonts/empty.mvec", GlyphlessFont().data(), int(GlyphlessFont().size()));
    RegisterMemoryFile("data/face.mvec", FaceFont().data(), int(FaceFont().size()));
  }
  // The cache is cleared before the files are registered again with no data, so no later test
  // finds this test's fonts, whether in the cache or among the files.
  void TearDown() override {
    TFontCache::Current().Clear();
    for (const char* n : {kFace, TFontCache::kDefaultFile, "fonts/empty.mvec", "data/face.mvec"})
      RegisterMemoryFile(n, nullptr, 0);
  }
  // Lays out text in kFace at size 20, in white, in a box 100 high unless stated. The layout is
  // returned owned, so each test frees it.
  std::unique_ptr<TTextLayout> Lay(const char* text, int boxWidth, int flags = 0, int boxHeight = 100) {
    return std::unique_ptr<TTextLayout>(
        TTextLayout::Create(text, boxWidth, boxHeight, flags, kFace, 20, TColor(1, 1, 1, 1)));
  }
  // Each line's text: the bytes of its items.
  static std::vector<std::string> LineTexts(const TTextLayout& l) {
    // An item's start and end are both inclusive byte offsets into the layout's text, so an item
    // covering bytes 4..4 gives the one byte "c". An item whose end is below its start adds
    // nothing.
    std::vector<std::string> out;
    const std::string t = l.text.CStr();
    for (const auto& line : l.lines) {
      std::string s;
      for (const TTextItem& i : line->items)
        if (i.end >= i.start) s += t.substr(size_t(i.start), size_t(i.end - i.start + 1));
      out.push_back(s);
    }
    return out;
  }
};

// ---- wrapping ----

struct WrapCase {
  // The name labels the instance in gtest's output; see PrintTo and the name generator below.
  const char* name;
  const char* text;
  int boxWidth;
  // The value gLegacyLineWrap takes for this one layout.
  bool legacy;
  std::vector<std::string> lines;
  std::vector<int> lineStarts;  // byte offset of each line's first item
};

// gtest prints a failing case by this name instead of dumping its fields.
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class Wrap : public TextLayoutTest, public ::testing::WithParamInterface<WrapCase> {};

// Pen: 1 pixel of first-glyph bearing, 10 per letter, 5 per space; the line is full when
// pen + 1 pixel passes the box.
TEST_P(Wrap, Lines) {
  const WrapCase& c = GetParam();
  // gLegacyLineWrap is global, so it is put back before any assertion can end the test and leave
  // it changed for the next case.
  const bool saved = gLegacyLineWrap;
  gLegacyLineWrap = c.legacy;
  auto l = Lay(c.text, c.boxWidth);
  gLegacyLineWrap = saved;
  EXPECT_EQ(LineTexts(*l), c.lines);
  ASSERT_EQ(l->lines.size(), c.lineStarts.size());
  for (size_t i = 0; i < c.lineStarts.size(); ++i) {
    ASSERT_FALSE(l->lines[i]->items.empty());
    EXPECT_EQ(l->lines[i]->items.front().start, c.lineStarts[i]) << "line " << i;
  }
}

// "abcdef" in 25: the pen after "ab" is 1 + 10 + 10 = 21, and 21 + 1 fits. 'c' would end at 31,
// which is past 25, so the line breaks at byte 2, or keeps 'c' in legacy mode. At width 0 each
// line still takes one character.
INSTANTIATE_TEST_SUITE_P(
    Layout, Wrap,
    ::testing::Values(
        // "a b" ends at 26 pixels; 'c' would end at 41 > 40.
        WrapCase{"ThreeWordsTwoFit", "a b c", 40, false, {"a b", "c"}, {0, 4}},
        WrapCase{"LongWordBreaksBetweenCharacters", "abcdef", 25, false, {"ab", "cd", "ef"}, {0, 2, 4}},
        WrapCase{"LegacyKeepsOverflowingCharacter", "abcdef", 25, true, {"abc", "def"}, {0, 3}},
        WrapCase{"OnlySpaceFirstBreaksLikeNoSpace", " abc", 25, false, {" a", "bc"}, {0, 2}},
        WrapCase{"BoxWidthZeroOneCharacterEach", "abc", 0, false, {"a", "b", "c"}, {0, 1, 2}},
        WrapCase{"TwoByteCharacterStartsNextLine", "ab\xC3\xA9", 25, false, {"ab", "\xC3\xA9"}, {0, 2}},
        WrapCase{"EscapedBracketKeepsBackslash", "ab\\<", 25, false, {"ab", "\\<"}, {0, 2}}),
    [](const auto& info) { return std::string(info.param.name); });

// The expected start of 'd' is looked up in the layout's own text, because the tag bytes before it
// stay in that text.
TEST_F(TextLayoutTest, WrapAtSpaceResumesMarkupFromTheSpace) {
  // The line fills inside the smaller font; the next line reads the font tag again, which must
  // push once, so that 'd' after its end tag is back at size 20.
  auto l = Lay("a b <font size='10'>ccc</font>d", 40);
  ASSERT_EQ(LineTexts(*l), (std::vector<std::string>{"a b", "cccd"}));
  EXPECT_EQ(l->lines[0]->items.back().right, 26);
  const auto& second = l->lines[1]->items;
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(second.back().size, 20);
  EXPECT_EQ(second.back().start, int(std::string(l->text.CStr()).rfind('d')));
}

// ---- lines ----

TEST_F(TextLayoutTest, LineFeeds) {
  // A trailing line feed opens no empty line. The empty middle line of "a\n\nb" still counts 20
  // high, so three lines total 60.
  EXPECT_EQ(Lay("ab\n", 100)->GetLineCount(), 1);
  auto l = Lay("a\n\nb", 100);
  ASSERT_EQ(l->GetLineCount(), 3);
  EXPECT_EQ(l->lines[1]->height, 20);
  EXPECT_EQ(l->totalHeight, 60);
}

// A run holding only a tag has size and baseline 0, so it does not raise the line. The line's
// baseline of 60 comes from 'a' alone: (3 + 12) x 4 quarter pixels.
TEST_F(TextLayoutTest, TagOnlyRunHasSizeZero) {
  auto l = Lay("<b>a", 100);
  ASSERT_EQ(l->GetLineCount(), 1);
  const auto& items = l->lines[0]->items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].size, 0);
  EXPECT_EQ(items[0].baseline, 0);
  EXPECT_EQ(items[1].size, 20);
  EXPECT_TRUE(items[1].bold);
  EXPECT_EQ(l->lines[0]->baseline, 60);
}

TEST_F(TextLayoutTest, CenterTagBreaksAndCentresUntilClosed) {
  auto l = Lay("a<center>b</center>c", 100);
  ASSERT_EQ(LineTexts(*l), (std::vector<std::string>{"a", "b", "c"}));
  // "b" is 11 pixels wide with its bearing: centred at 50 - 11/2, then bearing/4 + 0.5.
  EXPECT_EQ(l->lines[0]->x, 0);
  EXPECT_FLOAT_EQ(l->lines[0]->fx, 1.5f);
  // The centred line's x is half the 100-pixel box; fx moves it left by half of "b".
  EXPECT_EQ(l->lines[1]->x, 50);
  EXPECT_FLOAT_EQ(l->lines[1]->fx, -5.5f + 1.5f);
  EXPECT_EQ(l->lines[2]->x, 0);
  EXPECT_FLOAT_EQ(l->lines[2]->fx, 1.5f);
}

// Right alignment puts x at 99, one below the box width, and fx moves the line left by the 21
// pixels of "ab": 1 + 10 + 10. With bottom alignment the top is the box height of 50, and the text
// is lifted by one 20-pixel line.
TEST_F(TextLayoutTest, FlagsAlignRightAndBottom) {
  auto l = Lay("ab", 100, TTextLayout::kHAlignRight | TTextLayout::kVAlignBottom, 50);
  ASSERT_EQ(l->GetLineCount(), 1);
  EXPECT_EQ(l->lines[0]->x, 99);
  EXPECT_FLOAT_EQ(l->lines[0]->fx, -21.0f + 1.5f);
  EXPECT_EQ(l->top, 50);
  EXPECT_FLOAT_EQ(l->verticalOffset, -20.0f);
}

// 'x' exists only in the default font, so it gets an item of its own in that font, with the face
// as its fallback. The next item goes back to the face with no fallback.
TEST_F(TextLayoutTest, DefaultFontRunForCharacterOnlyThere) {
  auto l = Lay("axb", 100);
  ASSERT_EQ(l->GetLineCount(), 1);
  const auto& items = l->lines[0]->items;
  ASSERT_EQ(items.size(), 3u);
  TFontCache& cache = TFontCache::Current();
  EXPECT_EQ(items[0].font, cache.Get(kFace));
  EXPECT_EQ(items[1].font, cache.Get(TFontCache::kDefaultFile));
  EXPECT_EQ(items[1].fallbackFont, cache.Get(kFace));
  EXPECT_EQ(items[2].font, cache.Get(kFace));
  EXPECT_EQ(items[2].fallbackFont, nullptr);
  EXPECT_EQ((std::vector<int>{items[0].start, items[1].start, items[2].start}), (std::vector<int>{0, 1, 2}));
  // 1 + 10, then 'x' 20 wide, then 10.
  EXPECT_EQ((std::vector<int>{items[0].right, items[1].right, items[2].right}), (std::vector<int>{11, 31, 41}));
}

// The 21 is 1 + 10 for 'a' plus 10 for 'b': 'q', the stray byte and the cut sequence add nothing.
TEST_F(TextLayoutTest, MissingCharactersTakeNoRoom) {
  // 'q' is in neither font, and a lone continuation byte and a cut sequence are damage.
  auto l = Lay("aq\x80" "b\xE2\x82", 100);
  ASSERT_EQ(l->GetLineCount(), 1);
  EXPECT_EQ(l->lines[0]->items.back().right, 21);
}

// r starts with non-zero values to show that GetBounds sets all four sides. Empty text centred in
// a box 80 high collapses to its middle, 40. Two lines give a bottom of 2 x 20.
TEST_F(TextLayoutTest, BoundsOfEmptyTextAndOfText) {
  TRect r(1, 2, 3, 4);
  Lay("", 100, TTextLayout::kVAlignCenter, 80)->GetBounds(r, 1.0f);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 40, 0, 40}));
  Lay("ab\nabc", 100)->GetBounds(r, 1.0f);
  // x + fx = 1.5: left trunc(1.5), right trunc(31 + 1.5).
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{1, 0, 32, 40}));
}

// The probes at x 0 and 30 fall before the first glyph and past "ab", which ends at 21.
TEST_F(TextLayoutTest, LinkAtPointOverTwoLinesWithSpacing) {
  auto l = Lay("<a id='one'>ab</a>\n<a id='two'>cd</a>", 100);
  ASSERT_EQ(l->GetLineCount(), 2);
  struct Probe {
    int x, y;
    const char* link;
  };
  // Lines are 20 high, 5 apart: the second spans 25..44 and takes the gap 20..24 above it.
  for (const Probe& p : {Probe{5, 0, "one"}, Probe{5, 19, "one"}, Probe{5, 20, "two"}, Probe{5, 44, "two"},
                         Probe{5, 45, ""}, Probe{30, 5, ""}, Probe{0, 5, ""}}) {
    EXPECT_STREQ(l->GetLinkAt(TPoint{p.x, p.y}, 5).CStr(), p.link) << p.x << "," << p.y;
  }
  // UpdateHoverLink is true only when the hovered link changes: entering "two", then no change at
  // the same point, then null clears it.
  const TPoint over{5, 30};
  EXPECT_TRUE(l->UpdateHoverLink(&over, 5));
  EXPECT_FALSE(l->UpdateHoverLink(&over, 5));
  EXPECT_STREQ(l->hoverLink.CStr(), "two");
  EXPECT_TRUE(l->UpdateHoverLink(nullptr, 5));
  EXPECT_TRUE(l->hoverLink.IsEmpty());
}

TEST_F(TextLayoutTest, LastPageLine) {
  // Five lines, each 20 high, in a box 50 high.
  auto l = Lay("a\nb\nc\nd\ne", 100, 0, 50);
  ASSERT_EQ(l->GetLineCount(), 5);
  EXPECT_EQ(l->GetLastPageLine(1.0f, 0), 3);   // 20 + 20 fit, the third passes 50
  EXPECT_EQ(l->GetLastPageLine(1.0f, 10), 4);  // 30 + 30 > 50
  EXPECT_EQ(l->GetLastPageLine(0.5f, 0), 0);   // 50 does not pass 50
}

// The inputs are cut tags, trailing backslashes, a face path leaving the font folder, a negative
// size, a cut four-byte sequence, and pad and tab values near the int range. The bound of 4 lines
// only checks that layout ends with a small result.
TEST_F(TextLayoutTest, BadInputLaysOutWithoutCrash) {
  for (const char* t : {"<", "<b", "\\", "a\\", "<font face='../../etc/passwd'>ab", "<font size='-5'>ab",
                        "\xF4\x8F\xBF", "<br pad='99999999'>", "<tab pos='2147483647'>a"}) {
    auto l = Lay(t, 30);
    EXPECT_LE(l->GetLineCount(), 4) << t;
  }
}

// ---- font cache ----

TEST_F(TextLayoutTest, CacheFallsBackForMissingRefusedAndGlyphlessFiles) {
  // A missing name gets its own cache entry that draws with the default font. The default font has
  // 'x' but not 'a', so each refused name shows the fallback by finding 'x' and missing 'a'. The
  // names are refused for being outside fonts/, climbing with "..", having an empty segment, a
  // wrong extension, no glyphs, or a leading slash.
  TFontCache& cache = TFontCache::Current();
  TVecFont* def = cache.Get(TFontCache::kDefaultFile);
  ASSERT_GE(def->FindGlyph('x'), 0);
  TVecFont* missing = cache.Get("fonts/missing.mvec");
  EXPECT_EQ(missing, cache.Get("fonts/missing.mvec"));
  EXPECT_NE(missing, def) << "cached under its own name";
  EXPECT_GE(missing->FindGlyph('x'), 0) << "drawn with fonts/default.mvec";
  EXPECT_GE(cache.Get(kFace)->FindGlyph('a'), 0);
  EXPECT_GE(cache.Get("FONTS\\face.MVEC")->FindGlyph('a'), 0) << "either separator, any case";
  for (const char* refused : {"data/face.mvec", "fonts/../data/face.mvec", "fonts//face.mvec", "fonts/face.txt",
                              "fonts/empty.mvec", "/fonts/face.mvec"}) {
    TVecFont* f = cache.Get(refused);
    EXPECT_LT(f->FindGlyph('a'), 0) << refused;
    EXPECT_GE(f->FindGlyph('x'), 0) << refused;
  }
}

// With no default file, the empty name and kBuiltinName both give the built-in font. A missing
// name then copies its glyphs under its own entry.
TEST_F(TextLayoutTest, CacheBuiltinWithoutDefaultFileAndForEmptyName) {
  RegisterMemoryFile(TFontCache::kDefaultFile, nullptr, 0);
  TFontCache& cache = TFontCache::Current();
  TVecFont* builtin = cache.Get("");
  EXPECT_EQ(builtin, cache.Get(TFontCache::kBuiltinName));
  EXPECT_GT(builtin->GetGlyphCount(), 100);
  TVecFont* missing = cache.Get("fonts/missing.mvec");
  EXPECT_EQ(missing->GetGlyphCount(), builtin->GetGlyphCount());
  EXPECT_NE(missing, builtin);
  // A layout with no font name uses the built-in font.
  std::unique_ptr<TTextLayout> l(TTextLayout::Create("Wa", 200, 50, 0, nullptr, 20, TColor(1, 1, 1, 1)));
  ASSERT_EQ(l->GetLineCount(), 1);
  EXPECT_EQ(l->lines[0]->items[0].font, builtin);
  EXPECT_GT(l->lines[0]->items[0].right, 10);
}

TEST_F(TextLayoutTest, CacheOpensAMissingNameOnce) {
  // The counter is static because the listener is a captureless lambda and cannot capture it. It
  // is reset here because a static keeps its count when the tests run again.
  static int misses = 0;
  misses = 0;
  SetLogListener(
      [](const char* m, void*) {
        if (std::string(m).find("Font not found: fonts/missing.mvec") != std::string::npos) ++misses;
      },
      nullptr);
  TFontCache& cache = TFontCache::Current();
  TVecFont* first = cache.Get("fonts/missing.mvec");
  EXPECT_EQ(cache.Get("fonts/missing.mvec"), first);
  // The listener is removed before the check, so a failed expectation cannot leave it installed.
  SetLogListener(nullptr, nullptr);
  EXPECT_EQ(misses, 1);
}

// The setting is read in the constructor, so a layout built while it was "1" stays on after it
// goes back to "0".
TEST_F(TextLayoutTest, TextSpriteRenderSettingReadAtConstruction) {
  EXPECT_FALSE(TTextLayout().textSpriteRender);
  SetConfig("textspriterender", "1");
  TTextLayout on;
  SetConfig("textspriterender", "0");
  EXPECT_TRUE(on.textSpriteRender);
  EXPECT_FALSE(TTextLayout().textSpriteRender);
  ResetConfigForTesting();
}

// Accepted names lie below fonts/ with either separator and in any case, and have a non-empty stem
// before .mvec. Any "..", leading slash, empty segment or prefix other than fonts/ is refused.
TEST(FontFileName, OnlyMvecBelowFonts) {
  for (const char* ok : {"fonts/a.mvec", "fonts\\a.mvec", "Fonts/sub/a.MVEC"})
    EXPECT_TRUE(TFontCache::IsFontFileName(ok)) << ok;
  for (const char* bad : {"", "fonts/", "fonts/.mvec", "fonts/a.mvec.txt", "fonts/../a.mvec", "fonts/a/../../b.mvec",
                          "xfonts/a.mvec", "fontsa.mvec", "../fonts/a.mvec", "/etc/a.mvec", "fonts/\\a.mvec"})
    EXPECT_FALSE(TFontCache::IsFontFileName(bad)) << bad;
}

}  // namespace
