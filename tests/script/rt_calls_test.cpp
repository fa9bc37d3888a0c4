// Calls, errors and coroutines.
#include <gtest/gtest.h>

#include <string>

#include "snippet.h"
#include "state.h"

namespace {

using snippet::Case;

class CallSnippets : public ::testing::TestWithParam<Case> {};

TEST_P(CallSnippets, GiveExpectedText) {
  snippet::Script s;
  EXPECT_EQ(s.Eval(GetParam().code), GetParam().expect) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CallSnippets,
    ::testing::Values(
        Case{"local function f(...) return arg.n, arg[1], arg[3] end return f(1, nil, 3)", "3, 1, 3"},
        Case{"local function f(a, ...) return a, arg.n end return f()", "nil, 0"},
        Case{"local function f(a, b, c) return c end return f(1)", "nil"},
        Case{"local function f(n) if n == 0 then return 'done' end return f(n - 1) end return f(100000)",
             "\"done\""},
        Case{"local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end return f(3000)", "3000"},
        Case{"local function f() return 1 + f() end return f()", "error: test:1: stack overflow"},
        Case{"local t = setmetatable({}, {}) getmetatable(t).__index = function(t, k) return t[k] end return t.x",
             "error: test:1: C stack overflow"},
        Case{"return xpcall(function() error('x') end, function() error('y') end)",
             "false, \"error in error handling\""},
        Case{"return xpcall(function() error('x') end, function(m) return 'handled ' .. m end)",
             "false, \"handled test:1: x\""},
        Case{"return pcall(error, {})", "false, table"},
        Case{"return select and 1 or 2, pcall(function() local x = nil; x() end)",
             "2, false, \"test:1: attempt to call local `x' (a nil value)\""},
        Case{"local function a() error('deep') end local function b() a() end return pcall(b)",
             "false, \"test:1: deep\""},
        Case{"return (function(...) return ... end)(1, 2, 3)", "error 3: test:1: unexpected symbol near `...'"},
        Case{"local function f() return 1, 2, 3 end local t = {f()} return t[3], table.getn(t)", "3, 3"}));

INSTANTIATE_TEST_SUITE_P(
    Coroutines, CallSnippets,
    ::testing::Values(
        Case{"local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
             "local r1, v1 = coroutine.resume(co, 1) local s1 = coroutine.status(co) "
             "local r2, v2 = coroutine.resume(co, 5) "
             "return r1, v1, s1, r2, v2, coroutine.status(co)",
             "true, 2, \"suspended\", true, 10, \"dead\""},
        Case{"local co = coroutine.create(function() end) coroutine.resume(co) return coroutine.resume(co)",
             "false, \"cannot resume dead coroutine\""},
        Case{"local co co = coroutine.create(function() return coroutine.resume(co) end) return coroutine.resume(co)",
             "true, false, \"cannot resume non-suspended coroutine\""},
        Case{"local co = coroutine.create(function() return pcall(coroutine.yield, 1) end) "
             "return coroutine.resume(co)",
             "true, false, \"attempt to yield across metamethod/C-call boundary\""},
        Case{"local co = coroutine.create(function() "
             "  local t = setmetatable({}, {__index = function() coroutine.yield() end}) return t.x end) "
             "local ok, msg = coroutine.resume(co) return ok, msg",
             "false, \"attempt to yield across metamethod/C-call boundary\""},
        Case{"local co = coroutine.create(function() error('inside') end) "
             "local ok, m = coroutine.resume(co) return ok, m, coroutine.status(co)",
             "false, \"test:1: inside\", \"dead\""},
        Case{"local gen = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(i) end end) "
             "return gen(), gen(), gen()",
             "1, 2, 3"},
        Case{"local co = coroutine.create(function(...) return arg.n end) return coroutine.resume(co, 1, 2, 3)",
             "true, 3"},
        Case{"local co = coroutine.create(function() local x = 0 for i = 1, 10 do x = x + coroutine.yield() end "
             "return x end) coroutine.resume(co) for i = 1, 10 do coroutine.resume(co, i) end "
             "return coroutine.status(co)",
             "\"dead\""},
        Case{"local function nest(n) if n == 0 then return 'bottom' end "
             "local ok, r = coroutine.resume(coroutine.create(nest), n - 1) return r end return nest(300)",
             "\"C stack overflow\""},
        Case{"local function nest(n) if n == 0 then return 'bottom' end "
             "local ok, r = coroutine.resume(coroutine.create(nest), n - 1) return r end return nest(50)",
             "\"bottom\""}));

// table.sort's order function runs in a nested loop for each comparison:
// errors, yields, collections and the nesting limit inside it.
INSTANTIATE_TEST_SUITE_P(
    SortOrderFunctions, CallSnippets,
    ::testing::Values(
        Case{"local t = {3, 1, 2} local ok, m = pcall(table.sort, t, function(a, b) error('boom') end) "
             "table.sort(t, function(a, b) return a > b end) return ok, m, t[1], t[3]",
             "false, \"test:1: boom\", 3, 1"},
        Case{"local co = coroutine.create(function() "
             "  table.sort({2, 1}, function(a, b) coroutine.yield() return a < b end) end) "
             "return coroutine.resume(co)",
             "false, \"attempt to yield across metamethod/C-call boundary\""},
        // the elements held by the sort stay alive through collections in the comparator
        Case{"local t = {} for i = 1, 200 do t[i] = {v = math.mod(i * 37, 201)} end local n = 0 "
             "table.sort(t, function(a, b) n = n + 1 local junk = {a, b} "
             "  if math.mod(n, 40) == 0 then collectgarbage() end return a.v > b.v end) "
             "local ok = true for i = 2, 200 do if t[i - 1].v < t[i].v then ok = false end end "
             "return ok, t[1].v, t[200].v",
             "true, 200, 1"},
        // sorts nested through their order functions reach the nesting limit; the
        // counts are back afterwards
        Case{"local depth = 0 local function f() depth = depth + 1 local t = {2, 1} "
             "  table.sort(t, function(a, b) f() return a < b end) end "
             "local ok, m = pcall(f) local t = {3, 1, 2} "
             "table.sort(t, function(a, b) return a < b end) "
             "return ok, m, depth > 50 and depth < 200, t[1], t[2], t[3]",
             "false, \"C stack overflow\", true, 1, 2, 3"}));

TEST(Errors, StateIsUsableAfterAnOverflow) {
  snippet::Script s;
  EXPECT_EQ(s.Eval("local function f() return 1 + f() end return f()"), "error: test:1: stack overflow");
  lua_State* L = s.L();
  EXPECT_EQ(L->ci, L->base_ci);
  EXPECT_LE(L->size_ci, 4096);
  EXPECT_EQ(s.Eval("local function f(n) if n == 0 then return 0 end return 1 + f(n - 1) end return f(2000)"),
            "2000");
  EXPECT_EQ(s.Eval("local function f() return 1 + f() end return f()"), "error: test:1: stack overflow");
  EXPECT_EQ(s.Eval("return 'still fine'"), "\"still fine\"");
}

int Thrower(lua_State* L) {
  lua_pushstring(L, "from host");
  return lua_error(L);
}

int Handler(lua_State* L) {
  lua_pushstring(L, "handled: ");
  lua_insert(L, 1);
  lua_concat(L, 2);
  return 1;
}

TEST(Errors, ProtectedCallStatusesAndHandlers) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  int top = lua_gettop(L);
  lua_pushcfunction(L, Handler);
  lua_pushcfunction(L, Thrower);
  EXPECT_EQ(lua_pcall(L, 0, 0, -2), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(L, -1), "handled: from host");
  lua_settop(L, top);
  // a handler that is not a function
  lua_pushnumber(L, 1);
  lua_pushcfunction(L, Thrower);
  EXPECT_EQ(lua_pcall(L, 0, 0, -2), LUA_ERRERR);
  EXPECT_STREQ(lua_tostring(L, -1), "error in error handling");
  lua_settop(L, top);
  // a handler that fails
  lua_pushcfunction(L, Thrower);
  lua_pushcfunction(L, Thrower);
  EXPECT_EQ(lua_pcall(L, 0, 0, -2), LUA_ERRERR);
  EXPECT_STREQ(lua_tostring(L, -1), "error in error handling");
  lua_settop(L, top);
  EXPECT_EQ(L->nCcalls, 0);
  // errors inside a native function get no position
  s.Register("thrower", Thrower);
  EXPECT_EQ(s.Eval("thrower()"), "error: from host");
}

