// Command-line switches: every switch, the options= pairs and switches at the very end of the line.
#include "app/cmdline.h"

#include <gtest/gtest.h>

#include "base/ConfigMap.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Turns the parser's str pairs into std::string pairs so gtest can compare and print them, keeping
// ParseOptions' order and any repeated keys.
Pairs Options(const char* line) {
  Pairs out;
  for (auto& [k, v] : ParseOptions(line)) out.emplace_back(k.CStr(), v.CStr());
  return out;
}

// One command line and the pairs it must yield, in order. An empty list means the parser yields no
// pair at all.
struct OptionsCase {
  const char* line;
  Pairs expected;
};

class OptionsParsing : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(OptionsParsing, PairsAsTheParserSeesThem) { EXPECT_EQ(Options(GetParam().line), GetParam().expected); }

// The cases cover several forms. The pairs may follow "options=" or "-options=". Each pair ends at
// "&". A value may hold a blank, as in "1 x", while a trailing "-msn" or "-anon 0" adds nothing. A
// later "-wd=C:\x" is read as a pair of its own. A blank right after "options=", or a piece with
// no "=", yields nothing. An empty value is kept. A trailing "&" adds no pair. A repeated key
// appears twice.
INSTANTIATE_TEST_SUITE_P(
    Lines, OptionsParsing,
    ::testing::Values(
        OptionsCase{"options=width=800&lang=de -msn", {{"width", "800"}, {"lang", "de"}}},
        OptionsCase{"-options=a=1&b=2 -anon 0", {{"a", "1"}, {"b", "2"}}},
        OptionsCase{"options=a=1 x&b=2", {{"a", "1 x"}, {"b", "2"}}},
        OptionsCase{"options= a=1", {}},
        OptionsCase{"options=a=1 -wd=C:\\x", {{"a", "1"}, {"-wd", "C:\\x"}}},
        OptionsCase{"game.exe", {}},
        OptionsCase{"options=", {}},
        OptionsCase{"options=novalue", {}},
        OptionsCase{"options=a=", {{"a", ""}}},
        OptionsCase{"options=a=1&", {{"a", "1"}}},
        OptionsCase{"x options=k=v&k=w", {{"k", "v"}, {"k", "w"}}}));

// With false as the second argument every pair is stored. "-msn" has no "=", so it becomes no
// setting. The settings map is reset before and after, because it is shared by every test in the
// process.
TEST(Options, ApplyStoresEachPairAsASetting) {
  ResetConfigForTesting();
  ApplyOptions("options=width=800&lang=de -msn", false);
  EXPECT_EQ(GetConfig("width"), str("800"));
  EXPECT_EQ(GetConfig("lang"), str("de"));
  EXPECT_FALSE(HasConfig("-msn"));
  ResetConfigForTesting();
}

// std::nullopt means the line has no "-wnd=" switch. A value of 0 means the switch is there but
// its handle cannot be used.
struct WindowCase {
  const char* line;
  std::optional<uintptr_t> expected;
};

class HostWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(HostWindow, HexadecimalHandleOrZeroForUnusable) {
  EXPECT_EQ(ParseHostWindow(GetParam().line), GetParam().expected) << GetParam().line;
}

// Digits are read as hexadecimal, with or without a "0x" or "0X" prefix, so "2097153" gives
// 0x2097153. A non-hex digit, an empty value, zero, a bare "0x" or seventeen digits all give 0.
// "-WND=" is not the switch, so the answer is std::nullopt.
INSTANTIATE_TEST_SUITE_P(Lines, HostWindow,
                         ::testing::Values(WindowCase{"-wnd=1a2b", uintptr_t{0x1A2B}},
                                           WindowCase{"x -wnd=1A2B -msn", uintptr_t{0x1A2B}},
                                           WindowCase{"-wnd=xyz", uintptr_t{0}}, WindowCase{"-wnd=0", uintptr_t{0}},
                                           WindowCase{"-wnd=", uintptr_t{0}},
                                           WindowCase{"-wnd=11111111111111111", uintptr_t{0}},
                                           WindowCase{"-wnd=3e00004", uintptr_t{0x3E00004}},
                                           WindowCase{"-wnd=0x200001", uintptr_t{0x200001}},
                                           WindowCase{"-wnd=0X3E00004 -msn", uintptr_t{0x3E00004}},
                                           WindowCase{"-wnd=2097153", uintptr_t{0x2097153}},
                                           WindowCase{"-wnd=0x", uintptr_t{0}}, WindowCase{"-wnd=0x0", uintptr_t{0}},
                                           WindowCase{"-wnd=0xg1", uintptr_t{0}},
                                           WindowCase{"-WND=12", std::nullopt}, WindowCase{"", std::nullopt}));

struct TextCase {
  const char* line;
  std::optional<std::string> expected;
};

// Keeps "switch absent" (std::nullopt) apart from "switch present with an empty value" (an empty
// string). Comparing plain strings would merge the two.
std::optional<std::string> Plain(const std::optional<str>& v) {
  return v ? std::optional<std::string>(v->CStr()) : std::nullopt;
}

