// The credits window: the file read into three columns, the scroll offset over time, the
// degenerate styles, frames of the scrolling window against golden images, and the shipped
// credits laid out with the shipped font.
#include <algorithm>
#include <set>
#include <sstream>

#include "GameWindowFixture.h"
#include "text/TTextLayout.h"

namespace gametest {
namespace {

struct ParseCase {
  const char* name;
  const char* file;  // null: no such file
  const char* left;
  const char* right;
  const char* centre;
};

TEST(CreditsColumns, LinesGoToTheirColumnsTrimmedWithHeaderMarks) {
  const ParseCase cases[] = {
      {"two columns with a header", "[Art]|Ada Lo\n", "\n<font color='ff8000ff'>Art</font>\n", "\nAda Lo\n", "\n\n"},
      {"blanks and tabs trimmed", " \tThanks \t\n", "\n\n", "\n\n", "\nThanks\n"},
      {"both sides trimmed", " a |\tb \n", "\na\n", "\nb\n", "\n\n"},
      {"only the first bar splits", "a|b|c\n", "\na\n", "\nb|c\n", "\n\n"},
      {"a blank-only line", "x\n   \n", "\n\n\n", "\n\n\n", "\nx\n\n"},
      {"no final line break", "one\ntwo", "\n\n", "\n\n", "\none\n"},
      {"CR LF line ends", "[A]\r\nb\r\n", "\n\n\n", "\n\n\n", "\n<font color='ff8000ff'>A</font>\nb\n"},
      {"an empty file", "", "\n", "\n", "\n"},
      {"a file that does not open", nullptr, "\n", "\n", "\n"},
  };
  scripttest::TempFiles files;
  for (const ParseCase& c : cases) {
    if (c.file) files.Put("credits/case.txt", c.file);
    const TCredits::Columns columns = TCredits::ReadColumns(c.file ? "credits/case.txt" : "credits/none.txt",
                                                            "ff8000ff");
    EXPECT_EQ(std::string(columns.left.CStr()), c.left) << c.name;
    EXPECT_EQ(std::string(columns.right.CStr()), c.right) << c.name;
    EXPECT_EQ(std::string(columns.centre.CStr()), c.centre) << c.name;
  }
}

TEST(CreditsScroll, TheOffsetWaitsForThePauseThenLoopsOnceAScrollTime) {
  const struct {
    unsigned elapsed, pause, time;
    int loop;
    float offset;
  } cases[] = {
      {0, 2000, 10000, 500, 0},      {1999, 2000, 10000, 500, 0}, {2000, 2000, 10000, 500, 0},
      {7000, 2000, 10000, 500, 250}, {11999, 2000, 10000, 500, 499.95f}, {12000, 2000, 10000, 500, 0},
      {13000, 2000, 10000, 500, 50}, {5000, 0, 0, 500, 0},  // no scroll time: no scrolling
  };
  for (const auto& c : cases)
    EXPECT_FLOAT_EQ(TCredits::ScrollOffset(c.elapsed, c.pause, c.time, c.loop), c.offset) << c.elapsed;
}

class CreditsTest : public GameWindowTest {
 protected:
  TCredits* Credits(const std::string& keys) {
    files_.Put("credits/credits.txt", "[Story]|Ada Lo\n[Art]|Bo Wren\n\nThe End\n");
    return static_cast<TCredits*>(Describe(
        "CreditsWindow { name = 'credits', x = 0, y = 0, w = 800, h = 600, file = 'credits/credits.txt'" + keys + " }",
        "credits"));
  }
};

TEST_F(CreditsTest, TheWindowScrollsAfterItsPauseAndWrapsAfterAScrollTime) {
  TCredits* credits = Credits(", time = 10000, intropause = 2000, columngap = 40, columnwidth = 300, fontsize = 20");
  ASSERT_GT(credits->GetLoopHeight(), 0);
  DrawAt(0);
  EXPECT_FLOAT_EQ(credits->GetScrollOffset(), 0);
  DrawAt(1500);
  EXPECT_FLOAT_EQ(credits->GetScrollOffset(), 0) << "still in the pause";
  DrawAt(5500);
  EXPECT_FLOAT_EQ(credits->GetScrollOffset(), credits->GetLoopHeight() * 0.5f);
  DrawAt(5000);
  EXPECT_FLOAT_EQ(credits->GetScrollOffset(), 0) << "one scroll time later the loop starts again";
  TRect rects[3];
  credits->GetColumnRects(rects);
  EXPECT_EQ(credits->GetRect(), TRect(0, 0, 800, 600));
  EXPECT_EQ(rects[0], TRect(40, -20, 380, 640));
  EXPECT_EQ(rects[1], TRect(420, -20, 760, 640));
  EXPECT_EQ(rects[2], TRect(40, -20, 760, 640));
}

// Both are divisors: the sanitizers stop a division by zero here.
TEST_F(CreditsTest, AZeroScrollTimeStandsStillAndAZeroFontSizeStillDraws) {
  TCredits* still = Credits(", time = 0, columnwidth = 300");
  DrawAt(0);
  DrawAt(700);
  EXPECT_FLOAT_EQ(still->GetScrollOffset(), 0);
  dialog_->DeleteChildren();
  Credits(", time = 1000, fontsize = 0, columnwidth = 300");
  DrawAt(0);
  DrawAt(700);
}

TEST_F(CreditsTest, FramesAtTwoTimesMatchTheirGoldenImages) {
  files_.Put("fonts/default.mvec", ReadStaged("fonts/default.mvec"));
  Credits(
      ", time = 8000, intropause = 1000, columngap = 40, columnwidth = 300, fontsize = 24,"
      " font = 'fonts/default.mvec', fontcolor = { 1, 1, 1, 1 }, headercolor = { 1, 0.8, 0.3, 1 }");
  DrawAt(0);
  EXPECT_TRUE(FrameMatches("game_credits_start.png"));
  DrawAt(5000);
  EXPECT_TRUE(FrameMatches("game_credits_scrolled.png"));
}

// The shipped credits screen, made by its own script from the shipped file and font.
class ShippedCredits : public GameWindowTest {
 protected:
  TCredits* Open() {
    for (const char* name : {"scripts/credits.lua", "scripts/ui/menustyle.lua", "credits/credits.txt"})
      files_.Put(name, ReadContent(name));
    files_.Put("fonts/default.mvec", ReadStaged("fonts/default.mvec"));
    script_->DoLuaFile("scripts/credits.lua");
    return dynamic_cast<TCredits*>(dialog_->FindChild("creditswin", -1));
  }
  static constexpr const char* kColumns[] = {"left", "right", "centre"};
};

// Each column is laid out on its own: an entry that wraps pushes every later row of its column a
// line below its partner. Every entry, laid out alone as its column lays it out, is one line.
TEST_F(ShippedCredits, NoEntryIsWiderThanItsColumn) {
  TCredits* credits = Open();
  ASSERT_TRUE(credits);
  int entries = 0;
  for (int c = 0; c < 3; ++c) {
    const TTextLayout* column = credits->GetColumnLayout(c);
    ASSERT_TRUE(column) << kColumns[c];
    std::istringstream lines(column->text.CStr());
    std::set<std::string> seen;
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || !seen.insert(line).second) continue;
      ++entries;
      TTextLayout* alone = TTextLayout::Create(str(line.c_str()), column->boxWidth, column->boxHeight, column->flags,
                                               column->GetFontName().CStr(), column->fontSize, column->colour);
      ASSERT_TRUE(alone);
      TRect bounds;
      alone->GetBounds(bounds, 1.0f);
      EXPECT_GT(bounds.Width(), 0) << "measured with the font: " << line;
      EXPECT_EQ(alone->GetLineCount(), 1) << kColumns[c] << " column, " << column->boxWidth << " px wide: " << line;
      TTextLayout::Delete(alone);
    }
  }
  EXPECT_GT(entries, 20);
}

