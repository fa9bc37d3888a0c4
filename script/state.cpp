#include "state.h"

#include <cstdlib>
#include <cstring>

#include "calls.h"
#include "debug.h"
#include "functions.h"
#include "gc.h"
#include "memory.h"
#include "metamethods.h"
#include "strings.h"
#include "tables.h"

void luaX_init(lua_State* L);  // the lexer interns its reserved words

namespace {

int default_panic(lua_State*) { return 0; }

void stack_init(lua_State* L1, lua_State* L) {
  L1->stack = luaM_newvector(L, BASIC_STACK_SIZE + EXTRA_STACK, TObject);
  L1->stacksize = BASIC_STACK_SIZE + EXTRA_STACK;
  for (int i = 0; i < L1->stacksize; i++) setnilvalue(L1->stack + i);
  L1->top = L1->stack;
  L1->stack_last = L1->stack + (L1->stacksize - EXTRA_STACK) - 1;
  L1->base_ci = luaM_newvector(L, BASIC_CI_SIZE, CallInfo);
  L1->ci = L1->base_ci;
  L1->ci->state = CI_C;  // not a Lua function
  setnilvalue(L1->top++);  // the frame of the initial function
  L1->base = L1->ci->base = L1->top;
  L1->ci->top = L1->top + LUA_MINSTACK;
  L1->size_ci = BASIC_CI_SIZE;
  L1->end_ci = L1->base_ci + L1->size_ci;
}

void freestack(lua_State* L, lua_State* L1) {
  luaM_freearray(L, L1->base_ci, L1->size_ci, CallInfo);
  luaM_freearray(L, L1->stack, L1->stacksize, TObject);
}

void preinit_state(lua_State* L) {
  L->stack = nullptr;
  L->stacksize = 0;
  L->errorJmp = nullptr;
  L->hook = nullptr;
  L->hookmask = L->hookinit = 0;
  L->basehookcount = 0;
  L->allowhook = 1;
  L->hookcount = 0;
  L->openupval = nullptr;
  L->size_ci = 0;
  L->nCcalls = 0;
  L->base_ci = L->ci = nullptr;
  L->end_ci = nullptr;
  L->errfunc = 0;
  L->scratch = 0;
  L->strlog = nullptr;
  L->top = L->base = L->stack_last = nullptr;
  L->gclist = nullptr;
  setnilvalue(gt(L));
}

// Builds the global state; run protected, so only a memory error can escape.
void f_luaopen(lua_State* L, void*) {
  lua_Allocator f;
  void* ud;
  luaM_getallocator(&f, &ud);
  global_State* g = static_cast<global_State*>(f(ud, nullptr, 0, sizeof(global_State), 0, 0));
  if (g == nullptr) luaD_throw(L, LUA_ERRMEM);
  L->l_G = g;
  g->allocf = f;
  // the built-in hook takes no user data: the state's pools go there
  g->allocud = f == luaM_defaultalloc ? luaM_newpool() : ud;
  g->mainthread = L;
  L->strlog = luaC_newstringlog();
  g->GCthreshold = static_cast<lu_mem>(-1);  // no collection while the state is built
  g->strt.size = 0;
  g->strt.nuse = 0;
  g->strt.hash = nullptr;
  setnilvalue(registry(L));
  g->defaultmeta = nullptr;
  luaZ_initbuffer(L, &g->buff);
  g->panic = default_panic;
  g->rootgc = nullptr;
  g->rootudata = nullptr;
  g->tmudata = nullptr;
  g->dummynode->i_key = luaO_nilobject_;
  g->dummynode->i_val = luaO_nilobject_;
  g->dummynode->next = nullptr;
  g->nblocks = sizeof(lua_State) + sizeof(global_State);
  for (int i = 0; i < TM_N; i++) g->tmname[i] = nullptr;
  for (int i = 0; i < NUM_TAGS; i++) setnilvalue(&g->typemeta[i]);
  const char* stress = getenv("QV_GC_STRESS");
  g->gcstress = stress != nullptr && stress[0] != '\0' && strcmp(stress, "0") != 0;
#ifdef QV_GC_STRESS
  g->gcstress = 1;
#endif
  g->gcrunning = 0;
  luaC_initcounts(g);
  stack_init(L, L);
  luaS_resize(L, 32);  // the table holds the metamethod names below
  // The global default metatable is its own metatable.
  Table* dm = luaH_new(L, 0, 0);
  dm->metatable = dm;
  g->defaultmeta = dm;
  for (int tag = 1; tag < NUM_TAGS; tag++) {
    Table* t = luaH_new(L, 0, 0);
    t->metatable = dm;
    sethvalue(&g->typemeta[tag], t);
  }
  // Tables made from now on start with the default of tables.
  sethvalue(gt(L), luaH_new(L, 0, 2));  // room for 4 hash entries
  sethvalue(registry(L), luaH_new(L, 4, 2));
  luaT_init(L);
  luaX_init(L);
  luaS_fix(luaS_newliteral(L, MEMERRMSG));
  // interned now, so reporting a failed handler never needs memory
  luaS_fix(luaS_newliteral(L, "error in error handling"));
  g->GCthreshold = 4 * g->nblocks;
}

void close_state(lua_State* L) {
  global_State* g = G(L);
  luaF_close(L, L->stack);  // close all upvalues of this state
  if (g != nullptr) {
    luaC_freeall(L);
    luaS_freeall(L);
    luaZ_freebuffer(L, &g->buff);
  }
  luaC_freestringlog(L->strlog);
  L->strlog = nullptr;
  freestack(L, L);
  if (g != nullptr) {
    lua_Allocator f = g->allocf;
    void* ud = g->allocud;
    if (f == luaM_defaultalloc) luaM_freepool(static_cast<SmallPool*>(ud));
    f(ud, g, sizeof(global_State), 0, 0, 0);
    f(ud, L, sizeof(lua_State), 0, 0, 0);
  }
}

}  // namespace

