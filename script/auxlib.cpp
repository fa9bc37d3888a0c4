// Auxiliary library: the support layer every script library and binding uses.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "gc.h"
#include "lauxlib.h"
#include "metamethods.h"
#include "state.h"
#include "tables.h"

// ---- Number conversions ---------------------------------------------------

int luaL_num2int(lua_Number n) {
  // NaN compares unequal to itself and maps to 0; values past the int range clamp, the rest
  // truncate toward zero, so -3.9 gives -3.
  if (n != n) return 0;
  if (n <= -2147483648.0) return INT_MIN;
  if (n >= 2147483647.0) return INT_MAX;
  return static_cast<int>(n);
}

uint32_t luaL_num2u32(lua_Number n) {
  int64_t v;
  // Wraps modulo 2^32 through a 64-bit integer: -1.0 gives 0xFFFFFFFF and 4294967296.0 gives 0.
  // NaN and values outside the int64 range take INT64_MIN, whose low 32 bits are 0.
  if (n >= -9223372036854775808.0 && n < 9223372036854775808.0)
    v = static_cast<int64_t>(n);
  else
    v = INT64_MIN;
  return static_cast<uint32_t>(static_cast<uint64_t>(v));
}

// ---- Errors and argument checks -------------------------------------------

void luaL_where(lua_State* L, int level) {
  lua_Debug ar;
  // Pushes a source:line prefix, or an empty string when the level does not exist or has no
  // current line, so callers can always concatenate.
  if (lua_getstack(L, level, &ar)) {
    lua_getinfo(L, "Snl", &ar);
    if (ar.currentline > 0) {
      lua_pushfstring(L, "%s:%d: ", ar.short_src, ar.currentline);
      return;
    }
  }
  lua_pushstring(L, "");
}

int luaL_error(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  // Level 1 is the caller of the running function, so a host function's error points at the script
  // line that called it.
  luaL_where(L, 1);
  lua_pushvfstring(L, fmt, argp);
  va_end(argp);
  lua_concat(L, 2);
  lua_error(L);
  // lua_error raises; this only satisfies the declaration.
  for (;;) {
  }
}

int luaL_argerror(lua_State* L, int narg, const char* extramsg) {
  lua_Debug ar;
  const char* name = nullptr;
  const char* namewhat = "";
  if (lua_getstack(L, 0, &ar)) {
    lua_getinfo(L, "n", &ar);
    name = ar.name;
    if (ar.namewhat) namewhat = ar.namewhat;
  }
  // In a method call the receiver is argument 1, so numbers shift down to match the script: in
  // obj:f(x) a bad x, argument 2, is reported as #1, and argument 1 as a bad self.
  if (std::strcmp(namewhat, "method") == 0) {
    narg--;
    if (narg == 0)
      return luaL_error(L, "calling `%s' on bad self (%s)", name ? name : "?", extramsg);
  }
  return luaL_error(L, "bad argument #%d to `%s' (%s)", narg, name ? name : "?", extramsg);
}

int luaL_typerror(lua_State* L, int narg, const char* tname) {
  // The message stays on the stack; luaL_argerror raises, so nothing pops it.
  const char* msg =
      lua_pushfstring(L, "%s expected, got %s", tname, lua_typename(L, lua_type(L, narg)));
  return luaL_argerror(L, narg, msg);
}

static void tag_error(lua_State* L, int narg, int tag) {
  luaL_typerror(L, narg, lua_typename(L, tag));
}

void luaL_checkstack(lua_State* L, int space, const char* mes) {
  if (!lua_checkstack(L, space)) luaL_error(L, "stack overflow (%s)", mes);
}

void luaL_checktype(lua_State* L, int narg, int t) {
  if (lua_type(L, narg) != t) tag_error(L, narg, t);
}

void luaL_checkany(lua_State* L, int narg) {
  if (lua_type(L, narg) == LUA_TNONE) luaL_argerror(L, narg, "value expected");
}

const char* luaL_checklstring(lua_State* L, int narg, size_t* len) {
  // A number argument is converted in place, so its slot becomes a string before the length is
  // read.
  const char* s = lua_tostring(L, narg);
  if (!s) tag_error(L, narg, LUA_TSTRING);
  if (len) *len = lua_strlen(L, narg);
  return s;
}

