// Auxiliary library: argument errors, sizes, buffers and script loading.
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "lib_harness.h"

using libtest::LibState;

namespace {

// ---- argument checks ------------------------------------------------------

int check_string_then_number(lua_State* L) {
  // Checks argument 1 before argument 2, so a call with a good string but no second argument
  // reports #2.
  luaL_checkstring(L, 1);
  luaL_checknumber(L, 2);
  return 0;
}

int check_second_number(lua_State* L) {
  luaL_checknumber(L, 2);
  return 0;
}

// Returns the length first and then argument 1 as the check left it. Pushing it after the check
// shows any in-place conversion: w(5) gives 1 and L"5".
int check_wide(lua_State* L) {
  size_t n;
  luaL_checkwlstring(L, 1, &n);
  lua_pushnumber(L, static_cast<lua_Number>(n));
  lua_pushvalue(L, 1);
  return 2;
}

struct ErrCase {
  const char* code;
  const char* expected;
};

// Makes gtest print the Lua code of a failing case instead of raw bytes.
void PrintTo(const ErrCase& c, std::ostream* os) { *os << c.code; }

class AuxArgErrors : public ::testing::TestWithParam<ErrCase> {};

TEST_P(AuxArgErrors, NameTheArgumentAndFunction) {
  LibState s;
  lua_register(s.L, "f", check_string_then_number);
  lua_register(s.L, "w", check_wide);
  lua_register(s.L, "h", check_second_number);
  std::string err = s.fail(GetParam().code);
  EXPECT_EQ(err, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    All, AuxArgErrors,
    ::testing::Values(
        ErrCase{"f(L\"x\")", "test:1: bad argument #1 to `f' (string expected, got wstring)"},
        ErrCase{"f('x')", "test:1: bad argument #2 to `f' (number expected, got no value)"},
        ErrCase{"local o = {f = f} o:f(1)", "test:1: calling `f' on bad self (string expected, got table)"},
        ErrCase{"local o = {h = h} o:h('x')", "test:1: bad argument #1 to `h' (number expected, got string)"},
        ErrCase{"w('x')", "test:1: bad argument #1 to `w' (wstring expected, got string)"},
        ErrCase{"local g = f\n\ng({})", "test:3: bad argument #1 to `g' (string expected, got table)"}));

TEST(AuxChecks, CheckWideConvertsNumberInPlace) {
  LibState s;
  lua_register(s.L, "w", check_wide);
  libtest::Outcome o = s.run("return w(5)");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, (std::vector<std::string>{"1", "L\"5\""}));
}

// ---- explicit sizes -------------------------------------------------------

TEST(AuxSizes, GetnFollowsTheFieldTest) {
  // A numeric string n such as '3' counts. A non-number n like 'x' falls back to counting the
  // array, giving 2. Negative n is not used ({n=-1,1} gives 1), but n = 0 is. Counting stops at
  // the first nil, so {1,2,nil,4} gives 2, and 2.7 truncates to 2.
  LibState s;
  struct {
    const char* table;
    int n;
  } cases[] = {{"{n = '3'}", 3},         {"{n = 'x', 1, 2}", 2}, {"{n = -1, 1}", 1},
               {"{n = 0, 1, 2}", 0},    {"{1, 2, nil, 4}", 2},  {"{}", 0},
               {"{n = 2.7, 1, 2, 3}", 2}};
  for (const auto& c : cases) {
    ASSERT_EQ(s.run(std::string("t = ") + c.table).ok, true);
    lua_getglobal(s.L, "t");
    EXPECT_EQ(luaL_getn(s.L, -1), c.n) << c.table;
    lua_pop(s.L, 1);
  }
}

TEST(AuxSizes, SetnUsesFieldOrSizesTable) {
  LibState s;
  EXPECT_EQ(s.eval("local t = {n = 1} table.setn(t, 5) return t.n"), "5");
  // Without an n field, setn records the size elsewhere, so getn returns 1 while t.n stays nil.
  EXPECT_EQ(s.eval("local t = {1, 2, 3} table.setn(t, 1) return table.getn(t) .. ',' .. tostring(t.n)"), "1,nil");
  // The sizes table lives in registry slot 2 with weak keys.
  lua_rawgeti(s.L, LUA_REGISTRYINDEX, 2);
  ASSERT_EQ(lua_type(s.L, -1), LUA_TTABLE);
  ASSERT_TRUE(lua_getmetatable(s.L, -1));
  EXPECT_TRUE(lua_rawequal(s.L, -1, -2));
  lua_pushstring(s.L, "__mode");
  lua_rawget(s.L, -2);
  EXPECT_EQ(libtest::render(s.L, -1), "k");
  lua_settop(s.L, 0);
}

// ---- buffers --------------------------------------------------------------

TEST(AuxBuffer, WideBufferJoinsManyUnits) {
  LibState s;
  luaL_Buffer b;
  luaL_wbuffinit(s.L, &b);
  // Every unit is above 255, so any truncation to a byte would show in the check below.
  for (int i = 0; i < 300; i++) {
    lua_WChar u = static_cast<lua_WChar>(0x100 + i);
    luaL_addwlstring(&b, &u, 1);
  }
  luaL_pushresult(&b);
  ASSERT_EQ(lua_gettop(s.L), 1);
  ASSERT_EQ(lua_type(s.L, 1), LUA_TWSTRING);
  ASSERT_EQ(lua_strlen(s.L, 1), 300u);
  const lua_WChar* w = lua_towstring(s.L, 1);
  for (int i = 0; i < 300; i++) ASSERT_EQ(w[i], 0x100 + i);
  lua_settop(s.L, 0);
}

int add_value_to_buffer(lua_State* L) {
  luaL_Buffer b;
  bool wide = lua_toboolean(L, 2);
  // settop(1) drops the flag so the buffer starts just above the value; the value is then pushed
  // to the top, where luaL_addvalue takes it from.
  lua_settop(L, 1);
  if (wide)
    luaL_wbuffinit(L, &b);
  else
    luaL_buffinit(L, &b);
  lua_pushvalue(L, 1);
  luaL_addvalue(&b);
  luaL_pushresult(&b);
  return 1;
}

TEST(AuxBuffer, AddValueKeepsBytesAndUnitsApart) {
  LibState s;
  lua_register(s.L, "add", add_value_to_buffer);
  // A number converts into a byte buffer ("12"), but a wide value and a byte buffer never mix, in
  // either direction.
  EXPECT_EQ(s.eval("return add('ab', false)"), "ab");
  EXPECT_EQ(s.eval("return add(12, false)"), "12");
  EXPECT_EQ(s.eval("return add(L\"ab\", true)"), "L\"ab\"");
  EXPECT_NE(s.fail("return add(L\"ab\", false)").find("cannot add a wstring value to a string buffer"),
            std::string::npos);
  EXPECT_NE(s.fail("return add('ab', true)").find("cannot add a string value to a wide buffer"), std::string::npos);
  EXPECT_NE(s.fail("return add({}, false)").find("cannot add a table value to a string buffer"), std::string::npos);
}

TEST(AuxBuffer, EmptyBuffersGiveEmptyValuesOfTheirKind) {
  LibState s;
  luaL_Buffer b;
  luaL_buffinit(s.L, &b);
  luaL_pushresult(&b);
  EXPECT_EQ(lua_type(s.L, -1), LUA_TSTRING);
  // The same luaL_Buffer is reused after pushresult. An empty wide buffer still yields a
  // LUA_TWSTRING of length 0.
  luaL_wbuffinit(s.L, &b);
  luaL_pushresult(&b);
  EXPECT_EQ(lua_type(s.L, -1), LUA_TWSTRING);
  EXPECT_EQ(lua_strlen(s.L, -1), 0u);
  lua_settop(s.L, 0);
}

TEST(AuxBuffer, LongConcatenationsKeepTheStackSmall) {
  LibState s;
  luaL_Buffer b;
  luaL_buffinit(s.L, &b);
  std::string expected;
  for (int i = 0; i < 5000; i++) {
    // The pieces run from about 1 to 703 bytes. b.lvl counts the pieces waiting on the stack, and
    // the bound of 12 shows they are merged as they arrive.
    std::string piece = std::to_string(i) + std::string(static_cast<size_t>(i % 700), 'x');
    expected += piece;
    lua_pushlstring(s.L, piece.data(), piece.size());
    luaL_addvalue(&b);
    ASSERT_LE(b.lvl, 12);
    ASSERT_LE(lua_gettop(s.L), 12);
  }
  luaL_pushresult(&b);
  EXPECT_EQ(libtest::render(s.L, -1), expected);
  lua_settop(s.L, 0);
}

// ---- loading through the file hooks ---------------------------------------

// A file layer over in-memory files that records the open modes.
struct MemFiles {
  // Function-local statics give the hooks, which are plain function pointers with no context,
  // shared state. SetUp clears it before each test.
  static std::map<std::string, std::string>& files() {
    static std::map<std::string, std::string> f;
    return f;
  }
  static std::vector<int>& modes() {
    static std::vector<int> m;
    return m;
  }
  struct Handle {
    std::string data;
    size_t pos = 0;
  };
  // The mode is logged before the lookup, so a missing file still records one. ENOENT makes the
  // loader's message end in "No such file or directory".
  static void* open(const char* name, int mode) {
    modes().push_back(mode);
    auto it = files().find(name);
    if (it == files().end()) {
      errno = ENOENT;
      return nullptr;
    }
    return new Handle{it->second, 0};
  }
  static int getchar(void* f) {
    Handle* h = static_cast<Handle*>(f);
    return h->pos < h->data.size() ? static_cast<unsigned char>(h->data[h->pos++]) : -1;
  }
  // Steps back one byte; the character passed in is ignored.
  static void ungetchar(void* f, int) { static_cast<Handle*>(f)->pos--; }
  static int eof(void* f) {
    Handle* h = static_cast<Handle*>(f);
    return h->pos >= h->data.size();
  }
  static size_t read(void* f, void* buf, size_t n) {
    Handle* h = static_cast<Handle*>(f);
    size_t k = std::min(n, h->data.size() - h->pos);
    std::memcpy(buf, h->data.data() + h->pos, k);
    h->pos += k;
    return k;
  }
  static bool& fail_reads() {
    static bool f = false;
    return f;
  }
  // Reports failure whenever fail_reads is set, whatever the handle.
  static int error(void*) { return fail_reads() ? 1 : 0; }
  static void close(void* f) { delete static_cast<Handle*>(f); }
};

// The pointers are listed in luaL_FileHooks field order, since aggregate initialisation assigns
// them by position.
const luaL_FileHooks kMemHooks = {MemFiles::open, MemFiles::getchar, MemFiles::ungetchar, MemFiles::eof,
                                  MemFiles::read, MemFiles::error,   MemFiles::close};

class AuxLoadFile : public ::testing::Test {
 protected:
  void SetUp() override {
    MemFiles::files().clear();
    MemFiles::modes().clear();
    MemFiles::fail_reads() = false;
    // Saves the previous hooks so TearDown restores them and later tests read the disk again.
    old_ = luaL_setfilehooks(&kMemHooks);
  }
  void TearDown() override { luaL_setfilehooks(old_); }
  const luaL_FileHooks* old_ = nullptr;
};

// Compiles the code, appends each piece the writer receives into one binary chunk, and pops the
// function again.
std::string dump_function(lua_State* L, const char* code) {
  EXPECT_EQ(luaL_loadbuffer(L, code, std::strlen(code), "=dumped"), 0);
  std::string out;
  lua_dump(
      L,
      [](lua_State*, const void* p, size_t n, void* ud) {
        static_cast<std::string*>(ud)->append(static_cast<const char*>(p), n);
        return 0;
      },
      &out);
  lua_pop(L, 1);
  return out;
}

// A text file is opened once, in mode 1. A binary chunk (first byte 27) and a UTF-16 file starting
// FF FE are opened in mode 1 and then again in mode 0. A file starting with a tab stays text.
TEST_F(AuxLoadFile, ChoosesModeByFirstByte) {
  LibState s;
  std::string chunk = dump_function(s.L, "return 'bin'");
  ASSERT_EQ(chunk[0], '\x1b');
  std::string wide = std::string("\xFF\xFE", 2);
  for (char c : std::string("return 'wide'")) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  struct {
    const char* name;
    std::string content;
    std::vector<int> modes;
    const char* result;
  } cases[] = {{"text.lua", "-- comment\nreturn 'text'", {1}, "text"},
               {"bin.luac", chunk, {1, 0}, "bin"},
               {"wide.lua", wide, {1, 0}, "wide"},
               {"tab.lua", "\treturn 'tab'", {1}, "tab"}};
  for (const auto& c : cases) {
    MemFiles::files()[c.name] = c.content;
    MemFiles::modes().clear();
    int top = lua_gettop(s.L);
    ASSERT_EQ(luaL_loadfile(s.L, c.name), 0) << c.name << ": " << lua_tostring(s.L, -1);
    EXPECT_EQ(lua_gettop(s.L), top + 1);
    lua_call(s.L, 0, 1);
    EXPECT_EQ(libtest::render(s.L, -1), c.result);
    lua_pop(s.L, 1);
    EXPECT_EQ(MemFiles::modes(), c.modes) << c.name;
  }
}

// The failure adds exactly one message above the kept value, making the stack depth 2.
TEST_F(AuxLoadFile, MissingFileLeavesOneMessage) {
  LibState s;
  lua_pushstring(s.L, "keep");
  EXPECT_EQ(luaL_loadfile(s.L, "missing.lua"), LUA_ERRFILE);
  ASSERT_EQ(lua_gettop(s.L), 2);
  EXPECT_EQ(libtest::render(s.L, -1), "cannot read missing.lua: No such file or directory");
  EXPECT_EQ(libtest::render(s.L, 1), "keep");
  lua_settop(s.L, 0);
}

TEST_F(AuxLoadFile, ReadFailureDropsPartialResults) {
  LibState s;
  MemFiles::files()["broken.lua"] = "return 1";
  MemFiles::fail_reads() = true;
  lua_pushstring(s.L, "keep");
  // Only the prefix of the message is checked, because the text after it depends on errno.
  errno = EIO;
  EXPECT_EQ(luaL_loadfile(s.L, "broken.lua"), LUA_ERRFILE);
  ASSERT_EQ(lua_gettop(s.L), 2);
  EXPECT_EQ(libtest::render(s.L, -1).rfind("cannot read broken.lua: ", 0), 0u) << libtest::render(s.L, -1);
  lua_settop(s.L, 0);
}

TEST_F(AuxLoadFile, RequireAndDofileReadThroughTheHooks) {
  LibState s;
  MemFiles::files()["mem/mod.lua"] = "return {answer = 42}";
  MemFiles::files()["mem/run.lua"] = "return 1, 2";
  // The LUA_PATH pattern 'mem/?.lua' maps require('mod') to mem/mod.lua, which is read through the
  // in-memory hooks.
  libtest::Outcome o = s.run("LUA_PATH = 'mem/?.lua' local m = require('mod') return m.answer, dofile('mem/run.lua')");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, (std::vector<std::string>{"42", "1", "2"}));
}

