// Values and the collectable objects of the script runtime.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "lua.h"

typedef uint8_t lu_byte;
typedef uint32_t lu_int32;
typedef size_t lu_mem;    // byte counts of the allocator and the collector
typedef uint32_t Instruction;

#define cast(t, exp) ((t)(exp))

// Tags used only inside the runtime.
#define LUA_TPROTO 10
#define LUA_TUPVAL 11
// Tags that own a per-type default metatable entry (0..10).
#define NUM_TAGS 11

union GCObject;

// Common header of every collectable object.
#define CommonHeader \
  GCObject* next;    \
  lu_byte tt;        \
  lu_byte marked

struct GCheader {
  CommonHeader;
};

union Value {
  GCObject* gc;
  void* p;
  lua_Number n;
  int b;
};

struct TObject {
  int tt;
  // In a table node's key: a narrow string key's hash, so that placing keys
  // needs no read of the string. Elsewhere unused.
  lu_int32 keyhash;
  Value value;
};

typedef TObject* StkId;

// Type tests and accessors.
#define ttype(o) ((o)->tt)
#define ttisnil(o) (ttype(o) == LUA_TNIL)
#define ttisnumber(o) (ttype(o) == LUA_TNUMBER)
#define ttisstring(o) (ttype(o) == LUA_TSTRING)
#define ttiswstring(o) (ttype(o) == LUA_TWSTRING)
#define ttistable(o) (ttype(o) == LUA_TTABLE)
#define ttisfunction(o) (ttype(o) == LUA_TFUNCTION)
#define ttisboolean(o) (ttype(o) == LUA_TBOOLEAN)
#define ttisuserdata(o) (ttype(o) == LUA_TUSERDATA)
#define ttisthread(o) (ttype(o) == LUA_TTHREAD)
#define ttislightuserdata(o) (ttype(o) == LUA_TLIGHTUSERDATA)
#define iscollectable(o) (ttype(o) >= LUA_TSTRING)

#define gcvalue(o) ((o)->value.gc)
#define pvalue(o) ((o)->value.p)
#define nvalue(o) ((o)->value.n)
#define tsvalue(o) (&(o)->value.gc->ts)
#define uvalue(o) (&(o)->value.gc->u)
#define clvalue(o) (&(o)->value.gc->cl)
#define hvalue(o) (&(o)->value.gc->h)
#define bvalue(o) ((o)->value.b)
#define thvalue(o) (&(o)->value.gc->th)

#define l_isfalse(o) (ttisnil(o) || (ttisboolean(o) && bvalue(o) == 0))

#define obj2gco(v) (reinterpret_cast<GCObject*>(v))

// Setters. A value is two words; plain copies keep it cheap.
#define setnvalue(obj, x) \
  { TObject* i_o = (obj); i_o->tt = LUA_TNUMBER; i_o->value.n = (x); }
#define chgnvalue(obj, x) ((obj)->value.n = (x))
#define setpvalue(obj, x) \
  { TObject* i_o = (obj); i_o->tt = LUA_TLIGHTUSERDATA; i_o->value.p = (x); }
#define setbvalue(obj, x) \
  { TObject* i_o = (obj); i_o->tt = LUA_TBOOLEAN; i_o->value.b = (x); }
#define setsvalue(obj, x) \
  { TObject* i_o = (obj); i_o->tt = LUA_TSTRING; i_o->value.gc = obj2gco(x); }
#define setwsvalue(obj, x) \
  { TObject* i_o = (obj); i_o->tt = LUA_TWSTRING; i_o->value.gc = obj2gco(x); }
// Sets a string or wide string by the object's own tag.
#define setanysvalue(obj, x) \
  { TObject* i_o = (obj); TString* i_s = (x); i_o->tt = i_s->tt; i_o->value.gc = obj2gco(i_s); }
#define setuvalue(obj, x) \
  { TObject* i_o = (obj); i_o->tt = LUA_TUSERDATA; i_o->value.gc = obj2gco(x); }
#define setthvalue(obj, x) \
  { TObject* i_o = (obj); i_o->tt = LUA_TTHREAD; i_o->value.gc = obj2gco(x); }
#define setclvalue(obj, x) \
  { TObject* i_o = (obj); i_o->tt = LUA_TFUNCTION; i_o->value.gc = obj2gco(x); }
#define sethvalue(obj, x) \
  { TObject* i_o = (obj); i_o->tt = LUA_TTABLE; i_o->value.gc = obj2gco(x); }
#define setnilvalue(obj) ((obj)->tt = LUA_TNIL)

#define setobj(obj1, obj2) (*(obj1) = *(obj2))
// Aliases naming the direction of a copy (stack, table, new slot); all plain copies.
#define setobjs2s setobj
#define setobj2s setobj
#define setsvalue2s setsvalue
#define setobjt2t setobj
#define setobj2t setobj
#define setobj2n setobj
#define setsvalue2n setsvalue
#define setttype(obj, t) ((obj)->tt = (t))

// Strings and wide strings: the header is followed by the bytes (or 16-bit
// units) and one terminating zero that the length does not count.
struct TString {
  CommonHeader;
  lu_byte reserved;  // 1..22 for reserved words of the lexer
  lu_int32 hash;
  size_t len;        // bytes, or units for a wide string
};

#define getstr(ts) ((char*)((ts) + 1))
#define getwstr(ts) ((lua_WChar*)((ts) + 1))
#define svalue(o) getstr(tsvalue(o))
#define wsvalue(o) getwstr(tsvalue(o))

struct Table;

