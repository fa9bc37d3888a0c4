// Metamethod lookup, including the per-type default metatables.
#pragma once

#include "objects.h"
#include "state.h"
#include "tables.h"

#define gfasttm(g, et, e) \
  (((et)->flags & (1u << (e))) ? nullptr : luaT_gettm(et, e, (g)->tmname[e]))
#define fasttm(l, et, e) gfasttm(G(l), et, e)

// A flag above the cached events: this table, as a metatable, has no
// "__metatable" field (setmetatable and getmetatable ask on every call).
// Like the event flags it is set by a failed lookup and cleared whenever the
// table gains a key.
#define TMFLAG_NOPROTECT (1u << 7)
static_assert(TM_EQ < 7, "the event flags and the protection flag share a byte");

const TObject* luaT_gettm(Table* events, TMS event, TString* ename);
// luaT_gettm inline, for the lookups on the index paths.
__attribute__((always_inline)) inline const TObject* luaT_gettminline(Table* events, TMS event, TString* ename) {
  const TObject* tm = luaH_getstr(events, ename);
  if (ttisnil(tm)) {
    if (event <= TM_EQ) events->flags |= cast(lu_byte, 1u << event);
    return nullptr;
  }
  return tm;
}
// The "__metatable" field of a metatable (nil when absent), found without
// interning the name.
const TObject* luaT_getprotection(Table* mt);
const TObject* luaT_gettmbyobj(lua_State* L, const TObject* o, TMS event);
// Metatable of a table or userdata, else the per-type default; null for nil.
Table* luaT_getmetatable(lua_State* L, const TObject* o);
void luaT_init(lua_State* L);

extern const char* const luaT_typenames[];
