/*
 * Provides the test harness: Script owns a lua_State opened with a chosen set of libraries, loads
 * code from a string view through a reader that hands it over in one piece, runs it with
 * lua_pcall, and turns each result into text with Render. Run and Call restore the stack to the
 * height it had before, so one Script can evaluate snippet after snippet. Result holds the status
 * and either the error text or the rendered values, and Text joins them into the one-line form the
 * tests compare against.
 */
#include "snippet.h"

#include <cstdio>
#include <ostream>

#include "lualib.h"

namespace snippet {

namespace {

struct Chunk {
  std::string_view text;
  bool done = false;
};

// Hands over the whole text on the first call and nullptr on every later call; done prevents the
// same text from being read twice, and an empty text ends the input at once.
const char* ReadChunk(lua_State*, void* ud, size_t* size) {
  auto* c = static_cast<Chunk*>(ud);
  if (c->done || c->text.empty()) return nullptr;
  c->done = true;
  *size = c->text.size();
  return c->text.data();
}

}  // namespace

void PrintTo(const Case& c, std::ostream* os) { *os << c.code; }

std::string Result::Text() const {
  if (status != 0) {
    // A runtime error is shown as "error: ", and any other status shows its number: a compile
    // error gives "error 3: ".
    return (status == LUA_ERRRUN ? std::string("error: ") : "error " + std::to_string(status) + ": ") + error;
  }
  std::string out;
  for (size_t i = 0; i < values.size(); i++) {
    if (i) out += ", ";
    out += values[i];
  }
  return out;
}

std::string Render(lua_State* L, int idx) {
  char b[64];
  switch (lua_type(L, idx)) {
    case LUA_TNIL:
      return "nil";
    case LUA_TBOOLEAN:
      return lua_toboolean(L, idx) ? "true" : "false";
    case LUA_TNUMBER:
      // %.14g keeps whole numbers such as 3628800 free of a decimal point.
      std::snprintf(b, sizeof b, "%.14g", static_cast<double>(lua_tonumber(L, idx)));
      return b;
    case LUA_TSTRING: {
      const char* s = lua_tostring(L, idx);
      size_t n = lua_strlen(L, idx);
      std::string out = "\"";
      for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // Printable ASCII other than the quote and backslash is kept as it is, and every other
        // byte becomes \xHH, so a newline shows as \x0A.
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
          out += static_cast<char>(c);
        } else {
          std::snprintf(b, sizeof b, "\\x%02X", c);
          out += b;
        }
      }
      return out + "\"";
    }
    case LUA_TWSTRING: {
      const lua_WChar* w = lua_towstring(L, idx);
      size_t n = lua_strlen(L, idx);
      std::string out = "L\"";
      for (size_t i = 0; i < n; i++) {
        if (w[i] >= 32 && w[i] < 127 && w[i] != '"' && w[i] != '\\') {
          out += static_cast<char>(w[i]);
        } else {
          std::snprintf(b, sizeof b, "\\u{%04X}", static_cast<unsigned>(w[i]));
          out += b;
        }
      }
      return out + "\"";
    }
    default:
      // Tables, functions, userdata and threads show only their type name.
      return lua_typename(L, lua_type(L, idx));
  }
}

Script::Script(unsigned libs) : L_(lua_open()) {
  if (libs & kBase) luaopen_base(L_);
  if (libs & kTable) luaopen_table(L_);
  if (libs & kIo) luaopen_io(L_);
  if (libs & kString) luaopen_string(L_);
  if (libs & kMath) luaopen_math(L_);
  // Drops whatever the library openers left on the stack, so every run starts from an empty stack.
  lua_settop(L_, 0);
}

Script::~Script() { lua_close(L_); }

int Script::Load(std::string_view code, const char* chunkname) {
  Chunk chunk{code};
  return lua_load(L_, ReadChunk, &chunk, chunkname);
}

Result Script::Run(std::string_view code, const char* chunkname) {
  int base = lua_gettop(L_);
  int status = Load(code, chunkname);
  if (status != 0) {
    Result r;
    r.status = status;
    // The error value is rendered first, and a string replaces that with its raw text, read with
    // its length so that zero bytes are kept.
    r.error = Render(L_, -1);
    if (lua_type(L_, -1) == LUA_TSTRING) r.error = std::string(lua_tostring(L_, -1), lua_strlen(L_, -1));
    lua_settop(L_, base);
    return r;
  }
  return Call(0);
}

Result Script::Call(int nargs) {
  Result r;
  // base is the slot just below the function; after lua_pcall the results sit from base + 1 up to
  // the top.
  int base = lua_gettop(L_) - nargs - 1;
  r.status = lua_pcall(L_, nargs, LUA_MULTRET, 0);
  if (r.status != 0) {
    r.error = lua_type(L_, -1) == LUA_TSTRING ? std::string(lua_tostring(L_, -1), lua_strlen(L_, -1))
                                               : Render(L_, -1);
  } else {
    for (int i = base + 1; i <= lua_gettop(L_); i++) r.values.push_back(Render(L_, i));
  }
  // Removes the results or the error value, leaving the stack as it was before the function was
  // pushed.
  lua_settop(L_, base);
  return r;
}

void Script::Register(const char* name, lua_CFunction f) {
  lua_pushstring(L_, name);
  lua_pushcfunction(L_, f);
  lua_settable(L_, LUA_GLOBALSINDEX);
}

void Script::SetGlobal(const char* name, lua_Number n) {
  lua_pushstring(L_, name);
  lua_pushnumber(L_, n);
  lua_settable(L_, LUA_GLOBALSINDEX);
}

void Script::SetGlobal(const char* name, const char* s) {
  lua_pushstring(L_, name);
  lua_pushstring(L_, s);
  lua_settable(L_, LUA_GLOBALSINDEX);
}

void Script::SetGlobal(const char* name, std::u16string_view w) {
  lua_pushstring(L_, name);
  lua_pushwlstring(L_, w.data(), w.size());
  lua_settable(L_, LUA_GLOBALSINDEX);
}

}  // namespace snippet