TEST_F(AuxLoadFile, SyntaxErrorsCarryTheFileName) {
  LibState s;
  MemFiles::files()["bad.lua"] = "x = = 1";
  EXPECT_EQ(luaL_loadfile(s.L, "bad.lua"), LUA_ERRSYNTAX);
  EXPECT_EQ(libtest::render(s.L, -1).rfind("bad.lua:1:", 0), 0u) << libtest::render(s.L, -1);
  lua_settop(s.L, 0);
}

// No fixture is used here, so the default hooks read a real temporary file. The process id in its
// name keeps runs apart.
TEST(AuxLoadFileStdio, ReadsDiskFilesByDefault) {
  std::string name = ::testing::TempDir() + "qvlib_aux_" + std::to_string(::getpid()) + ".lua";
  FILE* f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("return 6 * 7", f);
  std::fclose(f);
  LibState s;
  ASSERT_EQ(luaL_loadfile(s.L, name.c_str()), 0);
  lua_call(s.L, 0, 1);
  EXPECT_EQ(libtest::render(s.L, -1), "42");
  lua_settop(s.L, 0);
  std::remove(name.c_str());
}

// ---- dostring and _ALERT --------------------------------------------------

int g_alerts = 0;
std::string g_alert_text;

// Counts calls and keeps the last message, so the test can check both.
int alert(lua_State* L) {
  g_alerts++;
  g_alert_text = lua_tostring(L, 1);
  return 0;
}

