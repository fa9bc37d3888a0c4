// Mark-and-sweep garbage collector.
#pragma once

#include "objects.h"
#include "state.h"

// Mark bits. Successive collections mark with the two bits in turn, so the
// sweep leaves a survivor's byte alone: the next collection reads its bit
// as unmarked. A new object has neither.
#define MARKBIT 0
#define MARKBIT2 3
#define FINALIZEDBIT 1   // userdata: not yet finalized (set at creation)
#define KEYWEAKBIT 1     // tables
#define VALUEWEAKBIT 2   // tables
// FIXEDBIT 4 is in strings.h

#define luaC_checkGC(L)                           \
  {                                                \
    if (G(L)->nblocks >= G(L)->GCthreshold)        \
      luaC_collectgarbage(L);                      \
    else if (G(L)->gcstress)                       \
      luaC_stresscollect(L);                       \
  }

size_t luaC_separateudata(lua_State* L);
void luaC_callGCTM(lua_State* L);
void luaC_sweep(lua_State* L, int all);
void luaC_collectgarbage(lua_State* L);
// Stress mode: a full collection that leaves the threshold as it was.
void luaC_stresscollect(lua_State* L);
void luaC_link(lua_State* L, GCObject* o, lu_byte tt);
// Sets the collector's own counts of a new global state, before any object.
void luaC_initcounts(global_State* g);
