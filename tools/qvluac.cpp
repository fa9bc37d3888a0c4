// qvluac: compiles a script into a chunk file; -l lists its instructions.
//   qvluac [-l] [-o out] file.lua
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "lauxlib.h"
#include "listing.h"
#include "lua.h"
#include "lualib.h"
#include "objects.h"
#include "state.h"

namespace {

void usage(const char* prog) {
  std::fprintf(stderr, "usage: %s [-l] [-o out] file.lua\n  -l      list the compiled instructions\n"
                       "  -o out  write the chunk to out (default luac.out)\n", prog);
}

// The prototype of the script function on top of the stack.
const Proto* toproto(lua_State* L) {
  // Reads the slot just under L->top, where a successful luaL_loadfile leaves the loaded chunk. If
  // that value is not a Lua function, this returns null and the listing is skipped.
  const TObject* o = L->top - 1;
  return isLfunction(o) ? clvalue(o)->l.p : nullptr;
}

// The chunk writer for lua_dump, with the open FILE passed as ud. It answers 0 only when all size
// bytes were written, and 1 on a short write.
int writer(lua_State*, const void* p, size_t size, void* ud) {
  return std::fwrite(p, 1, size, static_cast<FILE*>(ud)) == size ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const char* prog = argc > 0 ? argv[0] : "qvluac";
  bool list = false;
  const char* output = "luac.out";
  const char* input = nullptr;
  // The options -l and -o may come in any order around the input name. A second non-option
  // argument is a usage error.
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "-l") == 0) {
      list = true;
    } else if (std::strcmp(argv[i], "-o") == 0) {
      if (++i >= argc) {
        usage(prog);
        return 1;
      }
      output = argv[i];
    } else if (argv[i][0] == '-' && argv[i][1] != '\0') {
      usage(prog);
      return 1;
    } else if (!input) {
      input = argv[i];
    } else {
      usage(prog);
      return 1;
    }
  }
  if (!input) {
    usage(prog);
    return 1;
  }
  lua_State* L = lua_open();
  if (!L) {
    std::fprintf(stderr, "%s: cannot create state: not enough memory\n", prog);
    return 1;
  }
  if (luaL_loadfile(L, input) != 0) {
    const char* msg = lua_tostring(L, -1);
    std::fprintf(stderr, "%s: %s\n", prog, msg ? msg : "cannot load");
    lua_close(L);
    return 1;
  }
  if (list) {
    // The listing goes to stdout before the chunk is written, so it still appears when the write
    // below fails.
    if (const Proto* p = toproto(L)) luaU_print(stdout, p, true);
  }
  // Write to a temporary name and rename, so a failed run leaves no half chunk.
  std::string tmp = std::string(output) + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", prog, tmp.c_str(), std::strerror(errno));
    lua_close(L);
    return 1;
  }
  // The dump result, the flush, the error flag and fclose must all succeed. fclose sits left of &&
  // so the file is always closed, even after an earlier failure, before it may be removed.
  bool ok = lua_dump(L, writer, f) != 0;
  ok = (std::fflush(f) == 0) && !std::ferror(f) && ok;
  ok = (std::fclose(f) == 0) && ok;
  // The rename happens only after a complete write. On any failure the temporary file is deleted
  // and an existing output file is left as it was.
  if (!ok || std::rename(tmp.c_str(), output) != 0) {
    std::fprintf(stderr, "%s: cannot write %s\n", prog, output);
    std::remove(tmp.c_str());
    lua_close(L);
    return 1;
  }
  lua_close(L);
  return 0;
}
