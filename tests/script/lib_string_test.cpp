// String library: format conversions, quoting round trips, escapes, binary
// records and patterns.
#include <cstdio>

#include "lib_harness.h"

using libtest::bytes;
using libtest::LibState;

namespace {

using libtest::Case;

// StringValues adds nothing of its own: each Case pairs a script with its expected result, given
// as text or as raw bytes built with bytes(), and the comparison is done by the inherited Check.
class StringValues : public libtest::ValueTest {};

// One test body serves every instantiation below; the prefixes Format, Basics, Lualex and Pack
// only group the cases in the test names.
TEST_P(StringValues, GivesExpectedValue) { Check(); }

// Worked values from these cases: %bd of 258 (0x0102) writes the low byte first, giving 2, 1, 0,
// 0; %bw of -1 keeps two 0xFF bytes; %bb of 513 (0x0201) keeps only the low byte, 1; %bz writes
// nothing, so '[%bz]' stays '[]'. %d drops the fraction toward zero, so 3.9 gives 3 and -3.9 gives
// -3. %B prints false for nil, and its width is ignored ('%5B' gives plain "false"). %q breaks a
// newline into backslash plus newline, while %Q writes it as \n and hex-escapes bytes such as 0
// and 255.
INSTANTIATE_TEST_SUITE_P(
    Format, StringValues,
    ::testing::Values(
        Case{"return string.format('%5.1f|%-3d|%x', 3.14159, 7, 255)", "  3.1|7  |ff"},
        Case{"return string.format('%B %B', true, nil)", "true false"},
        Case{"return string.format('%5B', false)", "false"},
        Case{"return string.format('%q', 'a\\nb')", "\"a\\\nb\""},
        Case{"return string.format('%q', 'a\\0b\"')", "\"a\\000b\\\"\""},
        Case{"return string.format('%Q', 'a\\nb')", "\"a\\nb\""},
        Case{"return string.format('%Q', L\"A\\x263A\")", "L\"A\\x263a\""},
        Case{"return string.format('%Q', '\\0\\255\\t\\\\\"')", "\"\\x00\\xff\\t\\\\\\\"\""},
        Case{"return string.format('%Q', 12)", "\"12\""},
        Case{"return string.format('%bd', 258)", bytes({2, 1, 0, 0})},
        Case{"return string.format('%bw', -1)", bytes({0xFF, 0xFF})},
        Case{"return string.format('%bb', 513)", bytes({1})},
        Case{"return string.format('[%bz]', 1)", "[]"},
        Case{"return string.format('%bF', 1)", bytes({0, 0, 0, 0, 0, 0, 0xF0, 0x3F})},
        Case{"return string.format('%bf', 1)", bytes({0, 0, 0x80, 0x3F})},
        Case{"return string.format('%c%c', 65, 0)", bytes({65, 0})},
        Case{"return string.format('%%%s%%', 'x')", "%x%"},
        Case{"return string.format('%x', -1)", "ffffffff"},
        Case{"return string.format('%d', 3.9)", "3"},
        Case{"return string.format('%d', -3.9)", "-3"},
        Case{"return string.format('%.3s', 'abcdef')", "abc"},
        Case{"return string.len(string.format('%s', string.rep('x', 600)))", "600"},
        Case{"return string.format('%5s|%-5s|', 'ab', 'cd')", "   ab|cd   |"}));

// Negative indices count from the end ('hello', 2, -2 gives "ell"). Out-of-range bounds are
// clamped (0, 100 gives the whole string). A start after the end gives "", and string.byte past
// the end returns nil. The last case requires every string's metatable to be the string table
// itself.
INSTANTIATE_TEST_SUITE_P(
    Basics, StringValues,
    ::testing::Values(
        Case{"return ('abc'):upper()", "ABC"}, Case{"return ('x'):len()", "1"},
        Case{"return string.sub('hello', 2, -2)", "ell"}, Case{"return string.sub('hello', -3)", "llo"},
        Case{"return string.sub('hello', 0, 100)", "hello"}, Case{"return string.sub('hello', 4, 2)", ""},
        Case{"return string.byte('ABC', 2)", "66"}, Case{"return string.byte('ABC', -1)", "67"},
        Case{"return string.byte('A', 5) == nil", "true"},
        Case{"return string.char(72, 105)", "Hi"}, Case{"return string.rep('ab', 3)", "ababab"},
        Case{"return string.rep('ab', 0)", ""}, Case{"return string.lower('AbC')", "abc"},
        Case{"return getmetatable('x') == string", "true"}));

// The doubled backslashes reach lualex as real escape sequences rather than being resolved by the
// script's own lexer. With a second argument of 0, \x takes at most two hex digits ('\x4142' gives
// "A42"). A decimal escape wraps to one byte (\300 gives 300 & 0xFF). An unknown escape keeps its
// letter. A lone trailing backslash yields a NUL byte. With 1, each result unit is two bytes with
// the low byte first, plus a two-byte terminator: 'A' becomes 'A', 0.
INSTANTIATE_TEST_SUITE_P(
    Lualex, StringValues,
    ::testing::Values(Case{"return string.lualex('a\\\\tb', 0)", "a\tb"},
                      Case{"return string.lualex('\\\\x41B', 0)", "AB"},
                      Case{"return string.lualex('\\\\x263a!', 1)", bytes({0x3A, 0x26, 0x21, 0})},
                      Case{"return string.lualex('\\\\065x', 0)", "Ax"},
                      Case{"return string.lualex('\\\\q', 0)", "q"},
                      Case{"return string.lualex('\\\\xZ', 0)", "xZ"},
                      Case{"return string.lualex('\\\\300', 0)", bytes({300 & 0xFF})},
                      Case{"return string.lualex('a\\\\', 0)", bytes({'a', 0})},
                      Case{"return string.lualex('\\\\x4142', 0)", "A42"},
                      Case{"return string.lualex('\\\\n\\\\\\\\\\\\\"', 0)", "\n\\\""},
                      Case{"return string.lualex('A', 1)", bytes({'A', 0})}));

// Byte order is little-endian unless '>' precedes the code, and '<'/'>' can switch it within one
// format ('<h >h' gives 1,0,0,1). A count repeats a code ('b3'), and 'b0' still packs one value.
// The length prefix is one byte for 'p', two for 'P' and four for 'a'. 'wz' writes two-byte units
// plus a two-byte terminator. '@4:32 b @ b' puts three 0x20 bytes between 1 and 2, so the bare '@'
// pads with byte 32 up to a four-byte boundary. 'd f' is 8 + 4 = 12 bytes.
INSTANTIATE_TEST_SUITE_P(
    Pack, StringValues,
    ::testing::Values(
        Case{"return string.pack('>H', 1)", bytes({0, 1})},
        Case{"return string.pack('b3', 1, 2, 3)", bytes({1, 2, 3})},
        Case{"return string.pack('wz', L\"hi\")", bytes({0x68, 0, 0x69, 0, 0, 0})},
        Case{"return string.pack('>wz', L\"hi\")", bytes({0, 0x68, 0, 0x69, 0, 0})},
        Case{"return string.pack('p', 'abc')", bytes({3, 'a', 'b', 'c'})},
        Case{"return string.pack('P', 'ab')", bytes({2, 0, 'a', 'b'})},
        Case{"return string.pack('>a', 'ab')", bytes({0, 0, 0, 2, 'a', 'b'})},
        Case{"return string.pack('@4:32 b @ b', 1, 2)", bytes({1, 0x20, 0x20, 0x20, 2})},
        Case{"return string.pack('@2 i @', 7)", bytes({7, 0, 0, 0})},
        Case{"return string.pack('@0 b', 7)", bytes({7})},
        Case{"return string.pack('i', -2)", bytes({0xFE, 0xFF, 0xFF, 0xFF})},
        Case{"return string.pack('B B', true, false)", bytes({1, 0})},
        Case{"return string.pack('<h >h', 1, 1)", bytes({1, 0, 0, 1})},
        Case{"return string.pack('z', 'ab')", bytes({'a', 'b', 0})},
        Case{"return string.len(string.pack('d f', 1, 1))", "12"},
        Case{"return string.pack('b0', 9)", bytes({9})},
        Case{"return string.pack('w')", ""}));

// Error cases match by substring, so the position prefix the runtime adds to a message does not
// have to be spelled out.
class StringErrors : public ::testing::TestWithParam<Case> {};

TEST_P(StringErrors, RaisesMessage) {
  LibState s;
  // fail's returned text is what the expected fragment is searched for.
  std::string err = s.fail(GetParam().code);
  // On a miss, the script and the full message are printed so the failing case can be identified
  // without rerunning.
  EXPECT_NE(err.find(GetParam().expected), std::string::npos) << GetParam().code << "\n  got: " << err;
}

// A width or a precision of 123 is rejected as too long. Twenty '-' flags make the spec itself too
// long. A positional '%1$d' is refused as obsolete. Wide strings are refused wherever a plain
// string is required, including gsub replacements. Thirty-three empty '()' captures exceed the
// capture limit.
INSTANTIATE_TEST_SUITE_P(
    All, StringErrors,
    ::testing::Values(
        Case{"return string.format('%d%', 1)", "invalid option to `format'"},
        Case{"return string.format('%123d', 1)", "invalid format (width or precision too long)"},
        Case{"return string.format('%1.123f', 1)", "invalid format (width or precision too long)"},
        Case{"return string.format('%--------------------d', 1)", "invalid format (too long)"},
        Case{"return string.format('%1$d', 1)", "obsolete option (d$) to `format'"},
        Case{"return string.format('%y', 1)", "invalid option to `format'"},
        Case{"return string.format('%B', 0)", "bad argument #2 to `format' (boolean expected, got number)"},
        Case{"return string.format('%B')", "boolean expected, got no value"},
        Case{"return string.format('%s', L\"x\")", "string expected, got wstring"},
        Case{"return string.len(L\"x\")", "bad argument #1 to `len' (string expected, got wstring)"},
        Case{"return string.pack('B', 1)", "expected a boolean"},
        Case{"return string.pack('y')", "bad argument #1 to `pack' (bad code `y')"},
        Case{"return string.unpack('x', '@')", "bad code `@'"},
        Case{"return string.char(256)", "invalid value"},
        Case{"return string.dump(print)", "unable to dump given function"},
        Case{"return string.gsub('x', 'x', true)", "string or function expected"},
        Case{"return string.gsub('x', 'x', L\"y\")", "string or function expected"},
        Case{"return string.find('a', '%')", "malformed pattern (ends with `%')"},
        Case{"return string.find('a', '[a')", "malformed pattern (missing `]')"},
        Case{"return string.find('a', '%f')", "missing `[' after `%f' in pattern"},
        Case{"return string.find('a', '%b')", "unbalanced pattern"},
        Case{"return string.find('a', '%1')", "invalid capture index"},
        Case{"return string.find('a', '.)')", "invalid pattern capture"},
        Case{"return string.gsub('a', '(a', '%1')", "unfinished capture"},
        Case{"return string.find('a', string.rep('()', 33))", "too many captures"}));

// string.unpack returns the next position first, then the values.
struct UnpackCase {
  // Script whose returned values are checked.
  const char* code;
  // Every returned value rendered as text, in order, compared as a whole with Outcome::values.
  std::vector<std::string> values;
};

// Gives gtest a readable name for a failing parameter (its script) instead of the struct's raw
// bytes.
void PrintTo(const UnpackCase& c, std::ostream* os) { *os << c.code; }

class Unpack : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(Unpack, ReturnsPositionThenValues) {
  LibState s;
  libtest::Outcome o = s.run(GetParam().code);
  // Stops here if the script raised, printing its error, so values are not compared against a
  // failed run.
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, GetParam().values);
}

