// Metamethod lookup, including the per-type default metatables.
#pragma once

#include "objects.h"
#include "state.h"

#define gfasttm(g, et, e) \
  (((et)->flags & (1u << (e))) ? nullptr : luaT_gettm(et, e, (g)->tmname[e]))
#define fasttm(l, et, e) gfasttm(G(l), et, e)

const TObject* luaT_gettm(Table* events, TMS event, TString* ename);
const TObject* luaT_gettmbyobj(lua_State* L, const TObject* o, TMS event);
// Metatable of a table or userdata, else the per-type default; null for nil.
Table* luaT_getmetatable(lua_State* L, const TObject* o);
void luaT_init(lua_State* L);

extern const char* const luaT_typenames[];
