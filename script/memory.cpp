#include "memory.h"

#include <cstdlib>

#include "calls.h"
#include "debug.h"
#include "state.h"

namespace {
lua_Allocator g_allocf = luaM_defaultalloc;
void* g_allocud = nullptr;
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
  if (size >= 0xFFFFFFFDu) luaG_runerror(L, "memory allocation error: block too big");
  global_State* g = G(L);
  void* result = g->allocf(g->allocud, block, oldsize, size, 0, L->scratch);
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