const char* luaL_optlstring(lua_State* L, int narg, const char* def, size_t* len) {
  if (lua_isnoneornil(L, narg)) {
    // A null default has length 0.
    if (len) *len = def ? std::strlen(def) : 0;
    return def;
  }
  return luaL_checklstring(L, narg, len);
}

const lua_WChar* luaL_checkwlstring(lua_State* L, int narg, size_t* len) {
  const lua_WChar* s = lua_towstring(L, narg);
  if (!s) luaL_typerror(L, narg, "wstring");
  if (len) *len = lua_strlen(L, narg);
  return s;
}

lua_Number luaL_checknumber(lua_State* L, int narg) {
  lua_Number d = lua_tonumber(L, narg);
  // lua_tonumber returns 0 for unconvertible values too, so only a 0 result needs the second
  // check.
  if (d == 0 && !lua_isnumber(L, narg)) tag_error(L, narg, LUA_TNUMBER);
  return d;
}

lua_Number luaL_optnumber(lua_State* L, int narg, lua_Number def) {
  if (lua_isnoneornil(L, narg)) return def;
  return luaL_checknumber(L, narg);
}

// ---- Named metatables -----------------------------------------------------

int luaL_newmetatable(lua_State* L, const char* tname) {
  // The registry maps the name to the metatable and the metatable back to the name, the entry
  // luaL_checkudata reads. A taken name returns 0 with the existing entry pushed; otherwise 1 with
  // the new table pushed.
  lua_pushstring(L, tname);
  lua_rawget(L, LUA_REGISTRYINDEX);
  if (!lua_isnil(L, -1)) return 0;
  lua_pop(L, 1);
  lua_newtable(L);
  lua_pushstring(L, tname);
  lua_pushvalue(L, -2);
  lua_rawset(L, LUA_REGISTRYINDEX);
  lua_pushvalue(L, -1);
  lua_pushstring(L, tname);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 1;
}

void luaL_getmetatable(lua_State* L, const char* tname) {
  lua_pushstring(L, tname);
  lua_rawget(L, LUA_REGISTRYINDEX);
}

void* luaL_checkudata(lua_State* L, int ud, const char* tname) {
  // The metatable is swapped for the name it is registered under and compared with tname; with no
  // metatable or a mismatch the result is null and the stack is as before.
  if (!lua_getmetatable(L, ud)) return nullptr;
  lua_rawget(L, LUA_REGISTRYINDEX);
  const char* tn = lua_tostring(L, -1);
  if (tn && std::strcmp(tn, tname) == 0) {
    lua_pop(L, 1);
    return lua_touserdata(L, ud);
  }
  lua_pop(L, 1);
  return nullptr;
}

int luaL_getmetafield(lua_State* L, int obj, const char* event) {
  if (!lua_getmetatable(L, obj)) return 0;
  // Looked up without interning the name; the collection check that pushing
  // the name made stays.
  luaC_checkGC(L);
  Table* mt = hvalue(L->top - 1);
  const size_t l = std::strlen(event);
  // "__metatable" (11 bytes) is read through luaT_getprotection; any other name uses a raw string
  // lookup. A hit replaces the metatable in its slot and returns 1; a miss pops it.
  const TObject* v = l == 11 && std::memcmp(event, "__metatable", 11) == 0 ? luaT_getprotection(mt)
                                                                            : luaH_getlstr(mt, event, l);
  if (ttisnil(v)) {
    lua_pop(L, 1);
    return 0;
  }
  setobj2s(L->top - 1, v);  // in place of the metatable
  return 1;
}

int luaL_callmeta(lua_State* L, int obj, const char* event) {
  // A relative index is made absolute before anything is pushed, since each push shifts it: with
  // three values, -1 becomes 3. Pseudo-indices pass through; the single result is left on top.
  if (obj < 0 && obj > LUA_REGISTRYINDEX) obj = lua_gettop(L) + obj + 1;
  if (!luaL_getmetafield(L, obj, event)) return 0;
  lua_pushvalue(L, obj);
  lua_call(L, 1, 1);
  return 1;
}

// ---- Libraries ------------------------------------------------------------

