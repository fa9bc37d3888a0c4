// Cost of a script call into a registered native function (record fetch plus conversions; no
// lookup by name) and of the host's protected call of a script function.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lauxlib.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TScript.h"

namespace {

int gSink = 0;
void TakeInts(int a, int b) { gSink += a + b; }
str Echo(str s) { return s; }
struct Counter {
  int n = 0;
  int Add(int x) { return n += x; }
};
void TakeTable(TLuaTable* t) { gSink += t->IsTable() ? 1 : 0; }

void Setup(lua_State* L, const char* code) {
  if (luaL_loadbuffer(L, code, std::strlen(code), "=bench") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
    std::fprintf(stderr, "setup failed: %s\n", lua_tostring(L, -1));
    std::abort();
  }
}

// Each iteration runs a script loop of 1000 calls.
void RunLoop(benchmark::State& state, const char* body) {
  TScript host;
  lua_State* L = host.GetState();
  Counter counter;
  RegisterLuaFunction(L, "TakeInts", &TakeInts);
  RegisterLuaFunction(L, "Echo", &Echo);
  RegisterLuaFunction(L, "Add", &counter, &Counter::Add);
  RegisterLuaFunction(L, "TakeTable", &TakeTable);
  Setup(L, body);
  for (auto _ : state) {
    lua_getglobal(L, "run");
    if (host.RunFunction(0, 0) != 0) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_PlainIntArgs(benchmark::State& s) { RunLoop(s, "function run() for i = 1, 1000 do TakeInts(i, 2.5) end end"); }
void BM_StrRoundTrip(benchmark::State& s) { RunLoop(s, "function run() for i = 1, 1000 do Echo('name') end end"); }
void BM_MemberCall(benchmark::State& s) { RunLoop(s, "function run() for i = 1, 1000 do Add(1) end end"); }
void BM_TableArg(benchmark::State& s) { RunLoop(s, "local t = {} function run() for i = 1, 1000 do TakeTable(t) end end"); }

BENCHMARK(BM_PlainIntArgs);
BENCHMARK(BM_StrRoundTrip);
BENCHMARK(BM_MemberCall);
BENCHMARK(BM_TableArg);

}  // namespace
