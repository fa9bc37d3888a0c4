// The embedding interface.
#include <cstring>

#include "calls.h"
#include "debug.h"
#include "functions.h"
#include "gc.h"
#include "memory.h"
#include "metamethods.h"
#include "state.h"
#include "strings.h"
#include "tables.h"
#include "vm.h"

namespace {

// Every push makes room first: the stack grows one slot at a time if a host
// function pushes beyond what it reserved.
inline void api_reserve(lua_State* L) {
  // Growing can move the whole stack, so a slot pointer taken before it may dangle; that is why
  // lua_pushvalue, lua_rawgeti, lua_getfenv and lua_next reserve before resolving the index they
  // read from.
  if (L->top >= L->stack_last) luaD_growstack(L, 1);
}
#define api_incr_top(L) (L->top++)

// The value an index designates, or null for no value. Registry slots that
// the registry lacks read as the shared nil.
TObject* index2adr(lua_State* L, int idx) {
  // Index 0 never names a value, so it reads as absent.
  if (idx == 0) return nullptr;
  // Positive indices count from the frame base, 1 being base[0]; a slot at or above top is absent,
  // e.g. index 3 with two values on the stack.
  if (idx > 0) {
    TObject* o = L->base + (idx - 1);
    return o >= L->top ? nullptr : o;
  }
  // -1 is the top value; with two values on the stack, -3 falls below the base and reads as
  // absent.
  if (idx > LUA_REGISTRYINDEX) {  // relative to the top (0 included: caller error)
    TObject* o = L->top + idx;
    return o < L->base ? nullptr : o;
  }
  if (idx == LUA_REGISTRYINDEX) return registry(L);
  if (idx == LUA_GLOBALSINDEX) return gt(L);
  // Registry slot k is integer key k of the registry, with k = LUA_REGISTRYSLOTBASE - idx, so
  // LUA_REGISTRYSLOTBASE - 1 is slot 1; keys past int range go through a numeric key. The pointer
  // aims into the table, or at the shared nil when the key is missing, so it is not written
  // through.
  if (idx < LUA_REGISTRYSLOTBASE) {
    long long k = static_cast<long long>(LUA_REGISTRYSLOTBASE) - idx;
    Table* reg = hvalue(registry(L));
    if (k <= 0x7FFFFFFF) return const_cast<TObject*>(luaH_getnum(reg, static_cast<int>(k)));
    TObject key;
    setnvalue(&key, static_cast<lua_Number>(k));
    return const_cast<TObject*>(luaH_get(reg, &key));
  }
  // upvalues of the running host closure
  TObject* func = L->base - 1;
  // The remaining pseudo-indices name upvalues, LUA_GLOBALSINDEX - 1 being upvalue 1; only a
  // running host closure has them, and a number past its upvalue count reads as absent.
  if (!ttisfunction(func) || !clvalue(func)->c.isC) return nullptr;
  int n = LUA_GLOBALSINDEX - idx;
  return n <= clvalue(func)->c.nupvalues ? &clvalue(func)->c.upvalue[n - 1] : nullptr;
}

// A value that must exist (caller error otherwise): absent reads as nil.
inline TObject* index2value(lua_State* L, int idx) {
  // Used where the slot is dereferenced, so a bad index reads nil instead of a null pointer.
  TObject* o = index2adr(L, idx);
  return o ? o : const_cast<TObject*>(luaO_nilobject);
}

}  // namespace

// ---- state ----

lua_State* lua_newthread(lua_State* L) {
  luaC_checkGC(L);
  lua_State* L1 = luaE_newthread(L);
  api_reserve(L);
  setthvalue(L->top, L1);
  api_incr_top(L);
  return L1;
}

// ---- stack ----

int lua_gettop(lua_State* L) { return cast(int, L->top - L->base); }

// A non-negative idx sets the exact count, padding new slots with nil: settop(5) over two values
// pushes three nils. A negative idx is relative: -1 keeps the top, -3 pops two.
void lua_settop(lua_State* L, int idx) {
  if (idx >= 0) {
    while (L->top < L->base + idx) {
      api_reserve(L);
      setnilvalue(L->top++);
    }
    L->top = L->base + idx;
  } else {
    L->top += idx + 1;  // `subtract' index (index is negative)
  }
}

