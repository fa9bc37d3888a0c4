// Token streams of the lexer: numerals, escapes, wide literals, two-byte
// sources and the error texts.
#include <gtest/gtest.h>

#include <cstdio>

#include "fe_harness.h"
#include "lexer.h"
#include "memory.h"
#include "strings.h"

namespace {

// Turns one token into a comparable string. Numbers print with %.14g, so 0.02 shows as "n:0.02".
// Names get a "name:" prefix. Byte strings keep printable ASCII and show other bytes as <XX>. Wide
// strings show as space-separated four-digit hex units. Single-character tokens print as that
// character, and reserved words and multi-character tokens come from luaX_token2str.
std::string render(LexState* ls, int tok, const SemInfo& si) {
  char buf[64];
  switch (tok) {
    case TK_NUMBER:
      std::snprintf(buf, sizeof buf, "n:%.14g", si.r);
      return buf;
    case TK_NAME: return std::string("name:") + getstr(si.ts);
    case TK_STRING: {
      std::string out = "s:";
      // The loop runs to len rather than stopping at a zero byte, so an embedded zero still shows
      // as <00>.
      for (size_t i = 0; i < si.ts->len; i++) {
        unsigned char c = static_cast<unsigned char>(getstr(si.ts)[i]);
        if (c >= 32 && c < 127) {
          out += static_cast<char>(c);
        } else {
          std::snprintf(buf, sizeof buf, "<%02X>", c);
          out += buf;
        }
      }
      return out;
    }
    case TK_WSTRING: {
      std::string out = "w:";
      for (size_t i = 0; i < si.ts->len; i++) {
        // The space goes only before the second and later units, so L"ab" gives "w:0061 0062" and
        // an empty literal gives just "w:".
        std::snprintf(buf, sizeof buf, "%s%04X", i ? " " : "", static_cast<unsigned>(getwstr(si.ts)[i]));
        out += buf;
      }
      return out;
    }
    default:
      // Codes below FIRST_RESERVED are the character itself: '+' renders "+", and a high byte such
      // as 0xE9 renders as that raw byte, which is what highByteEndsName expects.
      if (tok < FIRST_RESERVED) return std::string(1, static_cast<char>(tok));
      return luaX_token2str(ls, tok);
  }
}

// error stays empty on success; lastline is set only when the stream reaches TK_EOS, so it is 0
// after an error.
struct LexResult {
  std::vector<std::string> tokens;
  std::string error;
  int lastline = 0;
};

// Lexes a chunk; `twobyte` reads the source as UTF-16LE characters (the byte
// order mark already taken off, as the protected parser does).
LexResult lexAll(const std::string& src, bool twobyte = false, size_t piece = 0) {
  // Each call builds a fresh state, so interned strings and the token buffer never carry over
  // between cases.
  fe::State st;
  lua_State* L = st.L;
  LexResult res;
  Mbuffer buff;
  luaZ_initbuffer(L, &buff);
  fe::StringReader whole{&src};
  fe::PieceReader pieces{&src, 0, piece};
  ZIO z;
  if (piece)
    luaZ_init(&z, fe::readPieces, &pieces, "=t");
  else
    luaZ_init(&z, fe::readString, &whole, "=t");
  // The flag is set on z before luaX_setinput is handed the stream, so the first character is
  // already read in the chosen width.
  z.twobyte = twobyte;
  LexState ls;
  ls.buff = &buff;
  ls.t.token = 0;
  // The whole lex runs inside fe::protect, so a lexer error unwinds out of the lambda and its
  // message lands in res.error. Tokens pushed before the error stay in res.tokens.
  int status = fe::protect(L, [&] {
    TString* source = luaS_new(L, "=t");
    luaX_setinput(L, &ls, &z, source);
    for (;;) {
      SemInfo si;
      int tok = luaX_lex(&ls, &si);
      // The token and its semantic info are stored back into ls.t after each call, mirroring how
      // the parser keeps its current token.
      ls.t.token = tok;
      ls.t.seminfo = si;
      if (tok == TK_EOS) break;
      res.tokens.push_back(render(&ls, tok, si));
    }
    res.lastline = ls.linenumber;
  }, &res.error);
  (void)status;
  // The buffer is freed on both paths, after protect returns and before st closes the state in its
  // destructor.
  luaZ_freebuffer(L, &buff);
  return res;
}

// Writes each UTF-16 unit little-endian, low byte first: 'x' (0x78) becomes 78 00 and U+263A
// becomes 3A 26. No byte order mark is written, because lexAll expects the source without one.
std::string utf16(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>(c >> 8);
  }
  return out;
}

