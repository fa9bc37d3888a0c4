// Compiled chunks only: the input always takes the chunk reader's path.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lauxlib.h"
#include "lua.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string chunk(reinterpret_cast<const char*>(data), size);
  if (chunk.empty() || chunk[0] != '\033') chunk.insert(0, "\033Lua");
  lua_State* L = lua_open();
  luaL_loadbuffer(L, chunk.data(), chunk.size(), "=fuzz");
  lua_close(L);
  return 0;
}
