// The font tool on DejaVu Sans, checked against FreeType's own reading of the font, and the
// built-in font the build makes with it.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_test_util.h"
#include "text/TVecFont.h"
#include "text/builtinfont.h"
#include "text/mvec.h"

namespace {

namespace fs = std::filesystem;

// The code-point ranges passed with -r. WideCodes lists the same ranges and must be kept in step.
const char kWideRanges[] = "0x20-0x7e,0xa0-0x24f,0x370-0x3ff,0x400-0x4ff";
// Passed with -u; Scale turns it into stored values per FreeType unit.
constexpr double kUnitsPerEm = 160;

struct ToolRun {
  int exitCode = -1;  // -1 when the tool did not exit normally (a crash)
  std::string errors;
  std::vector<uint8_t> output;  // empty when no file was written
};

ToolRun RunTool(const fs::path& dir, const std::string& args, const std::string& input) {
  // serial gives each run its own output and error file names, so runs in the shared directory
  // never read each other's files.
  static int serial = 0;
  const fs::path out = dir / ("out" + std::to_string(++serial) + ".mvec");
  const fs::path err = dir / ("err" + std::to_string(serial) + ".txt");
  const std::string cmd = std::string(MVECFONT_EXE) + " " + args + " -o '" + out.string() + "' '" + input + "' >/dev/null 2>'" +
                          err.string() + "'";
  // Standard output is discarded and standard error goes to err, which becomes run.errors.
  const int status = std::system(cmd.c_str());
  ToolRun run;
  // If the process was ended by a signal, WIFEXITED is false and the code is -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.errors = coretest::ReadFile(err);
  // output stays empty when the tool wrote no file, which is what BadInputGivesAnErrorAndNoOutput
  // checks.
  if (fs::exists(out)) {
    std::string bytes = coretest::ReadFile(out);
    run.output.assign(bytes.begin(), bytes.end());
  }
  return run;
}

// The records of an MVC4 file, read directly.
struct Record {
  uint32_t code;
  int16_t xmin, xmax, ymin, ymax, advance;
  uint32_t offset;
};

// The glyph count is the u16 at byte 4. Records follow the header, kRecordSize bytes each: the
// code as a u32 at 0, five s16 values from 4 to 12, and the outline offset as a u32 at 14. Nothing
// is bounds-checked, so callers first assert a zero exit code.
std::vector<Record> Records(const std::vector<uint8_t>& data) {
  std::vector<Record> out;
  const int n = mvec::GetU16(data.data() + 4);
  for (int i = 0; i < n; ++i) {
    const uint8_t* r = data.data() + mvec::kHeaderSize + mvec::kRecordSize * i;
    out.push_back({mvec::GetU32(r), mvec::GetS16(r + 4), mvec::GetS16(r + 6), mvec::GetS16(r + 8), mvec::GetS16(r + 10),
                   mvec::GetS16(r + 12), mvec::GetU32(r + 14)});
  }
  return out;
}

using Polygon = std::vector<std::pair<double, double>>;

// Checks the shape the tool promises (closed move-to/line-to contours, "2 1" after the first move,
// one end command) and returns the contours.
std::vector<Polygon> Contours(const uint8_t* p, size_t size, uint32_t code) {
  std::vector<Polygon> contours;
  size_t at = 0;
  // Move-to and line-to take 5 bytes each, an opcode then two s16 coordinates; the fill command
  // takes 2 bytes. The walk stops at the end byte.
  while (at < size && p[at] != mvec::kEnd) {
    const uint8_t c = p[at];
    if (c == mvec::kFill) {
      // Fill is allowed only after the first point of the first contour, and its argument must be
      // 1.
      EXPECT_TRUE(contours.size() == 1 && contours[0].size() == 1 && p[at + 1] == 1) << "U+" << std::hex << code;
      at += 2;
      continue;
    }
    // A line-to needs an open contour, so the first command must be a move-to.
    EXPECT_TRUE(c == mvec::kMoveTo || (c == mvec::kLineTo && !contours.empty())) << "U+" << std::hex << code;
    if (c == mvec::kMoveTo) {
      if (!contours.empty()) {
        // Before a new contour starts, the previous one must have returned to its first point.
        EXPECT_EQ(contours.back().front(), contours.back().back()) << "open contour";
      }
      contours.emplace_back();
    }
    contours.back().emplace_back(mvec::GetS16(p + at + 1), mvec::GetS16(p + at + 3));
    at += 5;
  }
  // The end byte must be the last byte of the outline.
  EXPECT_EQ(at + 1, size) << "U+" << std::hex << code;
  if (!contours.empty()) {
    EXPECT_EQ(contours.back().front(), contours.back().back()) << "open contour";
    // Byte 5 follows the first 5-byte move-to, where the fill command must sit.
    EXPECT_EQ(p[5], mvec::kFill) << "U+" << std::hex << code;
  }
  return contours;
}

// Samples the glyph box: a point inside by the non-zero rule must be inside by the even-odd rule
// the rasteriser uses, and the other way round. Answers how many samples were inside.
int CheckFillRulesAgree(const std::vector<Polygon>& contours, const Record& r, uint32_t code) {
  int inside = 0, disagree = 0;
  const int steps = 48;
  for (int i = 0; i < steps; ++i)
    for (int j = 0; j < steps; ++j) {
      // The fractional offsets place each sample inside its cell rather than on the cell's edge.
      const double x = r.xmin + (i + 0.37) * (r.xmax - r.xmin) / steps;
      const double y = r.ymin + (j + 0.41) * (r.ymax - r.ymin) / steps;
      int winding = 0, crossings = 0;
      for (const Polygon& poly : contours)
        for (size_t k = 0; k + 1 < poly.size(); ++k) {
          auto [x0, y0] = poly[k];
          auto [x1, y1] = poly[k + 1];
          // A ray is cast to the right. An edge counts only if it straddles the sample's y (the
          // half-open test counts a shared vertex once) and crosses right of the sample.
          if ((y0 <= y) == (y1 <= y)) continue;
          if (x0 + (y - y0) * (x1 - x0) / (y1 - y0) <= x) continue;
          ++crossings;
          // Upward edges add 1 and downward edges subtract 1. Inside means a non-zero winding for
          // one rule and an odd crossing count for the other. For example, two overlapping
          // contours with the same direction give winding 2 but an even number of crossings, so
          // they disagree.
          winding += y1 > y0 ? 1 : -1;
        }
      inside += winding != 0;
      disagree += (winding != 0) != (crossings % 2 == 1);
    }
  EXPECT_EQ(disagree, 0) << "U+" << std::hex << code;
  // With 48 x 48 = 2304 samples, the caller's bound of more than 100 inside checks that the
  // samples really hit the glyph.
  return inside;
}

class FreeTypeFace {
 public:
  FreeTypeFace() {
    FT_Init_FreeType(&library_);
    EXPECT_EQ(FT_New_Face(library_, DEJAVU_SANS, 0, &face_), 0);
  }
  ~FreeTypeFace() {
    if (face_) FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  // Index 0 is FreeType's missing glyph, so Has is true only for codes the character map covers.
  bool Has(uint32_t code) const { return FT_Get_Char_Index(face_, code) != 0; }
  // Unscaled metrics of a glyph in font units.
  FT_Glyph_Metrics Metrics(uint32_t code) const {
    // FT_LOAD_NO_SCALE gives metrics in font units rather than in scaled pixels.
    EXPECT_EQ(FT_Load_Char(face_, code, FT_LOAD_NO_SCALE), 0);
    return face_->glyph->metrics;
  }
  int UnitsPerEm() const { return face_->units_per_EM; }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

std::vector<uint32_t> WideCodes() {
  std::vector<uint32_t> out;
  // The pairs ascend and do not overlap, so the list comes out sorted, as the tool's codes must
  // be.
  for (auto [a, b] : {std::pair{0x20u, 0x7eu}, {0xa0u, 0x24fu}, {0x370u, 0x3ffu}, {0x400u, 0x4ffu}})
    for (uint32_t c = a; c <= b; ++c) out.push_back(c);
  return out;
}

class MvecFontTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/qvmvecfont_XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique name. The directory and the wide run are shared by
    // every test in the suite and freed in TearDownTestSuite.
    dir_ = new fs::path(::mkdtemp(tmpl));
    wide_ = new ToolRun(RunTool(*dir_, std::string("-u ") + std::to_string(static_cast<int>(kUnitsPerEm)) + " -r " + kWideRanges, DEJAVU_SANS));
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete wide_;
    delete dir_;
  }
  // Stored values per FreeType font unit in the fixed-size run.
  static double Scale(const FreeTypeFace& ft) { return kUnitsPerEm * mvec::kUnitDivisor / ft.UnitsPerEm(); }