void luaL_openlib(lua_State* L, const char* libname, const luaL_reg* l, int nup) {
  // With a name, the library table is fetched from the globals or created there, then moved
  // beneath the nup upvalues already pushed; without one, the table is expected just below them.
  if (libname) {
    lua_pushstring(L, libname);
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (lua_isnil(L, -1)) {
      lua_pop(L, 1);
      lua_newtable(L);
      lua_pushstring(L, libname);
      lua_pushvalue(L, -2);
      lua_settable(L, LUA_GLOBALSINDEX);
    }
    lua_insert(L, -(nup + 1));
  }
  for (; l->name; l++) {
    lua_pushstring(L, l->name);
    // After the name is pushed, -(nup+1) is the first upvalue and still names the next after each
    // copy, so copies come out in order; once the closure is built, the table sits at -(nup+3).
    for (int i = 0; i < nup; i++) lua_pushvalue(L, -(nup + 1));
    lua_pushcclosure(L, l->func, nup);
    lua_settable(L, -(nup + 3));
  }
  // Drops the upvalues, leaving the library table on the stack.
  lua_pop(L, nup);
}

// Position of name in a null-terminated list, or -1.
int luaL_findstring(const char* name, const char* const list[]) {
  for (int i = 0; list[i]; i++)
    if (std::strcmp(list[i], name) == 0) return i;
  return -1;
}

// ---- Explicit table sizes -------------------------------------------------

static const int kSizesSlot = 2;  // registry slot of the weak-keyed sizes table
// Slot 1 of a reference table heads a list of freed references; slots 1 and 2 are never handed
// out.
static const int kFreeListSlot = 1;

// Size test shared by getn and setn: the value on top counts when it
// converts to a positive integer, or to 0 from a numeric value. Pops it.
static int counted_size(lua_State* L) {
  int n = luaL_num2int(lua_tonumber(L, -1));
  // lua_tonumber gives 0 for non-numbers as well, so 0 counts only for a real numeric value; nil,
  // negatives and -2.5, which truncates to -2, all give -1.
  bool counts = n > 0 || (n == 0 && lua_isnumber(L, -1));
  lua_pop(L, 1);
  return counts ? n : -1;
}

// Leaves the sizes table on the stack, creating it on first use as its own metatable with weak
// keys, so a recorded size does not keep its table alive.
static void getsizes(lua_State* L) {
  lua_rawgeti(L, LUA_REGISTRYINDEX, kSizesSlot);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setmetatable(L, -2);
    lua_pushstring(L, "__mode");
    lua_pushstring(L, "k");
    lua_rawset(L, -3);
    lua_pushvalue(L, -1);
    lua_rawseti(L, LUA_REGISTRYINDEX, kSizesSlot);
  }
}

static int absindex(lua_State* L, int t) {
  // Positive indices and pseudo-indices pass unchanged.
  return (t < 0 && t > LUA_REGISTRYINDEX) ? lua_gettop(L) + t + 1 : t;
}

// A table whose "n" field already counts gets that field updated; any other table has its size
// recorded in the sizes table and is left untouched.
void luaL_setn(lua_State* L, int t, int n) {
  t = absindex(L, t);
  lua_pushstring(L, "n");
  lua_rawget(L, t);
  if (counted_size(L) >= 0) {
    lua_pushstring(L, "n");
    lua_pushnumber(L, n);
    lua_rawset(L, t);
  } else {
    getsizes(L);
    lua_pushvalue(L, t);
    lua_pushnumber(L, n);
    lua_rawset(L, -3);
    lua_pop(L, 1);
  }
}

// Tries the "n" field, then the sizes table, then counts consecutive non-nil integer keys from 1,
// so {a, b, nil, d} gives 2.
int luaL_getn(lua_State* L, int t) {
  t = absindex(L, t);
  lua_pushstring(L, "n");
  lua_rawget(L, t);
  int n = counted_size(L);
  if (n >= 0) return n;
  getsizes(L);
  lua_pushvalue(L, t);
  lua_rawget(L, -2);
  n = counted_size(L);
  lua_pop(L, 1);
  if (n >= 0) return n;
  // A positive stack index holding a table is read directly; pseudo-indices such as the registry
  // take the per-key loop.
  if (t > 0 && t <= lua_gettop(L) && ttistable(L->base + t - 1)) {
    // the same raw reads, straight from the table
    Table* h = hvalue(L->base + t - 1);
    for (n = 1; !ttisnil(luaH_getnum(h, n)); n++) {
    }
    return n - 1;
  }
  for (n = 1;; n++) {
    lua_rawgeti(L, t, n);
    bool isnil = lua_isnil(L, -1);
    lua_pop(L, 1);
    if (isnil) break;
  }
  return n - 1;
}

