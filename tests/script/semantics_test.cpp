// Compiled code run through the virtual machine: loops with continue and
// counted break/continue, closures, operators and priorities, constructors,
// assignments; the same programs dumped to chunks and loaded back.
#include <gtest/gtest.h>

#include "snippet.h"

namespace {

// Runs each FrontEnd program twice and requires the same rendered text both times: once from
// source, and once after compiling it, writing it with lua_dump into a byte string and evaluating
// that string as a binary chunk. RunCase pairs a test name, the code and the expected text, and
// the name becomes the gtest parameter name. Two standalone tests follow: one feeds source written
// two bytes per character, and the other checks that compile errors come back as results with
// their status.
struct RunCase {
  const char* name;
  const char* code;
  const char* expect;  // the snippet harness's one-line rendering
};

// The writer for lua_dump appends each piece it receives to the std::string passed as ud.
int appendChunk(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

class Programs : public ::testing::TestWithParam<RunCase> {};

TEST_P(Programs, Results) {
  snippet::Script s;
  EXPECT_EQ(s.Eval(GetParam().code), GetParam().expect);
}

// The same program compiled to a chunk, loaded back and run gives the same results.
TEST_P(Programs, ResultsAfterDumpAndLoad) {
  // A fresh state per case keeps globals from the source run out of the chunk run.
  snippet::Script s;
  lua_State* L = s.L();
  ASSERT_EQ(s.Load(GetParam().code), 0) << lua_tostring(L, -1);
  std::string chunk;
  // lua_dump writes the function left on top by Load; the assertion requires it to report 1.
  ASSERT_EQ(lua_dump(L, appendChunk, &chunk), 1);
  // Popping the function leaves the stack as it was, so the chunk's results are the only values
  // Eval renders.
  lua_pop(L, 1);
  EXPECT_EQ(s.Eval(chunk), GetParam().expect);
}

// The expected values trace the control flow. continue in while skips odd n, so s = 2 + 4 + 6 + 8
// + 10 = 30. continue in repeat still tests until, so c counts n = 5, 6, 7. break 2 stops after
// two inner passes. continue 2 counts only j = 1 for each of 3 outer passes. The closure cases
// need a fresh v on every pass, even one ended by continue. 1 + 2 << 3 is 17 and 2 * 3 & 1 is 2,
// so shifts and & bind before + and *, and (2 ^ 3) & 1 is 1. The long constructor holds 34 items
// plus three from the open call, 37 in all.
INSTANTIATE_TEST_SUITE_P(
    FrontEnd, Programs,
    ::testing::Values(
        RunCase{"whileContinueReevaluatesCondition",
                "local n, s = 0, 0 while n < 10 do n = n + 1 if n & 1 == 1 then continue end s = s + n end return n, s",
                "10, 30"},
        RunCase{"repeatContinueEvaluatesUntil",
                "local n, c = 0, 0 repeat n = n + 1 if n < 5 then continue end c = c + 1 until n >= 7 return n, c",
                "7, 3"},
        RunCase{"repeatBareContinue", "local n = 0 repeat n = n + 1 continue until n == 3 return n", "3"},
        RunCase{"numericForContinueAdvances", "local c = 0 for i = 1, 3 do c = c + 1 continue end return c", "3"},
        RunCase{"genericForContinue",
                "local t = {10, 20, 30} local s = 0 for i, v in ipairs(t) do if i == 2 then continue end s = s + v end "
                "return s",
                "40"},
        RunCase{"tableIterationWithoutFunction",
                "local t = {x = 1, y = 2, 3} local s = 0 for k, v in t do if k == 'x' then continue end s = s + v end "
                "return s",
                "5"},
        RunCase{"breakTwoLeavesBothLoops",
                "local c = 0 for i = 1, 3 do for j = 1, 3 do c = c + 1 if j == 2 then break 2 end end end return c",
                "2"},
        RunCase{"continueTwoAdvancesOuterLoop",
                "local c = 0 for i = 1, 3 do for j = 1, 3 do if j == 2 then continue 2 end c = c + 1 end end return c",
                "3"},
        RunCase{"breakTwoOutOfRepeatAndWhile",
                "local i = 0 while true do repeat i = i + 1 if i == 5 then break 2 end until false end return i",
                "5"},
        RunCase{"continueTwoInWhile",
                "local i, inner = 0, 0 while i < 4 do i = i + 1 local j = 0 "
                "while true do j = j + 1 inner = inner + 1 if j == 2 then continue 2 end end end return i, inner",
                "4, 8"},
        RunCase{"closureInForGetsFreshLocalAfterContinue",
                "local fs = {} for i = 1, 3 do local v = i * 10 fs[i] = function() return v end "
                "if i < 3 then continue end end return fs[1](), fs[2](), fs[3]()",
                "10, 20, 30"},
        RunCase{"closureInWhileGetsFreshLocalAfterContinue",
                "local fs, i = {}, 0 while i < 3 do i = i + 1 local v = i fs[i] = function() return v end continue end "
                "return fs[1](), fs[2](), fs[3]()",
                "1, 2, 3"},
        RunCase{"closureBreakTwoClosesInnerLocals",
                "local fs = {} for i = 1, 2 do for j = 1, 2 do local v = i * 10 + j "
                "fs[i] = function() return v end if j == 1 then continue 2 end end end return fs[1](), fs[2]()",
                "11, 21"},
        RunCase{"bitwiseOperators", "return 1 & 3, 5 | 2, 1 << 4, 256 >> 4, 6 ^ 3, 0xFFFFFFFF >> 28",
                "1, 7, 16, 16, 5, 15"},
        RunCase{"bitwisePriorities", "return 1 + 2 << 3, 2 * 3 & 1, 1 | 2 & 3, 2 ^ 3 & 1", "17, 2, 3, 1"},
        RunCase{"comparisons", "local a, b = 1, 2 return a < b, a > b, a <= b, a >= b, a == b, a ~= b",
                "true, false, true, false, false, true"},
        RunCase{"andOrValues", "local a, b = nil, 5 return a and 1 or 2, b and 3 or 4, a or b, b and a, not a, not b",
                "2, 3, 5, nil, true, false"},
        RunCase{"constantConditions", "local r = 0 while nil do r = 1 end if nil then r = 2 end "
                                      "while 1 do r = r + 1 break end return r",
                "1"},
        RunCase{"whileConditionWithJumps",
                "local i, s = 0, 0 while i < 10 and (s < 20 or i > 100) do i = i + 1 s = s + i end return i, s",
                "6, 21"},
        RunCase{"constructorWithHints", "local t = {&8 &4 1, 2, x = 3; 4} return t[1], t[2], t.x, t[3]",
                "1, 2, 3, 4"},
        RunCase{"constructorFlushesAndOpenCall",
                "local function three() return 'a', 'b', 'c' end "
                "local t = {1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31,32,"
                "33,34, three()} return t[32], t[33], t[35], t[37], table.getn(t)",
                "32, 33, \"a\", \"c\", 37"},
        RunCase{"multipleAssignmentUsesOldValues",
                "local a = {} local i = 1 i, a[i] = i + 1, 20 return i, a[1], a[2]", "2, 20, nil"},
        RunCase{"assignmentAdjustsValues", "local a, b, c = 1 local d, e = 1, 2, 3 return a, b, c, d, e",
                "1, nil, nil, 1, 2"},
        RunCase{"callAdjustsValues", "local function f() return 1, 2, 3 end local a, b = f() local c, d, e, g = f() "
                                     "return a, b, e, g, (f())",
                "1, 2, 3, nil, 1"},
        RunCase{"stringsAndEscapes", "return 'A\\x42' .. '\\67' .. 1 .. 2, [[\nline1\nline2]], \"q\\\"\"",
                "\"ABC12\", \"line1\\x0Aline2\", \"q\\x22\""},
        RunCase{"wideString", "return L\"a\\x263A\", L\"\" == L\"\", L\"x\" == 'x'", "L\"a\\u{263A}\", true, false"},
        RunCase{"varargs", "local function f(...) return arg.n, arg[3] end return f(1, nil, 3)", "3, 3"},
        RunCase{"methods", "local o = {v = 7} function o:get(a) return self.v + a end return o:get(1), o.get(o, 2)",
                "8, 9"},
        RunCase{"upvaluesAcrossLevels",
                "local function counter() local c = 0 return function() return function() c = c + 1 return c end end end "
                "local f = counter()() f() return f()",
                "2"},
        RunCase{"recursiveLocalFunction", "local function fact(n) if n <= 1 then return 1 end return n * fact(n - 1) end "
                                          "return fact(10)",
                "3628800"},
        RunCase{"numericForWithStep", "local s = 0 for i = 10, 1, -3 do s = s + i end return s", "22"},
        RunCase{"ifChains", "local function f(x) if x == 1 then return 'a' elseif x == 2 then return 'b' else return 'c' "
                            "end end return f(1), f(2), f(3)",
                "\"a\", \"b\", \"c\""},
        RunCase{"negativeConstantsAndUnary", "local x = 5 return -2, -x, - -x, -(2)", "-2, -5, 5, -2"},
        RunCase{"concatChain", "local a, b = 'x', 'y' return a .. b .. a .. 1", "\"xyx1\""},
        RunCase{"tailCallReturnsAllValues", "local function g() return 1, 2 end local function f() return g() end "
                                            "return f()",
                "1, 2"}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

TEST(FrontEnd, TwoByteSourceRuns) {
  snippet::Script s;
  // Builds the source two bytes per character: the two marker bytes first, then each character of
  // the program followed by a zero byte.
  std::string src("\xFF\xFE", 2);
  for (char c : std::string("local w = L\"\\x263A\" return 1 + 2, 'ab'")) {
    src += c;
    src += '\0';
  }
  // The program, including its wide string escape, must still compile and run.
  EXPECT_EQ(s.Eval(src), "3, \"ab\"");
}

// Compile errors come back as status 3, shown as "error 3:": break 2 needs two enclosing loops,
// and & in a constructor must be followed by a size.
TEST(FrontEnd, CompileErrorsReachTheCaller) {
  snippet::Script s;
  EXPECT_EQ(s.Eval("while true do break 2 end"), "error 3: test:1: no loop to break near `end'");
  EXPECT_EQ(s.Eval("x = {& y}"), "error 3: test:1: size expected following & (line 1) near `y'");
}

}  // namespace