  static fs::path* dir_;
  static ToolRun* wide_;
};

fs::path* MvecFontTool::dir_ = nullptr;
ToolRun* MvecFontTool::wide_ = nullptr;

TEST_F(MvecFontTool, CodesSortedUniqueAndExactlyThoseTheFontHas) {
  // Stops the test before Records reads the output of a failed run.
  ASSERT_EQ(wide_->exitCode, 0) << wide_->errors;
  FreeTypeFace ft;
  std::vector<uint32_t> expected;
  for (uint32_t c : WideCodes())
    if (ft.Has(c)) expected.push_back(c);
  std::vector<uint32_t> codes;
  for (const Record& r : Records(wide_->output)) codes.push_back(r.code);
  // The tool must emit exactly the font's codes within the ranges, ascending and without
  // duplicates.
  EXPECT_EQ(codes, expected);
  EXPECT_GT(codes.size(), 800u);
}

TEST_F(MvecFontTool, EveryOutlineWellFormedAndFilledTheSameByBothRules) {
  ASSERT_EQ(wide_->exitCode, 0) << wide_->errors;
  const std::vector<uint8_t>& data = wide_->output;
  // The font gets its own copy of the bytes; the records are read from the original.
  TVecFont font{std::vector<uint8_t>(data)};
  const std::vector<Record> records = Records(data);
  ASSERT_EQ(font.GetGlyphCount(), static_cast<int>(records.size()));
  for (int g = 0; g < font.GetGlyphCount(); ++g) {
    const Record& r = records[g];
    ASSERT_NE(font.GetOutline(g), nullptr) << "U+" << std::hex << r.code;
    std::vector<Polygon> contours = Contours(font.GetOutline(g), font.GetOutlineSize(g), r.code);
    for (const Polygon& poly : contours)
      for (auto [x, y] : poly) {
        // Every point of every contour lies inside the record's box.
        EXPECT_TRUE(x >= r.xmin && x <= r.xmax && y >= r.ymin && y <= r.ymax) << "U+" << std::hex << r.code;
      }
    // Glyphs whose source contours overlap: the cedilla and ogonek letters.
    if (r.code == 0xC7 || r.code == 0x119 || r.code == 0x15E || r.code == 0x498) {
      // For these glyphs both fill rules must agree, and more than 100 samples must land inside.
      EXPECT_GT(CheckFillRulesAgree(contours, r, r.code), 100);
    }
  }
}

TEST_F(MvecFontTool, MetricsAgreeWithFreeType) {
  ASSERT_EQ(wide_->exitCode, 0) << wide_->errors;
  FreeTypeFace ft;
  const double k = Scale(ft);
  TVecFont font{std::vector<uint8_t>(wide_->output)};
  for (uint32_t code : {uint32_t{'A'}, uint32_t{'g'}, uint32_t{'W'}, uint32_t{'_'}, 0xE9u, 0x3A9u, 0x416u}) {
    const int g = font.FindGlyph(code);
    ASSERT_GE(g, 0) << code;
    const FT_Glyph_Metrics m = ft.Metrics(code);
    // One stored value is 1/128 unit; rounding moves a value by at most half of one.
    const double tol = 0.5 / mvec::kUnitDivisor + 1e-6;
    // Expected values are font units times k, divided by kUnitDivisor because the getters return
    // units rather than stored values.
    EXPECT_NEAR(font.GetAdvance(g), m.horiAdvance * k / mvec::kUnitDivisor, tol) << code;
    EXPECT_NEAR(font.GetXMin(g), m.horiBearingX * k / mvec::kUnitDivisor, tol) << code;
    EXPECT_NEAR(font.GetXMax(g), (m.horiBearingX + m.width) * k / mvec::kUnitDivisor, tol) << code;
    // The y axis is flipped from FreeType's: ymin is minus the height above the baseline, and ymax
    // is the depth below it.
    EXPECT_NEAR(font.GetYMin(g), -m.horiBearingY * k / mvec::kUnitDivisor, tol) << code;
    EXPECT_NEAR(font.GetYMax(g), (m.height - m.horiBearingY) * k / mvec::kUnitDivisor, tol) << code;
  }
  const int space = font.FindGlyph(' ');
  ASSERT_GE(space, 0);
  // A space has an empty outline that holds only the end command, yet it still has an advance.
  EXPECT_EQ(font.GetOutlineSize(space), 1u);
  EXPECT_EQ(font.GetOutline(space)[0], mvec::kEnd);
  EXPECT_NEAR(font.GetAdvance(space), ft.Metrics(' ').horiAdvance * k / mvec::kUnitDivisor, 0.01);

  // The line box: the top of 'W' and the lowest ASCII descender other than '_'.
  double descent = 0;
  for (uint32_t c = 0x20; c < 0x7f; ++c) {
    const FT_Glyph_Metrics m = ft.Metrics(c);
    // height - horiBearingY is how far the glyph reaches below the baseline.
    if (c != '_') descent = std::max(descent, static_cast<double>(m.height - m.horiBearingY));
  }
  EXPECT_NEAR(font.GetAscent(), ft.Metrics('W').horiBearingY * k / mvec::kUnitDivisor, 0.01);
  EXPECT_NEAR(font.GetDescent(), descent * k / mvec::kUnitDivisor, 0.01);
  EXPECT_GT(font.GetDescent(), 0);
}

TEST_F(MvecFontTool, UnitSizeUsesTheRangeOfSixteenBits) {
  // Without -u the tool chooses the scale itself; the test expects values near the edge of the s16
  // range.
  ToolRun run = RunTool(*dir_, "", DEJAVU_SANS);
  ASSERT_EQ(run.exitCode, 0) << run.errors;
  int largest = 0;
  for (const Record& r : Records(run.output))
    for (int v : {r.xmin, r.xmax, r.ymin, r.ymax, r.advance}) largest = std::max(largest, std::abs(v));
  EXPECT_GT(largest, 32767 * 0.99);
}

TEST_F(MvecFontTool, BadInputGivesAnErrorAndNoOutput) {
  const std::string font = coretest::ReadFile(DEJAVU_SANS);
  const fs::path cut = *dir_ / "cut.ttf", junk = *dir_ / "junk.ttf", damaged = *dir_ / "damaged.ttf";
  // The cut file keeps only the first third of the font.
  coretest::WriteFile(cut, font.substr(0, font.size() / 3));
  coretest::WriteFile(junk, std::string(5000, '\x5a'));
  // The glyph data overwritten: the tables still parse, the outlines do not.
  std::string hurt = font;
  // Overwrites the bytes from a quarter to half of the file with a repeating pattern.
  for (size_t i = hurt.size() / 4; i < hurt.size() / 2; ++i) hurt[i] = static_cast<char>(i * 131);
  coretest::WriteFile(damaged, hurt);
  struct {
    std::string args, input;
  } cases[] = {
      {"", cut.string()},
      {"", junk.string()},
      {"", damaged.string()},
      {"", (*dir_ / "missing.ttf").string()},
      {"-u 100000", DEJAVU_SANS},  // coordinates too large for 16 bits
      {"-r 0x10000-0x10010", DEJAVU_SANS},  // none of these in the font
      {"-r 0x7e-0x20", DEJAVU_SANS},
  };
  for (const auto& c : cases) {
    ToolRun run = RunTool(*dir_, c.args, c.input);
    // Greater than 0 also rules out -1, the value for a crash.
    EXPECT_GT(run.exitCode, 0) << c.args << " " << c.input;
    EXPECT_FALSE(run.errors.empty()) << c.args << " " << c.input;
    EXPECT_TRUE(run.output.empty()) << c.args << " " << c.input;
  }
}

TEST(BuiltinFont, CoversLatin1AndLatinExtendedA) {
  std::span<const uint8_t> bytes = GetBuiltinFont();
  // The built-in font's bytes are copied into a TVecFont named "__DEFAULT".
  TVecFont font{std::vector<uint8_t>(bytes.begin(), bytes.end()), "__DEFAULT"};
  FreeTypeFace ft;
  for (uint32_t c = 0x20; c <= 0x17F; ++c) {
    // Skips 0x7F to 0x9F, the controls between ASCII and Latin-1.
    if (c >= 0x7F && c < 0xA0) continue;
    if (ft.Has(c)) {
      EXPECT_GE(font.FindGlyph(c), 0) << c;
    }
  }
  EXPECT_GE(font.FindGlyph('W'), 0);
  EXPECT_GE(font.FindGlyph('_'), 0);
  EXPECT_GT(font.GetAscent(), 0);
  EXPECT_GT(font.GetDescent(), 0);
  // Every glyph, blank ones included, must have an outline pointer.
  for (int g = 0; g < font.GetGlyphCount(); ++g) EXPECT_NE(font.GetOutline(g), nullptr);
}

}  // namespace