// The first value is the next 1-based position: 'hH' over four bytes gives 5. When the data is too
// short for a code ('\1' for 'H', 'A4' on 'abc', a 'p' length of 3 with two bytes left), only the
// position is returned. 'A0' still reads one character. 'b9' stops at the end of the data after
// three bytes. 'c' reads signed bytes and 'b' unsigned. A start of 0 acts as 1, and a start of 9
// past the end returns just 9. Wide results print as L"..." with non-ASCII units written as
// \x{...}.
INSTANTIATE_TEST_SUITE_P(
    All, Unpack,
    ::testing::Values(
        UnpackCase{"return string.unpack(string.pack('hH', -2, 65535), 'hH')", {"5", "-2", "65535"}},
        UnpackCase{"return string.unpack('\\1\\2', 'H')", {"3", "513"}},
        UnpackCase{"return string.unpack('\\1', 'H')", {"1"}},
        UnpackCase{"return string.unpack('abc', 'A2')", {"3", "ab"}},
        UnpackCase{"return string.unpack('abc', 'A0')", {"2", "a"}},
        UnpackCase{"return string.unpack('abc', 'A4')", {"1"}},
        UnpackCase{"return string.unpack('\\255\\255', 'cb')", {"3", "-1", "255"}},
        UnpackCase{"return string.unpack('\\0\\1', '>H')", {"3", "1"}},
        UnpackCase{"return string.unpack(string.pack('i I', -5, 4294967295), 'i I')",
                   {"9", "-5", "4294967295"}},
        UnpackCase{"return string.unpack(string.pack('d f', 0.5, 0.25), 'd f')", {"13", "0.5", "0.25"}},
        UnpackCase{"return string.unpack('ab\\0cd', 'z z')", {"6", "ab", "cd"}},
        UnpackCase{"return string.unpack('ab', 'z z')", {"3", "ab"}},
        UnpackCase{"return string.unpack(string.pack('wz', L\"hi\"), 'wz')", {"7", "L\"hi\""}},
        UnpackCase{"return string.unpack('h\\0i\\0', 'wz')", {"5", "L\"hi\""}},
        UnpackCase{"return string.unpack(string.pack('wp', L\"\\x263a\"), 'wp')", {"4", "L\"\\x{263a}\""}},
        UnpackCase{"return string.unpack(string.pack('>wP', L\"ab\"), '>wP')", {"7", "L\"ab\""}},
        UnpackCase{"return string.unpack('\\3ab', 'p')", {"1"}},
        UnpackCase{"return string.unpack('\\1\\0\\2', 'B B B')", {"4", "true", "false", "true"}},
        UnpackCase{"return string.unpack('xab', 'A2', 2)", {"4", "ab"}},
        UnpackCase{"return string.unpack('ab', 'b', 0)", {"2", "97"}},
        UnpackCase{"return string.unpack('ab', 'b', 9)", {"9"}},
        UnpackCase{"return string.unpack('\\1\\2\\3', 'b9')", {"4", "1", "2", "3"}}));

