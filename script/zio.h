// Buffered input streams over a chunk reader, used by the lexer and the chunk loader.
#pragma once

#include <cstddef>

#include "lua.h"

constexpr int EOZ = -1;  // end of stream

struct Zio {
  size_t n;              // bytes left in the current block
  const char* p;         // next byte
  lua_Chunkreader reader;
  void* data;            // the reader's data
  const char* name;      // chunk name
  int twobyte;           // characters are two little-endian bytes (set before lexing)
};
typedef Zio ZIO;

void luaZ_init(ZIO* z, lua_Chunkreader reader, void* data, const char* name);
// Refills from the reader and returns the first byte of the new block, or EOZ.
int luaZ_fill(ZIO* z);
// Next byte without consuming it, or EOZ.
int luaZ_lookahead(ZIO* z);
// Next two bytes as a little-endian value without consuming them; EOZ when the
// current block (after a refill when it is used up) holds fewer than two bytes.
int luaZ_lookahead16(ZIO* z);
// Reads n bytes into b; returns the number of bytes still missing (0 = all read).
size_t luaZ_read(ZIO* z, void* b, size_t n);

inline int zgetc(ZIO* z) {
  if (z->n > 0) {
    z->n--;
    return static_cast<unsigned char>(*z->p++);
  }
  return luaZ_fill(z);
}
inline const char* zname(ZIO* z) { return z->name; }
