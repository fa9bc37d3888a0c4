// io, os and math libraries.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "lib_harness.h"

using libtest::bytes;
using libtest::LibState;

namespace {

// Each test gets its own file path, built from the temp directory, the process id and the test
// name. Parameterized test names contain '/', which is replaced so the name is not read as a
// subdirectory.
class IoFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = ::testing::TempDir() + "qvlib_io_" + std::to_string(::getpid()) + "_" + name;
  }
  // The file is removed even when the test never created it; a failed removal is ignored.
  void TearDown() override { std::remove(path_.c_str()); }
  // Overwrites the file with exactly these bytes. Tests call it before the LibState opens the
  // file.
  void write(const std::string& bytes) {
    std::ofstream f(path_, std::ios::binary);
    f << bytes;
  }
  // Returns the whole file as raw bytes, embedded zeros included, so write tests can compare
  // against bytes().
  std::string read() {
    std::ifstream f(path_, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  // Snippet with the test file's name in the global P.
  libtest::Outcome run(LibState& s, const std::string& code) { return s.run("P = '" + path_ + "' " + code); }
  // Used by run, which prepends it to each snippet as the global P.
  std::string path_;
};

// write accepts wide strings and numbers. The file shows each wide unit as two bytes, low byte
// first, and the number 1 as its text. The table argument leaves nothing in the file, yet write
// still returns true.
TEST_F(IoFiles, WritesWideStringsAsRawUnits) {
  LibState s;
  libtest::Outcome o = run(s, "local f = io.open(P, 'wb') local r = f:write(L\"hi\", 1, {}, 'x') f:close() return r");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, std::vector<std::string>{"true"});
  EXPECT_EQ(read(), bytes({0x68, 0, 0x69, 0, '1', 'x'}));
}

TEST_F(IoFiles, DefaultOutputWritesWideStrings) {
  LibState s;
  // For unit 0x263a the file must hold 0x3a then 0x26, the same low-byte-first order as on an
  // explicit handle.
  libtest::Outcome o = run(s, "io.output(P) local r = io.write(L\"\\x263a\") io.close() return r");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(read(), bytes({0x3a, 0x26}));
}

// content is written to the file, formats is pasted verbatim as the argument list of f:read, and
// values are the results as render() prints them.
struct ReadCase {
  std::string content;
  const char* formats;
  std::vector<std::string> values;
};

// Names each parameterized case by its format list in test output.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.formats; }

class IoReads : public IoFiles, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IoReads, ReturnValuesPerFormat) {
  write(GetParam().content);
  LibState s;
  // The format text is spliced into Lua source. An empty string therefore calls read() with no
  // arguments, which the table expects to return one line.
  libtest::Outcome o = run(s, std::string("local f = io.open(P, 'rb') return f:read(") + GetParam().formats + ")");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, GetParam().values);
}

