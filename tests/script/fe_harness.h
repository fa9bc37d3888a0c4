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
#include "parser.h"
#include "undump.h"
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

// Compiles (or, for a chunk starting with byte 27, loads) a chunk the way the
// protected parser does, leaving the prototype on the stack.
inline Loaded load(lua_State* L, const std::string& chunk, const char* name = "=t", size_t piece = 0) {
  StringReader whole{&chunk};
  PieceReader pieces{&chunk, 0, piece};
  ZIO z;
  if (piece)
    luaZ_init(&z, readPieces, &pieces, name);
  else
    luaZ_init(&z, readString, &whole, name);
  Mbuffer buff;
  luaZ_initbuffer(L, &buff);
  Loaded out;
  struct Ctx {
    ZIO* z;
    Mbuffer* buff;
    Proto* f;
  } ctx{&z, &buff, nullptr};
  auto parse = [](lua_State* L, void* ud) {
    auto* c = static_cast<Ctx*>(ud);
    if (luaZ_lookahead(c->z) == 27) {
      c->f = luaU_undump(L, c->z, c->buff);
    } else {
      if (luaZ_lookahead16(c->z) == 0xFEFF) {
        zgetc(c->z);
        zgetc(c->z);
        c->z->twobyte = 1;
      }
      c->f = luaY_parser(L, c->z, c->buff);
    }
    setptvalue(L->top, c->f);
    incr_top(L);
  };
  StkId oldtop = L->top;
  out.status = luaD_rawrunprotected(L, parse, &ctx);
  luaZ_freebuffer(L, &buff);
  if (out.status == 0) {
    out.proto = ctx.f;
  } else {
    const char* msg = lua_tostring(L, -1);
    out.error = msg ? msg : "";
    L->top = oldtop;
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
