// Writer of compiled chunks.
#pragma once

#include "objects.h"

// Header constants of the compiled-chunk format.
constexpr char LUA_SIGNATURE[] = "\033Lua";
constexpr int LUAC_VERSION = 0x50;
constexpr lua_Number LUAC_TESTNUMBER = 3.14159265358979323846E7;

// Writes the header and the prototype through the writer, one call per piece.
void luaU_dump(lua_State* L, const Proto* f, lua_Chunkwriter w, void* data);
