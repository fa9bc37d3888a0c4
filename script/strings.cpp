#include "strings.h"

#include "gc.h"
#include "memory.h"
#include "state.h"

// Inline for the lookups of short texts.
__attribute__((always_inline)) static inline lu_int32 hashtext(const char* str, size_t l) {
  lu_int32 h = static_cast<lu_int32>(l);
  if (l < 32) {  // every byte, from the last, two a round
    const unsigned char* p = reinterpret_cast<const unsigned char*>(str) + l;
    if (l & 1) {
      --p;
      h = h ^ ((h << 5) + (h >> 2) + p[0]);
    }
    while (p != reinterpret_cast<const unsigned char*>(str)) {
      p -= 2;
      h = h ^ ((h << 5) + (h >> 2) + p[1]);
      h = h ^ ((h << 5) + (h >> 2) + p[0]);
    }
    return h;
  }
  size_t step = (l >> 5) + 1;  // long strings are hashed on sampled bytes
  for (size_t l1 = l; l1 >= step; l1 -= step)
    h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(str[l1 - 1]));
  return h;
}

lu_int32 luaS_hash(const char* str, size_t l) { return hashtext(str, l); }

lu_int32 luaS_whash(const lua_WChar* str, size_t l) {
  lu_int32 h = static_cast<lu_int32>(l);
  size_t step = (l >> 5) + 1;
  for (size_t l1 = l; l1 >= step; l1 -= step)
    h = h ^ ((h << 5) + (h >> 2) + static_cast<uint16_t>(str[l1 - 1]));
  return h;
}

void luaS_resize(lua_State* L, int newsize) {
  GCObject** newhash = luaM_newvector(L, newsize, GCObject*);
  stringtable* tb = &G(L)->strt;
  for (int i = 0; i < newsize; i++) newhash[i] = nullptr;
  // The chains of a slice of buckets are walked a level at a time, so that
  // the strings of a level, spread over the heap, are read independently of
  // each other. Each chain is still taken in order and the slices in turn,
  // so the new chains come out as a walk of one bucket after the other makes
  // them: the strings that meet in a new bucket come from one old bucket
  // when the table grows, and from buckets a slice or more apart when it
  // shrinks (it shrinks only from over 64 buckets).
  constexpr int kSlice = 64;
  GCObject* level[kSlice];
  for (int first = 0; first < tb->size; first += kSlice) {
    const int count = tb->size - first < kSlice ? tb->size - first : kSlice;
    int n = 0;
    for (int i = 0; i < count; i++) {
      level[n] = tb->hash[first + i];
      n += level[n] != nullptr;
    }
    while (n > 0) {
      int m = 0;
      for (int i = 0; i < n; i++) {
        GCObject* p = level[i];
        GCObject* next = p->gch.next;
        const int h1 = lmod(gcotots(p)->hash, newsize);
        p->gch.next = newhash[h1];
        newhash[h1] = p;
        level[m] = next;
        m += next != nullptr;
      }
      n = m;
    }
  }
  luaM_freearray(L, tb->hash, tb->size, GCObject*);
  tb->size = newsize;
  tb->hash = newhash;
}

void luaS_freeall(lua_State* L) {
  stringtable* tb = &G(L)->strt;
  luaM_freearray(L, tb->hash, tb->size, GCObject*);
  tb->hash = nullptr;
  tb->size = 0;
}

// A new string of length l whose characters the caller fills, not yet in
// the string table.
static TString* allocstr(lua_State* L, size_t l, lu_int32 h, int tag) {
  size_t unit = tag == LUA_TWSTRING ? sizeof(lua_WChar) : sizeof(char);
  if (l >= (0xFFFFFFFDu / unit) - sizeof(TString)) luaM_realloc(L, nullptr, 0, 0xFFFFFFFDu);
  TString* ts = cast(TString*, luaM_malloc(L, sizeof(TString) + (l + 1) * unit));
  ts->tt = static_cast<lu_byte>(tag);
  ts->marked = 0;
  ts->reserved = 0;
  ts->hash = h;
  ts->len = l;
  memset(reinterpret_cast<char*>(ts + 1) + l * unit, 0, unit);
  return ts;
}

static TString* linkstr(lua_State* L, TString* ts) {
  const lu_int32 h = ts->hash;
  stringtable* tb = &G(L)->strt;
  int idx = lmod(h, tb->size);
  ts->next = tb->hash[idx];
  tb->hash[idx] = obj2gco(ts);
  tb->nuse++;
  luaC_logstring(L, ts);
  if (tb->nuse > cast(lu_int32, tb->size) && tb->size <= 1073741822) luaS_resize(L, tb->size * 2);
  return ts;
}

