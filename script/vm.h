// The virtual machine and the language's operations with metamethods.
#pragma once

#include "objects.h"
#include "state.h"

// True at once for a string; any other value is handed to luaV_tostring, whose result then
// decides. The type test comes first, so strings never reach the call.
#define tostring(L, o) ((ttype(o) == LUA_TSTRING) || (luaV_tostring(L, o)))
// The argument o must be an assignable pointer, because the macro rebinds it to luaV_tonumber's
// result. It is true when o is already a number or when that result is non-null.
#define tonumber(o, n) \
  (ttype(o) == LUA_TNUMBER || (((o) = luaV_tonumber(o, n)) != nullptr))
// Values of different types compare unequal without calling luaV_equalVal, so that function only
// ever sees same-typed pairs.
#define equalobj(L, o1, o2) \
  (ttype(o1) == ttype(o2) && luaV_equalVal(L, o1, o2))

int luaV_lessthan(lua_State* L, const TObject* l, const TObject* r);
int luaV_lessequal(lua_State* L, const TObject* l, const TObject* r);
int luaV_equalVal(lua_State* L, const TObject* t1, const TObject* t2);
const TObject* luaV_tonumber(const TObject* obj, TObject* n);
int luaV_tostring(lua_State* L, StkId obj);
int luaV_towstring(lua_State* L, StkId obj);
const TObject* luaV_gettable(lua_State* L, const TObject* t, TObject* key, int loop);
void luaV_settable(lua_State* L, const TObject* t, TObject* key, StkId val);
StkId luaV_execute(lua_State* L);
void luaV_concat(lua_State* L, int total, int last);
