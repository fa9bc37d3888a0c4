// qvlua: runs a script source file or compiled chunk with the standard
// libraries; the arguments are in the global table `arg`.
#include <cstdio>
#include <cstring>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

void usage(const char* prog) { std::fprintf(stderr, "usage: %s script [args...]\n", prog); }

// Error handler: keep the message, add nothing (the message already carries
// its position).
void report(lua_State* L, const char* prog) {
  const char* msg = lua_tostring(L, -1);
  if (!msg) msg = "(error object is not a string)";
  std::fprintf(stderr, "%s: %s\n", prog, msg);
  std::fflush(stderr);
  lua_pop(L, 1);
}

}  // namespace

int main(int argc, char** argv) {
  const char* prog = argc > 0 ? argv[0] : "qvlua";
  if (argc < 2 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
    usage(prog);
    return argc < 2 ? 1 : 0;
  }
  lua_State* L = lua_open();
  if (!L) {
    std::fprintf(stderr, "%s: cannot create state: not enough memory\n", prog);
    return 1;
  }
  luaopen_base(L);
  luaopen_table(L);
  luaopen_io(L);
  luaopen_string(L);
  luaopen_math(L);
  lua_settop(L, 0);

  // arg[-1] = this program, arg[0] = the script, arg[1..n] = its arguments.
  lua_newtable(L);
  for (int i = 0; i < argc; i++) {
    lua_pushstring(L, argv[i]);
    lua_rawseti(L, -2, i - 1);
  }
  lua_pushstring(L, "n");
  lua_pushnumber(L, argc - 2);
  lua_rawset(L, -3);
  lua_setglobal(L, "arg");

  int status = luaL_loadfile(L, argv[1]);
  if (status == 0) {
    for (int i = 2; i < argc; i++) lua_pushstring(L, argv[i]);
    status = lua_pcall(L, argc - 2, 0, 0);
  }
  if (status != 0) report(L, prog);
  std::fflush(stdout);
  lua_close(L);
  return status == 0 ? 0 : 1;
}
