/*
 * Exercises the str string type and the free UTF-8 helpers, pinning down buffer behaviour as well
 * as results. It checks the capacity each way of building a string reports, that copies share one
 * buffer until a mutator runs, and the edge rules of searching, slicing, replacing and formatting.
 * Parameterized tables drive the mutator, find and UTF-8 cases, and each row prints its inputs on
 * failure so a broken row can be found directly. The helper S turns a str into std::string, so
 * EXPECT_EQ compares contents rather than pointers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <cmath>
#include <functional>
#include <memory>
#include <map>
#include <string>

#include "base/str.h"

namespace {

// Copies up to the first NUL through CStr, so comparisons see text rather than the pointer value
// two char pointers would compare.
std::string S(const str& s) { return std::string(s.CStr()); }

// Pins the capacity of each construction route. A default str reports 0 yet CStr still returns a
// non-null empty string. A null pointer gives a 16-byte buffer, and the pointer-plus-length form
// gives 16 for "hi". CharAt at or past the length returns 0.
TEST(StrTest, EmptyForms) {
  str def;
  EXPECT_EQ(def.Length(), 0);
  EXPECT_STREQ(def.CStr(), "");
  EXPECT_NE(def.CStr(), nullptr);
  EXPECT_TRUE(def == str(""));
  EXPECT_EQ(def.Capacity(), 0);

  str fromNull(static_cast<const char*>(nullptr));
  EXPECT_EQ(fromNull.Length(), 0);
  EXPECT_EQ(fromNull.Capacity(), 16);

  EXPECT_EQ(str("hello").Capacity(), 6);  // exactly length + 1 from a character string
  EXPECT_EQ(str("hi", 2).Capacity(), 16);
  EXPECT_EQ(def.CharAt(0), 0);
  EXPECT_EQ(str("ab").CharAt(1), 'b');
  EXPECT_EQ(str("ab").CharAt(2), 0);
  EXPECT_EQ(str("ab", 1).Length(), 1);
  EXPECT_EQ(def.ToInt(), 0);
  // ToInt skips leading spaces and stops at the first byte that is not part of the number, so "
  // -42xyz" gives -42; an empty string gives 0.
  EXPECT_EQ(str("  -42xyz").ToInt(), -42);
  EXPECT_FLOAT_EQ(str("2.5").ToFloat(), 2.5f);
  EXPECT_EQ(def.ToFloat(), 0.0f);
  // 1e300 lies beyond float's range, so the conversion yields infinity rather than a clamped or
  // zero value.
  EXPECT_TRUE(std::isinf(str("1e300").ToFloat()));
}

// Copy construction and copy assignment both leave the objects pointing at one character buffer,
// shown by equal CStr pointers; self-assignment must leave the text readable.
TEST(StrTest, CopiesShareUntilWritten) {
  str a("abc");
  str b = a;
  EXPECT_EQ(a.CStr(), b.CStr());  // one buffer
  str c;
  c = a;
  EXPECT_EQ(c.CStr(), a.CStr());
  c = c;  // self-assignment
  EXPECT_EQ(S(c), "abc");
}

// Every mutator, applied to a copy, leaves the original untouched.
struct Mutation {
  const char* name;
  std::function<void(str&)> apply;
  const char* expect;
};

class StrSharingTest : public ::testing::TestWithParam<Mutation> {};

// The original's six bytes a\bcAB must survive any mutator on the copy, which fails if a mutator
// writes into the shared buffer without detaching first.
TEST_P(StrSharingTest, OriginalUnchanged) {
  const Mutation& m = GetParam();
  str original("a\\bcAB");
  str copy = original;
  m.apply(copy);
  EXPECT_EQ(S(original), "a\\bcAB") << m.name;
  EXPECT_EQ(S(copy), m.expect) << m.name;
}

// WriteAt with position -1 appends at the end, and its last argument true truncates after the
// written bytes. Append copies only the given count, so "xyz", 2 gives "xy". Replace with flag 2
// swaps every backslash. Reserve must detach yet leave the text equal, and Printf replaces the
// whole content.
INSTANTIATE_TEST_SUITE_P(
    Mutators, StrSharingTest,
    ::testing::Values(Mutation{"ToLower", [](str& s) { s.ToLower(); }, "a\\bcab"},
                      Mutation{"WriteAt", [](str& s) { s.WriteAt(0, "X", 1, false); }, "X\\bcAB"},
                      Mutation{"WriteAtEnd", [](str& s) { s.WriteAt(-1, "yz", 2, true); }, "a\\bcAByz"},
                      Mutation{"PlusEqStr", [](str& s) { s += str("!"); }, "a\\bcAB!"},
                      Mutation{"PlusEqChar", [](str& s) { s += '!'; }, "a\\bcAB!"},
                      Mutation{"Append", [](str& s) { s.Append("xyz", 2); }, "a\\bcABxy"},
                      Mutation{"Replace", [](str& s) { s.Replace("\\", "/", 2); }, "a/bcAB"},
                      Mutation{"Erase", [](str& s) { s.Erase(1, 2); }, "acAB"},
                      Mutation{"Printf", [](str& s) { s.Printf("%d", 7); }, "7"},
                      Mutation{"Reserve", [](str& s) { s.Reserve(64); }, "a\\bcAB"},
                      Mutation{"Assign", [](str& s) { s.Assign("qq", 2); }, "qq"}),
    [](const auto& info) { return std::string(info.param.name); });

// "0123456789abcde" has 15 bytes and fills its 16-byte buffer. Appending five bytes read from
// offset 10 therefore reallocates while the source still points into the old buffer, and the
// result must still hold the copied "abcde". Using the string itself as the Replace pattern turns
// "xx" into "y".
TEST(StrTest, SelfAppendAndSelfReplace) {
  str a("ab");
  a += a;
  EXPECT_EQ(S(a), "abab");
  str grow("0123456789abcde");  // full 16-byte buffer: the append reallocates
  grow.Append(grow.CStr() + 10, 5);
  EXPECT_EQ(S(grow), "0123456789abcdeabcde");
  str b("xx");
  b.Replace(b, "y");
  EXPECT_EQ(S(b), "y");
}

// Compare returns -1, 0 or 1 on raw byte values, case-sensitively. "B" (0x42) sorts before "a"
// (0x61), and a longer string with an equal prefix sorts after. 0xC3 ranks above 'a' because bytes
// compare unsigned. The map relies on operator< following the same order, so "B" comes first.
TEST(StrTest, Compare) {
  EXPECT_EQ(str("B").Compare("a"), -1);
  EXPECT_EQ(str("ab").Compare("a"), 1);
  EXPECT_EQ(str().Compare(""), 0);
  EXPECT_EQ(str().Compare("x"), -1);
  EXPECT_EQ(str("\xC3").Compare("a"), 1);  // unsigned bytes
  EXPECT_TRUE(str("a") < str("b"));
  std::map<str, int> m{{"b", 2}, {"B", 1}, {"a", 3}};
  EXPECT_EQ(S(m.begin()->first), "B");
}

struct FindCase {
  const char* text;
  const char* needle;  // one byte: FindChar; otherwise Find
  bool byChar;
  // flags 1 ignores case and 4 searches backwards; with flag 4 a start of 0 scans from the end,
  // while a nonzero start is where the backward scan begins.
  unsigned flags, start;
  int expect;
};

class StrFindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(StrFindTest, Table) {
  const FindCase& c = GetParam();
  str t(c.text);
  int got = c.byChar ? t.FindChar(c.needle[0], c.flags, c.start) : t.Find(c.needle, c.flags, c.start);
  EXPECT_EQ(got, c.expect) << c.text << " / " << c.needle << " flags " << c.flags << " start " << c.start;
}

// With flag 4 and start 2, "abcabc" finds the b at 1 because index 2 holds c. A start at or past
// the length returns -1, even for an empty needle, which otherwise matches at its start (start 1
// gives 1). A needle longer than the text fails in both directions, and a forward search for "bc"
// from 2 skips index 1 and finds 4.
INSTANTIATE_TEST_SUITE_P(Flags, StrFindTest,
                         ::testing::Values(FindCase{"abcabc", "b", true, 0, 0, 1},
                                           FindCase{"abcabc", "b", true, 4, 0, 4},
                                           FindCase{"abcabc", "b", true, 4, 2, 1},
                                           FindCase{"abcabc", "B", true, 1, 0, 1},
                                           FindCase{"abcabc", "B", true, 0, 0, -1},
                                           FindCase{"abcabc", "b", true, 0, 6, -1},
                                           FindCase{"abcabc", "b", true, 0, 100, -1},
                                           FindCase{"Hello", "LL", false, 1, 0, 2},
                                           FindCase{"Hello", "LL", false, 0, 0, -1},
                                           FindCase{"Hello", "l", false, 4, 0, 3},
                                           FindCase{"Hello", "L", false, 5, 0, 3},
                                           FindCase{"Hello", "l", false, 4, 2, 2},
                                           FindCase{"Hello", "Hello!", false, 0, 0, -1},
                                           FindCase{"Hello", "Hello!", false, 4, 0, -1},
                                           FindCase{"abc", "", false, 0, 1, 1},
                                           FindCase{"abc", "", false, 0, 3, -1},
                                           FindCase{"abc", "c", false, 0, 3, -1},
                                           FindCase{"abcabc", "bc", false, 0, 2, 4}));

// Find and FindChar report -1 on no match, but FindFirstOf reports the length instead: 0 on an
// empty string, and 3 for "abc" whether nothing matches or the start 5 lies past the end. Any byte
// of the set matches, so ";," finds the comma at 1.
TEST(StrTest, FindOnEmpty) {
  EXPECT_EQ(str().Find("a"), -1);
  EXPECT_EQ(str().FindChar('a'), -1);
  EXPECT_EQ(str().FindFirstOf("a"), 0);
  EXPECT_EQ(str("a,b;c").FindFirstOf(";,"), 1);
  EXPECT_EQ(str("a,b;c").FindFirstOf(";", 2), 3);
  EXPECT_EQ(str("abc").FindFirstOf("x"), 3);
  EXPECT_EQ(str("abc").FindFirstOf("a", 5), 3);
}

// Substr treats any negative count, down to INT_MIN, as reaching the end, and clamps counts that
// run past it. A start equal to the length gives an empty result that still owns a 16-byte buffer,
// unlike the capacity-0 default.
TEST(StrTest, SubstrEraseReplace) {
  str h("hello");
  EXPECT_EQ(S(h.Substr(1, -1)), "ello");
  EXPECT_EQ(S(h.Substr(5, 2)), "");
  EXPECT_EQ(h.Substr(5, 2).Capacity(), 16);  // empty, but with a buffer
  EXPECT_EQ(S(h.Substr(1, 99)), "ello");
  EXPECT_EQ(S(h.Substr(1, 0)), "");
  EXPECT_EQ(S(h.Substr(1, 2)), "el");
  EXPECT_EQ(S(h.Substr(1, -7)), "ello");  // any negative count: to the end
  EXPECT_EQ(S(h.Substr(0, -2147483647 - 1)), "hello");
  EXPECT_EQ(S(str().Substr(0, 3)), "");

  // Erase clamps the same way: count -1 or 99 removes through the end, and a start at the length
  // removes nothing.
  struct EraseCase { unsigned start; int count; const char* expect; };
  for (auto c : {EraseCase{1, 2, "hlo"}, EraseCase{2, -1, "he"}, EraseCase{3, 99, "hel"},
                 EraseCase{5, 1, "hello"}, EraseCase{0, 5, ""}}) {
    str e = h;
    e.Erase(c.start, c.count);
    EXPECT_EQ(S(e), c.expect) << c.start << "," << c.count;
  }

  // Flag 2 replaces every match, 0 only the first from start, and 1 ignores case. Scanning resumes
  // after the inserted text, so "a" to "aa" over "aaa" doubles each a once, giving six. Start 1
  // skips the "ab" at 0. An empty pattern with flag 2 changes nothing, while a single replace
  // inserts at the start position.
  struct ReplaceCase { const char* text; const char* find; const char* with; unsigned flags; unsigned start; const char* expect; };
  for (auto c : {ReplaceCase{"a\\b\\c", "\\", "/", 2, 0, "a/b/c"},
                 ReplaceCase{"a\\b\\c", "\\", "/", 0, 0, "a/b\\c"},
                 ReplaceCase{"aaa", "a", "aa", 2, 0, "aaaaaa"},
                 ReplaceCase{"xAbab", "AB", "-", 3, 0, "x--"},
                 ReplaceCase{"abcabc", "abc", "", 2, 0, ""},
                 ReplaceCase{"one two", "two", "three-long-word", 0, 0, "one three-long-word"},
                 ReplaceCase{"abab", "ab", "X", 2, 1, "abX"},
                 ReplaceCase{"abc", "", "X", 2, 0, "abc"},  // empty find, replace all: unchanged
                 ReplaceCase{"abc", "", "X", 0, 1, "aXbc"}}) {
    str r(c.text);
    r.Replace(c.find, c.with, c.flags, c.start);
    EXPECT_EQ(S(r), c.expect) << c.text << " " << c.find << "->" << c.with;
  }
  // Replacing in a default str where nothing matches must not allocate, so the capacity stays 0.
  str none;
  none.Replace("a", "b", 2);
  EXPECT_EQ(none.Capacity(), 0);
}

// Joining two strs gives a 16-byte buffer for four bytes, and the char and const char* overloads
// work on either side. Each WriteAt returns the position after its bytes, so feeding it back
// appends 100 times 10 bytes for 1000. The capacity must be a power of two of at least 1001, which
// doubling from 16 reaches as 1024.
TEST(StrTest, ConcatenationAndWriteAt) {
  str a("ab");
  str c = a + str("cd");
  EXPECT_EQ(S(c), "abcd");
  EXPECT_EQ(c.Capacity(), 16);
  EXPECT_EQ(S(a + 'x'), "abx");
  EXPECT_EQ(S("pre" + a), "preab");

  str w;
  int pos = 0;
  for (int i = 0; i < 100; ++i) pos = w.WriteAt(pos, "0123456789", 10, false);
  EXPECT_EQ(pos, 1000);
  // A zero-length truncating write at the end keeps the length at 1000; the extra byte in the
  // capacity check is the one after the last character.
  w.WriteAt(pos, "", 0, true);
  EXPECT_EQ(w.Length(), 1000);
  EXPECT_GE(w.Capacity(), 1001);
  EXPECT_EQ(w.Capacity() & (w.Capacity() - 1), 0) << "grows by doubling from 16";
  EXPECT_EQ(w.CharAt(999), '9');

  str t("abcdef");
  // WriteAt returns 2 + 2 = 4, the end of the written bytes, and truncation drops the "ef" that
  // followed.
  EXPECT_EQ(t.WriteAt(2, "XY", 2, true), 4);
  EXPECT_EQ(S(t), "abXY");
}

// Output of 4096 bytes sits on the stack buffer's edge, while 5000 bytes overflows it. The mixed
// case checks that each argument still lands in place when the output has to be produced a second
// time into a larger buffer.
TEST(StrTest, FormatLongAndShort) {
  EXPECT_EQ(S(str::Format("%d-%s", 12, "x")), "12-x");
  std::string big(5000, 'q');
  str f = str::Format("%s", big.c_str());
  EXPECT_EQ(f.Length(), 5000);
  EXPECT_EQ(S(f), big);
  // Exactly at the stack buffer's edge, and with several arguments consumed twice.
  std::string edge(4096, 'e');
  EXPECT_EQ(str::Format("%s", edge.c_str()).Length(), 4096);
  str g = str::Format("%s|%d|%s", big.c_str(), 77, "end");
  EXPECT_EQ(S(g), big + "|77|end");
  str p;
  // Printf replaces the content. The width 5 with zero padding gives the leading zeros, and the
  // digit follows the C library's rounding of 2.25 to one decimal.
  p.Printf("%05.1f", 2.25);
  EXPECT_EQ(S(p), "002.2");
}

// A code point and its expected UTF-8 bytes; an empty byte string means the encoder rejects the
// value and writes nothing.
struct EncodeCase {
  unsigned cp;
  std::string bytes;
};

class Utf8EncodeTest : public ::testing::TestWithParam<EncodeCase> {};

// Each row is checked three ways. The count Utf8Encode returns selects the bytes written to out,
// FromCodePoint must give the same bytes, and for accepted values Utf8Decode must map the bytes
// back. A rejected value gives a str with capacity 0, with no buffer allocated.
TEST_P(Utf8EncodeTest, Table) {
  const EncodeCase& c = GetParam();
  char out[4] = {};
  int n = Utf8Encode(c.cp, out);
  EXPECT_EQ(std::string(out, static_cast<size_t>(n)), c.bytes) << std::hex << c.cp;
  str fc = str::FromCodePoint(c.cp);
  EXPECT_EQ(S(fc), c.bytes);
  if (c.bytes.empty()) {
    EXPECT_EQ(fc.Capacity(), 0);
  } else {
    EXPECT_EQ(Utf8Decode(reinterpret_cast<const unsigned char*>(c.bytes.c_str())), static_cast<int>(c.cp));
  }
}

// Rows straddle each length boundary, 0x7F/0x80, 0x7FF/0x800 and 0xFFFF/0x10000, plus the top
// value 0x10FFFF. For example, 0xE9 splits into 00011 and 101001, giving C3 A9. 0xFEFF, 0xFFFE and
// 0xFFFF produce nothing while 0xFFFD encodes, and anything above 0x10FFFF is rejected.
INSTANTIATE_TEST_SUITE_P(Table, Utf8EncodeTest,
                         ::testing::Values(EncodeCase{0x41, "A"}, EncodeCase{0x7F, "\x7F"},
                                           EncodeCase{0x80, "\xC2\x80"}, EncodeCase{0xE9, "\xC3\xA9"},
                                           EncodeCase{0x7FF, "\xDF\xBF"}, EncodeCase{0x800, "\xE0\xA0\x80"},
                                           EncodeCase{0x20AC, "\xE2\x82\xAC"},
                                           EncodeCase{0xD800, "\xED\xA0\x80"},  // surrogates pass
                                           EncodeCase{0xFEFF, ""}, EncodeCase{0xFFFE, ""},
                                           EncodeCase{0xFFFF, ""}, EncodeCase{0xFFFD, "\xEF\xBF\xBD"},
                                           EncodeCase{0x10000, "\xF0\x90\x80\x80"},
                                           EncodeCase{0x10FFFF, "\xF4\x8F\xBF\xBF"},
                                           EncodeCase{0x110000, ""}, EncodeCase{0xFFFFFFFFu, ""}));

struct DecodeCase {
  std::string bytes;  // decoded from a buffer holding exactly these bytes plus NUL
  int code;
  int length;  // Utf8Length
};

class Utf8DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

// Decodes the first character and counts characters up to the NUL. For the backward step only
// bounds are checked: at least 1 byte and at most the whole string, or 0 to 1 when it is empty.
TEST_P(Utf8DecodeTest, Table) {
  const DecodeCase& c = GetParam();
  // Heap copy of exactly size+1 bytes so that ASan catches any read past the NUL.
  std::unique_ptr<char[]> buf(new char[c.bytes.size() + 1]);
  std::memcpy(buf.get(), c.bytes.c_str(), c.bytes.size() + 1);
  EXPECT_EQ(Utf8Decode(reinterpret_cast<const unsigned char*>(buf.get())), c.code);
  EXPECT_EQ(Utf8Length(buf.get()), c.length);
  int n = static_cast<int>(c.bytes.size());
  int back = Utf8PrevCharSize(n, buf.get());
  EXPECT_GE(back, n > 0 ? 1 : 0);
  EXPECT_LE(back, n > 0 ? n : 1);
}

// A malformed sequence decodes to 0 but still counts as one character. So "\xE2\x41\x41" counts 1
// in total, while "\xC3\xA9x" counts 2.
INSTANTIATE_TEST_SUITE_P(Table, Utf8DecodeTest,
                         ::testing::Values(DecodeCase{"", 0, 0}, DecodeCase{"A", 0x41, 1},
                                           DecodeCase{"\xE2\x82\xAC", 0x20AC, 1},
                                           DecodeCase{"\xE2\x41\x41", 0, 1},  // bad continuation
                                           DecodeCase{"\x80", 0, 1},           // stray continuation
                                           DecodeCase{"\xC3\xA9x", 0xE9, 2},
                                           DecodeCase{"\xF0\x90\x80\x80", 0x10000, 1},
                                           DecodeCase{"\xC0\x80", 0, 1},  // overlong NUL not rejected
                                           // truncated sequences: one character, walk ends at the NUL
                                           DecodeCase{"\xE2\x82", 0, 1}, DecodeCase{"\xF0", 0, 1},
                                           DecodeCase{"a\xF4\x8F", 'a', 2}, DecodeCase{"\xC3", 0, 1},
                                           // lead bytes 0xF8..0xFF are not rejected
                                           DecodeCase{"\xFF\xBF\xBF\xBF", 0x3FFFFF, 1}));

// Utf8PrevCharSize(pos, s) gives the byte size of the character ending at pos. From 3 in
// "a\xC3\xA9" it steps over the continuation A9 to the lead C3, giving 2, and from 3 in the euro
// string it covers all 3 bytes. Positions 0 and 1 give 1.
TEST(Utf8Test, PrevCharSize) {
  const char s[] = "a\xC3\xA9";
  EXPECT_EQ(Utf8PrevCharSize(3, s), 2);
  EXPECT_EQ(Utf8PrevCharSize(1, s), 1);
  EXPECT_EQ(Utf8PrevCharSize(0, s), 1);
  const char euro[] = "\xE2\x82\xAC" "b";
  EXPECT_EQ(Utf8PrevCharSize(3, euro), 3);
  EXPECT_EQ(Utf8PrevCharSize(4, euro), 1);
  EXPECT_EQ(Utf8PrevCharSize(1, euro), 1) << "never steps before the start";
  const char cut[] = "ab\xE2\x82";  // truncated at the end
  EXPECT_EQ(Utf8PrevCharSize(4, cut), 2);
  EXPECT_EQ(Utf8PrevCharSize(6, cut), 4) << "caret past the NUL comes back to the last character";
}

}  // namespace
