// Native functions as script globals. A registration record (a plain function pointer, or an
// object pointer and a member-function pointer) is copied into a userdata that becomes the only
// upvalue of a dispatcher closure made for the function's signature. The dispatcher reads
// argument i from stack index i (missing ones read as nil, extra ones are ignored), calls, and
// pushes at most one result. Nothing is checked: wrong arguments become 0, false, "", null.
//
// Parameters: int, unsigned (truncated toward zero, saturating), float (saturating), double, bool,
// const char* (null unless string or number; valid during the call), str (also const str&),
// TLuaTable* (a handle on whatever value is there, parked with the current script host and deleted
// at its next call; never delete or keep it), pointers (null for nil, else lua_touserdata).
// Results: void, bool, int, unsigned, float, double, str, TMessage* (and derived: the script then
// owns the message), TLuaTable* (the anchored value, owned by the callee; null gives a new empty
// table). int (lua_State*) functions are raw: they get the state and return their result count.
#pragma once
#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "base/str.h"
#include "lua.h"
#include "scripting/TLuaObjectWrapper.h"

class TMessage;

str GetLuaStringArg(lua_State* L, int index);
// A new handle on the value at index, parked with the current host (see AddTemporaryTable). On a
// state without a host it lives until the raw native call that asked for it returns; outside a
// native call the caller owns it.
TLuaTable* GetLuaTableArg(lua_State* L, int index);
// Null for nil or no value, else lua_touserdata.
void* GetLuaPointerArg(lua_State* L, int index);
void PushLuaString(lua_State* L, const str& s);
void PushLuaMessage(lua_State* L, TMessage* message);
// Hands a table-argument handle to the host that _SCRIPT designates (or the state's owning host);
// false when the state has no live host, in which case the caller still owns the handle.
bool AddTemporaryTable(TLuaTable* table);