// ---- patterns -------------------------------------------------------------

class Patterns : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(Patterns, GiveResults) {
  LibState s;
  // Outcome::values holds every return value as text; a nil result appears as "nil".
  libtest::Outcome o = s.run(GetParam().code);
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, GetParam().values);
}

// find returns the start and end first, then any captures. An empty '()' capture yields a
// position, so '()ll()' on 'hello' adds 3 and 5. A fourth argument of 1 makes '.' literal. An
// empty pattern with start 10 on 'abc' gives 4, 3. gsub with '' matches at all four gaps of 'abc'.
// A replacement function returning nil keeps the match ('$y' stays) but still counts it, so the
// count is 2.
INSTANTIATE_TEST_SUITE_P(
    All, Patterns,
    ::testing::Values(
        UnpackCase{"return string.find('hello world', 'o w')", {"5", "7"}},
        UnpackCase{"return string.find('a.b', '.', 1, 1)", {"2", "2"}},
        UnpackCase{"return string.find('abc', 'x')", {"nil"}},
        UnpackCase{"return string.find('key = value', '(%w+)%s*=%s*(%w+)')", {"1", "11", "key", "value"}},
        UnpackCase{"return string.find('hello', '()ll()')", {"3", "4", "3", "5"}},
        UnpackCase{"return string.find('THE (quick) fox', '%((%a+)%)')", {"5", "11", "quick"}},
        UnpackCase{"return string.find('f(a(b)c)d', '%b()')", {"2", "8"}},
        UnpackCase{"return string.find('THE quick', '%f[%a]%a+', 4)", {"5", "9"}},
        UnpackCase{"return string.find('aaab', 'a-b')", {"1", "4"}},
        UnpackCase{"return string.find('aaab', '^a?b')", {"nil"}},
        UnpackCase{"return string.find('x = \"a\" .. \"b\"', '([\"\\'])(.-)%1')", {"5", "7", "\"", "a"}},
        UnpackCase{"return string.find('abc', '[^%a]')", {"nil"}},
        UnpackCase{"return string.find('a-z', '[%-]')", {"2", "2"}},
        UnpackCase{"return string.find('abc', 'c$')", {"3", "3"}},
        UnpackCase{"return string.find('abc', '', 10)", {"4", "3"}},
        UnpackCase{"return string.gsub('hello world', 'o', '0')", {"hell0 w0rld", "2"}},
        UnpackCase{"return string.gsub('hello world', '(%w+)', '<%1>')", {"<hello> <world>", "2"}},
        UnpackCase{"return string.gsub('abc', '%w', '%0%0')", {"aabbcc", "3"}},
        UnpackCase{"return string.gsub('abc', '', '-')", {"-a-b-c-", "4"}},
        UnpackCase{"return string.gsub('abc', '%w', '%%')", {"%%%", "3"}},
        UnpackCase{"return string.gsub('hello', 'l', 'L', 1)", {"heLlo", "1"}},
        UnpackCase{"return string.gsub('$x $y', '%$(%w+)', function(n) if n == 'x' then return 1 end end)",
                   {"1 $y", "2"}},
        UnpackCase{"return string.gsub('abc', '^a', 'A')", {"Abc", "1"}},
        UnpackCase{"local t = {} for w in string.gfind('one two  three', '%a+') do t[table.getn(t) + 1] = w end "
                   "return table.concat(t, ',')",
                   {"one,two,three"}},
        UnpackCase{"local n = 0 for k, v in string.gfind('a=1, b=2', '(%w+)=(%w+)') do n = n + v end return n",
                   {"3"}}));

