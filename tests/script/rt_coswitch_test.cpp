// Coroutines resumed by script code run inside the resumer's VM loop; every
// result, error, state and count must be what the nested resume gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>

#include "calls.h"
#include "snippet.h"
#include "state.h"

namespace {

using snippet::Case;

// The native frame of a host function: equal for two calls made from the same
// VM loop invocation, deeper for one made from a nested resume.
int FrameDepth(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))));
  return 1;
}

// cresume(co, ...): lua_resume from the host, then (true, results...) or (false, message).
int HostResume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  int nargs = lua_gettop(L) - 1;
  lua_xmove(L, co, nargs);
  int status = lua_resume(co, nargs);
  int n = status == 0 ? lua_gettop(co) : 1;
  lua_pushboolean(L, status == 0);
  lua_xmove(co, L, n);
  return n + 1;
}

// Bytes the runtime holds: what gcinfo reports, unrounded.
int Blocks(lua_State* L) {
  lua_pushnumber(L, static_cast<lua_Number>(G(L)->nblocks));
  return 1;
}

int HostYield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

int ThrowBadAlloc(lua_State*) { throw std::bad_alloc(); }
int ThrowForeign(lua_State*) { throw 7; }

struct Modes {
  std::string nested;
  std::string inloop;
};

void Prepare(snippet::Script& s) {
  s.Register("depth", FrameDepth);
  s.Register("cresume", HostResume);
  s.Register("blocks", Blocks);
  s.Register("hostyield", HostYield);
  s.Register("throwbadalloc", ThrowBadAlloc);
  s.Register("throwforeign", ThrowForeign);
}

// Runs the code in a fresh state with nested resumes only, then in another
// with in-loop switches.
Modes RunBoth(const char* code) {
  Modes m;
  luaD_setloopswitch(false);
  {
    snippet::Script s;
    Prepare(s);
    m.nested = s.Eval(code);
  }
  luaD_setloopswitch(true);
  {
    snippet::Script s;
    Prepare(s);
    m.inloop = s.Eval(code);
  }
  return m;
}

// probe(): how deep a chain of __index calls goes before the depth limit
// stops it.
#define PROBE                                                                            \
  "local function probe() local k = 0 local t = setmetatable({}, {__index = function(t, j) " \
  "k = k + 1 return t[j + 1] end}) pcall(function() return t[1] end) return k end "

class SwitchSnippets : public ::testing::TestWithParam<Case> {};

TEST_P(SwitchSnippets, GiveTheNestedResumesResults) {
  Modes m = RunBoth(GetParam().code);
  if (GetParam().expect != nullptr) {
    EXPECT_EQ(m.nested, GetParam().expect) << GetParam().code;
  }
  EXPECT_EQ(m.inloop, m.nested) << GetParam().code;
}

