// Handles that keep a script value alive beyond the call that handed it over: the value sits in
// the state's registry under the light-userdata key of the handle's own address, so a handle can
// neither move nor be assigned (a copy is a second anchor of the same value). A handle works on
// the main thread of the state, whichever thread made it, so it outlives the coroutine that made
// it; the registry is shared by every thread of a state.
#pragma once
#include "base/TVec.h"
#include "base/str.h"
#include "lua.h"

class TLuaObjectWrapper {
 public:
  // Anchors the value on top of L's stack (L may be any thread of the state) and pops it.
  explicit TLuaObjectWrapper(lua_State* L);
  TLuaObjectWrapper(const TLuaObjectWrapper& other);
  TLuaObjectWrapper& operator=(const TLuaObjectWrapper&) = delete;
  virtual ~TLuaObjectWrapper();

  // Pushes the value onto the state's main thread (GetState), or onto the given thread of the
  // same state.
  void Push() const;
  void PushOnto(lua_State* thread) const;
  bool IsTable() const;
  // The text of a string or number, else empty.
  str ToString() const;
  // 0 unless a number or numeric string.
  double ToNumber() const;
  // The main thread of the handle's state.
  lua_State* GetState() const { return L; }

 protected:
  lua_State* L;
};

class TLuaFunction : public TLuaObjectWrapper {
 public:
  explicit TLuaFunction(lua_State* L) : TLuaObjectWrapper(L) {}
};

class TLuaTable : public TLuaObjectWrapper {
 public:
  explicit TLuaTable(lua_State* L) : TLuaObjectWrapper(L) {}
  explicit TLuaTable(const TLuaObjectWrapper& other) : TLuaObjectWrapper(other) {}
  TLuaTable(const TLuaTable& other) : TLuaObjectWrapper(other) {}

  // Pushes table[key] and answers true when it is not nil; otherwise pushes nothing.
  bool PushField(const char* key) const;
  bool PushField(double index) const;
  // Missing (nil) fields give the default; a field of another type gives "", 0 or its truth.
  str GetString(const char* key, const str& def) const;
  str GetString(double index, const str& def) const;
  double GetNumber(const char* key, double def) const;
  double GetNumber(double index, double def) const;
  bool GetBool(const char* key, bool def) const;
  // A new handle (owned by the caller) when the field is a table, else null.
  TLuaTable* GetTable(const char* key) const;
  TLuaTable* GetTable(double index) const;
  // {r, g, b, a} of a sub-table, each entry defaulting to the default's component.
  TColor GetColor(double index, const TColor& def) const;
  // One traversal step: key is null before the first step and is replaced by a handle on the next
  // key (the old one is deleted). Returns a new handle on the value, or null (and key null) at the end.
  TLuaObjectWrapper* Next(TLuaObjectWrapper*& key) const;
};

// Owns a new coroutine thread of L's state until destroyed; the collector takes it then.
class TLuaThread {
 public:
  explicit TLuaThread(lua_State* L);
  virtual ~TLuaThread();
  TLuaThread(const TLuaThread&) = delete;
  TLuaThread& operator=(const TLuaThread&) = delete;
  lua_State* GetThread() const { return thread_; }

 private:
  TLuaObjectWrapper* anchor_;
  lua_State* thread_;
};

// Restores the stack top when it leaves scope.
class TLuaStackGuard {
 public:
  explicit TLuaStackGuard(lua_State* L) : L(L), top_(lua_gettop(L)) {}
  ~TLuaStackGuard() { lua_settop(L, top_); }
  TLuaStackGuard(const TLuaStackGuard&) = delete;
  TLuaStackGuard& operator=(const TLuaStackGuard&) = delete;

 private:
  lua_State* L;
  int top_;
};