// Shifts everything above the slot down one; an absent index leaves the stack untouched rather
// than popping.
void lua_remove(lua_State* L, int idx) {
  StkId p = index2adr(L, idx);
  if (p == nullptr) return;
  while (++p < L->top) setobjs2s(p - 1, p);
  L->top--;
}

// Rotates the top value into the slot: everything from p upward moves up one and the old top lands
// at p, so inserting at 1 in [a, b, c] gives [c, a, b].
void lua_insert(lua_State* L, int idx) {
  StkId p = index2adr(L, idx);
  if (p == nullptr) return;
  for (StkId q = L->top; q > p; q--) setobjs2s(q, q - 1);
  setobjs2s(p, L->top);
}

void lua_replace(lua_State* L, int idx) {
  if (idx < LUA_REGISTRYSLOTBASE) {
    // A registry slot: write into the registry, creating the slot when absent,
    // so the shared nil is never written.
    long long k = static_cast<long long>(LUA_REGISTRYSLOTBASE) - idx;
    TObject key;
    setnvalue(&key, static_cast<lua_Number>(k));
    setobj2t(luaH_set(L, hvalue(registry(L)), &key), L->top - 1);
    L->top--;
    return;
  }
  // Other indices are written in place; an absent one drops the value without storing it, since
  // the top is popped either way.
  TObject* o = index2adr(L, idx);
  if (o != nullptr) setobj(o, L->top - 1);
  L->top--;
}

void lua_pushvalue(lua_State* L, int idx) {
  api_reserve(L);
  setobj2s(L->top, index2value(L, idx));
  api_incr_top(L);
}

// Refuses negative sizes and requests that would take the frame past LUA_MAXCSTACK; on success it
// also raises the call's stack limit so the reserved slots count as inside the frame.
int lua_checkstack(lua_State* L, int size) {
  if (size < 0 || (L->top - L->base + size) > LUA_MAXCSTACK) return 0;
  luaD_checkstack(L, size);
  if (L->ci->top < L->top + size) L->ci->top = L->top + size;
  return 1;
}

// Lowers the source top first, then copies the n values that now sit just above it, deepest first,
// so their order is kept on the destination.
void lua_xmove(lua_State* from, lua_State* to, int n) {
  if (from == to) return;
  from->top -= n;
  for (int i = 0; i < n; i++) {
    api_reserve(to);
    setobj2s(to->top, from->top + i);
    api_incr_top(to);
  }
}

// ---- access ----

int lua_type(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  return o == nullptr ? LUA_TNONE : ttype(o);
}

// Tags outside 0..LUA_TWSTRING have no name here and read as ?.
const char* lua_typename(lua_State*, int t) {
  if (t == LUA_TNONE) return "no value";
  if (t < 0 || t > LUA_TWSTRING) return "?";
  return luaT_typenames[t];
}

int lua_iscfunction(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  return o != nullptr && iscfunction(o);
}

// A string that converts counts as a number; the converted value goes to the scratch object, so
// the slot keeps its type.
int lua_isnumber(lua_State* L, int idx) {
  TObject n;
  const TObject* o = index2adr(L, idx);
  return o != nullptr && tonumber(o, &n);
}

// Numbers count because lua_tostring converts them.
int lua_isstring(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  return t == LUA_TSTRING || t == LUA_TNUMBER || t == LUA_TWSTRING;
}

int lua_isuserdata(lua_State* L, int idx) {
  const TObject* o = index2adr(L, idx);
  return o != nullptr && (ttisuserdata(o) || ttislightuserdata(o));
}

int lua_rawequal(lua_State* L, int index1, int index2) {
  StkId o1 = index2adr(L, index1);
  StkId o2 = index2adr(L, index2);
  return (o1 == nullptr || o2 == nullptr) ? 0 : luaO_rawequalObj(o1, o2);
}

