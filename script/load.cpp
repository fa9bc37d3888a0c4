// Loading source and compiled chunks, and dumping functions.
#include "calls.h"
#include "debug.h"
#include "dump.h"
#include "functions.h"
#include "gc.h"
#include "memory.h"
#include "parser.h"
#include "state.h"
#include "strings.h"
#include "undump.h"
#include "zio.h"

namespace {

struct SParser {
  ZIO* z;
  Mbuffer buff;  // token and string buffer of the parse
  int bin;
};

// Runs inside luaD_pcall, so a parse or undump error unwinds out of it and the caller still frees
// the buffer; on success it leaves one closure, with no upvalues and the current globals table, on
// top of the stack.
void f_parser(lua_State* L, void* ud) {
  SParser* p = static_cast<SParser*>(ud);
  luaC_checkGC(L);
  if (!p->bin && luaZ_lookahead16(p->z) == 0xFEFF) {  // bytes FF FE: two-byte source
    zgetc(p->z);
    zgetc(p->z);
    p->z->twobyte = 1;
  }
  Proto* tf = p->bin ? luaU_undump(L, p->z, &p->buff) : luaY_parser(L, p->z, &p->buff);
  Closure* cl = luaF_newLclosure(L, 0, gt(L));
  cl->l.p = tf;
  setclvalue(L->top, cl);
  incr_top(L);
}

}  // namespace

int luaD_protectedparser(lua_State* L, ZIO* z, int bin) {
  SParser p;
  p.z = z;
  p.bin = bin;
  luaZ_initbuffer(L, &p.buff);
  // The saved top lets the protected call restore the stack on error; the buffer is freed on both
  // paths before the status is returned.
  int status = luaD_pcall(L, f_parser, &p, savestack(L, L->top), L->errfunc);
  luaZ_freebuffer(L, &p.buff);
  return status;
}

int lua_load(lua_State* L, lua_Chunkreader reader, void* data, const char* chunkname) {
  ZIO z;
  if (!chunkname) chunkname = "?";
  luaZ_init(&z, reader, data, chunkname);
  int c = luaZ_lookahead(&z);
  int binary = (c == 27);  // the escape character starts a compiled chunk
  return luaD_protectedparser(L, &z, binary);
}

int lua_dump(lua_State* L, lua_Chunkwriter writer, void* data) {
  TObject* o = L->top - 1;
  // Only a Lua function without upvalues is dumped; anything else returns 0 and writes nothing.
  if (!isLfunction(o) || clvalue(o)->l.nupvalues != 0) return 0;
  luaU_dump(L, clvalue(o)->l.p, writer, data);
  return 1;
}
