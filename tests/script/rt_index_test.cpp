// Indexing through `__index' chains and metatable protection: every change to
// a table of the chain, or to its metatable, shows in the next lookup.
#include <gtest/gtest.h>

#include <string>

#include "lauxlib.h"
#include "snippet.h"
#include "state.h"

namespace {

using snippet::Case;

class Indexing : public ::testing::TestWithParam<Case> {};

TEST_P(Indexing, GiveExpectedText) {
  snippet::Script s;
  EXPECT_EQ(s.Eval(GetParam().code), GetParam().expect) << GetParam().code;
}

// A class A, a class B inheriting from it, and an instance o of B; each
// lookup is done as a field, with a key in a register, as a method and as a
// global of a function whose globals are o.
#define CLASSES                                                                    \
  "local A = {} A.__index = A "                                                    \
  "local B = setmetatable({}, A) B.__index = B "                                   \
  "local o = setmetatable({}, B) "                                                 \
  "local k = 'f' "                                                                 \
  "local function g() return f end setfenv(g, o) "                                 \
  "local function show(v) if type(v) == 'function' then return v(o) end return tostring(v) end " \
  "local function all() "                                                          \
  "  local s = show(o.f) .. '/' .. show(o[k]) .. '/' .. show(g()) "                \
  "  if type(o.f) == 'function' then s = s .. '/' .. o:f() end "                   \
  "  return s "                                                                    \
  "end "

INSTANTIATE_TEST_SUITE_P(
    Changes, Indexing,
    ::testing::Values(
        // fields appear and disappear at every level between two lookups
        Case{CLASSES
             "local r = {all()} A.f = 1 r[2] = all() B.f = 2 r[3] = all() B.f = nil r[4] = all() "
             "rawset(o, 'f', 3) r[5] = all() o.f = nil A.f = nil r[6] = all() "
             "return table.concat(r, ' ')",
             "\"nil/nil/nil 1/1/1 2/2/2 1/1/1 3/3/3 nil/nil/nil\""},
        // rawset on an intermediate class, and a method found through two levels
        Case{CLASSES
             "A.f = function(self) return 'A' end local r = all() "
             "rawset(B, 'f', function(self) return 'B' end) return r, all()",
             "\"A/A/A/A\", \"B/B/B/B\""},
        // the metatable of a class replaced, then its __index retargeted
        Case{CLASSES
             "A.f = 'a' local r = all() "
             "local C = {f = 'c'} setmetatable(B, {__index = C}) local r2 = all() "
             "getmetatable(B).__index = A local r3 = all() return r, r2, r3",
             "\"a/a/a\", \"c/c/c\", \"a/a/a\""},
        // __index turning from a table into a function: it receives the table it
        // was reached from, and the key
        Case{CLASSES
             "A.f = 'a' local r = all() "
             "A.__index = function(t, key) return (t == B and 'B.' or '?.') .. key end "
             "return r, all()",
             "\"a/a/a\", \"B.f/B.f/B.f\""},
        // a function as the first __index receives the instance
        Case{"local o = {} setmetatable(o, {__index = function(t, k) return function(s) return rawequal(s, t) end end}) "
             "local function g() return x end setfenv(g, o) "
             "return o.x(o), o[1](o), o:x(), g()(o)",
             "true, true, true, true"},
        // __index turning into a value that is neither: indexed in its turn
        Case{CLASSES
             "B.__index = 'text' return type(o.upper), o.upper('x'), o.len == string.len",
             "\"function\", \"X\", true"},
        // a metatable first seen without __index, then given one
        Case{"local mt = {} local o = setmetatable({}, mt) local r = o.x "
             "mt.__index = {x = 1} local r2 = o.x "
             "mt.__index = nil return r, r2, o.x",
             "nil, 1, nil"},
        // a miss remembered on the metatable that lacks __index, not on the
        // table looked in, which is itself a class with an __index
        Case{"local A = setmetatable({__index = {f = 'T'}}, {x = 1}) local r, r2 = A.f, A.g "
             "local o = setmetatable({}, A) return r, r2, o.f, o.g",
             "nil, nil, \"T\", nil"},
        // number and other keys follow the chain too
        Case{CLASSES
             "A[1] = 'one' A[2.5] = 'half' A[true] = 'yes' "
             "return o[1], o[2.5], o[true], o[2]",
             "\"one\", \"half\", \"yes\", nil"},
        // a global table with a chain
        Case{"local base = {answer = 42} setmetatable(getfenv(1), {__index = base}) "
             "local r = answer base.answer = 43 local r2 = answer "
             "setmetatable(getfenv(1), nil) return r, r2, answer",
             "42, 43, nil"},
        // the chain's tables reachable only through it survive collections
        Case{CLASSES
             "A = nil B = nil collectgarbage() "
             "getmetatable(getmetatable(o)).f = 'kept' collectgarbage() return all()",
             "\"kept/kept/kept\""}));

// A chain of n hops whose last table has f and m; the lookup limit allows
// 100 hops.
#define CHAIN                                                           \
  "local function chain(n) "                                            \
  "  local t = {f = 'end', m = function() return 'm' end} "              \
  "  for i = 1, n do t = setmetatable({}, {__index = t}) end return t "  \
  "end "

INSTANTIATE_TEST_SUITE_P(
    Limit, Indexing,
    ::testing::Values(
        Case{CHAIN "local t, k = chain(100), 'f' return t.f, t[k], t:m()", "\"end\", \"end\", \"m\""},
        Case{CHAIN "local function g() return f end setfenv(g, chain(100)) return g()", "\"end\""},
        Case{CHAIN "return chain(101).f", "error: test:1: loop in gettable"},
        Case{CHAIN "local k = 'f' return chain(101)[k]", "error: test:1: loop in gettable"},
        Case{CHAIN "return chain(101):m()", "error: test:1: loop in gettable"},
        Case{CHAIN "local function g() return f end setfenv(g, chain(101)) return g()",
             "error: test:1: loop in gettable"},
        // a function at the 101st step is still called
        Case{CHAIN "local t = chain(100) local last = t for i = 1, 100 do last = getmetatable(last).__index end "
                   "setmetatable(last, {__index = function(_, k) return k .. '!' end}) return t.g",
             "\"g!\""},
        // a string and its default metatable count as two hops
        Case{CHAIN "local t = chain(98) local last = t for i = 1, 98 do last = getmetatable(last).__index end "
                   "setmetatable(last, {__index = 'x'}) return t.len == string.len",
             "true"},
        Case{CHAIN "local t = chain(99) local last = t for i = 1, 99 do last = getmetatable(last).__index end "
                   "setmetatable(last, {__index = 'x'}) return t.len",
             "error: test:1: loop in gettable"}));

// Number keys read and written at the edges of the array part: only whole
// numbers 1..size are slots; the others, NaN and huge ones included, are
// hash keys or errors.
#define ARRAY "local t = {10, 20, 30, 40} local big, huge = 9223372036854775808, 18446744073709551616 "
INSTANTIATE_TEST_SUITE_P(
    ArrayKeys, Indexing,
    ::testing::Values(
        Case{ARRAY "return t[1], t[4], t[5], t[0], t[-1], t[1.5], t[-0]", "10, 40, nil, nil, nil, nil, nil"},
        Case{ARRAY "return t[2147483649], t[4294967297], t[big], t[-big], t[huge + 4096], t[1e300], t[-1e300], t[0/0]",
             "nil, nil, nil, nil, nil, nil, nil, nil"},
        Case{ARRAY "local i = 1 return t[i + 9007199254740992], t[4 + 1e-15], t[(9007199254740992 + 2) - 9007199254740991]",
             "nil, nil, 30"},
        Case{ARRAY "t[4] = 'a' t[0] = 'z' t[-0] = 'y' t[1.5] = 'h' t[big] = 'big' t[-big] = 'neg' t[5] = 'e' "
                   "return t[4], t[0], t[1.5], t[big], t[-big], t[5], t[9.2233720368547758e18]",
             "\"a\", \"y\", \"h\", \"big\", \"neg\", \"e\", \"big\""},
        Case{ARRAY "t[0/0] = 1", "error: test:1: table index is NaN"},
        Case{ARRAY "local mt = {__index = function(_, k) return 'mt' .. tostring(k) end} setmetatable(t, mt) "
                   "return t[3], t[5], t[0.5]",
             "30, \"mt5\", \"mt0.5\""}));

// The embedding interface follows the same chain with the same limit.
TEST(IndexChainsApi, GettableFollowsChainToItsLimit) {
  snippet::Script s;
  lua_State* L = s.L();
  for (int hops : {100, 101}) {
    ASSERT_EQ(s.Load(CHAIN "return chain"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
    lua_pushnumber(L, hops);
    ASSERT_EQ(lua_pcall(L, 1, 1, 0), 0);
    lua_pushcfunction(L, [](lua_State* L) {
      lua_pushstring(L, "f");
      lua_gettable(L, 1);
      return 1;
    });
    lua_insert(L, -2);
    int status = lua_pcall(L, 1, 1, 0);
    if (hops == 100) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(snippet::Render(L, -1), "\"end\"");
    } else {
      EXPECT_NE(status, 0);
      EXPECT_EQ(snippet::Render(L, -1), "\"loop in gettable\"");
    }
    lua_pop(L, 1);
  }
}

// Protection by a "__metatable" field, and setmetatable's arguments.
INSTANTIATE_TEST_SUITE_P(
    Protection, Indexing,
    ::testing::Values(
        // a metatable seen unprotected, then protected by each kind of store
        Case{"local mt = {} local t = setmetatable({}, mt) setmetatable(t, mt) "
             "mt.__metatable = 'locked' return getmetatable(t), pcall(setmetatable, t, {})",
             "\"locked\", false, \"cannot change a protected metatable\""},
        Case{"local mt = {} local t = setmetatable({}, mt) getmetatable(t) "
             "rawset(mt, '__metatable', false) return getmetatable(t), pcall(setmetatable, t, mt)",
             "false, false, \"cannot change a protected metatable\""},
        // a field removed and stored again in its old node
        Case{"local mt = {__metatable = 1} local t = setmetatable({}, mt) mt.__metatable = nil "
             "setmetatable(t, mt) local r = getmetatable(t) == mt mt.__metatable = 2 "
             "return r, getmetatable(t), pcall(setmetatable, t, nil)",
             "true, 2, false, \"cannot change a protected metatable\""},
        // found among many fields
        Case{"local mt = {} for i = 1, 300 do mt['k' .. i] = i end local t = setmetatable({}, mt) "
             "setmetatable(t, mt) mt.__metatable = 'many' return getmetatable(t)",
             "\"many\""},
        // names of the same length that differ do not
        Case{"local mt = {__metatablE = 1, ___metatable = 2, __metatable_ = 3, [1] = 4} "
             "local t = setmetatable({}, mt) return getmetatable(t) == mt, getmetatable(setmetatable(t, nil)) == mt",
             "true, false"},
        // only the narrow name protects
        Case{"local mt = {[L\"__metatable\"] = 'wide'} local t = setmetatable({}, mt) "
             "return getmetatable(t) == mt, getmetatable(setmetatable(t, nil)) == mt",
             "true, false"},
        // the shared default metatable of tables
        Case{"local t = {} local r = pcall(setmetatable, {}, {}) getmetatable({}).__metatable = 'd' "
             "return r, getmetatable(t), pcall(setmetatable, t, {})",
             "true, \"d\", false, \"cannot change a protected metatable\""},
        // the arguments: the table is the one result whatever follows it, nil
        // gives the global default metatable, anything else is refused
        Case{"local t, mt = {}, {} local a, b = setmetatable(t, mt, 'extra') "
             "return rawequal(a, t), b, getmetatable(t) == mt, select == nil",
             "true, nil, true, true"},
        Case{"local t = setmetatable({}, {}) return getmetatable(setmetatable(t, nil)) == getmetatable({})",
             "false"},
        Case{"local t = setmetatable({}, {}) local d = getmetatable(setmetatable({}, nil)) "
             "return getmetatable(setmetatable(t, nil)) == d",
             "true"},
        Case{"return pcall(setmetatable, {})", "false, \"bad argument #2 to `setmetatable' (nil or table expected)\""},
        Case{"return pcall(setmetatable, 1, {})",
             "false, \"bad argument #1 to `setmetatable' (table expected, got number)\""},
        Case{"return pcall(setmetatable, {}, true)",
             "false, \"bad argument #2 to `setmetatable' (nil or table expected)\""},
        Case{"return pcall(setmetatable)", "false, \"bad argument #1 to `setmetatable' (table expected, got no value)\""},
        // other fields through the auxiliary library
        Case{"local mt = {} local t = setmetatable({}, mt) local r = tostring(t) ~= 'T' "
             "mt.__tostring = function() return 'T' end return r, tostring(t)",
             "true, \"T\""}));

// setmetatable and getmetatable ask for "__metatable" without creating the
// name: a call after a collection allocates nothing.
TEST(ProtectionMemory, AskingAllocatesNothing) {
  snippet::Script s;
  lua_State* L = s.L();
  G(L)->gcstress = 0;  // a collection in the call would free what it measures
  ASSERT_EQ(s.Load("local t, mt = {}, {} return function() setmetatable(t, mt) getmetatable(t) end"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
  lua_pushvalue(L, -1);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);  // the first call may grow the stack
  lua_setgcthreshold(L, 0);  // collects whatever the first call left
  lu_mem before = G(L)->nblocks;
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
  EXPECT_EQ(G(L)->nblocks, before);
}

// Asking for the field is still a point where a collection may run, as when
// the name was pushed: armed to collect at the next check, the threshold
// moves during the call.
TEST(ProtectionMemory, AskingRunsTheCollectionCheck) {
  snippet::Script s;
  lua_State* L = s.L();
  G(L)->gcstress = 0;
  s.Register("arm", [](lua_State* L) {
    G(L)->GCthreshold = G(L)->nblocks;
    lua_pushnumber(L, static_cast<lua_Number>(G(L)->GCthreshold >> 10));
    return 1;
  });
  EXPECT_EQ(s.Eval("local t, mt = {}, {} "
                   "local a = arm() local _, idle = gcinfo() "
                   "local b = arm() setmetatable(t, mt) local _, set = gcinfo() "
                   "local c = arm() getmetatable(t) local _, get = gcinfo() "
                   "return idle == a, set ~= b, get ~= c"),
            "true, true, true");
}

}  // namespace
