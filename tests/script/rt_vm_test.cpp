// The virtual machine: the dialect's operators, coercions, per-type default
// metatables and the runtime's error messages.
#include <gtest/gtest.h>

#include <string>

#include "objects.h"
#include "opcodes.h"
#include "snippet.h"
#include "state.h"

namespace {

using snippet::Case;

// Evaluates snippets of the script dialect and compares the harness's rendering of their results
// or error text with the expected text, checking bitwise and arithmetic operators, coercions,
// concatenation, numeric for loops, metamethods, per-type default metatables and error messages.
// The parameterized suites feed Case{code, expect} pairs to the one GiveExpectedText test, which
// builds a fresh Script for each case, so globals that one case sets (such as __pow or default
// metatable fields) do not reach another. The standalone tests go below the script level: they
// read and replace default metatables through the C API, register a C function that returns a
// userdata, and edit the bytecode of a loaded function before calling it.
class Snippets : public ::testing::TestWithParam<Case> {};

TEST_P(Snippets, GiveExpectedText) {
  snippet::Script s;
  // Streaming the code after the comparison makes a failure report name the snippet; the expected
  // texts quote strings, join several results with ", " and prefix failures with "error: ".
  EXPECT_EQ(s.Eval(GetParam().code), GetParam().expect) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(
    Bitwise, Snippets,
    ::testing::Values(Case{"return 5 & 3", "1"}, Case{"return -1 & 255", "255"}, Case{"return -1 | 0", "4294967295"},
                      Case{"return 1 << 31", "2147483648"}, Case{"return 1 << 32", "1"}, Case{"return 1 << 33", "2"},
                      Case{"return 1 << -1", "2147483648"}, Case{"return 4294967295 >> 31", "1"},
                      Case{"return 4294967301 & 7", "5"}, Case{"return 3.9 & 3", "3"},
                      Case{"return -3.9 | 0", "4294967293"}, Case{"return 2147483648 >> 1", "1073741824"},
                      Case{"return 1e300 | 0", "0"}, Case{"return (0/0) | 5", "5"},
                      Case{"return 9223372036854774784 | 0", "4294966272"}, Case{"return -9223372036854775808 | 1", "1"},
                      Case{"return -9223372036854777856 | 1", "1"}, Case{"return -4294967297.5 & 0xFFFFFFFF", "4294967295"},
                      Case{"return (1/0) | 0", "0"}, Case{"return 9223372036854775808 | 1", "1"},
                      Case{"return 3 ^ 2", "1"}, Case{"return 255 ^ 15", "240"}, Case{"return (-1) ^ 0", "4294967295"},
                      Case{"local a, b = 12, 10 return a & b, a | b, a ^ b, a << 2, a >> 2", "8, 14, 6, 48, 3"}));

// Bitwise operators take numbers only: narrow and wide strings, nil and tables fail even where
// arithmetic would convert the string or the table carries an __add metamethod, and a local
// operand is named in the message.
INSTANTIATE_TEST_SUITE_P(
    BitwiseErrors, Snippets,
    ::testing::Values(Case{"return '5' & 1", "error: test:1: attempt to perform arithmetic on a number value"},
                      Case{"return nil & 1", "error: test:1: attempt to perform arithmetic on a nil value"},
                      Case{"local s = 'x' return 1 | s",
                           "error: test:1: attempt to perform arithmetic on local `s' (a string value)"},
                      Case{"return L\"1\" << 1", "error: test:1: attempt to perform arithmetic on a number value"},
                      Case{"local t = setmetatable({}, {__add = function() return 1 end}) return t & 1",
                           "error: test:1: attempt to perform arithmetic on local `t' (a table value)"}));

// Arithmetic converts numeric strings, but a narrow string in hexadecimal form fails while the
// wide one gives 16. With a string operand ^ is a power (2 ^ '3' is 8; see Power for how).
// Concatenation turns numbers into the kind of the strings they join, mixing narrow and wide
// strings fails, 1e15 becomes "1e+15", and equality never converts, so 10 == '10' is false.
INSTANTIATE_TEST_SUITE_P(
    Coercion, Snippets,
    ::testing::Values(Case{"return '10' + 1", "11"}, Case{"return L\"10\" + 1", "11"},
                      Case{"return '0x10' + 0", "error: test:1: attempt to perform arithmetic on a string value"},
                      Case{"return L\"0x10\" + 0", "16"}, Case{"return -'2'", "-2"}, Case{"return -L\"2.5\"", "-2.5"},
                      Case{"return '3' * '4', '9' / 3, '7' - 10", "12, 3, -3"},
                      Case{"return '3' ^ 2", "9"}, Case{"return 2 ^ '3'", "8"},
                      Case{"return 'a' .. 1", "\"a1\""}, Case{"return L\"a\" .. 1", "L\"a1\""},
                      Case{"return 1 .. L\"a\" .. 2", "L\"1a2\""}, Case{"return 1 .. 2", "\"12\""},
                      Case{"return 'a' .. L\"b\"", "error: test:1: attempt to concatenate a wstring value"},
                      Case{"return L\"a\" .. 'b'", "error: test:1: attempt to concatenate a wstring value"},
                      Case{"return 'a' .. {}", "error: test:1: attempt to concatenate a table value"},
                      Case{"return {} .. 'a'", "error: test:1: attempt to concatenate a table value"},
                      Case{"local t = {} return 'a' .. t",
                           "error: test:1: attempt to concatenate local `t' (a table value)"},
                      Case{"return L\"x\" .. L\"\" .. L\"y\"", "L\"xy\""}, Case{"return 'x' .. ''", "\"x\""},
                      Case{"return 10 == '10', L\"a\" == 'a', 1 < 2, 'a' < 'b', 'a\\0b' < 'a\\0c'",
                           "false, false, true, true, true"},
                      Case{"return 0.1 .. ''", "\"0.1\""}, Case{"return 1e15 .. ''", "\"1e+15\""}));

// A joined text is the same interned string as the equal text made another
// way: a table keyed by one finds the other, across the lengths where the
// join is built in one piece or from its pieces and the hash samples bytes.
INSTANTIATE_TEST_SUITE_P(
    ConcatInterning, Snippets,
    ::testing::Values(
        Case{"local bad = 0 "
             "for _, n in ipairs({0, 1, 31, 32, 33, 100, 255, 256, 257, 1000, 5000}) do "
             "  local a, b = string.rep('a', n), string.rep('b', math.mod(n, 7)) "
             "  local t = {[table.concat({a, b, '42', '', a, '-0.5'})] = true} "
             "  local e = '' "
             "  if not t[a .. b .. 42 .. e .. a .. -0.5] then bad = bad + 1 end "
             "  if not t[a .. b .. '4' .. 2 .. a .. '-0' .. '.5'] then bad = bad + 1 end "
             "end return bad",
             "0"},
        Case{"local s = string.rep('x', 300) local u = s .. 1 .. s return u == s .. '1' .. s, string.len(u)",
             "true, 601"}));

// The first pass of a concatenation joins a run of narrow strings and
// numbers at once unless the operands further left make it a wide one or an
// empty string at its end converts its left operand alone.
INSTANTIATE_TEST_SUITE_P(
    ConcatModes, Snippets,
    ::testing::Values(
        Case{"local t = setmetatable({}, {__concat = function(a, b) seen = type(b) return L\"x\" end}) "
             "local r = L\"w\" .. t .. 1 .. 2 return seen, r",
             "\"wstring\", L\"wx\""},
        Case{"local t = setmetatable({}, {__concat = function(a, b) seen = type(b) return 'x' end}) "
             "local r = 'n' .. t .. 1 .. 2 return seen, r",
             "\"string\", \"nx\""},
        Case{"local t = setmetatable({}, {__concat = function(a, b) seen = type(b) return 'x' end}) "
             "local r = t .. 1 .. 2 return seen, r",
             "\"string\", \"x\""},
        Case{"return 1 .. 2 .. 3, -4 .. 0.5", "\"123\", \"-40.5\""},
        Case{"local e = '' return 'a' .. 1 .. e, 2 .. e, e .. 3 .. e", "\"a1\", \"2\", \"3\""},
        Case{"return L\"w\" .. 'n' .. 1", "error: test:1: attempt to concatenate a wstring value"},
        Case{"return 'n' .. 1 .. L\"w\"", "error: test:1: attempt to concatenate a wstring value"},
        Case{"local t = setmetatable({}, {__concat = function(a, b) return type(a) .. string.len(b) end}) "
             "local long = string.rep('x', 300) return t .. long, 'a' .. t .. long",
             "\"table300\", \"atable300\""}));

// Around the length where a join stops being built in one short piece: each
// text equals the one table.concat builds, is the same interned string, and
// numbers of every kind fit next to the edge.
TEST(ConcatInterning, TextsAroundTheShortLimit) {
  // For each n from 200 to 270, four joins mix a run of n letters with a long integer, a negative,
  // a tiny exponent form and -0; each must equal table.concat of the pieces it should produce and
  // find the table entry keyed by that text, and each failure is recorded as "n:i". The last run
  // expects -0 to join as "0".
  snippet::Script s;
  // The script returns the failure count and the first failure, so "0, nil" means every join
  // matched.
  EXPECT_EQ(s.Eval("local bad = {} "
                   "for n = 200, 270 do "
                   "  local a = string.rep('a', n) "
                   "  local runs = { "
                   "    {a .. 12345678901234, {a, '12345678901234'}}, "
                   "    {-12345678901234 .. a, {'-12345678901234', a}}, "
                   "    {-1.2345678901234e-300 .. a .. 0.25, {'-1.2345678901234e-300', a, '0.25'}}, "
                   "    {7 .. a .. 'z' .. -0, {'7', a, 'z', '0'}}, "
                   "  } "
                   "  for i, r in ipairs(runs) do "
                   "    local want = table.concat(r[2]) "
                   "    local t = {[want] = true} "
                   "    if r[1] ~= want or not t[r[1]] then table.insert(bad, n .. ':' .. i) end "
                   "  end "
                   "end return table.getn(bad), bad[1]"),
            "0, nil");
}

// A run of more operands than one pass joins from a local table.
TEST(ConcatInterning, LongOperandRunsWithLongStrings) {
  // a long string at either end or in the middle of runs of every length
  for (int count : {2, 3, 47, 48, 49, 120}) {
    // The long string sits first, in the middle or last, and the other operands alternate between
    // x ('ab') and y (7): count 3 with longat 1 builds "x .. long .. x" and the pieces "x, long,
    // x".
    for (int longat : {0, count / 2, count - 1}) {
      std::string expr, pieces;
      for (int i = 0; i < count; i++) {
        const char* operand = i == longat ? "long" : (i % 2 ? "y" : "x");
        expr += (i ? " .. " : "") + std::string(operand);
        pieces += (i ? ", " : "") + std::string(operand);
      }
      // got must equal table.concat of the same operands and also index the table keyed by that
      // text; t[got] is true only when the lookup finds it, and any failure makes the script
      // return false.
      const std::string code = "local long, x, y = string.rep('L', 300), 'ab', 7 local got = " + expr +
                               " local want = table.concat({" + pieces +
                               "}) local t = {[want] = true} return got == want and t[got] or false";
      // Each combination gets a fresh state, so interned strings from one run cannot satisfy the
      // lookup of another.
      snippet::Script s;
      // count and longat are printed on failure so the failing combination can be identified.
      EXPECT_EQ(s.Eval(code), "true") << count << " " << longat;
    }
  }
}

// The key is count/2 copies of "ab7" plus a trailing "ab" when count is odd, matching the
// expression x .. y .. x ... that alternates 'ab' and 7; count 49 gives 24 copies of "ab7" and
// then "ab".
TEST(ConcatInterning, LongOperandRuns) {
  for (int count : {47, 48, 49, 120}) {
    std::string code = "local x, y = 'ab', 7 local t = {[string.rep('ab7', " + std::to_string(count / 2) +
                       ") .. string.rep('ab', " + std::to_string(count % 2) + ")] = true} return t[x";
    // Operand i, counted from 1 after the leading x, is y when i is odd and x when it is even, so
    // the run ends in x exactly when count is odd.
    for (int i = 1; i < count; i++) code += i % 2 ? " .. y" : " .. x";
    code += "]";
    snippet::Script s;
    EXPECT_EQ(s.Eval(code), "true") << count;
  }
}

// When the operands are not two numbers, ^ calls the global __pow with them unchanged: a nil __pow
// fails with a message naming it, and two string operands reach the function as strings, giving
// "3:4". Two numbers give exclusive or (3 ^ 2 and 2 ^ 3 are both 1), and a table's own metatable
// __pow answers for it.
INSTANTIATE_TEST_SUITE_P(
    Power, Snippets,
    ::testing::Values(Case{"__pow = nil return '3' ^ 2",
                           "error: test:1: `__pow' (`^' operator) is not a function"},
                      Case{"__pow = function(a, b) return a .. ':' .. b end return '3' ^ '4'", "\"3:4\""},
                      Case{"return 3 ^ 2, 2 ^ 3", "1, 1"},
                      Case{"local v = setmetatable({}, {__pow = function() return 'tm' end}) return v ^ 2",
                           "\"tm\""}));

// Numbers, strings, booleans and tables share per-type default metatables: strings reach the
// string library by method call, a field stored through one number is seen from another number and
// from getmetatable(5), false sees a field set through true, and an __index set on the table
// default reaches a table that has no metatable of its own. Only the left operand's metatable is
// consulted, so v * 2 uses v's __mul while 2 * v fails. Indexing a function or a wide string gives
// nil.
INSTANTIATE_TEST_SUITE_P(
    TypeMetatables, Snippets,
    ::testing::Values(Case{"return ('abc'):upper()", "\"ABC\""}, Case{"return (5).x", "nil"},
                      Case{"local n = 5 n.x = 1 return (7).x, getmetatable(5).x", "1, 1"},
                      Case{"return getmetatable(5) == debug_registry_number", "false"},
                      Case{"getmetatable({}).__index = function(t, k) return k .. '!' end return ({}).foo",
                           "\"foo!\""},
                      Case{"getmetatable(true).answer = 42 return (false).answer", "42"},
                      Case{"return true < false", "error: test:1: attempt to call a table value"},
                      Case{"local v = setmetatable({}, {__mul = function() return 'm' end}) return v * 2", "\"m\""},
                      Case{"local v = setmetatable({}, {__mul = function() return 'm' end}) return 2 * v",
                           "error: test:1: attempt to perform arithmetic on local `v' (a table value)"},
                      Case{"return nil .. 'x'", "error: test:1: attempt to concatenate a nil value"},
                      Case{"local x return x.y", "error: test:1: attempt to index local `x' (a nil value)"},
                      Case{"local f = print return f.x", "nil"},
                      Case{"return (L\"w\").len", "nil"}));

// __eq runs only when both operands carry the same handler; two distinct functions give false.
// Without __le, a <= b is computed as not (b < a), so an __lt that always answers true makes <=
// false, and a > b is b < a. An __index or __newindex that leads back to the same table fails with
// a loop error, and __unm receives no second value.
INSTANTIATE_TEST_SUITE_P(
    Metamethods, Snippets,
    ::testing::Values(
        Case{"local mt = {__eq = function() return true end} "
             "return setmetatable({}, mt) == setmetatable({}, mt)",
             "true"},
        Case{"local a = setmetatable({}, {__eq = function() return true end}) "
             "return a == setmetatable({}, {__eq = function() return true end})",
             "false"},
        Case{"local mt = {__lt = function(a, b) return true end} "
             "local a, b = setmetatable({}, mt), setmetatable({}, mt) return a < b, a <= b, a > b",
             "true, false, true"},
        Case{"local t = setmetatable({}, {__index = function(t, k) return k * 2 end}) return t[21]", "42"},
        Case{"local log = {} local t = setmetatable({}, {__newindex = function(t, k, v) log[1] = k .. v end}) "
             "t.a = 'b' return log[1], rawget(t, 'a')",
             "\"ab\", nil"},
        Case{"local t = {} setmetatable(t, {__index = t}) return t.x", "error: test:1: loop in gettable"},
        Case{"local t = {} setmetatable(t, {__newindex = t}) t.x = 1", "error: test:1: loop in settable"},
        Case{"local c = setmetatable({}, {__call = function(self, a) return a + 1 end}) return c(41)", "42"},
        Case{"local c = setmetatable({}, {__concat = function(a, b) return 'cat' end}) return c .. 'x'",
             "\"cat\""},
        // a left operand with a default metatable decides alone
        Case{"local c = setmetatable({}, {__concat = function(a, b) return 'cat' end}) return 1 .. c",
             "error: test:1: attempt to concatenate local `c' (a table value)"},
        Case{"local u = setmetatable({}, {__unm = function(a, b) return b end}) return -u", "nil"}));

// The initial value, limit and step go through arithmetic coercion, so '3' and '-3' work, while
// 'z' fails as arithmetic. A NaN limit, a zero step or a NaN step runs no pass. Fractional steps
// reach the limit exactly: 1, 1.5, 2 is 3 passes. 10 down to 1 by -3 adds 10 + 7 + 4 + 1 = 22. In
// the last nested case, steps -1, -2 and -3 from 4 to 1 give 4 + 2 + 2 = 8 passes, and continue
// skips odd i so 2 + 4 + 6 = 12.
INSTANTIATE_TEST_SUITE_P(
    NumericFor, Snippets,
    ::testing::Values(Case{"local n = 0 for i = 1, '3' do n = n + 1 end return n", "3"},
                      Case{"local n = 0 for i = 10, 1, '-3' do n = n + i end return n", "22"},
                      Case{"for i = 1, 3 do i = 'x' end", "error: test:1: `for' initial value must be a number"},
                      Case{"for i = 1, {} do end", "error: test:1: `for' limit must be a number"},
                      Case{"for i = 1, 2, 'z' do end", "error: test:1: attempt to perform arithmetic on a string value"},
                      Case{"for i = setmetatable({}, {__sub = function() return 0 end}), 2, {} do end",
                           "error: test:1: `for' step must be a number"},
                      Case{"local n = 0 for i = 1, 0/0 do n = n + 1 end return n", "0"},
                      Case{"local n = 0 for i = 1, 2, 0.5 do n = n + 1 end return n", "3"},
                      Case{"local s = '' for i = 2, 1, -0.5 do s = s .. i .. ' ' end return s", "\"2 1.5 1 \""},
                      Case{"local n = 0 for i = 1, 3, 0 do n = n + 1 end for i = 1, 2, 0/0 do n = n + 1 end return n",
                           "0"},
                      Case{"local n = 0 for i = 0.1, 0.35, 0.1 do n = n + 1 end return n", "3"},
                      // the index is the script's variable: assigning it moves the loop on
                      Case{"local n = 0 for i = 1, 10 do i = i + 1 n = n + 1 end return n", "5"},
                      Case{"for i = 1, 3 do if i == 2 then i = '2' end end",
                           "error: test:1: `for' initial value must be a number"},
                      // the limit and step are checked each time the loop is entered
                      Case{"local n = 0 for o = 1, 2 do for i = 1, o == 1 and 2 or {} do n = n + 1 end end return n",
                           "error: test:1: `for' limit must be a number"},
                      Case{"local mt = {__sub = function() return 0 end} "
                           "for o = 1, 2 do for i = setmetatable({}, mt), 2, o == 2 and {} or 1 do end end",
                           "error: test:1: `for' step must be a number"},
                      Case{"local n = 0 for o = 1, 3 do for i = 4, 1, tostring(-o) do n = n + 1 end end return n",
                           "8"},
                      Case{"local n = 0 for i = 1, 6 do if i & 1 == 1 then continue end n = n + i end return n",
                           "12"}));

INSTANTIATE_TEST_SUITE_P(
    ErrorNames, Snippets,
    ::testing::Values(Case{"x()", "error: test:1: attempt to call global `x' (a nil value)"},
                      Case{"local t = {} t.f.g = 1", "error: test:1: attempt to index field `f' (a nil value)"},
                      Case{"local t = {} t:m()", "error: test:1: attempt to call method `m' (a nil value)"},
                      Case{"local s = 'abc' return s + 1",
                           "error: test:1: attempt to perform arithmetic on local `s' (a string value)"},
                      Case{"local s = L\"abc\" return s * 2",
                           "error: test:1: attempt to perform arithmetic on local `s' (a wstring value)"},
                      Case{"return 'a' < coroutine.create(function() end)", "error: test:1: attempt to compare string with thread"},
                      Case{"return {} < {}", "error: test:1: attempt to compare two table values"},
                      Case{"return 1 < 'x'", "error: test:1: attempt to compare number with string"},
                      Case{"return L\"a\" < L\"b\"", "error: test:1: attempt to call a table value"},
                      Case{"local a = {}\n\nreturn a.b.c", "error: test:3: attempt to index field `b' (a nil value)"},
                      Case{"t = {} return t.x.y", "error: test:1: attempt to index field `x' (a nil value)"},
                      Case{"return undefinedglobal.y",
                           "error: test:1: attempt to index global `undefinedglobal' (a nil value)"},
                      Case{"local up = nil return (function() return up() end)()",
                           "error: test:1: attempt to call a nil value"},
                      Case{"local t = {} return t[1]()", "error: test:1: attempt to call field `?' (a nil value)"}));

// The registry holds each default metatable under "_" plus the type name; for every tag from 1 to
// 9 the entry must be a table, and it must be the same table lua_getdefaultmetatable returns,
// except for strings. nil has no entry.
TEST(TypeMetatables, RegistryNamesAndLuaGetmetatable) {
  snippet::Script s;
  lua_State* L = s.L();
  const char* names[] = {"_boolean", "_lightuserdata", "_number", "_string", "_table",
                         "_function", "_userdata", "_thread", "_wstring"};
  // names[tag - 1] is paired with tag, so the array must list the names in the order of the type
  // tags.
  for (int tag = 1; tag <= 9; tag++) {
    lua_pushstring(L, names[tag - 1]);
    lua_gettable(L, LUA_REGISTRYINDEX);
    lua_getdefaultmetatable(L, tag);
    EXPECT_TRUE(lua_istable(L, -1)) << names[tag - 1];
    EXPECT_TRUE(lua_istable(L, -2)) << names[tag - 1];
    // the string library replaces the entry of strings after base published it
    EXPECT_EQ(lua_rawequal(L, -1, -2) != 0, tag != LUA_TSTRING) << names[tag - 1];
    lua_pop(L, 2);
  }
  lua_pushstring(L, "_nil");
  lua_gettable(L, LUA_REGISTRYINDEX);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_pop(L, 1);
  // numbers report their default metatable
  lua_pushnumber(L, 3);
  // A number has no metatable of its own, yet lua_getmetatable reports 1 and pushes the number
  // default.
  ASSERT_EQ(lua_getmetatable(L, -1), 1);
  lua_getdefaultmetatable(L, LUA_TNUMBER);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
  // the strings' default is the string library table
  lua_pushstring(L, "string");
  lua_gettable(L, LUA_GLOBALSINDEX);
  lua_getdefaultmetatable(L, LUA_TSTRING);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
  lua_pushnil(L);
  EXPECT_EQ(lua_getmetatable(L, -1), 0);
  // Only the nil is on the stack, so index 5 names no value, and the call returns 0 just as it
  // does for nil.
  EXPECT_EQ(lua_getmetatable(L, 5), 0);  // no value
  lua_settop(L, 0);
}

// Runs without libraries, so only the defaults the state creates exist. A new table starts with
// the table default as its metatable; the test then checks that a replaced default reaches later
// tables only and that setting nil restores a default rather than leaving no metatable.
TEST(TypeMetatables, TablesKeepTheirOwnAndNilGivesTheGlobalDefault) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  lua_newtable(L);
  ASSERT_EQ(lua_getmetatable(L, 1), 1);
  lua_getdefaultmetatable(L, LUA_TTABLE);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 1);
  // replacing the entry changes new tables only
  lua_newtable(L);
  lua_setdefaultmetatable(L, LUA_TTABLE);
  lua_newtable(L);  // 2
  lua_getmetatable(L, 1);
  lua_getmetatable(L, 2);
  EXPECT_FALSE(lua_rawequal(L, -1, -2));
  lua_settop(L, 1);
  lua_pushnil(L);
  // Passing nil still reports success.
  EXPECT_EQ(lua_setmetatable(L, 1), 1);
  lua_getmetatable(L, 1);  // the global default, its own metatable
  lua_getmetatable(L, -1);
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
  // a number on top is popped and ignored
  lua_getdefaultmetatable(L, LUA_TNUMBER);
  lua_pushnumber(L, 1);
  lua_setdefaultmetatable(L, LUA_TNUMBER);
  EXPECT_EQ(lua_gettop(L), 1);
  lua_getdefaultmetatable(L, LUA_TNUMBER);
  // The copy pushed first at index 1 still equals the number default, so the ignored number left
  // the entry unchanged.
  EXPECT_TRUE(lua_rawequal(L, -1, -2));
  lua_settop(L, 0);
}