int Yielder(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

int AddOne(lua_State* L) {
  lua_pushnumber(L, lua_tonumber(L, 1) + 1);
  return 1;
}

TEST(Coroutines, HostFunctionsYieldAndReceiveResumeValues) {
  snippet::Script s;
  s.Register("hostyield", Yielder);
  EXPECT_EQ(s.Eval("local co = coroutine.create(function(a) local x, y = hostyield(a, 'out') return x + y end) "
                   "local ok1, a, b = coroutine.resume(co, 7) local ok2, r = coroutine.resume(co, 10, 20) "
                   "return ok1, a, b, ok2, r"),
            "true, 7, \"out\", true, 30");
}

TEST(Coroutines, ThreadStatesThroughTheApi) {
  snippet::Script s(snippet::kNoLibs);
  lua_State* L = s.L();
  // a host function as the body cannot yield
  lua_State* co = lua_newthread(L);
  lua_pushcfunction(co, Yielder);
  EXPECT_EQ(lua_resume(co, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co, -1), "cannot yield a C function");
  // a host function body that returns normally
  lua_State* co2 = lua_newthread(L);
  lua_pushcfunction(co2, AddOne);
  lua_pushnumber(co2, 41);
  EXPECT_EQ(lua_resume(co2, 1), 0);
  EXPECT_EQ(lua_tonumber(co2, -1), 42);
  // nothing to call: dead
  lua_State* co3 = lua_newthread(L);
  EXPECT_EQ(lua_resume(co3, 0), LUA_ERRRUN);
  EXPECT_STREQ(lua_tostring(co3, -1), "cannot resume dead coroutine");
  // closing through a coroutine closes the whole state: done by the fixture
  lua_settop(L, 0);
}

TEST(Coroutines, CloseThroughACoroutineClosesTheState) {
  lua_State* L = lua_open();
  lua_State* co = lua_newthread(L);
  lua_close(co);  // no leak, no crash (the sanitizers check)
}

TEST(Stack, HostFunctionsPushWithoutReserving) {
  snippet::Script s(snippet::kNoLibs);
  s.Register("many", [](lua_State* L) {
    for (int i = 0; i < 500; i++) lua_pushnumber(L, i);
    return 500;
  });
  EXPECT_EQ(s.Eval("local t = {many()} return t[1], t[500]"), "0, 499");
  lua_State* L = s.L();
  EXPECT_EQ(lua_checkstack(L, 3000), 0);
  EXPECT_EQ(lua_checkstack(L, 100), 1);
}

// Every host call finds its record in the records' array and LUA_MINSTACK
// free slots, at whatever height the recursion leaves the stack and the
// records: some calls find them too short and grow them.
TEST(Stack, HostCallsAtEveryHeightFindTheirMinimumRoom) {
  snippet::Script s(snippet::kNoLibs);
  s.Register("fill", [](lua_State* L) {
    const bool room =
        L->ci < L->end_ci && L->stack_last - L->top >= LUA_MINSTACK && L->ci->top - L->top >= LUA_MINSTACK;
    for (int i = 0; i < LUA_MINSTACK; i++) lua_pushnumber(L, i);
    lua_pushboolean(L, room);
    return 1;
  });
  EXPECT_EQ(s.Eval("local short = 0 "
                   "local function f(n) if n == 0 then return 0 end if not fill() then short = short + 1 end "
                   "return f(n - 1) + 1 end "
                   "return f(3000), short"),
            "3000, 0");
}

}  // namespace