struct TokenCase {
  const char* name;
  std::string src;
  std::vector<std::string> tokens;
};

class TokenTable : public ::testing::TestWithParam<TokenCase> {};

// Each case is lexed twice, once as a single block and once split into pieces.
TEST_P(TokenTable, Lexes) {
  const TokenCase& c = GetParam();
  LexResult r = lexAll(c.src);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.tokens, c.tokens);
  // the same text delivered one byte per block gives the same tokens
  LexResult p = lexAll(c.src, false, 1);
  EXPECT_EQ(p.tokens, c.tokens);
}

// Each case name states the rule it pins down. Only a lowercase x starts hex, so "0X1F" is 0 then
// the name X1F. At most eight hex digits are taken: 0x12345678 = 305419896, then 9. A non-digit
// after 0x is consumed, giving 0.
INSTANTIATE_TEST_SUITE_P(
    Lexer, TokenTable,
    ::testing::Values(
        TokenCase{"hex", "0x1F", {"n:31"}},
        TokenCase{"hexUpperDigits", "0xaBcD", {"n:43981"}},
        TokenCase{"capitalXIsNotHex", "0X1F", {"n:0", "name:X1F"}},
        TokenCase{"hexConsumesNonDigit", "0xg+1", {"n:0", "+", "n:1"}},
        TokenCase{"hexEightDigits", "0x123456789", {"n:305419896", "n:9"}},
        TokenCase{"hexMax", "0xFFFFFFFF", {"n:4294967295"}},
        TokenCase{"decimals", "5. .5 1e3 2E-2 007", {"n:5", "n:0.5", "n:1000", "n:0.02", "n:7"}},
        TokenCase{"numberThenName", "3x", {"n:3", "name:x"}},
        TokenCase{"escapesHex", "'\\x41\\x4'", {"s:A<04>"}},
        TokenCase{"escapeHexNoDigit", "'\\xg'", {"s:xg"}},
        TokenCase{"escapeHexTwoDigitsOnly", "'\\x414'", {"s:A4"}},
        TokenCase{"escapesNamed", "'\\a\\b\\f\\n\\r\\t\\v\\\\\\\"\\'\\?'",
                  {"s:<07><08><0C><0A><0D><09><0B>\\\"'?"}},
        TokenCase{"escapeDecimal", "'\\65\\0669\\255'", {"s:AB9<FF>"}},
        TokenCase{"escapeNewline", "'a\\\nb'", {"s:a<0A>b"}},
        TokenCase{"wideHex", "L\"\\x263A\"", {"w:263A"}},
        TokenCase{"wideText", "L\"ab\\x41\\65\"", {"w:0061 0062 0041 0041"}},
        TokenCase{"wideEmpty", "L\"\"", {"w:"}},
        TokenCase{"wideByteIsUnit", "L\"\xE9\"", {"w:00E9"}},
        TokenCase{"LApostropheIsName", "L'a'", {"name:L", "s:a"}},
        TokenCase{"nameStartingWithL", "Lx L", {"name:Lx", "name:L"}},
        TokenCase{"operators", "a<<b>>c<=d>=e~=f==g<h>i", {"name:a", "<<", "name:b", ">>", "name:c", "<=",
                                                            "name:d", ">=", "name:e", "~=", "name:f", "==",
                                                            "name:g", "<", "name:h", ">", "name:i"}},
        TokenCase{"bitwiseSingles", "a&b|c~d", {"name:a", "&", "name:b", "|", "name:c", "~", "name:d"}},
        TokenCase{"dots", "a..b...c.d", {"name:a", "..", "name:b", "...", "name:c", ".", "name:d"}},
        TokenCase{"reserved", "continue break while and", {"continue", "break", "while", "and"}},
        TokenCase{"longString", "[[\nab]]c]]", {"s:ab", "name:c", "]", "]"}},
        TokenCase{"longStringNested", "[[a[[b]]c]]", {"s:a[[b]]c"}},
        TokenCase{"longComment", "--[[ x\n y ]] z", {"name:z"}},
        TokenCase{"lineComment", "a -- b\nc --[ d\ne", {"name:a", "name:c", "name:e"}},
        TokenCase{"highByteEndsName", "ab\xE9" "cd", {"name:ab", "\xE9", "name:cd"}},
        TokenCase{"carriageReturnIsBlank", "a\r\nb", {"name:a", "name:b"}},
        TokenCase{"shebang", "#!/usr/bin/qvlua\nx", {"name:x"}}),
    [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

struct ErrorCase {
  const char* name;
  std::string src;
  std::string error;
};

class LexErrors : public ::testing::TestWithParam<ErrorCase> {};

// The chunk name "=t" is used as it stands, so every message starts with "t:" followed by the line
// number.
TEST_P(LexErrors, Message) {
  const ErrorCase& c = GetParam();
  EXPECT_EQ(lexAll(c.src).error, c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Lexer, LexErrors,
    ::testing::Values(
        ErrorCase{"ambiguousConcat", "x = 3..4",
                  "t:1: ambiguous syntax (decimal point x string concatenation) near `3..'"},
        ErrorCase{"malformedNumber", "1e", "t:1: malformed number near `1e'"},
        ErrorCase{"malformedExponent", "\n2e+", "t:2: malformed number near `2e+'"},
        ErrorCase{"escapeTooLarge", "'ab\\256'", "t:1: escape sequence too large near `'ab'"},
        ErrorCase{"escapeTooLargeWide", "L\"\\256\"", "t:1: escape sequence too large near `\"'"},
        ErrorCase{"unfinishedAtNewline", "'abc\n'", "t:1: unfinished string near `'abc'"},
        ErrorCase{"unfinishedAtEnd", "'abc", "t:1: unfinished string near `<eof>'"},
        ErrorCase{"unfinishedWide", "L\"abc", "t:1: unfinished string near `<eof>'"},
        ErrorCase{"unfinishedLongString", "[[abc\n", "t:2: unfinished long string near `<eof>'"},
        ErrorCase{"unfinishedLongComment", "--[[abc", "t:1: unfinished long comment near `<eof>'"},
        ErrorCase{"byte255", "x = \xFF", "t:1: invalid wide char near `char(255)'"},
        ErrorCase{"controlChar", "x\x01", "t:1: invalid control char near `char(1)'"},
        ErrorCase{"delChar", "x\x7F", "t:1: invalid control char near `char(127)'"},
        ErrorCase{"shebangCountsItsLine", "#!x\n\n\x02", "t:3: invalid control char near `char(2)'"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(LexerTwoByte, ReadsUtf16Characters) {
  LexResult r = lexAll(utf16(u"x = 0x10 .. 'ab' -- c\ny"), true);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.tokens, (std::vector<std::string>{"name:x", "=", "n:16", "..", "s:ab", "name:y"}));
  EXPECT_EQ(r.lastline, 2);
}

// The trailing single byte "d" never forms a complete unit, so lexing stops after "c" without an
// error.
TEST(LexerTwoByte, OddLengthEndsAtLastCompleteCharacter) {
  LexResult r = lexAll(utf16(u"ab c") + "d", true);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.tokens, (std::vector<std::string>{"name:ab", "name:c"}));
}

// In two-byte mode a unit above 255 outside a string is rejected and reported with its full value:
// U+0100 gives char(256).
TEST(LexerTwoByte, WideCharacterOutsideStringIsAnError) {
  EXPECT_EQ(lexAll(utf16(u"x \u0100"), true).error, "t:1: invalid wide char near `char(256)'");
  // U+0131 has the low byte of '1' but is not a digit
  EXPECT_EQ(lexAll(utf16(u"\u0131"), true).error, "t:1: invalid wide char near `char(305)'");
}

// A plain string keeps only each unit's low byte, so U+0141 becomes 0x41 ('A') and U+00E9 becomes
// E9. A wide literal keeps whole units.
TEST(LexerTwoByte, StringsKeepLowBytesWideLiteralsKeepUnits) {
  LexResult r = lexAll(utf16(u"'\u0141\u00E9' L\"\u0141\u263A\\x41\""), true);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.tokens, (std::vector<std::string>{"s:A<E9>", "w:0141 263A 0041"}));
}

// With 3-byte pieces, every other two-byte unit is split across a refill.
TEST(LexerTwoByte, ReadsPiecesSplitInsideCharacters) {
  const std::string src = utf16(u"local s = L\"\u263A\"");
  LexResult r = lexAll(src, true, 3);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.tokens, (std::vector<std::string>{"local", "name:s", "=", "w:263A"}));
}

TEST(LexerLines, NewlinesAreCountedInStringsAndComments) {
  LexResult r = lexAll("a\n'x\\\ny'\n[[\n\n]]--[[\n]]\nb");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.lastline, 8);
}

TEST(LexerTokens, ReservedWordsAndTokenTexts) {
  fe::State st;
  LexState ls;
  ls.L = st.L;
  const std::pair<int, const char*> expected[] = {
      {TK_AND, "and"}, {TK_BREAK, "break"}, {TK_CONTINUE, "continue"}, {TK_DO, "do"},
      {TK_WHILE, "while"}, {TK_NAME, "*name"}, {TK_CONCAT, ".."}, {TK_NUMBER, "*number"},
      {TK_STRING, "*string"}, {TK_WSTRING, "*wstring"}, {TK_SHL, "<<"}, {TK_SHR, ">>"},
      {TK_EOS, "<eof>"}};
  for (const auto& [code, text] : expected) EXPECT_STREQ(luaX_token2str(&ls, code), text) << code;
  // The numeric codes are checked against fixed values, so adding or reordering a token shifts
  // them and fails here.
  EXPECT_EQ(TK_CONTINUE, 259);
  EXPECT_EQ(TK_WHILE, 278);
  EXPECT_EQ(TK_WSTRING, 288);
  EXPECT_EQ(TK_EOS, 291);
  // reserved words are interned once, fixed, and carry their index
  TString* ts = luaS_new(st.L, "continue");
  EXPECT_EQ(ts->reserved, 3);
}

// Scratch buffers that grow: the token buffer is the lexer's only one.
void* CountScratchGrowth(void* ud, void* block, size_t oldsize, size_t newsize, int reserved, int scratch) {
  // Counts only scratch allocations that enlarge a block. Shrinks and frees pass through
  // uncounted.
  if (scratch && newsize > oldsize) ++*static_cast<long*>(ud);
  return luaM_defaultalloc(nullptr, block, oldsize, newsize, reserved, scratch);
}

// A token of a megabyte reaches its full size in a few doublings, not in
// tens of thousands of small steps (each one copying the whole token).
TEST(LexerTokens, LongTokensGrowTheBufferGeometrically) {
  // The body is 1<<20 = 1048576 bytes. Doubling from a small start reaches that in about twenty
  // steps, well under the bound of 40.
  const std::string body(1 << 20, 'q');
  const std::pair<std::string, std::string> cases[] = {
      {body, "name:" + body},
      {"[[" + body + "]]", "s:" + body},
      {"'" + body + "'", "s:" + body},
      {"--" + body + "\nx", "name:x"},
  };
  for (const auto& [src, token] : cases) {
    long growths = 0;
    luaM_setallocator(CountScratchGrowth, &growths);
    LexResult r = lexAll(src);
    // The allocator is global, so it is reset before the assertions; an ASSERT that returns early
    // then leaves later tests on the default allocator.
    luaM_setallocator(nullptr, nullptr);
    EXPECT_EQ(r.error, "");
    ASSERT_EQ(r.tokens.size(), 1u);
    // EXPECT_TRUE on equality, rather than EXPECT_EQ, keeps a failure from printing the megabyte
    // token; only its first 20 characters are shown.
    EXPECT_TRUE(r.tokens[0] == token) << r.tokens[0].substr(0, 20);
    EXPECT_LT(growths, 40) << token.substr(0, 20);
  }
}

}  // namespace
