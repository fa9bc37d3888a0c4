#include "memory.h"

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "calls.h"
#include "debug.h"
#include "state.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define POOL_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define POOL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define POOL_POISON(p, n) ((void)(p), (void)(n))
#define POOL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {
lua_Allocator g_allocf = luaM_defaultalloc;
void* g_allocud = nullptr;

// Blocks up to kMaxSmall bytes come from per-state slabs, in classes of
// kGrain bytes; a freed block waits on its class's list for the next request
// of that class, so the collector's sweeps and the allocations after them
// cost a few instructions and the heap does not shrink and grow with each
// collection. Slabs go back to the system at lua_close. Whether a block is
// pooled follows from its size alone: every resize and free must pass the
// size the block has.
constexpr size_t kGrain = 16;
constexpr size_t kMaxSmall = 512;
constexpr int kClasses = kMaxSmall / kGrain;
constexpr size_t kSlabBytes = 64 * 1024;
// Large blocks (a big table's array, a long text) are kept for reuse when
// freed, a few at a time: returned to the system allocator they would shrink
// its heap at each collection only for the next round of growth to fault
// the same pages back in.
constexpr size_t kBigMin = 32 * 1024;
constexpr int kBigKept = 8;
constexpr size_t kBigSlack = 256 * 1024;

struct FreeBlock {
  FreeBlock* next;
};

struct Slab {
  Slab* next;
  size_t pad;  // keeps the blocks 16-byte aligned
};

inline int sizeclass(size_t size) { return static_cast<int>((size - 1) / kGrain); }
inline size_t classbytes(int c) { return static_cast<size_t>(c + 1) * kGrain; }

}  // namespace

struct SmallPool {
  FreeBlock* free[kClasses];
  char* bump;  // unused rest of the newest slab
  char* end;
  Slab* slabs;
  struct {
    void* block;  // null for an empty place
    size_t size;  // at least this many bytes
  } big[kBigKept];
};

SmallPool* luaM_newpool() {
  SmallPool* p = static_cast<SmallPool*>(malloc(sizeof(SmallPool)));
  if (p == nullptr) return nullptr;
  for (int c = 0; c < kClasses; c++) p->free[c] = nullptr;
  p->bump = p->end = nullptr;
  p->slabs = nullptr;
  for (auto& b : p->big) b.block = nullptr;
  return p;
}

void luaM_freepool(SmallPool* p) {
  if (p == nullptr) return;
  Slab* s = p->slabs;
  while (s != nullptr) {
    POOL_UNPOISON(s, kSlabBytes);
    Slab* next = s->next;
    free(s);
    s = next;
  }
  for (auto& b : p->big) free(b.block);
  free(p);
}

namespace {

// A freed block of size's class, or null.
inline void* popfree(SmallPool* p, size_t size) {
  const int c = sizeclass(size);
  FreeBlock* b = p->free[c];
  if (b == nullptr) return nullptr;
  POOL_UNPOISON(b, sizeof(FreeBlock));
  p->free[c] = b->next;
  POOL_POISON(b, classbytes(c));
  POOL_UNPOISON(b, size);
  return b;
}

void* pooltake(SmallPool* p, size_t size) {
  if (void* b = popfree(p, size)) return b;
  const size_t n = classbytes(sizeclass(size));
  if (static_cast<size_t>(p->end - p->bump) < n) {
    Slab* s = static_cast<Slab*>(malloc(kSlabBytes));
    if (s == nullptr) return nullptr;
    s->next = p->slabs;
    p->slabs = s;
    p->bump = reinterpret_cast<char*>(s + 1);
    p->end = reinterpret_cast<char*>(s) + kSlabBytes;
    POOL_POISON(p->bump, static_cast<size_t>(p->end - p->bump));
  }
  void* r = p->bump;
  p->bump += n;
  POOL_UNPOISON(r, size);
  return r;
}

inline void poolgive(SmallPool* p, void* block, size_t size) {
  const int c = sizeclass(size);
  POOL_UNPOISON(block, sizeof(FreeBlock));
  FreeBlock* b = static_cast<FreeBlock*>(block);
  b->next = p->free[c];
  p->free[c] = b;
  POOL_POISON(reinterpret_cast<char*>(block), classbytes(c));
}

// A kept large block of at least size bytes (and not much more), or null.
void* bigtake(SmallPool* p, size_t size) {
  int best = -1;
  for (int i = 0; i < kBigKept; i++) {
    const size_t have = p->big[i].size;
    if (p->big[i].block != nullptr && have >= size && have - size <= size / 2 &&
        (best < 0 || have < p->big[best].size))
      best = i;
  }
  if (best < 0) return nullptr;
  void* r = p->big[best].block;
  p->big[best].block = nullptr;
  return r;
}

// Frees a large block, or keeps it in place of the smallest kept one.
void biggive(SmallPool* p, void* block, size_t size) {
  if (size >= kBigMin) {
    int slot = 0;
    for (int i = 0; i < kBigKept; i++) {
      if (p->big[i].block == nullptr) {
        slot = i;
        break;
      }
      if (p->big[i].size < p->big[slot].size) slot = i;
    }
    if (p->big[slot].block == nullptr || p->big[slot].size < size) {
      std::swap(block, p->big[slot].block);
      p->big[slot].size = size;
    }
  }
  free(block);
}

inline void release(SmallPool* p, void* block, size_t size) {
  if (size <= kMaxSmall) poolgive(p, block, size);
  else biggive(p, block, size);
}

// The default allocator with the pools in front of it.
void* poolrealloc(SmallPool* p, void* block, size_t oldsize, size_t newsize) {
  const bool oldsmall = block != nullptr && oldsize <= kMaxSmall;
  if (newsize == 0) {
    if (block != nullptr) release(p, block, oldsize);
    return nullptr;
  }
  if (newsize <= kMaxSmall) {
    if (oldsmall && sizeclass(oldsize) == sizeclass(newsize)) {
      POOL_POISON(block, classbytes(sizeclass(oldsize)));
      POOL_UNPOISON(block, newsize);
      return block;
    }
    void* r = pooltake(p, newsize);
    if (r == nullptr || block == nullptr) return r;
    memcpy(r, block, oldsize < newsize ? oldsize : newsize);
    release(p, block, oldsize);
    return r;
  }
  if (block != nullptr && !oldsmall) {
    // The scratch buffer is halved at each collection and grows back with the
    // next long text: a block that would give back less than kBigSlack bytes
    // (or less than half of it) stays as it is.
    const size_t cap = malloc_usable_size(block);
    if (newsize <= cap && (cap - newsize <= kBigSlack || newsize >= cap / 2)) return block;
  }
  void* r = newsize >= kBigMin && newsize > oldsize ? bigtake(p, newsize) : nullptr;
  if (r == nullptr) {
    if (block != nullptr && !oldsmall) return realloc(block, newsize);
    r = malloc(newsize);
    if (r == nullptr) return nullptr;
  }
  if (block != nullptr) {
    memcpy(r, block, oldsize < newsize ? oldsize : newsize);
    release(p, block, oldsize);
  }
  return r;
}

}  // namespace