TEST(AuxDoString, ReportsThroughAlert) {
  LibState s;
  g_alerts = 0;
  lua_register(s.L, "_ALERT", alert);
  EXPECT_EQ(lua_dostring(s.L, "x = = 1"), LUA_ERRSYNTAX);
  EXPECT_EQ(g_alerts, 1);
  // A string chunk is named [string "<source>"] in the message, and after the error the stack is
  // back to empty.
  EXPECT_EQ(g_alert_text.rfind("[string \"x = = 1\"]:1:", 0), 0u) << g_alert_text;
  EXPECT_EQ(lua_gettop(s.L), 0);
  EXPECT_EQ(lua_dostring(s.L, "error('run', 0)"), LUA_ERRRUN);
  EXPECT_EQ(g_alerts, 2);
  EXPECT_EQ(g_alert_text, "run");
}

TEST(AuxDoString, WithoutAlertWritesStandardError) {
  LibState s;
  testing::internal::CaptureStderr();
  EXPECT_EQ(lua_dostring(s.L, "error('to stderr', 0)"), LUA_ERRRUN);
  std::string err = testing::internal::GetCapturedStderr();
  // Without _ALERT, the message goes to standard error followed by a newline.
  EXPECT_EQ(err, "to stderr\n");
  EXPECT_EQ(lua_gettop(s.L), 0);
}