// Absent indices compare unequal rather than raising; unlike lua_rawequal, this comparison may run
// metamethods.
int lua_equal(lua_State* L, int index1, int index2) {
  StkId o1 = index2adr(L, index1);
  StkId o2 = index2adr(L, index2);
  return (o1 == nullptr || o2 == nullptr) ? 0 : equalobj(L, o1, o2);
}

int lua_lessthan(lua_State* L, int index1, int index2) {
  StkId o1 = index2adr(L, index1);
  StkId o2 = index2adr(L, index2);
  return (o1 == nullptr || o2 == nullptr) ? 0 : luaV_lessthan(L, o1, o2);
}

// 0 comes back both for a real 0 and for a value that does not convert; lua_isnumber tells them
// apart.
lua_Number lua_tonumber(lua_State* L, int idx) {
  TObject n;
  const TObject* o = index2adr(L, idx);
  if (o != nullptr && tonumber(o, &n)) return nvalue(o);
  return 0;
}

int lua_toboolean(lua_State* L, int idx) {
  const TObject* o = index2adr(L, idx);
  return (o != nullptr) && !l_isfalse(o);
}

// A number is replaced in its slot by its string form, so the value at idx changes type; the
// collection check runs only after the pointer is read.
const char* lua_tostring(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  if (o == nullptr) return nullptr;
  if (ttisstring(o)) return svalue(o);
  if (!ttisnumber(o)) return nullptr;
  luaV_tostring(L, o);
  const char* s = svalue(o);  // the string stays anchored in the slot
  luaC_checkGC(L);
  return s;
}

// Converts a number to a wide string in place, as lua_tostring does for narrow ones, but with no
// collection check afterwards.
const lua_WChar* lua_towstring(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  if (o == nullptr) return nullptr;
  if (ttiswstring(o)) return wsvalue(o);
  if (!ttisnumber(o)) return nullptr;
  luaV_towstring(L, o);
  return wsvalue(o);
}

// Strings of either width report their stored length; a number is first turned into a narrow
// string in place, so this call also changes the slot's type.
size_t lua_strlen(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  if (o == nullptr) return 0;
  if (ttisstring(o) || ttiswstring(o)) return tsvalue(o)->len;
  if (!ttisnumber(o)) return 0;
  luaV_tostring(L, o);
  size_t l = tsvalue(o)->len;
  luaC_checkGC(L);
  return l;
}

lua_CFunction lua_tocfunction(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  return (o == nullptr || !iscfunction(o)) ? nullptr : clvalue(o)->c.f;
}

void* lua_touserdata(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  if (o == nullptr) return nullptr;
  switch (ttype(o)) {
    case LUA_TUSERDATA: {
      Udata* u = uvalue(o);
      // A boxed userdata holds a host pointer in its block; that pointer is returned instead of
      // the block's address.
      if (udata_isboxed(u)) {
        void* p;
        memcpy(&p, udata_block(u), sizeof(void*));
        return p;
      }
      return udata_block(u);
    }
    case LUA_TLIGHTUSERDATA:
      return pvalue(o);
    default:
      return nullptr;
  }
}

lua_State* lua_tothread(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  return (o == nullptr || !ttisthread(o)) ? nullptr : thvalue(o);
}

const void* lua_topointer(lua_State* L, int idx) {
  StkId o = index2adr(L, idx);
  if (o == nullptr) return nullptr;
  switch (ttype(o)) {
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TTHREAD:
      return gcvalue(o);
    case LUA_TUSERDATA:
    case LUA_TLIGHTUSERDATA:
      // Goes through lua_touserdata, so a boxed userdata yields its host pointer, not the object's
      // address.
      return lua_touserdata(L, idx);
    default:
      return nullptr;
  }
}

// ---- push ----

void lua_pushnil(lua_State* L) {
  api_reserve(L);
  setnilvalue(L->top);
  api_incr_top(L);
}

void lua_pushnumber(lua_State* L, lua_Number n) {
  api_reserve(L);
  setnvalue(L->top, n);
  api_incr_top(L);
}

