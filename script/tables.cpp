#include "tables.h"

#include <cmath>
#include <cstring>

#include "debug.h"
#include "gc.h"
#include "memory.h"
#include "state.h"
#include "strings.h"

namespace {

Node* hashnum(const Table* t, lua_Number n) {
  lua_Number x = n + 1;  // so that -0 and 0 share a position
  uint32_t halves[2];
  static_assert(sizeof(halves) == sizeof(x));
  memcpy(halves, &x, sizeof(x));
  uint32_t h = halves[0] + halves[1];
  return gnode(t, h % static_cast<uint32_t>((sizenode(t) - 1) | 1));
}

Node* hashpointer(const Table* t, const void* p) {
  uintptr_t u = reinterpret_cast<uintptr_t>(p);
  return gnode(t, u % static_cast<uintptr_t>((sizenode(t) - 1) | 1));
}

// The int k when the number is exactly that integer.
inline bool intkey(lua_Number n, int* k) {
  bool ok;
  int i = luaO_num2int(n, &ok);
  if (!ok || static_cast<lua_Number>(i) != n) return false;
  *k = i;
  return true;
}

}  // namespace

// Inline for the insertion paths, narrow strings first: the usual keys.
// luaH_mainposition is the same for others.
__attribute__((always_inline)) static inline Node* mainposition(const Table* t, const TObject* key) {
  if (ttisstring(key)) return hashnode(t, tsvalue(key)->hash);
  switch (ttype(key)) {
    case LUA_TNUMBER:
      return hashnum(t, nvalue(key));
    case LUA_TSTRING:
    case LUA_TWSTRING:
      return hashnode(t, tsvalue(key)->hash);
    case LUA_TBOOLEAN:
      return gnode(t, lmod(static_cast<unsigned>(bvalue(key)), sizenode(t)));
    case LUA_TLIGHTUSERDATA:
      return hashpointer(t, pvalue(key));
    default:
      return hashpointer(t, gcvalue(key));
  }
}

Node* luaH_mainposition(const Table* t, const TObject* key) { return mainposition(t, key); }

// Position of a traversal key: array slots first, then nodes.
// The iteration index of key in t: -1 for nil, -2 for a key not in t.
static int findindex(lua_State* L, Table* t, StkId key) {
  if (ttisnil(key)) return -1;
  int k;
  if (ttisnumber(key) && intkey(nvalue(key), &k) && k >= 1 && k <= t->sizearray) return k - 1;
  if (t->node != G(L)->dummynode) {
    Node* n = luaH_mainposition(t, key);
    do {
      if (luaO_rawequalObj(gkey(n), key) ||
          (ttype(gkey(n)) == LUA_TDEADKEY && iscollectable(key) && gcvalue(gkey(n)) == gcvalue(key)))
        return t->sizearray + static_cast<int>(n - t->node);
      n = n->next;
    } while (n);
  }
  return -2;
}

// The entry after iteration index i into key and key + 1; 0 when none is left.
static int nextfrom(lua_State* L, Table* t, StkId key, int i) {
  for (i++; i < t->sizearray; i++) {
    if (!ttisnil(&t->array[i])) {
      setnvalue(key, cast(lua_Number, i + 1));
      setobj2s(key + 1, &t->array[i]);
      return 1;
    }
  }
  if (t->node != G(L)->dummynode) {
    for (i -= t->sizearray; i < sizenode(t); i++) {
      if (!ttisnil(gval(gnode(t, i)))) {
        setobj2s(key, gkey(gnode(t, i)));
        setobj2s(key + 1, gval(gnode(t, i)));
        return 1;
      }
    }
  }
  return 0;
}

int luaH_next(lua_State* L, Table* t, StkId key) {
  int i = findindex(L, t, key);
  if (i == -2) luaG_runerror(L, "invalid key for `next'");
  return nextfrom(L, t, key, i);
}

int luaH_nextvalid(lua_State* L, Table* t, StkId key) {
  int i = findindex(L, t, key);
  return i == -2 ? -1 : nextfrom(L, t, key, i);
}

// ---- rehash ----

