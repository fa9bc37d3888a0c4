// Base library and coroutine table.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gc.h"
#include "lauxlib.h"
#include "libutil.h"
#include "lualib.h"
#include "metamethods.h"

namespace {

// ---- print ----------------------------------------------------------------

int luaB_print(lua_State* L) {
  // Fetches towstring and tostring once, so they sit at slots n+1 and n+2 above the arguments;
  // each argument's call copies one of them, and whatever the globals hold at call time does the
  // converting.
  int n = lua_gettop(L);
  lua_getglobal(L, "towstring");
  lua_getglobal(L, "tostring");
  const int towstr = n + 1, tostr = n + 2;
  for (int i = 1; i <= n; i++) {
    bool wide = lua_type(L, i) == LUA_TWSTRING;
    lua_pushvalue(L, wide ? towstr : tostr);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    if (i > 1) std::fputs("\t", stdout);
    if (wide) {
      // Wide values need towstring to return a wide string; any other result raises, after earlier
      // arguments and the separating tab were already written.
      if (lua_type(L, -1) != LUA_TWSTRING)
        return luaL_error(L, "`tostring' must return a string to `print'");
      qvscript::write_wide_text(stdout, lua_towstring(L, -1), lua_strlen(L, -1));
    } else {
      const char* s = lua_tostring(L, -1);
      // lua_tostring gives null for anything but a string or number, so a tostring returning a
      // table or nil raises; a number result is printed as its text.
      if (!s) return luaL_error(L, "`tostring' must return a string to `print'");
      std::fputs(s, stdout);
    }
    lua_pop(L, 1);
  }
  std::fputs("\n", stdout);
  return 0;
}

// ---- conversions ----------------------------------------------------------

void push_address_text(lua_State* L, const char* tname, const void* p, bool wide) {
  char buff[128];
  // The type name is cut to 40 characters so name, separator and pointer text fit the 128-byte
  // buffer.
  std::snprintf(buff, sizeof buff, "%.40s: %p", tname, p);
  if (wide)
    qvscript::push_widened(L, buff, std::strlen(buff));
  else
    lua_pushstring(L, buff);
}

// Full and light userdata give their block address; tables, functions and threads go through
// lua_topointer.
const void* object_address(lua_State* L, int idx) {
  int t = lua_type(L, idx);
  if (t == LUA_TUSERDATA || t == LUA_TLIGHTUSERDATA) return lua_touserdata(L, idx);
  return lua_topointer(L, idx);
}

int luaB_tostring(lua_State* L) {
  luaL_checkany(L, 1);
  // A __tostring metamethod takes over for every type, and its result is returned whatever type it
  // has.
  if (luaL_callmeta(L, 1, "__tostring")) return 1;
  switch (lua_type(L, 1)) {
    case LUA_TNUMBER:
      lua_pushstring(L, lua_tostring(L, 1));
      break;
    case LUA_TSTRING:
      lua_pushvalue(L, 1);
      break;
    case LUA_TWSTRING: {
      size_t n = lua_strlen(L, 1);
      const lua_WChar* w = lua_towstring(L, 1);
      std::string s(n, '\0');
      // Only the low 8 bits of each character are kept, so 0x0141 becomes 0x41; the copy keeps the
      // length n.
      for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(w[i] & 0xFF);
      lua_pushlstring(L, s.data(), n);
      break;
    }
    case LUA_TBOOLEAN:
      lua_pushstring(L, lua_toboolean(L, 1) ? "true" : "false");
      break;
    case LUA_TNIL:
      lua_pushstring(L, "nil");
      break;
    case LUA_TLIGHTUSERDATA:
      push_address_text(L, "userdata", lua_touserdata(L, 1), false);
      break;
    default:
      // Tables, functions, threads and full userdata become their type name and address, so two
      // distinct tables give different texts.
      push_address_text(L, lua_typename(L, lua_type(L, 1)), object_address(L, 1), false);
      break;
  }
  return 1;
}

int luaB_towstring(lua_State* L) {
  // There is no luaL_checkany: a missing argument arrives as LUA_TNONE and is rejected with
  // booleans and light userdata.
  switch (lua_type(L, 1)) {
    case LUA_TNIL: {
      static const lua_WChar nil_text[] = {'n', 'i', 'l'};
      lua_pushwlstring(L, nil_text, 3);
      break;
    }
    case LUA_TNONE:
    case LUA_TBOOLEAN:
    case LUA_TLIGHTUSERDATA:
      return luaL_argerror(L, 1, "value expected");
    case LUA_TNUMBER:
      // The call's result is ignored; what is pushed is slot 1 as it stands after lua_towstring
      // was applied to it.
      lua_towstring(L, 1);
      lua_pushvalue(L, 1);
      break;
    case LUA_TSTRING:
      qvscript::push_widened(L, lua_tostring(L, 1), lua_strlen(L, 1));
      break;
    case LUA_TWSTRING:
      lua_pushvalue(L, 1);
      break;
    default:
      push_address_text(L, lua_typename(L, lua_type(L, 1)), object_address(L, 1), true);
      break;
  }
  return 1;
}

int luaB_tonumber(lua_State* L) {
  // Base 10 takes any number or numeric string through lua_isnumber; other bases parse the
  // narrowed text with strtoul32, and every failure ends in nil.
  int base = luaL_optint(L, 2, 10);
  if (base == 10) {
    luaL_checkany(L, 1);
    if (lua_isnumber(L, 1)) {
      lua_pushnumber(L, lua_tonumber(L, 1));
      return 1;
    }
  } else {
    // Bases 2 to 36 are accepted; 1 or 37 raise "base out of range".
    luaL_argcheck(L, 2 <= base && base <= 36, 2, "base out of range");
    std::string text;
    if (lua_type(L, 1) == LUA_TWSTRING) {
      size_t n = lua_strlen(L, 1);
      // Wide text of 100 or more characters yields nil without being parsed.
      if (n >= 100) {
        lua_pushnil(L);
        return 1;
      }
      const lua_WChar* w = lua_towstring(L, 1);
      for (size_t i = 0; i < n; i++) text.push_back(static_cast<char>(w[i] & 0xFF));
    } else {
      text = luaL_checkstring(L, 1);
    }
    uint32_t value;
    if (qvscript::strtoul32(text.c_str(), base, &value)) {
      lua_pushnumber(L, static_cast<lua_Number>(value));
      return 1;
    }
  }
  lua_pushnil(L);
  return 1;
}

// ---- errors and metatables ------------------------------------------------

int luaB_error(lua_State* L) {
  // Level defaults to 1; extra arguments are dropped so the message is the only value left.
  int level = luaL_optint(L, 2, 1);
  luaL_checkany(L, 1);
  lua_settop(L, 1);
  // lua_isstring is true for numbers too, so they also get the position prefix; other values, or
  // level 0, are raised unchanged.
  if (lua_isstring(L, 1) && level > 0) {
    luaL_where(L, level);
    if (lua_type(L, 1) == LUA_TWSTRING) {
      // A narrow prefix cannot be joined to a wide message; widen it so the
      // message survives with its position.
      qvscript::push_widened(L, lua_tostring(L, -1), lua_strlen(L, -1));
      lua_remove(L, -2);
    }
    lua_pushvalue(L, 1);
    lua_concat(L, 2);
  }
  return lua_error(L);
}

int luaB_getmetatable(lua_State* L) {
  luaL_checkany(L, 1);
  if (!lua_getmetatable(L, 1)) {
    lua_pushnil(L);
    return 1;
  }
  // A __metatable field, when present, is pushed and returned in place of the metatable; otherwise
  // nothing is pushed and the metatable stays on top.
  luaL_getmetafield(L, 1, "__metatable");
  return 1;
}

int luaB_setmetatable(lua_State* L) {
  StkId o = L->base;
  // A table and a table or nil, the call every object of a class makes, are
  // taken as they are; anything else goes through the checks, which raise.
  if (!(L->top - o >= 2 && ttistable(o) && (ttistable(o + 1) || ttisnil(o + 1)))) {
    int t = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, t == LUA_TNIL || t == LUA_TTABLE, 2, "nil or table expected");
  }
  // Only a table that already has a metatable goes through the protection check; one without is
  // set directly.
  Table* mt = hvalue(o)->metatable;
  if (mt != nullptr) {
    luaC_checkGC(L);  // where asking through luaL_getmetafield checks
    // A non-nil protection value refuses any change, a nil new metatable included.
    if (!ttisnil(luaT_getprotection(mt))) return luaL_error(L, "cannot change a protected metatable");
    o = L->base;  // the collection may have moved the stack
  }
  // as lua_setmetatable: nil stands for the global default metatable
  hvalue(o)->metatable = ttisnil(o + 1) ? G(L)->defaultmeta : hvalue(o + 1);
  // Cutting the stack above the table makes it the single result that returning 1 hands back.
  L->top = o + 1;  // the table is the result
  return 1;
}