INSTANTIATE_TEST_SUITE_P(
    Values, SwitchSnippets,
    ::testing::Values(
        // a wrap generator in a generic for, and called plainly
        Case{"local function gen(n) return coroutine.wrap(function() for i = 1, n do coroutine.yield(i, i * 2) end "
             "end) end local s, t = 0, 0 for a, b in gen(5) do s = s + a t = t + b end return s, t",
             "15, 30"},
        Case{"local g = coroutine.wrap(function(x) for i = 1, 2 do x = coroutine.yield(x, i) end return 'done', x end) "
             "local a, b = g('p') local c, d = g('q') return a, b, c, d, g('r')",
             "\"p\", 1, \"q\", 2, \"done\", \"r\""},
        // several values both ways, none, nil and false
        Case{"local co = coroutine.create(function(a, b, c) local x, y, z = coroutine.yield(c, b, a) "
             "local n = coroutine.yield() return x, y, z, n end) "
             "local function pack(...) return arg end "
             "local r = pack(coroutine.resume(co, 1, nil, false)) local r2 = pack(coroutine.resume(co, 'x', false)) "
             "local r3 = pack(coroutine.resume(co)) "
             "return r.n, r[2], r[3], r[4], r2.n, r3.n, r3[2], r3[3], r3[4], r3[5]",
             "4, false, nil, 1, 1, 5, \"x\", false, nil, nil"},
        Case{"local co = coroutine.create(function(...) coroutine.yield(arg.n) return unpack(arg) end) "
             "return coroutine.resume(co, 'a', 'b'), coroutine.resume(co)",
             "true, true, \"a\", \"b\""},
        // all results of a call that wants them all, and one of a call that wants one
        Case{"local g = coroutine.wrap(function() coroutine.yield(1, 2, 3) coroutine.yield(4, 5) end) "
             "local t = {g()} local x = g() return table.getn(t), t[3], x",
             "3, 3, 4"},
        // after a call for a fixed number of results the frame is whole again: a
        // metamethod's arguments go above it
        Case{"local y = setmetatable({}, {__add = function(a, b) return type(a) .. ' ' .. type(b) end}) "
             "local g = coroutine.wrap(function() coroutine.yield(1) end) local a, b = g(), y return b + a",
             "\"table number\""},
        // a tail call of a wrap function
        Case{"local g = coroutine.wrap(function() coroutine.yield('a', 'b') return 'c' end) "
             "local function f() return g() end return f(), f()",
             "\"a\", \"c\""},
        // generators in a generic for: more values than variables, fewer, none
        Case{"local out = {} local g = coroutine.wrap(function() coroutine.yield(1, 2, 3) coroutine.yield(4) "
             "coroutine.yield(5, nil, 6, 7) coroutine.yield() end) "
             "for a, b, c in g do table.insert(out, tostring(a) .. tostring(b) .. tostring(c)) end "
             "local h = coroutine.wrap(function() coroutine.yield(1, 2, 3) coroutine.yield(4) coroutine.yield(5, 6) end) "
             "for a in h do table.insert(out, a) end return table.concat(out, ' ')",
             "\"123 4nilnil 5nil6 1 4 5\""},
        // a yield made as a tail call, in a generic for and through resume
        Case{"local function give(a, b) return coroutine.yield(a, b) end local s = '' "
             "for a, b in coroutine.wrap(function() for i = 1, 3 do give(i, i * 10) end end) do s = s .. a .. ':' .. b .. ' ' end "
             "local co = coroutine.create(function(x) local y, z = give(x, 'p') return y, z end) "
             "local r = {coroutine.resume(co, 'q')} local r2 = {coroutine.resume(co, 5, 6)} "
             "return s, r[2], r[3], r2[2], r2[3], table.getn(r2)",
             "\"1:10 2:20 3:30 \", \"q\", \"p\", 5, 6, 3"},
        // the loop's state and control as the yield's results, one wanted, some, all
        Case{"local got = {} for v in coroutine.wrap(function() local s, c = coroutine.yield(1) got[1] = s got[2] = c "
             "got[3] = table.getn({coroutine.yield(2)}) got[4] = coroutine.yield(3) coroutine.yield(4) end), 'S' do "
             "got[5] = v end return got[1], got[2], got[3], got[4], got[5]",
             "\"S\", 1, 2, \"S\", 4"},
        // a generator suspended by a host function's yield
        Case{"local s = '' for v in coroutine.wrap(function() local a = hostyield('x') coroutine.yield('y' .. tostring(a)) "
             "hostyield('z') end) do s = s .. v end return s",
             "\"xynilz\""},
        // errors in the loop's body between resumes leave the generator suspended and
        // nothing counted
        Case{"local g = coroutine.wrap(function() for i = 1, 1000 do coroutine.yield(i) end end) local s = 0 "
             "for k = 1, 450 do pcall(function() for v in g do s = s + v if v - 2 * math.floor(v / 2) == 0 then "
             "error('stop') end end end) end "
             "local t = setmetatable({}, {__index = function(_, k) return k end}) return s, t.ok, g()",
             "405450, \"ok\", 901"},
        // coroutine.resume as a generic for's iterator
        Case{"local co = coroutine.create(function(x) while x do x = coroutine.yield(x) end end) "
             "local n = 0 for ok, v in coroutine.resume, co do n = n + 1 if n > 3 then break end end "
             "return n, coroutine.status(co)",
             "4, \"dead\""},
        // the status at each step, from outside and from inside
        Case{"local co co = coroutine.create(function() local s = coroutine.status(co) coroutine.yield(s) "
             "return 'x' end) local s0 = coroutine.status(co) local _, s1 = coroutine.resume(co) "
             "local s2 = coroutine.status(co) coroutine.resume(co) return s0, s1, s2, coroutine.status(co)",
             "\"suspended\", \"running\", \"suspended\", \"dead\""},
        // dead and running coroutines
        Case{"local co = coroutine.create(function() return 1 end) coroutine.resume(co) "
             "return coroutine.resume(co)",
             "false, \"cannot resume dead coroutine\""},
        Case{"local g g = coroutine.wrap(function() g() end) return pcall(function() return g() end)",
             "false, \"test:1: test:1: cannot resume non-suspended coroutine\""},
        Case{"local outer outer = coroutine.create(function() local inner = coroutine.create(function() "
             "return coroutine.resume(outer) end) return coroutine.resume(inner) end) "
             "return coroutine.resume(outer)",
             "true, true, false, \"cannot resume non-suspended coroutine\""},
        Case{"local g = coroutine.wrap(function() end) g() return pcall(function() return g() end)",
             "false, \"test:1: cannot resume dead coroutine\""},
        // errors through wrap: position added to strings and numbers, other values as they are
        Case{"local g = coroutine.wrap(function() coroutine.yield(1) error('boom') end) "
             "return g(), pcall(function() return g() end)",
             "1, false, \"test:1: test:1: boom\""},
        Case{"local g = coroutine.wrap(function() error(42, 0) end) return pcall(function() return g() end)",
             "false, \"test:1: 42\""},
        Case{"local t = {} local g = coroutine.wrap(function() error(t) end) "
             "local ok, e = pcall(function() return g() end) return ok, e == t",
             "false, true"},
        Case{"local n = 0 local ok, e = pcall(function() for v in coroutine.wrap(function() coroutine.yield(1) "
             "error('in for') end) do n = n + v end end) return n, ok, e",
             "1, false, \"test:1: test:1: in for\""},
        // errors through resume: (false, message), the coroutine dead, the caller going on
        Case{"local co = coroutine.create(function(a) local b = coroutine.yield(a) local x = nil + b end) "
             "local r1, v1 = coroutine.resume(co, 1) local r2, v2 = coroutine.resume(co, 2) "
             "return r1, v1, r2, v2, coroutine.status(co)",
             "true, 1, false, \"test:1: attempt to perform arithmetic on a nil value\", \"dead\""},
        Case{"return pcall(function() local co = coroutine.create(function() error('e') end) "
             "local ok, m = coroutine.resume(co) error('outer ' .. m, 0) end)",
             "false, \"outer test:1: e\""},
        // nested two deep in the loop, the inner error crossing the middle one
        Case{"local inner = coroutine.wrap(function() coroutine.yield('i1') error('deep') end) "
             "local mid = coroutine.wrap(function() coroutine.yield(inner()) coroutine.yield(inner()) end) "
             "local a = mid() local ok, e = pcall(mid) return a, ok, e",
             "\"i1\", false, \"test:1: test:1: deep\""},
        Case{"local inner = coroutine.create(function() coroutine.yield(1) error('deep') end) "
             "local mid = coroutine.create(function() local a, b = coroutine.resume(inner) "
             "local c, d = coroutine.resume(inner) coroutine.yield(b, c, d) return 'mid done' end) "
             "local r = {coroutine.resume(mid)} local r2 = {coroutine.resume(mid)} "
             "return r[1], r[2], r[3], r[4], r2[2], coroutine.status(inner), coroutine.status(mid)",
             "true, 1, false, \"test:1: deep\", \"mid done\", \"dead\", \"dead\""},
        // host exceptions inside the coroutine end it as the protected call converts them
        Case{"local co = coroutine.create(function() coroutine.yield(1) throwbadalloc() end) "
             "local a, b = coroutine.resume(co) local c, d = coroutine.resume(co) "
             "local g = coroutine.wrap(function() throwforeign() end) local e, f = pcall(function() return g() end) "
             "return a, b, c, d, coroutine.status(co), e, f",
             "true, 1, false, \"not enough memory\", \"dead\", false, \"test:1: unexpected C++ exception\""},
        // many values each way: the resumer's stack grows for them
        Case{"local t = {} for i = 1, 300 do t[i] = i end "
             "local g = coroutine.wrap(function(...) local x = {coroutine.yield(unpack(t))} return arg.n, table.getn(x) end) "
             "local r = {g()} local n, m = g(unpack(t)) return table.getn(r), r[300], n, m",
             "300, 300, 0, 300"},
        // errors leaving generic for generators do not leave their nested call counted
        Case{"for i = 1, 450 do pcall(function() for v in coroutine.wrap(function() error('x') end) do end end) end "
             "local t = setmetatable({}, {__index = function(_, k) return k end}) return t.ok",
             "\"ok\""},
        // yields across a protected call and a metamethod
        Case{"local g = coroutine.wrap(function() return pcall(coroutine.yield, 1) end) return g()",
             "false, \"attempt to yield across metamethod/C-call boundary\""},
        Case{"local co = coroutine.create(function() local t = setmetatable({}, {__index = function() "
             "coroutine.yield() end}) return t.x end) return coroutine.resume(co)",
             "false, \"attempt to yield across metamethod/C-call boundary\""},
        // a coroutine resumed inside a metamethod inside a switched coroutine
        Case{"local g = coroutine.wrap(function() local t = setmetatable({}, {__index = function(_, k) "
             "local h = coroutine.wrap(function() coroutine.yield(k .. '!') end) return h() end}) "
             "coroutine.yield(t.a) coroutine.yield(t.b) end) return g(), g()",
             "\"a!\", \"b!\""},
        // a host function's yield, resumed in the loop
        Case{"local co = coroutine.create(function(a) local x, y = hostyield(a, 'out') return x + y end) "
             "local ok1, a, b = coroutine.resume(co, 7) local ok2, r = coroutine.resume(co, 10, 20) "
             "return ok1, a, b, ok2, r",
             "true, 7, \"out\", true, 30"},
        // a vararg body and one whose arguments fall short
        Case{"local co = coroutine.create(function(a, ...) return a, arg.n end) return coroutine.resume(co)",
             "true, nil, 0"},
        // resumes in the loop and from the host take turns
        Case{"local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) local c = coroutine.yield(b * 2) "
             "return c .. '!' end) local r1, v1 = cresume(co, 1) local r2, v2 = coroutine.resume(co, 5) "
             "local r3, v3 = cresume(co, 'x') return v1, v2, v3, coroutine.status(co)",
             "2, 10, \"x!\", \"dead\""},
        Case{"local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) local c = coroutine.yield(b * 2) "
             "return c .. '!' end) local r1, v1 = coroutine.resume(co, 1) local r2, v2 = cresume(co, 5) "
             "local r3, v3 = coroutine.resume(co, 'x') return v1, v2, v3, coroutine.status(co)",
             "2, 10, \"x!\", \"dead\""},
        // a host resume of a coroutine that switches to another in its own loop
        Case{"local inner = coroutine.wrap(function() coroutine.yield(1) coroutine.yield(2) end) "
             "local co = coroutine.create(function() local a = inner() coroutine.yield(a) return inner() end) "
             "local _, a = cresume(co) local _, b = cresume(co) return a, b",
             "1, 2"},
        // the resume depth limit, reached through wrap and through resume
        Case{"local function nest(n) if n == 0 then return 'bottom' end "
             "return coroutine.wrap(nest)(n - 1) end local ok, e = pcall(nest, 300) return ok, string.gsub(e, 'test:1: ', '')",
             "false, \"C stack overflow\", 201"},
        Case{"local function nest(n) if n == 0 then return 'bottom' end "
             "local ok, r = coroutine.resume(coroutine.create(nest), n - 1) return r end return nest(300), nest(150)",
             "\"C stack overflow\", \"bottom\""},
        Case{"local function nest(n) if n == 0 then return 1 end local s = 0 "
             "for v in coroutine.wrap(function() coroutine.yield(nest(n - 1)) end) do s = s + v end return s end "
             "local ok, e = pcall(nest, 250) return ok, string.gsub(e, 'test:1: ', '')",
             "false, \"C stack overflow\", 201"},
        // the native depth left under nested generators, each 120 host calls deep
        Case{R"(
          local level
          local function deep(k, d)
            local t = setmetatable({}, {__index = function(t, j)
              if j == 0 then return level(d) end
              return t[j - 1]
            end})
            return t[k]
          end
)"
          PROBE R"(
          level = function(d)
            if d == 0 then return probe() end
            local r
            for v in coroutine.wrap(function() coroutine.yield(deep(120, d - 1)) end) do r = v end
            return r
          end
          return level(1), level(2), level(3)
        )",
             "77, 77, 32"}));

