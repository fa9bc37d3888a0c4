// Throughput of the front end: compiling source, and writing and reading
// compiled chunks.
#include <benchmark/benchmark.h>

#include <string>

#include "lua.h"

namespace {

// A script of typical shape: functions, tables, loops, strings, wide strings.
std::string program(int functions) {
  // Each call of program(n) yields a header line, n function definitions and a final return, so
  // the source grows linearly with n; Arg(10) and Arg(200) compare a small and a large input.
  std::string s = "local M = {&16 &16}\n";
  for (int i = 0; i < functions; i++) {
    const std::string n = std::to_string(i);
    // The hex constant's digits are 10 + i % 90, so they run from 10 to 99 and repeat after 90
    // functions: i = 95 gives 0x15.
    s += "function M.f" + n + "(a, b, ...)\n"
         "  local t = {x = a, y = b, 'one', 'two', L\"wide " + n + "\"}\n"
         "  for i = 1, 10 do if i & 1 == 0 then continue end t[i] = i * a + b << 2 end\n"
         "  for k, v in t do if k == 'x' then break end end\n"
         "  while a < b do a = a + 1 if a > 100 then break end end\n"
         "  return t.x .. '-' .. tostring(t.y) .. [[long\nstring]], 0x" + std::to_string(10 + i % 90) + "\n"
         "end\n";
  }
  return s + "return M\n";
}

// Reader state for lua_load: text is the string to hand over, and done makes the reader give the
// whole text in one piece and then report end of input.
struct Source {
  const std::string* text;
  bool done;
};

const char* readAll(lua_State*, void* ud, size_t* size) {
  auto* s = static_cast<Source*>(ud);
  // Returning null ends the chunk; without the done flag the reader would hand over the same text
  // forever.
  if (s->done) return nullptr;
  s->done = true;
  *size = s->text->size();
  return s->text->data();
}

// Writer for lua_dump: each block the dumper emits is appended to the std::string passed as ud,
// and returning 0 tells it to go on.
int append(lua_State*, const void* p, size_t sz, void* ud) {
  static_cast<std::string*>(ud)->append(static_cast<const char*>(p), sz);
  return 0;
}

void BM_Compile(benchmark::State& state) {
  const std::string src = program(static_cast<int>(state.range(0)));
  lua_State* L = lua_open();
  for (auto _ : state) {
    // A fresh Source in every iteration resets done, so each lua_load reads the full text again.
    Source s{&src, false};
    if (lua_load(L, readAll, &s, "=bench") != 0) state.SkipWithError("compile failed");
    // Popping the compiled function keeps the stack from growing by one entry per iteration.
    lua_settop(L, 0);
  }
  // Bytes are counted in source text, so the rate is compile throughput per byte of source.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(src.size()));
  lua_close(L);
}
BENCHMARK(BM_Compile)->Arg(10)->Arg(200);

void BM_Dump(benchmark::State& state) {
  const std::string src = program(static_cast<int>(state.range(0)));
  lua_State* L = lua_open();
  Source s{&src, false};
  // Compiled once outside the loop; the function stays on top of the stack, which is what lua_dump
  // serialises in every iteration.
  lua_load(L, readAll, &s, "=bench");
  size_t bytes = 0;
  for (auto _ : state) {
    std::string chunk;
    lua_dump(L, append, &chunk);
    // Summing the real chunk sizes makes the reported rate the dump's output bytes per second.
    bytes += chunk.size();
    benchmark::DoNotOptimize(chunk.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  lua_close(L);
}
BENCHMARK(BM_Dump)->Arg(200);

void BM_Undump(benchmark::State& state) {
  const std::string src = program(static_cast<int>(state.range(0)));
  lua_State* L = lua_open();
  Source s{&src, false};
  lua_load(L, readAll, &s, "=bench");
  std::string chunk;
  lua_dump(L, append, &chunk);
  // The chunk is dumped once and the function popped, so the loop measures only loading the
  // precompiled bytes through the same reader.
  lua_settop(L, 0);
  for (auto _ : state) {
    Source c{&chunk, false};
    if (lua_load(L, readAll, &c, "=bench") != 0) state.SkipWithError("load failed");
    lua_settop(L, 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
  lua_close(L);
}
BENCHMARK(BM_Undump)->Arg(200);

}  // namespace