void lua_pushlstring(lua_State* L, const char* s, size_t len) {
  // Collection is checked before the string exists, and the new string is anchored on the stack
  // right after it is made.
  luaC_checkGC(L);
  TString* ts = luaS_newlstr(L, s, len);
  api_reserve(L);
  setsvalue2s(L->top, ts);
  api_incr_top(L);
}

void lua_pushstring(lua_State* L, const char* s) {
  // A null pointer pushes nil instead of reaching strlen.
  if (s == nullptr)
    lua_pushnil(L);
  else
    lua_pushlstring(L, s, strlen(s));
}

void lua_pushwlstring(lua_State* L, const lua_WChar* s, size_t len) {
  TString* ts = luaS_newwlstr(L, s, len);
  api_reserve(L);
  setwsvalue(L->top, ts);
  api_incr_top(L);
}

void lua_pushwstring(lua_State* L, const lua_WChar* s) {
  if (s == nullptr) {
    lua_pushnil(L);
    return;
  }
  // Counts units up to the 0 terminator, then pushes that many.
  size_t n = 0;
  while (s[n] != 0) n++;
  lua_pushwlstring(L, s, n);
}

const char* lua_pushvfstring(lua_State* L, const char* fmt, va_list argp) {
  luaC_checkGC(L);
  return luaO_pushvfstring(L, fmt, argp);
}

const char* lua_pushfstring(lua_State* L, const char* fmt, ...) {
  luaC_checkGC(L);
  va_list argp;
  va_start(argp, fmt);
  // The formatted string stays on the stack; the returned pointer is its contents.
  const char* ret = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  return ret;
}

void lua_pushcclosure(lua_State* L, lua_CFunction fn, int n) {
  // The collection check runs while the upvalues are still on the stack. They are taken in stack
  // order, so with [x, y] on top x is upvalue 1 and y upvalue 2, and the closure takes the slot x
  // used.
  luaC_checkGC(L);
  Closure* cl = luaF_newCclosure(L, n);
  cl->c.f = fn;
  L->top -= n;
  while (n--) setobj2n(&cl->c.upvalue[n], L->top + n);
  api_reserve(L);
  setclvalue(L->top, cl);
  api_incr_top(L);
}

void lua_pushboolean(lua_State* L, int b) {
  api_reserve(L);
  setbvalue(L->top, (b != 0));  // ensure that true is 1
  api_incr_top(L);
}

void lua_pushlightuserdata(lua_State* L, void* p) {
  api_reserve(L);
  setpvalue(L->top, p);
  api_incr_top(L);
}

void lua_pushboxedpointer(lua_State* L, void* p) {
  // Wraps p in a userdata whose block stores the pointer, which lua_touserdata hands back.
  Udata* u = luaS_newboxed(L, p);
  api_reserve(L);
  setuvalue(L->top, u);
  api_incr_top(L);
}

// ---- get ----

void lua_gettable(lua_State* L, int idx) {
  // The key on top is replaced by the value, metamethods included; the stack size does not change.
  StkId t = index2value(L, idx);
  const TObject* v = luaV_gettable(L, t, L->top - 1, 0);
  setobj2s(L->top - 1, v);
}

void lua_rawget(lua_State* L, int idx) {
  StkId t = index2value(L, idx);
  // Raw lookup with no metamethods; the target is taken to be a table.
  setobj2s(L->top - 1, luaH_get(hvalue(t), L->top - 1));
}

void lua_rawgeti(lua_State* L, int idx, int n) {
  api_reserve(L);
  StkId o = index2value(L, idx);
  setobj2s(L->top, luaH_getnum(hvalue(o), n));
  api_incr_top(L);
}

void lua_newtable(lua_State* L) {
  luaC_checkGC(L);
  Table* t = luaH_new(L, 0, 0);
  api_reserve(L);
  sethvalue(L->top, t);
  api_incr_top(L);
}

int lua_getmetatable(lua_State* L, int objindex) {
  StkId obj = index2adr(L, objindex);
  // Returns 0 and pushes nothing when the index is absent or the value has no metatable.
  if (obj == nullptr) return 0;
  Table* mt = luaT_getmetatable(L, obj);
  if (mt == nullptr) return 0;
  api_reserve(L);
  sethvalue(L->top, mt);
  api_incr_top(L);
  return 1;
}