// ---- References -----------------------------------------------------------

int luaL_ref(lua_State* L, int t) {
  t = absindex(L, t);
  // A nil value is popped and gets -1 with nothing stored.
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    return -1;
  }
  lua_rawgeti(L, t, kFreeListSlot);
  int ref = luaL_num2int(lua_tonumber(L, -1));
  lua_pop(L, 1);
  // A freed reference is reused: its slot holds the next free one, which becomes the new head. A
  // head of 0 or nil means none is free.
  if (ref > kSizesSlot) {
    lua_rawgeti(L, t, ref);
    lua_rawseti(L, t, kFreeListSlot);
  } else {
    // Otherwise the number past the recorded size, never below 3: an empty table hands out 3, then
    // 4.
    ref = luaL_getn(L, t);
    if (ref < kSizesSlot) ref = kSizesSlot;
    ref++;
    luaL_setn(L, t, ref);
  }
  // Stores the value on top into the reference slot and pops it.
  lua_rawseti(L, t, ref);
  return ref;
}

void luaL_unref(lua_State* L, int t, int ref) {
  // References up to 2, including the -1 from nil, are ignored. The freed slot keeps the old head
  // and becomes the head: freeing 5 then 7 leaves slot 1 = 7 and slot 7 = 5.
  if (ref <= kSizesSlot) return;
  t = absindex(L, t);
  lua_rawgeti(L, t, kFreeListSlot);
  lua_rawseti(L, t, ref);
  lua_pushnumber(L, ref);
  lua_rawseti(L, t, kFreeListSlot);
}

// ---- Buffers --------------------------------------------------------------

static const int kBufferLimit = LUA_MINSTACK / 2;

static size_t bufflen(const luaL_Buffer* B) { return static_cast<size_t>(B->p - B->buffer); }
static size_t bufffree(const luaL_Buffer* B) { return LUAL_BUFFERSIZE - bufflen(B); }

static void pushpiece(luaL_Buffer* B, const char* bytes, size_t l) {
  // A wide buffer holds 2-byte units as bytes; they are copied into a unit array large enough for
  // the whole buffer and pushed as l / 2 units.
  if (B->wide) {
    lua_WChar units[LUAL_BUFFERSIZE / 2];
    std::memcpy(units, bytes, l & ~static_cast<size_t>(1));
    lua_pushwlstring(B->L, units, l / 2);
  } else {
    lua_pushlstring(B->L, bytes, l);
  }
}

// Pushes the buffered bytes as one more piece and resets; an empty buffer pushes nothing and
// returns 0.
static int emptybuffer(luaL_Buffer* B) {
  size_t l = bufflen(B);
  if (l == 0) return 0;
  pushpiece(B, B->buffer, l);
  B->p = B->buffer;
  B->lvl++;
  return 1;
}

// Merge partial results so they stay few and ordered by decreasing length.
static void adjuststack(luaL_Buffer* B) {
  // Pieces from the top are merged while the next one down is shorter than what is merged so far,
  // or while too many would remain: lengths [10, 2, 5] become [10, 7].
  if (B->lvl <= 1) return;
  lua_State* L = B->L;
  int toget = 1;
  size_t toplen = lua_strlen(L, -1);
  do {
    size_t l = lua_strlen(L, -(toget + 1));
    if (B->lvl - toget + 1 >= kBufferLimit || toplen > l) {
      toplen += l;
      toget++;
    } else {
      break;
    }
  } while (toget < B->lvl);
  lua_concat(L, toget);
  B->lvl = B->lvl - toget + 1;
}

char* luaL_prepbuffer(luaL_Buffer* B) {
  if (emptybuffer(B)) adjuststack(B);
  return B->buffer;
}

// Copies in chunks, flushing a full buffer to a stack piece, so any length fits.
void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l) {
  while (l > 0) {
    size_t room = bufffree(B);
    if (room == 0) {
      luaL_prepbuffer(B);
      room = bufffree(B);
    }
    size_t n = l < room ? l : room;
    std::memcpy(B->p, s, n);
    B->p += n;
    s += n;
    l -= n;
  }
}

void luaL_addstring(luaL_Buffer* B, const char* s) { luaL_addlstring(B, s, std::strlen(s)); }

