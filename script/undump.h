// Loader of compiled chunks.
#pragma once

#include "memory.h"
#include "objects.h"
#include "zio.h"

// Reads a compiled chunk and returns its main prototype; raises a runtime
// error for a malformed chunk.
Proto* luaU_undump(lua_State* L, ZIO* z, Mbuffer* buff);
