// math library, and the global "__pow" the exponentiation rule calls.
#include <cmath>
#include <cstdint>

#include "lauxlib.h"
#include "lualib.h"
#include "state.h"

namespace {

const double kPi = 3.141592653589793;
const double kRadians = kPi / 180.0;

int math_abs(lua_State* L) {
  // A number argument, the usual call from a loop, read and pushed in place.
  const TObject* o = L->base;
  // Needs a number in the first slot and a free slot above top; a string argument or a full stack
  // falls to the checked call, which converts the argument or raises the argument error.
  if (L->top > o && ttisnumber(o) && L->top < L->stack_last) {
    setnvalue(L->top, std::fabs(nvalue(o)));
    L->top++;
    return 1;
  }
  lua_pushnumber(L, std::fabs(luaL_checknumber(L, 1)));
  return 1;
}
int math_sin(lua_State* L) { lua_pushnumber(L, std::sin(luaL_checknumber(L, 1))); return 1; }
int math_cos(lua_State* L) { lua_pushnumber(L, std::cos(luaL_checknumber(L, 1))); return 1; }
int math_tan(lua_State* L) { lua_pushnumber(L, std::tan(luaL_checknumber(L, 1))); return 1; }
int math_asin(lua_State* L) { lua_pushnumber(L, std::asin(luaL_checknumber(L, 1))); return 1; }
int math_acos(lua_State* L) { lua_pushnumber(L, std::acos(luaL_checknumber(L, 1))); return 1; }
int math_atan(lua_State* L) { lua_pushnumber(L, std::atan(luaL_checknumber(L, 1))); return 1; }
int math_atan2(lua_State* L) {
  lua_pushnumber(L, std::atan2(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}
int math_ceil(lua_State* L) { lua_pushnumber(L, std::ceil(luaL_checknumber(L, 1))); return 1; }
int math_floor(lua_State* L) { lua_pushnumber(L, std::floor(luaL_checknumber(L, 1))); return 1; }
// fmod of whole numbers below 2^53 is their integer remainder, far cheaper;
// its sign, zero included, follows the dividend as fmod's does.
lua_Number wholemod(lua_Number x, lua_Number y) {
  constexpr lua_Number kExact = 9007199254740992.0;  // 2^53
  // Both operands must be whole, below 2^53, and y must be nonzero. For example, x=-7, y=2 gives
  // -7 % 2 = -1, and x=-4, y=2 gives 0, returned as -0.0 to match fmod's sign. Anything else,
  // including y=0, goes to fmod.
  if (std::fabs(x) < kExact && std::fabs(y) < kExact && y != 0) {
    const int64_t a = static_cast<int64_t>(x);
    const int64_t b = static_cast<int64_t>(y);
    if (static_cast<lua_Number>(a) == x && static_cast<lua_Number>(b) == y) {
      const lua_Number r = static_cast<lua_Number>(a % b);
      return r == 0 ? std::copysign(0.0, x) : r;
    }
  }
  return std::fmod(x, y);
}
int math_mod(lua_State* L) {
  lua_pushnumber(L, wholemod(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}
int math_sqrt(lua_State* L) { lua_pushnumber(L, std::sqrt(luaL_checknumber(L, 1))); return 1; }
int math_pow(lua_State* L) {
  lua_pushnumber(L, std::pow(luaL_checknumber(L, 1), luaL_checknumber(L, 2)));
  return 1;
}
int math_log(lua_State* L) { lua_pushnumber(L, std::log(luaL_checknumber(L, 1))); return 1; }
int math_log10(lua_State* L) { lua_pushnumber(L, std::log10(luaL_checknumber(L, 1))); return 1; }
int math_exp(lua_State* L) { lua_pushnumber(L, std::exp(luaL_checknumber(L, 1))); return 1; }
int math_deg(lua_State* L) { lua_pushnumber(L, luaL_checknumber(L, 1) / kRadians); return 1; }
int math_rad(lua_State* L) { lua_pushnumber(L, luaL_checknumber(L, 1) * kRadians); return 1; }

// Two results, mantissa and exponent: for 8 they are 0.5 and 4, since 0.5 * 2^4 = 8.
int math_frexp(lua_State* L) {
  int e;
  lua_pushnumber(L, std::frexp(luaL_checknumber(L, 1), &e));
  lua_pushnumber(L, e);
  return 2;
}

int math_ldexp(lua_State* L) {
  lua_pushnumber(L, std::ldexp(luaL_checknumber(L, 1), luaL_checkint(L, 2)));
  return 1;
}

// The first argument is checked, so a call with no arguments raises an error; each later argument
// must also be a number.
int math_min(lua_State* L) {
  int n = lua_gettop(L);
  lua_Number dmin = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; i++) {
    lua_Number d = luaL_checknumber(L, i);
    if (d < dmin) dmin = d;
  }
  lua_pushnumber(L, dmin);
  return 1;
}

int math_max(lua_State* L) {
  int n = lua_gettop(L);
  lua_Number dmax = luaL_checknumber(L, 1);
  for (int i = 2; i <= n; i++) {
    lua_Number d = luaL_checknumber(L, i);
    if (d > dmax) dmax = d;
  }
  lua_pushnumber(L, dmax);
  return 1;
}

// crt_rand() % 32767 / 32767 lies in [0, 32766/32767] and never reaches 1, so the scaled floors
// below stay inside the interval.
int math_random(lua_State* L) {
  lua_Number r = static_cast<lua_Number>(qvscript::crt_rand() % 32767) / 32767.0;
  switch (lua_gettop(L)) {
    case 0:
      lua_pushnumber(L, r);
      break;
    case 1: {
      int u = luaL_checkint(L, 1);
      luaL_argcheck(L, 1 <= u, 1, "interval is empty");
      // With u = 6, r*6 stays below 6, so floor + 1 gives 1 through 6.
      lua_pushnumber(L, std::floor(r * u) + 1);
      break;
    }
    case 2: {
      int l = luaL_checkint(L, 1);
      int u = luaL_checkint(L, 2);
      luaL_argcheck(L, l <= u, 2, "interval is empty");
      // The width is computed in lua_Number so that u - l + 1 cannot overflow int; for l = 3, u =
      // 5, floor(r*3) + 3 gives 3, 4 or 5.
      lua_pushnumber(L, std::floor(r * (static_cast<lua_Number>(u) - l + 1)) + l);
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments");
  }
  return 1;
}

int math_randomseed(lua_State* L) {
  // A negative seed is converted to its unsigned value by the cast.
  qvscript::crt_srand(static_cast<unsigned>(luaL_checkint(L, 1)));
  return 0;
}

const luaL_reg mathlib[] = {{"abs", math_abs},     {"sin", math_sin},     {"cos", math_cos},
                            {"tan", math_tan},     {"asin", math_asin},   {"acos", math_acos},
                            {"atan", math_atan},   {"atan2", math_atan2}, {"ceil", math_ceil},
                            {"floor", math_floor}, {"mod", math_mod},     {"frexp", math_frexp},
                            {"ldexp", math_ldexp}, {"sqrt", math_sqrt},   {"min", math_min},
                            {"max", math_max},     {"log", math_log},     {"log10", math_log10},
                            {"exp", math_exp},     {"deg", math_deg},     {"pow", math_pow},
                            {"rad", math_rad},     {"random", math_random},
                            {"randomseed", math_randomseed}, {nullptr, nullptr}};

}  // namespace

// luaL_openlib leaves the library table on top, so after each key and value are pushed the table
// sits at -3.
int luaopen_math(lua_State* L) {
  luaL_openlib(L, LUA_MATHLIBNAME, mathlib, 0);
  lua_pushstring(L, "pi");
  lua_pushnumber(L, kPi);
  lua_settable(L, -3);
  lua_pushstring(L, "__pow");
  lua_pushstring(L, "pow");
  // With the stack holding table, "__pow", "pow", rawget replaces "pow" with math.pow; settable on
  // the globals then pops both, leaving only the library table to return.
  lua_rawget(L, -3);
  lua_settable(L, LUA_GLOBALSINDEX);
  return 1;
}