void luaL_addwlstring(luaL_Buffer* B, const lua_WChar* s, size_t l) {
  for (size_t i = 0; i < l; i++) {
    // Each unit needs 2 free bytes before it is copied, so a unit never splits across pieces.
    if (bufffree(B) < 2) luaL_prepbuffer(B);
    std::memcpy(B->p, &s[i], 2);
    B->p += 2;
  }
}

void luaL_pushresult(luaL_Buffer* B) {
  emptybuffer(B);
  static const lua_WChar empty[1] = {0};
  // With no pieces a wide buffer pushes an empty wide string, since concatenating zero values
  // would push a narrow one. Afterwards a single result is on the stack and lvl says so.
  if (B->lvl == 0 && B->wide)
    lua_pushwlstring(B->L, empty, 0);
  else
    lua_concat(B->L, B->lvl);
  B->lvl = 1;
}

void luaL_addvalue(luaL_Buffer* B) {
  lua_State* L = B->L;
  int t = lua_type(L, -1);
  // Bytes and units do not mix: a wide buffer takes wide strings, a narrow
  // one strings and numbers. Anything else would copy from nowhere.
  if (B->wide) {
    if (t != LUA_TWSTRING) luaL_error(L, "cannot add a %s value to a wide buffer", lua_typename(L, t));
    // A wide value is always copied unit by unit, flushing as needed.
    luaL_addwlstring(B, lua_towstring(L, -1), lua_strlen(L, -1));
    lua_pop(L, 1);
    return;
  }
  if (t != LUA_TSTRING && t != LUA_TNUMBER)
    luaL_error(L, "cannot add a %s value to a string buffer", lua_typename(L, t));
  // A value that fits is copied and popped; a longer one stays on the stack as its own piece, with
  // the buffered bytes flushed beneath it to keep the order.
  size_t vl = lua_strlen(L, -1);
  if (vl <= bufffree(B)) {
    const char* s = lua_tostring(L, -1);
    if (vl > 0) std::memcpy(B->p, s, vl);
    B->p += vl;
    lua_pop(L, 1);
  } else {
    if (emptybuffer(B)) lua_insert(L, -2);
    B->lvl++;
    adjuststack(B);
  }
}

void luaL_buffinit(lua_State* L, luaL_Buffer* B) {
  B->L = L;
  B->p = B->buffer;
  B->lvl = 0;
  B->wide = 0;
}

void luaL_wbuffinit(lua_State* L, luaL_Buffer* B) {
  luaL_buffinit(L, B);
  B->wide = 1;
}

// ---- Script file access ---------------------------------------------------

namespace {

// Mode 0 opens in binary, any other mode in text.
void* std_open(const char* name, int mode) { return std::fopen(name, mode == 0 ? "rb" : "r"); }
int std_getchar(void* f) { return std::getc(static_cast<FILE*>(f)); }
void std_ungetchar(void* f, int c) { std::ungetc(c, static_cast<FILE*>(f)); }
int std_eof(void* f) { return std::feof(static_cast<FILE*>(f)); }
size_t std_read(void* f, void* buf, size_t n) { return std::fread(buf, 1, n, static_cast<FILE*>(f)); }
int std_error(void* f) { return std::ferror(static_cast<FILE*>(f)); }
// Closing null does nothing.
void std_close(void* f) {
  if (f) std::fclose(static_cast<FILE*>(f));
}

const luaL_FileHooks kStdioHooks = {std_open, std_getchar, std_ungetchar, std_eof,
                                    std_read, std_error,   std_close};
const luaL_FileHooks* g_hooks = &kStdioHooks;

}  // namespace

const luaL_FileHooks* luaL_setfilehooks(const luaL_FileHooks* hooks) {
  const luaL_FileHooks* old = g_hooks;
  // Null restores the stdio hooks; the previous hooks are returned so a caller can put them back.
  g_hooks = hooks ? hooks : &kStdioHooks;
  return old;
}

const luaL_FileHooks* luaL_getfilehooks() { return g_hooks; }

// ---- Loading --------------------------------------------------------------

