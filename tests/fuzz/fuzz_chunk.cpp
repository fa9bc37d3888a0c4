// Script source text or a compiled chunk through the loader (lexer, parser, code generator or
// chunk reader).
#include <cstddef>
#include <cstdint>

#include "lauxlib.h"
#include "lua.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = lua_open();
  luaL_loadbuffer(L, reinterpret_cast<const char*>(data), size, "=fuzz");
  lua_close(L);
  return 0;
}
