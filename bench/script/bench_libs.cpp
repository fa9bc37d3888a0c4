// Standard library benchmarks: formatting, patterns, buffers, sorting and
// binary records; each runs one script function per iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

// Opens a state with the base, table, string and math libraries and runs setup once to define the
// global run and its data. Each iteration then calls run with no arguments. Any error in setup or
// in a call prints the message left on the stack and aborts the process.
void RunScript(benchmark::State& state, const char* setup) {
  lua_State* L = lua_open();
  luaopen_base(L);
  luaopen_table(L);
  luaopen_string(L);
  luaopen_math(L);
  // Drops whatever the library openers left on the stack, so the setup chunk starts on an empty
  // stack.
  lua_settop(L, 0);
  if (luaL_loadbuffer(L, setup, std::char_traits<char>::length(setup), "=bench") != 0 ||
      lua_pcall(L, 0, 0, 0) != 0) {
    std::fprintf(stderr, "setup failed: %s\n", lua_tostring(L, -1));
    std::abort();
  }
  for (auto _ : state) {
    // run is looked up anew each iteration, so the timing includes one global lookup and one
    // protected call besides the script's own work.
    lua_getglobal(L, "run");
    if (lua_pcall(L, 0, 0, 0) != 0) {
      std::fprintf(stderr, "run failed: %s\n", lua_tostring(L, -1));
      std::abort();
    }
  }
  lua_close(L);
}

void BM_Format(benchmark::State& state) {
  RunScript(state, "function run() for i = 1, 1000 do "
                   "local s = string.format('%5.1f|%-3d|%x|%s|%Q|%B', i / 3, i, i, 'name', 'a\\nb', i > 5) end end");
}
BENCHMARK(BM_Format);

void BM_Gsub(benchmark::State& state) {
  // text is built once in setup: 100 copies of a 44-byte sentence of nine words, so 4,400 bytes.
  // Each call wraps all 900 words in angle brackets.
  RunScript(state, "text = string.rep('the quick brown fox jumps over the lazy dog ', 100) "
                   "function run() local s, n = string.gsub(text, '(%w+)', '<%1>') end");
}
BENCHMARK(BM_Gsub);

void BM_Find(benchmark::State& state) {
  // The greedy first capture runs over the 4,000 letters and "key" before the spaces and the '='
  // are reached.
  RunScript(state, "text = string.rep('a', 4000) .. 'key = value' "
                   "function run() for i = 1, 10 do string.find(text, '(%w+)%s*=%s*(%w+)') end end");
}
BENCHMARK(BM_Find);

void BM_Concat(benchmark::State& state) {
  RunScript(state, "t = {} for i = 1, 10000 do t[i] = tostring(i) end "
                   "function run() local s = table.concat(t, ',') end");
}
BENCHMARK(BM_Concat);

void BM_Sort(benchmark::State& state) {
  // 2003 is prime and does not divide 7919, so i = 1..2000 maps to 2,000 distinct residues in
  // scrambled order. The table is rebuilt in every call, so sort never receives already sorted
  // input.
  RunScript(state, "function run() local t = {} for i = 1, 2000 do t[i] = math.mod(i * 7919, 2003) end "
                   "table.sort(t) end");
}
BENCHMARK(BM_Sort);

void BM_PackUnpack(benchmark::State& state) {
  // Each call packs and then unpacks 1,000 records with the same format string.
  RunScript(state, "function run() for i = 1, 1000 do "
                   "local s = string.pack('<hHiIdz', -i, i, -i, i, i / 7, 'name') "
                   "string.unpack(s, '<hHiIdz') end end");
}
BENCHMARK(BM_PackUnpack);

}  // namespace
