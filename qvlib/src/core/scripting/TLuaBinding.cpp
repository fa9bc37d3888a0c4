#include "scripting/TLuaBinding.h"

#include <vector>

str GetLuaStringArg(lua_State* L, int index) {
  const char* s = lua_isstring(L, index) ? lua_tostring(L, index) : nullptr;
  return s ? str(s) : str();
}

namespace {
TLuaTable* NewTableHandle(lua_State* L, int index) {
  lua_pushvalue(L, index);
  return new TLuaTable(L);
}

// Handles of host-less states that GetLuaTableArg could not park: reachable until the process
// ends, because nothing can tell when the caller is done with them.
std::vector<TLuaTable*>& Orphans() {
  static std::vector<TLuaTable*> orphans;
  return orphans;
}
}  // namespace

TLuaTable* GetLuaTableArg(lua_State* L, int index) {
  TLuaTable* t = NewTableHandle(L, index);
  if (!AddTemporaryTable(t)) Orphans().push_back(t);
  return t;
}

void* GetLuaPointerArg(lua_State* L, int index) {
  return lua_isnoneornil(L, index) ? nullptr : lua_touserdata(L, index);
}

void PushLuaString(lua_State* L, const str& s) { lua_pushstring(L, s.CStr()); }

namespace luadispatch {

TableArg::TableArg(lua_State* L, int index) : table_(NewTableHandle(L, index)), owned_(!AddTemporaryTable(table_)) {}

TableArg::~TableArg() {
  if (owned_) delete table_;
}

}  // namespace luadispatch
