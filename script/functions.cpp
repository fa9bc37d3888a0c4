/*
 * Creates and frees closures and prototypes, and keeps the open upvalues of a thread. Each new
 * object goes to luaC_link, which puts it on the collector's list. Open upvalues sit on
 * L->openupval ordered from the highest stack slot down; luaF_findupval shares one upvalue per
 * slot, and luaF_close turns those at or above a level into closed ones that hold their own copy
 * of the value.
 */
#include "functions.h"

#include "gc.h"
#include "memory.h"
#include "state.h"

Closure* luaF_newCclosure(lua_State* L, int nelems) {
  Closure* c = cast(Closure*, luaM_malloc(L, sizeCclosure(nelems)));
  c->c.isC = 1;
  c->c.nupvalues = cast(lu_byte, nelems);
  c->c.gclist = nullptr;
  luaC_link(L, obj2gco(c), LUA_TFUNCTION);
  return c;
}

Closure* luaF_newLclosure(lua_State* L, int nelems, TObject* e) {
  Closure* c = cast(Closure*, luaM_malloc(L, sizeLclosure(nelems)));
  c->l.isC = 0;
  c->l.nupvalues = cast(lu_byte, nelems);
  c->l.gclist = nullptr;
  c->l.p = nullptr;
  setobj(&c->l.g, e);
  for (int i = 0; i < nelems; i++) c->l.upvals[i] = nullptr;
  luaC_link(L, obj2gco(c), LUA_TFUNCTION);
  return c;
}

UpVal* luaF_findupval(lua_State* L, StkId level) {
  GCObject** pp = &L->openupval;
  UpVal* p;
  // Because the list runs downward, the walk stops at the first upvalue below level: with slots 9,
  // 7 and 3, looking for 5 stops at 3 and inserts between 7 and 3.
  while ((p = ngcotouv(*pp)) != nullptr && p->v >= level) {
    if (p->v == level) return p;
    pp = &p->next;
  }
  UpVal* v = luaM_new(L, UpVal);  // not found: create a new one
  v->tt = LUA_TUPVAL;
  v->marked = 1;  // open upvalues are kept alive by their thread
  v->v = level;
  setnilvalue(&v->value);
  v->next = *pp;  // chain it in the proper position
  *pp = obj2gco(v);
  return v;
}

void luaF_close(lua_State* L, StkId level) {
  UpVal* p;
  while ((p = ngcotouv(L->openupval)) != nullptr && p->v >= level) {
    // The value is copied out of its stack slot and v then points into the upvalue, so closures
    // keep reading it after the slot is reused.
    setobj(&p->value, p->v);
    p->v = &p->value;
    L->openupval = p->next;
    luaC_link(L, obj2gco(p), LUA_TUPVAL);
  }
}

Proto* luaF_newproto(lua_State* L) {
  Proto* f = luaM_new(L, Proto);
  f->k = nullptr;
  f->sizek = 0;
  f->p = nullptr;
  f->sizep = 0;
  f->code = nullptr;
  f->sizecode = 0;
  f->sizelineinfo = 0;
  f->sizeupvalues = 0;
  f->nups = 0;
  f->upvalues = nullptr;
  f->numparams = 0;
  f->is_vararg = 0;
  f->maxstacksize = 0;
  f->lineinfo = nullptr;
  f->sizelocvars = 0;
  f->locvars = nullptr;
  f->lineDefined = 0;
  f->source = nullptr;
  f->gclist = nullptr;
  luaC_link(L, obj2gco(f), LUA_TPROTO);
  return f;
}

void luaF_freeproto(lua_State* L, Proto* f) {
  luaM_freearray(L, f->code, f->sizecode, Instruction);
  luaM_freearray(L, f->p, f->sizep, Proto*);
  luaM_freearray(L, f->k, f->sizek, TObject);
  luaM_freearray(L, f->lineinfo, f->sizelineinfo, int);
  luaM_freearray(L, f->locvars, f->sizelocvars, LocVar);
  luaM_freearray(L, f->upvalues, f->sizeupvalues, TString*);
  luaM_freelem(L, f);
}

void luaF_freeclosure(lua_State* L, Closure* c) {
  int size = (c->c.isC) ? sizeCclosure(c->c.nupvalues) : sizeLclosure(c->l.nupvalues);
  luaM_free(L, c, size);
}

// Name of the local_number-th active local variable at pc, or null.
const char* luaF_getlocalname(const Proto* f, int local_number, int pc) {
  // The loop stops at the first variable starting after pc: with a active over [0,10), b over
  // [2,5) and c over [6,12), pc 7 and local_number 2 give "c".
  for (int i = 0; i < f->sizelocvars && f->locvars[i].startpc <= pc; i++) {
    if (pc < f->locvars[i].endpc) {  // variable is active
      local_number--;
      if (local_number == 0) return f->locvars[i].varname ? getstr(f->locvars[i].varname) : "?";
    }
  }
  return nullptr;
}
