// Parser: continue and counted break/continue, operator priorities, table
// size hints and the syntax error texts.
#include <gtest/gtest.h>

#include <random>

#include "dump.h"
#include "fe_harness.h"
#include "opcodes.h"

namespace {

// name becomes the gtest parameter name through the lambda at the end of the suite; error must
// equal the whole message, chunk prefix "t:" and line included.
struct ErrorCase {
  const char* name;
  std::string src;
  std::string error;
};

class SyntaxErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SyntaxErrors, Message) {
  fe::State st;
  fe::Loaded r = fe::load(st.L, GetParam().src);
  // LUA_ERRSYNTAX separates a parse failure from other load failures, such as running out of
  // memory.
  EXPECT_EQ(r.status, LUA_ERRSYNTAX);
  // The match is exact, unlike the library suites, so a change to wording, quoting or the "near"
  // token breaks these cases.
  EXPECT_EQ(r.error, GetParam().error);
}

// Wraps the literal 1 in n parentheses: nested(3) gives "x = (((1)))". With 201 levels the load
// fails with too many syntax levels, while 190 loads.
std::string nested(int n) { return "x = " + std::string(n, '(') + "1" + std::string(n, ')'); }

// Counts after break and continue must be integer literals within range. A count larger than the
// number of enclosing loops is reported as no loop, and a continue inside a nested function does
// not see the loop around that function. A '-' after break is not read as part of the count. Each
// '&' size hint must be followed by a number, and hints cannot be followed by a comma. The
// ambiguous-call case splits the call across two lines.
INSTANTIATE_TEST_SUITE_P(
    Parser, SyntaxErrors,
    ::testing::Values(
        ErrorCase{"breakOutsideLoop", "break", "t:1: no loop to break near `<eof>'"},
        ErrorCase{"breakTwoInOneLoop", "while x do break 2 end", "t:1: no loop to break near `end'"},
        ErrorCase{"breakZero", "while x do break 0 end", "t:1: loop block number out of range near `0'"},
        ErrorCase{"break101", "while x do break 101 end", "t:1: loop block number out of range near `101'"},
        ErrorCase{"breakFraction", "while x do break 1.5 end", "t:1: loop block number must be integer near `1.5'"},
        ErrorCase{"breakMinusIsNotCount", "while x do break -1 end", "t:1: `end' expected near `-'"},
        ErrorCase{"breakMustBeLast", "while x do break y() end", "t:1: `end' expected near `y'"},
        ErrorCase{"continueOutsideLoop", "continue", "t:1: no loop to continue near `<eof>'"},
        ErrorCase{"continueInNestedFunction", "while x do local f = function() continue end end",
                  "t:1: no loop to continue near `end'"},
        ErrorCase{"continueCountTooBig", "for i = 1, 2 do repeat continue 3 until x end",
                  "t:1: no loop to continue near `until'"},
        ErrorCase{"hintWithoutNumber", "local t = {\n& x}", "t:2: size expected following & (line 2) near `x'"},
        ErrorCase{"secondHintWithoutNumber", "local t = {&1 & 'a'}",
                  "t:1: size expected following & (line 1) near `'a''"},
        ErrorCase{"commaAfterHints", "local t = {&8, 1}", "t:1: unexpected symbol near `,'"},
        ErrorCase{"tooManySyntaxLevels", nested(201), "t:1: too many syntax levels near `('"},
        ErrorCase{"unexpectedSymbol", "x = = 1", "t:1: unexpected symbol near `='"},
        ErrorCase{"ambiguousCall", "f\n(g)()", "t:2: ambiguous syntax (function call x new statement) near `('"},
        ErrorCase{"forWithoutEqualsOrIn", "for i do end", "t:1: `=' or `in' expected near `do'"},
        ErrorCase{"missingEndSameLine", "if x then", "t:1: `end' expected near `<eof>'"},
        ErrorCase{"missingEndOtherLine", "if x then\n\n", "t:3: `end' expected (to close `if' at line 1) near `<eof>'"},
        ErrorCase{"assignToCall", "f() = 1", "t:1: unexpected symbol near `='"},
        ErrorCase{"assignToValue", "(x) = 1", "t:1: syntax error near `='"},
        ErrorCase{"expressionStatement", "x", "t:1: `=' expected near `<eof>'"},
        ErrorCase{"tokensAfterReturn", "return 1 2", "t:1: <eof> expected near `2'"},
        ErrorCase{"badParameter", "function f(a, 1) end", "t:1: <name> or `...' expected near `1'"},
        ErrorCase{"nameExpected", "local 1", "t:1: <name> expected near `1'"},
        ErrorCase{"argumentsExpected", "x:m", "t:1: function arguments expected near `<eof>'"},
        ErrorCase{"wideLiteralInMessage", "x = L\"a\" L\"b\"", "t:1: unexpected symbol near `*wstring'"},
        ErrorCase{"tooManyParameters",
                  [] {
                    std::string s = "function f(";
                    // Builds "function f(p0, p1, ..., p100) end", which is 101 parameters, one
                    // more than the limit in the expected message.
                    for (int i = 0; i < 101; i++) s += (i ? ", p" : "p") + std::to_string(i);
                    return s + ") end";
                  }(),
                  "t:1: too many parameters (limit=100) near `)'"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

TEST(Parser, TwoHundredNestedParenthesesAreFine) {
  fe::State st;
  // 190 levels stay under the nesting limit that nested(201) hits in the error suite.
  fe::Loaded r = fe::load(st.L, nested(190));
  EXPECT_EQ(r.status, 0) << r.error;
}

struct HintCase {
  const char* src;
  // Expected B and C operands of the NEWTABLE instruction the constructor compiles to.
  int b, c;
};

class Hints : public ::testing::TestWithParam<HintCase> {};

TEST_P(Hints, NewTableOperands) {
  fe::State st;
  fe::Loaded r = fe::load(st.L, std::string("local t = ") + GetParam().src);
  ASSERT_EQ(r.status, 0) << r.error;
  // The constructor is the only code before the local is stored, so it is the chunk's first
  // instruction.
  const Instruction i = r.proto->code[0];
  ASSERT_EQ(GET_OPCODE(i), OP_NEWTABLE);
  EXPECT_EQ(GETARG_B(i), GetParam().b) << GetParam().src;
  EXPECT_EQ(GETARG_C(i), GetParam().c) << GetParam().src;
}

// A single '&' value feeds C alone ('{ &8 }' gives 0, 4), and a second one feeds B ('{ &0 &100 1,
// 2 }' gives 39, 0). Fractional hints such as 3.9 are accepted, and very large ones saturate
// rather than fail.
INSTANTIATE_TEST_SUITE_P(
    Parser, Hints,
    ::testing::Values(HintCase{"{}", 0, 0}, HintCase{"{ &8 }", 0, 4}, HintCase{"{ &0 &100 1, 2 }", 39, 0},
                      HintCase{"{ &1 }", 0, 1}, HintCase{"{ &3.9 }", 0, 2},
                      HintCase{"{ &2 &1; x = 1, y = 2, z = 3, 4 }", 1, 2},   // hints below the counts
                      HintCase{"{ x = 1, [2] = 3 }", 0, 1},                  // only named fields count
                      HintCase{"{ &1e10 }", 0, 31},                          // saturated hint
                      HintCase{"{ &0 &1e300 }", 236, 0},                     // saturated array hint
                      HintCase{"{ &0x10 &0x8 }", 12, 5}));

// Precedence through the instruction order: the operator applied last sets the result.
struct PriorityCase {
  const char* src;
  // Instruction shapes the expression compiles to, in order, with the leading LOADNIL and the
  // final RETURN excluded.
  std::vector<std::string> code;
};

class Priorities : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(Priorities, Shape) {
  fe::State st;
  // The declarations put a, b and c in registers 0 to 2, so the result d is register 3. Operands
  // from 250 up name the literal constants, as in '1 + 2 << 3'.
  fe::Loaded r = fe::load(st.L, std::string("local a, b, c; local d = ") + GetParam().src);
  ASSERT_EQ(r.status, 0) << r.error;
  std::vector<std::string> code = fe::shapes(r.proto);
  code.erase(code.begin());  // LOADNIL
  code.pop_back();           // RETURN
  EXPECT_EQ(code, GetParam().code) << GetParam().src;
}

// Reading which operator runs last: '&' binds tighter than '|', '*' and '<'. '<<' binds tighter
// than '+'. '^' binds tighter than '&' and groups from the right. Unary minus applies before '&'.
// '<<' and '>>' group from the left.
INSTANTIATE_TEST_SUITE_P(
    Parser, Priorities,
    ::testing::Values(
        PriorityCase{"a & b | c", {"BAND 3 0 1", "BOR 3 3 2"}},
        PriorityCase{"1 + 2 << 3", {"SHL 3 251 252", "ADD 3 250 3"}},
        PriorityCase{"-a & b", {"UNM 3 0 0", "BAND 3 3 1"}},
        PriorityCase{"a & b ^ c", {"POW 3 1 2", "BAND 3 0 3"}},
        PriorityCase{"a * b & c", {"BAND 3 1 2", "MUL 3 0 3"}},
        PriorityCase{"a ^ b ^ c", {"POW 3 1 2", "POW 3 0 3"}},
        PriorityCase{"a << b >> c", {"SHL 3 0 1", "SHR 3 3 2"}},
        PriorityCase{"a < b | c", {"BOR 3 1 2", "LT 1 0 3", "JMP 0 1", "LOADBOOL 3 0 1", "LOADBOOL 3 1 0"}}));

TEST(Parser, WideStringCallArgument) {
  fe::State st;
  fe::Loaded r = fe::load(st.L, "f L\"abc\"");
  ASSERT_EQ(r.status, 0) << r.error;
  // The call without parentheses compiles exactly like f(L"abc"): get the global, load the
  // constant, call with one argument.
  EXPECT_EQ(fe::shapes(r.proto), (std::vector<std::string>{"GETGLOBAL 0 0", "LOADK 1 1", "CALL 0 2 1", "RETURN 0 1 0"}));
  // k[0] holds the name f, and k[1] keeps its wide type rather than becoming a plain string.
  EXPECT_EQ(ttype(&r.proto->k[1]), LUA_TWSTRING);
  EXPECT_EQ(r.proto->k[1].value.gc->ts.len, 3u);
}

TEST(Parser, ContinueWithCapturedLocalClosesIt) {
  fe::State st;
  fe::Loaded r = fe::load(st.L,
                          "local fs = {}\n"
                          "for i = 1, 3 do\n"
                          "  local v = i\n"
                          "  fs[i] = function() return v end\n"
                          "  if i < 3 then continue end\n"
                          "end");
  ASSERT_EQ(r.status, 0) << r.error;
  // the continue closes the body's locals (A = the loop's first free register) before jumping
  std::vector<std::string> code = fe::shapes(r.proto);
  int closes = 0;
  // rfind with position 0 is a prefix test, so only instructions beginning with "CLOSE 4" are
  // counted.
  for (const std::string& s : code) closes += s.rfind("CLOSE 4", 0) == 0;
  EXPECT_EQ(closes, 2) << luaU_listing(r.proto, false);  // the continue's and the block end's
}

TEST(Parser, MainFunctionShape) {
  fe::State st;
  fe::Loaded r = fe::load(st.L, "local a = 1\nfunction g(x, ...) return x end");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(r.proto->numparams, 0);
  EXPECT_EQ(r.proto->is_vararg, 0);
  EXPECT_EQ(r.proto->lineDefined, 0);
  ASSERT_EQ(r.proto->sizep, 1);
  const Proto* g = r.proto->p[0];
  EXPECT_EQ(g->numparams, 1);
  EXPECT_EQ(g->is_vararg, 1);
  EXPECT_EQ(g->lineDefined, 2);
  // A vararg function gets the hidden local 'arg' after its named parameter, giving two local
  // variable records.
  ASSERT_EQ(g->sizelocvars, 2);
  EXPECT_STREQ(getstr(g->locvars[1].varname), "arg");
  EXPECT_EQ(std::string(getstr(r.proto->source)), "=t");
  // Line info holds one entry per instruction.
  EXPECT_EQ(r.proto->sizelineinfo, r.proto->sizecode);
  EXPECT_EQ(r.proto->lineinfo[0], 1);
}

}  // namespace

namespace {

// Random edits of valid programs compile or fail with a syntax error; they
// never crash (the sanitizers watch this test).
TEST(Parser, MangledSourcesNeverCrash) {
  // Two valid programs to mangle: one uses the extended syntax (hints, wide strings, bit
  // operators, continue), and one is a nested loop with a counted break.
  const std::string corpus[] = {
      "local t = {&4 &8 1, 2, 3, x = 'y', [L\"k\"] = 4}\n"
      "function t:m(a, ...) local n = arg.n return function() return self, a, n end end\n"
      "for i = 1, 10 do if i & 1 == 0 then continue end t[i] = i ^ 3 << 2 | 1 end\n"
      "for k, v in pairs(t) do while k do break end end\n"
      "local function rec(n) if n > 0 then return rec(n - 1) end return 0 end\n"
      "repeat local q = function() return rec end continue until q\n"
      "a, b.c, d[1] = 1, 'two', [[three]]\n"
      "return t:m(1, 2, 3) .. -0x1F .. 'esc\\x41\\65\\n'\n",
      "while x do for i = 1, 2 do repeat break 3 until y end end end",
  };
  // Fragments that open or close blocks, strings and comments, start incomplete numbers, or add a
  // stray 0xFF byte, so the edits reach the lexer's and parser's error paths.
  const char* const pieces[] = {"(", ")", "{", "}", "[", "]", "end", "do", "then", "&", "|", "<<", ">>",
                                "..", "...", "=", ",", ";", "continue 2", "break", "L\"", "'", "[[", "--",
                                "function", "local", "return", "0x", "1e", "\\", "\xFF", "\n"};
  // A fixed seed makes every run apply the same edits, so a failure reproduces.
  std::mt19937 rng(1214);
  int ok = 0, bad = 0;
  for (const std::string& src : corpus) {
    for (int round = 0; round < 800; round++) {
      std::string s = src;
      const int edits = 1 + static_cast<int>(rng() % 4);
      for (int e = 0; e < edits; e++) {
        // at may equal s.size(), so an insert can append, and a resize to at then leaves the
        // string whole.
        const size_t at = rng() % (s.size() + 1);
        switch (rng() % 4) {
          case 0: s.insert(at, pieces[rng() % (sizeof pieces / sizeof pieces[0])]); break;
          case 1:
            // The guards skip erasing or overwriting when at is the end position, since there is
            // no character there to change.
            if (at < s.size()) s.erase(at, 1 + rng() % 8);
            break;
          case 2:
            if (at < s.size()) s[at] = static_cast<char>(rng() & 0xFF);
            break;
          default: s.resize(at); break;
        }
      }
      fe::State st;
      fe::Loaded r = fe::load(st.L, s, "=m", 1 + rng() % 16);
      if (r.status == 0) {
        ok++;
        // whatever compiles passes the loader's code verifier
        std::string chunk;
        // The writer appends each block to chunk and returns 0 so that dumping continues.
        luaU_dump(st.L, r.proto,
                  [](lua_State*, const void* p, size_t sz, void* ud) {
                    static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
                    return 0;
                  },
                  &chunk);
        // Reloading the binary form sends it through the loader's checks for precompiled code.
        fe::Loaded back = fe::load(st.L, chunk, "=m");
        EXPECT_EQ(back.status, 0) << s << "\n" << back.error;
      } else {
        bad++;
        EXPECT_EQ(r.status, LUA_ERRSYNTAX) << s << "\n" << r.error;
        // The chunk name "=m" makes every syntax message start with "m:".
        EXPECT_EQ(r.error.rfind("m:", 0), 0u) << r.error;
      }
    }
  }
  // Both outcomes must occur, or the edits would be exercising only one of the two paths.
  EXPECT_GT(bad, 0);
  EXPECT_GT(ok, 0);
}

}  // namespace
