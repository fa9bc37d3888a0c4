/*
 * Anchors script values in the registry of a state under the address of a C++ handle, so native
 * code can keep them and read them again across calls. Every handle stores the state's main
 * thread. Each accessor pushes through Push, reads the top and lets a TLuaStackGuard drop what it
 * pushed. TLuaTable builds its field reads on PushField, which leaves exactly one value or
 * nothing, and GetTable and Next return new heap handles that the caller must delete. TLuaThread
 * keeps a coroutine reachable by anchoring it with such a handle.
 */
#include "scripting/TLuaObjectWrapper.h"

#include "scripting/runtimestate.h"

namespace {
// lua_isstring is also true for numbers, so a number yields its text; any other type gives an
// empty str.
str ValueText(lua_State* L, int idx) {
  const char* s = lua_isstring(L, idx) ? lua_tostring(L, idx) : nullptr;
  return s ? str(s) : str();
}
}  // namespace

TLuaObjectWrapper::TLuaObjectWrapper(lua_State* state) : L(MainThreadOf(state)) {
  // The stack goes from [value] to [key value] after the insert, so settable stores registry[this]
  // = value and pops both. state may be a coroutine because all threads share the registry.
  lua_pushlightuserdata(state, this);
  lua_insert(state, -2);
  lua_settable(state, LUA_REGISTRYINDEX);
}

TLuaObjectWrapper::TLuaObjectWrapper(const TLuaObjectWrapper& other) : L(other.L) {
  lua_pushlightuserdata(L, this);
  // The copy gets its own registry slot, keyed by its own address, holding the same value.
  other.Push();
  lua_settable(L, LUA_REGISTRYINDEX);
}

TLuaObjectWrapper::~TLuaObjectWrapper() {
  lua_pushlightuserdata(L, this);
  lua_pushnil(L);
  lua_settable(L, LUA_REGISTRYINDEX);
}

void TLuaObjectWrapper::Push() const { PushOnto(L); }

void TLuaObjectWrapper::PushOnto(lua_State* thread) const {
  lua_pushlightuserdata(thread, const_cast<TLuaObjectWrapper*>(this));
  lua_gettable(thread, LUA_REGISTRYINDEX);
}

bool TLuaObjectWrapper::IsTable() const {
  TLuaStackGuard guard(L);
  Push();
  return lua_istable(L, -1);
}

str TLuaObjectWrapper::ToString() const {
  TLuaStackGuard guard(L);
  Push();
  return ValueText(L, -1);
}

double TLuaObjectWrapper::ToNumber() const {
  TLuaStackGuard guard(L);
  Push();
  return lua_tonumber(L, -1);
}

// The table, key and lookup collapse to one value: gettable replaces the key with table[key], and
// the remove drops the table beneath it.
bool TLuaTable::PushField(const char* key) const {
  Push();
  lua_pushstring(L, key);
  lua_gettable(L, -2);
  lua_remove(L, -2);
  if (!lua_isnil(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

bool TLuaTable::PushField(double index) const {
  Push();
  lua_pushnumber(L, index);
  lua_gettable(L, -2);
  lua_remove(L, -2);
  if (!lua_isnil(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

str TLuaTable::GetString(const char* key, const str& def) const {
  TLuaStackGuard guard(L);
  return PushField(key) ? ValueText(L, -1) : def;
}

str TLuaTable::GetString(double index, const str& def) const {
  TLuaStackGuard guard(L);
  return PushField(index) ? ValueText(L, -1) : def;
}

double TLuaTable::GetNumber(const char* key, double def) const {
  TLuaStackGuard guard(L);
  return PushField(key) ? lua_tonumber(L, -1) : def;
}

double TLuaTable::GetNumber(double index, double def) const {
  TLuaStackGuard guard(L);
  return PushField(index) ? lua_tonumber(L, -1) : def;
}

bool TLuaTable::GetBool(const char* key, bool def) const {
  TLuaStackGuard guard(L);
  return PushField(key) ? lua_toboolean(L, -1) != 0 : def;
}

TLuaTable* TLuaTable::GetTable(const char* key) const {
  TLuaStackGuard guard(L);
  if (!PushField(key) || !lua_istable(L, -1)) return nullptr;
  // The new handle anchors and pops the field left on top, so the guard finds the stack back at
  // its starting height.
  return new TLuaTable(L);
}

TLuaTable* TLuaTable::GetTable(double index) const {
  TLuaStackGuard guard(L);
  if (!PushField(index) || !lua_istable(L, -1)) return nullptr;
  return new TLuaTable(L);
}

TColor TLuaTable::GetColor(double index, const TColor& def) const {
  TLuaTable* t = GetTable(index);
  if (!t) return def;
  // Each missing entry falls back to the matching component: a sub-table {0.5} with default (1, 1,
  // 1, 1) gives (0.5, 1, 1, 1).
  TColor c(static_cast<float>(t->GetNumber(1.0, def.r)), static_cast<float>(t->GetNumber(2.0, def.g)),
           static_cast<float>(t->GetNumber(3.0, def.b)), static_cast<float>(t->GetNumber(4.0, def.a)));
  delete t;
  return c;
}

TLuaObjectWrapper* TLuaTable::Next(TLuaObjectWrapper*& key) const {
  TLuaStackGuard guard(L);
  Push();
  const int table = lua_gettop(L);
  if (key) {
    key->Push();
    // The old key is deleted only after its value is on the stack, because deleting the handle
    // clears its registry slot.
    delete key;
    key = nullptr;
  } else {
    lua_pushnil(L);
  }
  if (!lua_istable(L, table) || lua_next(L, table) == 0) return nullptr;
  // lua_next leaves [table key value] with the value on top, so the value is anchored first, which
  // leaves the key on top for the second handle.
  TLuaObjectWrapper* value = new TLuaObjectWrapper(L);
  key = new TLuaObjectWrapper(L);
  return value;
}

TLuaThread::TLuaThread(lua_State* L) : anchor_(nullptr), thread_(lua_newthread(L)) {
  // lua_newthread left the thread on L's stack; the anchor takes and pops it, which keeps it from
  // collection until the destructor deletes the anchor.
  anchor_ = new TLuaObjectWrapper(L);
}

TLuaThread::~TLuaThread() { delete anchor_; }