void getfunc(lua_State* L) {
  if (lua_isfunction(L, 1)) {
    lua_pushvalue(L, 1);
    return;
  }
  lua_Debug ar;
  int level = luaL_optint(L, 1, 1);
  luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
  // A level past the deepest active call raises "invalid level".
  if (lua_getstack(L, level, &ar) == 0) luaL_argerror(L, 1, "invalid level");
  lua_getinfo(L, "f", &ar);
  // lua_getinfo with "f" pushes nil for a tail-called level, whose function is gone.
  if (lua_isnil(L, -1))
    luaL_error(L, "no function environment for tail call at level %d", level);
}

// Replaces the environment on top by its "__fenv" field when it has one.
int aux_getfenv(lua_State* L) {
  // Leaves the function, its environment, then the environment's raw "__fenv" field or nil; the
  // raw lookup skips any __index metamethod.
  lua_getfenv(L, -1);
  lua_pushstring(L, "__fenv");
  lua_rawget(L, -2);
  return !lua_isnil(L, -1);
}

int luaB_getfenv(lua_State* L) {
  getfunc(L);
  // Without a __fenv field the nil is popped so the environment itself is returned; otherwise the
  // field is returned in its place.
  if (!aux_getfenv(L)) lua_pop(L, 1);
  return 1;
}