static TString* newstr(lua_State* L, const void* str, size_t l, lu_int32 h, int tag) {
  TString* ts = allocstr(L, l, h, tag);
  luaS_copytext(reinterpret_cast<char*>(ts + 1), static_cast<const char*>(str),
                l * (tag == LUA_TWSTRING ? sizeof(lua_WChar) : sizeof(char)));
  return linkstr(L, ts);
}

TString* luaS_newlstr(lua_State* L, const char* str, size_t l) {
  lu_int32 h = hashtext(str, l);
  stringtable* tb = &G(L)->strt;
  for (GCObject* o = tb->hash[lmod(h, tb->size)]; o != nullptr; o = o->gch.next) {
    TString* ts = gcotots(o);
    // the stored hash first: it tells most unequal strings apart in one compare
    if (ts->hash == h && ts->len == l && ts->tt == LUA_TSTRING && luaS_sametext(str, getstr(ts), l)) return ts;
  }
  return newstr(L, str, l, h, LUA_TSTRING);
}

TString* luaS_newpieces(lua_State* L, const StrPiece* pc, int n, size_t l) {
  // The hash of the joined text, read from the pieces (the last piece first,
  // as the hash walks the text from its end).
  lu_int32 h = static_cast<lu_int32>(l);
  const size_t step = (l >> 5) + 1;
  int k = n - 1;
  size_t start = l - pc[k].len;  // offset of piece k in the text
  for (size_t l1 = l; l1 >= step; l1 -= step) {
    const size_t pos = l1 - 1;
    while (pos < start) start -= pc[--k].len;
    h = h ^ ((h << 5) + (h >> 2) + static_cast<unsigned char>(pc[k].str[pos - start]));
  }
  stringtable* tb = &G(L)->strt;
  for (GCObject* o = tb->hash[lmod(h, tb->size)]; o != nullptr; o = o->gch.next) {
    TString* ts = gcotots(o);
    if (ts->hash != h || ts->len != l || ts->tt != LUA_TSTRING) continue;
    const char* s = getstr(ts);
    int i = 0;
    for (; i < n; s += pc[i].len, i++)
      if (pc[i].len && memcmp(s, pc[i].str, pc[i].len) != 0) break;
    if (i == n) return ts;
  }
  TString* ts = allocstr(L, l, h, LUA_TSTRING);
  char* d = cast(char*, ts + 1);
  for (int i = 0; i < n; d += pc[i].len, i++)
    if (pc[i].len) memcpy(d, pc[i].str, pc[i].len);
  return linkstr(L, ts);
}

TString* luaS_newwlstr(lua_State* L, const lua_WChar* str, size_t l) {
  lu_int32 h = luaS_whash(str, l);
  stringtable* tb = &G(L)->strt;
  for (GCObject* o = tb->hash[lmod(h, tb->size)]; o != nullptr; o = o->gch.next) {
    TString* ts = gcotots(o);
    if (ts->hash == h && ts->len == l && ts->tt == LUA_TWSTRING &&
        (l == 0 || memcmp(str, getwstr(ts), l * sizeof(lua_WChar)) == 0))
      return ts;
  }
  return newstr(L, str, l, h, LUA_TWSTRING);
}

static Udata* newudata(lua_State* L, size_t len, size_t blocksize) {
  if (blocksize >= 0xFFFFFFFDu - sizeof(Udata)) luaM_realloc(L, nullptr, 0, 0xFFFFFFFDu);
  Udata* u = cast(Udata*, luaM_malloc(L, sizeof(Udata) + blocksize));
  u->tt = LUA_TUSERDATA;
  u->marked = 1 << 1;  // not yet finalized
  u->len = len;
  u->metatable = hvalue(&G(L)->typemeta[LUA_TUSERDATA]);
  u->next = G(L)->rootudata;
  G(L)->rootudata = obj2gco(u);
  return u;
}

Udata* luaS_newudata(lua_State* L, size_t s) {
  if (s >= 0xFFFFFFFDu - sizeof(Udata)) luaM_realloc(L, nullptr, 0, 0xFFFFFFFDu);
  if (s & 1) s++;  // odd lengths mark boxed pointers
  return newudata(L, s, s);
}

Udata* luaS_newboxed(lua_State* L, void* p) {
  Udata* u = newudata(L, 1, sizeof(void*));
  memcpy(udata_block(u), &p, sizeof(void*));
  return u;
}
