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
inline void luaS_copytext(char* d, const char* s, size_t n) {
  if (n - 8 <= 8) {
    uint64_t a, b;
    memcpy(&a, s, 8);
    memcpy(&b, s + n - 8, 8);
    memcpy(d, &a, 8);
    memcpy(d + n - 8, &b, 8);
  } else if (n - 4 < 4) {
    uint32_t a, b;
    memcpy(&a, s, 4);
    memcpy(&b, s + n - 4, 4);
    memcpy(d, &a, 4);
    memcpy(d + n - 4, &b, 4);
  } else if (n - 2 < 2) {
    uint16_t a, b;
    memcpy(&a, s, 2);
    memcpy(&b, s + n - 2, 2);
    memcpy(d, &a, 2);
    memcpy(d + n - 2, &b, 2);
  } else if (n == 1) {
    d[0] = s[0];
  } else if (n != 0) {
    memcpy(d, s, n);
  }
}

inline bool luaS_sametext(const char* x, const char* y, size_t n) {
  if (n - 8 <= 8) {
    uint64_t a, b, c, d;
    memcpy(&a, x, 8);
    memcpy(&b, x + n - 8, 8);
    memcpy(&c, y, 8);
    memcpy(&d, y + n - 8, 8);
    return ((a ^ c) | (b ^ d)) == 0;
  }
  if (n - 4 < 4) {
    uint32_t a, b, c, d;
    memcpy(&a, x, 4);
    memcpy(&b, x + n - 4, 4);
    memcpy(&c, y, 4);
    memcpy(&d, y + n - 4, 4);
    return ((a ^ c) | (b ^ d)) == 0;
  }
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