int luaB_setfenv(lua_State* L) {
  luaL_checktype(L, 2, LUA_TTABLE);
  getfunc(L);
  if (aux_getfenv(L)) luaL_error(L, "`setfenv' cannot change a protected environment");
  // Pops the __fenv value and old environment, leaving the target function above both arguments,
  // then pushes the new table after it.
  lua_pop(L, 2);
  lua_pushvalue(L, 2);
  // Level 0 replaces the running thread's global table instead of a function's environment.
  if (lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0) {
    lua_replace(L, LUA_GLOBALSINDEX);
  } else if (lua_setfenv(L, -2) == 0) {
    luaL_error(L, "`setfenv' cannot change environment of given function");
  }
  return 0;
}

// ---- iteration and raw access ---------------------------------------------

}  // namespace

int luaB_next(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 2);
  // lua_next replaces the key with the next key and value; at the end it pushes nothing, so a
  // single nil is returned. luaD_fornext recognises this function by address and does this step
  // itself, so its results must match these.
  if (lua_next(L, 1)) return 2;
  lua_pushnil(L);
  return 1;
}

namespace {

int luaB_pairs(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_pushstring(L, "next");
  // next is read raw from the globals, so a script that replaced the global next gets its own
  // function back.
  lua_rawget(L, LUA_GLOBALSINDEX);
  lua_pushvalue(L, 1);
  lua_pushnil(L);
  return 3;
}

int luaB_ipairs(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  // With one argument ipairs returns itself, read raw from the globals, as the iterator, with the
  // table and 0.
  if (lua_isnone(L, 2)) {
    lua_pushstring(L, "ipairs");
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, 1);
    lua_pushnumber(L, 0);
    return 3;
  }
  int i = luaL_checkint(L, 2);
  // Stopping at INT_MAX keeps i + 1 from overflowing.
  if (i == INT_MAX) return 0;  // no index after the last one
  i++;
  lua_pushnumber(L, i);
  lua_rawgeti(L, 1, i);
  // The first nil ends the walk: for {10, 20, nil, 40} the call with 2 reads t[3], finds nil and
  // returns nothing.
  return lua_isnil(L, -1) ? 0 : 2;
}

int luaB_type(lua_State* L) {
  luaL_checkany(L, 1);
  lua_pushstring(L, lua_typename(L, lua_type(L, 1)));
  return 1;
}

int luaB_assert(lua_State* L) {
  luaL_checkany(L, 1);
  // "%s" keeps percent signs in the message literal; a second argument that is neither string nor
  // number raises a type error instead.
  if (!lua_toboolean(L, 1)) return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
  lua_settop(L, 1);
  return 1;
}

int luaB_unpack(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  // lua_checkstack must find room for all n values, or the call raises rather than overflow the
  // stack.
  int n = luaL_getn(L, 1);
  if (!lua_checkstack(L, n)) return luaL_error(L, "table too big to unpack");
  for (int i = 1; i <= n; i++) lua_rawgeti(L, 1, i);
  return n;
}