void lua_getdefaultmetatable(lua_State* L, int tag) {
  api_reserve(L);
  // Out-of-range tags push nil, so the stack still grows by one.
  if (tag < 0 || tag >= NUM_TAGS)
    setnilvalue(L->top);
  else
    setobj2s(L->top, &G(L)->typemeta[tag]);
  api_incr_top(L);
}

void lua_getfenv(lua_State* L, int idx) {
  api_reserve(L);
  StkId o = index2value(L, idx);
  // Lua functions report their own globals; host functions and non-functions report the running
  // thread's globals table.
  if (isLfunction(o))
    setobj2s(L->top, &clvalue(o)->l.g);
  else
    setobj2s(L->top, gt(L));
  api_incr_top(L);
}

void* lua_newuserdata(lua_State* L, size_t size) {
  luaC_checkGC(L);
  Udata* u = luaS_newudata(L, size);
  api_reserve(L);
  setuvalue(L->top, u);
  api_incr_top(L);
  // Callers fill this block; the userdata stays on the stack, which keeps the block alive.
  return udata_block(u);
}

// ---- set ----

void lua_settable(lua_State* L, int idx) {
  StkId t = index2value(L, idx);
  // Key and value are the top two values; the assignment may run metamethods, and both are popped
  // after it.
  luaV_settable(L, t, L->top - 2, L->top - 1);
  L->top -= 2;  // pop index and value
}

void lua_rawset(lua_State* L, int idx) {
  StkId t = index2value(L, idx);
  setobj2t(luaH_set(L, hvalue(t), L->top - 2), L->top - 1);
  L->top -= 2;
}

void lua_rawseti(lua_State* L, int idx, int n) {
  StkId o = index2value(L, idx);
  setobj2t(luaH_setnum(L, hvalue(o), n), L->top - 1);
  L->top--;
}

int lua_setmetatable(lua_State* L, int objindex) {
  StkId obj = index2value(L, objindex);
  StkId mt = L->top - 1;
  Table* t;
  // nil installs the state's default metatable rather than clearing it, and any other non-table
  // value changes nothing. Only tables and full userdata take a metatable; the value on top is
  // popped in all cases.
  if (ttisnil(mt))
    t = G(L)->defaultmeta;
  else if (ttistable(mt))
    t = hvalue(mt);
  else
    t = nullptr;
  int res = 0;
  if (t != nullptr) {
    if (ttistable(obj)) {
      hvalue(obj)->metatable = t;
      res = 1;
    } else if (ttisuserdata(obj)) {
      uvalue(obj)->metatable = t;
      res = 1;
    }
  }
  L->top--;
  return res;
}

void lua_setdefaultmetatable(lua_State* L, int tag) {
  StkId mt = L->top - 1;
  // Stores a tag's default metatable only when the value is a table and the tag in range; the
  // value is popped either way.
  if (ttistable(mt) && tag >= 0 && tag < NUM_TAGS) setobj(&G(L)->typemeta[tag], mt);
  L->top--;
}

int lua_setfenv(lua_State* L, int idx) {
  StkId o = index2value(L, idx);
  int res = 0;
  // Only a Lua function given a table changes; the result says whether the table was stored.
  if (ttistable(L->top - 1) && isLfunction(o)) {
    setobj(&clvalue(o)->l.g, L->top - 1);
    res = 1;
  }
  L->top--;
  return res;
}

// ---- calls ----

void lua_call(lua_State* L, int nargs, int nresults) {
  // The function sits just below its nargs arguments.
  StkId func = L->top - (nargs + 1);
  luaD_call(L, func, nresults);
}

