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

// The strings made since the last collection, and those of them it kept.
// When every string a collection finds dead is here, the sweep frees them
// from here instead of walking the whole string table: the usual case where
// few strings die among many that live (a text rebuilt piece by piece).
// Kept outside the counted heap: the byte totals and the allocator hook see
// nothing of it.
struct StringLog {
  static constexpr int kCap = 4096;
  int n;          // entries in s
  int nkept;      // s[0..nkept) survived the last collection: they leave at the next
  bool overflow;  // a string was made that found no room: the log is incomplete
  TString* s[kCap];
};
// Null when it cannot be made: the sweeps then walk the table.
StringLog* luaC_newstringlog();
void luaC_freestringlog(StringLog* log);
// Called for every string entered into the string table.
inline void luaC_logstring(lua_State* L, TString* ts) {
  if (StringLog* log = G(L)->mainthread->strlog) {
    if (log->n < StringLog::kCap) {
      log->s[log->n++] = ts;
    } else {
      log->overflow = true;
    }
  }
}

size_t luaC_separateudata(lua_State* L);
void luaC_callGCTM(lua_State* L);
// Frees every collectable object, reached or not (closing the state).
void luaC_freeall(lua_State* L);
void luaC_collectgarbage(lua_State* L);
// Stress mode: a full collection that leaves the threshold as it was.
void luaC_stresscollect(lua_State* L);
void luaC_link(lua_State* L, GCObject* o, lu_byte tt);
// Sets the collector's own counts of a new global state, before any object.
void luaC_initcounts(global_State* g);