namespace {

// Adds an integer key k in 1..2^24 to the slice counters.
inline void countint(int k, int nums[]) {
  if (k >= 1 && k <= MAXASIZE) nums[luaO_log2(static_cast<unsigned>(k - 1)) + 1]++;
}

inline void countkey(const TObject* key, int nums[], int* nint) {
  int k;
  if (ttisnumber(key) && intkey(nvalue(key), &k) && k >= 1 && k <= MAXASIZE) {
    countint(k, nums);
    (*nint)++;
  }
}

void numuse(lua_State* L, const Table* t, const TObject* extra, int nums[], int* nint, int* ntotal) {
  for (int i = 0; i <= MAXBITS; i++) nums[i] = 0;
  *nint = 0;
  *ntotal = 0;
  // The array part slice by slice: slice 0 holds key 1, slice lg > 0 the
  // keys 2^(lg-1) + 1 to 2^lg, as countint files them.
  int inarray = 0;
  for (int lg = 0, i = 0; i < t->sizearray; lg++) {
    const int end = lg == 0 ? 1 : (twoto(lg) < t->sizearray ? twoto(lg) : t->sizearray);
    int used = 0;
    for (; i < end; i++) used += !ttisnil(&t->array[i]);
    nums[lg] += used;
    inarray += used;
  }
  *nint += inarray;
  *ntotal += inarray;
  if (t->node != G(L)->dummynode) {
    for (int i = 0; i < sizenode(t); i++) {
      const Node* n = &t->node[i];
      if (!ttisnil(gval(n))) {
        countkey(gkey(n), nums, nint);
        (*ntotal)++;
      }
    }
  }
  if (extra) {
    countkey(extra, nums, nint);
    (*ntotal)++;
  }
}

// Largest power of two of which at least half the slots would be used.
int computearray(const int nums[], int nint, int* na) {
  int a = nums[0];
  int size = nums[0] > 0 ? 1 : 0;
  *na = a;
  for (int i = 1; i <= MAXBITS && a < nint && twoto(i - 1) <= nint; i++) {
    if (nums[i] > 0) {
      a += nums[i];
      if (a >= twoto(i - 1)) {
        size = twoto(i);
        *na = a;
      }
    }
  }
  return size;
}

void setarrayvector(lua_State* L, Table* t, int size) {
  luaM_reallocvector(L, t->array, t->sizearray, size, TObject);
  for (int i = t->sizearray; i < size; i++) setnilvalue(&t->array[i]);
  t->sizearray = size;
}

__attribute__((always_inline)) inline void setnodevector(lua_State* L, Table* t, int lsize) {
  if (lsize == 0) {
    t->node = G(L)->dummynode;
    t->lsizenode = 0;
    t->nodemask = 0;
    t->firstfree = nullptr;  // nothing may be stored in the shared node
    return;
  }
  if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
  int size = twoto(lsize);
  Node* nodes = luaM_newvector(L, size, Node);
  static_assert(LUA_TNIL == 0, "a zeroed node is a free one");
  // Whole values, padding and pointer included: lookups compare the pointer first.
  // The small sizes table constructors ask for most are cleared a node pair
  // at a time, stores of a known width rather than a library call.
  if (lsize <= 3) {
    for (int i = 0; i < size; i += 2) memset(static_cast<void*>(nodes + i), 0, 2 * sizeof(Node));
  } else {
    memset(static_cast<void*>(nodes), 0, static_cast<size_t>(size) * sizeof(Node));
  }
  t->node = nodes;
  t->lsizenode = cast(lu_byte, lsize);
  t->nodemask = static_cast<lu_int32>(size - 1);
  t->firstfree = gnode(t, size - 1);
}

template <bool fromnode>
inline TObject* newkey(lua_State* L, Table* t, const TObject* key);
void rehash(lua_State* L, Table* t, const TObject* extra);

// luaH_set for a key that is not in t: the keys of the old hash part, each
// once. Integer keys within the new array part go there.
TObject* setabsent(lua_State* L, Table* t, const TObject* key) {
  t->flags = 0;
  int k;
  if (ttisnumber(key) && intkey(nvalue(key), &k) && static_cast<unsigned>(k) - 1u < static_cast<unsigned>(t->sizearray))
    return &t->array[k - 1];
  return newkey<true>(L, t, key);
}

void resize(lua_State* L, Table* t, int nasize, int nhsize) {
  int oldasize = t->sizearray;
  int lsize = nhsize > 0 ? luaO_log2(static_cast<unsigned>(nhsize)) + 1 : 0;
  if (lsize > MAXBITS) luaG_runerror(L, "table overflow");
  Node* nold = t->node;
  int oldhsize = t->lsizenode;
  bool olddummy = nold == G(L)->dummynode;
  if (nasize > oldasize) setarrayvector(L, t, nasize);
  setnodevector(L, t, lsize);  // changes nothing when it fails
  // From here on the old nodes are only read; the new vector receives them.
  if (nasize < oldasize) {
    t->sizearray = nasize;
    for (int i = nasize; i < oldasize; i++) {
      if (!ttisnil(&t->array[i])) setobjt2t(luaH_setnum(L, t, i + 1), &t->array[i]);
    }
    luaM_reallocvector(L, t->array, oldasize, nasize, TObject);
  }
  if (!olddummy) {
    for (int i = twoto(oldhsize) - 1; i >= 0; i--) {
      Node* old = nold + i;
      if (!ttisnil(gval(old))) setobjt2t(setabsent(L, t, gkey(old)), gval(old));
    }
    luaM_freearray(L, nold, twoto(oldhsize), Node);
  }
}

void rehash(lua_State* L, Table* t, const TObject* extra) {
  int nums[MAXBITS + 1];
  int nint, ntotal, na;
  numuse(L, t, extra, nums, &nint, &ntotal);
  int nasize = computearray(nums, nint, &na);
  resize(L, t, nasize, ntotal - na);
}

// The main position of a key stored in a node: a narrow string's from the
// hash kept with it.
inline Node* nodeposition(const Table* t, const TObject* key) {
  if (ttisstring(key)) return hashnode(t, key->keyhash);
  return mainposition(t, key);
}

// newkey's main position is taken: the node the new key goes to, after
// moving the occupant out if it is not in its own main position.
__attribute__((noinline)) Node* collide(Table* t, Node* mp) {
  Node* n = t->firstfree;
  Node* othern = nodeposition(t, gkey(mp));
  if (othern != mp) {  // the occupant is out of its main position: move it to n
    while (othern->next != mp) othern = othern->next;
    othern->next = n;
    *n = *mp;
    mp->next = nullptr;
    setnilvalue(gval(mp));
    return mp;
  }
  // the new key goes to n, chained after mp
  n->next = mp->next;
  mp->next = n;
  return n;
}

// newkey after placing key at mp, the free node search having found
// firstfree taken: goes on looking below it, and rehashes when none is left.
__attribute__((noinline)) TObject* nextfree(lua_State* L, Table* t, const TObject* key, Node* mp) {
  while (t->firstfree != t->node) {
    t->firstfree--;
    if (ttisnil(gkey(t->firstfree))) return gval(mp);
  }
  // No free node left: keep the new key alive across the rehash.
  setbvalue(gval(mp), 0);
  rehash(L, t, nullptr);
  TObject* v = cast(TObject*, luaH_get(t, key));
  setnilvalue(v);
  return v;
}

__attribute__((noinline)) TObject* firstkey(lua_State* L, Table* t, const TObject* key) {
  rehash(L, t, key);
  return luaH_set(L, t, key);
}

// Inserts a key that is not in the table; `fromnode': the key is an old
// node's, its string hash kept with it. The usual case, a free main
// position and a free node left, inline; the rest out of line.
template <bool fromnode>
__attribute__((always_inline)) inline TObject* newkey(lua_State* L, Table* t, const TObject* key) {
  if (t->firstfree == nullptr) return firstkey(L, t, key);  // no hash part yet
  const lu_int32 h = !ttisstring(key) ? 0 : fromnode ? key->keyhash : tsvalue(key)->hash;
  Node* mp = ttisstring(key) ? hashnode(t, h) : mainposition(t, key);
  if (!ttisnil(gval(mp))) mp = collide(t, mp);  // main position taken
  setobj2t(gkey(mp), key);
  gkey(mp)->keyhash = h;
  if (ttisnil(gkey(t->firstfree))) return gval(mp);
  return nextfree(L, t, key, mp);
}

}  // namespace