// The finalizers and the memory counts see what they see with nested resumes
// (a null expectation: only the two ways are compared).
INSTANTIATE_TEST_SUITE_P(
    Collector, SwitchSnippets,
    ::testing::Values(
        Case{"local log = {} local function mk(name) local p = newproxy(true) "
             "getmetatable(p).__gc = function() table.insert(log, name) end return p end "
             "local g = coroutine.wrap(function() local a = mk('a') coroutine.yield(1) a = nil mk('b') "
             "collectgarbage() coroutine.yield(2) end) "
             "for v in g do collectgarbage() table.insert(log, v) end "
             "return table.concat(log, ' ')",
             nullptr},  // the order depends on the collection points: stress mode differs
        // a generic for's call of a generator ends with a collection check
        Case{"local log = {} local g = coroutine.wrap(function() local p = newproxy(true) "
             "getmetatable(p).__gc = function() log.n = (log.n or 0) + 1 end p = nil "
             "coroutine.yield(1) coroutine.yield(2) end) "
             "for v in g do log[v] = log.n or 0 end return log[1], log[2]",
             nullptr},
        // one generator taken from at every depth of the resumer's stack, yielding at
        // every depth of its own: each side's stack and call records grow where the
        // nested resume grows them
        Case{"local g = coroutine.wrap(function() local i = 0 local function rec(k) if k == 0 then i = i + 1 "
             "coroutine.yield(i) else rec(k - 1) end end while true do rec(i - 40 * math.floor(i / 40)) end end) "
             "local function take() for v in g do return v end end local total = 0 "
             "local function deep(d) total = total + take() + blocks() if d > 0 then deep(d - 1) end "
             "total = total + take() + blocks() end deep(200) return total",
             nullptr},
        // finalizers that fail, run at the collection points inside the generator and
        // at the loop's call (the table's growth crosses the threshold unchecked):
        // where each error lands decides the log
        Case{"local n = 0 local function mk() local p = newproxy(true) getmetatable(p).__gc = function() n = n + 1 "
             "error('gc ' .. n, 0) end end "
             "local acc = {} local g = coroutine.wrap(function() for i = 1, 3000 do mk() "
             "for j = 1, 20 do acc[i * 20 + j] = j end coroutine.yield(i) end end) "
             "local log = {} for k = 1, 8 do local ok, e = pcall(function() for v in g do if v - 50 * math.floor(v / 50) == 0 "
             "then return v end end end) table.insert(log, tostring(ok) .. ':' .. tostring(e)) end "
             "return table.concat(log, ' '), n",
             nullptr},
        // failing finalizers run at the loop's collection check, again and again:
        // the generic for's nested call is not left counted by the errors (the
        // probe runs in a coroutine under 150 host calls, where the native
        // depth rather than its own thread's bounds it)
        Case{R"(
          local n = 0
          local function mk() local p = newproxy(true) getmetatable(p).__gc = function() n = n + 1 error('gc', 0) end end
)"
          PROBE R"(
          local function deep(d)
            local t = setmetatable({}, {__index = function(t, j)
              if j == 0 then return coroutine.wrap(probe)() end
              return t[j - 1]
            end})
            return t[d]
          end
          local errs = 0
          for r = 1, 120 do
            local ok = pcall(function()
              for v in coroutine.wrap(function() for i = 1, 4 do mk() local t = {} for j = 1, 2048 do t[j] = j end
                coroutine.yield(i) end end) do end
            end)
            if not ok then errs = errs + 1 end
          end
          for k = 1, 3 do pcall(collectgarbage) end  -- the finalizers still waiting
          mk = function() end
          return errs, n, deep(150)
        )",
             nullptr},
        // a collection at the loop's check shrinks the resumer's call records and
        // stack, grown by a deep recursion before each loop
        Case{R"(
          local function rec(n) if n == 0 then return 0 end return rec(n - 1) + 1 end
          local s = 0
          for r = 1, 20 do
            s = s + rec(300)
            for v in coroutine.wrap(function() for i = 1, 3 do local t = {} for j = 1, 2048 do t[j] = j end
              coroutine.yield(i) end end) do s = s + v end
          end
          return s, gcinfo()
        )",
             nullptr},
        Case{"collectgarbage() local b0 = blocks() "
             "for r = 1, 20 do local t = {} for v in coroutine.wrap(function() for i = 1, 10 do "
             "coroutine.yield({i}) end end) do t[v[1]] = v end "
             "local co = coroutine.create(function(x) coroutine.yield(x) error('e' .. x) end) "
             "coroutine.resume(co, r) coroutine.resume(co) end "
             "local b1 = blocks() collectgarbage() return b1 - b0, blocks() - b0, gcinfo()",
             nullptr}));  // the figures depend on the fixture's own allocations

}  // namespace