// Wide formats give wide results. Under L"*l" each byte read becomes one unit, so byte 0xe9
// becomes unit 0xe9. Under L"*a" bytes are paired low byte first, and a trailing odd byte (0x41)
// becomes a unit of its own. The 600-byte line must come back whole. '*n' on "0x10" reads 0 and
// leaves x10, and on "1e" it reads 1 and consumes the e. On "inf" the result is a single nil, with
// no result for the later '*a'.
INSTANTIATE_TEST_SUITE_P(
    All, IoReads,
    ::testing::Values(ReadCase{"ab\n", "L\"*l\"", {"L\"ab\""}},
                      ReadCase{"ab\ncd", "L\"*l\", L\"*l\", L\"*l\"", {"L\"ab\"", "L\"cd\"", "nil"}},
                      ReadCase{"\xE9\n", "L\"*l\"", {"L\"\\x{e9}\""}},
                      ReadCase{std::string(600, 'w') + "\n", "L\"*l\"", {"L\"" + std::string(600, 'w') + "\""}},
                      ReadCase{bytes({0x68, 0, 0x69, 0}), "L\"*a\"", {"L\"hi\""}},
                      ReadCase{bytes({0x3a, 0x26, 0x41}), "L\"*a\"", {"L\"\\x{263a}A\""}},
                      ReadCase{"", "L\"*a\"", {"L\"\""}},
                      ReadCase{" 12.5 x", "L\"*n\", 1", {"12.5", " "}},
                      ReadCase{"ab\ncd\n", "", {"ab"}},
                      ReadCase{"ab\ncd\n", "'*l', '*l', '*l'", {"ab", "cd", "nil"}},
                      ReadCase{std::string("a\0b\n", 4), "'*l'", {std::string("a\0b", 3)}},
                      ReadCase{"12 34", "'*n', '*n', '*n'", {"12", "34", "nil"}},
                      ReadCase{"\n -1.5e2x", "'*n', 1", {"-150", "x"}},
                      ReadCase{".5 5. 1e", "'*n', '*n', '*n', '*a'", {"0.5", "5", "1", ""}},
                      ReadCase{"0x10", "'*n', '*a'", {"0", "x10"}},
                      ReadCase{"inf", "'*n', '*a'", {"nil"}},
                      ReadCase{"abcdef", "2, 3, 0, 5", {"ab", "cde", "", "f"}},
                      ReadCase{"", "0", {"nil"}},
                      ReadCase{"", "'*a', '*a'", {"", ""}},
                      ReadCase{"xyz", "'*a'", {"xyz"}}));

struct ErrCase {
  const char* code;
  const char* expected;
};

void PrintTo(const ErrCase& c, std::ostream* os) { *os << c.code; }

class IoErrors : public IoFiles, public ::testing::WithParamInterface<ErrCase> {};

// Every case opens a small existing file, so the errors come from options, modes and closed
// handles rather than a missing file.
TEST_P(IoErrors, RaiseMessage) {
  write("data\n");
  LibState s;
  libtest::Outcome o = run(s, GetParam().code);
  // ASSERT_FALSE stops before the message check when the snippet unexpectedly succeeded.
  ASSERT_FALSE(o.ok);
  EXPECT_NE(o.error.find(GetParam().expected), std::string::npos) << GetParam().code << "\n  got: " << o.error;
}

// Narrow and wide option strings give different messages for the same bad option. 'x' names bad
// argument #1, while L"x" gives invalid `read' option. The obsolete *w is reported for both. The
// os and math cases are here only because they share this fixture.
INSTANTIATE_TEST_SUITE_P(
    All, IoErrors,
    ::testing::Values(
        ErrCase{"io.read({})", "bad argument #1 to `read' (invalid option)"},
        ErrCase{"io.open(P):read('x')", "bad argument #1 to `read' (invalid option)"},
        ErrCase{"io.open(P):read('*x')", "bad argument #1 to `read' (invalid format)"},
        ErrCase{"io.open(P):read('*w')", "obsolete option `*w' to 'read'"},
        ErrCase{"io.open(P):read(L\"*w\")", "obsolete option `*w' to 'read'"},
        ErrCase{"io.open(P):read(L\"x\")", "invalid `read' option"},
        ErrCase{"io.open(P):read(L\"*q\")", "invalid format"},
        ErrCase{"io.open(P):seek('bad')", "bad argument #1 to `seek' (invalid mode)"},
        ErrCase{"local f = io.open(P) f:close() f:read()", "attempt to use a closed file"},
        ErrCase{"local f = io.open(P) f.read({})", "bad argument #1 to `read' (bad file)"},
        ErrCase{"io.input('/no/such/dir/x')", "bad argument #1 to `input' (/no/such/dir/x: No such file or directory)"},
        ErrCase{"io.lines('/no/such/dir/x')", "/no/such/dir/x: No such file or directory"},
        ErrCase{"local f = io.open(P) local it = f:lines() f:close() it()", "file is already closed"},
        ErrCase{"os.time{year = 2000}", "field `day' missing in date table"},
        ErrCase{"os.setlocale(1, 'bogus')", "invalid option"},
        ErrCase{"os.setlocale({})", "string expected"},
        ErrCase{"math.random(0)", "bad argument #1 to `random' (interval is empty)"},
        ErrCase{"math.random(3, 1)", "bad argument #2 to `random' (interval is empty)"},
        ErrCase{"math.random(1, 2, 3)", "wrong number of arguments"}));

