#include "undump.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "calls.h"
#include "debug.h"
#include "dump.h"
#include "functions.h"
#include "memory.h"
#include "opcodes.h"
#include "parser.h"
#include "state.h"
#include "strings.h"

static_assert(std::endian::native == std::endian::little, "chunks are read on little-endian machines");

namespace {

constexpr uint64_t MAX_BLOCK = 0xFFFFFFFDu;  // allocations from this size up are refused
constexpr int MAX_NESTING = 200;             // nested functions (the parser cannot go deeper)
constexpr int GROW_STEP = 4096;              // elements allocated ahead of the bytes actually read

struct LoadState {
  lua_State* L;
  ZIO* Z;
  Mbuffer* b;
  bool swap;
  const char* name;
  int depth;
};

[[noreturn]] void error(LoadState* S, const char* fmt) { luaG_runerror(S->L, fmt, S->name); }

void ezread(LoadState* S, void* b, size_t n) {
  if (luaZ_read(S->Z, b, n) != 0) error(S, "unexpected end of file in %s");
}

int ezbyte(LoadState* S) {
  unsigned char c;
  ezread(S, &c, 1);
  return c;
}

void reverse(void* p, size_t n) {
  unsigned char* b = static_cast<unsigned char*>(p);
  for (size_t i = 0, j = n - 1; i < j; i++, j--) {
    unsigned char t = b[i];
    b[i] = b[j];
    b[j] = t;
  }
}

void loadblock(LoadState* S, void* b, size_t size) {
  ezread(S, b, size);
  if (S->swap) reverse(b, size);
}

int LoadInt(LoadState* S) {
  int32_t x;
  loadblock(S, &x, 4);
  if (x < 0) error(S, "bad integer in %s");
  return x;
}

uint32_t LoadSize(LoadState* S) {
  uint32_t x;
  loadblock(S, &x, 4);
  return x;
}

lua_Number LoadNumber(LoadState* S) {
  lua_Number x;
  loadblock(S, &x, sizeof x);
  return x;
}

// Reads `bytes` bytes into the scratch buffer, growing it only as far as the
// stream actually delivers, so a lying size field cannot force a huge allocation.
char* loadbytes(LoadState* S, uint64_t bytes) {
  if (bytes >= MAX_BLOCK) luaG_runerror(S->L, "memory allocation error: block too big");
  const size_t total = static_cast<size_t>(bytes);
  size_t have = 0;
  while (have < total) {
    size_t step = total - have;
    const size_t cap = have > 65536 ? have : 65536;  // at most double what arrived
    if (step > cap) step = cap;
    char* p = luaZ_openspace(S->L, S->b, have + step);
    ezread(S, p + have, step);
    have += step;
  }
  return luaZ_openspace(S->L, S->b, total > 0 ? total : 1);
}

TString* LoadString(LoadState* S) {
  uint32_t size = LoadSize(S);
  if (size == 0) return nullptr;
  char* s = loadbytes(S, size);
  return luaS_newlstr(S->L, s, size - 1);  // without the terminating zero
}

TString* LoadWString(LoadState* S) {
  uint32_t units = LoadSize(S);
  if (units == 0) error(S, "bad constant in %s");
  const unsigned char* in = reinterpret_cast<const unsigned char*>(loadbytes(S, static_cast<uint64_t>(units) * 2));
  const size_t n = units - 1;  // without the terminating zero unit
  std::vector<lua_WChar> w(n);
  for (size_t i = 0; i < n; i++) {
    unsigned lo = in[2 * i], hi = in[2 * i + 1];
    w[i] = static_cast<lua_WChar>(S->swap ? (hi | (lo << 8)) : (lo | (hi << 8)));
  }
  return luaS_newwlstr(S->L, w.data(), n);
}

// Grows a vector of the prototype to hold at least n elements, in steps that
// follow the bytes read so far; it never grows past the stated count `total`,
// so once every element is read the vector has exactly that size.
template <typename T>
void growto(LoadState* S, T*& v, int& size, int n, int total) {
  if (n <= size) return;
  int64_t newsize = std::max<int64_t>({2 * static_cast<int64_t>(size), n, GROW_STEP});
  if (newsize > total) newsize = total;
  luaM_reallocvector(S->L, v, size, newsize, T);
  size = static_cast<int>(newsize);
}

// Reads a vector of 4-byte values; every value must be non-negative when `checked`.
// `size` is the prototype's own field, so a read that fails half way leaves
// the count the collector frees the block with equal to its real size.
template <typename T>
void LoadVector(LoadState* S, T*& v, int& size, bool checked) {
  static_assert(sizeof(T) == 4);
  const int n = LoadInt(S);
  int got = 0;
  while (got < n) {
    growto(S, v, size, got + 1, n);
    const int chunk = size - got;
    ezread(S, v + got, static_cast<size_t>(chunk) * 4);
    for (int i = got; i < got + chunk; i++) {
      if (S->swap) reverse(&v[i], 4);
      if (checked) {
        int32_t x;
        std::memcpy(&x, &v[i], 4);
        if (x < 0) error(S, "bad integer in %s");
      }
    }
    got += chunk;
  }
}

void LoadLocals(LoadState* S, Proto* f) {
  const int n = LoadInt(S);
  for (int i = 0; i < n; i++) {
    if (i >= f->sizelocvars) {
      int old = f->sizelocvars;
      growto(S, f->locvars, f->sizelocvars, i + 1, n);
      for (int j = old; j < f->sizelocvars; j++) {
        f->locvars[j].varname = nullptr;
        f->locvars[j].startpc = f->locvars[j].endpc = 0;
      }
    }
    TString* name = LoadString(S);
    if (name == nullptr) error(S, "bad local name in %s");
    f->locvars[i].varname = name;
    f->locvars[i].startpc = LoadInt(S);
    f->locvars[i].endpc = LoadInt(S);
  }
}

void LoadUpvalues(LoadState* S, Proto* f) {
  const int n = LoadInt(S);
  if (n != 0 && n != f->nups)
    luaG_runerror(S->L, "bad nupvalues in %s: read %d; expected %d", S->name, n, f->nups);
  f->upvalues = luaM_newvector(S->L, n, TString*);
  for (int i = 0; i < n; i++) f->upvalues[i] = nullptr;
  f->sizeupvalues = n;
  for (int i = 0; i < n; i++) {
    TString* name = LoadString(S);
    if (name == nullptr) error(S, "bad upvalue name in %s");
    f->upvalues[i] = name;
  }
}

Proto* LoadFunction(LoadState* S, TString* p);

void LoadConstants(LoadState* S, Proto* f) {
  const int n = LoadInt(S);
  for (int i = 0; i < n; i++) {
    if (i >= f->sizek) {
      int old = f->sizek;
      growto(S, f->k, f->sizek, i + 1, n);
      for (int j = old; j < f->sizek; j++) setnilvalue(&f->k[j]);
    }
    TObject* o = &f->k[i];
    const int t = ezbyte(S);
    switch (t) {
      case LUA_TNIL: setnilvalue(o); break;
      case LUA_TNUMBER: setnvalue(o, LoadNumber(S)); break;
      case LUA_TSTRING: {
        TString* s = LoadString(S);
        if (s == nullptr) error(S, "bad constant in %s");
        setsvalue(o, s);
        break;
      }
      case LUA_TWSTRING: setwsvalue(o, LoadWString(S)); break;
      default: luaG_runerror(S->L, "bad constant type (%d) in %s", t, S->name);
    }
  }
  if (f->sizek > n) {
    luaM_reallocvector(S->L, f->k, f->sizek, n, TObject);
    f->sizek = n;
  }
  const int np = LoadInt(S);
  for (int i = 0; i < np; i++) {
    if (i >= f->sizep) {
      int old = f->sizep;
      growto(S, f->p, f->sizep, i + 1, np);
      for (int j = old; j < f->sizep; j++) f->p[j] = nullptr;
    }
    f->p[i] = LoadFunction(S, f->source);
  }
  if (f->sizep > np) {
    luaM_reallocvector(S->L, f->p, f->sizep, np, Proto*);
    f->sizep = np;
  }
}

Proto* LoadFunction(LoadState* S, TString* p) {
  lua_State* L = S->L;
  if (++S->depth > MAX_NESTING) error(S, "bad code in %s");
  Proto* f = luaF_newproto(L);
  luaD_checkstack(L, 1);
  setptvalue(L->top, f);  // anchored while its parts are read
  incr_top(L);
  f->source = LoadString(S);
  if (f->source == nullptr) f->source = p ? p : luaS_new(L, "=?");
  f->lineDefined = LoadInt(S);
  f->nups = static_cast<lu_byte>(ezbyte(S));
  f->numparams = static_cast<lu_byte>(ezbyte(S));
  f->is_vararg = static_cast<lu_byte>(ezbyte(S));
  f->maxstacksize = static_cast<lu_byte>(ezbyte(S));
  LoadVector(S, f->lineinfo, f->sizelineinfo, true);
  LoadLocals(S, f);
  LoadUpvalues(S, f);
  LoadConstants(S, f);
  LoadVector(S, f->code, f->sizecode, false);
  // A function must have room for its parameters (and the vararg table).
  if (f->numparams + (f->is_vararg ? 1 : 0) > f->maxstacksize) error(S, "bad code in %s");
  if (!luaG_checkcode(f)) error(S, "bad code in %s");
  L->top--;
  S->depth--;
  return f;
}

void TestSize(LoadState* S, int size, const char* what) {
  int r = ezbyte(S);
  if (r != size)
    luaG_runerror(S->L, "virtual machine mismatch in %s: size of %s is %d but read %d", S->name, what, size, r);
}

void LoadHeader(LoadState* S) {
  char sig[4];
  ezread(S, sig, 4);
  if (std::memcmp(sig, LUA_SIGNATURE, 4) != 0) error(S, "bad signature in %s");
  const int version = ezbyte(S);
  if (version > LUAC_VERSION)
    luaG_runerror(S->L, "%s too new: read version %d.%d; expected at most %d.%d", S->name, version >> 4,
                  version & 0x0F, LUAC_VERSION >> 4, LUAC_VERSION & 0x0F);
  if (version < LUAC_VERSION)
    luaG_runerror(S->L, "%s too old: read version %d.%d; expected at least %d.%d", S->name, version >> 4,
                  version & 0x0F, LUAC_VERSION >> 4, LUAC_VERSION & 0x0F);
  S->swap = (ezbyte(S) != 1);
  TestSize(S, 4, "int");
  TestSize(S, 4, "size_t");
  TestSize(S, 4, "Instruction");
  TestSize(S, SIZE_OP, "OP");
  TestSize(S, SIZE_A, "A");
  TestSize(S, SIZE_B, "B");
  TestSize(S, SIZE_C, "C");
  TestSize(S, 8, "number");
  const lua_Number x = LoadNumber(S);
  // compare the integer part without converting: the value may be anything
  if (!(x >= 31415926.0 && x < 31415927.0)) error(S, "unknown number format in %s");
}

}  // namespace

Proto* luaU_undump(lua_State* L, ZIO* z, Mbuffer* buff) {
  LoadState S;
  const char* s = zname(z);
  if (s == nullptr) s = "?";
  if (*s == '@' || *s == '=')
    S.name = s + 1;
  else if (*s == LUA_SIGNATURE[0])
    S.name = "binary string";
  else
    S.name = s;
  S.L = L;
  S.Z = z;
  S.b = buff;
  S.swap = false;
  S.depth = 0;
  LoadHeader(&S);
  return LoadFunction(&S, nullptr);
}
