/*
 * Tests TStringTable lookup with %n% argument slots and %LABEL% references, and the "#####" result
 * and log line on failures. It also covers the stringtest setting that masks text, the choice of
 * flash labels for export, and loading plain and ZXML-packed spreadsheet files. Row and Sheet
 * build minimal spreadsheet XML with a label cell and a text cell per row. The fixture fills a
 * table before each test and resets configuration afterwards, so SetConfig in one test does not
 * reach the next.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/ConfigMap.h"
#include "core_test_util.h"
#include "files/TStringTable.h"
#include "files/paths.h"
#include "files/zxml.h"

namespace {

// The label and text go in unescaped, so callers write entities themselves, as the file test does
// with &amp; and &#10;.
std::string Row(const std::string& label, const std::string& text) {
  return "<Row ss:Height=\"13\"><Cell><Data ss:Type=\"String\">" + label + "</Data></Cell><Cell><Data ss:Type=\"String\">" +
         text + "</Data></Cell></Row>\n";
}

std::string Sheet(const std::string& rows) {
  return "<?xml version=\"1.0\"?>\n<Workbook><Worksheet ss:Name=\"Strings\"><Table>\n" + rows +
         "</Table></Worksheet></Workbook>\n";
}

class StringTableTest : public ::testing::Test {
 protected:
  // Entries for the lookup rules: two argument slots, a doubled percent, a reference to another
  // label, slots 6 and 0, a trailing lone percent, a reference without a closing percent, and a
  // value under the empty label.
  void SetUp() override {
    table_.Set("ARGS", "Score: %1% of %2%");
    table_.Set("PCT", "100%%");
    table_.Set("NESTED", "[%INNER%]");
    table_.Set("INNER", "in %1% side");
    table_.Set("SIX", "x%6%");
    table_.Set("LBL", "label text");
    table_.Set("", "empty label");
    table_.Set("TAIL", "half 50%");
    table_.Set("OPEN", "a%LBL");
    table_.Set("TWO", "two words");
    table_.Set("ZERO", "%0%");
  }
  void TearDown() override { ResetConfigForTesting(); }
  // Passes two arguments, defaulting to empty strs, and copies the result out of the returned str.
  std::string Get(const char* label, const str& a1 = str(), const str& a2 = str()) {
    return table_.GetString(label, a1, a2).CStr();
  }
  TStringTable table_;
};

// References inside arguments are expanded, so %LBL% gives label text and %% gives %, but text
// inserted from NESTED is not scanned again. All of these give "#####": slots 6 or 0, a missing
// label, a two-character argument starting with %, an unknown or unclosed reference in an
// argument, and Lookup with one argument for a string using %2%. In a table value, the unclosed
// %LBL is still replaced and its name remains after it.
TEST_F(StringTableTest, LookupTable) {
  coretest::LogCapture log;
  EXPECT_EQ(Get("ARGS", "5", "7"), "Score: 5 of 7");
  EXPECT_EQ(Get("PCT"), "100%");
  EXPECT_EQ(Get("NESTED"), "[in %1% side]") << "inserted text is not expanded again";
  EXPECT_EQ(Get("ARGS", "%LBL%", "%%"), "Score: label text of %");
  EXPECT_EQ(Get("ARGS", "%", "x"), "Score: empty label of x") << "a lone percent sign looks up the empty label";
  EXPECT_EQ(Get("TAIL"), "half 50%");
  EXPECT_TRUE(log.Contains("Non-matched percent (%) escape found in string TAIL, 'half 50%'"));
  EXPECT_EQ(Get("OPEN"), "alabel textLBL");
  for (const char* bad : {"SIX", "MISSING", "ZERO"}) EXPECT_EQ(Get(bad), "#####") << bad;
  EXPECT_EQ(Get("ARGS", "%x", "1"), "#####") << "two-character argument beginning with %";
  EXPECT_EQ(Get("ARGS", "%NOPE%", "1"), "#####");
  EXPECT_EQ(Get("ARGS", "%LBL", "1"), "#####") << "must end with %";
  EXPECT_TRUE(log.Contains(" ##### : Missing string for label 'SIX'"));
  EXPECT_TRUE(log.Contains(" ##### : Missing string for label 'MISSING'"));
  str args[1] = {"only"};
  EXPECT_EQ(std::string(table_.Lookup("ARGS", 1, args).CStr()), "#####");
}

// With stringtest set, each non-space character of a found string becomes x, so "two words" gives
// "xxx xxxxx"; a missing label still gives "#####".
TEST_F(StringTableTest, StringTestMode) {
  SetConfig("stringtest", "1");
  EXPECT_EQ(Get("TWO"), "xxx xxxxx");
  EXPECT_EQ(Get("MISSING"), "#####");
}

// Lower-case "flash" followed by digits, as in flash01_02, or by nothing is exported, but "flashy"
// is not. Once FLASH_ labels exist only those are exported, FLASH_a then FLASH_b with their texts,
// and flash01_02 drops out.
TEST(StringTableFlashTest, FlashExport) {
  TStringTable table_;
  table_.Set("OTHER", "o");
  std::vector<std::pair<str, str>> out;
  table_.Set("flash01_02", "f");
  table_.Set("flashy", "no");
  table_.ExportFlashStrings(out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(std::string(out[0].first.CStr()), "flash01_02");
  table_.Set("FLASH_a", "A");
  table_.Set("FLASH_b", "B");
  out.clear();
  table_.ExportFlashStrings(out);
  ASSERT_EQ(out.size(), 2u) << "FLASH_ labels exclude the numbered ones";
  EXPECT_EQ(std::string(out[0].first.CStr()), "FLASH_a");
  EXPECT_EQ(std::string(out[1].second.CStr()), "B");
  // A label that ends where the first number should begin counts (the scan reports end of input).
  TStringTable bare;
  bare.Set("flash", "f");
  out.clear();
  bare.ExportFlashStrings(out);
  EXPECT_EQ(out.size(), 1u);
}

// Load fails on a name with no file and leaves the table empty. On success each row with a label
// cell is read, &amp; and &#10; are decoded, a row with no text cell stores an empty string, and a
// row with no cells is skipped, giving five labels. AddFile merges the packed second file,
// overriding OK_BUTTON and keeping KEEP, whereas a repeated Load clears first.
TEST(StringTableFileTest, ReaderAndLaterFiles) {
  coretest::TempWorld w;
  std::string first = Sheet(Row("Label", "Text") + Row("OK_BUTTON", "O&amp;K") + Row("LINES", "a&#10;b") +
                            "<Row><Cell><Data ss:Type=\"String\">NO_TEXT</Data></Cell></Row>\n" +
                            "<Row><Cell/></Row>\n" + Row("KEEP", "kept"));
  std::string second = Sheet(Row("OK_BUTTON", "Okay") + Row("EXTRA", "\xC3\xA9t\xC3\xA9"));
  GetPathTable()["strings.xml"] = w.Put("assets/strings.xml", first).c_str();
  std::string packed = ZxmlPack(second.data(), second.size());
  GetPathTable()["user:strings_more.xml"] = w.Put("more.zxml", packed).c_str();

  TStringTable t;
  EXPECT_FALSE(t.Load("missing.xml"));
  EXPECT_EQ(t.Size(), 0u);
  ASSERT_TRUE(t.Load("strings.xml"));
  EXPECT_EQ(std::string(t.GetString("OK_BUTTON").CStr()), "O&K");
  EXPECT_EQ(std::string(t.GetString("LINES").CStr()), "a\nb");
  EXPECT_TRUE(t.Has("Label")) << "the header row is read like any other";
  EXPECT_TRUE(t.Has("NO_TEXT"));
  EXPECT_EQ(std::string(t.GetString("NO_TEXT").CStr()), "");
  EXPECT_EQ(t.Size(), 5u);
  ASSERT_TRUE(t.AddFile("user:strings_more.xml"));
  EXPECT_EQ(std::string(t.GetString("OK_BUTTON").CStr()), "Okay");
  EXPECT_EQ(std::string(t.GetString("EXTRA").CStr()), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(std::string(t.GetString("KEEP").CStr()), "kept");
  ASSERT_TRUE(t.Load("strings.xml"));
  EXPECT_FALSE(t.Has("EXTRA")) << "Load starts afresh";
}

// AddText on a packed container missing its last five bytes adds nothing and logs a ZXML message.
// The cut rows that follow only have to parse without crashing, which SUCCEED records.
TEST(StringTableFileTest, DamagedInput) {
  coretest::TempWorld w;
  coretest::LogCapture log;
  std::string sheet = Sheet(Row("A", "a"));
  std::string packed = ZxmlPack(sheet.data(), sheet.size());
  TStringTable t;
  t.AddText(packed.data(), packed.size() - 5);
  EXPECT_EQ(t.Size(), 0u);
  EXPECT_TRUE(log.Contains("ZXML"));
  // Rows cut in the middle of a cell stay inside the text.
  for (const char* cut : {"<Row><Cell><Data", "<Row><Data>x", "<Row><Data>x</Data><Data", "<Row"}) {
    TStringTable u;
    u.AddText(cut, std::strlen(cut));
    SUCCEED() << cut;
  }
}

}  // namespace