namespace {

INSTANTIATE_TEST_SUITE_P(
    StackMoves, CallSnippets,
    ::testing::Values(
        // open upvalues follow the stack when it is reallocated
        Case{"local fs = {} local function deep(n) local v = n if n > 0 then deep(n - 1) end "
             "fs[n] = function() v = v + 1 return v end end deep(1500) return fs[0](), fs[1500](), fs[1500]()",
             "1, 1501, 1502"},
        // metamethods running on a growing stack
        Case{"local t = setmetatable({}, {__index = function(t, k) if k > 0 then return t[k - 1] + 1 end return 0 end}) "
             "return t[150]",
             "150"},
        Case{"local co = coroutine.create(function() local function d(n) if n == 0 then return coroutine.yield('bottom') end "
             "local x = n local r = d(n - 1) return r + x end return d(1000) end) "
             "local ok1, v1 = coroutine.resume(co) local ok2, v2 = coroutine.resume(co, 0) return v1, v2",
             "\"bottom\", 500500"},
        Case{"local function f(...) local t = arg if t.n < 200 then return f(1, unpack(t)) end return t.n end return f()",
             "200"}));

}  // namespace

namespace {

INSTANTIATE_TEST_SUITE_P(
    TailCallsAndUpvalues, CallSnippets,
    ::testing::Values(
        // a tail call that grows the stack still closes the caller's upvalues
        Case{"local function big(...) local a,b,c,d,e,f,g,h,i,j,k,l,m,n,o,p,q,r,s,t,u,v,w,x,y,z = 1 return arg.n end "
             "local function rec(n, acc) local x = n acc[n] = function() return x end "
             "if n == 0 then return acc end return rec(n - 1, acc) end "
             "local fs = rec(100, {}) local s = 0 for i = 0, 100 do s = s + fs[i]() end return s",
             "5050"},
        Case{"local keep = {} local function mk(n) local v = n keep[n] = function() return v end "
             "local function grow(...) if arg.n < 60 then return grow(1, unpack(arg)) end return arg.n end "
             "return grow(v) end for i = 1, 20 do mk(i) end "
             "local s = 0 for i = 1, 20 do s = s + keep[i]() end return s",
             "210"}));

}  // namespace

