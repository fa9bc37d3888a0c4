// Helpers for the front-end tests: compile source to prototypes, lex token
// streams, and run code inside a protected call.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "calls.h"
#include "listing.h"
#include "lua.h"
#include "objects.h"
#include "state.h"
#include "zio.h"

namespace fe {

struct State {
  lua_State* L;
  State() : L(lua_open()) {}
  ~State() { lua_close(L); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;
};

struct StringReader {
  const std::string* text;
  bool done = false;
};

inline const char* readString(lua_State*, void* ud, size_t* size) {
  auto* r = static_cast<StringReader*>(ud);
  if (r->done || r->text->empty()) return nullptr;
  r->done = true;
  *size = r->text->size();
  return r->text->data();
}

// Delivers the text in pieces of `step` bytes, to exercise block refills.
struct PieceReader {
  const std::string* text;
  size_t pos = 0;
  size_t step = 1;
};

inline const char* readPieces(lua_State*, void* ud, size_t* size) {
  auto* r = static_cast<PieceReader*>(ud);
  if (r->pos >= r->text->size()) return nullptr;
  size_t n = std::min(r->step, r->text->size() - r->pos);
  const char* p = r->text->data() + r->pos;
  r->pos += n;
  *size = n;
  return p;
}

// Result of loading a chunk: the status, the prototype on success (kept alive
// on the stack of the state) or the error message.
struct Loaded {
  int status = -1;
  Proto* proto = nullptr;
  std::string error;
};

inline Loaded load(lua_State* L, const std::string& chunk, const char* name = "=t") {
  StringReader r{&chunk};
  Loaded out;
  out.status = lua_load(L, readString, &r, name);
  if (out.status == 0) {
    out.proto = clvalue(L->top - 1)->l.p;
  } else {
    const char* msg = lua_tostring(L, -1);
    out.error = msg ? msg : "";
    lua_pop(L, 1);
  }
  return out;
}

// Instructions of a prototype as "NAME A B C" lines.
inline std::vector<std::string> shapes(const Proto* f) {
  std::vector<std::string> out;
  for (int pc = 0; pc < f->sizecode; pc++) out.push_back(luaU_opstring(f, pc));
  return out;
}

// Runs fn inside a protected call; returns the status and fills msg on error.
inline int protect(lua_State* L, const std::function<void()>& fn, std::string* msg) {
  auto thunk = [](lua_State*, void* ud) { (*static_cast<const std::function<void()>*>(ud))(); };
  StkId oldtop = L->top;
  int status = luaD_rawrunprotected(L, thunk, const_cast<std::function<void()>*>(&fn));
  if (status != 0) {
    if (msg) {
      const char* s = lua_tostring(L, -1);
      *msg = s ? s : "";
    }
    L->top = oldtop;
  }
  return status;
}

}  // namespace fe
