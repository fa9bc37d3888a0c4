// Interpreter benchmarks: each runs one script function per iteration in a
// state prepared once; the reported time is per call of that function.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Owns one interpreter state for its whole life. The constructor opens four libraries and runs the
// setup text, which must define a global run. The destructor closes the state. An error in setup
// or in any call prints the message and aborts.
class Bench {
 public:
  explicit Bench(const char* setup) : L_(lua_open()) {
    luaopen_base(L_);
    luaopen_table(L_);
    luaopen_string(L_);
    luaopen_math(L_);
    // Clears what the library openers left behind, so the setup chunk runs on an empty stack.
    lua_settop(L_, 0);
    if (luaL_loadbuffer(L_, setup, std::char_traits<char>::length(setup), "=bench") != 0 ||
        lua_pcall(L_, 0, 0, 0) != 0) {
      std::fprintf(stderr, "setup failed: %s\n", lua_tostring(L_, -1));
      std::abort();
    }
  }
  ~Bench() { lua_close(L_); }
  // Calls the global function run(n) once.
  void Run(double n) {
    // run is fetched from the globals table on every call and gets n as its only argument. Asking
    // for zero results leaves the stack as it was before the call.
    lua_pushstring(L_, "run");
    lua_gettable(L_, LUA_GLOBALSINDEX);
    lua_pushnumber(L_, n);
    if (lua_pcall(L_, 1, 0, 0) != 0) {
      std::fprintf(stderr, "run failed: %s\n", lua_tostring(L_, -1));
      std::abort();
    }
  }

 private:
  lua_State* L_;
};

// The state is built before the timed loop, so setup is not measured.
void RunScript(benchmark::State& state, const char* setup, double n) {
  Bench b(setup);
  for (auto _ : state) b.Run(n);
  // Items are iterations times n, so each call counts n items whatever the script does with n. For
  // fib(22) that is 22 items, although the call makes 57,313 calls of fib.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * n));
}

void BM_RecursiveCalls(benchmark::State& state) {
  RunScript(state,
            "local function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end "
            "function run(n) return fib(n) end",
            22);
}
BENCHMARK(BM_RecursiveCalls);

void BM_NumericLoop(benchmark::State& state) {
  // For positive i, (i & 7) is i mod 8, so the loop mixes multiplication, addition and a bitwise
  // operation in each step.
  RunScript(state,
            "function run(n) local s = 0 for i = 1, n do s = s + i * 2 - (i & 7) end return s end", 1e6);
}
BENCHMARK(BM_NumericLoop);

void BM_TableInsertAndLookup(benchmark::State& state) {
  // h ends up with only 1,000 distinct keys, 'k0' to 'k999'. The 1e5 steps therefore repeat string
  // concatenation and hash lookups without the hash part growing, while t fills 1e5 array slots.
  RunScript(state,
            "function run(n) local t = {} for i = 1, n do t[i] = i end "
            "local h = {} for i = 1, n do h['k' .. math.mod(i, 1000)] = i end "
            "local s = 0 for i = 1, n do s = s + t[i] + h['k' .. math.mod(i, 1000)] end return s end",
            1e5);
}
BENCHMARK(BM_TableInsertAndLookup);

void BM_FieldAccess(benchmark::State& state) {
  RunScript(state,
            "function run(n) local p = {x = 1, y = 2, z = 3} local s = 0 "
            "for i = 1, n do p.x = p.y + p.z s = s + p.x end return s end",
            1e6);
}
BENCHMARK(BM_FieldAccess);

void BM_StringBuilding(benchmark::State& state) {
  // Besides the 2e4 narrow parts, 200 concatenations of numbers onto a wide string measure
  // wide-string building as well.
  RunScript(state,
            "function run(n) local parts = {} for i = 1, n do parts[i] = 'item' .. i .. ';' end "
            "local s = table.concat(parts) local w = L\"\" for i = 1, 200 do w = w .. i end return s, w end",
            2e4);
}
BENCHMARK(BM_StringBuilding);

void BM_MethodCalls(benchmark::State& state) {
  // deposit is not a field of the instance, so each a:deposit(1) goes through the __index
  // metatable lookup before the call.
  RunScript(state,
            "local Account = {} Account.__index = Account "
            "function Account.new(b) return setmetatable({balance = b}, Account) end "
            "function Account:deposit(v) self.balance = self.balance + v end "
            "function Account:get() return self.balance end "
            "function run(n) local a = Account.new(0) for i = 1, n do a:deposit(1) end return a:get() end",
            1e6);
}
BENCHMARK(BM_MethodCalls);

void BM_Closures(benchmark::State& state) {
  // Each step creates a new closure and upvalue and calls it twice, getting 1 then 2, so s ends as
  // 3n.
  RunScript(state,
            "local function counter() local c = 0 return function() c = c + 1 return c end end "
            "function run(n) local s = 0 for i = 1, n do local f = counter() s = s + f() + f() end return s end",
            1e5);
}
BENCHMARK(BM_Closures);

void BM_CoroutineSwitches(benchmark::State& state) {
  // The i-th resume yields i, so s ends as n(n+1)/2; with n = 1e5 that is 5,000,050,000, still
  // exact in a double.
  RunScript(state,
            "function run(n) local co = coroutine.wrap(function() local i = 0 while true do i = i + 1 "
            "coroutine.yield(i) end end) local s = 0 for i = 1, n do s = s + co() end return s end",
            1e5);
}
BENCHMARK(BM_CoroutineSwitches);

}  // namespace
