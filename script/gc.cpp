#include "gc.h"

#include <cstring>
#include <new>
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
  int live;         // bits of a reached object: this collection's mark, or fixed
  // Objects this collection marked on rootgc and in the string table (fixed
  // strings apart): the sweeps stop once they have freed the rest.
  lu_mem nobjects;
  lu_mem nstrings;
};

// The marks of one traversal, kept in registers and added to the state's
// when it ends.
struct Counts {
  lu_mem objects = 0;
  lu_mem strings = 0;
};

constexpr int kMarks = (1 << MARKBIT) | (1 << MARKBIT2);
constexpr int kFixed = 1 << FIXEDBIT;
constexpr int kNotFinalized = 1 << FINALIZEDBIT;
constexpr int kWeakKey = 1 << KEYWEAKBIT;
constexpr int kWeakValue = 1 << VALUEWEAKBIT;
// A count of objects to free that stands for "all the unmarked ones".
constexpr lu_mem kAllDead = ~lu_mem{0};
constexpr lu_byte kFixedUnknown = 0xFF;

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

inline void removekey(Node* n) {
  setnilvalue(gval(n));
  if (iscollectable(gkey(n))) setttype(gkey(n), LUA_TDEADKEY);
}

// Moves the userdata without a bit of `live` that have a __gc to the list
// of those waiting for it.
size_t separateudata(lua_State* L, int live);

// The mark phase of a collection that marks with the bit M.
template <int M>
struct Marker {
  static constexpr int kLive = M | kFixed;

  static bool ismarked(const GCObject* o) { return (o->gch.marked & kLive) != 0; }

  // Marks o, which is not marked yet; the previous collection's mark goes.
  static void setmark(GCObject* o) { o->gch.marked = cast(lu_byte, (o->gch.marked & ~kMarks) | M); }

