// The string table: interned strings and wide strings, and userdata creation.
#pragma once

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

// Hashes, exposed for tests.
lu_int32 luaS_hash(const char* str, size_t l);
lu_int32 luaS_whash(const lua_WChar* str, size_t l);