// Pushes an 8-byte userdata whose metatable holds a "hello" field but no __index, and returns that
// one userdata.
int MakeUdata(lua_State* L) {
  lua_newuserdata(L, 8);
  lua_newtable(L);
  lua_pushstring(L, "hello");
  lua_pushstring(L, "method found");
  // settable at -3 stores "hello" into the new table, which lies below the key and value it pops.
  lua_settable(L, -3);
  // Pops the table and makes it the metatable of the userdata now at -2.
  lua_setmetatable(L, -2);
  return 1;
}

TEST(TypeMetatables, UserdataMethodsLiveInTheMetatableItself) {
  snippet::Script s;
  s.Register("make", MakeUdata);
  // Indexing the userdata reads its metatable directly, and u.other, absent there, gives nil
  // rather than an error.
  EXPECT_EQ(s.Eval("local u = make() return u.hello, u.other"), "\"method found\", nil");
}

// Finds the first LOADK into register 1, the load of b = 2, and replaces its opcode with 39; the
// function then returns a as 1 and b as nil, showing that the patched instruction wrote nothing
// and execution went on.
TEST(Opcodes, UndefinedOpcodesDoNothing) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  ASSERT_EQ(s.Load("local a = 1 local b = 2 return a, b"), 0);
  // The loaded function is on top of the stack; its prototype's code is edited in place before
  // Call runs it.
  Proto* p = clvalue(L->top - 1)->l.p;
  int patched = 0;
  for (int i = 0; i < p->sizecode; i++) {
    if (GET_OPCODE(p->code[i]) == OP_LOADK && GETARG_A(p->code[i]) == 1) {
      SET_OPCODE(p->code[i], 39 + patched * 24);  // 39 and 63
      patched++;
      // Leaving after the first match means patched is 0 when the opcode is computed, so only one
      // instruction changes, and it becomes 39.
      break;
    }
  }
  ASSERT_EQ(patched, 1);
  EXPECT_EQ(s.Call(0).Text(), "1, nil");
}

