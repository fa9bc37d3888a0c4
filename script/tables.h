// Tables: an array part for small positive integer keys and a hash part.
#pragma once

#include "objects.h"

#define gnode(t, i) (&(t)->node[i])
#define gkey(n) (&(n)->i_key)
#define gval(n) (&(n)->i_val)

// Largest array part and largest hash part (log2).
#define MAXBITS 24
#define MAXASIZE (1 << MAXBITS)

// Tag of a node key whose object the collector removed from a weak table: it
// matches no lookup, but a traversal standing on it can still continue.
#define LUA_TDEADKEY 12

const TObject* luaH_getnum(Table* t, int key);
TObject* luaH_setnum(lua_State* L, Table* t, int key);
const TObject* luaH_getwstr(Table* t, TString* key);
// Lookup by narrow text that need not be interned: a table can only hold it
// as a key if it is, so nothing is created to ask.
const TObject* luaH_getlstr(Table* t, const char* s, size_t l);
const TObject* luaH_get(Table* t, const TObject* key);
TObject* luaH_set(lua_State* L, Table* t, const TObject* key);
// luaH_set after the lookup: found is what luaH_get gave for key.
TObject* luaH_setfound(lua_State* L, Table* t, const TObject* key, const TObject* found);
Table* luaH_new(lua_State* L, int narray, int lnhash);
void luaH_free(lua_State* L, Table* t);
int luaH_next(lua_State* L, Table* t, StkId key);
// As luaH_next, but -1 instead of an error for a key not in t.
int luaH_nextvalid(lua_State* L, Table* t, StkId key);
Node* luaH_mainposition(const Table* t, const TObject* key);
// Element count as the dialect's lua_tablesize defines it.
int luaH_tablesize(lua_State* L, Table* t);

// Lookup by interned string: a pointer comparison per node of the chain.
inline const TObject* luaH_getstr(Table* t, TString* key) {
  Node* n = hashnode(t, key->hash);
  do {
    if (gcvalue(gkey(n)) == obj2gco(key) && ttisstring(gkey(n))) return gval(n);
    n = n->next;
  } while (n);
  return luaO_nilobject;
}