TEST(AuxDoString, SuccessLeavesResults) {
  LibState s;
  EXPECT_EQ(lua_dostring(s.L, "return 1, 2"), 0);
  EXPECT_EQ(lua_gettop(s.L), 2);
  lua_settop(s.L, 0);
}

// ---- named metatables -----------------------------------------------------

TEST(AuxMetatables, CheckUdataAnswersNullForOtherValues) {
  LibState s;
  // luaL_newmetatable returns 1 when it creates the entry and 0 when the name already exists.
  EXPECT_EQ(luaL_newmetatable(s.L, "Thing"), 1);
  EXPECT_EQ(luaL_newmetatable(s.L, "Thing"), 0);
  lua_settop(s.L, 0);
  void* p = lua_newuserdata(s.L, 8);
  luaL_getmetatable(s.L, "Thing");
  lua_setmetatable(s.L, -2);
  EXPECT_EQ(luaL_checkudata(s.L, 1, "Thing"), p);
  // luaL_checkudata returns null for a different name, a non-userdata value, or a userdata with no
  // metatable.
  EXPECT_EQ(luaL_checkudata(s.L, 1, "Other"), nullptr);
  lua_pushnumber(s.L, 1);
  EXPECT_EQ(luaL_checkudata(s.L, 2, "Thing"), nullptr);
  lua_newuserdata(s.L, 8);
  EXPECT_EQ(luaL_checkudata(s.L, 3, "Thing"), nullptr);
  lua_settop(s.L, 0);
}