namespace {

int g_calls = 0;
void CountCalls(lua_State*, lua_Debug*) { g_calls++; }

void SetCallHook(lua_State* L) {
  L->hook = CountCalls;
  L->hookmask = LUA_MASKCALL;
}

// hookthread(co): a call hook on another thread.
int HookThread(lua_State* L) {
  SetCallHook(lua_tothread(L, 1));
  return 0;
}

// hookmaincalls(): a call hook on the main thread, set from whichever thread
// calls it.
int HookMainCalls(lua_State* L) {
  SetCallHook(G(L)->mainthread);
  return 0;
}

// hookmainreturns(): a return hook on the main thread, set from whichever
// thread calls it.
int HookMainReturns(lua_State* L) {
  lua_State* main = G(L)->mainthread;
  main->hook = CountCalls;
  main->hookmask = LUA_MASKRET;
  return 0;
}

// Each way of resuming, checked to run at the resumer's native depth: the
// results are true in the loop and false when nested.
const char* const kSameDepth[] = {
    "local d = depth() local g = coroutine.wrap(function() coroutine.yield(depth()) return depth() end) "
    "return g() == d and g() == d",
    "local d = depth() local co = coroutine.create(function() coroutine.yield(depth()) return depth() end) "
    "local _, a = coroutine.resume(co) local _, b = coroutine.resume(co) return a == d and b == d",
    "local d = depth() local same = true for v in coroutine.wrap(function() for i = 1, 3 do "
    "coroutine.yield(depth()) end end) do same = same and v == d end return same",
    "local d = depth() local co = coroutine.create(function() coroutine.yield(depth()) return depth() end) "
    "local same = true for ok, v in coroutine.resume, co do if not ok then break end same = same and v == d end "
    "return same",
    "local d = depth() local inner = coroutine.wrap(function() coroutine.yield(depth()) end) "
    "local mid = coroutine.wrap(function() coroutine.yield(inner()) end) return mid() == d",
    "local d = depth() local co = coroutine.create(function(a) local x, y = hostyield(a) return depth() end) "
    "coroutine.resume(co, 1) local _, e = coroutine.resume(co, 2, 3) return e == d",
    "local d, d2 = depth() local g = coroutine.wrap(function() error(depth() == d2) end) "
    "local ok, e = pcall(function() d2 = depth() return g() end) "
    "local co = coroutine.create(function() error(depth() == d) end) local _, e2 = coroutine.resume(co) "
    "return e and e2",
};

TEST(LoopSwitch, RunsTheCoroutineAtTheResumersNativeDepth) {
  for (const char* code : kSameDepth) {
    Modes m = RunBoth(code);
    EXPECT_EQ(m.inloop, "true") << code;
    EXPECT_EQ(m.nested, "false") << code;
  }
}

// Runs the code in each mode after `setup' sets a call hook: the results and
// the calls the hook sees are the same.
void ExpectSameHookCalls(const char* code, void (*setup)(snippet::Script&), const char* expect) {
  int counts[2];
  for (int inloop = 0; inloop < 2; inloop++) {
    luaD_setloopswitch(inloop != 0);
    snippet::Script s;
    Prepare(s);
    setup(s);
    g_calls = 0;
    EXPECT_EQ(s.Eval(code), expect) << code;
    counts[inloop] = g_calls;
  }
  luaD_setloopswitch(true);
  EXPECT_EQ(counts[1], counts[0]) << code;
  EXPECT_GT(counts[0], 0) << code;
}

TEST(LoopSwitch, HooksOnEitherThreadKeepTheNestedResume) {
  struct HookCase {
    const char* code;
    void (*setup)(snippet::Script&);
    const char* expect;
  };
  const HookCase cases[] = {
      {"local d = depth() local g = coroutine.wrap(function() coroutine.yield(depth()) return depth() end) "
       "local a, b = g(), g() return a == d, b == d",
       [](snippet::Script& s) { SetCallHook(s.L()); }, "false, false"},
      // a hook on the coroutine alone
      {"local d = depth() local co = coroutine.create(function() coroutine.yield(depth()) return depth() end) "
       "hookthread(co) local _, a = coroutine.resume(co) local _, b = coroutine.resume(co) return a == d, b == d",
       [](snippet::Script& s) { s.Register("hookthread", HookThread); }, "false, false"},
      // a generator in a generic for under a call hook
      {"local d = depth() local same = true for v in coroutine.wrap(function() for i = 1, 3 do "
       "coroutine.yield(depth()) end end) do same = same and v == d end return same",
       [](snippet::Script& s) { SetCallHook(s.L()); }, "false"},
      // a return hook on the loop's thread set while its generator runs: the
      // generator's values come back through the hooked return
      {"local s = 0 for v in coroutine.wrap(function() coroutine.yield(1) hookmainreturns() coroutine.yield(2) "
       "coroutine.yield(3) end) do s = s + v end return s",
       [](snippet::Script& s) { s.Register("hookmainreturns", HookMainReturns); }, "6"},
      // a call hook set by the loop's own body between two of its calls: the
      // rest of the values come through nested resumes
      {"local s = 0 for v in coroutine.wrap(function() for i = 1, 4 do coroutine.yield(i) end end) do s = s + v "
       "if v == 2 then hookmaincalls() end end return s",
       [](snippet::Script& s) { s.Register("hookmaincalls", HookMainCalls); }, "10"},
  };
  for (const HookCase& c : cases) ExpectSameHookCalls(c.code, c.setup, c.expect);
}

}  // namespace