  // Marks an object that is not marked yet (the main thread is marked apart:
  // it is on no list).
  static void reallymarkobject(GCState* st, GCObject* o) {
    setmark(o);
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
      case LUA_TSTRING:
      case LUA_TWSTRING:
        st->nstrings++;
        return;
      default:  // upvalues have no children to visit
        st->nobjects++;
        return;
    }
    st->nobjects++;
    *gclist = st->tmark;
    st->tmark = o;
  }

  static void marktable(GCState* st, Table* t) {
    if (t && !ismarked(obj2gco(t))) reallymarkobject(st, obj2gco(t));
  }

  // The common kinds are handled here, from the value's own tag, without a
  // call: strings and host functions without upvalues have no children and
  // never need a visit; other functions join the list of objects to visit.
  [[gnu::always_inline]] static void markvalue(GCState* st, const TObject* o, Counts& c) {
    const int tt = ttype(o);
    if (tt < LUA_TSTRING) return;
    GCObject* g = gcvalue(o);
    const lu_byte m = g->gch.marked;
    if (m & kLive) return;
    if (tt == LUA_TSTRING || tt == LUA_TWSTRING) {
      g->gch.marked = cast(lu_byte, (m & ~kMarks) | M);
      c.strings++;
    } else if (tt == LUA_TFUNCTION) {
      g->gch.marked = cast(lu_byte, (m & ~kMarks) | M);
      c.objects++;
      Closure* cl = gcotocl(g);
      if (!cl->c.isC || cl->c.nupvalues != 0) {
        cl->c.gclist = st->tmark;
        st->tmark = g;
      }
    } else {
      reallymarkobject(st, g);
    }
  }

  static void markstring(TString* s, Counts& c) {
    if (s && !ismarked(obj2gco(s))) {
      setmark(obj2gco(s));
      c.strings++;
    }
  }

  static void add(GCState* st, const Counts& c) {
    st->nobjects += c.objects;
    st->nstrings += c.strings;
  }

  static void traversetable(GCState* st, Table* h) {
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
    Counts c;
    if (!weakvalue) {
      for (int i = h->sizearray; i--;) markvalue(st, &h->array[i], c);
    }
    if (h->node != st->g->dummynode) {
      Node* const first = h->node;
      Node* n = first + sizenode(h);
      if (!weakkey && !weakvalue) {  // the common case, without the weak tests per node
        while (n-- != first) {
          if (ttisnil(gval(n))) continue;
          markvalue(st, gkey(n), c);
          markvalue(st, gval(n), c);
        }
      } else {
        while (n-- != first) {
          if (ttisnil(gval(n))) continue;
          if (!weakkey) markvalue(st, gkey(n), c);
          if (!weakvalue) markvalue(st, gval(n), c);
        }
      }
    }
    add(st, c);
  }

  static void traverseproto(GCState* st, Proto* f) {
    Counts c;
    markstring(f->source, c);
    for (int i = 0; i < f->sizek; i++) {  // mark literal strings
      if (ttisstring(f->k + i) || ttiswstring(f->k + i)) markstring(tsvalue(f->k + i), c);
    }
    for (int i = 0; i < f->sizeupvalues; i++) markstring(f->upvalues[i], c);
    for (int i = 0; i < f->sizep; i++) {
      if (f->p[i] && !ismarked(obj2gco(f->p[i]))) reallymarkobject(st, obj2gco(f->p[i]));
    }
    for (int i = 0; i < f->sizelocvars; i++) markstring(f->locvars[i].varname, c);
    add(st, c);
  }

  static void traverseclosure(GCState* st, Closure* cl) {
    Counts c;
    if (cl->c.isC) {
      for (int i = 0; i < cl->c.nupvalues; i++) markvalue(st, &cl->c.upvalue[i], c);
    } else {
      if (cl->l.p && !ismarked(obj2gco(cl->l.p))) reallymarkobject(st, obj2gco(cl->l.p));
      markvalue(st, &cl->l.g, c);
      for (int i = 0; i < cl->l.nupvalues; i++) {
        UpVal* u = cl->l.upvals[i];
        if (u == nullptr) continue;
        markvalue(st, u->v, c);  // the current value, open or closed
        if (u->v == &u->value && !ismarked(obj2gco(u))) {  // open ones are on their thread's list
          setmark(obj2gco(u));
          c.objects++;
        }
      }
    }
    add(st, c);
  }

  static void traversestack(GCState* st, lua_State* L1) {
    Counts c;
    markvalue(st, gt(L1), c);
    StkId lim = L1->top;
    for (CallInfo* ci = L1->base_ci; ci <= L1->ci; ci++) {
      if (lim < ci->top) lim = ci->top;
    }
    StkId o;
    for (o = L1->stack; o < L1->top; o++) markvalue(st, o, c);
    for (; o <= lim; o++) setnilvalue(o);
    add(st, c);
    checkstacksizes(L1, lim);
  }

  static void propagatemarks(GCState* st) {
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
  static bool iscleared(GCState* st, const TObject* o) {
    if (!iscollectable(o)) return false;
    if (ttisstring(o) || ttiswstring(o)) {
      Counts c;
      markstring(tsvalue(o), c);  // strings are values, never weak
      add(st, c);
      return false;
    }
    return !ismarked(gcvalue(o));
  }

  static void cleartablekeys(GCState* st, GCObject* l) {
    for (; l; l = gcotoh(l)->gclist) {
      Table* h = gcotoh(l);
      if (h->node == st->g->dummynode) continue;
      for (int i = sizenode(h); i--;) {
        Node* n = gnode(h, i);
        if (!ttisnil(gval(n)) && iscleared(st, gkey(n))) removekey(n);
      }
    }
  }

  static void cleartablevalues(GCState* st, GCObject* l) {
    for (; l; l = gcotoh(l)->gclist) {
      Table* h = gcotoh(l);
      for (int i = h->sizearray; i--;) {
        TObject* o = &h->array[i];
        if (iscleared(st, o)) setnilvalue(o);
      }
      if (h->node == st->g->dummynode) continue;
      for (int i = sizenode(h); i--;) {
        Node* n = gnode(h, i);
        if (!ttisnil(gval(n)) && iscleared(st, gval(n))) removekey(n);
      }
    }
  }

  static void marktmu(GCState* st) {
    for (GCObject* u = st->g->tmudata; u; u = u->gch.next) {
      if (!ismarked(u)) reallymarkobject(st, u);  // marked already, if the list is not new
    }
  }

  static size_t mark(lua_State* L, GCState* st) {
    global_State* g = G(L);
    g->gcmark = cast(lu_byte, M);
    st->g = g;
    st->live = kLive;
    st->nobjects = st->nstrings = 0;
    st->tmark = nullptr;
    st->wk = st->wv = st->wkv = nullptr;
    lua_State* mainth = g->mainthread;
    setmark(obj2gco(mainth));  // first: no value may push it to be visited
    // roots
    marktable(st, g->defaultmeta);
    Counts c;
    for (int i = 0; i < NUM_TAGS; i++) markvalue(st, &g->typemeta[i], c);
    markvalue(st, registry(L), c);
    add(st, c);
    traversestack(st, mainth);
    if (L != mainth && !ismarked(obj2gco(L))) reallymarkobject(st, obj2gco(L));
    propagatemarks(st);
    cleartablevalues(st, st->wv);
    cleartablevalues(st, st->wkv);
    size_t deadmem = separateudata(L, kLive);
    marktmu(st);
    propagatemarks(st);
    cleartablekeys(st, st->wk);
    cleartablekeys(st, st->wkv);
    cleartablevalues(st, st->wv);
    cleartablevalues(st, st->wkv);
    return deadmem;
  }
};