namespace {

// Carries the call's arguments through luaD_pcall's opaque pointer.
struct CallS {
  StkId func;
  int nresults;
};

void f_call(lua_State* L, void* ud) {
  CallS* c = static_cast<CallS*>(ud);
  luaD_call(L, c->func, c->nresults);
}

struct CCallS {
  lua_CFunction func;
  void* ud;
};

// Wraps the host function in a closure with no upvalues and calls it with ud as its single
// light-userdata argument, discarding results.
void f_Ccall(lua_State* L, void* ud) {
  CCallS* c = static_cast<CCallS*>(ud);
  Closure* cl = luaF_newCclosure(L, 0);
  cl->c.f = c->func;
  setclvalue(L->top, cl);  // push function
  incr_top(L);
  setpvalue(L->top, c->ud);  // push only argument
  incr_top(L);
  luaD_call(L, L->top - 2, 0);
}

}  // namespace

int lua_pcall(lua_State* L, int nargs, int nresults, int errfunc) {
  ptrdiff_t func = 0;
  // Handler 0 means none. Only an index that resolves to a stack slot below top counts, so
  // pseudo-indices and absent indices leave no handler; offsets rather than pointers are saved
  // because the call may move the stack.
  if (errfunc != 0) {
    StkId o = index2adr(L, errfunc);
    if (o != nullptr && o >= L->stack && o < L->top) func = savestack(L, o);  // stack slots only
  }
  CallS c;
  c.func = L->top - (nargs + 1);  // function to be called
  c.nresults = nresults;
  return luaD_pcall(L, f_call, &c, savestack(L, c.func), func);
}

int lua_cpcall(lua_State* L, lua_CFunction func, void* ud) {
  CCallS c;
  c.func = func;
  c.ud = ud;
  // The top at entry is the restore point passed to luaD_pcall.
  return luaD_pcall(L, f_Ccall, &c, savestack(L, L->top), 0);
}

// ---- collector ----

int lua_getgcthreshold(lua_State* L) {
  lu_mem t = G(L)->GCthreshold;
  // The threshold is kept in bytes and reported in kilobytes, e.g. 2097152 bytes reports 2048;
  // from 0xFFFFFFFF bytes up, including no threshold, it reports 4194303.
  return t >= 0xFFFFFFFFu ? 4194303 : static_cast<int>(t >> 10);
}

int lua_getgccount(lua_State* L) {
  lu_mem n = G(L)->nblocks >> 10;
  // Capped at INT_MAX so a huge count cannot turn negative.
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

void lua_setgcthreshold(lua_State* L, int newthreshold) {
  // The unsigned cast sends negatives past the limit too, so a negative value and anything over
  // 4194303 both remove the threshold; 2048 becomes 2048 << 10 = 2097152 bytes, and the check
  // afterwards lets a lowered threshold collect at once.
  if (static_cast<unsigned>(newthreshold) > 4194303u)
    G(L)->GCthreshold = static_cast<lu_mem>(-1);  // no threshold
  else
    G(L)->GCthreshold = static_cast<lu_mem>(newthreshold) << 10;
  luaC_checkGC(L);
}

// ---- miscellaneous ----

const char* lua_version(void) { return LUA_VERSION; }

int lua_error(lua_State* L) { luaG_errormsg(L); }

int lua_next(lua_State* L, int idx) {
  api_reserve(L);
  StkId t = index2value(L, idx);
  // The key on top is replaced by the next key and its value is pushed above it; at the end the
  // key is popped, so a walk started with nil on top leaves the stack as it began.
  int more = luaH_next(L, hvalue(t), L->top - 1);
  if (more) {
    api_incr_top(L);
  } else {  // no more elements
    L->top -= 1;  // remove key
  }
  return more;
}

void lua_concat(lua_State* L, int n) {
  // Joins the top n values into one in place of the first; negative n, like 1, changes nothing.
  if (n >= 2) {
    luaC_checkGC(L);
    luaV_concat(L, n, cast(int, L->top - L->base) - 1);
    L->top -= (n - 1);
  } else if (n == 0) {  // push empty string
    api_reserve(L);
    setsvalue2s(L->top, luaS_newlstr(L, nullptr, 0));
    api_incr_top(L);
  }
  // else n == 1: nothing to do
}

int lua_tablesize(lua_State* L, int idx) {
  StkId t = index2adr(L, idx);
  // Absent indices and non-tables report 0.
  if (t == nullptr || !ttistable(t)) return 0;
  return luaH_tablesize(L, hvalue(t));
}
