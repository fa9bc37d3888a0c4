// Test fixture for the standard libraries: a state from the shared snippet
// harness (every library open) and helpers that read back results as raw
// bytes, so byte-exact expectations (format, pack, io) can be written plainly.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "snippet.h"

namespace libtest {

struct Outcome {
  bool ok = false;
  std::string error;                // error message when !ok
  std::vector<std::string> values;  // results, each rendered by render()
};

// Renders a value so tests can compare it as text: strings as their bytes,
// wide strings as L"..." with \x{hex} for units outside ASCII, numbers in
// %.14g, and the type name for everything else.
inline std::string render_number(double d) {
  char b[64];
  std::snprintf(b, sizeof b, "%.14g", d);
  return b;
}

inline std::string render(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TNIL: return "nil";
    case LUA_TBOOLEAN: return lua_toboolean(L, idx) ? "true" : "false";
    case LUA_TNUMBER: {
      char b[64];
      std::snprintf(b, sizeof b, "%.14g", static_cast<double>(lua_tonumber(L, idx)));
      return b;
    }
    case LUA_TSTRING: return std::string(lua_tostring(L, idx), lua_strlen(L, idx));
    case LUA_TWSTRING: {
      const lua_WChar* w = lua_towstring(L, idx);
      size_t n = lua_strlen(L, idx);
      std::string s = "L\"";
      for (size_t i = 0; i < n; i++) {
        if (w[i] >= 32 && w[i] < 127) {
          s += static_cast<char>(w[i]);
        } else {
          char b[16];
          std::snprintf(b, sizeof b, "\\x{%x}", static_cast<unsigned>(w[i]));
          s += b;
        }
      }
      return s + "\"";
    }
    default: return lua_typename(L, lua_type(L, idx));
  }
}

class LibState {
 public:
  LibState() : script_(snippet::kAllLibs), L(script_.L()) {}

  Outcome run(const std::string& code, const char* chunkname = "=test") {
    Outcome o;
    int base = lua_gettop(L);
    int status = luaL_loadbuffer(L, code.data(), code.size(), chunkname);
    if (status == 0) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != 0) {
      o.error = render(L, -1);
      lua_settop(L, base);
      return o;
    }
    o.ok = true;
    for (int i = base + 1; i <= lua_gettop(L); i++) o.values.push_back(render(L, i));
    lua_settop(L, base);
    return o;
  }

  // First result of a snippet that must succeed.
  std::string eval(const std::string& code) {
    Outcome o = run(code);
    EXPECT_TRUE(o.ok) << code << "\n  error: " << o.error;
    return o.values.empty() ? std::string("<none>") : o.values[0];
  }

  // Error text of a snippet that must fail.
  std::string fail(const std::string& code) {
    Outcome o = run(code);
    EXPECT_FALSE(o.ok) << code;
    return o.error;
  }


 private:
  snippet::Script script_;

 public:
  lua_State* const L;
};

inline std::string bytes(std::initializer_list<int> list) {
  std::string s;
  for (int b : list) s.push_back(static_cast<char>(b));
  return s;
}

// A chunk and the text of what it returns, for the value tables of every library.
struct Case {
  const char* code;
  std::string expected;
};

inline void PrintTo(const Case& c, std::ostream* os) { *os << c.code; }

// Runs the case's chunk in a fresh state and compares what it returns.
class ValueTest : public ::testing::TestWithParam<Case> {
 protected:
  void Check() const {
    LibState s;
    EXPECT_EQ(s.eval(GetParam().code), GetParam().expected) << GetParam().code;
  }
};

}  // namespace libtest
