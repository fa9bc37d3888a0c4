/*
 * Serves bytes from the blocks a chunk reader hands out. luaZ_fill fetches a block and consumes
 * its first byte. Lookahead and read call it when the current block is used up, then step p and n
 * back by one, so that byte stays unread.
 */
#include "zio.h"

#include <cstring>

void luaZ_init(ZIO* z, lua_Chunkreader reader, void* data, const char* name) {
  z->n = 0;
  z->p = nullptr;
  z->reader = reader;
  z->data = data;
  z->name = name;
  z->twobyte = 0;
}

int luaZ_fill(ZIO* z) {
  size_t size = 0;
  const char* buff = z->reader(nullptr, z->data, &size);
  if (buff == nullptr || size == 0) return EOZ;
  // n counts the bytes after the one returned below: a block of size 3 leaves n at 2.
  z->n = size - 1;
  z->p = buff;
  return static_cast<unsigned char>(*(z->p++));
}

int luaZ_lookahead(ZIO* z) {
  if (z->n == 0) {
    int c = luaZ_fill(z);
    if (c == EOZ) return EOZ;
    z->n++;  // put the byte back
    z->p--;
  }
  return static_cast<unsigned char>(*z->p);
}

int luaZ_lookahead16(ZIO* z) {
  if (z->n == 0) {
    int c = luaZ_fill(z);
    if (c == EOZ) return EOZ;
    z->n++;
    z->p--;
  }
  if (z->n < 2) return EOZ;
  const unsigned char* u = reinterpret_cast<const unsigned char*>(z->p);
  return u[0] | (u[1] << 8);
}

size_t luaZ_read(ZIO* z, void* b, size_t n) {
  char* out = static_cast<char*>(b);
  while (n > 0) {
    if (z->n == 0) {
      // At end of stream the count still missing is returned, and whatever was copied before stays
      // in b.
      if (luaZ_fill(z) == EOZ) return n;
      z->n++;  // luaZ_fill consumed the first byte; give it back
      z->p--;
    }
    size_t m = (n <= z->n) ? n : z->n;
    std::memcpy(out, z->p, m);
    z->n -= m;
    z->p += m;
    out += m;
    n -= m;
  }
  return 0;
}
