// Base and coroutine libraries.
#include <unistd.h>

#include <cstdlib>

#include "lib_harness.h"

using libtest::bytes;
using libtest::LibState;

namespace {

using libtest::Case;

// Each case runs in a fresh LibState through ValueTest::Check. A snippet that replaces a global
// such as tostring or next therefore cannot affect another case. Only the first result is
// compared, as text rendered by the harness.
class BaseValues : public libtest::ValueTest {};

TEST_P(BaseValues, GivesExpectedValue) { Check(); }

// Wide results render as L"..." with \x{hex} for units outside printable ASCII, so L"\x{e9}" means
// one unit of value 0xe9 made from the narrow byte. Without a base, tonumber rejects a leading
// space in a wide string and a 0x prefix. With a base it reads integers: '-1', 'ffffffffff' and 99
// ones in base 2 all come back as 4294967295. The number 10 is read as its text, so in base 16 it
// gives 16.
INSTANTIATE_TEST_SUITE_P(
    ToWstringAndTonumber, BaseValues,
    ::testing::Values(
        Case{"return towstring(nil)", "L\"nil\""},
        Case{"return towstring('\\233')", "L\"\\x{e9}\""},
        Case{"return towstring(12.5)", "L\"12.5\""},
        Case{"return towstring('')", "L\"\""},
        Case{"return type(towstring({}))", "wstring"},
        Case{"local t = {} return towstring(t) == towstring(tostring(t))", "true"},
        Case{"return towstring(L\"ab\")", "L\"ab\""},
        Case{"return tostring(L\"h\\x0151i\")", "hQi"},
        Case{"return tostring(L\"\")", ""},
        Case{"return tostring(nil) .. tostring(true) .. tostring(12)", "niltrue12"},
        Case{"return string.sub(tostring({}), 1, 7)", "table: "},
        Case{"return string.sub(tostring(print), 1, 10)", "function: "},
        Case{"return tostring(setmetatable({}, {__tostring = function() return 'T' end}))", "T"},
        Case{"return tonumber(L\"12\")", "12"},
        Case{"return tonumber(L\" 12\")", "nil"},
        Case{"return tonumber(' 12 ')", "12"},
        Case{"return tonumber('0x10')", "nil"},
        Case{"return tonumber('5.')", "5"},
        Case{"return tonumber(L\"ff\", 16)", "255"},
        Case{"return tonumber('-1', 16)", "4294967295"},
        Case{"return tonumber('z', 36)", "35"},
        Case{"return tonumber('8', 8)", "nil"},
        Case{"return tonumber('  7  ', 8)", "7"},
        Case{"return tonumber('0x1f', 16)", "31"},
        Case{"return tonumber('1 2', 10)", "nil"},
        Case{"return tonumber('', 16)", "nil"},
        Case{"return tonumber('ffffffffff', 16)", "4294967295"},
        Case{"return tonumber(10, 16)", "16"},
        Case{"return tonumber(string.rep('1', 99), 2)", "4294967295"},
        Case{"return tonumber(towstring(string.rep('1', 100)), 2)", "nil"},
        Case{"return tonumber({})", "nil"}));

// These cases record what this state exposes and lacks. _LOADED is a table, while select and a
// global named wstring are absent. Numbers and strings each have a metatable and do not share one.
// unpack honours the n field, so {n = 2, 1, 2, 3} unpacks to two values. Table errors and level-0
// errors pass through unchanged, but a wide message raised at level 1 gets the test:1: position
// inside the wide string.
INSTANTIATE_TEST_SUITE_P(
    Globals, BaseValues,
    ::testing::Values(
        Case{"return _VERSION", "Lua 5.0.2"}, Case{"return _G._G == _G", "true"},
        Case{"return type(_LOADED)", "table"}, Case{"return type(wstring)", "nil"},
        Case{"return type(L\"x\")", "wstring"},
        Case{"return getmetatable(1) ~= nil and getmetatable(1) ~= getmetatable('x')", "true"},
        Case{"return getmetatable(setmetatable({}, {__metatable = 'locked'}))", "locked"},
        Case{"return select == nil and unpack({1, 2, 3})", "1"},
        Case{"local t = {n = 2, 1, 2, 3} return table.getn({unpack(t)})", "2"},
        Case{"return rawequal('a', 'a')", "true"},
        Case{"return rawget(setmetatable({}, {__index = function() return 1 end}), 'x')", "nil"},
        Case{"local a, b = pcall(error, 'x', 0) return b", "x"},
        Case{"local a, b = pcall(function() error(L\"wide\") end) return b", "L\"test:1: wide\""},
        Case{"local a, b = pcall(error, L\"wide\", 0) return b", "L\"wide\""},
        Case{"local ok, m = pcall(error, {}) return type(m)", "table"},
        Case{"local a, b = xpcall(function() error('e', 0) end, function(m) return 'h:' .. m end) return b",
             "h:e"},
        Case{"local n = 0 for i, v in ipairs({1, 2, nil, 4}) do n = n + 1 end return n", "2"},
        Case{"local n = 0 for k, v in pairs({a = 1, b = 2, 3}) do n = n + 1 end return n", "3"},
        Case{"return next({}) == nil", "true"},
        Case{"return loadstring('return 1 +')  == nil", "true"},
        Case{"local f, m = loadstring('x = ', 'chunk') return string.find(m, '[string \"chunk\"]:1:', 1, 1)", "1"},
        Case{"local p = newproxy(true) local q = newproxy(p) return getmetatable(p) == getmetatable(q)", "true"},
        Case{"return type(newproxy())", "userdata"},
        Case{"return getfenv(print) == _G", "true"},
        Case{"local function f() return x end setfenv(f, {x = 5}) return f()", "5"},
        Case{"local t = {gcinfo()} return table.getn(t)", "2"},
        Case{"return assert(1, 'm')", "1"}));

// A generic for over `next' gives what calling it gives: its results, its
// error text, and a replaced global `next' is called instead.
INSTANTIATE_TEST_SUITE_P(
    GenericForNext, BaseValues,
    ::testing::Values(
        Case{"local t = {a = 1, 10, 20} local ok, m = pcall(function() for k, v in next, t, 'zz' do end end) "
             "return m",
             "invalid key for `next'"},
        Case{"local ok, m = pcall(function() for k, v in next, 5 do end end) return m",
             "test:1: bad argument #1 to `next' (table expected, got number)"},
        Case{"local r = {} for k, v, x in pairs({10, 20, a = 1}) do "
             "table.insert(r, tostring(k) .. tostring(v) .. tostring(x)) end return table.concat(r, ' ')",
             "110nil 220nil a1nil"},
        Case{"local n = 0 for k in next, {5, 6, 7} do n = n + k end return n", "6"},
        Case{"local n = 0 for k, v in next, {5, 6, 7}, 1 do n = n + v end return n", "13"},
        Case{"local real, n = next, 0 next = function(t, k) n = n + 1 return real(t, k) end "
             "for k in pairs({1, 2}) do end next = real return n",
             "3"}));

// In the first case resume(co, 1) yields a + 1 = 2. The second resume passes 10 back as b, so the
// body returns 20, and 2 + 20 gives 22. status called from inside the body reports running, and
// resuming a finished coroutine fails with a message instead of raising.
INSTANTIATE_TEST_SUITE_P(
    Coroutines, BaseValues,
    ::testing::Values(
        Case{"local co = coroutine.create(function(a) local b = coroutine.yield(a + 1) return b * 2 end) "
             "local _, x = coroutine.resume(co, 1) local _, y = coroutine.resume(co, 10) return x + y",
             "22"},
        Case{"local co = coroutine.create(function() end) coroutine.resume(co) return coroutine.status(co)", "dead"},
        Case{"local co = coroutine.create(function() coroutine.yield() end) coroutine.resume(co) "
             "return coroutine.status(co)",
             "suspended"},
        Case{"local co co = coroutine.create(function() return coroutine.status(co) end) "
             "local _, s = coroutine.resume(co) return s",
             "running"},
        Case{"local co = coroutine.create(function() end) coroutine.resume(co) local ok, m = coroutine.resume(co) "
             "return m",
             "cannot resume dead coroutine"},
        Case{"local f = coroutine.wrap(function(a) coroutine.yield(a) return 'done' end) return f(7) .. f()",
             "7done"}));

// These cases check that the expected text is a substring of the error. Position prefixes such as
// test:1: are therefore only checked when the expectation spells them out.
class BaseErrors : public ::testing::TestWithParam<Case> {};

TEST_P(BaseErrors, RaiseMessage) {
  LibState s;
  // fail also records a failure when the snippet succeeds. In that case err is empty and the find
  // below fails as well, so the code is still reported.
  std::string err = s.fail(GetParam().code);
  EXPECT_NE(err.find(GetParam().expected), std::string::npos) << GetParam().code << "\n  got: " << err;
}

INSTANTIATE_TEST_SUITE_P(
    All, BaseErrors,
    ::testing::Values(
        Case{"return towstring(true)", "bad argument #1 to `towstring' (value expected)"},
        Case{"return towstring()", "bad argument #1 to `towstring' (value expected)"},
        Case{"return tonumber('1', 99)", "base out of range"},
        Case{"return tonumber({}, 16)", "bad argument #1 to `tonumber' (string expected, got table)"},
        Case{"error('boom')", "test:1: boom"},
        Case{"error('boom', 0)", "boom"},
        Case{"assert(false)", "assertion failed!"},
        Case{"assert(nil, 'custom')", "custom"},
        Case{"setmetatable({}, 1)", "nil or table expected"},
        Case{"setmetatable(setmetatable({}, {__metatable = 1}), {})", "cannot change a protected metatable"},
        Case{"getfenv(-1)", "level must be non-negative"},
        Case{"getfenv(50)", "invalid level"},
        Case{"setfenv(print, {})", "`setfenv' cannot change environment of given function"},
        Case{"newproxy(1)", "boolean or proxy expected"},
        Case{"coroutine.resume(1)", "coroutine expected"},
        Case{"coroutine.create(print)", "Lua function expected"},
        Case{"local f = coroutine.wrap(function() error('inner', 0) end)\nf()", "test:2: inner"},
        Case{"local t = {} t.x = string.rep t:x(2)", "calling `x' on bad self (string expected, got table)"},
        Case{"local s = 'ab' return s:rep({})", "bad argument #1 to `rep' (number expected, got table)"},
        Case{"tostring = function() return {} end print(1)", "`tostring' must return a string to `print'"},
        Case{"towstring = function() return 'n' end print(L\"x\")", "`tostring' must return a string to `print'"},
        Case{"rawset({}, nil, 1)", "table index is nil"},
        Case{"loadfile()", "bad argument #1 to `loadfile'"},
        Case{"dofile('no/such/file.lua')", "cannot read no/such/file.lua"}));

// ---- print ----------------------------------------------------------------

TEST(BasePrint, WritesTabsWideTextAndLineFeed) {
  LibState s;
  testing::internal::CaptureStdout();
  // Arguments are separated by tabs and each call ends with a line feed, so the empty print() adds
  // the lone newline. For the wide string, unit 0x263a comes out as '?' and unit 0xe9 as its
  // single byte.
  libtest::Outcome o = s.run("print(L\"ab\", 1, nil) print() print(L\"\\x263a\\xe9\", 'x\\0y')");
  // print writes through C stdio. Flushing moves any buffered bytes onto the captured descriptor
  // before the capture is read.
  std::fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // The capture is read before this ASSERT, so stdout is restored even when the run failed and the
  // test returns early.
  ASSERT_TRUE(o.ok) << o.error;
  // Narrow text goes through the put-string, which ends at a zero byte.
  EXPECT_EQ(out, "ab\t1\tnil\n\n?\xE9\tx\n");
}

TEST(BasePrint, LooksUpTostringAtEachCall) {
  LibState s;
  testing::internal::CaptureStdout();
  // The replacement is installed after the libraries are open, yet it decides print's output. This
  // shows print fetches the global tostring by name on each call.
  libtest::Outcome o = s.run("tostring = function(v) return '<' .. type(v) .. '>' end print(1, 'a')");
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(out, "<number>\t<string>\n");
}

// ---- registry entries -----------------------------------------------------

TEST(BaseRegistry, PublishesPerTypeMetatables) {
  LibState s;
  // The registry entry _number is pushed first, then the number 1, then its metatable. At this
  // point -1 is the metatable and -3 is the registry entry, and they must be the same table.
  lua_pushstring(s.L, "_number");
  lua_rawget(s.L, LUA_REGISTRYINDEX);
  lua_pushnumber(s.L, 1);
  ASSERT_TRUE(lua_getmetatable(s.L, -1));
  EXPECT_TRUE(lua_rawequal(s.L, -1, -3));
  // Clears the three values so that each lookup in the loop starts from an empty stack.
  lua_settop(s.L, 0);
  // Each listed type must have a table under its name. A missing entry would leave nil and fail
  // the type check.
  for (const char* name : {"_boolean", "_lightuserdata", "_number", "_string", "_table", "_function", "_userdata",
                           "_thread", "_wstring"}) {
    lua_pushstring(s.L, name);
    lua_rawget(s.L, LUA_REGISTRYINDEX);
    EXPECT_EQ(lua_type(s.L, -1), LUA_TTABLE) << name;
    lua_pop(s.L, 1);
  }
  // nil has no published metatable, so the lookup yields nil.
  lua_pushstring(s.L, "_nil");
  lua_rawget(s.L, LUA_REGISTRYINDEX);
  EXPECT_TRUE(lua_isnil(s.L, -1));
  lua_pop(s.L, 1);
}

// ---- require --------------------------------------------------------------

class BaseRequire : public ::testing::Test {
 protected:
  // The directory name includes the process id so that test processes sharing TempDir do not
  // collide. LUA_PATH is cleared so that require uses the global or the default path unless a test
  // sets the variable itself.
  void SetUp() override {
    dir_ = ::testing::TempDir() + "qvlib_require_" + std::to_string(::getpid());
    std::string cmd = "mkdir -p '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    unsetenv("LUA_PATH");
  }
  // The exit status of the removal is discarded; a leftover directory does not fail the test.
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    (void)std::system(cmd.c_str());
  }
  // Binary mode puts the module text on disk byte for byte. An ASSERT inside this helper only
  // returns from write, not from the test that called it.
  void write(const std::string& name, const std::string& text) {
    FILE* f = std::fopen((dir_ + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  std::string dir_;
};

TEST_F(BaseRequire, MissingPackageNamesDefaultPath) {
  LibState s;
  // With no LUA_PATH global string and no environment variable, the message names the default path
  // ?;?.lua.
  std::string err = s.fail("require('qv_no_such_package')");
  EXPECT_NE(err.find("could not load package `qv_no_such_package' from path `?;?.lua'"), std::string::npos) << err;
}

TEST_F(BaseRequire, EnvironmentPathIsUsedWhenGlobalIsNotAString) {
  LibState s;
  // The global LUA_PATH is nil in this state, so the variable set here decides the path. It is
  // unset before the assertion, so a failing check leaves nothing behind for later tests.
  setenv("LUA_PATH", "env/?.x", 1);
  std::string err = s.fail("require('m')");
  unsetenv("LUA_PATH");
  EXPECT_NE(err.find("from path `env/?.x'"), std::string::npos) << err;
}

TEST_F(BaseRequire, LoadsOnceSetsRequiredNameAndCaches) {
  // mod counts its runs in a global and records _REQUIREDNAME while loading. empty returns
  // nothing, to test what require gives for such a module.
  write("mod.lua", "count = (count or 0) + 1 seen = _REQUIREDNAME return {v = 42}");
  write("empty.lua", "x = 1");
  LibState s;
  // The first template points at a missing directory, so require must move on to the second.
  // Expected results: the module runs once (count is 1) and both calls return the same table.
  // _REQUIREDNAME is 'mod' during loading and nil afterwards. A module returning nothing yields
  // true, both from require and in _LOADED.
  libtest::Outcome o = s.run("LUA_PATH = '" + dir_ + "/nothing/?;" + dir_ + "/?.lua' " +
                             "local a = require('mod') local b = require('mod') "
                             "return a.v, a == b, count, seen, _REQUIREDNAME, require('empty'), _LOADED.empty");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, (std::vector<std::string>{"42", "true", "1", "mod", "nil", "true", "true"}));
}

TEST_F(BaseRequire, SyntaxErrorNamesThePackage) {
  write("broken.lua", "x = = 1");
  LibState s;
  std::string err = s.fail("LUA_PATH = '" + dir_ + "/?.lua' require('broken')");
  // Only the opening of the message is checked; the parser's own text follows the parenthesis.
  EXPECT_NE(err.find("error loading package `broken' ("), std::string::npos) << err;
}

TEST_F(BaseRequire, LoadedMustBeATable) {
  LibState s;
  EXPECT_NE(s.fail("_LOADED = 1 require('x')").find("`_LOADED' is not a table"), std::string::npos);
}

}  // namespace
