#include "debug.h"

#include <cstring>

#include "calls.h"
#include "functions.h"
#include "metamethods.h"
#include "state.h"
#include "strings.h"
#include "tables.h"
#include "vm.h"

int luaG_currentpc(lua_State*, CallInfo* ci) {
  if (!isLua(ci)) return -1;  // function is not a Lua function?
  return pcRel(ci->l.savedpc, ci_func(ci)->l.p);
}

static int currentline(lua_State* L, CallInfo* ci) {
  int pc = luaG_currentpc(L, ci);
  if (pc < 0) return -1;  // only active Lua functions have current-line information
  const Proto* p = ci_func(ci)->l.p;
  if (p->lineinfo == nullptr || pc >= p->sizelineinfo) return 0;
  return p->lineinfo[pc];
}

static const char* sourcename(const Proto* p) { return p->source ? getstr(p->source) : "=?"; }

int lua_getstack(lua_State* L, int level, lua_Debug* ar) {
  int status;
  CallInfo* ci;
  for (ci = L->ci; level > 0 && ci > L->base_ci; ci--) {
    level--;
    if (!(ci->state & CI_C)) level -= ci->l.tailcalls;  // skip lost tail calls
  }
  if (level > 0 || ci == L->base_ci) {
    status = 0;  // there is no such level
  } else if (level < 0) {  // level is of a lost tail call
    status = 1;
    ar->i_ci = 0;
  } else {
    status = 1;
    ar->i_ci = cast(int, ci - L->base_ci);
  }
  return status;
}

static void funcinfo(lua_Debug* ar, StkId func) {
  Closure* cl = clvalue(func);
  if (cl->c.isC) {
    ar->source = "=[C]";
    ar->linedefined = -1;
    ar->what = "C";
  } else {
    ar->source = sourcename(cl->l.p);
    ar->linedefined = cl->l.p->lineDefined;
    ar->what = (ar->linedefined == 0) ? "main" : "Lua";
  }
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
}

// First string key of the globals whose value is the function.
static const char* travglobals(lua_State* L, const TObject* o) {
  Table* g = hvalue(gt(L));
  if (g->node == G(L)->dummynode) return nullptr;
  for (int i = 0; i < sizenode(g); i++) {
    Node* n = gnode(g, i);
    if (!ttisnil(gval(n)) && ttisstring(gkey(n)) && luaO_rawequalObj(o, gval(n)))
      return getstr(tsvalue(gkey(n)));
  }
  return nullptr;
}

static void info_tailcall(lua_Debug* ar) {
  ar->name = ar->namewhat = "";
  ar->what = "tail";
  ar->linedefined = ar->currentline = -1;
  ar->source = "=(tail call)";
  luaO_chunkid(ar->short_src, ar->source, LUA_IDSIZE);
  ar->nups = 0;
}

static void getname(lua_State* L, const TObject* f, lua_Debug* ar, CallInfo* ci) {
  ar->namewhat = ci ? luaG_getfuncname(L, ci, &ar->name) : nullptr;
  if (ar->namewhat == nullptr) {
    // try to find a global name
    if ((ar->name = travglobals(L, f)) != nullptr)
      ar->namewhat = "global";
    else
      ar->namewhat = "";  // not found
  }
}

int lua_getinfo(lua_State* L, const char* what, lua_Debug* ar) {
  StkId f = nullptr;
  CallInfo* ci = nullptr;
  int status = 1;
  if (*what == '>') {  // function taken from the stack top and popped
    f = L->top - 1;
    if (!ttisfunction(f)) luaG_runerror(L, "value for `lua_getinfo' is not a function");
    what++;
    L->top--;
  } else if (ar->i_ci != 0) {
    ci = L->base_ci + ar->i_ci;
    f = ci->base - 1;
  }
  ptrdiff_t fr = f ? savestack(L, f) : 0;
  for (; *what; what++) {
    switch (*what) {
      case 'S':
        if (f == nullptr)
          info_tailcall(ar);
        else
          funcinfo(ar, f);
        break;
      case 'l':
        ar->currentline = (ci) ? currentline(L, ci) : -1;
        break;
      case 'u':
        ar->nups = (f == nullptr) ? 0 : clvalue(f)->c.nupvalues;
        break;
      case 'n':
        if (f == nullptr)
          ar->name = ar->namewhat = "";
        else
          getname(L, f, ar, ci);
        break;
      case 'f': {
        TObject v;
        if (f == nullptr)
          setnilvalue(&v);
        else
          setobj(&v, f);
        luaD_checkstack(L, 1);
        if (f) f = restorestack(L, fr);
        setobj2s(L->top, &v);
        incr_top(L);
        break;
      }
      default:
        status = 0;  // invalid option
    }
  }
  return status;
}

// ---- error messages ----

static int isinstack(CallInfo* ci, const TObject* o) {
  for (StkId p = ci->base; p < ci->top; p++)
    if (o == p) return 1;
  return 0;
}

void luaG_typeerror(lua_State* L, const TObject* o, const char* op) {
  const char* name = nullptr;
  const char* t = luaT_typenames[ttype(o)];
  const char* kind = (isinstack(L->ci, o)) ? luaG_getobjname(L, L->ci, cast(int, o - L->base), &name) : nullptr;
  if (kind)
    luaG_runerror(L, "attempt to %s %s `%s' (a %s value)", op, kind, name, t);
  else
    luaG_runerror(L, "attempt to %s a %s value", op, t);
}

void luaG_concaterror(lua_State* L, StkId p1, StkId p2) {
  if (ttisstring(p1)) p1 = p2;
  luaG_typeerror(L, p1, "concatenate");
}

void luaG_aritherror(lua_State* L, const TObject* p1, const TObject* p2) {
  TObject temp;
  if (luaV_tonumber(p1, &temp) == nullptr) p2 = p1;  // first operand is wrong?
  luaG_typeerror(L, p2, "perform arithmetic on");
}

void luaG_ordererror(lua_State* L, const TObject* p1, const TObject* p2) {
  const char* t1 = luaT_typenames[ttype(p1)];
  const char* t2 = luaT_typenames[ttype(p2)];
  if (strcmp(t1, t2) == 0)
    luaG_runerror(L, "attempt to compare two %s values", t1);
  else
    luaG_runerror(L, "attempt to compare %s with %s", t1, t2);
}

static void addinfo(lua_State* L, const char* msg) {
  CallInfo* ci = L->ci;
  if (isLua(ci)) {  // is Lua code?
    char buff[LUA_IDSIZE];  // add file:line information
    int line = currentline(L, ci);
    luaO_chunkid(buff, sourcename(ci_func(ci)->l.p), LUA_IDSIZE);
    luaO_pushfstring(L, "%s:%d: %s", buff, line, msg);
  }
}

void luaG_errormsg(lua_State* L) {
  if (L->errfunc != 0) {  // is there an error handling function?
    StkId errfunc = restorestack(L, L->errfunc);
    if (!ttisfunction(errfunc)) luaD_throw(L, LUA_ERRERR);
    setobjs2s(L->top, L->top - 1);  // move argument
    setobjs2s(L->top - 1, errfunc);  // push function
    incr_top(L);
    luaD_call(L, L->top - 2, 1);  // call it
  }
  luaD_throw(L, LUA_ERRRUN);
}

void luaG_runerror(lua_State* L, const char* fmt, ...) {
  va_list argp;
  va_start(argp, fmt);
  const char* msg = luaO_pushvfstring(L, fmt, argp);
  va_end(argp);
  addinfo(L, msg);
  luaG_errormsg(L);
}
