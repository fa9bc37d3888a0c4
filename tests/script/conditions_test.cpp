// Conditions and boolean values: every statement kind takes the right branch
// for every shape of condition, `and`/`or`/`not` deliver exactly the value the
// language gives, and compiled code always passes the verifier (a jump to
// itself would hang instead of failing).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "debug.h"
#include "snippet.h"
#include "state.h"

namespace {

// Checks a prototype and then every prototype nested in p->p, at any depth, so the first refusal
// anywhere fails the whole tree.
bool Verified(const Proto* p) {
  if (!luaG_checkcode(p)) return false;
  for (int i = 0; i < p->sizep; i++)
    if (!Verified(p->p[i])) return false;
  return true;
}

// Compiles, verifies every prototype, then runs: code the verifier refuses is
// never run, so a self-jump fails the test instead of hanging it.
std::string VerifiedEval(snippet::Script& s, const std::string& code) {
  // A failed load leaves its message on the stack. It is popped here so that many cases can share
  // one Script without values piling up.
  if (s.Load(code) != 0) {
    std::string e = "load error: " + std::string(lua_tostring(s.L(), -1));
    lua_pop(s.L(), 1);
    return e;
  }
  // After a good load the compiled main function is on top of the stack. Its prototype is checked
  // before anything runs, and it is popped when refused so the stack is left as it was.
  if (!Verified(clvalue(s.L()->top - 1)->l.p)) {
    lua_pop(s.L(), 1);
    return "refused by the verifier";
  }
  return s.Call(0).Text();
}

// opts is nil, so `opts and opts.verbose` only works if `and` stops at its nil left side; indexing
// nil would raise an error instead.
const char* const kPrelude =
    "local t, f, n, one, two, s = true, false, nil, 1, 2, 'x'\n"
    "local function id(x) return x end\n"
    "local function pair(x, y) return x, y end\n"
    "local opts = nil\n";

// ---- branches taken ----

struct Shape {
  // Spliced into source verbatim, so it may only use the prelude's names.
  const char* cond;
  // Whether the language treats the value as true, which means anything but nil and false.
  bool truth;
};

const Shape kShapes[] = {
    {"one or nil", true},
    {"nil or one", true},
    {"n or f", false},
    {"one and two", true},
    {"one and n", false},
    {"not (one and f)", true},
    {"not (one and two)", false},
    {"one and (f or two)", true},
    {"one and (f or n)", false},
    {"(one or n) and (n or two)", true},
    {"one == 2 or one == 1", true},
    {"one == 2 or one == 3", false},
    {"one < two and two > one", true},
    {"one < two and two < one", false},
    {"not (one == 1) or two ~= 2", false},
    {"not (one > two)", true},
    {"true", true},
    {"false", false},
    {"nil", false},
    {"not nil", true},
    {"not true", false},
    {"one or true", true},
    {"f or false", false},
    {"n and true", false},
    {"false or one", true},
    {"true and n", false},
    {"(one or n) and true or false", true},
    {"(n or f) and true or false", false},
    {"((1 or false) and true) or false", true},
    {"(n and two) or (false and one)", false},
    {"not not (one or n)", true},
    {"not not (opts and opts.verbose)", false},
    {"not (not n or two)", false},
    {"not (not one and two)", true},
    {"id(n) or id(one)", true},
    {"id(one) and id(f)", false},
    {"id(f) == false and s == 'x'", true},
    {"s and s == 'y'", false},
    {"not (n or f) and not (f and t)", true},
};

// The ways one inner-loop pass can end: fall through, leave or restart the inner loop, leave or
// restart the outer loop, or return from the chunk.
enum Exit { kNone, kBreakInner, kContinueInner, kBreakOuter, kContinueOuter, kReturn };

struct Tail {
  const char* code;
  Exit ifExit;  // how a taken `if' branch with this tail leaves
};

// Each tail runs after the branch's own append. `break 2` and `continue 2` name the loop two
// levels out, and `return r` returns the string built so far.
const Tail kTails[] = {
    {"", kNone},          {"break", kBreakInner},       {"continue", kContinueInner},
    {"break 2", kBreakOuter}, {"continue 2", kContinueOuter}, {"return r", kReturn},
};

// Each statement sits in two nested two-pass loops: "a" marks the rest of the
// inner pass, "b" the rest of the outer pass.
struct Piece {
  std::string text;
  Exit exit;
};

// Replays the Lua loop nest for one Piece: two outer passes, each running up to two inner passes.
// For example {"T", kNone} gives "TaTabTaTab", {"T", kBreakInner} gives "TbTb", {"T",
// kContinueInner} gives "TTbTTb" and {"T", kContinueOuter} gives "TT".
std::string Trace(const Piece& p) {
  std::string r;
  for (int o = 0; o < 2; o++) {
    bool leftInner = false;
    for (int i = 0; i < 2 && !leftInner; i++) {
      r += p.text;
      switch (p.exit) {
        case kNone: r += "a"; break;
        case kBreakInner: leftInner = true; break;
        case kContinueInner: break;
        // Leaving the outer loop reaches `return r` at once, so nothing more is appended, exactly
        // as with a return.
        case kBreakOuter: return r;
        // This continue only ends the inner for. leftInner stops any further inner pass and the
        // check below skips "b", which matches `continue 2` going straight to the next outer pass.
        case kContinueOuter: leftInner = true; continue;
        case kReturn: return r;
      }
    }
    if (p.exit != kContinueOuter) r += "b";
  }
  return r;
}

enum Stmt { kIf, kElseif, kWhile, kUntil };

// The elseif form puts c behind a false first test, so the elseif path is the one exercised. The
// while and repeat forms count passes in k and break on the third, so a true while or a false
// until stops after two bodies instead of hanging.
std::string Statement(Stmt kind, const std::string& c, const std::string& tail) {
  switch (kind) {
    case kIf: return "if " + c + " then r = r .. 'T' " + tail + " else r = r .. 'E' end";
    case kElseif:
      return "if f then r = r .. 'X' elseif " + c + " then r = r .. 'T' " + tail + " else r = r .. 'E' end";
    case kWhile:
      return "local k = 0 while " + c + " do k = k + 1 if k > 2 then break end r = r .. 'T' " + tail + " end";
    case kUntil:
      return "local k = 0 repeat k = k + 1 if k > 2 then break end r = r .. 'R' " + tail + " until " + c;
  }
  return "";
}

// What one pass of the inner loop appends, and how it leaves.
Piece Expected(Stmt kind, const Tail& tail, bool truth) {
  const std::string t = tail.code;
  // A tail inside the statement's own loop acts one loop further in.
  Exit nested = t == "break 2" ? kBreakInner : t == "continue 2" ? kContinueInner : t == "return r" ? kReturn : kNone;
  // For the loop kinds a tail acts on the statement's own loop first, so plain `break` and
  // `continue` never reach the for loops.
  switch (kind) {
    case kIf:
    case kElseif: return truth ? Piece{"T", tail.ifExit} : Piece{"E", kNone};
    case kWhile:
      if (!truth) return {"", kNone};
      // A true while runs two bodies before k reaches 3. `continue` only restarts the while, so it
      // also gives "TT". `break` ends the while after one "T" and the inner pass goes on, because
      // nested is kNone.
      return {(t.empty() || t == "continue") ? "TT" : "T", nested};
    case kUntil:
      // A true until stops after one body. A false one repeats and breaks at k == 3, giving "RR",
      // unless the tail already left the repeat after the first "R".
      if (truth || nested != kNone || t == "break") return {"R", nested};
      return {"RR", kNone};
  }
  return {};
}

TEST(Conditions, EveryShapeTakesTheRightBranchInEveryStatement) {
  snippet::Script s;
  const Stmt kinds[] = {kIf, kElseif, kWhile, kUntil};
  const char* names[] = {"if", "elseif", "while", "until"};
  for (const Shape& shape : kShapes) {
    for (Stmt kind : kinds) {
      for (const Tail& tail : kTails) {
        std::string code = std::string(kPrelude) +
                           "local r = ''\n"
                           "for o = 1, 2 do\n"
                           "  for i = 1, 2 do\n    " +
                           Statement(kind, shape.cond, tail.code) +
                           "\n    r = r .. 'a'\n"
                           "  end\n"
                           "  r = r .. 'b'\n"
                           "end\n"
                           "return r\n";
        // The harness shows a string result in double quotes, so the trace is wrapped the same
        // way.
        std::string want = "\"" + Trace(Expected(kind, tail, shape.truth)) + "\"";
        EXPECT_EQ(VerifiedEval(s, code), want)
            << names[kind] << " (" << shape.cond << ") with tail `" << tail.code << "`\n" << code;
      }
    }
  }
}

// Conditions outside loops and at the top of a function.
TEST(Conditions, OutsideLoops) {
  snippet::Script s;
  // In the elseif case a and b are nil, so `a or b` is false and `b or 3` yields 3, which takes
  // the third branch. In the repeat case x stays nil, so only y == 3 ends the loop.
  const snippet::Case cases[] = {
      {"local a = 1 if a or nil then return 'y' end return 'n'", "\"y\""},
      {"local a, b = 1, nil if not (a and b) then return 'y' end return 'n'", "\"y\""},
      {"local a, b, c = 1, nil, 2 if a and (b or c) then return 'y' end return 'n'", "\"y\""},
      {"local a, b = nil, nil if a then return 1 elseif a or b then return 2 elseif b or 3 then return 3 end",
       "3"},
      {"local x, y = nil, 0 repeat y = y + 1 until x or y == 3 return y", "3"},
      {"local function f(v) if v == 1 or v == 2 then return 'small' end return 'big' end "
       "return f(1), f(2), f(3)",
       "\"small\", \"small\", \"big\""},
  };
  for (const snippet::Case& c : cases) EXPECT_EQ(VerifiedEval(s, c.code), c.expect) << c.code;
}

// Empty infinite loops compile to code the verifier accepts; they only end by
// an error, here from inside the body of a neighbour.
TEST(Conditions, EmptyInfiniteLoopsPassTheVerifier) {
  snippet::Script s;
  // These are only loaded and checked, never called, because a call would not return.
  const char* loops[] = {"while true do end", "repeat until false", "while 1 do end", "repeat until nil",
                         "while not false do end", "repeat until not 1"};
  for (const char* code : loops) {
    ASSERT_EQ(s.Load(code), 0) << code;
    EXPECT_TRUE(Verified(clvalue(s.L()->top - 1)->l.p)) << code;
    lua_pop(s.L(), 1);
  }
}

// Long chains compile in time linear in their length and run right.
TEST(Conditions, LongChainsCompileAndRun) {
  snippet::Script s;
  const int n = 20000;
  // x is n - 1 = 19999, so only the last elseif matches and every earlier test must fall through
  // to the next one.
  std::string elseifs = "local x, r = " + std::to_string(n - 1) + "\nif x == 0 then r = 0\n";
  for (int i = 1; i < n; i++) elseifs += "elseif x == " + std::to_string(i) + " then r = " + std::to_string(i) + "\n";
  EXPECT_EQ(VerifiedEval(s, elseifs + "end return r"), std::to_string(n - 1));
  // Each chain holds n + 1 copies of a. With a nil, every `or` moves on and the value is b's 7.
  // With a equal to 1, every `and` moves on and the value is b's false.
  std::string ors = "a", ands = "a";
  for (int i = 0; i < n; i++) {
    ors += " or a";
    ands += " and a";
  }
  EXPECT_EQ(VerifiedEval(s, "local a, b = nil, 7 return " + ors + " or b"), "7");
  EXPECT_EQ(VerifiedEval(s, "local a, b = 1, false return " + ands + " and b"), "false");
  EXPECT_EQ(VerifiedEval(s, "local a, b = 1, false if " + ands + " and not b then return 'y' end"), "\"y\"");
}

// ---- values ----

struct ValueCase {
  const char* expr;
  const char* value;  // the harness's rendering: type and value
};

// The expected text is the exact operand that `and`/`or` stop at, not just its truth. For example
// `n or f` gives false but `f or n` gives nil, because `or` returns its last operand when both are
// false.
const ValueCase kValues[] = {
    {"one or nil", "1"},
    {"n or f", "false"},
    {"f or n", "nil"},
    {"one and s", "\"x\""},
    {"n and one", "nil"},
    {"f and one", "false"},
    {"not not (one or n)", "true"},
    {"not not (opts and opts.verbose)", "false"},
    {"not (not n or two)", "false"},
    {"not (not one and two)", "true"},
    {"not (one or n)", "false"},
    {"not (n and one)", "true"},
    {"(one or two) and true or false", "true"},
    {"(n or f) and true or false", "false"},
    {"((1 or false) and true) or false", "true"},
    {"(n and two) or (false and one)", "false"},
    {"(n and two) or (nil and one)", "nil"},
    {"one and false or two", "2"},
    {"n or false or s", "\"x\""},
    {"one == 1 or n", "true"},
    {"one == 2 or n", "nil"},
    {"one == 2 and s", "false"},
    {"not (one == 2) and s", "\"x\""},
    {"not (one == 1 or s)", "false"},
    {"not not (one == 1 or s)", "true"},
    {"not not (one ~= 1 or s)", "true"},
    {"id(n) or id(two)", "2"},
    {"id(s) and id(f)", "false"},
    {"not id(n)", "true"},
    {"true and one", "1"},
    {"false or nil", "nil"},
    {"nil or false", "false"},
    {"one and true", "true"},
    {"not not nil", "false"},
    {"not not s", "true"},
};

TEST(BooleanValues, ExactValueInEveryContext) {
  snippet::Script s;
  // E lands in a different target each time: a new local, an existing local, a return, a call
  // argument, a table constructor, a field, a global, an upvalue, a nested function's return, and
  // the second of two call results.
  const char* contexts[] = {
      "local v = (E) return v",
      "local v v = (E) return v",
      "return (E)",
      "return id(E)",
      "return ({E})[1]",
      "local t = {} t.x = (E) return t.x",
      "g = (E) return g",
      "local u local function set() u = (E) end set() return u",
      "return (function() return E end)()",
      "local w, x = pair(0, E) return x",
  };
  for (const ValueCase& v : kValues) {
    for (const char* context : contexts) {
      std::string body = context;
      // Every capital E is replaced by the expression. Expressions must not contain one
      // themselves, or the search would keep finding it.
      for (size_t at; (at = body.find('E')) != std::string::npos;) body.replace(at, 1, v.expr);
      EXPECT_EQ(VerifiedEval(s, kPrelude + body), v.value) << v.expr << " in: " << context;
    }
  }
}

// ---- random expressions against a model ----

// Values a variable can hold; `and`/`or`/`not`/`==` work on them as the
// language does.
enum class V { Nil, False, True, One, Str };

// Only nil and false count as false; 1 and the string both count as true.
bool Truthy(V v) { return v != V::Nil && v != V::False; }

std::string Render(V v) {
  switch (v) {
    case V::Nil: return "nil";
    case V::False: return "false";
    case V::True: return "true";
    case V::One: return "1";
    case V::Str: return "\"s\"";
  }
  return "";
}

// Render gives the harness's double-quoted output form. In source the string is written with
// single quotes, and the other values read the same both ways.
std::string Source(V v) { return v == V::Str ? "'s'" : Render(v); }

// vars holds the current values of the locals a to d, which Expr returns when it emits a variable,
// so vars must be set before each Expr call.
struct Gen {
  std::mt19937 rng;
  V vars[4];

