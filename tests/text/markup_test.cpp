// Text markup: tag normalisation, attributes, and the effect of each tag on the markup state.
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "text/TMarkupState.h"

namespace {

// kWhite is the colour of font entry 0 in FreshState, so it is also the value that LinkClosed
// expects linkColour to return to.
const TColor kWhite(1, 1, 1, 1);

// A fresh state with font entry 0 filled the way a layout fills it.
TMarkupState FreshState() {
  TMarkupState s;
  // Entry 0 is the bottom of the font stack. FontPopStopsAtBottom and the Reset test both expect
  // its size of 10 to survive extra closes and Reset.
  s.fonts[0] = TMarkupFont{"fonts/base.mvec", 10, kWhite};
  return s;
}

// Walks markup the way a layout does: a tag at every '<' that starts one, other bytes skipped (a
// backslash takes the byte after it literally). Returns the effects of the last tag and counts the
// tags and the text bytes.
struct Walk {
  // last holds the TMarkupTag from the most recent accepted tag. If no tag was accepted it stays
  // default-constructed, so checks on it only mean something when tags is above 0.
  TMarkupTag last;
  int tags = 0;
  int textBytes = 0;
};

// Apply changes state in place, so the checks see the state exactly as the walk left it.
Walk Apply(TMarkupState& state, const std::string& markup) {
  Walk w;
  for (size_t at = 0; at < markup.size();) {
    TMarkupTag tag;
    // HandleTag is tried only at a '<'. When it refuses, that '<' counts as one text byte and
    // scanning resumes at the next byte, so "x<b" gives three text bytes.
    if (markup[at] == '<' && state.HandleTag(markup.c_str() + at, tag)) {
      w.last = tag;
      ++w.tags;
      // The walk moves forward only if every accepted tag reports a consumed count of at least 1.
      at += static_cast<size_t>(tag.consumed);
      continue;
    }
    // A backslash and the byte after it count as one text byte. For example, "\\<b>" is four
    // bytes: the escaped '<' is one, then 'b' and '>' make three.
    if (markup[at] == '\\') ++at;
    ++at;
    ++w.textBytes;
  }
  return w;
}

// EXPECT_FLOAT_EQ allows a few ULPs, which covers channel values such as 128 / 255 that come from
// a hex pair.
void ExpectColour(const TColor& c, float r, float g, float b, float a) {
  EXPECT_FLOAT_EQ(c.r, r);
  EXPECT_FLOAT_EQ(c.g, g);
  EXPECT_FLOAT_EQ(c.b, b);
  EXPECT_FLOAT_EQ(c.a, a);
}

// Each case walks its markup from FreshState. The name becomes the test suffix through the
// INSTANTIATE lambda, so every name must be unique and made only of letters, digits and
// underscores.
struct TagCase {
  const char* name;
  std::string markup;
  std::function<void(const TMarkupState&, const Walk&)> check;
};

// Lets gtest print a failing case by its name instead of dumping the bytes of the std::function.
void PrintTo(const TagCase& c, std::ostream* os) { *os << c.name; }

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// NestedFonts(3) gives "<font size='1'><font size='2'><font size='3'>", so the size asked for by
// the k-th tag is k.
std::string NestedFonts(int n) {
  std::string out;
  for (int i = 1; i <= n; ++i) out += "<font size='" + std::to_string(i) + "'>";
  return out;
}

const TagCase kTagCases[] = {
    {"FontColourRgb", "<font color='#00ff00'>",
     [](const TMarkupState& s, const Walk&) { ExpectColour(s.CurrentFont().colour, 0, 1, 0, 1); }},
    {"FontColourRgbaWithoutHash", "<font color='00ff0080'>",
     [](const TMarkupState& s, const Walk&) { ExpectColour(s.CurrentFont().colour, 0, 1, 0, 128 / 255.0f); }},
    {"FontColourRgbaDoubleQuoted", "<font color=\"#00ff0080\">",
     [](const TMarkupState& s, const Walk&) { ExpectColour(s.CurrentFont().colour, 0, 1, 0, 128 / 255.0f); }},
    {"FontKeepsWhatItDoesNotReplace", "<font face='fonts/Big.mvec'><font size='14'>",
     [](const TMarkupState& s, const Walk&) {
       EXPECT_STREQ(s.CurrentFont().face.CStr(), "fonts/Big.mvec");
       EXPECT_EQ(s.CurrentFont().size, 14);
       ExpectColour(s.CurrentFont().colour, 1, 1, 1, 1);
       // Each font tag pushes one entry even when it sets only one attribute, and the new entry
       // carries over the face and colour of the entry below it.
       EXPECT_EQ(s.fontTop, 2);
     }},
    {"FontPopLeavesOuterSize", "<font size='20'>x<font size='30'>y</font>z",
     [](const TMarkupState& s, const Walk& w) {
       EXPECT_EQ(s.CurrentFont().size, 20);
       // Only x, y and z are text: tags add nothing to textBytes.
       EXPECT_EQ(w.textBytes, 3);
     }},
    {"FontPopStopsAtBottom", "</font></font>",
     [](const TMarkupState& s, const Walk&) {
       // Closing tags on a stack that holds only entry 0 leave fontTop at 0 and entry 0 unchanged.
       EXPECT_EQ(s.fontTop, 0);
       EXPECT_EQ(s.CurrentFont().size, 10);
     }},
    {"UnquotedValueIgnored", "<font size=20>",
     [](const TMarkupState& s, const Walk& w) {
       // An unquoted value is not read, yet the tag is still accepted and consumed as one tag.
       EXPECT_EQ(s.CurrentFont().size, 10);
       EXPECT_EQ(w.tags, 1);
     }},
    {"NonNumericSizeIsZero", "<font size='x12'>",
     [](const TMarkupState& s, const Walk&) { EXPECT_EQ(s.CurrentFont().size, 0); }},
    {"SignedSize", "<font size='-7px'>",
     [](const TMarkupState& s, const Walk&) { EXPECT_EQ(s.CurrentFont().size, -7); }},
    {"CapitalsAndSpaces", "<FONT   Size = '12'  COLOR='#0000FF'>",
     [](const TMarkupState& s, const Walk&) {
       EXPECT_EQ(s.CurrentFont().size, 12);
       ExpectColour(s.CurrentFont().colour, 0, 0, 1, 1);
     }},
    {"LinkWithColour", "<a id='next' color='#ff0000'>",
     [](const TMarkupState& s, const Walk&) {
       EXPECT_STREQ(s.linkId.CStr(), "next");
       ExpectColour(s.linkColour, 1, 0, 0, 1);
     }},
    {"LinkColourIgnoresAlphaDigits", "<a id='n' color='#00ff0080'>",
     [](const TMarkupState& s, const Walk&) { ExpectColour(s.linkColour, 1, 0, 128 / 255.0f, 1); }},
    {"LinkWithoutColourTakesFontColour", "<font color='#123456'><a id='More'>",
     [](const TMarkupState& s, const Walk&) {
       EXPECT_STREQ(s.linkId.CStr(), "More");
       // An a tag without color takes the current font colour, here the #123456 set just before
       // it.
       EXPECT_EQ(s.linkColour, s.CurrentFont().colour);
     }},
    {"LinkClosed", "<a id='next' color='#ff0000'>go</a>",
     [](const TMarkupState& s, const Walk&) {
       EXPECT_STREQ(s.linkId.CStr(), "");
       // After </a> the link id is empty and linkColour is back to the font colour.
       EXPECT_EQ(s.linkColour, kWhite);
     }},
    {"OutlineColourAndSize", "<outline color='#00ff00' size='3'>",
     [](const TMarkupState& s, const Walk&) {
       EXPECT_FLOAT_EQ(s.outlineSize, 3);
       ExpectColour(s.outlineColour, 0, 1, 0, 1);
     }},
    {"OutlineWithoutSizeUsesLastColour", "<outline color='#ff0000' size='5'><outline>",
     [](const TMarkupState& s, const Walk&) {
       // A bare outline tag gets size 2 but keeps the colour from the previous outline tag.
       EXPECT_FLOAT_EQ(s.outlineSize, 2);
       ExpectColour(s.outlineColour, 1, 0, 0, 1);
     }},
    {"OutlineAfterCloseIsTransparentBlack", "<outline color='#ff0000'></outline><outline>",
     [](const TMarkupState& s, const Walk&) {
       EXPECT_FLOAT_EQ(s.outlineSize, 2);
       // Once </outline> has run, a bare outline tag gets size 2 with a colour of all zeros.
       ExpectColour(s.outlineColour, 0, 0, 0, 0);
     }},
    {"Tab", "<tab pos='50'>",
     [](const TMarkupState&, const Walk& w) { EXPECT_EQ(w.last.tabPosition, 200); }},
    {"BreakWithPad", "<br pad='6'>",
     [](const TMarkupState& s, const Walk& w) {
       // The break and its pad are reported in the tag, not stored in the state, and styles are
       // left alone.
       EXPECT_TRUE(w.last.lineBreak);
       EXPECT_EQ(w.last.pad, 6);
       EXPECT_FALSE(s.bold);
     }},
    {"ParagraphEndBreaks", "</p>", [](const TMarkupState&, const Walk& w) { EXPECT_TRUE(w.last.lineBreak); }},
    {"BoldCountsAsB", "<bold>",
     [](const TMarkupState& s, const Walk& w) {
       // <bold> sets the same flag as <b>, and unlike br it reports no line break.
       EXPECT_TRUE(s.bold);
       EXPECT_FALSE(w.last.lineBreak);
     }},
    {"StylesOnAndOff", "<b><i><u></b>",
     [](const TMarkupState& s, const Walk&) {
       // </b> clears only bold; italic and underline stay on.
       EXPECT_FALSE(s.bold);
       EXPECT_TRUE(s.italic);
       EXPECT_TRUE(s.underline);
     }},
    {"Cursor", "ab<cursor>", [](const TMarkupState&, const Walk& w) { EXPECT_TRUE(w.last.cursor); }},
    {"AlignmentNests", "<center><right></right>",
     [](const TMarkupState& s, const Walk& w) {
       // alignChanged belongs to the last tag, </right>. Popping right leaves centre on top.
       EXPECT_TRUE(w.last.alignChanged);
       EXPECT_EQ(s.CurrentAlign(), TMarkupState::kAlignCentre);
     }},
    {"AlignmentPopsToLayoutDefault", "<left></left></center>",
     [](const TMarkupState& s, const Walk&) {
       // Extra closes stop at alignTop 0, which gives the layout default.
       EXPECT_EQ(s.alignTop, 0);
       EXPECT_EQ(s.CurrentAlign(), TMarkupState::kAlignDefault);
     }},
    {"UnknownTagConsumed", "<sparkle Speed='2'>",
     [](const TMarkupState& s, const Walk& w) {
       EXPECT_EQ(w.tags, 1);
       // 19 is the whole length of "<sparkle Speed='2'>": an unknown tag is consumed entirely and
       // has no effect.
       EXPECT_EQ(w.last.consumed, 19);
       EXPECT_EQ(w.textBytes, 0);
       EXPECT_FALSE(s.bold || s.italic || s.underline || w.last.lineBreak || w.last.alignChanged);
     }},
    {"OpenTagAtEndIsText", "x<b",
     [](const TMarkupState& s, const Walk& w) {
       // With no closing '>', HandleTag refuses, so all three bytes are text and bold stays off.
       EXPECT_EQ(w.tags, 0);
       EXPECT_EQ(w.textBytes, 3);
       EXPECT_FALSE(s.bold);
     }},
    {"EscapedBracketIsText", "\\<b>",
     [](const TMarkupState& s, const Walk& w) {
       EXPECT_EQ(w.tags, 0);
       EXPECT_EQ(w.textBytes, 3);
       EXPECT_FALSE(s.bold);
     }},
    {"ThirtyThreeNestedFonts", NestedFonts(33) + "</font></font>",
     [](const TMarkupState& s, const Walk&) {
       // After 33 pushes and two pops, the test expects fontTop 31 and the size of the 31st tag.
       EXPECT_EQ(s.fontTop, 31);
       EXPECT_EQ(s.CurrentFont().size, 31);
     }},
    {"DeepestFontStaysInForce", NestedFonts(33),
     [](const TMarkupState& s, const Walk&) {
       EXPECT_EQ(s.fontTop, 33);
       // fontTop counts all 33 pushes, while the current size stays at 31, the size given by the
       // 31st tag.
       EXPECT_EQ(s.CurrentFont().size, 31);
     }},
    {"ThirtyThreeNestedAlignments", Repeat("<left>", 31) + "<right><center>",
     [](const TMarkupState& s, const Walk&) {
       // 31 lefts, then right and centre: the test expects alignTop 33 but left still current.
       EXPECT_EQ(s.alignTop, 33);
       EXPECT_EQ(s.CurrentAlign(), TMarkupState::kAlignLeft);
     }},
    {"OverlongTagEndsAtBufferSize", "<font face='" + std::string(200, 'x') + "'>",
     [](const TMarkupState& s, const Walk& w) {
       // The tag stops after 127 copied characters (the dropped space is consumed too); the rest
       // of it reads as text.
       EXPECT_EQ(w.tags, 1);
       EXPECT_EQ(w.last.consumed, 128);
       // The tag text is 12 + 200 + 2 = 214 bytes. With 128 consumed, 86 are left to read as text.
       EXPECT_EQ(w.textBytes, 12 + 200 + 2 - 128);
       EXPECT_EQ(s.fontTop, 1);
       // A font entry is still pushed, but no face is read: as with an unclosed quote in
       // MarkupAttribute, the cut value is ignored and the base face stays.
       EXPECT_STREQ(s.CurrentFont().face.CStr(), "fonts/base.mvec");
     }},
};

class MarkupTagTest : public ::testing::TestWithParam<TagCase> {};

TEST_P(MarkupTagTest, Applies) {
  // Each case starts from its own FreshState, so no state carries over between cases.
  TMarkupState state = FreshState();
  Walk w = Apply(state, GetParam().markup);
  GetParam().check(state, w);
}

INSTANTIATE_TEST_SUITE_P(Tags, MarkupTagTest, ::testing::ValuesIn(kTagCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MarkupNormalise, LowerCasesNamesAndKeepsValuesUpToTheirFirstSpace) {
  struct {
    const char* text;
    const char* normalised;
    int consumed;
  } cases[] = {
      {"<Font Size='12' Face='Arial'>rest", "<fontsize='12'face='Arial'>", 29},
      {"<font face='My Big Font'>", "<fontface='My big font'>", 25},
      {"<B>", "<b>", 3},
      {"<b", "", 0},
      {"b>", "", 0},
  };
  // NormaliseTag returns the input bytes used by one tag and writes the compact form. Names are
  // lower-cased and spaces between parts dropped; a value keeps its case up to its first space.
  // For example, the first case consumes all 29 bytes of its tag and leaves "rest". An unfinished
  // tag, or text not starting with '<', gives 0 and an empty buffer.
  for (const auto& c : cases) {
    char buffer[TMarkupState::kTagBufferSize];
    EXPECT_EQ(TMarkupState::NormaliseTag(c.text, buffer), c.consumed) << c.text;
    EXPECT_STREQ(buffer, c.normalised) << c.text;
  }
}

TEST(MarkupNormalise, KeepsRoomForTheTerminator) {
  // The tag is 302 bytes, far longer than the buffer.
  std::string text = "<" + std::string(300, 'q') + ">";
  // The buffer is 8 bytes larger and filled with '#' so that any write past the declared size
  // would show.
  char buffer[TMarkupState::kTagBufferSize + 8];
  std::memset(buffer, '#', sizeof buffer);
  // Views the first kTagBufferSize bytes as the array type that NormaliseTag expects.
  auto& tagBuffer = reinterpret_cast<char(&)[TMarkupState::kTagBufferSize]>(buffer);
  // On overflow, consumed is kTagBufferSize - 1: the copied bytes, with one byte left for the
  // terminator.
  EXPECT_EQ(TMarkupState::NormaliseTag(text.c_str(), tagBuffer), TMarkupState::kTagBufferSize - 1);
  EXPECT_EQ(std::strlen(buffer), static_cast<size_t>(TMarkupState::kTagBufferSize - 1));
  // Index kTagBufferSize is the first byte past the array that NormaliseTag was given.
  EXPECT_EQ(buffer[TMarkupState::kTagBufferSize], '#');
}

TEST(MarkupAttribute, FirstOccurrenceAnywhereAndOnlyQuoted) {
  struct {
    const char* tag;
    const char* name;
    bool found;
    const char* value;
  } cases[] = {
      {"<aid='next'color='#ff0000'>", "color", true, "#ff0000"},
      {"<aid=\"it's\">", "id", true, "it's"},
      // The name inside another value is found first: its value starts at the next quote.
      {"<fontface='resize.mvec'size='30'>", "size", true, "size="},
      {"<fontsize=30>", "size", false, ""},
      {"<fontsize='30>", "size", false, ""},
      {"<font>", "size", false, ""},
  };
  for (const auto& c : cases) {
    char value[TMarkupState::kTagBufferSize];
    // GetAttribute searches normalised tag text. It returns the value between the quotes after the
    // first "name=", and a double-quoted value may hold a single quote. If there is no quoted
    // value it returns false, and the expected values show the output as an empty string.
    EXPECT_EQ(TMarkupState::GetAttribute(c.tag, c.name, value), c.found) << c.tag;
    EXPECT_STREQ(value, c.value) << c.tag;
  }
  // TagIs matches the text after '<' as a prefix, so "c" matches "<center>". A closing tag does
  // not match the open name.
  EXPECT_TRUE(TMarkupState::TagIs("<center>", "c"));
  EXPECT_FALSE(TMarkupState::TagIs("</center>", "center"));
}

TEST(MarkupState, ResetClearsStylesStacksLinksAndOutline) {
  TMarkupState state = FreshState();
  // Sets every kind of state that Reset is expected to clear.
  Apply(state, "<b><i><u><font size='3'><center><a id='x'><outline color='#ff0000'>");
  state.Reset();
  EXPECT_FALSE(state.bold || state.italic || state.underline);
  EXPECT_EQ(state.fontTop, 0);
  EXPECT_EQ(state.CurrentAlign(), TMarkupState::kAlignDefault);
  EXPECT_STREQ(state.linkId.CStr(), "");
  EXPECT_FLOAT_EQ(state.outlineSize, 0);
  EXPECT_EQ(state.outlineColour, TColor());
  // Reset keeps font entry 0 as FreshState filled it.
  EXPECT_EQ(state.CurrentFont().size, 10);
}

}  // namespace