// Code that jumps into a numeric for's body past the jump that enters its
// loop: the loop instruction still refuses a limit that is not a number,
// rather than reading it as one.
TEST(Opcodes, ForLoopEnteredPastItsEntryStillChecksTheLimit) {
  // Loads a loop whose limit is a table, then finds the jump whose target is the FORLOOP
  // instruction and zeroes its offset, so control falls straight into the body and the limit check
  // must happen in the loop instruction itself.
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  ASSERT_EQ(s.Load("local n = 0 for i = 1, {} do n = n + 1 end return n"), 0);
  Proto* p = clvalue(L->top - 1)->l.p;
  int enter = -1;
  for (int i = 0; i < p->sizecode && enter < 0; i++) {
    // A jump's target is i + 1 + sBx, counted from the instruction after it; the loop condition
    // stops the search at the first such jump.
    if (GET_OPCODE(p->code[i]) == OP_JMP && GET_OPCODE(p->code[i + 1 + GETARG_sBx(p->code[i])]) == OP_FORLOOP)
      enter = i;
  }
  ASSERT_GE(enter, 0);
  SETARG_sBx(p->code[enter], 0);  // straight into the body
  const snippet::Result r = s.Call(0);
  // The call must fail, and its message must name the limit rather than come from arithmetic on
  // the table.
  EXPECT_NE(r.status, 0) << r.Text();
  EXPECT_NE(r.error.find("`for' limit must be a number"), std::string::npos) << r.error;
}

}  // namespace
