// Auxiliary library: argument checks, named metatables, library registration,
// explicit table sizes, string buffers and chunk loading.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lua.h"

struct luaL_reg {
  const char* name;
  lua_CFunction func;
};
typedef luaL_reg luaL_Reg;

void luaL_openlib(lua_State* L, const char* libname, const luaL_reg* l, int nup);
int luaL_getmetafield(lua_State* L, int obj, const char* e);
int luaL_callmeta(lua_State* L, int obj, const char* e);
int luaL_typerror(lua_State* L, int narg, const char* tname);
int luaL_argerror(lua_State* L, int numarg, const char* extramsg);
const char* luaL_checklstring(lua_State* L, int numArg, size_t* l);
const char* luaL_optlstring(lua_State* L, int numArg, const char* def, size_t* l);
const lua_WChar* luaL_checkwlstring(lua_State* L, int numArg, size_t* l);
lua_Number luaL_checknumber(lua_State* L, int numArg);
lua_Number luaL_optnumber(lua_State* L, int nArg, lua_Number def);

void luaL_checkstack(lua_State* L, int sz, const char* msg);
void luaL_checktype(lua_State* L, int narg, int t);
void luaL_checkany(lua_State* L, int narg);

int luaL_newmetatable(lua_State* L, const char* tname);
void luaL_getmetatable(lua_State* L, const char* tname);
void* luaL_checkudata(lua_State* L, int ud, const char* tname);

void luaL_where(lua_State* L, int lvl);
[[noreturn]] int luaL_error(lua_State* L, const char* fmt, ...);

int luaL_findstring(const char* st, const char* const lst[]);

int luaL_ref(lua_State* L, int t);
void luaL_unref(lua_State* L, int t, int ref);

int luaL_getn(lua_State* L, int t);
void luaL_setn(lua_State* L, int t, int n);

int luaL_loadfile(lua_State* L, const char* filename);
int luaL_loadbuffer(lua_State* L, const char* buff, size_t sz, const char* name);

// Number conversions the libraries share. A double that does not fit an int
// saturates towards its own side (so a position past the end stays past the
// end); NaN gives 0. Never an undefined cast.
int luaL_num2int(lua_Number n);
// Truncate toward zero to 64 bits (out of range, inf and NaN give bit 63
// only) and keep the low 32 bits.
uint32_t luaL_num2u32(lua_Number n);

#define luaL_argcheck(L, cond, numarg, extramsg) \
  if (!(cond)) luaL_argerror(L, numarg, extramsg)
#define luaL_checkstring(L, n) (luaL_checklstring(L, (n), nullptr))
#define luaL_optstring(L, n, d) (luaL_optlstring(L, (n), (d), nullptr))
#define luaL_checkint(L, n) (luaL_num2int(luaL_checknumber(L, n)))
#define luaL_checklong(L, n) (static_cast<long>(luaL_num2int(luaL_checknumber(L, n))))
#define luaL_optint(L, n, d) (luaL_num2int(luaL_optnumber(L, n, static_cast<lua_Number>(d))))
#define luaL_optlong(L, n, d) (static_cast<long>(luaL_num2int(luaL_optnumber(L, n, static_cast<lua_Number>(d)))))

// ---- Buffers --------------------------------------------------------------

#ifndef LUAL_BUFFERSIZE
#define LUAL_BUFFERSIZE 512
#endif

struct luaL_Buffer {
  char* p;
  int lvl;
  int wide;
  lua_State* L;
  alignas(lua_WChar) char buffer[LUAL_BUFFERSIZE];
};

#define luaL_putchar(B, c)                                                   \
  ((void)((B)->p < ((B)->buffer + LUAL_BUFFERSIZE) || luaL_prepbuffer(B)), \
   (*(B)->p++ = static_cast<char>(c)))
#define luaL_addsize(B, n) ((B)->p += (n))

void luaL_buffinit(lua_State* L, luaL_Buffer* B);
void luaL_wbuffinit(lua_State* L, luaL_Buffer* B);
char* luaL_prepbuffer(luaL_Buffer* B);
void luaL_addlstring(luaL_Buffer* B, const char* s, size_t l);
void luaL_addstring(luaL_Buffer* B, const char* s);
void luaL_addwlstring(luaL_Buffer* B, const lua_WChar* s, size_t l);
void luaL_addvalue(luaL_Buffer* B);
void luaL_pushresult(luaL_Buffer* B);

// ---- Running chunks -------------------------------------------------------

int lua_dofile(lua_State* L, const char* filename);
int lua_dostring(lua_State* L, const char* str);
int lua_dobuffer(lua_State* L, const char* buff, size_t sz, const char* n);

// ---- Script file access ---------------------------------------------------
// luaL_loadfile (and through it require, dofile and loadfile) reads script
// files through this table. The default reads the disk with the C stdio; the
// engine installs its own file layer at start-up so that scripts load from
// the asset pack and the engine's path roots.
struct luaL_FileHooks {
  // mode 0 = binary, 1 = text. Null on failure (errno set when known).
  void* (*open)(const char* name, int mode);
  int (*getchar)(void* f);             // 0..255, or -1 at the end
  void (*ungetchar)(void* f, int c);   // push back the byte just read
  int (*eof)(void* f);                 // non-zero at the end
  size_t (*read)(void* f, void* buf, size_t n);
  int (*error)(void* f);               // non-zero when the handle failed
  void (*close)(void* f);              // null is allowed
};

// Installs a hook table (null restores the stdio default); returns the old one.
const luaL_FileHooks* luaL_setfilehooks(const luaL_FileHooks* hooks);
const luaL_FileHooks* luaL_getfilehooks();
