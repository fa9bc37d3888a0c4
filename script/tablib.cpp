// Table library: list operations over the elements 1..n of a table.
#include <climits>
#include <cstdint>
#include <cstring>

#include "calls.h"
#include "lauxlib.h"
#include "libutil.h"
#include "lualib.h"
#include "state.h"
#include "tables.h"
#include "vm.h"

namespace {

int aux_getn(lua_State* L, int n) {
  luaL_checktype(L, n, LUA_TTABLE);
  return luaL_getn(L, n);
}

int luaB_foreachi(lua_State* L) {
  int n = aux_getn(L, 1);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  for (long long i = 1; i <= n; i++) {
    lua_pushvalue(L, 2);
    lua_pushnumber(L, static_cast<lua_Number>(i));
    lua_rawgeti(L, 1, static_cast<int>(i));
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
  }
  return 0;
}

int luaB_foreach(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_pushnil(L);
  for (;;) {
    if (lua_next(L, 1) == 0) return 0;
    lua_pushvalue(L, 2);
    lua_pushvalue(L, -3);
    lua_pushvalue(L, -3);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 2);
  }
}

int luaB_getn(lua_State* L) {
  lua_pushnumber(L, aux_getn(L, 1));
  return 1;
}

int luaB_setn(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_setn(L, 1, luaL_checkint(L, 2));
  return 0;
}

// Positions are checked before any element moves: a position below the list
// would otherwise shift elements down to it one by one (up to 2^31 of them).
int luaB_tinsert(lua_State* L) {
  int v = lua_gettop(L);
  int n = aux_getn(L, 1);
  if (n == INT_MAX) luaL_error(L, "table overflow");
  n++;
  int pos;
  if (v == 2) {
    pos = n;
  } else {
    pos = luaL_checkint(L, 2);
    luaL_argcheck(L, pos >= 1, 2, "position out of bounds");
    if (pos > n) n = pos;
    v = 3;
  }
  luaL_setn(L, 1, n);
  while (--n >= pos) {
    lua_rawgeti(L, 1, n);
    lua_rawseti(L, 1, n + 1);
  }
  lua_pushvalue(L, v);
  lua_rawseti(L, 1, pos);
  return 0;
}

int luaB_tremove(lua_State* L) {
  int n = aux_getn(L, 1);
  int pos = luaL_optint(L, 2, n);
  if (n <= 0) return 0;
  luaL_argcheck(L, pos >= 1 && pos <= n, 2, "position out of bounds");
  luaL_setn(L, 1, n - 1);
  lua_rawgeti(L, 1, pos);
  for (; pos < n; pos++) {
    lua_rawgeti(L, 1, pos + 1);
    lua_rawseti(L, 1, pos);
  }
  lua_pushnil(L);
  lua_rawseti(L, 1, n);
  return 1;
}

int str_concat(lua_State* L) {
  luaL_Buffer b;
  size_t lsep;
  const char* sep = luaL_optlstring(L, 2, "", &lsep);
  luaL_checktype(L, 1, LUA_TTABLE);
  int i = luaL_optint(L, 3, 1);
  int last = luaL_optint(L, 4, 0);
  if (last == 0) last = luaL_getn(L, 1);
  // A separator repeated more often than any string can hold fails before the
  // first element is copied.
  if (i < last && lsep > 0) {
    size_t gaps = static_cast<size_t>(static_cast<long long>(last) - i);
    if (lsep > qvscript::kMaxStringSize / gaps) qvscript::check_string_size(L, SIZE_MAX);
  }
  luaL_buffinit(L, &b);
  Table* t = hvalue(L->base);
  for (long long k = i; k <= last; k++) {
    // A string with room in the buffer goes straight in, as luaL_addvalue
    // would copy it, without the trip over the stack.
    const TObject* v = luaH_getnum(t, static_cast<int>(k));
    if (ttisstring(v) && tsvalue(v)->len <= static_cast<size_t>(b.buffer + LUAL_BUFFERSIZE - b.p)) {
      memcpy(b.p, svalue(v), tsvalue(v)->len);
      b.p += tsvalue(v)->len;
      if (k != last) luaL_addlstring(&b, sep, lsep);
      continue;
    }
    lua_rawgeti(L, 1, static_cast<int>(k));
    // Wide strings have no bytes for the narrow result; they count as
    // non-strings here.
    int t = lua_type(L, -1);
    luaL_argcheck(L, t == LUA_TSTRING || t == LUA_TNUMBER, 1, "table contains non-strings");
    luaL_addvalue(&b);
    if (k != last) luaL_addlstring(&b, sep, lsep);
  }
  luaL_pushresult(&b);
  return 1;
}

// ---- sort -----------------------------------------------------------------

