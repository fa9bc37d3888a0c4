// Values: interning of strings and wide strings, text/number conversions,
// chunk ids and the small encoders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "objects.h"
#include "snippet.h"
#include "state.h"
#include "strings.h"
#include "vm.h"

namespace {

struct Fresh {
  lua_State* L = lua_open();
  ~Fresh() { lua_close(L); }
};

// Within each kind equal text gives one object, but narrow and wide "abc" stay distinct. A wide
// string keeps a zero unit just past len.
TEST(Interning, SameBytesGiveSameObjectPerKind) {
  Fresh f;
  TString* a = luaS_newlstr(f.L, "abc", 3);
  TString* b = luaS_newlstr(f.L, "abc", 3);
  const lua_WChar wa[] = u"abc";
  TString* wa1 = luaS_newwlstr(f.L, wa, 3);
  TString* wa2 = luaS_newwlstr(f.L, wa, 3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(wa1, wa2);
  EXPECT_NE(static_cast<void*>(a), static_cast<void*>(wa1));
  EXPECT_EQ(a->tt, LUA_TSTRING);
  EXPECT_EQ(wa1->tt, LUA_TWSTRING);
  EXPECT_EQ(wa1->len, 3u);
  EXPECT_EQ(getwstr(wa1)[3], 0);
  // the bytes of L"a" equal the two-byte string "a\0", still different objects
  const lua_WChar one[] = u"a";
  TString* wide = luaS_newwlstr(f.L, one, 1);
  TString* narrow = luaS_newlstr(f.L, "a\0", 2);
  // Equal bytes do not merge a wide and a narrow string, because the kind keeps them apart.
  EXPECT_EQ(memcmp(getstr(narrow), getwstr(wide), 2), 0);
  EXPECT_NE(static_cast<void*>(narrow), static_cast<void*>(wide));
  // embedded zeros are part of the string
  EXPECT_NE(luaS_newlstr(f.L, "a\0b", 3), luaS_newlstr(f.L, "a\0c", 3));
}

TEST(Interning, EmptyStringsOfBothKindsDiffer) {
  Fresh f;
  // A null pointer with length 0 is accepted and gives the same object as "".
  TString* e = luaS_newlstr(f.L, nullptr, 0);
  TString* we = luaS_newwlstr(f.L, nullptr, 0);
  EXPECT_EQ(e->len, 0u);
  EXPECT_EQ(we->len, 0u);
  EXPECT_NE(static_cast<void*>(e), static_cast<void*>(we));
  EXPECT_EQ(e, luaS_newlstr(f.L, "", 0));
}

TEST(Interning, TableDoublesWhenCountPassesSize) {
  Fresh f;
  stringtable* tb = &G(f.L)->strt;
  int size = tb->size;
  int added = 0;
  // Strings are added until nuse reaches size, with the size unchanged each time. One more string
  // must double it. Afterwards every filler must come back from lookup with its exact text.
  while (static_cast<int>(tb->nuse) < size) {
    std::string s = std::string("filler").append(std::to_string(added++));
    luaS_newlstr(f.L, s.data(), s.size());
    ASSERT_EQ(tb->size, size);
  }
  luaS_newlstr(f.L, "one more", 8);  // count now above the size
  EXPECT_EQ(tb->size, 2 * size);
  // every string is still found after the rebuild
  for (int i = 0; i < added; i++) {
    std::string s = std::string("filler").append(std::to_string(i));
    TString* t = luaS_newlstr(f.L, s.data(), s.size());
    EXPECT_EQ(std::string(getstr(t), t->len), s);
  }
}

TEST(Interning, WideHashSamplesLongStrings) {
  std::u16string a(100, u'x');
  std::u16string b = a;
  // Long wide strings are hashed on sampled units, and unit 1 is not sampled, so a and b hash
  // alike. Interning must still compare the text and keep them apart.
  b[1] = u'y';  // a unit the sampled hash skips
  EXPECT_EQ(luaS_whash(a.data(), a.size()), luaS_whash(b.data(), b.size()));
  Fresh f;
  EXPECT_NE(luaS_newwlstr(f.L, a.data(), a.size()), luaS_newwlstr(f.L, b.data(), b.size()));
}

// Pairs of one length and one hash: each pair differs only in its first or
// only in its last few bytes, so the chain walk has to compare all of them.
const char* const kCollidingPairs[][2] = {
    {"jScy", "j4Cz"},
    {"I3PM", "IzZM"},
    {"vxtnk", "WNZ4Z"},
    {"ZQJoU", "Zx9nU"},
    {"u4e2UB", "V3eSVB"},
    {"xdhwQg", "xGkVRg"},
    {"4ssjdTk", "SGcwyTk"},
    {"kvmic3S", "k8AOC2S"},
    {"u1jv2wkk", "ullvOtkk"},
    {"kk3unVu9", "kku5puv9"},
    {"itVxUikkk", "itVWTikkk"},
    {"kkkneqptB", "kkkLdPP1D"},
    {"sVMnylkkkkkk", "sVMnYekkkkkk"},
    {"kkkkkkR0RVuS", "kkkkkkR04YTT"},
    {"slMQbIkkkkkkkkk", "sMm5Tskkkkkkkkk"},
    {"kkkkkkkkkX7Sgcm", "kkkkkkkkkX7SJbm"},
    {"x8UYlwkkkkkkkkkk", "x8tXIzkkkkkkkkkk"},
    {"kkkkkkkkkkH0E3mI", "kkkkkkkkkkH0Ws1K"},
    {"teWkGMkkkkkkkkkkk", "tD7DsJkkkkkkkkkkk"},
    {"kkkkkkkkkkkGB2Urk", "kkkkkkkkkkkvBHI2m"},
    {"pWJM4wkkkkkkkkkkkkkkkkkk", "58KMgqkkkkkkkkkkkkkkkkkk"},
    {"kkkkkkkkkkkkkkkkkkjIQQCZ", "kkkkkkkkkkkkkkkkkkOIxeCg"},
    {"mrKRkmkkkkkkkkkkkkkkkkkkkkkkkkk", "mrKRLjkkkkkkkkkkkkkkkkkkkkkkkkk"},
    {"kkkkkkkkkkkkkkkkkkkkkkkkk8AnYPe", "kkkkkkkkkkkkkkkkkkkkkkkkkBkKfg7"},
};

// Each pair is asserted to share length and hash, so only a full text comparison tells the members
// apart. Re-interning each text must return the object made first.
TEST(Interning, EqualHashAndLengthStillCompareTheText) {
  Fresh f;
  snippet::Script s;
  for (const auto& pair : kCollidingPairs) {
    const std::string a = pair[0], b = pair[1];
    ASSERT_EQ(a.size(), b.size());
    ASSERT_EQ(luaS_hash(a.data(), a.size()), luaS_hash(b.data(), b.size())) << a;
    TString* ta = luaS_newlstr(f.L, a.data(), a.size());
    TString* tb = luaS_newlstr(f.L, b.data(), b.size());
    EXPECT_NE(ta, tb) << a;
    EXPECT_EQ(std::string(getstr(tb), tb->len), b);
    EXPECT_EQ(luaS_newlstr(f.L, a.data(), a.size()), ta) << a;
    EXPECT_EQ(luaS_newlstr(f.L, b.data(), b.size()), tb) << b;
    // the same through joins and table keys
    const size_t h = a.size() / 2;
    // Each text is split in half and joined at run time, so the VM builds the strings by
    // concatenation. A lookup by b must miss a's entry.
    const std::string code = "local a, b = '" + a.substr(0, h) + "' .. '" + a.substr(h) + "', '" + b.substr(0, h) +
                             "' .. '" + b.substr(h) + "' local t = {[a] = 1} return t[b], t[a], a == b";
    EXPECT_EQ(s.Eval(code), "nil, 1, false") << a;
  }
}

// Texts under 32 bytes are hashed on every byte, from the last.
TEST(Interning, ShortTextHashReadsEveryByteFromTheEnd) {
  std::mt19937 rng(7);
  for (size_t l = 0; l <= 40; l++) {
    std::string t;
    for (size_t i = 0; i < l; i++) t.push_back(static_cast<char>(rng()));  // high bytes too
    // This is the reference hash. It seeds with the length and uses step = (l>>5)+1, which is 1
    // below 32 bytes and 2 for 32..40, so both strides are checked. For l=3 it mixes t[2], t[1],
    // t[0]. Bytes are read as unsigned, so high bytes add 128..255.
    lu_int32 want = static_cast<lu_int32>(l);
    const size_t step = (l >> 5) + 1;
    for (size_t l1 = l; l1 >= step; l1 -= step)
      want = want ^ ((want << 5) + (want >> 2) + static_cast<unsigned char>(t[l1 - 1]));
    EXPECT_EQ(luaS_hash(t.data(), l), want) << l;
  }
}

// The word-wise copy and compare of short texts touch exactly n bytes and
// see a difference at every position.
TEST(Interning, ShortCopyAndCompareCoverEveryByte) {
  for (size_t n = 0; n <= 40; n++) {
    std::string src;
    for (size_t i = 0; i < n; i++) src.push_back(static_cast<char>('a' + i % 26));
    // The copy lands at offset 8, with eight '#' guards on each side; a write outside the n bytes
    // would change a guard. Changing each single position must make luaS_sametext report a
    // difference.
    std::string dst(n + 16, '#');
    luaS_copytext(&dst[8], src.data(), n);
    EXPECT_EQ(dst.substr(8, n), src) << n;
    EXPECT_EQ(dst.substr(0, 8) + dst.substr(8 + n), std::string(16, '#')) << n;
    EXPECT_TRUE(luaS_sametext(src.data(), dst.data() + 8, n)) << n;
    for (size_t i = 0; i < n; i++) {
      std::string other = src;
      other[i] = '!';
      EXPECT_FALSE(luaS_sametext(src.data(), other.data(), n)) << n << " at " << i;
    }
  }
}

// Holds the input text, whether conversion should succeed, and the value it must give.
struct NumCase {
  const char* text;
  bool ok;
  double value;
};

class NarrowToNumber : public ::testing::TestWithParam<NumCase> {};

TEST_P(NarrowToNumber, FollowsTheRule) {
  // The sentinel shows that a failed conversion leaves the output untouched.
  lua_Number r = -12345;
  int ok = luaO_str2d(GetParam().text, &r);
  EXPECT_EQ(ok != 0, GetParam().ok) << GetParam().text;
  if (GetParam().ok) {
    EXPECT_EQ(r, GetParam().value) << GetParam().text;
  } else {
    EXPECT_EQ(r, -12345) << "result untouched on failure";
  }
}

// Narrow rule as the cases fix it: blanks are allowed on both sides, and "5." and ".5" are
// accepted. Hex, inf, nan, a bare dot, an empty text and any trailing text are rejected.
INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowToNumber,
    ::testing::Values(NumCase{" 5 ", true, 5}, NumCase{"0x10", false, 0}, NumCase{"1e", false, 0},
                      NumCase{"5.", true, 5}, NumCase{".5", true, 0.5}, NumCase{"-2.5e2", true, -250},
                      NumCase{"+3", true, 3}, NumCase{"", false, 0}, NumCase{" ", false, 0},
                      NumCase{".", false, 0}, NumCase{"inf", false, 0}, NumCase{"nan", false, 0},
                      NumCase{"1e+3", true, 1000}, NumCase{"1 2", false, 0}, NumCase{"\t7\n", true, 7},
                      NumCase{"1e5x", false, 0}));

class WideToNumber : public ::testing::TestWithParam<NumCase> {};

TEST_P(WideToNumber, FollowsTheRule) {
  std::string t = GetParam().text;
  // Each ASCII byte is widened to one UTF-16 unit. The value is checked only when both sides
  // succeed. signbit separates -0 from 0, as "-" must give -0.0.
  std::u16string w(t.begin(), t.end());
  lua_Number r = -12345;
  int ok = luaO_wstr2d(w.c_str(), &r);
  EXPECT_EQ(ok != 0, GetParam().ok) << t;
  if (GetParam().ok && ok) {
    EXPECT_EQ(r, GetParam().value) << t;
    EXPECT_EQ(std::signbit(r), std::signbit(GetParam().value)) << t;
  }
}

// The wide rule differs from the narrow one. It accepts hex and hex fractions with p exponents,
// and rejects a leading blank but allows a trailing one. It accepts "-", "0x", "." and "1e", but
// rejects "0x10p2".
INSTANTIATE_TEST_SUITE_P(
    Cases, WideToNumber,
    ::testing::Values(NumCase{"0x1A", true, 26}, NumCase{"0x1.8p1", true, 3}, NumCase{"0x10p2", false, 0},
                      NumCase{"1e3", true, 1000}, NumCase{"-2.5", true, -2.5}, NumCase{" 5", false, 0},
                      NumCase{"5 ", true, 5}, NumCase{"-", true, -0.0}, NumCase{"", false, 0},
                      NumCase{"x", false, 0}, NumCase{"0x", true, 0}, NumCase{".", true, 0},
                      NumCase{"1e", true, 1}, NumCase{"0x.8", true, 0.5}, NumCase{"2e-1", true, 0.2},
                      NumCase{"0X1.0P-1", true, 0.5}));

TEST(WideToNumber, UnitsAboveAsciiEndTheNumber) {
  const lua_WChar digits[] = {u'1', 0x0661, 0};  // ARABIC-INDIC DIGIT ONE is not a digit here
  lua_Number r;
  EXPECT_EQ(luaO_wstr2d(digits, &r), 0);
  // A unit above 0xFF must not be cut to its low byte, which would be a blank.
  const lua_WChar high[] = {u'1', 0x0120, 0};  // 0x120 & 0xFF would be a blank
  EXPECT_EQ(luaO_wstr2d(high, &r), 0);
}

// Each value's text and length are those of the C format.
void ExpectSameAsFormat(const std::vector<double>& values) {
  for (double d : values) {
    char want[MAXNUMBER2STR], got[MAXNUMBER2STR];
    // snprintf with LUA_NUMBER_FMT gives the expected text and length. lua_number2str must match
    // both.
    const int wantlen = snprintf(want, sizeof want, LUA_NUMBER_FMT, d);
    const int gotlen = lua_number2str(got, d);
    ASSERT_STREQ(got, want) << d;
    ASSERT_EQ(gotlen, wantlen) << d;
  }
}

// The direct path for integral values gives exactly the text of "%.14g".
TEST(NumberToText, MatchesTheFormatEverywhere) {
  // The list covers -0, the 14-digit edge at 99999999999999, 1e15, 2^53, values past 32 bits,
  // infinities and NaN. The loop adds powers of 7 below 1e16, their negatives and +0.25
  // neighbours.
  std::vector<double> values = {0.0, -0.0, 1, -1, 9, 10, 99, 100, 1e13, 99999999999999.0, -99999999999999.0,
                                1e14, -1e14, 123456789012345.0, 1e15, 9007199254740992.0, 0.5, -0.5, 1e-300,
                                2147483648.0, -2147483649.0, 4294967296.0, 1e300, HUGE_VAL, -HUGE_VAL, NAN};
  for (double p = 1; p < 1e16; p *= 7) {
    values.push_back(p);
    values.push_back(-p);
    values.push_back(p + 0.25);
  }
  ExpectSameAsFormat(values);
}

// A seeded sweep: integers of every digit count around the 14-digit limit,
// halves, values next to integers and arbitrary bit patterns.
TEST(NumberToText, MatchesTheFormatOverASweep) {
  std::mt19937_64 rng(20261215);
  std::vector<double> values;
  for (int i = 0; i < 4000; i++) {
    // Integers of 1 to 17 digits are drawn with random sign. Their halves, both nextafter
    // neighbours and a raw random 64-bit pattern are added, plus ±3 around 1e14 and 1e15.
    const int digits = 1 + static_cast<int>(rng() % 17);
    double v = static_cast<double>(rng() % static_cast<uint64_t>(std::pow(10.0, digits)));
    if (rng() & 1) v = -v;
    values.push_back(v);
    values.push_back(v / 2);
    values.push_back(std::nextafter(v, 0.0));
    values.push_back(std::nextafter(v, v + 1));
    uint64_t bits = rng();
    double any;
    memcpy(&any, &bits, sizeof any);
    values.push_back(any);
  }
  for (double edge : {1e14, 1e15}) {
    for (int k = -3; k <= 3; k++) {
      values.push_back(edge + k);
      values.push_back(-(edge + k));
    }
  }
  values.push_back(-NAN);
  ExpectSameAsFormat(values);
}

// Numbers join strings in every position and kind of concatenation.
TEST(NumberToText, ConcatenationFormatsNumbersInPlace) {
  snippet::Script s;
  // The cases show -0 printing as "-0" and 1e15 as "1e+15". Any number joined with a wide string
  // gives a wide result. The __concat cases fix which operand positions reach the metamethod and
  // which raise.
  const snippet::Case cases[] = {
      {"return 1 .. ''", "\"1\""},
      {"local z = 0 return '' .. -z, -z .. ''", "\"-0\", \"-0\""},
      {"local a, b = 12, 0.5 return a .. b .. 'x' .. -3 .. 1e15", "\"120.5x-31e+15\""},
      {"return L\"w\" .. 7 .. 8", "L\"w78\""},
      {"local n = 3 return 7 .. L\"w\" .. n .. 0.25", "L\"7w30.25\""},
      {"local t = setmetatable({}, {__concat = function(a, b) return type(a) .. '|' .. type(b) end}) "
       "return t .. 3, 4 .. t .. 5, pcall(function() return 1 .. 2 .. t end)",
       "\"table|number\", \"4table|number\", false, \"test:1: attempt to concatenate a table value\""},
      {"return pcall(function() return 1 .. {} end)",
       "false, \"test:1: attempt to concatenate a table value\""},
  };
  for (const snippet::Case& c : cases) EXPECT_EQ(s.Eval(c.code), c.expect) << c.code;
}

TEST(NumberToWide, GivesTheNarrowTextUnitForUnit) {
  Fresh f;
  for (double d : {0.1, 10.0, -3.5, 1e100, 123456789012345.0}) {
    TObject o;
    setnvalue(&o, d);
    // luaV_towstring converts the number in place into a wide string whose units equal the narrow
    // text. A string operand is left as it is and gives 0.
    ASSERT_EQ(luaV_towstring(f.L, &o), 1);
    ASSERT_EQ(ttype(&o), LUA_TWSTRING);
    TObject n;
    setnvalue(&n, d);
    ASSERT_EQ(luaV_tostring(f.L, &n), 1);
    std::string narrow(svalue(&n), tsvalue(&n)->len);
    std::u16string wide(wsvalue(&o), tsvalue(&o)->len);
    EXPECT_EQ(std::u16string(narrow.begin(), narrow.end()), wide);
  }
  TObject s;
  setsvalue(&s, luaS_newliteral(f.L, "12"));
  EXPECT_EQ(luaV_towstring(f.L, &s), 0);
  EXPECT_EQ(ttype(&s), LUA_TSTRING);
}

TEST(ChunkId, ShortensNamesAsForMessages) {
  char out[LUA_IDSIZE];
  std::string path = std::string("@").append(70, 'p');
  path[20] = 'X';  // in the dropped part
  path.back() = 'E';
  luaO_chunkid(out, path.c_str(), LUA_IDSIZE);
  // An '@' name keeps its last 52 characters after "...", so the X at position 20 is dropped. An
  // '=' name is cut to 59 characters. A source text stops at its first newline, or after 43
  // characters, and gains "..." when cut.
  EXPECT_EQ(std::string(out), std::string("...").append(path, path.size() - 52, 52));
  luaO_chunkid(out, "@short.lua", LUA_IDSIZE);
  EXPECT_STREQ(out, "short.lua");
  luaO_chunkid(out, "=stdin", LUA_IDSIZE);
  EXPECT_STREQ(out, "stdin");
  luaO_chunkid(out, "x = 1\ny = 2", LUA_IDSIZE);
  EXPECT_STREQ(out, "[string \"x = 1...\"]");
  luaO_chunkid(out, "return 1", LUA_IDSIZE);
  EXPECT_STREQ(out, "[string \"return 1\"]");
  std::string longsrc(100, 'a');
  luaO_chunkid(out, longsrc.c_str(), LUA_IDSIZE);
  EXPECT_EQ(std::string(out), std::string("[string \"").append(43, 'a').append("...\"]"));
  std::string eq = std::string("=").append(80, 'q');
  luaO_chunkid(out, eq.c_str(), LUA_IDSIZE);
  EXPECT_EQ(std::string(out), std::string(59, 'q'));
}

TEST(Encoders, FloatingByteAndLog2) {
  EXPECT_EQ(luaO_int2fb(0), 0);
  EXPECT_EQ(luaO_int2fb(7), 7);
  // 8 encodes as 12, for 4<<1 = 8. 9 encodes as 13, for 5<<1 = 10, rounded up because 9 has no
  // exact form.
  EXPECT_EQ(luaO_int2fb(8), 12);  // 4 << 1
  EXPECT_EQ(luaO_int2fb(9), 13);  // 5 << 1 = 10 >= 9
  for (unsigned x : {1u, 7u, 8u, 9u, 100u, 1000u, 65535u, 1u << 24}) {
    int b = luaO_int2fb(x);
    EXPECT_GE(fb2int(b), x);  // never smaller than asked
  }
  // luaO_log2 gives the index of the highest set bit, and -1 for 0.
  EXPECT_EQ(luaO_log2(0), -1);
  EXPECT_EQ(luaO_log2(1), 0);
  EXPECT_EQ(luaO_log2(255), 7);
  EXPECT_EQ(luaO_log2(256), 8);
  EXPECT_EQ(luaO_log2(0x80000000u), 31);
}

TEST(RawEquality, ComparesByKindAndIdentity) {
  Fresh f;
  TObject a, b;
  // NaN differs from itself. A narrow and a wide "abc" differ, while two wide "abc" are one
  // interned object. Boolean 1 differs from number 1.
  setnvalue(&a, NAN);
  setnvalue(&b, NAN);
  EXPECT_FALSE(luaO_rawequalObj(&a, &b));
  setsvalue(&a, luaS_newliteral(f.L, "abc"));
  const lua_WChar w[] = u"abc";
  setwsvalue(&b, luaS_newwlstr(f.L, w, 3));
  EXPECT_FALSE(luaO_rawequalObj(&a, &b));
  setwsvalue(&a, luaS_newwlstr(f.L, w, 3));
  EXPECT_TRUE(luaO_rawequalObj(&a, &b));
  setbvalue(&a, 1);
  setnvalue(&b, 1);
  EXPECT_FALSE(luaO_rawequalObj(&a, &b));
}

TEST(Udata, SizesRoundUpAndBoxedPointersHoldOnePointer) {
  Fresh f;
  void* block = lua_newuserdata(f.L, 3);
  Udata* u = reinterpret_cast<Udata*>(block) - 1;
  // The 3-byte request is recorded as length 4.
  EXPECT_EQ(u->len, 4u);
  lu_mem before = G(f.L)->nblocks;
  int marker = 0;
  lua_pushboxedpointer(f.L, &marker);
  Udata* bp = uvalue(f.L->top - 1);
  EXPECT_EQ(bp->len, 1u);
  // A boxed pointer records length 1 and costs exactly a Udata header plus one pointer, and both
  // queries give back the stored address.
  EXPECT_EQ(G(f.L)->nblocks - before, sizeof(Udata) + sizeof(void*));
  EXPECT_EQ(lua_touserdata(f.L, -1), &marker);
  EXPECT_EQ(lua_topointer(f.L, -1), &marker);
  // freeing it gives back exactly what it took
  lua_settop(f.L, 0);
  // Two forced collections settle the heap before base is taken. Afterwards a dropped boxed
  // pointer and a dropped 5-byte userdata must each return nblocks to base.
  lua_setgcthreshold(f.L, 0);
  lua_setgcthreshold(f.L, 0);
  lu_mem base = G(f.L)->nblocks;
  lua_pushboxedpointer(f.L, &marker);
  lua_settop(f.L, 0);
  lua_setgcthreshold(f.L, 0);
  EXPECT_EQ(G(f.L)->nblocks, base);
  lua_newuserdata(f.L, 5);
  lua_settop(f.L, 0);
  lua_setgcthreshold(f.L, 0);
  EXPECT_EQ(G(f.L)->nblocks, base);
}

}  // namespace
