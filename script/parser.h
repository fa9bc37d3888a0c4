// Parser of the script language: builds function prototypes from source.
#pragma once

#include "lexer.h"
#include "memory.h"
#include "objects.h"
#include "zio.h"

enum expkind {
  VVOID,      // no value
  VNIL,
  VTRUE,
  VFALSE,
  VK,         // info = constant index
  VLOCAL,     // info = local register
  VUPVAL,     // info = upvalue index
  VGLOBAL,    // info = constant index of the name
  VINDEXED,   // info = table register, aux = key RK
  VJMP,       // info = pc of the comparison's jump
  VRELOCABLE, // info = pc of an instruction whose A is still open
  VNONRELOC,  // info = register holding the value
  VCALL       // info = pc of the OP_CALL
};

struct expdesc {
  expkind k;
  int info, aux;
  int t;  // jumps taken when true
  int f;  // jumps taken when false
};

struct upvaldesc {
  expkind k;
  int info;
};

constexpr int MAXVARS = 200;
constexpr int MAXUPVALUES = 32;
constexpr int MAXPARAMS = 100;
constexpr int MAXLOOPNUM = 100;  // largest count of break N / continue N

struct BlockCnt;

struct FuncState {
  Proto* f;
  Table* h;            // constant value -> index
  FuncState* prev;
  LexState* ls;
  lua_State* L;
  BlockCnt* bl;
  int pc;
  int lasttarget;
  int jpc;             // jumps pending to pc
  int freereg;
  int nk;
  int np;
  int nlocvars;
  int nactvar;
  upvaldesc upvalues[MAXUPVALUES];
  int actvar[MAXVARS];
};

// Puts a prototype in a stack slot, so that the collector sees it while it is built.
inline void setptvalue(TObject* o, Proto* p) {
  o->tt = LUA_TPROTO;
  o->value.gc = obj2gco(p);
}

// Parses a source chunk and returns its main function prototype.
Proto* luaY_parser(lua_State* L, ZIO* z, Mbuffer* buff);