TEST_F(IoFiles, SeekReportsPositionsAndSize) {
  write("0123456789");
  LibState s;
  // The ten-byte file gives seek('end') = 10 and seek('set', 3) = 3. Reading one byte returns '3'
  // and leaves the position at 4, which the argument-less seek reports.
  libtest::Outcome o = run(s, "local f = io.open(P) local e = f:seek('end') local st = f:seek('set', 3) "
                              "local c = f:read(1) local cur = f:seek() f:close() return e, st, c, cur");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, (std::vector<std::string>{"10", "3", "3", "4"}));
}

TEST_F(IoFiles, LinesIteratorClosesNamedFile) {
  write("a\nb\n\nc");
  LibState s;
  // The blank third line comes back as an empty string, and the last line is returned even without
  // a newline.
  libtest::Outcome o = run(s, "local t = {} for l in io.lines(P) do table.insert(t, '[' .. l .. ']') end "
                              "return table.concat(t)");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, std::vector<std::string>{"[a][b][][c]"});
}

TEST_F(IoFiles, TypeAndTostringTrackClosing) {
  write("x");
  LibState s;
  // s1 is taken before closing. An open handle's text starts with "file (", while a closed
  // handle's text is exactly "file (closed)".
  libtest::Outcome o = run(s, "local f = io.open(P) local a = io.type(f) local s1 = tostring(f) f:close() "
                              "return a, io.type(f), io.type(1), string.sub(s1, 1, 6), tostring(f)");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, (std::vector<std::string>{"file", "closed file", "nil", "file (", "file (closed)"}));
}

TEST_F(IoFiles, OpenFailureAndRemoveGiveTheTriple) {
  LibState s;
  // Both calls fail with nil and a message naming the path. io.open also gives a number as its
  // third result; os.remove's third result is not checked.
  libtest::Outcome o = s.run("local a, b, c = io.open('/no/such/dir/x') local d, e, f = os.remove('/no/such/dir/x') "
                             "return a, b, type(c), d, e");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, (std::vector<std::string>{"nil", "/no/such/dir/x: No such file or directory", "number", "nil",
                                                "/no/such/dir/x: No such file or directory"}));
}

TEST_F(IoFiles, DefaultInputAndOutputSwitch) {
  LibState s;
  // The original output is saved, two lines are written to P, and stdout is restored. P is then
  // read as the default input: io.read() takes l1, and io.lines() without a name continues from
  // the second line. Closing the default input leaves io.input() returning a closed file.
  libtest::Outcome o = run(s, "local old = io.output() io.output(P) io.write('l1\\n', 2, '\\n') io.close(io.output()) "
                              "io.output(old) io.input(P) local a = io.read() local t = {} "
                              "for l in io.lines() do table.insert(t, l) end io.close(io.input()) "
                              "return a, table.concat(t, ','), io.output() == io.stdout, io.type(io.input())");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, (std::vector<std::string>{"l1", "2", "true", "closed file"}));
}

TEST_F(IoFiles, GarbageHandlesAreClosed) {
  LibState s;
  // The handle goes out of scope unclosed and two collections run before reopening. 'kept' shows
  // the buffered write reached the file when the handle was collected.
  libtest::Outcome o = run(s, "do local f = io.open(P, 'w') f:write('kept') end collectgarbage() collectgarbage() "
                              "local f = io.open(P) local r = f:read('*a') f:close() return r");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, std::vector<std::string>{"kept"});
}

TEST(IoStandard, ClosingStdoutFailsAndKeepsItUsable) {
  LibState s;
  // Closing the standard output returns nil, a message string and a number, and io.stdout stays an
  // open file afterwards.
  libtest::Outcome o = s.run("local a, b, c = io.close(io.stdout) return a, type(b), type(c), io.type(io.stdout)");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, (std::vector<std::string>{"nil", "string", "number", "file"}));
}

