/*
 * Writes a function prototype and its nested prototypes as a compiled chunk through a
 * caller-supplied writer. DumpState carries the thread, the writer and the writer's data to every
 * helper, and each piece goes out in its own writer call: the header first, then DumpFunction,
 * which recurses through DumpConstants into each nested prototype. The static assertions tie the
 * format to 4-byte ints and instructions, 8-byte numbers and little-endian order, which the header
 * declares.
 */
#include "dump.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "opcodes.h"
#include "state.h"

namespace {

struct DumpState {
  lua_State* L;
  lua_Chunkwriter writer;
  void* data;
};

void DumpBlock(const void* b, size_t size, DumpState* D) { D->writer(D->L, b, size, D->data); }

void DumpByte(int y, DumpState* D) {
  char x = static_cast<char>(y);
  DumpBlock(&x, 1, D);
}

// Multi-byte values go out in this machine's (little-endian) order.
void DumpInt(int x, DumpState* D) {
  // Copying into int32_t fixes the written width at the 4 bytes that the header declares for int.
  int32_t v = x;
  DumpBlock(&v, 4, D);
}

void DumpSize(uint32_t x, DumpState* D) { DumpBlock(&x, 4, D); }

void DumpNumber(lua_Number x, DumpState* D) { DumpBlock(&x, sizeof x, D); }

void DumpVector(const void* b, int n, size_t size, DumpState* D) {
  DumpInt(n, D);
  DumpBlock(b, static_cast<size_t>(n) * size, D);
}

void DumpString(const TString* s, DumpState* D) {
  // A null string is written as size 0, while an empty one has size 1 for its zero, so the two
  // stay distinct.
  if (s == nullptr) {
    DumpSize(0, D);
    return;
  }
  const uint32_t size = static_cast<uint32_t>(s->len) + 1;  // with the terminating zero
  DumpSize(size, D);
  DumpBlock(getstr(const_cast<TString*>(s)), size, D);
}

void DumpWString(const TString* s, DumpState* D) {
  // Units are 2 bytes and include the terminator: length 3 writes 4 units, 8 bytes.
  const uint32_t units = static_cast<uint32_t>(s->len) + 1;
  DumpSize(units, D);
  DumpBlock(getwstr(const_cast<TString*>(s)), static_cast<size_t>(units) * 2, D);
}

void DumpFunction(const Proto* f, const TString* p, DumpState* D);

void DumpLocals(const Proto* f, DumpState* D) {
  DumpInt(f->sizelocvars, D);
  for (int i = 0; i < f->sizelocvars; i++) {
    DumpString(f->locvars[i].varname, D);
    DumpInt(f->locvars[i].startpc, D);
    DumpInt(f->locvars[i].endpc, D);
  }
}

void DumpUpvalues(const Proto* f, DumpState* D) {
  DumpInt(f->sizeupvalues, D);
  for (int i = 0; i < f->sizeupvalues; i++) DumpString(f->upvalues[i], D);
}

void DumpConstants(const Proto* f, DumpState* D) {
  DumpInt(f->sizek, D);
  for (int i = 0; i < f->sizek; i++) {
    const TObject* o = &f->k[i];
    DumpByte(ttype(o), D);
    switch (ttype(o)) {
      case LUA_TNUMBER: DumpNumber(nvalue(o), D); break;
      case LUA_TSTRING: DumpString(tsvalue(o), D); break;
      case LUA_TWSTRING: DumpWString(tsvalue(o), D); break;
      default: break;  // nil: the type says it all
    }
  }
  DumpInt(f->sizep, D);
  for (int i = 0; i < f->sizep; i++) DumpFunction(f->p[i], f->source, D);
}

void DumpFunction(const Proto* f, const TString* p, DumpState* D) {
  // A nested prototype with the same source as its parent writes a null source, so a shared source
  // goes out once, with the top function, whose p is null.
  DumpString((f->source == p) ? nullptr : f->source, D);
  DumpInt(f->lineDefined, D);
  DumpByte(f->nups, D);
  DumpByte(f->numparams, D);
  DumpByte(f->is_vararg, D);
  DumpByte(f->maxstacksize, D);
  // Each vector is its count followed by count times size bytes.
  DumpVector(f->lineinfo, f->sizelineinfo, sizeof(int), D);
  DumpLocals(f, D);
  DumpUpvalues(f, D);
  DumpConstants(f, D);
  DumpVector(f->code, f->sizecode, sizeof(Instruction), D);
}

void DumpHeader(DumpState* D) {
  DumpBlock(LUA_SIGNATURE, 4, D);
  DumpByte(LUAC_VERSION, D);
  DumpByte(1, D);  // little-endian
  DumpByte(4, D);  // int
  DumpByte(4, D);  // size_t as written
  DumpByte(sizeof(Instruction), D);
  DumpByte(SIZE_OP, D);
  DumpByte(SIZE_A, D);
  DumpByte(SIZE_B, D);
  DumpByte(SIZE_C, D);
  DumpByte(sizeof(lua_Number), D);
  // The test number lets a reader check that its number format matches.
  DumpNumber(LUAC_TESTNUMBER, D);
}

}  // namespace

static_assert(sizeof(int) == 4 && sizeof(Instruction) == 4 && sizeof(lua_Number) == 8);
static_assert(std::endian::native == std::endian::little, "chunks are written little-endian");

void luaU_dump(lua_State* L, const Proto* f, lua_Chunkwriter w, void* data) {
  DumpState D{L, w, data};
  DumpHeader(&D);
  DumpFunction(f, nullptr, &D);
}
