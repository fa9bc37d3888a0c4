// The string table: interned strings and wide strings, and userdata creation.
#pragma once

#include <cstdint>
#include <cstring>

#include "objects.h"

#define sizestring(l) (sizeof(TString) + (cast(lu_mem, l) + 1) * sizeof(char))
#define sizewstring(l) (sizeof(TString) + (cast(lu_mem, l) + 1) * sizeof(lua_WChar))
// Bytes a userdata occupies: a boxed pointer holds exactly one pointer.
#define sizeudata(u) (sizeof(Udata) + (udata_isboxed(u) ? sizeof(void*) : (u)->len))

#define luaS_new(L, s) (luaS_newlstr(L, s, strlen(s)))
#define luaS_newliteral(L, s) (luaS_newlstr(L, "" s, (sizeof(s) / sizeof(char)) - 1))

#define FIXEDBIT 4
#define luaS_fix(s) ((s)->marked |= (1 << FIXEDBIT))

struct stringtable {
  GCObject** hash;
  lu_int32 nuse;  // number of strings
  int size;       // number of buckets, a power of two
};

void luaS_resize(lua_State* L, int newsize);
Udata* luaS_newudata(lua_State* L, size_t s);
// A boxed pointer: a userdata of length 1 whose block holds p.
Udata* luaS_newboxed(lua_State* L, void* p);
void luaS_freeall(lua_State* L);
TString* luaS_newlstr(lua_State* L, const char* str, size_t l);
TString* luaS_newwlstr(lua_State* L, const lua_WChar* str, size_t l);
// The interned string of the n pieces joined (l bytes in all, n >= 1),
// built without a joined copy first.
struct StrPiece {
  const char* str;
  size_t len;
};
TString* luaS_newpieces(lua_State* L, const StrPiece* pc, int n, size_t l);

// Copies and compares of n bytes that call no library routine for the
// short texts that are most strings: two overlapping words cover them.
template <typename W>  // sizeof(W) <= n <= 2 * sizeof(W)
inline void luaS_copyends(char* d, const char* s, size_t n) {
  W a, b;
  memcpy(&a, s, sizeof(W));
  memcpy(&b, s + n - sizeof(W), sizeof(W));
  memcpy(d, &a, sizeof(W));
  memcpy(d + n - sizeof(W), &b, sizeof(W));
}

template <typename W>  // sizeof(W) <= n <= 2 * sizeof(W)
inline bool luaS_sameends(const char* x, const char* y, size_t n) {
  W a, b, c, d;
  memcpy(&a, x, sizeof(W));
  memcpy(&b, x + n - sizeof(W), sizeof(W));
  memcpy(&c, y, sizeof(W));
  memcpy(&d, y + n - sizeof(W), sizeof(W));
  return ((a ^ c) | (b ^ d)) == 0;
}

inline void luaS_copytext(char* d, const char* s, size_t n) {
  if (n - 8 <= 8) {
    luaS_copyends<uint64_t>(d, s, n);
  } else if (n - 4 < 4) {
    luaS_copyends<uint32_t>(d, s, n);
  } else if (n - 2 < 2) {
    luaS_copyends<uint16_t>(d, s, n);
  } else if (n == 1) {
    d[0] = s[0];
  } else if (n != 0) {
    memcpy(d, s, n);
  }
}

inline bool luaS_sametext(const char* x, const char* y, size_t n) {
  if (n - 8 <= 8) return luaS_sameends<uint64_t>(x, y, n);
  if (n - 4 < 4) return luaS_sameends<uint32_t>(x, y, n);
  if (n < 4) {
    for (size_t i = 0; i < n; i++)
      if (x[i] != y[i]) return false;
    return true;
  }
  return memcmp(x, y, n) == 0;
}

// Hashes, exposed for tests.
lu_int32 luaS_hash(const char* str, size_t l);
lu_int32 luaS_whash(const lua_WChar* str, size_t l);
