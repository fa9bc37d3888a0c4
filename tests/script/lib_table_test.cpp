// Table library.
#include "lib_harness.h"

using libtest::LibState;

namespace {

using libtest::Case;

// Each Case pairs a script with its expected result; the check itself is inherited from
// libtest::ValueTest.
class TableValues : public libtest::ValueTest {};

TEST_P(TableValues, GivesExpectedValue) { Check(); }

// Worked numbers: 3000 pieces of 'x' joined with 'yy' give 3000 + 2 * 2999 = 8998 characters. A
// table with n = 2 concatenates only its first two elements. With t[4] missing, getn stops at 3
// even though t[5] is set. Inserting at 5 into two elements leaves nil at 3 and 4 and gives getn
// 5. setn(4.9) truncates to 4. foreach returns the first non-nil value the callback returns. In
// the traced sort, the comparator also reads t in the middle of the sort, so trace records element
// moves as well as comparisons. 2140 counts the comparisons of both sorts.
INSTANTIATE_TEST_SUITE_P(
    All, TableValues,
    ::testing::Values(
        Case{"return table.concat({1, 2, 3}, ', ')", "1, 2, 3"},
        Case{"return table.concat({}, 'x')", ""},
        Case{"return table.concat({'a', 'b', 'c'}, '-', 2)", "b-c"},
        Case{"return table.concat({'a', 'b', 'c'}, '', 1, 2)", "ab"},
        Case{"return table.concat({n = 2, 'a', 'b', 'c'})", "ab"},
        Case{"local t = {} for i = 1, 3000 do t[i] = 'x' end return string.len(table.concat(t, 'yy'))", "8998"},
        // pieces that fit the buffer's room, pieces longer than it, numbers
        Case{"local t = {} for i = 1, 300 do "
             "  if math.mod(i, 4) == 0 then t[i] = i / 8 else t[i] = string.rep(string.char(65 + math.mod(i, 26)), "
             "math.mod(i * 37, 700)) end end "
             "local want, want2 = '', '' for i = 1, 300 do want = want .. t[i] want2 = want2 .. t[i] "
             "  if i < 300 then want = want .. '<>' end end "
             "return tostring(table.concat(t, '<>') == want and table.concat(t) == want2 and "
             "table.concat(t, '', 7, 9) == t[7] .. t[8] .. t[9])",
             "true"},
        Case{"local t = {} t[3] = 'c' t[1] = 'a' t[2] = 'b' t[5] = 'e' return table.getn(t) .. table.concat(t)",
             "3abc"},
        Case{"local t = {1, 2} table.insert(t, 5, 'x') return table.getn(t) .. tostring(t[3]) .. tostring(t[4]) .. t[5]",
             "5nilnilx"},
        Case{"local t = {1, 2, 3} table.insert(t, 1, 0) return table.concat(t, ',')", "0,1,2,3"},
        Case{"local t = {1, 2} table.insert(t, 3) return table.concat(t, ',')", "1,2,3"},
        Case{"return table.remove({}) == nil", "true"},
        Case{"local t = {1, 2, 3} local v = table.remove(t, 1) return v .. ':' .. table.concat(t, ',') .. ':' .. table.getn(t)",
             "1:2,3:2"},
        Case{"local t = {1, 2, 3} return table.remove(t) .. table.getn(t)", "32"},
        Case{"local t = {n = 2, 1, 2, 3} return table.getn(t)", "2"},
        Case{"local t = {} table.setn(t, 4.9) return table.getn(t)", "4"},
        Case{"return table.foreach({10, 20, 30}, function(k, v) if v == 20 then return k end end)", "2"},
        Case{"local n = 0 table.foreach({a = 1, b = 2}, function() n = n + 1 end) return n", "2"},
        Case{"return table.foreachi({5, 6, 7}, function(i, v) if i == 3 then return v end end)", "7"},
        Case{"local t = {5, 2, 8, 1, 9, 3} table.sort(t) return table.concat(t, ',')", "1,2,3,5,8,9"},
        Case{"local t = {5, 2, 8, 1, 9, 3} table.sort(t, function(a, b) return a > b end) return table.concat(t, ',')",
             "9,8,5,3,2,1"},
        Case{"local t = {'b', 'c', 'a'} table.sort(t) return table.concat(t)", "abc"},
        Case{"local t = {} for i = 1, 500 do t[i] = math.mod(i * 7919, 503) end table.sort(t) "
             "for i = 2, 500 do if t[i - 1] > t[i] then return 'unsorted' end end return 'sorted'",
             "sorted"},
        Case{"local t = {3, 3, 3, 3, 3} table.sort(t) return table.concat(t)", "33333"},
        Case{"local t = {} table.sort(t) return table.getn(t)", "0"},
        // Every comparison in order, with what the comparator sees of the table
        // meanwhile: the sort's steps are observable and must not change.
        Case{"local t = {} for i = 1, 200 do t[i] = math.mod(i * 7919, 211) end "
             "local trace, n = 0, 0 "
             "table.sort(t, function(a, b) n = n + 1 "
             "  trace = math.mod(trace * 31 + a * 7 + b + t[math.mod(n, 200) + 1], 1000000007) return a < b end) "
             "local mt = {__lt = function(x, y) n = n + 1 trace = math.mod(trace * 17 + x.v, 1000000007) "
             "  return x.v < y.v end} "
             "local u = {} for i = 1, 100 do u[i] = setmetatable({v = math.mod(i * 37, 101)}, mt) end "
             "table.sort(u) "
             "return n .. ' ' .. trace .. ' ' .. table.concat(t, ',', 1, 5) .. ' ' .. u[1].v .. ' ' .. u[100].v",
             "2140 827208826 1,2,3,4,5 1 100"},
        // Numbers sorted without an order function take the same steps as with
        // one: where the zeros of either sign end up shows every swap.
        Case{"local function mk() local t = {} for i = 1, 400 do local v = math.mod(i * 7919, 13) "
             "  if v == 0 and math.mod(i, 3) ~= 0 then v = 0 * -1 end t[i] = v end return t end "
             "local function signs(t) local s = '' for i = 1, 400 do if t[i] == 0 then "
             "  if 1 / t[i] < 0 then s = s .. '-' else s = s .. '+' end end end return s end "
             "local a, b = mk(), mk() table.sort(a) table.sort(b, function(x, y) return x < y end) "
             "local s = signs(a) return tostring(s == signs(b) and string.find(s, '+') ~= nil "
             "  and string.find(s, '-') ~= nil and a[1] == 0 and a[400] == 12)",
             "true"},
        // only the first n elements, n from setn
        Case{"local t = {5, 4, 3, 2, 1, 0} table.setn(t, 3) table.sort(t) return table.concat(t, ',', 1, 6)",
             "3,4,5,2,1,0"},
        // NaNs; more elements than the array part holds
        Case{"local function run(t, f) local ok, e = pcall(table.sort, t, f) local s = tostring(ok) "
             "  for i = 1, table.getn(t) do if t[i] ~= t[i] then s = s .. ' n' else s = s .. ' ' .. tostring(t[i]) end end "
             "  return s end "
             "local lt = function(x, y) return x < y end "
             "local nan = 0 / 0 "
             "local a, b = {3, 1, 2}, {3, 1, 2} table.setn(a, 5) table.setn(b, 5) "
             "return tostring(run({3, nan, 1, 4, nan, 2, 8, 5}) == run({3, nan, 1, 4, nan, 2, 8, 5}, lt)) .. ' ' "
             "  .. run(a) .. ',' .. run(b, lt)",
             "true false 3 1 2 nil nil,false 3 1 2 nil nil"}));

// Like StringErrors: only a fragment of the raised message has to match.
class TableErrors : public ::testing::TestWithParam<Case> {};

TEST_P(TableErrors, RaiseMessage) {
  LibState s;
  std::string err = s.fail(GetParam().code);
  // Prints the script and the whole message when the fragment is not found.
  EXPECT_NE(err.find(GetParam().expected), std::string::npos) << GetParam().code << "\n  got: " << err;
}

// A comparator that always returns true is caught as an invalid order function on this
// seven-element table. Sorting a mix of numbers and strings without a comparator fails in the
// comparison itself. Wide strings count as non-strings for concat, just as tables do.
INSTANTIATE_TEST_SUITE_P(
    All, TableErrors,
    ::testing::Values(
        Case{"table.concat({'a', {}})", "bad argument #1 to `concat' (table contains non-strings)"},
        Case{"table.concat({'a', L\"w\"})", "bad argument #1 to `concat' (table contains non-strings)"},
        Case{"table.concat(1)", "bad argument #1 to `concat' (table expected, got number)"},
        Case{"table.getn('x')", "bad argument #1 to `getn' (table expected, got string)"},
        Case{"table.insert(nil, 1)", "table expected, got nil"},
        Case{"table.sort({3, 1, 2, 5, 4, 7, 6}, function() return true end)", "invalid order function for sorting"},
        Case{"table.sort({1, 2, 3}, 1)", "bad argument #2 to `sort' (function expected, got number)"},
        Case{"table.sort({1, 'x', 2})", "attempt to compare"},
        Case{"table.foreach({}, 1)", "bad argument #2 to `foreach' (function expected, got number)"}));

}  // namespace