TEST(AuxRefs, ReferencesAvoidReservedSlotsAndAreReused) {
  LibState s;
  lua_newtable(s.L);
  lua_pushstring(s.L, "a");
  int a = luaL_ref(s.L, 1);
  lua_pushstring(s.L, "b");
  int b = luaL_ref(s.L, 1);
  // A reference is greater than 2, and storing nil gives -1 without using a slot. After unref, the
  // next luaL_ref reuses the freed number a.
  EXPECT_GT(a, 2);
  EXPECT_NE(a, b);
  lua_pushnil(s.L);
  EXPECT_EQ(luaL_ref(s.L, 1), -1);
  lua_rawgeti(s.L, 1, b);
  EXPECT_EQ(libtest::render(s.L, -1), "b");
  lua_pop(s.L, 1);
  luaL_unref(s.L, 1, a);
  lua_pushstring(s.L, "c");
  EXPECT_EQ(luaL_ref(s.L, 1), a);
  lua_rawgeti(s.L, 1, a);
  EXPECT_EQ(libtest::render(s.L, -1), "c");
  lua_settop(s.L, 0);
}

TEST(AuxConversions, OutOfRangeNumbersDoNotOverflow) {
  // num2int truncates toward zero, clamps to INT_MAX/INT_MIN and maps NaN to 0. num2u32 wraps
  // modulo 2^32: -1 gives 0xFFFFFFFF, 4294967301 = 2^32 + 5 gives 5, and 1e300 gives 0.
  EXPECT_EQ(luaL_num2int(3.9), 3);
  EXPECT_EQ(luaL_num2int(-3.9), -3);
  EXPECT_EQ(luaL_num2int(1e20), INT_MAX);
  EXPECT_EQ(luaL_num2int(2147483648.0), INT_MAX);
  EXPECT_EQ(luaL_num2int(-1e300), INT_MIN);
  EXPECT_EQ(luaL_num2int(std::nan("")), 0);
  EXPECT_EQ(luaL_num2u32(-1), 0xFFFFFFFFu);
  EXPECT_EQ(luaL_num2u32(4294967301.0), 5u);
  EXPECT_EQ(luaL_num2u32(1e300), 0u);
}

}  // namespace