// The quicksort's steps over a stack of values: `ops' reads elements onto it
// (get), copies its top (dup), compares two of its values at relative indices
// (less), writes its top to an element (set) and drops values (pop).
template <class Ops>
void quicksort(Ops& ops, int l, int u) {
  while (l < u) {
    // Order a[l] and a[u].
    ops.get(l);
    ops.get(u);
    if (ops.less(-1, -2))
      ops.set2(l, u);
    else
      ops.pop(2);
    if (u - l == 1) break;
    int i = (l + u) / 2;
    ops.get(i);
    ops.get(l);
    if (ops.less(-2, -1)) {
      ops.set2(i, l);
    } else {
      ops.pop(1);
      ops.get(u);
      if (ops.less(-1, -2))
        ops.set2(i, u);
      else
        ops.pop(2);
    }
    if (u - l == 2) break;
    ops.get(i);  // pivot P
    ops.dup();
    ops.get(u - 1);
    ops.set2(i, u - 1);
    // Invariant: a[l..i] <= P <= a[j..u]
    i = l;
    int j = u - 1;
    for (;;) {
      while (ops.get(++i), ops.less(-1, -2)) {
        if (i > u) ops.invalidorder();
        ops.pop(1);
      }
      while (ops.get(--j), ops.less(-3, -1)) {
        if (j < l) ops.invalidorder();
        ops.pop(1);
      }
      if (j < i) {
        ops.pop(3);
        break;
      }
      ops.set2(i, j);
    }
    ops.get(u - 1);
    ops.get(i);
    ops.set2(u - 1, i);
    // Recurse into the smaller part, loop over the larger one.
    if (i - l < u - i) {
      j = l;
      i = i - 1;
      l = i + 2;
    } else {
      j = i + 1;
      i = u;
      u = j - 2;
    }
    quicksort(ops, j, i);
  }
}

// The sort works on the stack and the table directly: the same reads, writes,
// comparisons and calls, in the same order, as through the host interface,
// without its index decoding at every step.
class StackOps {
 public:
  explicit StackOps(lua_State* L) : L(L), t(hvalue(L->base)) {}

  void pop(int n) { L->top -= n; }
  void get(int n) {
    reserve();
    setobj2s(L->top, luaH_getnum(t, n));
    L->top++;
  }
  void dup() { push(L->top - 1); }
  void set2(int i, int j) {
    set(i);
    set(j);
  }
  // a < b for the values at the relative indices a and b.
  bool less(int a, int b) {
    const TObject* cmp = L->base + 1;
    if (!ttisnil(cmp)) {
      StkId top = L->top;
      if (L->stack_last - top > 2) {  // three pushes that need no growth
        setobj2s(top, cmp);
        setobj2s(top + 1, top + a);
        setobj2s(top + 2, top + b);
        L->top = top + 3;
      } else {
        push(cmp);
        push(L->top + a - 1);
        push(L->top + b - 2);
      }
      luaD_call(L, L->top - 3, 1);
      const bool res = !l_isfalse(L->top - 1);
      pop(1);
      return res;
    }
    const TObject* x = L->top + a;
    const TObject* y = L->top + b;
    if (ttisnumber(x) && ttisnumber(y)) return nvalue(x) < nvalue(y);
    return luaV_lessthan(L, x, y) != 0;
  }
  [[noreturn]] void invalidorder() { luaL_error(L, "invalid order function for sorting"); }

 private:
  void reserve() {
    if (L->top >= L->stack_last) luaD_growstack(L, 1);
  }
  // Pushes a copy of the value at o (which may move while the stack grows).
  void push(const TObject* o) {
    const ptrdiff_t at = savestack(L, const_cast<TObject*>(o));
    reserve();
    setobj2s(L->top, restorestack(L, at));
    L->top++;
  }
  void set(int n) {
    setobj2t(luaH_setnum(L, t, n), L->top - 1);
    L->top--;
  }

  lua_State* const L;
  Table* const t;  // argument 1, alive on the stack
};

// Numbers in the array part sorted by `<' without an order function: no step
// can call out, allocate or be seen before the sort returns, and as `<' on
// numbers never holds both ways (NaN included) the partitions never run past
// their ends. The same steps are made on the numbers in place, the stack
// kept in locals.
class NumberOps {
 public:
  explicit NumberOps(TObject* array) : a(array) {}

  // Whether the n elements of t are numbers in its array part.
  static bool fits(const Table* t, int n) {
    if (n > t->sizearray) return false;
    for (int k = 0; k < n; k++) {
      const TObject* o = &t->array[k];
      if (!ttisnumber(o)) return false;
    }
    return true;
  }

  void pop(int n) { sp -= n; }
  void get(int n) { st[sp++] = nvalue(&a[n - 1]); }
  void dup() {
    st[sp] = st[sp - 1];
    sp++;
  }
  void set2(int i, int j) {
    setnvalue(&a[i - 1], st[sp - 1]);
    setnvalue(&a[j - 1], st[sp - 2]);
    sp -= 2;
  }
  bool less(int x, int y) const { return st[sp + x] < st[sp + y]; }
  [[noreturn]] static void invalidorder() { __builtin_unreachable(); }

 private:
  TObject* const a;
  lua_Number st[4];  // at most three values are held at once
  int sp = 0;
};

int luaB_sort(lua_State* L) {
  int n = aux_getn(L, 1);
  luaL_checkstack(L, 40, "");
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  Table* t = hvalue(L->base);
  if (ttisnil(L->base + 1) && NumberOps::fits(t, n)) {
    NumberOps ops(t->array);
    quicksort(ops, 1, n);
  } else {
    StackOps ops(L);
    quicksort(ops, 1, n);
  }
  return 0;
}

const luaL_reg tab_funcs[] = {{"concat", str_concat}, {"foreach", luaB_foreach},
                              {"foreachi", luaB_foreachi}, {"getn", luaB_getn},
                              {"setn", luaB_setn},       {"sort", luaB_sort},
                              {"insert", luaB_tinsert},  {"remove", luaB_tremove},
                              {nullptr, nullptr}};

}  // namespace

int luaopen_table(lua_State* L) {
  luaL_openlib(L, LUA_TABLIBNAME, tab_funcs, 0);
  return 1;
}
