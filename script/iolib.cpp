// io and os libraries on the C stdio, with wide-string reads and writes.
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lauxlib.h"
#include "lualib.h"

namespace {

// Registry name of the metatable that every file handle carries. luaL_checkudata matches handles
// against it, and luaopen_io also makes it the table of handle methods.
const char* const FILEHANDLE = "FILE*";
// Keys under which the current default input and output handles are kept in that same metatable,
// which the io functions reach as their first upvalue.
const char* const IO_INPUT = "_input";
const char* const IO_OUTPUT = "_output";

// What close must do with the stream: pipes need pclose, the standard
// streams are never closed.
enum class StreamKind { File, Pipe, Standard };

// Payload of each file handle userdata. f is null once the handle is closed or when its open
// failed, and tofile rejects that state before any use.
struct LStream {
  FILE* f;
  StreamKind kind;
};

// Turns a C result into the usual script results: true alone on success, otherwise nil, the
// strerror text (prefixed by the filename when one is given) and the errno number. errno is copied
// first because the pushes that follow may change it. Example: a failed remove of "a.txt" gives
// nil, "a.txt: No such file or directory" and ENOENT's number.
int pushresult(lua_State* L, bool ok, const char* filename) {
  if (ok) {
    lua_pushboolean(L, 1);
    return 1;
  }
  int en = errno;
  lua_pushnil(L);
  if (filename)
    lua_pushfstring(L, "%s: %s", filename, std::strerror(en));
  else
    lua_pushfstring(L, "%s", std::strerror(en));
  lua_pushnumber(L, en);
  return 3;
}

// Accepts only a userdata carrying the file handle metatable and raises an argument error for
// anything else; the handle may still be closed.
LStream* topstream(lua_State* L, int idx) {
  LStream* s = static_cast<LStream*>(luaL_checkudata(L, idx, FILEHANDLE));
  if (!s) luaL_argerror(L, idx, "bad file");
  return s;
}

// Like topstream, but also refuses a closed handle, so callers always get a usable FILE*.
FILE* tofile(lua_State* L, int idx) {
  LStream* s = topstream(L, idx);
  if (!s->f) luaL_error(L, "attempt to use a closed file");
  return s->f;
}

// Leaves the new handle on the stack top with f null and kind File, and callers fill f afterwards.
// A failed open therefore leaves a closed handle that __gc ignores.
LStream* newfile(lua_State* L) {
  LStream* s = static_cast<LStream*>(lua_newuserdata(L, sizeof(LStream)));
  s->f = nullptr;
  s->kind = StreamKind::File;
  luaL_getmetatable(L, FILEHANDLE);
  lua_setmetatable(L, -2);
  return s;
}

// Expects the stack os, metatable, io on entry and leaves it that way. The name and handle sit at
// 4 and 5, so with the impname key and a handle copy above them, index -6 is the metatable. Kind
// Standard keeps close and __gc from closing the stream.
void registerfile(lua_State* L, FILE* f, const char* name, const char* impname) {
  lua_pushstring(L, name);
  LStream* s = newfile(L);
  s->f = f;
  s->kind = StreamKind::Standard;
  if (impname) {
    lua_pushstring(L, impname);
    lua_pushvalue(L, -2);
    lua_settable(L, -6);  // metatable[impname] = handle
  }
  lua_settable(L, -3);  // io[name] = handle
}

// Closes the handle at index 1 and returns 1 on success, or 0 on failure with errno set. A
// standard stream is refused with EPERM and stays open, so pushresult reports that error.
int aux_close(lua_State* L) {
  LStream* s = topstream(L, 1);
  if (!s->f) luaL_error(L, "attempt to use a closed file");
  if (s->kind == StreamKind::Standard) {
    errno = EPERM;
    return 0;
  }
  // Pipe streams need pclose. f is nulled even when the close fails, so the handle reads as closed
  // afterwards.
  bool ok = s->kind == StreamKind::Pipe ? pclose(s->f) != -1 : std::fclose(s->f) == 0;
  s->f = nullptr;
  return ok;
}

int io_close(lua_State* L) {
  // With no argument, the default output handle is fetched from the metatable and closed instead.
  if (lua_isnone(L, 1)) {
    lua_pushstring(L, IO_OUTPUT);
    lua_rawget(L, lua_upvalueindex(1));
  }
  lua_settop(L, 1);
  return pushresult(L, aux_close(L), nullptr);
}

// Finalizer: closes only handles that are still open and are not standard streams, so stdin,
// stdout and stderr outlive their handles.
int io_gc(lua_State* L) {
  LStream* s = static_cast<LStream*>(luaL_checkudata(L, 1, FILEHANDLE));
  if (s && s->f && s->kind != StreamKind::Standard) {
    lua_settop(L, 1);
    aux_close(L);
  }
  return 0;
}

int io_tostring(lua_State* L) {
  LStream* s = topstream(L, 1);
  char buff[64];
  if (!s->f)
    std::snprintf(buff, sizeof buff, "closed");
  else
    std::snprintf(buff, sizeof buff, "%p", static_cast<void*>(s->f));
  lua_pushfstring(L, "file (%s)", buff);
  return 1;
}

// Answers "file", "closed file", or nil for anything that is not a file handle; luaL_checkany only
// demands that some argument exists.
int io_type(lua_State* L) {
  luaL_checkany(L, 1);
  LStream* s = static_cast<LStream*>(luaL_checkudata(L, 1, FILEHANDLE));
  if (!s)
    lua_pushnil(L);
  else
    lua_pushstring(L, s->f ? "file" : "closed file");
  return 1;
}

// The mode defaults to "r" and is passed to fopen as is. The handle is created before the open, so
// on failure it stays below the three error results and is not among those returned.
int io_open(lua_State* L) {
  const char* filename = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  LStream* s = newfile(L);
  s->f = std::fopen(filename, mode);
  return s->f ? 1 : pushresult(L, false, filename);
}

int io_popen(lua_State* L) {
  const char* filename = luaL_checkstring(L, 1);
  const char* mode = luaL_optstring(L, 2, "r");
  LStream* s = newfile(L);
  // Flushes every output stream before the child starts, so output buffered here is written before
  // the command's own.
  std::fflush(nullptr);
  s->f = popen(filename, mode);
  // Set even when popen fails; with f null the kind is never consulted.
  s->kind = StreamKind::Pipe;
  return s->f ? 1 : pushresult(L, false, filename);
}

int io_tmpfile(lua_State* L) {
  LStream* s = newfile(L);
  s->f = std::tmpfile();
  return s->f ? 1 : pushresult(L, false, nullptr);
}

// Pushes the default handle stored under name and returns its stream, raising an error if that
// handle has been closed.
FILE* getiofile(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_rawget(L, lua_upvalueindex(1));
  return tofile(L, -1);
}

// Shared by io.input and io.output. A string argument, or a number, which lua_tostring converts,
// is opened with mode, and a failed open raises an argument error. Any other non-nil argument must
// be an open handle. The chosen handle is stored in the metatable under name, and the current
// default is returned either way.
int g_iofile(lua_State* L, const char* name, const char* mode) {
  if (!lua_isnoneornil(L, 1)) {
    const char* filename = lua_tostring(L, 1);
    lua_pushstring(L, name);
    if (filename) {
      LStream* s = newfile(L);
      s->f = std::fopen(filename, mode);
      if (!s->f) {
        int en = errno;
        lua_pushfstring(L, "%s: %s", filename, std::strerror(en));
        luaL_argerror(L, 1, lua_tostring(L, -1));
      }
    } else {
      tofile(L, 1);
      lua_pushvalue(L, 1);
    }
    lua_rawset(L, lua_upvalueindex(1));
  }
  lua_pushstring(L, name);
  lua_rawget(L, lua_upvalueindex(1));
  return 1;
}

int io_input(lua_State* L) { return g_iofile(L, IO_INPUT, "r"); }
int io_output(lua_State* L) { return g_iofile(L, IO_OUTPUT, "w"); }

// ---- reading --------------------------------------------------------------

// Reads a decimal number the way the Microsoft C runtime's "%lf" input does:
// blanks, a sign, digits with an optional point, an optional exponent. Unlike
// glibc it takes no hexadecimal, "inf" or "nan" forms. Pushes the number, or
// on failure a placeholder that the caller replaces by nil (so the results
// read before it stay in place).
bool read_number(lua_State* L, FILE* f) {
  // Example: input "  -12.5e+3x" collects "-12.5e+3", pushes -12500 and leaves 'x' in the stream,
  // while input "." has no digit and yields nil.
  std::string text;
  int c;
  do c = std::getc(f);
  while (c != EOF && std::isspace(c));
  if (c == '+' || c == '-') {
    text.push_back(static_cast<char>(c));
    c = std::getc(f);
  }
  bool digits = false;
  while (c != EOF && std::isdigit(c)) {
    text.push_back(static_cast<char>(c));
    digits = true;
    c = std::getc(f);
  }
  if (c == '.') {
    text.push_back('.');
    c = std::getc(f);
    while (c != EOF && std::isdigit(c)) {
      text.push_back(static_cast<char>(c));
      digits = true;
      c = std::getc(f);
    }
  }
  // The exponent joins the text only when it has digits, so strtod never sees a bare "e".
  if (digits && (c == 'e' || c == 'E')) {
    std::string exponent(1, 'e');
    c = std::getc(f);
    if (c == '+' || c == '-') {
      exponent.push_back(static_cast<char>(c));
      c = std::getc(f);
    }
    bool expdigits = false;
    while (c != EOF && std::isdigit(c)) {
      exponent.push_back(static_cast<char>(c));
      expdigits = true;
      c = std::getc(f);
    }
    if (expdigits) text += exponent;
  }
  // The first character that is not part of the number goes back, so the next read starts with it.
  if (c != EOF) std::ungetc(c, f);
  if (!digits) {
    lua_pushnil(L);
    return false;
  }
  lua_pushnumber(L, std::strtod(text.c_str(), nullptr));
  return true;
}

// Zero-length read: pushes "" and returns true while data remains, and returns false at end of
// file, which g_read turns into nil. Pushing back EOF leaves the stream unchanged.
bool test_eof(lua_State* L, FILE* f) {
  int c = std::getc(f);
  std::ungetc(c, f);
  lua_pushstring(L, "");
  return c != EOF;
}

// Pushes the line without its newline. A last line with no newline still counts as read. At end of
// file with nothing read, it pushes "" and returns false.
bool read_line(lua_State* L, FILE* f) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  bool any = false;
  for (;;) {
    int c = std::getc(f);
    if (c == EOF) break;
    any = true;
    if (c == '\n') {
      luaL_pushresult(&b);
      return true;
    }
    luaL_putchar(&b, c);
  }
  luaL_pushresult(&b);
  return any;
}