class Cheat : public ::testing::TestWithParam<TextCase> {};
TEST_P(Cheat, CodeAfterOneSeparatorUpToASpace) { EXPECT_EQ(Plain(ParseCheatCode(GetParam().line)), GetParam().expected); }
// One blank or "=" separates "--cheat" from its code, which runs up to a space. A bare "--cheat"
// at the end gives an empty code. "-cheat" with a single dash is not the switch.
INSTANTIATE_TEST_SUITE_P(Lines, Cheat,
                         ::testing::Values(TextCase{"--cheat XYZ -msn", "XYZ"}, TextCase{"--cheat", ""},
                                           TextCase{"a --cheat ", ""}, TextCase{"--cheat=abc", "abc"},
                                           TextCase{"-cheat XYZ", std::nullopt}));

class WorkingFolder : public ::testing::TestWithParam<TextCase> {};
TEST_P(WorkingFolder, QuotedOrUpToASpace) {
  EXPECT_EQ(Plain(ParseWorkingFolder(GetParam().line)), GetParam().expected);
}
// A quoted folder keeps its blanks. A quote that is never closed runs to the end of the line,
// giving "open". An empty "-wd=" gives an empty string rather than std::nullopt.
INSTANTIATE_TEST_SUITE_P(Lines, WorkingFolder,
                         ::testing::Values(TextCase{"-wd=\"C:\\my games\\x\" -msn", "C:\\my games\\x"},
                                           TextCase{"-wd=C:\\tmp -msn", "C:\\tmp"}, TextCase{"-wd=", ""},
                                           TextCase{"-wd=\"open", "open"}, TextCase{"-msn", std::nullopt}));

class DownloadUrl : public ::testing::TestWithParam<TextCase> {};
TEST_P(DownloadUrl, UpToTheFirstBlank) { EXPECT_EQ(Plain(ParseDownloadUrl(GetParam().line)), GetParam().expected); }
// The link runs up to the first blank, and an empty "-url=" still counts as present.
INSTANTIATE_TEST_SUITE_P(Lines, DownloadUrl,
                         ::testing::Values(TextCase{"-url=abc -msn", "abc"}, TextCase{"x -url=", ""},
                                           TextCase{"-msn", std::nullopt}));

// The name carries its own dashes, exactly as it is searched for in the line.
struct IntCase {
  const char* line;
  const char* name;
  std::optional<int> expected;
};

class SwitchInt : public ::testing::TestWithParam<IntCase> {};
TEST_P(SwitchInt, NumberAfterOneSeparatorAndNoneAtTheEnd) {
  EXPECT_EQ(ParseSwitchInt(GetParam().line, GetParam().name), GetParam().expected) << GetParam().line;
}
// Both a blank and "=" work as the separator, and negative numbers are read. A name at the end of
// the line, or followed only by a blank, gives std::nullopt. A non-number gives 0. "99999999999"
// is above the int range and gives 2147483647.
INSTANTIATE_TEST_SUITE_P(
    Lines, SwitchInt,
    ::testing::Values(IntCase{"-zylom -com_interval 600", "-com_interval", 600},
                      IntCase{"-upsell_levels=3 -zylom", "-upsell_levels", 3},
                      IntCase{"-com_interval -5", "-com_interval", -5},
                      IntCase{"-com_interval", "-com_interval", std::nullopt},
                      IntCase{"-zylom -com_interval ", "-com_interval", std::nullopt},
                      IntCase{"-com_interval x", "-com_interval", 0},
                      IntCase{"-com_interval 99999999999", "-com_interval", 2147483647},
                      IntCase{"-zylom", "-upsell_levels", std::nullopt}));

struct FlagCase {
  const char* name;
  const char* line;
  bool present;
};

class Flags : public ::testing::TestWithParam<FlagCase> {};
TEST_P(Flags, FoundBySubstringAndCaseSensitive) {
  EXPECT_EQ(HasSwitch(GetParam().line, GetParam().name), GetParam().present) << GetParam().line;
}
// HasSwitch matches a substring, so "x-msnx" contains "-msn". Matching is case-sensitive, so
// "-MSN" does not. "-pq=" needs its "=" to match.
INSTANTIATE_TEST_SUITE_P(
    Switches, Flags,
    ::testing::Values(FlagCase{"--multiple", "game --multiple", true}, FlagCase{"-msn", "x-msnx", true},
                      FlagCase{"-msn", "-MSN", false}, FlagCase{"-zylom", "-zylom", true},
                      FlagCase{"--axtest", "--axtest -wnd=1", true}, FlagCase{"--stringtest", "--stringtest", true},
                      FlagCase{"-aol", "-msn -aol", true}, FlagCase{"-pq=", "-pq=", true},
                      FlagCase{"-pq=", "-pq", false}, FlagCase{"--cheat", "", false}));

// "-pq=" counts whether or not a value follows it. A line without it does not count, and neither
// does a null line, which the test sets last.
TEST(PqMode, AnyValueAndABareSwitchBehaveAlike) {
  SetCommandLine("-pq=anything");
  EXPECT_TRUE(IsPqMode());
  SetCommandLine("-msn -pq=");
  EXPECT_TRUE(IsPqMode());
  SetCommandLine("-msn");
  EXPECT_FALSE(IsPqMode());
  SetCommandLine(nullptr);
  EXPECT_FALSE(IsPqMode());
}

}  // namespace
