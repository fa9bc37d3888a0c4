#include "gc.h"

#include <cstring>
#include <utility>

#include "calls.h"
#include "functions.h"
#include "memory.h"
#include "metamethods.h"
#include "state.h"
#include "strings.h"
#include "tables.h"

namespace {

struct GCState {
  GCObject* tmark;  // reached objects whose children are still to be visited
  GCObject* wk;     // tables with weak keys
  GCObject* wv;     // tables with weak values
  GCObject* wkv;    // tables with both
  global_State* g;
};

constexpr int kMark = 1 << MARKBIT;
constexpr int kFixed = 1 << FIXEDBIT;
constexpr int kNotFinalized = 1 << FINALIZEDBIT;
constexpr int kWeakKey = 1 << KEYWEAKBIT;
constexpr int kWeakValue = 1 << VALUEWEAKBIT;

inline bool ismarked(const GCObject* o) { return (o->gch.marked & (kMark | kFixed)) != 0; }

void reallymarkobject(GCState* st, GCObject* o);

// The common kinds are handled here, from the value's own tag, without a
// call: strings and host functions without upvalues have no children and
// never need a visit; other functions join the list of objects to visit.
inline void markvalue(GCState* st, const TObject* o) {
  const int tt = ttype(o);
  if (tt < LUA_TSTRING) return;
  GCObject* g = gcvalue(o);
  const lu_byte m = g->gch.marked;
  if (m & (kMark | kFixed)) return;
  if (tt == LUA_TSTRING || tt == LUA_TWSTRING) {
    g->gch.marked = cast(lu_byte, m | kMark);
  } else if (tt == LUA_TFUNCTION) {
    g->gch.marked = cast(lu_byte, m | kMark);
    Closure* cl = gcotocl(g);
    if (!cl->c.isC || cl->c.nupvalues != 0) {
      cl->c.gclist = st->tmark;
      st->tmark = g;
    }
  } else {
    reallymarkobject(st, g);
  }
}

inline void marktable(GCState* st, Table* t) {
  if (t && !ismarked(obj2gco(t))) reallymarkobject(st, obj2gco(t));
}

void reallymarkobject(GCState* st, GCObject* o) {
  o->gch.marked |= kMark;
  GCObject** gclist;
  switch (o->gch.tt) {
    case LUA_TTABLE:
      gclist = &gcotoh(o)->gclist;
      break;
    case LUA_TFUNCTION:
      gclist = &gcotocl(o)->c.gclist;
      break;
    case LUA_TUSERDATA:
      marktable(st, gcotou(o)->metatable);
      return;
    case LUA_TTHREAD:
      gclist = &gcototh(o)->gclist;
      break;
    case LUA_TPROTO:
      gclist = &gcotop(o)->gclist;
      break;
    default:  // strings and upvalues have no children to visit
      return;
  }
  *gclist = st->tmark;
  st->tmark = o;
}

inline void markstring(GCState*, TString* s) {
  if (s) s->marked |= kMark;
}

void traversetable(GCState* st, Table* h) {
  bool weakkey = false, weakvalue = false;
  marktable(st, h->metatable);
  const TObject* mode = h->metatable ? gfasttm(st->g, h->metatable, TM_MODE) : nullptr;
  h->marked &= cast(lu_byte, ~(kWeakKey | kWeakValue));
  if (mode && ttisstring(mode)) {
    const TString* m = tsvalue(mode);
    weakkey = memchr(getstr(m), 'k', m->len) != nullptr;
    weakvalue = memchr(getstr(m), 'v', m->len) != nullptr;
    if (weakkey || weakvalue) {
      GCObject** weaklist = weakkey ? (weakvalue ? &st->wkv : &st->wk) : &st->wv;
      h->gclist = *weaklist;
      *weaklist = obj2gco(h);
      h->marked |= cast(lu_byte, (weakkey ? kWeakKey : 0) | (weakvalue ? kWeakValue : 0));
    }
  }
  if (!weakvalue) {
    for (int i = h->sizearray; i--;) markvalue(st, &h->array[i]);
  }
  if (h->node == st->g->dummynode) return;
  Node* const first = h->node;
  Node* n = first + sizenode(h);
  if (!weakkey && !weakvalue) {  // the common case, without the weak tests per node
    while (n-- != first) {
      if (ttisnil(gval(n))) continue;
      markvalue(st, gkey(n));
      markvalue(st, gval(n));
    }
    return;
  }
  while (n-- != first) {
    if (ttisnil(gval(n))) continue;
    if (!weakkey) markvalue(st, gkey(n));
    if (!weakvalue) markvalue(st, gval(n));
  }
}

void traverseproto(GCState* st, Proto* f) {
  markstring(st, f->source);
  for (int i = 0; i < f->sizek; i++) {  // mark literal strings
    if (ttisstring(f->k + i) || ttiswstring(f->k + i)) markstring(st, tsvalue(f->k + i));
  }
  for (int i = 0; i < f->sizeupvalues; i++) markstring(st, f->upvalues[i]);
  for (int i = 0; i < f->sizep; i++) {
    if (f->p[i] && !ismarked(obj2gco(f->p[i]))) reallymarkobject(st, obj2gco(f->p[i]));
  }
  for (int i = 0; i < f->sizelocvars; i++) markstring(st, f->locvars[i].varname);
}

void traverseclosure(GCState* st, Closure* cl) {
  if (cl->c.isC) {
    for (int i = 0; i < cl->c.nupvalues; i++) markvalue(st, &cl->c.upvalue[i]);
  } else {
    if (cl->l.p && !ismarked(obj2gco(cl->l.p))) reallymarkobject(st, obj2gco(cl->l.p));
    markvalue(st, &cl->l.g);
    for (int i = 0; i < cl->l.nupvalues; i++) {
      UpVal* u = cl->l.upvals[i];
      if (u == nullptr) continue;
      markvalue(st, u->v);  // the current value, open or closed
      if (u->v == &u->value) u->marked |= kMark;
    }
  }
}

bool shrinkci(const lua_State* L) {
  int ci_used = cast(int, L->ci - L->base_ci);
  return 4 * ci_used < L->size_ci && 2 * BASIC_CI_SIZE < L->size_ci;
}

bool shrinkstack(const lua_State* L, StkId max) {
  int s_used = cast(int, max - L->stack);
  return 4 * s_used < L->stacksize && 2 * (BASIC_STACK_SIZE + EXTRA_STACK) < L->stacksize;
}

void shrinkboth(lua_State* L, void* ud) {
  if (shrinkci(L)) luaD_reallocCI(L, L->size_ci / 2);
  if (shrinkstack(L, *static_cast<StkId*>(ud))) luaD_reallocstack(L, L->stacksize / 2);
}

void checkstacksizes(lua_State* L, StkId max) {
  if (L->size_ci > LUA_MAXCALLS) return;  // still handling an overflow
  // Shrinking is optional: when the smaller block cannot be had the thread
  // keeps its larger one. The memory error must not escape: a suspended
  // thread has no recovery point to raise it at.
  if (shrinkci(L) || shrinkstack(L, max)) luaD_rawrunprotected(L, shrinkboth, &max);
}

void traversestack(GCState* st, lua_State* L1) {
  markvalue(st, gt(L1));
  StkId lim = L1->top;
  for (CallInfo* ci = L1->base_ci; ci <= L1->ci; ci++) {
    if (lim < ci->top) lim = ci->top;
  }
  StkId o;
  for (o = L1->stack; o < L1->top; o++) markvalue(st, o);
  for (; o <= lim; o++) setnilvalue(o);
  checkstacksizes(L1, lim);
}

void propagatemarks(GCState* st) {
  while (st->tmark) {
    switch (st->tmark->gch.tt) {
      case LUA_TTABLE: {
        Table* h = gcotoh(st->tmark);
        st->tmark = h->gclist;
        traversetable(st, h);
        break;
      }
      case LUA_TFUNCTION: {
        Closure* cl = gcotocl(st->tmark);
        st->tmark = cl->c.gclist;
        traverseclosure(st, cl);
        break;
      }
      case LUA_TTHREAD: {
        lua_State* th = gcototh(st->tmark);
        st->tmark = th->gclist;
        traversestack(st, th);
        break;
      }
      case LUA_TPROTO: {
        Proto* p = gcotop(st->tmark);
        st->tmark = p->gclist;
        traverseproto(st, p);
        break;
      }
      default:
        st->tmark = nullptr;  // cannot happen
    }
  }
}

// A value a weak table may drop: collectable, not a string, not reached.
inline bool iscleared(const TObject* o) {
  if (!iscollectable(o)) return false;
  if (ttisstring(o) || ttiswstring(o)) {
    tsvalue(o)->marked |= kMark;  // strings are values, never weak
    return false;
  }
  return !ismarked(gcvalue(o));
}

inline void removekey(Node* n) {
  setnilvalue(gval(n));
  if (iscollectable(gkey(n))) setttype(gkey(n), LUA_TDEADKEY);
}

void cleartablekeys(global_State* g, GCObject* l) {
  for (; l; l = gcotoh(l)->gclist) {
    Table* h = gcotoh(l);
    if (h->node == g->dummynode) continue;
    for (int i = sizenode(h); i--;) {
      Node* n = gnode(h, i);
      if (!ttisnil(gval(n)) && iscleared(gkey(n))) removekey(n);
    }
  }
}

void cleartablevalues(global_State* g, GCObject* l) {
  for (; l; l = gcotoh(l)->gclist) {
    Table* h = gcotoh(l);
    for (int i = h->sizearray; i--;) {
      TObject* o = &h->array[i];
      if (iscleared(o)) setnilvalue(o);
    }
    if (h->node == g->dummynode) continue;
    for (int i = sizenode(h); i--;) {
      Node* n = gnode(h, i);
      if (!ttisnil(gval(n)) && iscleared(gval(n))) removekey(n);
    }
  }
}

void freethread_in_sweep(lua_State* L, lua_State* L1, bool all) {
  // Close its open upvalues: live closures may still use them. They join the
  // object list already marked, so this sweep keeps them.
  UpVal* p;
  while ((p = ngcotouv(L1->openupval)) != nullptr) {
    setobj(&p->value, p->v);
    p->v = &p->value;
    L1->openupval = p->next;
    if (all) {
      luaM_freelem(L, p);
    } else {
      p->next = G(L)->rootgc;
      G(L)->rootgc = obj2gco(p);
      p->marked = kMark;
    }
  }
  luaE_freethread(L, L1);
}

[[gnu::noinline]] void freeobj(lua_State* L, GCObject* o, bool all) {
  switch (o->gch.tt) {
    case LUA_TPROTO:
      luaF_freeproto(L, gcotop(o));
      break;
    case LUA_TFUNCTION:
      luaF_freeclosure(L, gcotocl(o));
      break;
    case LUA_TUPVAL:
      luaM_freelem(L, gcotouv(o));
      break;
    case LUA_TTABLE:
      luaH_free(L, gcotoh(o));
      break;
    case LUA_TTHREAD:
      freethread_in_sweep(L, gcototh(o), all);
      break;
    case LUA_TSTRING:
      G(L)->strt.nuse--;
      luaM_free(L, o, sizestring(gcotots(o)->len));
      break;
    case LUA_TWSTRING:
      G(L)->strt.nuse--;
      luaM_free(L, o, sizewstring(gcotots(o)->len));
      break;
    case LUA_TUSERDATA:
      luaM_free(L, o, sizeudata(gcotou(o)));
      break;
    default:
      break;
  }
}

// Sweeps the object that the link p leads to: a reached one loses its mark
// and the link after it is returned; another is unlinked and freed, and p,
// which now leads to the next one, is returned.
inline GCObject** sweepone(lua_State* L, GCObject** p) {
  GCObject* curr = *p;
  const lu_byte m = curr->gch.marked;
  if (m & (kMark | kFixed)) {
    curr->gch.marked = cast(lu_byte, m & ~kMark);
    return &curr->gch.next;
  }
  *p = curr->gch.next;
  freeobj(L, curr, false);
  return p;
}

inline void sweeplist(lua_State* L, GCObject** p, bool all) {
  GCObject* curr;
  if (all) {
    while ((curr = *p) != nullptr) {
      *p = curr->gch.next;
      freeobj(L, curr, true);
    }
    return;
  }
  while (*p != nullptr) p = sweepone(L, p);
}

// Sweeps the chains of a slice of buckets a level at a time: the links that
// still lead to a string wait in `at` and the next level's in `next`, so the
// strings of one level are read independently of each other and the walk
// takes no branch on the length of a chain.
constexpr int kSlice = 64;
void sweepbuckets(lua_State* L, GCObject** first, int count) {
  GCObject** at[kSlice];
  GCObject** next[kSlice];
  int n = 0;
  for (int i = 0; i < count; i++) {
    at[n] = first + i;
    n += first[i] != nullptr;
  }
  GCObject*** cur = at;
  GCObject*** nxt = next;
  while (n > 0) {
    int m = 0;
    for (int i = 0; i < n; i++) {
      GCObject** p = sweepone(L, cur[i]);
      nxt[m] = p;
      m += *p != nullptr;
    }
    std::swap(cur, nxt);
    n = m;
  }
}

// A small table stays in the cache between collections, where walking each
// chain to its end costs less than the levels' bookkeeping.
constexpr int kLevelSweepMin = 2048;

void sweepstrings(lua_State* L, bool all) {
  // Freeing a string never resizes the table: its vector can be read once.
  GCObject** const hash = G(L)->strt.hash;
  const int size = G(L)->strt.size;
  if (all || size < kLevelSweepMin) {
    for (GCObject** b = hash; b != hash + size; b++) sweeplist(L, b, all);
    return;
  }
  for (int i = 0; i < size; i += kSlice) sweepbuckets(L, hash + i, size - i < kSlice ? size - i : kSlice);
}

void checkSizes(lua_State* L) {
  global_State* g = G(L);
  if (g->strt.nuse < cast(lu_int32, g->strt.size / 4) && g->strt.size > 64)
    luaS_resize(L, g->strt.size / 2);
  if (luaZ_sizebuffer(&g->buff) > 64) {
    size_t newsize = luaZ_sizebuffer(&g->buff) / 2;
    luaZ_resizebuffer(L, &g->buff, newsize);
  }
}

void do1gcTM(lua_State* L, Udata* udata) {
  const TObject* tm = udata->metatable ? fasttm(L, udata->metatable, TM_GC) : nullptr;
  if (tm != nullptr && ttisfunction(tm)) {
    setobj2s(L->top, tm);
    setuvalue(L->top + 1, udata);
    L->top += 2;
    luaD_call(L, L->top - 2, 0);
  }
}

void marktmu(GCState* st) {
  for (GCObject* u = st->g->tmudata; u; u = u->gch.next) {
    u->gch.marked |= kMark;  // may be marked already, if the list is not new
    reallymarkobject(st, u);
  }
}

size_t mark(lua_State* L) {
  GCState st;
  global_State* g = G(L);
  st.g = g;
  st.tmark = nullptr;
  st.wk = st.wv = st.wkv = nullptr;
  // roots
  marktable(&st, g->defaultmeta);
  for (int i = 0; i < NUM_TAGS; i++) markvalue(&st, &g->typemeta[i]);
  markvalue(&st, registry(L));
  lua_State* mainth = g->mainthread;
  mainth->marked |= kMark;
  traversestack(&st, mainth);
  if (L != mainth && !ismarked(obj2gco(L))) reallymarkobject(&st, obj2gco(L));
  propagatemarks(&st);
  cleartablevalues(g, st.wv);
  cleartablevalues(g, st.wkv);
  size_t deadmem = luaC_separateudata(L);
  marktmu(&st);
  propagatemarks(&st);
  cleartablekeys(g, st.wk);
  cleartablekeys(g, st.wkv);
  cleartablevalues(g, st.wv);
  cleartablevalues(g, st.wkv);
  return deadmem;
}

}  // namespace