  // Returns a value from 0 to n - 1; n must be positive.
  int Pick(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }

  // Builds an expression of at most `depth` levels and returns its value.
  V Expr(int depth, std::string* out) {
    // At depth 0 only the leaves (kinds 0 and 1) are picked, which ends the recursion. Above that,
    // all seven kinds can appear.
    int kind = depth == 0 ? Pick(2) : Pick(7);
    switch (kind) {
      case 0: {  // variable, sometimes through a call
        int i = Pick(4);
        std::string name(1, static_cast<char>('a' + i));
        *out += Pick(4) == 0 ? "id(" + name + ")" : name;
        return vars[i];
      }
      case 1: {  // constant
        // Pick(5) covers every V in enum order, so each value can also appear as a literal.
        V c = static_cast<V>(Pick(5));
        *out += Source(c);
        return c;
      }
      case 2:
      case 3: {  // and / or
        std::string l, r;
        V lv = Expr(depth - 1, &l);
        V rv = Expr(depth - 1, &r);
        bool isAnd = kind == 2;
        *out += "(" + l + (isAnd ? " and " : " or ") + r + ")";
        // `and` yields its left operand when that is false and its right one otherwise; `or` does
        // the opposite. With lv = Nil and rv = One, `and` gives Nil and `or` gives One.
        if (isAnd) return Truthy(lv) ? rv : lv;
        return Truthy(lv) ? lv : rv;
      }
      case 4: {  // not
        std::string x;
        V xv = Expr(depth - 1, &x);
        *out += "not (" + x + ")";
        return Truthy(xv) ? V::False : V::True;
      }
      case 5: {  // comparison
        std::string l, r;
        V lv = Expr(depth - 1, &l);
        V rv = Expr(depth - 1, &r);
        bool eq = Pick(2) == 0;
        *out += "(" + l + (eq ? " == " : " ~= ") + r + ")";
        // Each V is a distinct value in the language, so V equality matches `==`. For example One
        // vs True is unequal, just as 1 == true is false.
        return (lv == rv) == eq ? V::True : V::False;
      }
      default: {  // `and' binds tighter than `or' without parentheses
        std::string l, m, r;
        V lv = Expr(depth - 1, &l);
        V mv = Expr(depth - 1, &m);
        V rv = Expr(depth - 1, &r);
        *out += "(" + l + " or " + m + " and " + r + ")";
        // Models `l or (m and r)`. With lv = Nil, mv = One and rv = False, right is False and so
        // is the result.
        V right = Truthy(mv) ? rv : mv;
        return Truthy(lv) ? lv : right;
      }
    }
  }
};

TEST(BooleanValues, RandomExpressionsMatchAModel) {
  snippet::Script s;
  // A fixed seed produces the same 1500 expressions on every run, so a failure can be replayed.
  Gen g{std::mt19937(20261214u), {}};
  for (int n = 0; n < 1500; n++) {
    std::string prelude = "local function id(x) return x end local a, b, c, d = ";
    for (int i = 0; i < 4; i++) {
      g.vars[i] = static_cast<V>(g.Pick(5));
      prelude += (i ? ", " : "") + Source(g.vars[i]);
    }
    std::string e;
    V v = g.Expr(1 + g.Pick(4), &e);
    const std::string truth = Truthy(v) ? "\"T\"" : "\"F\"";
    // e is spliced in five times. It has no side effects, so every copy has the value v. The while
    // breaks after one pass and the repeat stops at u == 2, so a true v gives w = 1 and u = 1, and
    // a false one gives w = 0 and u = 2.
    const std::string code = prelude + "\nlocal r = " + e + "\nlocal w = 0 while " + e +
                             " do w = w + 1 break end\nlocal u = 0 repeat u = u + 1 until " + e +
                             " or u == 2\nif " + e + " then return r, 'T', w, u, not (" + e + ") end return r, 'F', w, u, not (" + e + ")";
    const std::string want = Render(v) + ", " + truth + ", " + (Truthy(v) ? "1, 1, false" : "0, 2, true");
    ASSERT_EQ(VerifiedEval(s, code), want) << e << "\n" << code;
  }
}

}  // namespace