// Marks with the other bit than the last collection.
size_t mark(lua_State* L, GCState* st) {
  return G(L)->gcmark == (1 << MARKBIT) ? Marker<1 << MARKBIT2>::mark(L, st) : Marker<1 << MARKBIT>::mark(L, st);
}

// upmark: the mark the thread's closed upvalues join rootgc with, or 0 to
// free them with it.
void freethread_in_sweep(lua_State* L, lua_State* L1, lu_byte upmark) {
  // Close its open upvalues: live closures may still use them.
  UpVal* p;
  while ((p = ngcotouv(L1->openupval)) != nullptr) {
    setobj(&p->value, p->v);
    p->v = &p->value;
    L1->openupval = p->next;
    if (upmark == 0) {
      luaM_freelem(L, p);
    } else {
      p->next = G(L)->rootgc;
      G(L)->rootgc = obj2gco(p);
      G(L)->gcnobjects++;
      p->marked = upmark;
    }
  }
  luaE_freethread(L, L1);
}

[[gnu::noinline]] void freeobj(lua_State* L, GCObject* o, lu_byte upmark) {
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
      freethread_in_sweep(L, gcototh(o), upmark);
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

void freelist(lua_State* L, GCObject** p) {
  GCObject* curr;
  while ((curr = *p) != nullptr) {
    *p = curr->gch.next;
    freeobj(L, curr, 0);
  }
}

// Frees the objects without a bit of `live` on the list that p leads to, in
// its order, until `dead` of them went; the others keep their bytes as they
// are. Returns how many are still to be freed. No list but rootgc holds threads.
inline lu_mem sweeplist(lua_State* L, GCObject** p, int live, lu_mem dead) {
  GCObject* curr;
  while (dead != 0 && (curr = *p) != nullptr) {
    if (curr->gch.marked & live) {
      p = &curr->gch.next;
    } else {
      *p = curr->gch.next;
      freeobj(L, curr, 0);
      dead--;
    }
  }
  return dead;
}

// Sweeps the object that the link p leads to: a reached one stays and the
// link after it is returned; another is unlinked and freed, and p, which now
// leads to the next one, is returned.
inline GCObject** sweepone(lua_State* L, GCObject** p, int live, lu_mem* dead) {
  GCObject* curr = *p;
  if (curr->gch.marked & live) return &curr->gch.next;
  *p = curr->gch.next;
  freeobj(L, curr, 0);
  --*dead;
  return p;
}

// Sweeps the chains of a slice of buckets a level at a time: the links that
// still lead to a string wait in `at` and the next level's in `next`, so the
// strings of one level are read independently of each other and the walk
// takes no branch on the length of a chain.
constexpr int kSlice = 64;
void sweepbuckets(lua_State* L, GCObject** first, int count, int live, lu_mem* dead) {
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
      GCObject** p = sweepone(L, cur[i], live, dead);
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

void sweepstrings(lua_State* L, int live, lu_mem dead) {
  // Freeing a string never resizes the table: its vector can be read once.
  GCObject** const hash = G(L)->strt.hash;
  const int size = G(L)->strt.size;
  if (size < kLevelSweepMin) {
    for (GCObject** b = hash; dead != 0 && b != hash + size; b++) dead = sweeplist(L, b, live, dead);
    return;
  }
  for (int i = 0; dead != 0 && i < size; i += kSlice)
    sweepbuckets(L, hash + i, size - i < kSlice ? size - i : kSlice, live, &dead);
}

// Sweeps rootgc, where a dead thread's open upvalues join the list, closed,
// at its head. When the thread led the list the sweep goes on through them
// and keeps them, so they bear this collection's mark; otherwise they are
// behind it, and the next collection keeps them whatever it reaches, so they
// bear the next one's.
void sweepobjects(lua_State* L, int live, int mark, lu_mem dead) {
  global_State* g = G(L);
  GCObject** p = &g->rootgc;
  GCObject* curr;
  while (dead != 0 && (curr = *p) != nullptr) {
    if (curr->gch.marked & live) {
      p = &curr->gch.next;
    } else {
      *p = curr->gch.next;
      g->gcnobjects--;
      freeobj(L, curr, cast(lu_byte, p == &g->rootgc ? mark : mark ^ kMarks));
      dead--;
    }
  }
}

// Unlinks a string from its chain and frees it.
void freestring(lua_State* L, TString* ts) {
  stringtable* tb = &G(L)->strt;
  GCObject** p = &tb->hash[lmod(ts->hash, tb->size)];
  while (*p != obj2gco(ts)) p = &(*p)->gch.next;
  *p = ts->next;
  freeobj(L, obj2gco(ts), 0);
}

// Sweeps the strings through the log when the `dead` strings of this
// collection are all in it, and returns whether it did. Either way the log
// then holds only the survivors made since the last collection: a string
// that survives two collections leaves it, which keeps it short. `live` as
// for the sweeps; `dead` may be kAllDead.
bool sweeplog(lua_State* L, int live, lu_mem dead) {
  StringLog* log = G(L)->mainthread->strlog;
  if (log == nullptr) return false;
  if (log->overflow) {
    log->n = log->nkept = 0;
    log->overflow = false;
    return false;
  }
  lu_mem logged = 0;
  for (int i = 0; i < log->n; i++) logged += (log->s[i]->marked & live) == 0;
  const bool all = logged == dead;
  int kept = 0;
  for (int i = 0; i < log->n; i++) {
    TString* ts = log->s[i];
    if (ts->marked & live) {
      if (i >= log->nkept) log->s[kept++] = ts;
    } else if (all) {
      freestring(L, ts);
    }
  }
  log->n = log->nkept = kept;
  return all;
}

lu_byte countfixed(const stringtable* tb) {
  int n = 0;
  for (int i = 0; i < tb->size; i++) {
    for (const GCObject* o = tb->hash[i]; o != nullptr; o = o->gch.next) n += (o->gch.marked & kFixed) != 0;
  }
  return cast(lu_byte, n < kFixedUnknown ? n : kFixedUnknown);
}

void sweep(lua_State* L, const GCState* st) {
  global_State* g = G(L);
  sweeplist(L, &g->rootudata, st->live, kAllDead);
  // Strings are only ever fixed while the state is built: the first count
  // holds. Were one fixed later, the dead would be overcounted and the sweep
  // would only run to the end.
  if (g->gcnfixed == kFixedUnknown) g->gcnfixed = countfixed(&g->strt);
  const lu_mem livestr = st->nstrings + g->gcnfixed;
  const lu_mem nuse = g->strt.nuse;
  const lu_mem deadstr = g->gcnfixed != kFixedUnknown && nuse >= livestr ? nuse - livestr : kAllDead;
  if (!sweeplog(L, st->live, deadstr)) sweepstrings(L, st->live, deadstr);
  // Every object takes 16 bytes or more: below 2^36 bytes there are fewer
  // than 2^32 objects, and the count kept modulo 2^32 is the count.
  const lu_mem nobj = g->gcnobjects;
  const bool counted = (g->nblocks >> 36) == 0 && nobj >= st->nobjects;
  sweepobjects(L, st->live, g->gcmark, counted ? nobj - st->nobjects : kAllDead);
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

size_t separateudata(lua_State* L, int live) {
  global_State* g = G(L);
  size_t deadmem = 0;
  GCObject** p = &g->rootudata;
  GCObject* curr;
  GCObject* collected = nullptr;  // to collect udata with gc event
  GCObject** lastcollected = &collected;
  while ((curr = *p) != nullptr) {
    if ((curr->gch.marked & live) || !(curr->gch.marked & kNotFinalized)) {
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

}  // namespace

// Outside a collection no userdata counts as reached.
size_t luaC_separateudata(lua_State* L) { return separateudata(L, 0); }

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
    udata->marked &= cast(lu_byte, ~(kMarks | kNotFinalized));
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

void luaC_freeall(lua_State* L) {
  global_State* g = G(L);
  if (StringLog* log = g->mainthread->strlog) log->n = log->nkept = 0;
  freelist(L, &g->rootudata);
  for (int i = 0; i < g->strt.size; i++) freelist(L, &g->strt.hash[i]);
  freelist(L, &g->rootgc);
  g->gcnobjects = 0;
}

void luaC_collectgarbage(lua_State* L) {
  global_State* g = G(L);
  if (g->gcrunning) return;
  g->gcrunning = 1;
  try {
    GCState st;
    size_t deadmem = mark(L, &st);
    sweep(L, &st);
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
  global_State* g = G(L);
  o->gch.next = g->rootgc;
  g->rootgc = o;
  g->gcnobjects++;
  o->gch.marked = 0;
  o->gch.tt = tt;
}

StringLog* luaC_newstringlog() { return new (std::nothrow) StringLog{}; }

void luaC_freestringlog(StringLog* log) { delete log; }

void luaC_initcounts(global_State* g) {
  g->gcmark = 1 << MARKBIT2;  // the first collection marks with MARKBIT
  g->gcnfixed = kFixedUnknown;
  g->gcnobjects = 0;
}