size_t luaC_separateudata(lua_State* L) {
  global_State* g = G(L);
  size_t deadmem = 0;
  GCObject** p = &g->rootudata;
  GCObject* curr;
  GCObject* collected = nullptr;  // to collect udata with gc event
  GCObject** lastcollected = &collected;
  while ((curr = *p) != nullptr) {
    if (ismarked(curr) || !(curr->gch.marked & kNotFinalized)) {
      p = &curr->gch.next;  // reached, or already finalized
    } else {
      Udata* u = gcotou(curr);
      const TObject* tm = u->metatable ? fasttm(L, u->metatable, TM_GC) : nullptr;
      if (tm == nullptr) {
        curr->gch.marked &= cast(lu_byte, ~kNotFinalized);  // nothing to call
        p = &curr->gch.next;
      } else {  // move it to the pending list
        deadmem += sizeudata(u);
        *p = curr->gch.next;
        curr->gch.next = nullptr;
        *lastcollected = curr;
        lastcollected = &curr->gch.next;
      }
    }
  }
  // insert collected udata with gc event at the end of the pending list
  *lastcollected = g->tmudata;
  g->tmudata = collected;
  return deadmem;
}

void luaC_callGCTM(lua_State* L) {
  global_State* g = G(L);
  lu_byte oldah = L->allowhook;
  L->allowhook = 0;  // no debug hooks during GC tag methods
  luaD_checkstack(L, 3);
  L->top++;  // reserve space to keep udata while it runs its gc method
  while (g->tmudata != nullptr) {
    GCObject* o = g->tmudata;
    Udata* udata = gcotou(o);
    g->tmudata = udata->next;  // remove udata from the pending list
    udata->next = g->rootudata;  // return it to the userdata list
    g->rootudata = o;
    setuvalue(L->top - 1, udata);  // keep a reference to it
    udata->marked &= cast(lu_byte, ~(kMark | kNotFinalized));
    try {
      do1gcTM(L, udata);
    } catch (...) {
      L->allowhook = oldah;  // the error value is on top; the protected call resets the stack
      throw;
    }
  }
  L->top--;
  L->allowhook = oldah;
}

void luaC_sweep(lua_State* L, int all) {
  sweeplist(L, &G(L)->rootudata, all != 0);
  sweepstrings(L, all != 0);
  sweeplist(L, &G(L)->rootgc, all != 0);
}

void luaC_collectgarbage(lua_State* L) {
  global_State* g = G(L);
  if (g->gcrunning) return;
  g->gcrunning = 1;
  try {
    size_t deadmem = mark(L);
    luaC_sweep(L, 0);
    checkSizes(L);
    g->GCthreshold = 2 * g->nblocks > deadmem ? 2 * g->nblocks - deadmem : 0;
    luaC_callGCTM(L);
  } catch (...) {
    g->gcrunning = 0;
    throw;
  }
  g->gcrunning = 0;
}

void luaC_stresscollect(lua_State* L) {
  lu_mem saved = G(L)->GCthreshold;
  luaC_collectgarbage(L);
  G(L)->GCthreshold = saved;
}

void luaC_link(lua_State* L, GCObject* o, lu_byte tt) {
  o->gch.next = G(L)->rootgc;
  G(L)->rootgc = o;
  o->gch.marked = 0;
  o->gch.tt = tt;
}
