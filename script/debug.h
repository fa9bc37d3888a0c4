// Debug interface, runtime error messages and the code verifier.
#pragma once

#include "objects.h"
#include "state.h"

#define pcRel(pc, p) (cast(int, (pc) - (p)->code) - 1)
#define getfuncline(f, pc) (((f)->lineinfo) ? (f)->lineinfo[pc] : 0)
#define resethookcount(L) ((L)->hookcount = (L)->basehookcount)

[[noreturn]] void luaG_typeerror(lua_State* L, const TObject* o, const char* opname);
[[noreturn]] void luaG_concaterror(lua_State* L, StkId p1, StkId p2);
[[noreturn]] void luaG_aritherror(lua_State* L, const TObject* p1, const TObject* p2);
[[noreturn]] void luaG_ordererror(lua_State* L, const TObject* p1, const TObject* p2);
[[noreturn]] void luaG_runerror(lua_State* L, const char* fmt, ...);
[[noreturn]] void luaG_errormsg(lua_State* L);
int luaG_checkcode(const Proto* pt);
int luaG_currentpc(lua_State* L, CallInfo* ci);
// Kind of name ("local", "global", "field", "method") of a register of the
// script function of ci at its current pc, or null; *name receives the name.
const char* luaG_getobjname(lua_State* L, CallInfo* ci, int stackpos, const char** name);
// Name of the function running in ci, from its caller's call instruction.
const char* luaG_getfuncname(lua_State* L, CallInfo* ci, const char** name);

#define isLua(ci) (!((ci)->state & CI_C))