// ---- lookups ----

const TObject* luaH_getnum(Table* t, int key) {
  if (static_cast<unsigned>(key) - 1u < static_cast<unsigned>(t->sizearray)) return &t->array[key - 1];
  if (t->lsizenode == 0 && ttisnil(gkey(t->node))) return luaO_nilobject;
  lua_Number nk = cast(lua_Number, key);
  Node* n = hashnum(t, nk);
  do {
    if (ttisnumber(gkey(n)) && nvalue(gkey(n)) == nk) return gval(n);
    n = n->next;
  } while (n);
  return luaO_nilobject;
}

const TObject* luaH_getwstr(Table* t, TString* key) {
  Node* n = hashnode(t, key->hash);
  do {
    if (ttiswstring(gkey(n)) && tsvalue(gkey(n)) == key) return gval(n);
    n = n->next;
  } while (n);
  return luaO_nilobject;
}

const TObject* luaH_getlstr(Table* t, const char* s, size_t l) {
  const lu_int32 h = luaS_hash(s, l);
  Node* n = hashnode(t, h);
  do {
    if (ttisstring(gkey(n))) {
      const TString* ts = tsvalue(gkey(n));
      if (ts->hash == h && ts->len == l && memcmp(getstr(ts), s, l) == 0) return gval(n);
    }
    n = n->next;
  } while (n);
  return luaO_nilobject;
}