TEST(IoPipes, PopenHandlesAreClosedAsPipes) {
  LibState s;
  // A popen handle reads the command's output line, close returns true, and the handle then
  // reports closed file.
  libtest::Outcome o = s.run("local p = io.popen('echo piped') local l = p:read('*l') local ok = p:close() "
                             "return l, ok, io.type(p)");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, (std::vector<std::string>{"piped", "true", "closed file"}));
}

TEST(IoTemp, TmpfileAndTmpname) {
  LibState s;
  // tmpfile is rewound with seek('set') before reading back. The two tmpname results must differ
  // and the first must be openable for writing; both names are removed at the end.
  libtest::Outcome o = s.run("local f = io.tmpfile() f:write('abc') f:seek('set') local r = f:read('*a') f:close() "
                             "local n = os.tmpname() local g = io.open(n, 'w') local okw = g ~= nil g:close() "
                             "local n2 = os.tmpname() os.remove(n) os.remove(n2) return r, okw, n ~= n2");
  ASSERT_TRUE(o.ok) << o.error;
  EXPECT_EQ(o.values, (std::vector<std::string>{"abc", "true", "true"}));
}

// ---- os -------------------------------------------------------------------

using libtest::Case;

class OsMathValues : public libtest::ValueTest {};

TEST_P(OsMathValues, GiveExpectedValue) { Check(); }

// The '!' form makes dates UTC, so results do not depend on the host time zone. 86400 * 31 + 3661
// seconds is 31 days plus 1 hour, 1 minute and 1 second, which gives month 2, day 1, 1:1:1, wday 1
// and yday 32. A 255-character format still fits, and a string year is accepted by os.time.
INSTANTIATE_TEST_SUITE_P(
    Os, OsMathValues,
    ::testing::Values(
        Case{"return os.date('!*t', 0).year", "1970"},
        Case{"local t = os.date('!*t', 86400 * 31 + 3661) return t.month .. '/' .. t.day .. ' ' .. t.hour .. ':' .. "
             "t.min .. ':' .. t.sec .. ' ' .. t.wday .. ' ' .. t.yday .. ' ' .. tostring(t.isdst)",
             "2/1 1:1:1 1 32 false"},
        Case{"return os.date('!%Y-%m-%d %H:%M:%S', 0)", "1970-01-01 00:00:00"},
        Case{"return os.date('')", ""},
        Case{"return os.date('!%p', 0) ~= nil", "true"},
        Case{"return string.len(os.date('!' .. string.rep('x', 255), 0))", "255"},
        Case{"return os.time{year = 2000, month = 1, day = 1, hour = 0} == "
             "os.time{year = 2000, month = 1, day = 1, hour = 0, min = 0, sec = 0}",
             "true"},
        Case{"return os.time{year = '2000', month = 1, day = 2} - os.time{year = 2000, month = 1, day = 1}", "86400"},
        Case{"return os.difftime(10, 4)", "6"},
        Case{"return os.difftime(10)", "10"},
        Case{"return type(os.clock())", "number"},
        Case{"return os.clock() < 1000", "true"},
        Case{"return os.getenv('QV_SURELY_UNSET_VARIABLE')", "nil"},
        Case{"return os.execute('exit 3')", "3"},
        Case{"return os.setlocale(nil)", "C"},
        Case{"return os.setlocale('C', 'numeric')", "C"},
        Case{"return type(os.time())", "number"}));

TEST(OsDate, RejectsResultsThatDoNotFit) {
  LibState s;
  // One character more than the 255 accepted above must raise an error rather than return a
  // shortened string.
  EXPECT_NE(s.fail("return os.date('!' .. string.rep('x', 256), 0)").find("`date' format too long"),
            std::string::npos);
}