namespace luadispatch {

// Truncation toward zero that saturates at the target's range; NaN gives 0.
template <class I>
I SaturatingCast(double v) {
  if (std::isnan(v)) return 0;
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Rounds to single precision; finite values beyond its range saturate instead of being undefined.
inline float NarrowToFloat(double v) {
  constexpr double top = static_cast<double>(std::numeric_limits<float>::max());
  if (v > top && v != std::numeric_limits<double>::infinity()) return std::numeric_limits<float>::max();
  if (v < -top && v != -std::numeric_limits<double>::infinity()) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

// A table argument made for one call: parked with the host when there is one, else deleted when
// the call returns.
class TableArg {
 public:
  TableArg(lua_State* L, int index);
  ~TableArg();
  TableArg(TableArg&& other) noexcept : table_(other.table_), owned_(other.owned_) { other.owned_ = false; }
  TableArg(const TableArg&) = delete;
  TableArg& operator=(const TableArg&) = delete;
  TableArg& operator=(TableArg&&) = delete;
  TLuaTable* Get() const { return table_; }

 private:
  TLuaTable* table_;
  bool owned_;
};

template <class T, class = void>
struct Arg;

template <>
struct Arg<int> {
  using Holder = int;
  static int Read(lua_State* L, int i) { return SaturatingCast<int>(lua_tonumber(L, i)); }
  static int Get(int v) { return v; }
};
template <>
struct Arg<unsigned> {
  using Holder = unsigned;
  static unsigned Read(lua_State* L, int i) { return SaturatingCast<unsigned>(lua_tonumber(L, i)); }
  static unsigned Get(unsigned v) { return v; }
};
template <>
struct Arg<float> {
  using Holder = float;
  static float Read(lua_State* L, int i) { return NarrowToFloat(lua_tonumber(L, i)); }
  static float Get(float v) { return v; }
};
template <>
struct Arg<double> {
  using Holder = double;
  static double Read(lua_State* L, int i) { return lua_tonumber(L, i); }
  static double Get(double v) { return v; }
};
template <>
struct Arg<bool> {
  using Holder = bool;
  static bool Read(lua_State* L, int i) { return lua_toboolean(L, i) != 0; }
  static bool Get(bool v) { return v; }
};
template <>
struct Arg<const char*> {
  using Holder = const char*;
  static const char* Read(lua_State* L, int i) { return lua_isstring(L, i) ? lua_tostring(L, i) : nullptr; }
  static const char* Get(const char* v) { return v; }
};
template <>
struct Arg<str> {
  using Holder = str;
  static str Read(lua_State* L, int i) { return GetLuaStringArg(L, i); }
  static const str& Get(const str& v) { return v; }
};
template <>
struct Arg<TLuaTable*> {
  struct Holder {
    Holder(lua_State* L, int i) : arg(L, i) {}
    TableArg arg;
  };
  static TLuaTable* Get(const Holder& h) { return h.arg.Get(); }
};
template <class T>
struct Arg<T*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char> && !std::is_same_v<T, TLuaTable> &&
                                !std::is_same_v<T, lua_State>>> {
  using Holder = T*;
  static T* Read(lua_State* L, int i) { return static_cast<T*>(GetLuaPointerArg(L, i)); }
  static T* Get(T* v) { return v; }
};

template <class T>
using ArgOf = Arg<std::remove_cv_t<std::remove_reference_t<T>>>;

template <class T, class = void>
struct HasRead : std::false_type {};
template <class T>
struct HasRead<T, std::void_t<decltype(T::Read(nullptr, 0))>> : std::true_type {};

// Builds the held value of one argument.
template <class T>
typename ArgOf<T>::Holder MakeHolder(lua_State* L, int i) {
  if constexpr (HasRead<ArgOf<T>>::value)
    return ArgOf<T>::Read(L, i);
  else
    return typename ArgOf<T>::Holder(L, i);
}

template <class R, class = void>
struct Result;
template <>
struct Result<bool> {
  static void Push(lua_State* L, bool v) { lua_pushboolean(L, v ? 1 : 0); }
};
template <>
struct Result<int> {
  static void Push(lua_State* L, int v) { lua_pushnumber(L, v); }
};
template <>
struct Result<unsigned> {
  static void Push(lua_State* L, unsigned v) { lua_pushnumber(L, v); }
};
template <>
struct Result<float> {
  static void Push(lua_State* L, float v) { lua_pushnumber(L, v); }
};
template <>
struct Result<double> {
  static void Push(lua_State* L, double v) { lua_pushnumber(L, v); }
};
template <>
struct Result<str> {
  static void Push(lua_State* L, const str& v) { PushLuaString(L, v); }
};
template <>
struct Result<TLuaTable*> {
  static void Push(lua_State* L, TLuaTable* t) {
    if (t)
      t->PushOnto(L);
    else
      lua_newtable(L);
  }
};
template <class M>
struct Result<M*, std::enable_if_t<std::is_base_of_v<TMessage, M>>> {
  static void Push(lua_State* L, M* m) { PushLuaMessage(L, m); }
};

template <class R>
using ResultOf = Result<std::remove_cv_t<std::remove_reference_t<R>>>;

// Converts the arguments (holders live until the call returns), calls, pushes the result.
template <class R, class... A, class Call, std::size_t... I>
int Invoke(lua_State* L, Call&& call, std::index_sequence<I...>) {
  std::tuple<typename ArgOf<A>::Holder...> held{MakeHolder<A>(L, static_cast<int>(I) + 1)...};
  if constexpr (std::is_void_v<R>) {
    call(ArgOf<A>::Get(std::get<I>(held))...);
    return 0;
  } else {
    ResultOf<R>::Push(L, call(ArgOf<A>::Get(std::get<I>(held))...));
    return 1;
  }
}

template <class F>
struct FreeRecord {
  F fn;
};
template <class C, class M>
struct MemberRecord {
  C* object;
  M fn;
};

template <class Record>
const Record& ReadRecord(lua_State* L) {
  return *static_cast<const Record*>(lua_touserdata(L, lua_upvalueindex(1)));
}

template <class R, class... A>
int FreeDispatcher(lua_State* L) {
  using Record = FreeRecord<R (*)(A...)>;
  const Record rec = ReadRecord<Record>(L);
  return Invoke<R, A...>(L, [&](auto&&... a) -> decltype(auto) { return rec.fn(std::forward<decltype(a)>(a)...); },
                         std::index_sequence_for<A...>{});
}

// A raw native call: the handles GetLuaTableArg makes during it on a state without a host are
// deleted when it returns (also by an error unwinding through it), since no host ever will.
class OrphanScope {
 public:
  OrphanScope();
  ~OrphanScope();
  OrphanScope(const OrphanScope&) = delete;
  OrphanScope& operator=(const OrphanScope&) = delete;

 private:
  std::size_t mark_;
};

inline int FreeRawDispatcher(lua_State* L) {
  OrphanScope scope;
  return ReadRecord<FreeRecord<int (*)(lua_State*)>>(L).fn(L);
}

template <class C, class M, class R, class... A>
int MemberDispatcher(lua_State* L) {
  using Record = MemberRecord<C, M>;
  const Record rec = ReadRecord<Record>(L);
  return Invoke<R, A...>(
      L, [&](auto&&... a) -> decltype(auto) { return (rec.object->*rec.fn)(std::forward<decltype(a)>(a)...); },
      std::index_sequence_for<A...>{});
}

template <class C, class M>
int MemberRawDispatcher(lua_State* L) {
  OrphanScope scope;
  const MemberRecord<C, M> rec = ReadRecord<MemberRecord<C, M>>(L);
  return (rec.object->*rec.fn)(L);
}

// Pushes the dispatcher closure with its record as upvalue 1.
template <class Record>
void PushClosure(lua_State* L, const Record& rec, lua_CFunction dispatcher) {
  static_assert(std::is_trivially_copyable_v<Record>, "the collector frees records without running destructors");
  void* block = lua_newuserdata(L, sizeof(Record));
  std::memcpy(block, &rec, sizeof(Record));
  lua_pushcclosure(L, dispatcher, 1);
}

template <class R, class... A>
void PushFunction(lua_State* L, R (*fn)(A...)) {
  if constexpr (std::is_same_v<R, int> && std::is_same_v<std::tuple<A...>, std::tuple<lua_State*>>)
    PushClosure(L, FreeRecord<R (*)(A...)>{fn}, &FreeRawDispatcher);
  else
    PushClosure(L, FreeRecord<R (*)(A...)>{fn}, &FreeDispatcher<R, A...>);
}

template <class C, class M, class R, class... A>
void PushMember(lua_State* L, C* object, M fn) {
  if constexpr (std::is_same_v<R, int> && std::is_same_v<std::tuple<A...>, std::tuple<lua_State*>>)
    PushClosure(L, MemberRecord<C, M>{object, fn}, &MemberRawDispatcher<C, M>);
  else
    PushClosure(L, MemberRecord<C, M>{object, fn}, &MemberDispatcher<C, M, R, A...>);
}

}  // namespace luadispatch

// Pushes a dispatcher closure for a plain function.
template <class R, class... A>
void PushLuaFunction(lua_State* L, R (*fn)(A...)) {
  luadispatch::PushFunction(L, fn);
}
// Pushes a dispatcher closure for a member function of a live object. The object pointer is
// adjusted to the class that declares the member (multiple and virtual bases alike); the record
// does not own the object, which must outlive every script call of the global.
template <class Obj, class C, class R, class... A>
void PushLuaFunction(lua_State* L, Obj* object, R (C::*fn)(A...)) {
  luadispatch::PushMember<C, R (C::*)(A...), R, A...>(L, static_cast<C*>(object), fn);
}
template <class Obj, class C, class R, class... A>
void PushLuaFunction(lua_State* L, Obj* object, R (C::*fn)(A...) const) {
  luadispatch::PushMember<const C, R (C::*)(A...) const, R, A...>(L, static_cast<const C*>(object), fn);
}

// Makes the global name call the function; an existing global of that name is replaced.
template <class... Callable>
void RegisterLuaFunction(lua_State* L, const char* name, Callable... callable) {
  lua_pushstring(L, name);
  PushLuaFunction(L, callable...);
  lua_settable(L, LUA_GLOBALSINDEX);
}

// The same for a field of the table at index t (a relative index is taken before the pushes).
template <class... Callable>
void RegisterLuaField(lua_State* L, int t, const char* name, Callable... callable) {
  if (t < 0 && t > LUA_REGISTRYINDEX) t = lua_gettop(L) + t + 1;
  lua_pushstring(L, name);
  PushLuaFunction(L, callable...);
  lua_settable(L, t);
}