namespace {

struct LoadF {
  const luaL_FileHooks* h;
  void* f;
  char buff[LUAL_BUFFERSIZE];
};

// Reader for lua_load: one buffer-full per call, null at end of file or when a read yields
// nothing.
const char* getF(lua_State*, void* ud, size_t* size) {
  LoadF* lf = static_cast<LoadF*>(ud);
  if (lf->h->eof(lf->f)) return nullptr;
  *size = lf->h->read(lf->f, lf->buff, LUAL_BUFFERSIZE);
  return *size > 0 ? lf->buff : nullptr;
}

int errfile(lua_State* L, int fnameindex, int err) {
  // The slot holds "@name", so +1 skips the at sign. The message then takes the name's place on
  // the stack.
  const char* filename = lua_tostring(L, fnameindex) + 1;
  lua_pushfstring(L, "cannot read %s: %s", filename, std::strerror(err));
  lua_remove(L, fnameindex);
  return LUA_ERRFILE;
}

bool is_text_byte(int c) {
  // End of file, being negative, is not text, so an empty file is reopened in binary mode.
  if (c < 0) return false;
  return (c >= 32 && c <= 126) || c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

struct LoadS {
  const char* s;
  size_t size;
};

// Hands over the whole buffer once, then reports the end; a zero-length buffer yields nothing.
const char* getS(lua_State*, void* ud, size_t* size) {
  LoadS* ls = static_cast<LoadS*>(ud);
  if (ls->size == 0) return nullptr;
  *size = ls->size;
  ls->size = 0;
  return ls->s;
}

}  // namespace

int luaL_loadfile(lua_State* L, const char* filename) {
  LoadF lf;
  int fnameindex = lua_gettop(L) + 1;
  // "@filename" is pushed first and serves both as chunk name and for error messages; with no
  // filename it reads "@?" and fails with EINVAL.
  lua_pushfstring(L, "@%s", filename ? filename : "?");
  if (!filename) return errfile(L, fnameindex, EINVAL);
  lf.h = g_hooks;
  errno = 0;
  lf.f = lf.h->open(filename, 1);
  if (!lf.f) return errfile(L, fnameindex, errno ? errno : ENOENT);
  // The first byte picks the mode; it is pushed back so the loader still sees it.
  int c = lf.h->getchar(lf.f);
  if (c >= 0) lf.h->ungetchar(lf.f, c);
  if (!is_text_byte(c)) {
    // A precompiled chunk or a two-byte source: reopen without text conversion.
    lf.h->close(lf.f);
    errno = 0;
    lf.f = lf.h->open(filename, 0);
    if (!lf.f) return errfile(L, fnameindex, errno ? errno : ENOENT);
  }
  int status = lua_load(L, getF, &lf, lua_tostring(L, -1));
  // errno is saved before close can change it.
  int err = errno;
  int readstatus = lf.h->error(lf.f);
  lf.h->close(lf.f);
  // A read error discards whatever lua_load left above the name and reports a file error instead.
  if (readstatus) {
    lua_settop(L, fnameindex);
    return errfile(L, fnameindex, err ? err : EIO);
  }
  // On success or a syntax error only the chunk or the message remains.
  lua_remove(L, fnameindex);
  return status;
}

int luaL_loadbuffer(lua_State* L, const char* buff, size_t size, const char* name) {
  LoadS ls{buff, size};
  return lua_load(L, getS, &ls, name);
}

// ---- Running chunks -------------------------------------------------------

static void report_error(lua_State* L) {
  // An _ALERT function receives the error object; otherwise the message goes to stderr and both
  // the lookup result and the error are popped.
  lua_getglobal(L, "_ALERT");
  if (lua_isfunction(L, -1)) {
    lua_insert(L, -2);
    lua_call(L, 1, 0);
  } else {
    const char* msg = lua_tostring(L, -2);
    std::fprintf(stderr, "%s\n", msg ? msg : "(error object is not a string)");
    lua_pop(L, 2);
  }
}

static int aux_do(lua_State* L, int status) {
  // A load failure skips the call; the chunk runs with no arguments and keeps all results, and
  // either failure is reported with its status returned.
  if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
  if (status != 0) report_error(L);
  return status;
}

int lua_dofile(lua_State* L, const char* filename) {
  return aux_do(L, luaL_loadfile(L, filename));
}

int lua_dobuffer(lua_State* L, const char* buff, size_t size, const char* name) {
  return aux_do(L, luaL_loadbuffer(L, buff, size, name));
}

int lua_dostring(lua_State* L, const char* str) {
  // The source text doubles as the chunk name.
  return lua_dobuffer(L, str, std::strlen(str), str);
}
