// The single allocation entry point of the runtime and the growth helpers.
#pragma once

#include "objects.h"

#define MEMERRMSG "not enough memory"

// Resizes a block through the state's allocator hook; raises a memory error
// (or "memory allocation error: block too big") instead of returning null.
void* luaM_realloc(lua_State* L, void* block, lu_mem oldsize, lu_mem size);
// Grows a vector for the parser, the code generator and the chunk loader.
void* luaM_growaux(lua_State* L, void* block, int* size, int size_elem, int limit,
                   const char* errormsg);

// Process-wide allocator settings that lua_open reads. Nothing in the product
// changes them; tests install failing allocators here.
void luaM_setallocator(lua_Allocator f, void* ud);
void luaM_getallocator(lua_Allocator* f, void** ud);
// The built-in hook: realloc/free of the runtime library.
void* luaM_defaultalloc(void* ud, void* block, size_t oldsize, size_t newsize, int reserved,
                        int scratch);

// Pools of small blocks that a state with the built-in hook keeps in the
// hook's user data (the hook itself does not read it): luaM_realloc serves
// small blocks from them. Null when there is no memory for one.
struct SmallPool;
SmallPool* luaM_newpool();
// Frees every block of the pool at once.
void luaM_freepool(SmallPool* p);

#define luaM_free(L, b, s) luaM_realloc(L, (b), (s), 0)
#define luaM_freelem(L, b) luaM_realloc(L, (b), sizeof(*(b)), 0)
#define luaM_freearray(L, b, n, t) \
  luaM_realloc(L, (b), cast(lu_mem, n) * cast(lu_mem, sizeof(t)), 0)

#define luaM_malloc(L, t) luaM_realloc(L, nullptr, 0, (t))
#define luaM_new(L, t) cast(t*, luaM_malloc(L, sizeof(t)))
#define luaM_newvector(L, n, t) cast(t*, luaM_malloc(L, cast(lu_mem, n) * cast(lu_mem, sizeof(t))))

#define luaM_growvector(L, v, nelems, size, t, limit, e) \
  if (((nelems) + 1) > (size)) ((v) = cast(t*, luaM_growaux(L, v, &(size), sizeof(t), limit, e)))

#define luaM_reallocvector(L, v, oldn, n, t)                                        \
  ((v) = cast(t*, luaM_realloc(L, v, cast(lu_mem, oldn) * cast(lu_mem, sizeof(t)), \
                               cast(lu_mem, n) * cast(lu_mem, sizeof(t)))))

// Scratch buffers: only grow, except where the collector halves the global one.
struct Mbuffer {
  char* buffer;
  size_t size;
};

#define luaZ_initbuffer(L, buff) ((buff)->buffer = nullptr, (buff)->size = 0)
#define luaZ_buffer(buff) ((buff)->buffer)
#define luaZ_sizebuffer(buff) ((buff)->size)
#define luaZ_resizebuffer(L, buff, sz)                                       \
  (luaM_reallocvector(L, (buff)->buffer, (buff)->size, sz, char), \
   (buff)->size = (sz))
#define luaZ_freebuffer(L, buff) luaZ_resizebuffer(L, buff, 0)

// Returns the buffer's bytes with room for at least n bytes; the allocator
// hook sees the scratch flag set while the buffer grows.
char* luaZ_openspace(lua_State* L, Mbuffer* buff, size_t n);