// A line of wide characters: each byte of the stream becomes one unit, as the
// Microsoft C runtime's wide get-string does in the "C" locale.
bool read_wline(lua_State* L, FILE* f) {
  luaL_Buffer b;
  luaL_wbuffinit(L, &b);
  bool any = false;
  for (;;) {
    int c = std::getc(f);
    if (c == EOF) break;
    any = true;
    if (c == '\n') {
      luaL_pushresult(&b);
      return true;
    }
    lua_WChar u = static_cast<lua_WChar>(c);
    luaL_addwlstring(&b, &u, 1);
  }
  luaL_pushresult(&b);
  return any;
}

// Reads up to n bytes in chunks of at most LUAL_BUFFERSIZE and stops early at a short read. It
// succeeds when all n bytes arrived or at least one did: asking for 10 with 4 left yields those 4
// and true, and with none left yields "" and false.
bool read_chars(lua_State* L, FILE* f, size_t n) {
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  size_t rlen = LUAL_BUFFERSIZE;
  size_t r;
  do {
    char* p = luaL_prepbuffer(&b);
    if (rlen > n) rlen = n;
    r = std::fread(p, 1, rlen, f);
    luaL_addsize(&b, r);
    n -= r;
  } while (n > 0 && r == rlen);
  luaL_pushresult(&b);
  return n == 0 || lua_strlen(L, -1) > 0;
}