void* luaM_defaultalloc(void*, void* block, size_t, size_t newsize, int, int) {
  if (newsize == 0) {
    free(block);
    return nullptr;
  }
  return realloc(block, newsize);
}

void luaM_setallocator(lua_Allocator f, void* ud) {
  g_allocf = f ? f : luaM_defaultalloc;
  g_allocud = f ? ud : nullptr;
}

void luaM_getallocator(lua_Allocator* f, void** ud) {
  *f = g_allocf;
  *ud = g_allocud;
}

#define MINSIZEARRAY 4

void* luaM_growaux(lua_State* L, void* block, int* size, int size_elems, int limit,
                   const char* errormsg) {
  int newsize;
  if (*size >= limit / 2) {  // cannot double it
    if (*size < limit - MINSIZEARRAY)
      newsize = limit;  // still have at least MINSIZEARRAY free places
    else
      luaG_runerror(L, "%s", errormsg);
  } else {
    newsize = (*size) * 2;
    if (newsize < MINSIZEARRAY) newsize = MINSIZEARRAY;
  }
  void* newblock = luaM_realloc(L, block, cast(lu_mem, *size) * cast(lu_mem, size_elems),
                                cast(lu_mem, newsize) * cast(lu_mem, size_elems));
  *size = newsize;  // only after the allocation succeeded
  return newblock;
}

void* luaM_realloc(lua_State* L, void* block, lu_mem oldsize, lu_mem size) {
  global_State* g = G(L);
  if (g->allocf == luaM_defaultalloc && g->allocud != nullptr) {
    // the common cases first: a small block freed, or taken from its list
    SmallPool* p = static_cast<SmallPool*>(g->allocud);
    if (size == 0) {
      if (block != nullptr) release(p, block, oldsize);
      g->nblocks -= oldsize;
      return nullptr;
    }
    if (block == nullptr && size <= kMaxSmall) {
      if (void* b = popfree(p, size)) {
        g->nblocks += size;
        return b;
      }
    }
  }
  if (size >= 0xFFFFFFFDu) luaG_runerror(L, "memory allocation error: block too big");
  void* result = g->allocf == luaM_defaultalloc && g->allocud != nullptr
                     ? poolrealloc(static_cast<SmallPool*>(g->allocud), block, oldsize, size)
                     : g->allocf(g->allocud, block, oldsize, size, 0, L->scratch);
  if (size == 0) {
    result = nullptr;
  } else if (result == nullptr) {
    luaD_throw(L, LUA_ERRMEM);
  }
  g->nblocks += size;
  g->nblocks -= oldsize;
  return result;
}

char* luaZ_openspace(lua_State* L, Mbuffer* buff, size_t n) {
  if (n > buff->size) {
    if (n < 32) n = 32;
    int saved = L->scratch;
    L->scratch = 1;
    try {
      luaZ_resizebuffer(L, buff, n);
    } catch (...) {
      L->scratch = saved;
      throw;
    }
    L->scratch = saved;
  }
  return buff->buffer;
}
