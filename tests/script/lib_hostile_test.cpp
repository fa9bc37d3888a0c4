// Hostile arguments to the string and table libraries: huge, negative and
// non-numeric counts and positions, and patterns nested deeper than the
// native stack allows. Each ends quickly with a value or a script error.
#include <unistd.h>

#include "lib_harness.h"

namespace {

using libtest::Case;
using libtest::LibState;

class HostileArguments : public libtest::ValueTest {};

TEST_P(HostileArguments, EndWithAValueOrAnError) { Check(); }

INSTANTIATE_TEST_SUITE_P(
    Positions, HostileArguments,
    ::testing::Values(
        // Positions past the end stay past the end.
        Case{"return string.sub('abc', 2147483648)", ""},
        Case{"return string.sub('abc', 1e300)", ""},
        Case{"return string.sub('abc', -2147483649)", "abc"},
        Case{"return string.sub('abc', 2, 3e9)", "bc"},
        Case{"return string.find('abc', 'b', 3e9)", "nil"},
        Case{"return string.find('abc', 'b', 3e9, true)", "nil"},
        Case{"return string.byte('abc', 2147483648)", "<none>"},
        Case{"return string.format('%d', 3e9)", "2147483647"},
        Case{"return string.format('%d', -3e9)", "-2147483648"},
        Case{"return string.format('%d', 0/0)", "0"},
        Case{"local f = ipairs({}) return f({}, 2147483648)", "<none>"}));

INSTANTIATE_TEST_SUITE_P(
    Sizes, HostileArguments,
    ::testing::Values(
        Case{"return string.rep('x', 0/0)", ""},
        Case{"return string.rep('x', -1e300)", ""},
        Case{"return string.rep('x', -2147483648)", ""},
        Case{"return string.rep('', 2147483648)", ""},
        Case{"return string.len(string.rep('abc', 100000))", "300000"},
        Case{"return string.sub(string.rep('abc', 1001), -4)", "cabc"},
        Case{"local ok, e = pcall(string.rep, string.rep('x', 1000), 2147483648) return e",
             "not enough memory"},
        Case{"local ok, e = pcall(string.rep, string.rep('x', 4), 1073741824) return e",
             "not enough memory"},
        // Wide fields are padded in one piece.
        Case{"local s = string.pack('b@100000:65 b @ b', 1, 2, 3) "
             "return string.len(s) .. string.sub(s, 1, 3) .. string.sub(s, -2)",
             "100002\1\2AA\3"},
        Case{"return string.pack('@3:66 b @', 1)", "\1BB"},
        Case{"local t = {'a', 'b', 'c'} "
             "local ok, e = pcall(table.concat, t, string.rep('-', 100000), 1, 2147483647) return e",
             "not enough memory"}));

INSTANTIATE_TEST_SUITE_P(
    TablePositions, HostileArguments,
    ::testing::Values(
        Case{"local ok, e = pcall(function() table.insert({}, 0, 1) end) return e",
             "test:1: bad argument #2 to `insert' (position out of bounds)"},
        Case{"local ok, e = pcall(function() table.insert({}, -2147483649, 1) end) return e",
             "test:1: bad argument #2 to `insert' (position out of bounds)"},
        Case{"local ok, e = pcall(function() table.remove({1}, -2147483647) end) return e",
             "test:1: bad argument #2 to `remove' (position out of bounds)"},
        Case{"local ok, e = pcall(function() table.remove({1, 2, 3}, 5) end) return e",
             "test:1: bad argument #2 to `remove' (position out of bounds)"},
        Case{"local ok, e = pcall(function() table.remove({1, 2, 3}, 0) end) return e",
             "test:1: bad argument #2 to `remove' (position out of bounds)"},
        // A position past the end grows the list without moving anything.
        Case{"local t = {} table.insert(t, 2147483648, 'x') return table.getn(t)", "2147483647"},
        Case{"local t = {} table.insert(t, 2147483648, 'x') return t[2147483647]", "x"},
        Case{"local t = {} table.setn(t, 2147483647) "
             "local ok, e = pcall(table.insert, t, 'y') return e",
             "table overflow"},
        Case{"local t = {1, 2, 3} table.remove(t, 3) return table.getn(t)", "2"}));

INSTANTIATE_TEST_SUITE_P(
    Patterns, HostileArguments,
    ::testing::Values(
        Case{"local ok, e = pcall(string.find, string.rep('a', 300), string.rep('a?', 300)) return e",
             "pattern too complex"},
        Case{"local ok, e = pcall(string.gsub, string.rep('a', 300), string.rep('a-', 300) .. 'b', '') "
             "return e",
             "pattern too complex"},
        // Shallower patterns still match, and the bound is per match attempt.
        Case{"return string.find(string.rep('a', 150), string.rep('a?', 150) .. '$')", "1"},
        Case{"local n = 0 for w in string.gfind(string.rep('ab ', 500), '(%a+)') do n = n + 1 end "
             "return n",
             "500"}));

// The original fault killed the process through a native stack overflow, so the
// reproduction runs in a child: it must survive and see pcall return false.
TEST(HostilePattern, DeepPatternFailsInsideTheScript) {
  EXPECT_EXIT(
      {
        LibState s;
        std::string r = s.eval(
            "local ok, e = pcall(string.find, string.rep('a', 200000), string.rep('a?', 200000)) "
            "return tostring(ok) .. ' ' .. e");
        _exit(r == "false pattern too complex" ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