namespace {

TEST(Errors, ForeignExceptionsStopAtTheProtectedCall) {
  snippet::Script s;
  s.Register("throwcpp", [](lua_State*) -> int { throw 42; });
  EXPECT_EQ(s.Eval("throwcpp()"), "error: unexpected C++ exception");
  EXPECT_EQ(s.Eval("return pcall(throwcpp)"), "false, \"unexpected C++ exception\"");
  EXPECT_EQ(s.Eval("return 'usable'"), "\"usable\"");
}

}  // namespace

namespace {

TEST(Errors, NestedCoroutinesShareTheNativeDepthLimit) {
  snippet::Script s;
  // each coroutine recurses 150 host calls deep through __index and resumes
  // the next one from the bottom: the native stack holds all of them
  EXPECT_EQ(s.Eval(R"(
    local nest
    local function meta(n)
      local t = setmetatable({}, {__index = function(t, k)
        if k == 0 then
          local ok, r = coroutine.resume(coroutine.create(nest), n - 1)
          return r
        end
        return t[k - 1]
      end})
      return t[150]
    end
    nest = function(n)
      if n == 0 then return 'bottom' end
      local ok, r = pcall(meta, n)
      return r
    end
    local ok, m = xpcall(function() return nest(50) end, function(m) return 'handled: ' .. m end)
    return nest(2), string.find(nest(50), 'C stack overflow') ~= nil, ok, string.find(m, 'C stack overflow') ~= nil
  )"),
            "\"bottom\", true, true, true");
  // a handler at the limit fails until the thread's own count lets it run
  EXPECT_EQ(s.Eval(R"(
    local nest
    local function meta(n)
      local t = setmetatable({}, {__index = function(t, k)
        if k == 0 then
          local ok, r = coroutine.resume(coroutine.create(nest), n - 1)
          return r
        end
        return t[k - 1]
      end})
      return t[150]
    end
    nest = function(n)
      if n == 0 then return 'bottom' end
      local ok, r = xpcall(function() return meta(n) end, function(m) return 'handled: ' .. m end)
      return r
    end
    return nest(50)
  )"),
            "\"handled: test:9: C stack overflow\"");
  EXPECT_EQ(s.Eval("return 'usable'"), "\"usable\"");
}

}  // namespace