static const TObject* getany(Table* t, const TObject* key) {
  Node* n = luaH_mainposition(t, key);
  do {
    if (luaO_rawequalObj(gkey(n), key)) return gval(n);
    n = n->next;
  } while (n);
  return luaO_nilobject;
}

const TObject* luaH_get(Table* t, const TObject* key) {
  switch (ttype(key)) {
    case LUA_TSTRING:
      return luaH_getstr(t, tsvalue(key));
    case LUA_TWSTRING:
      return luaH_getwstr(t, tsvalue(key));
    case LUA_TNUMBER: {
      int k;
      if (intkey(nvalue(key), &k)) return luaH_getnum(t, k);
      return getany(t, key);
    }
    case LUA_TNIL:
      return luaO_nilobject;
    default:
      return getany(t, key);
  }
}

TObject* luaH_set(lua_State* L, Table* t, const TObject* key) { return luaH_setfound(L, t, key, luaH_get(t, key)); }

TObject* luaH_setfound(lua_State* L, Table* t, const TObject* key, const TObject* p) {
  t->flags = 0;
  if (p != luaO_nilobject) return cast(TObject*, p);
  if (ttisnil(key)) luaG_runerror(L, "table index is nil");
  if (ttisnumber(key) && std::isnan(nvalue(key))) luaG_runerror(L, "table index is NaN");
  return newkey<false>(L, t, key);
}

TObject* luaH_setnum(lua_State* L, Table* t, int key) {
  const TObject* p = luaH_getnum(t, key);
  if (p != luaO_nilobject) return cast(TObject*, p);
  TObject k;
  setnvalue(&k, cast(lua_Number, key));
  return newkey<false>(L, t, &k);
}

Table* luaH_new(lua_State* L, int narray, int lnhash) {
  if (narray < 0 || narray > MAXASIZE || lnhash < 0 || lnhash > MAXBITS)
    luaG_runerror(L, "table overflow");
  Table* t = luaM_new(L, Table);
  // While the state is built the defaults do not exist yet; f_luaopen fixes those tables.
  t->metatable = typemetatable(G(L), LUA_TTABLE);
  t->flags = cast(lu_byte, ~0);
  t->array = nullptr;
  t->sizearray = 0;
  t->lsizenode = 0;
  t->nodemask = 0;
  t->node = G(L)->dummynode;
  t->firstfree = nullptr;
  t->gclist = nullptr;
  luaC_link(L, obj2gco(t), LUA_TTABLE);
  if (narray > 0) setarrayvector(L, t, narray);
  if (lnhash > 0) setnodevector(L, t, lnhash);
  return t;
}

void luaH_free(lua_State* L, Table* t) {
  if (t->node != G(L)->dummynode) luaM_freearray(L, t->node, sizenode(t), Node);
  // Most tables have no array part; an installed allocator still sees the
  // empty free it always saw.
  if (t->array != nullptr || G(L)->allocf != luaM_defaultalloc) luaM_freearray(L, t->array, t->sizearray, TObject);
  luaM_freelem(L, t);
}

int luaH_tablesize(lua_State* L, Table* t) {
  const TObject* n = luaH_getstr(t, luaS_newliteral(L, "n"));
  if (ttisnumber(n)) return luaO_num2intclamp(nvalue(n));
  lua_Number a = 0;
  for (int i = t->sizearray; i > 0; i--) {
    if (!ttisnil(&t->array[i - 1])) {
      a = i;
      break;
    }
  }
  if (t->node != G(L)->dummynode) {
    for (int i = 0; i < sizenode(t); i++) {
      Node* nd = gnode(t, i);
      if (ttisnumber(gkey(nd)) && !ttisnil(gval(nd)) && nvalue(gkey(nd)) > a) a = nvalue(gkey(nd));
    }
  }
  return luaO_num2intclamp(a);
}