int luaB_rawequal(lua_State* L) {
  luaL_checkany(L, 1);
  luaL_checkany(L, 2);
  lua_pushboolean(L, lua_rawequal(L, 1, 2));
  return 1;
}

int luaB_rawget(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  lua_settop(L, 2);
  lua_rawget(L, 1);
  return 1;
}

int luaB_rawset(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checkany(L, 2);
  luaL_checkany(L, 3);
  lua_settop(L, 3);
  lua_rawset(L, 1);
  return 1;
}

// ---- protected calls and the collector ------------------------------------

int luaB_pcall(lua_State* L) {
  luaL_checkany(L, 1);
  // With no error handler, a failure leaves just the message; results or message follow the status
  // boolean, so pcall(f) with f returning 7 gives true, 7.
  int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
  lua_pushboolean(L, status == 0);
  lua_insert(L, 1);
  return lua_gettop(L);
}

int luaB_xpcall(lua_State* L) {
  luaL_checkany(L, 2);
  // Only function and handler are kept, so the function is always called with no arguments.
  lua_settop(L, 2);
  lua_insert(L, 1);
  int status = lua_pcall(L, 0, LUA_MULTRET, 1);
  lua_pushboolean(L, status == 0);
  // The boolean overwrites the handler in slot 1: xpcall(f, h) with f returning 7 ends as true, 7.
  lua_replace(L, 1);
  return lua_gettop(L);
}

int luaB_collectgarbage(lua_State* L) {
  lua_setgcthreshold(L, luaL_optint(L, 1, 0));
  return 0;
}

int luaB_gcinfo(lua_State* L) {
  lua_pushnumber(L, lua_getgccount(L));
  lua_pushnumber(L, lua_getgcthreshold(L));
  return 2;
}

// ---- loading --------------------------------------------------------------

int load_aux(lua_State* L, int status) {
  // Success returns the chunk; failure pushes nil below the message, giving nil, message.
  if (status == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int luaB_loadstring(lua_State* L) {
  size_t l;
  const char* s = luaL_checklstring(L, 1, &l);
  const char* chunkname = luaL_optstring(L, 2, s);
  return load_aux(L, luaL_loadbuffer(L, s, l, chunkname));
}

int luaB_loadfile(lua_State* L) {
  // Script files come only from named files; there is no standard-input case.
  const char* fname = luaL_checkstring(L, 1);
  return load_aux(L, luaL_loadfile(L, fname));
}

int luaB_dofile(lua_State* L) {
  const char* fname = luaL_checkstring(L, 1);
  lua_settop(L, 1);
  // After the cut n is 1, so every value the chunk leaves above slot 1 counts as a result.
  int n = lua_gettop(L);
  if (luaL_loadfile(L, fname) != 0) lua_error(L);
  lua_call(L, 0, LUA_MULTRET);
  return lua_gettop(L) - n;
}

// ---- require --------------------------------------------------------------

int luaB_require(lua_State* L) {
  luaL_checkstring(L, 1);
  lua_settop(L, 1);
  std::string name(lua_tostring(L, 1), lua_strlen(L, 1));
  lua_getglobal(L, "_LOADED");  // 2
  if (!lua_istable(L, 2)) return luaL_error(L, "`_LOADED' is not a table");
  lua_getglobal(L, "LUA_PATH");
  // Only a narrow string counts as LUA_PATH; otherwise the LUA_PATH environment variable, then
  // "?;?.lua", is the path.
  if (lua_type(L, -1) != LUA_TSTRING) {
    lua_pop(L, 1);
    const char* env = std::getenv("LUA_PATH");
    lua_pushstring(L, env ? env : "?;?.lua");
  }
  // 3 = path
  std::string path(lua_tostring(L, 3), lua_strlen(L, 3));
  lua_pushvalue(L, 1);
  lua_rawget(L, 2);
  // Any true value already stored under the name is returned without loading again.
  if (lua_toboolean(L, -1)) return 1;
  lua_pop(L, 1);
  int status = LUA_ERRFILE;
  size_t pos = 0;
  // Components are tried until one loads or fails for a reason other than a missing file; pos <=
  // size lets the last component, with no ';' after it, be tried. Path "?;?.lua" and name "m" try
  // "m", then "m.lua".
  while (status == LUA_ERRFILE && pos <= path.size()) {
    size_t end = path.find(';', pos);
    if (end == std::string::npos) end = path.size();
    std::string component = path.substr(pos, end - pos);
    pos = end + 1;
    if (component.empty()) continue;
    std::string filename;
    int marks = 0;
    for (char c : component) {
      if (c == '?') {
        filename += name;
        marks++;
      } else {
        filename += c;
      }
    }
    if (!lua_checkstack(L, marks + 3)) luaL_error(L, "too many marks in a path component");
    status = luaL_loadfile(L, filename.c_str());
    if (status == LUA_ERRFILE) lua_pop(L, 1);
  }
  if (status == LUA_ERRFILE)
    return luaL_error(L, "could not load package `%s' from path `%s'", name.c_str(), path.c_str());
  if (status != 0) {
    const char* msg = lua_tostring(L, -1);
    return luaL_error(L, "error loading package `%s' (%s)", name.c_str(), msg ? msg : "?");
  }
  // 4 = the chunk
  lua_getglobal(L, "_REQUIREDNAME");  // 5
  lua_insert(L, -2);
  lua_pushvalue(L, 1);
  lua_setglobal(L, "_REQUIREDNAME");
  lua_call(L, 0, 1);  // 5 = old name, 6 = result
  lua_insert(L, -2);
  lua_setglobal(L, "_REQUIREDNAME");
  // A chunk returning nothing is recorded as true, so a later require finds a true entry and does
  // not reload it.
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushboolean(L, 1);
  }
  lua_pushvalue(L, 1);
  lua_pushvalue(L, -2);
  lua_rawset(L, 2);
  return 1;
}

// ---- newproxy -------------------------------------------------------------

int luaB_newproxy(lua_State* L) {
  lua_settop(L, 1);
  lua_newuserdata(L, 0);
  if (lua_toboolean(L, 1) == 0) return 1;
  if (lua_isboolean(L, 1)) {
    // true creates a fresh metatable and records it as a key in the upvalue table, so later
    // proxies can share it.
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 1);
    lua_rawset(L, lua_upvalueindex(1));
  } else {
    bool valid = false;
    if (lua_getmetatable(L, 1)) {
      // Only a metatable recorded in that table marks its userdata as a proxy.
      lua_rawget(L, lua_upvalueindex(1));
      valid = lua_toboolean(L, -1);
      lua_pop(L, 1);
    }
    luaL_argcheck(L, valid, 1, "boolean or proxy expected");
    lua_getmetatable(L, 1);
  }
  lua_setmetatable(L, 2);
  return 1;
}