// Full userdata; the block follows the header, aligned for a double.
// An odd length marks a boxed pointer whose block holds one pointer.
struct Udata {
  CommonHeader;
  Table* metatable;
  size_t len;
};
static_assert(sizeof(Udata) % 16 == 0, "userdata block must stay aligned");

#define udata_block(u) (reinterpret_cast<void*>((u) + 1))
#define udata_isboxed(u) (((u)->len & 1) != 0)

// Function prototypes.
struct LocVar {
  TString* varname;
  int startpc;  // first point where the variable is active
  int endpc;    // first point where it is dead
};

struct Proto {
  CommonHeader;
  TObject* k;  // constants
  Instruction* code;
  Proto** p;   // nested functions
  int* lineinfo;
  LocVar* locvars;
  TString** upvalues;  // upvalue names
  TString* source;
  int sizeupvalues;
  int sizek;
  int sizecode;
  int sizelineinfo;
  int sizep;
  int sizelocvars;
  int lineDefined;
  GCObject* gclist;
  lu_byte nups;
  lu_byte numparams;
  lu_byte is_vararg;
  lu_byte maxstacksize;
};

// Upvalues: v points at a stack slot while open, at value once closed. While
// open, next links the thread's open list (ordered by slot, highest first).
struct UpVal {
  CommonHeader;
  TObject* v;
  TObject value;
};

// Closures.
#define ClosureHeader \
  CommonHeader;       \
  lu_byte isC;        \
  lu_byte nupvalues;  \
  GCObject* gclist

struct CClosure {
  ClosureHeader;
  lua_CFunction f;
  TObject upvalue[1];
};

struct LClosure {
  ClosureHeader;
  Proto* p;
  TObject g;  // globals table
  UpVal* upvals[1];
};

union Closure {
  CClosure c;
  LClosure l;
};

#define iscfunction(o) (ttype(o) == LUA_TFUNCTION && clvalue(o)->c.isC)
#define isLfunction(o) (ttype(o) == LUA_TFUNCTION && !clvalue(o)->c.isC)

// Tables.
struct Node {
  TObject i_key;
  TObject i_val;
  Node* next;
};

struct Table {
  CommonHeader;
  lu_byte flags;      // bit e set: this table, as a metatable, has no field for event e;
                      // bit 7 (TMFLAG_NOPROTECT): no "__metatable" field
  lu_byte lsizenode;  // log2 of the node count
  lu_int32 nodemask;  // node count - 1: a hash's node, read in one load
  Table* metatable;   // never null
  TObject* array;
  Node* node;
  Node* firstfree;    // free nodes are searched below this one
  GCObject* gclist;
  int sizearray;
};

// The mask sits in the header's padding: a table's size, which the byte
// counts include, is what it was without it.
static_assert(offsetof(Table, metatable) == 2 * sizeof(void*), "Table's header must not grow");

#define lmod(s, size) (cast(int, (s) & ((size) - 1)))
// The node of a hash in t's node vector.
#define hashnode(t, h) (&(t)->node[(h) & (t)->nodemask])
#define twoto(x) (1 << (x))
#define sizenode(t) (twoto((t)->lsizenode))

// Array sizes travel through NEWTABLE as a one-byte float: (b & 7) << (b >> 3).
#define fb2int(x) ((static_cast<uint64_t>((x) & 7)) << ((x) >> 3))

extern const TObject luaO_nilobject_;
#define luaO_nilobject (&luaO_nilobject_)

int luaO_log2(unsigned int x);
int luaO_int2fb(unsigned int x);
int luaO_rawequalObj(const TObject* t1, const TObject* t2);
int luaO_str2d(const char* s, lua_Number* result);
int luaO_wstr2d(const lua_WChar* s, lua_Number* result);

const char* luaO_pushvfstring(lua_State* L, const char* fmt, va_list argp);
const char* luaO_pushfstring(lua_State* L, const char* fmt, ...);
void luaO_chunkid(char* out, const char* source, int len);

// Number formatting shared by every number-to-text conversion.
#define LUA_NUMBER_FMT "%.14g"
#define MAXNUMBER2STR 32
// Writes the LUA_NUMBER_FMT text of n into s (MAXNUMBER2STR bytes) and returns its length.
int luaO_number2str(char* s, lua_Number n);
#define lua_number2str(s, n) luaO_number2str((s), (n))
// The same text written so that it ends just before end, with no terminator
// (end has MAXNUMBER2STR - 1 bytes of room before it); returns its length.
int luaO_number2strbefore(char* end, lua_Number n);

// Explicit double-to-integer conversions: values that do not fit give the
// documented fallback instead of an undefined cast.
// Truncates toward zero into an int; sets *ok to whether the value fit.
inline int luaO_num2int(lua_Number n, bool* ok) {
  if (n >= -2147483648.0 && n < 2147483648.0) {  // false for NaN
    *ok = true;
    return static_cast<int>(n);
  }
  *ok = false;
  return 0;
}
// Truncates toward zero; out of range (or NaN) gives INT64_MIN (only bit 63 set).
inline int64_t luaO_num2int64(lua_Number n) {
  if (n > -9223372036854775808.0 && n < 9223372036854775808.0) return static_cast<int64_t>(n);
  return INT64_MIN;
}
// Clamps into int after truncation (NaN gives 0).
inline int luaO_num2intclamp(lua_Number n) {
  if (!(n == n)) return 0;
  if (n <= -2147483648.0) return INT32_MIN;
  if (n >= 2147483647.0) return INT32_MAX;
  return static_cast<int>(n);
}
