// Threads (lua_State), the global state shared by them, and call records.
#pragma once

#include <cstddef>

#include "memory.h"
#include "objects.h"
#include "strings.h"

struct lua_longjmp;  // recovery point of a protected call (calls.cpp)

// Extra slots beyond stack_last for the runtime's own needs.
#define EXTRA_STACK 5
#define BASIC_CI_SIZE 8
#define BASIC_STACK_SIZE (2 * LUA_MINSTACK)

// Call record states.
#define CI_C (1 << 0)          // a host function
#define CI_HASFRAME (1 << 1)   // a Lua function running in the VM
#define CI_CALLING (1 << 2)    // a Lua function that called another Lua function in the same run
#define CI_SAVEDPC (1 << 3)    // savedpc is valid
#define CI_YIELD (1 << 4)      // suspended by a yield

struct CallInfo {
  StkId base;  // first slot of the frame; the function sits below it
  StkId top;   // last slot the function may use
  int state;
  struct {
    const Instruction* savedpc;
    const Instruction** unused;  // keeps the record's size: call record arrays count in the byte total
    int tailcalls;           // tail calls lost under this record
  } l;
};

#define ci_func(ci) (clvalue((ci)->base - 1))

// Metamethod events.
enum TMS {
  TM_INDEX,
  TM_NEWINDEX,
  TM_GC,
  TM_MODE,
  TM_EQ,  // last event cached in a table's flags
  TM_ADD,
  TM_SUB,
  TM_MUL,
  TM_DIV,
  TM_POW,
  TM_UNM,
  TM_LT,
  TM_LE,
  TM_CONCAT,
  TM_CALL,
  TM_N
};

struct StringLog;

struct global_State {
  stringtable strt;
  lua_Allocator allocf;
  void* allocud;
  GCObject* rootgc;      // every collectable object but strings and userdata
  GCObject* rootudata;   // userdata
  GCObject* tmudata;     // userdata waiting for __gc
  Mbuffer buff;          // concatenation and other scratch work
  lu_mem GCthreshold;
  lu_mem nblocks;        // bytes in use
  lua_CFunction panic;
  TObject _registry;
  Table* defaultmeta;    // global default metatable (its own metatable)
  lua_State* mainthread;
  Node dummynode[1];     // shared empty hash part
  TString* tmname[TM_N];
  TObject typemeta[NUM_TAGS];  // per-type default metatables (tables; nil for tag 0)
  // The collector's fields take the eight bytes two ints took: the block's
  // size counts in the byte total.
  lu_byte gcstress;      // collect at every collection check (test mode)
  lu_byte gcrunning;     // a collection is in progress
  lu_byte gcmark;        // the mark bit the last collection set (gc.cpp)
  lu_byte gcnfixed;      // fixed strings, as the collector counted them (gc.cpp)
  lu_int32 gcnobjects;   // objects on rootgc, modulo 2^32
};
static_assert(sizeof(global_State) == offsetof(global_State, gcstress) + 8);

struct lua_State {
  CommonHeader;
  StkId top;
  StkId base;
  global_State* l_G;
  CallInfo* ci;
  StkId stack_last;
  StkId stack;
  int stacksize;
  int scratch;           // passed to the allocator hook while a scratch buffer grows
  CallInfo* end_ci;
  CallInfo* base_ci;
  unsigned short size_ci;
  unsigned short nCcalls;
  lu_byte hookmask;
  lu_byte allowhook;
  lu_byte hookinit;
  int basehookcount;
  int hookcount;
  lua_Hook hook;
  TObject _gt;           // table of globals
  GCObject* openupval;   // open upvalues, highest slot first
  GCObject* gclist;
  lua_longjmp* errorJmp;
  ptrdiff_t errfunc;
  // The main thread's: the strings made since the collector last looked
  // (gc.cpp); null in other threads, or when it could not be made. It takes
  // the bytes that padding took: the block's size counts in the byte total.
  StringLog* strlog;
};
static_assert(sizeof(lua_State) == offsetof(lua_State, strlog) + sizeof(StringLog*));

#define G(L) ((L)->l_G)
// The per-type default metatable of a tag as a table, or null.
#define typemetatable(g, tag) \
  (ttistable(&(g)->typemeta[tag]) ? hvalue(&(g)->typemeta[tag]) : nullptr)
#define registry(L) (&G(L)->_registry)
#define gt(L) (&(L)->_gt)

// Every collectable object, viewed through its header or as its own type.
union GCObject {
  GCheader gch;
  TString ts;
  Udata u;
  Closure cl;
  Table h;
  Proto p;
  UpVal uv;
  lua_State th;
};

#define gcotots(o) (reinterpret_cast<TString*>(o))
#define gcotou(o) (reinterpret_cast<Udata*>(o))
#define gcotocl(o) (reinterpret_cast<Closure*>(o))
#define gcotoh(o) (reinterpret_cast<Table*>(o))
#define gcotop(o) (reinterpret_cast<Proto*>(o))
#define gcotouv(o) (reinterpret_cast<UpVal*>(o))
#define gcototh(o) (reinterpret_cast<lua_State*>(o))
#define ngcotouv(o) gcotouv(o)

lua_State* luaE_newthread(lua_State* L);
void luaE_freethread(lua_State* L, lua_State* L1);