// ---- coroutines -----------------------------------------------------------

}  // namespace

int luaB_resumeresult(lua_State* L, lua_State* co, int status, bool wrap) {
  int r = -1;
  if (status == 0) {
    r = lua_gettop(co);
    if (!lua_checkstack(L, r)) luaL_error(L, "too many results to resume");
    // Success moves every value on co's stack; failure moves only the error message on its top.
    lua_xmove(co, L, r);
  } else {
    lua_xmove(co, L, 1);  // the error message
  }
  if (wrap) {
    // A wrap function re-raises the error in the caller, prefixing a string or number message with
    // the position from luaL_where level 1.
    if (r < 0) {
      int t = lua_type(L, -1);
      if (t == LUA_TSTRING || t == LUA_TNUMBER) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
      }
      lua_error(L);
    }
    return r;
  }
  if (r < 0) {
    lua_pushboolean(L, 0);
    lua_insert(L, -2);
    return 2;
  }
  lua_pushboolean(L, 1);
  // Two yielded values give r = 2, so true is inserted at -3 and 3 results are returned.
  lua_insert(L, -(r + 1));
  return r + 1;
}

namespace {

int auxresume(lua_State* L, lua_State* co, int narg, bool wrap) {
  if (!lua_checkstack(co, narg)) luaL_error(L, "too many arguments to resume");
  lua_xmove(L, co, narg);
  return luaB_resumeresult(L, co, lua_resume(co, narg), wrap);
}

}  // namespace

int luaB_coresume(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  return auxresume(L, co, lua_gettop(L) - 1, false);
}

int luaB_auxwrap(lua_State* L) {
  // Every argument goes to the thread held as upvalue 1; luaD_switchin recognises this function by
  // address and may run the coroutine inside the resumer's loop instead.
  lua_State* co = lua_tothread(L, lua_upvalueindex(1));
  return auxresume(L, co, lua_gettop(L), true);
}

namespace {

}  // namespace

// All arguments become the yielded values; lua_yield marks the call as yielding and returns -1.
int luaB_yield(lua_State* L) { return lua_yield(L, lua_gettop(L)); }

