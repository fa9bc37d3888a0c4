// Closures, upvalues and prototypes.
#pragma once

#include "objects.h"

// Each size is the struct plus n - 1 further slots, so n 3 adds two TObject slots here and two
// UpVal pointers for a Lua closure.
#define sizeCclosure(n) \
  (cast(int, sizeof(CClosure)) + cast(int, sizeof(TObject) * ((n) - 1)))
#define sizeLclosure(n) \
  (cast(int, sizeof(LClosure)) + cast(int, sizeof(UpVal*) * ((n) - 1)))

Proto* luaF_newproto(lua_State* L);
Closure* luaF_newCclosure(lua_State* L, int nelems);
Closure* luaF_newLclosure(lua_State* L, int nelems, TObject* e);
UpVal* luaF_findupval(lua_State* L, StkId level);
void luaF_close(lua_State* L, StkId level);
void luaF_freeproto(lua_State* L, Proto* f);
void luaF_freeclosure(lua_State* L, Closure* c);
const char* luaF_getlocalname(const Proto* func, int local_number, int pc);