// The rest of the stream as 16-bit units in machine order. A last odd byte
// becomes a unit of its own rather than being dropped.
void read_wall(lua_State* L, FILE* f) {
  luaL_Buffer b;
  luaL_wbuffinit(L, &b);
  unsigned char pair[2];
  size_t r;
  while ((r = std::fread(pair, 1, 2, f)) > 0) {
    // The first byte is the low half: bytes 0x41 0x00 give unit 0x0041.
    lua_WChar u = r == 2 ? static_cast<lua_WChar>(pair[0] | (pair[1] << 8)) : pair[0];
    luaL_addwlstring(&b, &u, 1);
    if (r < 2) break;
  }
  luaL_pushresult(&b);
}

// Reads one result per format argument from index first on, pushing the results above the
// arguments. It stops at the first format that fails and replaces that result with nil, so a
// failing third format of five returns three values, the last nil. With no format, one line is
// read.
int g_read(lua_State* L, FILE* f, int first) {
  int nargs = lua_gettop(L) - 1;
  bool success;
  int n;
  std::clearerr(f);
  if (nargs == 0) {
    success = read_line(L, f);
    n = first + 1;
  } else {
    luaL_checkstack(L, nargs + LUA_MINSTACK, "too many arguments");
    success = true;
    // n advances once more after a failing format before the loop test ends, so n - first counts
    // that failing result too.
    for (n = first; nargs-- && success; n++) {
      int t = lua_type(L, n);
      if (t == LUA_TNUMBER) {
        // A count of 0 or less only tests for end of file; a positive count reads that many bytes.
        int l = luaL_checkint(L, n);
        success = l <= 0 ? test_eof(L, f) : read_chars(L, f, static_cast<size_t>(l));
      } else if (t == LUA_TSTRING) {
        const char* p = lua_tostring(L, n);
        luaL_argcheck(L, p && p[0] == '*', n, "invalid option");
        switch (p[1]) {
          case 'n': success = read_number(L, f); break;
          case 'l': success = read_line(L, f); break;
          case 'a':
            // "*a" passes the largest size_t, so reading stops only at end of file, and it is a
            // success even when the result is empty.
            read_chars(L, f, ~static_cast<size_t>(0));
            success = true;
            break;
          case 'w': return luaL_error(L, "obsolete option `*w' to 'read'");
          default: return luaL_argerror(L, n, "invalid format");
        }
      } else if (t == LUA_TWSTRING) {
        // A wide format must begin with the '*' unit. Its letters select wide-line and 16-bit
        // reads, while "*n" still reads bytes.
        const lua_WChar* w = lua_towstring(L, n);
        size_t wl = lua_strlen(L, n);
        if (wl == 0 || w[0] != u'*') return luaL_error(L, "invalid `read' option");
        switch (wl > 1 ? w[1] : 0) {
          case u'n': success = read_number(L, f); break;
          case u'l': success = read_wline(L, f); break;
          case u'a':
            read_wall(L, f);
            success = true;
            break;
          case u'w': return luaL_error(L, "obsolete option `*w' to 'read'");
          default: return luaL_argerror(L, n, "invalid format");
        }
      } else {
        return luaL_argerror(L, n, "invalid option");
      }
    }
  }
  if (!success) {
    lua_pop(L, 1);
    lua_pushnil(L);
  }
  return n - first;
}