namespace {

// The loop's own call, tail call and return paths and the inline host call:
// result counts, missing arguments, upvalues closed on the way out.
INSTANTIATE_TEST_SUITE_P(
    CallPaths, CallSnippets,
    ::testing::Values(
        Case{"local function f() return 1, 2, 3 end local a, b = f() return a, b", "1, 2"},
        Case{"local function f() return 1 end local a, b, c = f() return a, b, c", "1, nil, nil"},
        Case{"local function f() end local a, b = f() local c = 1 c = f() return a, b, c", "nil, nil, nil"},
        Case{"local function f() return 1, 2, 3 end local function g() f() return 'x' end return g()", "\"x\""},
        Case{"local function f(a) return a, a end return 0, f(1)", "0, 1, 1"},
        Case{"local function f() return end return 1, f()", "1"},
        // parameters past the arguments are nil, however dirty the slots were
        Case{"local function dirty() local a, b, c, d, e, f, g, h, i, j = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 return a end "
             "local function clean(p1, p2, p3, p4, p5, p6, p7, p8, p9) return p1, p2, p4, p5, p9 end "
             "dirty() local a, b, c, d, e = clean(1) dirty() return a, b, c, d, e, clean(1)",
             "1, nil, nil, nil, nil, 1, nil, nil, nil, nil"},
        Case{"local function dirty() local a, b, c, d, e, f = 1, 2, 3, 4, 5, 6 return a end "
             "local function clean(p1, p2, p3) return p1, p2, p3 end local function tail() return clean() end "
             "dirty() local x = tail() dirty() return x, tail()",
             "nil, nil, nil, nil"},
        // more arguments than parameters, on a call and a tail call
        Case{"local function g(a, b) return b, a end local function f() return g(1, 2, 3, 4, 5, 6, 7, 8) end "
             "local x, y = g(9, 8, 7, 6, 5, 4, 3) return x, y, f()",
             "8, 9, 2, 1"},
        // upvalues are closed before the frame goes or is reused
        Case{"local function mk() local x = 1 local f = function() x = x + 1 return x end return f, x end "
             "local f, x = mk() return f(), f(), x",
             "2, 3, 1"},
        Case{"local function g(h, v) return h() + v end "
             "local function f() local x = 10 return g(function() return x end, 1) end return f(), f()",
             "11, 11"},
        // host functions: results, errors with the caller's position, calls back into scripts
        Case{"local a, b = math.abs(-2) local c = math.abs(3, 4) local t = {math.abs(-1)} return a, b, c, table.getn(t)",
             "2, nil, 3, 1"},
        Case{"local x = 1\nlocal y = math.abs('a')", "error: test:2: bad argument #1 to `abs' (number expected, got string)"},
        // a host function's argument slots above its top hold stale values of
        // the block before: no argument is no argument
        Case{"do local p, q = -8, -9 end return math.abs()",
             "error: test:1: bad argument #1 to `abs' (number expected, got no value)"},
        Case{"local n, z = -4, 0 return math.abs('-2.5'), math.abs(-1/0) == 1/0, 1/math.abs(-z) > 0, math.abs(n, 'x')",
             "2.5, true, true, 4"},
        Case{"local t = {3, 1, 2} table.sort(t, function(a, b) return a > b end) return t[1], t[2], t[3]",
             "3, 2, 1"},
        Case{"local function f(n) if n == 0 then return 0 end return math.abs(f(n - 1)) + 1 end return f(4000)",
             "4000"},
        // none, one and three results into calls that want none, one, two and
        // all of them: script functions, host functions, and both tail called
        Case{"local function r0() end local function r1() return 'a' end "
             "local function r3() return 'a', 'b', 'c' end local out = '' "
             "for _, f in ipairs({r0, r1, r3}) do "
             "  f() local x = f() local y, z = f() local t = {f()} "
             "  out = out .. tostring(x) .. tostring(y) .. tostring(z) .. table.getn(t) .. ' ' end "
             "return out",
             "\"nilnilnil0 aanil1 aab3 \""},
        Case{"local function tail(t) return unpack(t) end local function stail(t) return tail(t) end local out = '' "
             "for _, t in ipairs({{}, {'a'}, {'a', 'b', 'c'}}) do for _, f in ipairs({unpack, tail, stail}) do "
             "  f(t) local x = f(t) local y, z = f(t) local u = {f(t)} "
             "  out = out .. tostring(x) .. tostring(y) .. tostring(z) .. table.getn(u) .. ' ' end end "
             "return out",
             "\"nilnilnil0 nilnilnil0 nilnilnil0 aanil1 aanil1 aanil1 aab3 aab3 aab3 \""}));

// A new frame starts nil above its arguments: stale values of earlier, deeper
// frames below its top would be marked by a collection inside it and keep
// their objects alive. count's last line makes its frame tall; its loop runs
// until a collection has happened.
TEST(CallPaths, StaleSlotsDoNotKeepObjectsAlive) {
  snippet::Script s;
  EXPECT_EQ(s.Eval("local weak = setmetatable({}, {__mode = 'k'})\n"
                   "local function dirty()\n"
                   "  local a, b, c, d, e, f, g, h = {}, {}, {}, {}, {}, {}, {}, {}\n"
                   "  weak[a] = 1 weak[b] = 1 weak[c] = 1 weak[d] = 1 weak[e] = 1 weak[f] = 1 weak[g] = 1 weak[h] = 1\n"
                   "  return 0\n"
                   "end\n"
                   "local function count()\n"
                   "  local probe = setmetatable({{}}, {__mode = 'v'})\n"
                   "  repeat local x = {} until probe[1] == nil\n"
                   "  local n = 0\n"
                   "  for k in pairs(weak) do n = n + 1 end\n"
                   "  return n, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12\n"
                   "end\n"
                   "local function viatail() return count() end\n"
                   "dirty() local a = count() dirty() local b = viatail() return a, b"),
            "0, 0");
}

}  // namespace
