// The string library on script-supplied texts: the input is split at the first two bytes of value 1 into a
// format or pattern, a subject and a replacement.
//
// Long inputs reach deep nesting and long patterns; what a script may legitimately ask for is
// bounded here, not in the library: results that grow with the product of two input lengths
// (a format repeating the subject, a replacement for every match) are kept to a few megabytes, and
// the subject matched against a pattern is cut so that backtracking over it, which costs up to the
// subject's length to the power of the pattern's quantifiers, stays within about 10^7 steps.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {
const char kScript[] =
    "local f, s, r = F, S, R\n"
    "pcall(string.format, f, s, 1, 2.5, s, -3, s)\n"
    "pcall(string.format, f, 7, 8, 9, 10)\n"
    "local m = M\n"
    "pcall(string.find, m, f)\n"
    "pcall(string.find, m, f, -3)\n"
    "pcall(string.gsub, m, f, r)\n"
    "pcall(string.gsub, m, f, r, 3)\n"
    "pcall(function() for a in string.gfind(m, f) do end end)\n"
    "pcall(string.rep, string.sub(r, 1, 64), string.len(f))\n"
    "pcall(string.byte, s, string.len(f) - 4)\n"
    "pcall(string.sub, s, -string.len(f), string.len(r))\n"
    "pcall(string.lualex, s, (string.len(r) > 2 and 1 or 0))\n";

[[noreturn]] void Fail(lua_State* L) {
  const char* message = lua_tostring(L, -1);
  std::fprintf(stderr, "harness script failed: %s\n", message ? message : "?");
  std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string in(reinterpret_cast<const char*>(data), size);
  size_t a = in.find('\1');
  std::string f = in.substr(0, a), s, r;
  if (a != std::string::npos) {
    size_t b = in.find('\1', a + 1);
    s = in.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
    if (b != std::string::npos) r = in.substr(b + 1);
  }
  constexpr size_t kProduct = size_t{1} << 22;
  if (!f.empty() && s.size() > kProduct / f.size()) s.resize(kProduct / f.size());
  if (!s.empty() && r.size() > kProduct / s.size()) r.resize(kProduct / s.size());
  int quantifiers = 0;
  for (char c : f) quantifiers += c == '*' || c == '+' || c == '-' || c == '?';
  size_t longest = static_cast<size_t>(std::pow(1e7, 1.0 / (quantifiers + 1)));
  std::string m = s.substr(0, longest > 0 ? longest - 1 : 0);
  lua_State* L = lua_open();
  luaopen_base(L);
  luaopen_string(L);
  lua_settop(L, 0);
  // The script itself must run; a failure here is a fault of the harness or the runtime.
  if (luaL_loadbuffer(L, kScript, sizeof kScript - 1, "=strfuzz") != 0) Fail(L);
  {
    lua_pushlstring(L, f.data(), f.size());
    lua_setglobal(L, "F");
    lua_pushlstring(L, s.data(), s.size());
    lua_setglobal(L, "S");
    lua_pushlstring(L, r.data(), r.size());
    lua_setglobal(L, "R");
    lua_pushlstring(L, m.data(), m.size());
    lua_setglobal(L, "M");
    if (lua_pcall(L, 0, 0, 0) != 0) Fail(L);
  }
  lua_close(L);
  return 0;
}
