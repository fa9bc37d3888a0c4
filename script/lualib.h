// Standard script libraries. Each opener registers its table and leaves it on
// the stack (returns 1); luaopen_base fills the globals and leaves nothing.
#pragma once

#include "lua.h"

#define LUA_COLIBNAME "coroutine"
#define LUA_TABLIBNAME "table"
#define LUA_IOLIBNAME "io"
#define LUA_OSLIBNAME "os"
#define LUA_STRLIBNAME "string"
#define LUA_MATHLIBNAME "math"

int luaopen_base(lua_State* L);    // base functions and the coroutine table
int luaopen_table(lua_State* L);
int luaopen_io(lua_State* L);      // os and io
int luaopen_string(lua_State* L);
int luaopen_math(lua_State* L);

// The pseudo-random generator behind math.random: the sequence of the C
// runtime the scripts were written for (state * 214013 + 2531011, bits 16-30).
namespace qvscript {
int crt_rand();
void crt_srand(unsigned seed);
}
