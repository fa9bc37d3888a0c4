/*
 * Holds the type names and the event-name strings, and answers metamethod and metatable lookups
 * for any value. luaT_init interns the event names once into the global state, and later lookups
 * pass those strings to luaH_getstr. A failed lookup of an early event, or of "__metatable", sets
 * a bit in the metatable's flags so that the next check skips the hash lookup. Tables and userdata
 * use their own metatable, and other types use a per-type default.
 */
#include "metamethods.h"

#include "strings.h"
#include "tables.h"

const char* const luaT_typenames[] = {"nil",    "boolean",  "userdata", "number",
                                      "string", "table",    "function", "userdata",
                                      "thread", "wstring",  "proto",    "upval"};

void luaT_init(lua_State* L) {
  static const char* const luaT_eventname[] = {
      "__index", "__newindex", "__gc", "__mode", "__eq",  "__add", "__sub",    "__mul",
      "__div",   "__pow",      "__unm", "__lt",  "__le",  "__concat", "__call"};
  for (int i = 0; i < TM_N; i++) {
    G(L)->tmname[i] = luaS_new(L, luaT_eventname[i]);
    luaS_fix(G(L)->tmname[i]);  // never collect these names
  }
}

// Raw lookup of an event; caches the absence of the first events in the flags.
const TObject* luaT_gettm(Table* events, TMS event, TString* ename) { return luaT_gettminline(events, event, ename); }

const TObject* luaT_getprotection(Table* mt) {
  // A set bit records an earlier failed lookup, so nil comes back without searching the table.
  if (mt->flags & TMFLAG_NOPROTECT) return luaO_nilobject;
  const TObject* v = luaH_getlstr(mt, "__metatable", sizeof("__metatable") - 1);
  if (ttisnil(v)) mt->flags |= cast(lu_byte, TMFLAG_NOPROTECT);
  return v;
}

const TObject* luaT_gettmbyobj(lua_State* L, const TObject* o, TMS event) {
  switch (ttype(o)) {
    case LUA_TTABLE:
      return luaH_getstr(hvalue(o)->metatable, G(L)->tmname[event]);
    case LUA_TUSERDATA:
      return luaH_getstr(uvalue(o)->metatable, G(L)->tmname[event]);
    default: {
      // Other types use their default metatable itself as the metamethod.
      return &G(L)->typemeta[ttype(o)];
    }
  }
}

Table* luaT_getmetatable(lua_State* L, const TObject* o) {
  switch (ttype(o)) {
    case LUA_TTABLE:
      return hvalue(o)->metatable;
    case LUA_TUSERDATA:
      return uvalue(o)->metatable;
    default:
      return typemetatable(G(L), ttype(o));
  }
}
