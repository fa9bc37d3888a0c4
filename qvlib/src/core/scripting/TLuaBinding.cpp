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

// Handles of host-less states that GetLuaTableArg could not park, newest last. Each belongs to the
// innermost raw native call running when it was made (OrphanScope). Outside a native call there
// is no call to end, and the caller owns the handle.
std::vector<TLuaTable*>& Orphans() {
  static std::vector<TLuaTable*> orphans;
  return orphans;
}
int gOrphanScopes = 0;
}  // namespace

TLuaTable* GetLuaTableArg(lua_State* L, int index) {
  TLuaTable* t = NewTableHandle(L, index);
  if (!AddTemporaryTable(t) && gOrphanScopes > 0) Orphans().push_back(t);
  return t;
}

void* GetLuaPointerArg(lua_State* L, int index) {
  return lua_isnoneornil(L, index) ? nullptr : lua_touserdata(L, index);
}

void PushLuaString(lua_State* L, const str& s) { lua_pushstring(L, s.CStr()); }

namespace luadispatch {

OrphanScope::OrphanScope() : mark_(Orphans().size()) { ++gOrphanScopes; }

OrphanScope::~OrphanScope() {
  --gOrphanScopes;
  std::vector<TLuaTable*>& orphans = Orphans();
  // Copied out first: a handle's destructor may run script code that makes new handles.
  std::vector<TLuaTable*> done(orphans.begin() + static_cast<std::ptrdiff_t>(mark_), orphans.end());
  orphans.resize(mark_);
  for (TLuaTable* t : done) delete t;
}

TableArg::TableArg(lua_State* L, int index) : table_(NewTableHandle(L, index)), owned_(!AddTemporaryTable(table_)) {}

TableArg::~TableArg() {
  if (owned_) delete table_;
}

}  // namespace luadispatch
