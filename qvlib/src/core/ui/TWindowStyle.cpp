/*
 * Implements the style lookups. Push leaves exactly one value above the caller's stack when a key
 * is found, and nothing otherwise. Each typed getter wraps Push in a stack guard and converts the
 * value on top. A missing key gives the default, while a found value of the wrong type gives the
 * getter's own fallback (0, "", false or the default colour).
 */
#include "ui/TWindowStyle.h"

#include <vector>

#include "scripting/TLuaBinding.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TScript.h"

namespace {

// Looks the key up in the value on top of the stack: a table is indexed (metamethods take part),
// anything else makes the key a global. Leaves the result on top.
void Index(lua_State* L, const str& key) {
  // gettable at -2 reaches the value below the key just pushed.
  lua_pushstring(L, key.CStr());
  if (lua_istable(L, -2))
    lua_gettable(L, -2);
  else
    lua_gettable(L, LUA_GLOBALSINDEX);
}

}  // namespace

lua_State* TWindowStyle::GetState() const { return table_ ? table_->GetState() : nullptr; }

bool TWindowStyle::Push(const str& key) const {
  lua_State* L = GetState();
  if (!L) return false;
  // The found value ends up at top + 1, in the slot the pushed description table held.
  const int top = lua_gettop(L);
  table_->Push();
  Index(L, key);
  if (!lua_isnil(L, -1)) {
    lua_replace(L, top + 1);
    return true;
  }
  lua_pop(L, 1);
  // The default style and its parent chain; a chain that loops ends at the first table met again.
  std::vector<const void*> visited;
  // Each step of the loop indexes the current style table, then replaces that table with its
  // "parent" field. The loop stops at a non-table or at a table met again; for example A.parent =
  // B and B.parent = A search A, then B, then stop.
  lua_getglobal(L, "gCurrentDefaultStyle");
  while (lua_istable(L, -1)) {
    const void* t = lua_topointer(L, -1);
    bool seen = false;
    for (const void* v : visited) seen = seen || v == t;
    if (seen) break;
    visited.push_back(t);
    Index(L, key);
    if (!lua_isnil(L, -1)) {
      lua_replace(L, top + 1);
      lua_settop(L, top + 1);
      return true;
    }
    lua_pop(L, 1);
    lua_pushstring(L, "parent");
    lua_gettable(L, -2);
    lua_remove(L, -2);
  }
  // Drops the remaining description table and the last chain value.
  lua_settop(L, top);
  return false;
}

double TWindowStyle::GetNumber(const str& key, double def) const {
  lua_State* L = GetState();
  if (!L) return def;
  TLuaStackGuard guard(L);
  if (!Push(key)) return def;
  // A found non-number gives 0.0 rather than def; for example false or a table read as 0.
  return lua_isnumber(L, -1) ? lua_tonumber(L, -1) : 0.0;
}

int TWindowStyle::GetInt(const str& key, int def) const {
  return luadispatch::SaturatingCast<int>(GetNumber(key, def));
}

str TWindowStyle::GetString(const str& key, const str& def) const {
  lua_State* L = GetState();
  if (!L) return def;
  TLuaStackGuard guard(L);
  if (!Push(key)) return def;
  const int type = lua_type(L, -1);
  // Strings keep embedded NULs because the length comes from lua_strlen. A number is converted in
  // place, and the guard restores the stack afterwards.
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return str();
  return str(lua_tostring(L, -1), static_cast<int>(lua_strlen(L, -1)));
}

TColor TWindowStyle::GetColor(const str& key, const TColor& def) const {
  lua_State* L = GetState();
  if (!L) return def;
  TLuaStackGuard guard(L);
  if (!Push(key)) return def;
  if (!lua_istable(L, -1)) return def;
  float c[4];
  for (int i = 0; i < 4; ++i) {
    lua_rawgeti(L, -1, i + 1);
    // Only true number entries count, so {1, "0.5"} gives (1, 0, 0, 0).
    c[i] = lua_type(L, -1) == LUA_TNUMBER ? luadispatch::NarrowToFloat(lua_tonumber(L, -1)) : 0.0f;
    lua_pop(L, 1);
  }
  return TColor(c[0], c[1], c[2], c[3]);
}

bool TWindowStyle::GetBool(const str& key, bool def) const {
  lua_State* L = GetState();
  if (!L) return def;
  TLuaStackGuard guard(L);
  if (!Push(key)) return def;
  TScript* host = TScript::FromState(L);
  // The host's PopBool is used only when this style's state is the host's own state.
  if (host && host->GetState() == L) return host->PopBool();
  // No host on this state: the same conversion without its log lines.
  if (lua_type(L, -1) == LUA_TNUMBER) return lua_tonumber(L, -1) != 0;
  return lua_isboolean(L, -1) && lua_toboolean(L, -1) != 0;
}

TLuaTable* TWindowStyle::GetTable(const str& key) const {
  lua_State* L = GetState();
  if (!L) return nullptr;
  TLuaStackGuard guard(L);
  if (!Push(key)) return nullptr;
  // The handle is made from the value on top, before the guard restores the stack.
  return new TLuaTable(L);
}

TLuaFunction* TWindowStyle::GetFunction(const str& key) const {
  lua_State* L = GetState();
  if (!L) return nullptr;
  TLuaStackGuard guard(L);
  if (!Push(key)) return nullptr;
  return new TLuaFunction(L);
}