lua_State* luaE_newthread(lua_State* L) {
  lua_State* L1 = cast(lua_State*, luaM_malloc(L, sizeof(lua_State)));
  L1->tt = LUA_TTHREAD;
  L1->marked = 0;
  L1->next = nullptr;
  preinit_state(L1);
  L1->l_G = L->l_G;
  luaC_link(L, obj2gco(L1), LUA_TTHREAD);
  stack_init(L1, L);
  setobj2n(gt(L1), gt(L));  // share the table of globals
  return L1;
}

void luaE_freethread(lua_State* L, lua_State* L1) {
  luaF_close(L1, L1->stack);
  freestack(L, L1);
  luaM_freelem(L, L1);
}

lua_State* lua_open(void) {
  lua_Allocator f;
  void* ud;
  luaM_getallocator(&f, &ud);
  lua_State* L = static_cast<lua_State*>(f(ud, nullptr, 0, sizeof(lua_State), 0, 0));
  if (L == nullptr) return nullptr;
  L->tt = LUA_TTHREAD;
  L->marked = 0;
  L->next = nullptr;
  preinit_state(L);
  L->l_G = nullptr;
  if (luaD_rawrunprotected(L, f_luaopen, nullptr) != 0) {
    if (L->l_G == nullptr) {
      f(ud, L, sizeof(lua_State), 0, 0, 0);
    } else {
      // stack_init may have failed half way
      if (L->stack == nullptr) L->stacksize = 0;
      if (L->base_ci == nullptr) L->size_ci = 0;
      close_state(L);
    }
    return nullptr;
  }
  return L;
}

namespace {
void callallgcTM(lua_State* L, void*) { luaC_callGCTM(L); }
}  // namespace

void lua_close(lua_State* L) {
  L = G(L)->mainthread;  // only the main thread can be closed
  luaF_close(L, L->stack);
  luaC_separateudata(L);  // userdata with __gc go to the pending list
  L->errfunc = 0;
  do {  // repeat until no more errors
    L->ci = L->base_ci;
    L->base = L->top = L->ci->base;
    L->nCcalls = 0;
  } while (luaD_rawrunprotected(L, callallgcTM, nullptr) != 0);
  close_state(L);
}