// ---- %Q read back by the lexer --------------------------------------------

TEST(StringQuote, EveryByteRoundTripsThroughTheLexer) {
  LibState s;
  // Each byte c is placed before both a letter and the digit '0', so a quoted escape must not run
  // into the character after it, for example a numeric escape absorbing the '0'. All 256 bytes are
  // then quoted once more as a single string.
  libtest::Outcome o = s.run(R"(
    local bad = {}
    for c = 0, 255 do
      local original = string.char(c) .. 'a' .. string.char(c) .. '0'
      local quoted = string.format('%Q', original)
      local f = loadstring('return ' .. quoted)
      if not f or f() ~= original then table.insert(bad, c) end
    end
    local all = {}
    for c = 0, 255 do all[c + 1] = string.char(c) end
    all = table.concat(all)
    local f = loadstring('return ' .. string.format('%Q', all))
    return table.getn(bad), f() == all
  )");
  ASSERT_TRUE(o.ok) << o.error;
  // Zero bytes failed individually, and the combined 256-byte string came back equal.
  EXPECT_EQ(o.values, (std::vector<std::string>{"0", "true"}));
}

TEST(StringQuote, WideUnitsRoundTripThroughTheLexer) {
  LibState s;
  // Build wide strings with string.unpack so the test does not rely on %Q to
  // produce its own input.
  libtest::Outcome o = s.run(R"(
    local bad = 0
    local function check(u)
      local _, w = string.unpack(string.pack('H H H', u, 65, u), 'wA3')
      local f = loadstring('return ' .. string.format('%Q', w))
      if not f or f() ~= w or type(f()) ~= 'wstring' then bad = bad + 1 end
    end
    for u = 0, 0x1FF do check(u) end
    check(0xFFFF)
    check(0x263A)
    return bad
  )");
  // bad counts units whose %Q form failed to load, loaded to a different value, or lost the
  // wstring type. Units 0 to 0x1FF cover every byte value and the first values above it, and
  // 0xFFFF is the top of the 16-bit range.
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, std::vector<std::string>{"0"});
}

TEST(StringDump, DumpedFunctionLoadsBack) {
  LibState s;
  // A function dumped by string.dump must load again and run: f(21) doubles its argument to 42.
  EXPECT_EQ(s.eval("local f = loadstring(string.dump(function(a) return a * 2 end)) return f(21)"), "42");
}

}  // namespace