// mod keeps the dividend's sign, so -7 mod 3 is -1. frexp(8) is 0.5 times 2 to the 4, and ldexp
// reverses it. The same seed must repeat the same draw, and the range cases check 200 draws each
// against their bounds.
INSTANTIATE_TEST_SUITE_P(
    Math, OsMathValues,
    ::testing::Values(
        Case{"return math.pi", "3.1415926535898"},
        Case{"return math.floor(-2.5) .. ' ' .. math.ceil(2.1)", "-3 3"},
        Case{"return math.mod(7, 3) .. ' ' .. math.mod(-7, 3)", "1 -1"},
        Case{"return math.max(3, 9, 2) .. ' ' .. math.min(3, 9, 2)", "9 2"},
        Case{"return math.deg(math.pi) .. ' ' .. math.rad(180)", "180 3.1415926535898"},
        Case{"local m, e = math.frexp(8) return m .. ' ' .. e", "0.5 4"},
        Case{"return math.ldexp(0.5, 4)", "8"},
        Case{"return math.abs(-3) + math.sqrt(16) + math.pow(2, 3)", "15"},
        Case{"return 3 ^ 2", "1"},
        Case{"return '3' ^ 2", "9"},
        Case{"return '2' ^ 3", "8"},
        Case{"return __pow == math.pow", "true"},
        Case{"for i = 1, 200 do local r = math.random() if r < 0 or r >= 1 then return 'bad' end end return 'ok'", "ok"},
        Case{"for i = 1, 200 do local r = math.random(3) if r < 1 or r > 3 or r ~= math.floor(r) then return 'bad' end end "
             "return 'ok'",
             "ok"},
        Case{"for i = 1, 200 do local r = math.random(-2, 2) if r < -2 or r > 2 then return 'bad' end end return 'ok'",
             "ok"},
        Case{"math.randomseed(7) local a = math.random(1000) math.randomseed(7) return a == math.random(1000)", "true"}));

// math.mod takes a shortcut for whole numbers; every result, the sign of a zero
// included, must stay the C library's fmod, bit for bit.
TEST(MathMod, GivesFmodBitForBit) {
  LibState s;
  lua_State* L = s.L;
  const double big = 9007199254740992.0;  // 2^53, where whole numbers stop being exact
  const double inf = HUGE_VAL;
  // The values mix signed zeros, whole numbers on both sides of 2^53, huge values, infinities and
  // NaN. The nested loops try every ordered pair, so each value is used both as dividend and as
  // divisor.
  const double values[] = {0.0, -0.0, 1.0, -1.0, 2.0, -2.0, 3.0, 7.0, -7.0, 0.5, -2.5, 1e300, -1e300,
                           2147483647.0, 36092555471469.0, big - 1, -(big - 1), big, -big, big * 4, inf,
                           -inf, std::nan("")};
  for (double x : values) {
    for (double y : values) {
      // math.mod is fetched from the table on every pass and called through lua_pcall, so a raised
      // error fails the ASSERT instead of aborting the process.
      lua_getglobal(L, "math");
      lua_pushstring(L, "mod");
      lua_gettable(L, -2);
      lua_pushnumber(L, x);
      lua_pushnumber(L, y);
      ASSERT_EQ(lua_pcall(L, 2, 1, 0), 0);
      const double got = lua_tonumber(L, -1);
      // Pops the result and the math table, so the stack is the same height on every iteration.
      lua_pop(L, 2);
      const double want = std::fmod(x, y);
      // NaN never compares equal, so NaN results are checked with isnan. The sign bit is checked
      // on its own because EXPECT_EQ treats 0.0 and -0.0 as equal.
      if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << x << " mod " << y;
      } else {
        EXPECT_EQ(got, want) << x << " mod " << y;
        EXPECT_EQ(std::signbit(got), std::signbit(want)) << x << " mod " << y;
      }
    }
  }
}

TEST(MathRandom, FollowsTheMicrosoftRuntimeSequence) {
  // The seed-1 sequence of the Microsoft C runtime on Windows starts 41, 18467, 6334.
  qvscript::crt_srand(1);
  EXPECT_EQ(qvscript::crt_rand(), 41);
  EXPECT_EQ(qvscript::crt_rand(), 18467);
  EXPECT_EQ(qvscript::crt_rand(), 6334);
  LibState s;
  // math.random() with no arguments must equal the first draw after seed 1 divided by 32767,
  // rendered in the same %.14g form that eval uses.
  EXPECT_EQ(s.eval("math.randomseed(1) return math.random()"), libtest::render_number(41.0 / 32767.0));
}

}  // namespace