int io_read(lua_State* L) { return g_read(L, getiofile(L, IO_INPUT), 1); }
int f_read(lua_State* L) { return g_read(L, tofile(L, 1), 2); }

// Iterator made by aux_lines: upvalue 1 is the handle and upvalue 2 says whether to close it. It
// returns the next line, or nothing at end of file, which ends a generic for, and then closes a
// handle opened by io.lines.
int io_readline(lua_State* L) {
  LStream* s = static_cast<LStream*>(lua_touserdata(L, lua_upvalueindex(1)));
  if (!s || !s->f) return luaL_error(L, "file is already closed");
  if (read_line(L, s->f)) return 1;
  if (lua_toboolean(L, lua_upvalueindex(2))) {
    // Drops the empty string read_line left and puts the handle at index 1, where aux_close
    // expects it.
    lua_settop(L, 0);
    lua_pushvalue(L, lua_upvalueindex(1));
    aux_close(L);
  }
  return 0;
}

void aux_lines(lua_State* L, int idx, bool close) {
  lua_pushvalue(L, idx);
  lua_pushboolean(L, close);
  lua_pushcclosure(L, io_readline, 2);
}

// The iterator does not close this handle at end of file; the caller keeps it.
int f_lines(lua_State* L) {
  tofile(L, 1);
  aux_lines(L, 1, false);
  return 1;
}

// With no file name, it iterates over the default input, placed at index 1 for f_lines. Otherwise
// the named file is opened for reading, a failed open raises an argument error, and the iterator
// closes the file at end of file.
int io_lines(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    lua_settop(L, 0);
    lua_pushstring(L, IO_INPUT);
    lua_rawget(L, lua_upvalueindex(1));
    return f_lines(L);
  }
  const char* filename = luaL_checkstring(L, 1);
  LStream* s = newfile(L);
  s->f = std::fopen(filename, "r");
  if (!s->f) {
    int en = errno;
    luaL_argerror(L, 1, lua_pushfstring(L, "%s: %s", filename, std::strerror(en)));
  }
  aux_lines(L, lua_gettop(L), true);
  return 1;
}