// Rows pair by line: the columns have as many lines as each other, line for line as high, and one
// copy of each column is one loop high, so the pairs hold on through the wrap into the next loop.
TEST_F(ShippedCredits, RowsStayPairedThroughAFullLoop) {
  TCredits* credits = Open();
  ASSERT_TRUE(credits);
  const TTextLayout* left = credits->GetColumnLayout(0);
  ASSERT_TRUE(left);
  ASSERT_GT(credits->GetLoopHeight(), 0);
  for (int c = 0; c < 3; ++c) {
    const TTextLayout* column = credits->GetColumnLayout(c);
    ASSERT_TRUE(column) << kColumns[c];
    ASSERT_EQ(column->GetLineCount(), left->GetLineCount()) << kColumns[c];
    int y = 0, oneCopy = -1;
    const char* text = column->text.CStr();
    const int copyLines = static_cast<int>(std::count(text, text + column->text.Length(), '\n')) / 2;
    for (int i = 0; i < column->GetLineCount(); ++i) {
      EXPECT_EQ(column->lines[size_t(i)]->height, left->lines[size_t(i)]->height) << kColumns[c] << " line " << i;
      if (i == copyLines) oneCopy = y;
      y += column->lines[size_t(i)]->height;
    }
    EXPECT_EQ(oneCopy, credits->GetLoopHeight()) << kColumns[c] << ": one copy of the text is one loop";
  }
}

}  // namespace
}  // namespace gametest