namespace {

int luaB_cocreate(lua_State* L) {
  luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
  lua_State* NL = lua_newthread(L);
  lua_pushvalue(L, 1);
  // The function becomes the only value on the new thread's stack, which resume and luaD_switchin
  // read as not started.
  lua_xmove(L, NL, 1);
  return 1;
}

int luaB_cowrap(lua_State* L) {
  luaB_cocreate(L);
  lua_pushcclosure(L, luaB_auxwrap, 1);
  return 1;
}


int luaB_costatus(lua_State* L) {
  lua_State* co = lua_tothread(L, 1);
  luaL_argcheck(L, co, 1, "coroutine expected");
  if (L == co) {
    lua_pushstring(L, "running");
  } else {
    lua_Debug ar;
    // A thread with an active call level is suspended, and so is an unstarted one, which still
    // holds its function.
    if (lua_getstack(co, 0, &ar) > 0 || lua_gettop(co) > 0)
      lua_pushstring(L, "suspended");
    else
      lua_pushstring(L, "dead");
  }
  return 1;
}

const luaL_reg co_funcs[] = {{"create", luaB_cocreate}, {"wrap", luaB_cowrap},
                             {"resume", luaB_coresume}, {"yield", luaB_yield},
                             {"status", luaB_costatus}, {nullptr, nullptr}};

const luaL_reg base_funcs[] = {{"error", luaB_error},
                               {"getmetatable", luaB_getmetatable},
                               {"setmetatable", luaB_setmetatable},
                               {"getfenv", luaB_getfenv},
                               {"setfenv", luaB_setfenv},
                               {"next", luaB_next},
                               {"ipairs", luaB_ipairs},
                               {"pairs", luaB_pairs},
                               {"print", luaB_print},
                               {"tonumber", luaB_tonumber},
                               {"tostring", luaB_tostring},
                               {"towstring", luaB_towstring},
                               {"type", luaB_type},
                               {"assert", luaB_assert},
                               {"unpack", luaB_unpack},
                               {"rawequal", luaB_rawequal},
                               {"rawget", luaB_rawget},
                               {"rawset", luaB_rawset},
                               {"pcall", luaB_pcall},
                               {"xpcall", luaB_xpcall},
                               {"collectgarbage", luaB_collectgarbage},
                               {"gcinfo", luaB_gcinfo},
                               {"loadfile", luaB_loadfile},
                               {"dofile", luaB_dofile},
                               {"loadstring", luaB_loadstring},
                               {"require", luaB_require},
                               {nullptr, nullptr}};

// Entry tag - 1 is paired with type tag tag in luaopen_base, so the order must follow tags 1 to 9.
const char* const kTypeRegistryNames[] = {"_boolean", "_lightuserdata", "_number",
                                          "_string",  "_table",         "_function",
                                          "_userdata", "_thread",       "_wstring"};

}  // namespace

int luaopen_base(lua_State* L) {
  // luaL_openlib with no library name registers into this copy of the globals table, making the
  // base functions globals.
  lua_pushvalue(L, LUA_GLOBALSINDEX);
  luaL_openlib(L, nullptr, base_funcs, 0);
  lua_pushstring(L, "_G");
  lua_pushvalue(L, -2);
  lua_rawset(L, -3);
  lua_pushstring(L, "_VERSION");
  lua_pushstring(L, "Lua 5.0.2");
  lua_rawset(L, -3);
  // newproxy records its metatables in a weak-keyed table.
  lua_pushstring(L, "newproxy");
  lua_newtable(L);
  // The table is its own metatable, so the __mode field set next applies to it.
  lua_pushvalue(L, -1);
  lua_setmetatable(L, -2);
  lua_pushstring(L, "__mode");
  lua_pushstring(L, "k");
  lua_rawset(L, -3);
  lua_pushcclosure(L, luaB_newproxy, 1);
  lua_rawset(L, -3);
  lua_pop(L, 1);
  luaL_openlib(L, LUA_COLIBNAME, co_funcs, 0);
  lua_pop(L, 1);
  lua_pushstring(L, "_LOADED");
  lua_newtable(L);
  lua_settable(L, LUA_GLOBALSINDEX);
  for (int tag = 1; tag <= 9; tag++) {
    lua_pushstring(L, kTypeRegistryNames[tag - 1]);
    // Each registry name is bound to the default metatable of its type tag.
    lua_getdefaultmetatable(L, tag);
    lua_rawset(L, LUA_REGISTRYINDEX);
  }
  return 0;
}