// ---- writing --------------------------------------------------------------

int g_write(lua_State* L, FILE* f, int arg) {
  // Writes each argument from index arg on. Numbers use "%.14g" (1/3 gives 0.33333333333333), byte
  // strings go out as is, and wide strings go out as 2-byte units; other types are skipped. Once a
  // write fails, status stays false and the remaining arguments are not written.
  int nargs = lua_gettop(L) - 1;
  bool status = true;
  for (; nargs--; arg++) {
    switch (lua_type(L, arg)) {
      case LUA_TNUMBER:
        status = status && std::fprintf(f, "%.14g", static_cast<double>(lua_tonumber(L, arg))) > 0;
        break;
      case LUA_TSTRING: {
        size_t l = lua_strlen(L, arg);
        status = status && std::fwrite(lua_tostring(L, arg), 1, l, f) == l;
        break;
      }
      case LUA_TWSTRING: {
        size_t l = lua_strlen(L, arg);
        status = status && std::fwrite(lua_towstring(L, arg), 2, l, f) == l;
        break;
      }
      default:
        break;
    }
  }
  return pushresult(L, status, nullptr);
}

// getiofile pushes the default output handle on top, so nargs in g_write still equals the argument
// count.
int io_write(lua_State* L) { return g_write(L, getiofile(L, IO_OUTPUT), 1); }
int f_write(lua_State* L) { return g_write(L, tofile(L, 1), 2); }

// The mode defaults to "cur" and the offset to 0, so f:seek() returns the current position.
// Offsets beyond about ±9.2e18, and NaN, seek by 0 so the off_t conversion stays in range. It
// returns the new position or pushresult's error results.
int f_seek(lua_State* L) {
  static const int mode[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  static const char* const modenames[] = {"set", "cur", "end", nullptr};
  FILE* f = tofile(L, 1);
  int op = luaL_findstring(luaL_optstring(L, 2, "cur"), modenames);
  lua_Number offset = luaL_optnumber(L, 3, 0);
  luaL_argcheck(L, op != -1, 2, "invalid mode");
  off_t off = (offset > -9.2e18 && offset < 9.2e18) ? static_cast<off_t>(offset) : 0;
  if (fseeko(f, off, mode[op]) != 0) return pushresult(L, false, nullptr);
  lua_pushnumber(L, static_cast<lua_Number>(ftello(f)));
  return 1;
}

int io_flush(lua_State* L) { return pushresult(L, std::fflush(getiofile(L, IO_OUTPUT)) == 0, nullptr); }
int f_flush(lua_State* L) { return pushresult(L, std::fflush(tofile(L, 1)) == 0, nullptr); }

// Registered with the metatable as one shared upvalue, which is where these functions find the
// default input and output handles.
const luaL_reg iolib[] = {{"input", io_input},   {"output", io_output}, {"lines", io_lines},
                          {"close", io_close},   {"flush", io_flush},   {"open", io_open},
                          {"popen", io_popen},   {"read", io_read},     {"tmpfile", io_tmpfile},
                          {"type", io_type},     {"write", io_write},   {nullptr, nullptr}};

// Installed into the handle metatable itself, whose __index points back at it, so these serve both
// as methods and as metamethods.
const luaL_reg flib[] = {{"flush", f_flush},     {"read", f_read},   {"lines", f_lines},
                         {"seek", f_seek},       {"write", f_write}, {"close", io_close},
                         {"__gc", io_gc},        {"__tostring", io_tostring},
                         {nullptr, nullptr}};

// ---- os -------------------------------------------------------------------

int io_execute(lua_State* L) {
  // The status is -1 when the command could not be run; the script gets it unchanged, as it does a
  // status that did not come from a normal exit.
  int st = std::system(luaL_checkstring(L, 1));
  // Report the command's exit code, as system() does on Windows.
  if (st != -1 && WIFEXITED(st)) st = WEXITSTATUS(st);
  lua_pushnumber(L, st);
  return 1;
}

int io_remove(lua_State* L) {
  const char* filename = luaL_checkstring(L, 1);
  return pushresult(L, std::remove(filename) == 0, filename);
}

int io_rename(lua_State* L) {
  const char* fromname = luaL_checkstring(L, 1);
  const char* toname = luaL_checkstring(L, 2);
  return pushresult(L, std::rename(fromname, toname) == 0, fromname);
}

// mkstemp creates the file to reserve the name. The descriptor is closed, but the empty file stays
// for the caller. An unset or empty TMPDIR falls back to /tmp.
int io_tmpname(lua_State* L) {
  const char* dir = std::getenv("TMPDIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/lua_XXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd == -1) return luaL_error(L, "unable to generate a unique filename in `tmpname'");
  close(fd);
  lua_pushstring(L, tmpl.c_str());
  return 1;
}

int io_getenv(lua_State* L) {
  // An unset variable gives a null pointer, which lua_pushstring pushes as nil.
  lua_pushstring(L, std::getenv(luaL_checkstring(L, 1)));
  return 1;
}

int io_clock(lua_State* L) {
  // Processor time used, in seconds, not wall-clock time.
  lua_pushnumber(L, static_cast<lua_Number>(std::clock()) / static_cast<lua_Number>(CLOCKS_PER_SEC));
  return 1;
}

// These helpers work on the table at the stack top; the two setters use rawset.
void setfield(lua_State* L, const char* key, int value) {
  lua_pushstring(L, key);
  lua_pushnumber(L, value);
  lua_rawset(L, -3);
}

void setboolfield(lua_State* L, const char* key, int value) {
  lua_pushstring(L, key);
  lua_pushboolean(L, value);
  lua_rawset(L, -3);
}

int getboolfield(lua_State* L, const char* key) {
  lua_pushstring(L, key);
  lua_gettable(L, -2);
  int res = lua_toboolean(L, -1);
  lua_pop(L, 1);
  return res;
}

// Reads key from the table at the stack top. A missing or non-numeric field takes d, but a
// negative d marks the field as required and raises an error instead. Example: io_time passes 12
// for "hour", so a table without it means noon.
long long getfield(lua_State* L, const char* key, int d) {
  lua_pushstring(L, key);
  lua_gettable(L, -2);
  long long res;
  if (lua_isnumber(L, -1)) {
    res = luaL_num2int(lua_tonumber(L, -1));
  } else {
    if (d < 0) luaL_error(L, "field `%s' missing in date table", key);
    res = d;
  }
  lua_pop(L, 1);
  return res;
}

// Rejects NaN and values beyond about ±9.2e18 so the conversion to time_t stays in range.
bool number_to_time(lua_Number n, time_t* t) {
  if (!(n > -9.2e18 && n < 9.2e18)) return false;
  *t = static_cast<time_t>(n);
  return true;
}

// Formats time t (default now) with s, whose default is "%c". A leading '!' selects UTC, otherwise
// local time. "*t" returns a table with month, wday and yday counted from 1 and the full year. A
// time out of range, or one that cannot be broken down, gives nil.
int io_date(lua_State* L) {
  const char* s = luaL_optstring(L, 1, "%c");
  time_t t;
  if (lua_isnoneornil(L, 2)) {
    t = std::time(nullptr);
  } else if (!number_to_time(luaL_checknumber(L, 2), &t)) {
    lua_pushnil(L);
    return 1;
  }
  struct tm tmr;
  struct tm* stm;
  if (*s == '!') {
    stm = gmtime_r(&t, &tmr);
    s++;
  } else {
    stm = localtime_r(&t, &tmr);
  }
  if (!stm) {
    lua_pushnil(L);
  } else if (std::strcmp(s, "*t") == 0) {
    lua_newtable(L);
    setfield(L, "sec", stm->tm_sec);
    setfield(L, "min", stm->tm_min);
    setfield(L, "hour", stm->tm_hour);
    setfield(L, "day", stm->tm_mday);
    setfield(L, "month", stm->tm_mon + 1);
    setfield(L, "year", stm->tm_year + 1900);
    setfield(L, "wday", stm->tm_wday + 1);
    setfield(L, "yday", stm->tm_yday + 1);
    setboolfield(L, "isdst", stm->tm_isdst);
  } else {
    // strftime answers 0 both for "does not fit" and for an empty result; a
    // trailing mark tells them apart. The result may be up to 255 bytes.
    std::string fmt = std::string(s) + "|";
    char b[257];
    size_t n = std::strftime(b, sizeof b, fmt.c_str(), stm);
    if (n == 0) return luaL_error(L, "`date' format too long");
    // n - 1 drops the trailing mark.
    lua_pushlstring(L, b, n - 1);
  }
  return 1;
}

// Without an argument, returns the current time. With a table, day, month and year are required,
// sec and min default to 0 and hour to 12, and each must fit 32 bits. mktime normalizes
// out-of-range fields, so day 32 of January becomes February 1. Results mktime cannot represent
// give nil.
int io_time(lua_State* L) {
  if (lua_isnoneornil(L, 1)) {
    lua_pushnumber(L, static_cast<lua_Number>(std::time(nullptr)));
    return 1;
  }
  luaL_checktype(L, 1, LUA_TTABLE);
  lua_settop(L, 1);
  long long sec = getfield(L, "sec", 0);
  long long min = getfield(L, "min", 0);
  long long hour = getfield(L, "hour", 12);
  long long day = getfield(L, "day", -1);
  long long month = getfield(L, "month", -1) - 1;
  long long year = getfield(L, "year", -1) - 1900;
  int isdst = getboolfield(L, "isdst");
  auto fits = [](long long v) { return v >= INT32_MIN && v <= INT32_MAX; };
  if (!fits(sec) || !fits(min) || !fits(hour) || !fits(day) || !fits(month) || !fits(year)) {
    lua_pushnil(L);
    return 1;
  }
  struct tm ts {};
  ts.tm_sec = static_cast<int>(sec);
  ts.tm_min = static_cast<int>(min);
  ts.tm_hour = static_cast<int>(hour);
  ts.tm_mday = static_cast<int>(day);
  ts.tm_mon = static_cast<int>(month);
  ts.tm_year = static_cast<int>(year);
  ts.tm_isdst = isdst;
  time_t t = std::mktime(&ts);
  if (t == static_cast<time_t>(-1))
    lua_pushnil(L);
  else
    lua_pushnumber(L, static_cast<lua_Number>(t));
  return 1;
}

int io_difftime(lua_State* L) {
  lua_pushnumber(L, luaL_checknumber(L, 1) - luaL_optnumber(L, 2, 0));
  return 1;
}

// When no locale string is given, l is null and setlocale only queries the category. The name
// setlocale returns, or nil on failure, is pushed. The category defaults to "all".
int io_setloc(lua_State* L) {
  static const int cat[] = {LC_ALL, LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
  static const char* const catnames[] = {"all", "collate", "ctype", "monetary", "numeric", "time", nullptr};
  const char* l = lua_tostring(L, 1);
  int op = luaL_findstring(luaL_optstring(L, 2, "all"), catnames);
  luaL_argcheck(L, l || lua_isnoneornil(L, 1), 1, "string expected");
  luaL_argcheck(L, op != -1, 2, "invalid option");
  lua_pushstring(L, std::setlocale(cat[op], l));
  return 1;
}

// Ends the process at once with the given code, default EXIT_SUCCESS; control never returns to the
// script.
int io_exit(lua_State* L) {
  std::exit(luaL_optint(L, 1, EXIT_SUCCESS));
}

const luaL_reg syslib[] = {{"clock", io_clock},     {"date", io_date},     {"difftime", io_difftime},
                           {"execute", io_execute}, {"exit", io_exit},     {"getenv", io_getenv},
                           {"remove", io_remove},   {"rename", io_rename}, {"setlocale", io_setloc},
                           {"time", io_time},       {"tmpname", io_tmpname}, {nullptr, nullptr}};

}  // namespace

// Opens os, then creates the handle metatable with __index pointing to itself and fills it with
// the methods. It then opens io with a copy of that metatable as its upvalue. The standard streams
// become io.stdin, io.stdout and io.stderr, and stdin and stdout are also stored as the default
// input and output.
int luaopen_io(lua_State* L) {
  luaL_openlib(L, LUA_OSLIBNAME, syslib, 0);
  luaL_newmetatable(L, FILEHANDLE);
  lua_pushstring(L, "__index");
  lua_pushvalue(L, -2);
  lua_rawset(L, -3);
  luaL_openlib(L, nullptr, flib, 0);
  lua_pushvalue(L, -1);
  luaL_openlib(L, LUA_IOLIBNAME, iolib, 1);
  // stack: os, metatable, io
  registerfile(L, stdin, "stdin", IO_INPUT);
  registerfile(L, stdout, "stdout", IO_OUTPUT);
  registerfile(L, stderr, "stderr", nullptr);
  return 1;
}
