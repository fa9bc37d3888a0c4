// Compiled chunks: round trips, byte-swapped chunks, the exact layout, the
// header and body error table, and a deterministic corruption pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "dump.h"
#include "fe_harness.h"
#include "opcodes.h"
#include "strings.h"

namespace {

// The bytes of one writer call, kept separate so tests can check where the dumper splits its
// output.
struct Piece {
  std::string bytes;
};

// Writer callback for luaU_dump: it appends a copy of each block to the vector passed as ud.
// Returning 0 reports success, so the dump carries on.
int collect(lua_State*, const void* p, size_t sz, void* ud) {
  auto* pieces = static_cast<std::vector<Piece>*>(ud);
  pieces->push_back(Piece{std::string(static_cast<const char*>(p), sz)});
  return 0;
}

std::vector<Piece> dumpPieces(lua_State* L, const Proto* f) {
  std::vector<Piece> pieces;
  luaU_dump(L, f, collect, &pieces);
  return pieces;
}

// Joins all the blocks into the full chunk, the form that load reads.
std::string dump(lua_State* L, const Proto* f) {
  std::string out;
  for (const Piece& p : dumpPieces(L, f)) out += p.bytes;
  return out;
}

// Deep comparison of two prototypes loaded into the same state (strings are
// interned, so equal strings are the same object).
void expectSameProto(const Proto* a, const Proto* b, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(a->source, b->source);
  EXPECT_EQ(a->lineDefined, b->lineDefined);
  EXPECT_EQ(a->nups, b->nups);
  EXPECT_EQ(a->numparams, b->numparams);
  EXPECT_EQ(a->is_vararg, b->is_vararg);
  EXPECT_EQ(a->maxstacksize, b->maxstacksize);
  ASSERT_EQ(a->sizecode, b->sizecode);
  for (int i = 0; i < a->sizecode; i++) EXPECT_EQ(a->code[i], b->code[i]) << "pc " << i;
  ASSERT_EQ(a->sizelineinfo, b->sizelineinfo);
  for (int i = 0; i < a->sizelineinfo; i++) EXPECT_EQ(a->lineinfo[i], b->lineinfo[i]);
  ASSERT_EQ(a->sizelocvars, b->sizelocvars);
  for (int i = 0; i < a->sizelocvars; i++) {
    EXPECT_EQ(a->locvars[i].varname, b->locvars[i].varname);
    EXPECT_EQ(a->locvars[i].startpc, b->locvars[i].startpc);
    EXPECT_EQ(a->locvars[i].endpc, b->locvars[i].endpc);
  }
  ASSERT_EQ(a->sizeupvalues, b->sizeupvalues);
  for (int i = 0; i < a->sizeupvalues; i++) EXPECT_EQ(a->upvalues[i], b->upvalues[i]);
  ASSERT_EQ(a->sizek, b->sizek);
  for (int i = 0; i < a->sizek; i++) {
    ASSERT_EQ(ttype(&a->k[i]), ttype(&b->k[i])) << "constant " << i;
    // Numbers are compared bit for bit. A NaN then matches itself and -0 is told apart from 0,
    // neither of which == would do.
    if (ttisnumber(&a->k[i])) {
      EXPECT_EQ(std::memcmp(&a->k[i].value.n, &b->k[i].value.n, sizeof(lua_Number)), 0) << "constant " << i;
    } else if (!ttisnil(&a->k[i])) {
      EXPECT_EQ(a->k[i].value.gc, b->k[i].value.gc) << "constant " << i;
    }
  }
  ASSERT_EQ(a->sizep, b->sizep);
  // where grows a path of child indices such as src/0/1, so a failure names the nested function.
  for (int i = 0; i < a->sizep; i++) expectSameProto(a->p[i], b->p[i], where + "/" + std::to_string(i));
}

const char* const kCorpus[] = {
    // every constant kind: nil, numbers, strings (with a zero byte), wide strings
    "local a, b = nil, 1\n"
    "if a == nil then b = -2.5 + 1e300 + 0xFFFFFFFF end\n"
    "local s = 'text\\0with zero' .. [[long\nstring]]\n"
    "local w = L\"wide \\x263A\\0 \\xFFFF\"\n"
    "return a, b, s, w, L\"\", ''\n",
    // nested functions, upvalues, varargs, methods, loops, tables
    "local t = {&4 &8 1, 2, 3, x = 'y', [L\"k\"] = 4}\n"
    "function t:m(a, ...) local n = arg.n return function() return self, a, n end end\n"
    "for i = 1, 10 do if i & 1 == 0 then continue end t[i] = i ^ 3 end\n"
    "for k, v in pairs(t) do while k do break end end\n"
    "local function rec(n) if n > 0 then return rec(n - 1) end return 0 end\n"
    "repeat local q = function() return rec end until q\n"
    "return t:m(1, 2, 3)\n",
    // an empty chunk
    "",
};

// Each source is compiled, dumped, reloaded and compared field by field with the original.
TEST(Dump, RoundTripGivesIdenticalPrototypes) {
  for (const char* src : kCorpus) {
    fe::State st;
    fe::Loaded a = fe::load(st.L, src);
    ASSERT_EQ(a.status, 0) << a.error;
    const std::string chunk = dump(st.L, a.proto);
    fe::Loaded b = fe::load(st.L, chunk);
    ASSERT_EQ(b.status, 0) << b.error;
    expectSameProto(a.proto, b.proto, src);
    // dumping the loaded prototype again gives the same bytes
    EXPECT_EQ(dump(st.L, b.proto), chunk);
    // a reader that delivers single bytes sees the same chunk
    fe::Loaded c = fe::load(st.L, chunk, "=t", 1);
    ASSERT_EQ(c.status, 0) << c.error;
    expectSameProto(a.proto, c.proto, src);
  }
}

// Checks the header bytes and also how the dumper splits them: the signature in one call, then ten
// single bytes, then the test number.
TEST(Dump, HeaderBytesAndWriterCalls) {
  fe::State st;
  fe::Loaded a = fe::load(st.L, "return 1", "=src");
  ASSERT_EQ(a.status, 0) << a.error;
  std::vector<Piece> pieces = dumpPieces(st.L, a.proto);
  ASSERT_GE(pieces.size(), 13u);
  EXPECT_EQ(pieces[0].bytes, std::string("\x1BLua", 4));
  // Version, then byte order (1 here; ChunkRewriter writes 0 for the other order), then the sizes
  // of int, size_t and Instruction, the bit widths of OP, A, B and C, and the size of a number.
  // These are offsets 4 to 13, checked one by one in the LoadErrors table.
  const unsigned char headerBytes[] = {0x50, 1, 4, 4, 4, 6, 8, 9, 9, 8};
  for (int i = 0; i < 10; i++) {
    ASSERT_EQ(pieces[1 + i].bytes.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(pieces[1 + i].bytes[0]), headerBytes[i]) << i;
  }
  // The bytes of LUAC_TESTNUMBER as stored on this host, the same bytes that header() appends.
  EXPECT_EQ(pieces[11].bytes, std::string("\xB6\x09\x93\x68\xE7\xF5\x7D\x41", 8));
  // the main function's source: size then bytes
  EXPECT_EQ(pieces[12].bytes, std::string("\x05\0\0\0", 4));
  // The size 5 above counts these four characters plus the closing zero.
  EXPECT_EQ(pieces[13].bytes, std::string("=src\0", 5));
  // line defined, then the four bytes in calls of their own
  EXPECT_EQ(pieces[14].bytes.size(), 4u);
  for (int i = 15; i < 19; i++) EXPECT_EQ(pieces[i].bytes.size(), 1u);
  // the code vector: its count, then all instructions in one call
  const Piece& code = pieces.back();
  // Each instruction takes four bytes, matching the Instruction size in the header.
  EXPECT_EQ(code.bytes.size(), static_cast<size_t>(a.proto->sizecode) * 4);
  EXPECT_EQ(std::memcmp(code.bytes.data(), a.proto->code, code.bytes.size()), 0);
}

TEST(Dump, WideStringConstantLayout) {
  fe::State st;
  fe::Loaded a = fe::load(st.L, "return L\"\\x263Ab\"");
  ASSERT_EQ(a.status, 0) << a.error;
  const std::string chunk = dump(st.L, a.proto);
  // Type byte 9, then a unit count of 3 that includes a closing zero unit, then 16-bit
  // little-endian units: 0x263A as 3A 26, 'b' as 62 00, and the zero. find is used because the
  // constant sits among other bytes of the chunk.
  const std::string expected("\x09\x03\0\0\0\x3A\x26\x62\0\0\0", 11);
  EXPECT_NE(chunk.find(expected), std::string::npos);
}

// Rewrites a little-endian chunk in big-endian order (byte-order byte 0),
// optionally leaving out the debug information.
class ChunkRewriter {
 public:
  // in is held by reference and must outlive run().
  ChunkRewriter(const std::string& in, bool strip) : in_(in), strip_(strip) {}

  // Copies the 22-byte header, sets the order byte to 0 and reverses the test number at offsets 14
  // to 21, then walks the main record. The final check shows the walk used every input byte.
  std::string run() {
    out_ = in_.substr(0, 22);
    out_[5] = 0;
    std::string num = in_.substr(14, 8);
    out_.replace(14, 8, std::string(num.rbegin(), num.rend()));
    pos_ = 22;
    function();
    EXPECT_EQ(pos_, in_.size());
    return out_;
  }

 private:
  // Reads 4 bytes in host order, which is the chunk's own order only on a little-endian host.
  uint32_t peek32() const {
    uint32_t v;
    std::memcpy(&v, in_.data() + pos_, 4);
    return v;
  }
  // Consumes one word and, when emit is set, writes it reversed. The value is returned in the
  // input's order so callers can use it as a count.
  uint32_t word(bool emit = true) {
    uint32_t v = peek32();
    if (emit) {
      std::string w = in_.substr(pos_, 4);
      out_ += std::string(w.rbegin(), w.rend());
    }
    pos_ += 4;
    return v;
  }
  void bytes(size_t n, bool emit = true) {
    if (emit) out_ += in_.substr(pos_, n);
    pos_ += n;
  }
  // A string is its size word followed by that many bytes, the zero included.
  void string(bool emit = true) {
    uint32_t n = word(emit);
    bytes(n, emit);
  }
  // A count word, then n items. When stripped, the output gets a zero count and the items are read
  // but not written, so the list disappears while pos_ stays in step with the input.
  void counted(bool stripped, const std::function<void(bool)>& item) {
    uint32_t n = peek32();
    if (stripped) {
      out_ += std::string(4, '\0');
      word(false);
    } else {
      word();
    }
    for (uint32_t i = 0; i < n; i++) item(!stripped);
  }
  // Walks one function record in the order the dumper writes it. The four single bytes need no
  // swapping.
  void function() {
    string();
    word();       // line defined
    bytes(4);     // nups, params, vararg, stack
    counted(strip_, [&](bool emit) { word(emit); });  // lines
    counted(strip_, [&](bool emit) {                   // locals
      string(emit);
      word(emit);
      word(emit);
    });
    counted(strip_, [&](bool emit) { string(emit); });  // upvalue names
    // Constants and code are never stripped. Numbers reverse all 8 bytes, strings keep their bytes
    // behind a swapped size word, and wide strings swap each 16-bit unit. Any other type, such as
    // nil, is just its type byte.
    counted(false, [&](bool) {                          // constants
      const int type = static_cast<unsigned char>(in_[pos_]);
      bytes(1);
      if (type == LUA_TNUMBER) {
        std::string n = in_.substr(pos_, 8);
        out_ += std::string(n.rbegin(), n.rend());
        pos_ += 8;
      } else if (type == LUA_TSTRING) {
        string();
      } else if (type == LUA_TWSTRING) {
        uint32_t units = word();
        for (uint32_t i = 0; i < units; i++) {
          out_ += in_[pos_ + 1];
          out_ += in_[pos_];
          pos_ += 2;
        }
      }
    });
    // Nested functions recurse with the same strip setting, so debug information is dropped at
    // every level.
    counted(false, [&](bool) { function(); });  // nested functions
    // Instructions are words and are reversed one at a time.
    counted(false, [&](bool) { word(); });      // code
  }

  const std::string& in_;
  bool strip_;
  std::string out_;
  size_t pos_ = 0;
};

TEST(Dump, ByteSwappedChunkLoadsToTheSamePrototype) {
  for (const char* src : kCorpus) {
    fe::State st;
    fe::Loaded a = fe::load(st.L, src);
    ASSERT_EQ(a.status, 0) << a.error;
    const std::string chunk = dump(st.L, a.proto);
    const std::string swapped = ChunkRewriter(chunk, false).run();
    // ASSERT_NE proves the rewrite changed something, and byte 5 being 0 marks the other order;
    // the loaded prototype must still match.
    ASSERT_NE(swapped, chunk);
    EXPECT_EQ(swapped[5], 0);
    fe::Loaded b = fe::load(st.L, swapped);
    ASSERT_EQ(b.status, 0) << b.error;
    expectSameProto(a.proto, b.proto, src);
  }
}

TEST(Dump, ChunkWithoutDebugInformationLoads) {
  fe::State st;
  fe::Loaded a = fe::load(st.L, kCorpus[1]);
  ASSERT_EQ(a.status, 0) << a.error;
  const std::string stripped = ChunkRewriter(dump(st.L, a.proto), true).run();
  fe::Loaded b = fe::load(st.L, stripped);
  ASSERT_EQ(b.status, 0) << b.error;
  EXPECT_EQ(b.proto->sizelineinfo, 0);
  EXPECT_EQ(b.proto->sizelocvars, 0);
  EXPECT_EQ(b.proto->sizecode, a.proto->sizecode);
  ASSERT_EQ(b.proto->sizep, a.proto->sizep);
  // The upvalue names are gone, but nups comes from its own byte, so closures keep their upvalue
  // count.
  EXPECT_EQ(b.proto->p[0]->sizeupvalues, 0);
  EXPECT_EQ(b.proto->p[0]->nups, a.proto->p[0]->nups);
}

TEST(Dump, ChunkWithoutDebugInformationRuns) {
  fe::State st;
  lua_State* L = st.L;
  // f(2, 1, 2, up) has a = 2 and arg holding 1, 2 and 3, so s = 6 and the closure returns 6 * 2 +
  // 3 = 15.
  fe::Loaded a = fe::load(L,
                          "local up = 3\n"
                          "local function f(a, ...) local s = 0 for i = 1, arg.n do s = s + arg[i] end "
                          "return function() return s * a + up end end\n"
                          "return f(2, 1, 2, up)()");
  ASSERT_EQ(a.status, 0) << a.error;
  const std::string stripped = ChunkRewriter(dump(L, a.proto), true).run();
  // Loaded with lua_load directly and then called, to show that stripped code runs and does not
  // merely load.
  fe::StringReader r{&stripped};
  ASSERT_EQ(lua_load(L, fe::readString, &r, "=stripped"), 0) << lua_tostring(L, -1);
  ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << lua_tostring(L, -1);
  EXPECT_EQ(lua_tonumber(L, -1), 15);
}

// Writes v in host order, so the hand-built chunks below match the dumper's little-endian form
// only on a little-endian host.
std::string le32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// The same 22 bytes the dumper writes: the signature, the ten bytes checked in
// HeaderBytesAndWriterCalls, then the test number.
std::string header() {
  std::string h("\x1BLua\x50\x01\x04\x04\x04\x06\x08\x09\x09\x08", 14);
  lua_Number x = LUAC_TESTNUMBER;
  h.append(reinterpret_cast<const char*>(&x), 8);
  return h;
}

// A function record with no debug information whose body is `body`
// (constants and nested functions) followed by a single RETURN.
std::string function(const std::string& source, const std::string& constants, const std::string& nested,
                     uint8_t nups = 0, uint8_t params = 0, uint8_t stack = 2) {
  // source must already carry its size word, and constants and nested must each start with their
  // own count. Line defined and vararg are 0, and the three zero counts leave out every debug
  // list. The code is a count of 1 and a single RETURN, the form lastInstructionNotReturn shows
  // the loader insists on.
  std::string f = source + le32(0);
  f += static_cast<char>(nups);
  f += static_cast<char>(params);
  f += '\0';
  f += static_cast<char>(stack);
  f += le32(0) + le32(0) + le32(0);  // lines, locals, upvalue names
  f += constants + nested;
  f += le32(1) + le32(CREATE_ABC(OP_RETURN, 0, 1, 0));
  return f;
}

std::string chunkWith(const std::string& constants) {
  // The main function is named "=c", whose size 3 includes the zero. It has the given constants
  // and a nested count of 0.
  return header() + function(le32(3) + std::string("=c\0", 3), constants, le32(0));
}

struct LoadErrorCase {
  const char* name;
  std::function<std::string(const std::string&)> edit;  // from a valid chunk
  std::string error;
};

class LoadErrors : public ::testing::TestWithParam<LoadErrorCase> {};

// Each case edits the dump of a small two-function chunk. Load must fail with a run-time status
// and exactly the given message, where "t" is the chunk name "=t" without its '='.
TEST_P(LoadErrors, Message) {
  fe::State st;
  fe::Loaded a = fe::load(st.L, "local x = function(a) return a end return x", "=src");
  ASSERT_EQ(a.status, 0) << a.error;
  const std::string chunk = GetParam().edit(dump(st.L, a.proto));
  fe::Loaded b = fe::load(st.L, chunk, "=t");
  EXPECT_EQ(b.status, LUA_ERRRUN);
  EXPECT_EQ(b.error, GetParam().error);
}

// Takes the string by value and returns the edited copy.
std::string setByte(std::string s, size_t at, char v) {
  s[at] = v;
  return s;
}

// Offsets follow the header layout: 2 lies in the signature, 4 is the version, 6 to 13 are the
// sizes and 14 to 21 the test number. The version byte appears in messages as major.minor, so 0x51
// reads as 5.1. A source size of 0xFFFFFFFE is refused as an allocation, while 0x7FFFFFF0 with
// three bytes behind it runs out of input.
INSTANTIATE_TEST_SUITE_P(
    Dump, LoadErrors,
    ::testing::Values(
        LoadErrorCase{"badSignature", [](const std::string& c) { return setByte(c, 2, 'X'); }, "bad signature in t"},
        LoadErrorCase{"tooNew", [](const std::string& c) { return setByte(c, 4, 0x51); },
                      "t too new: read version 5.1; expected at most 5.0"},
        LoadErrorCase{"tooOld", [](const std::string& c) { return setByte(c, 4, 0x40); },
                      "t too old: read version 4.0; expected at least 5.0"},
        LoadErrorCase{"intSize", [](const std::string& c) { return setByte(c, 6, 8); },
                      "virtual machine mismatch in t: size of int is 4 but read 8"},
        LoadErrorCase{"sizeSize", [](const std::string& c) { return setByte(c, 7, 8); },
                      "virtual machine mismatch in t: size of size_t is 4 but read 8"},
        LoadErrorCase{"instructionSize", [](const std::string& c) { return setByte(c, 8, 8); },
                      "virtual machine mismatch in t: size of Instruction is 4 but read 8"},
        LoadErrorCase{"opBits", [](const std::string& c) { return setByte(c, 9, 7); },
                      "virtual machine mismatch in t: size of OP is 6 but read 7"},
        LoadErrorCase{"aBits", [](const std::string& c) { return setByte(c, 10, 9); },
                      "virtual machine mismatch in t: size of A is 8 but read 9"},
        LoadErrorCase{"bBits", [](const std::string& c) { return setByte(c, 11, 8); },
                      "virtual machine mismatch in t: size of B is 9 but read 8"},
        LoadErrorCase{"cBits", [](const std::string& c) { return setByte(c, 12, 8); },
                      "virtual machine mismatch in t: size of C is 9 but read 8"},
        LoadErrorCase{"numberSize", [](const std::string& c) { return setByte(c, 13, 4); },
                      "virtual machine mismatch in t: size of number is 8 but read 4"},
        LoadErrorCase{"numberFormat", [](const std::string& c) { return setByte(c, 21, 0x42); },
                      "unknown number format in t"},
        LoadErrorCase{"numberFormatNaN", [](const std::string& c) {
                        std::string s = c;
                        lua_Number nan = std::numeric_limits<lua_Number>::quiet_NaN();
                        // A NaN can never compare equal to the test number, so it is refused like
                        // any other wrong value.
                        std::memcpy(&s[14], &nan, 8);
                        return s;
                      },
                      "unknown number format in t"},
        LoadErrorCase{"truncatedAfterHeader", [](const std::string& c) { return c.substr(0, 22); },
                      "unexpected end of file in t"},
        LoadErrorCase{"truncatedInHeader", [](const std::string& c) { return c.substr(0, 9); },
                      "unexpected end of file in t"},
        LoadErrorCase{"truncatedInCode", [](const std::string& c) { return c.substr(0, c.size() - 1); },
                      "unexpected end of file in t"},
        LoadErrorCase{"negativeLineDefined",
                      [](const std::string& c) {
                        std::string s = c;
                        const size_t at = 22 + 4 + 5;  // after the main source "=src\0"
                        // 0x80000000 is negative as a 32-bit int, and the reader refuses it.
                        s.replace(at, 4, le32(0x80000000u));
                        return s;
                      },
                      "bad integer in t"},
        LoadErrorCase{"hugeSourceString",
                      [](const std::string& c) { return c.substr(0, 22) + le32(0xFFFFFFFEu) + "x"; },
                      "memory allocation error: block too big"},
        LoadErrorCase{"lyingSourceSize",
                      [](const std::string& c) { return c.substr(0, 22) + le32(0x7FFFFFF0u) + "abc"; },
                      "unexpected end of file in t"},
        LoadErrorCase{"lyingLineCount",
                      [](const std::string& c) {
                        return c.substr(0, 22) + le32(0) + le32(0) + std::string(4, '\2') + le32(0x7FFFFFFFu);
                      },
                      "unexpected end of file in t"}),
    [](const ::testing::TestParamInfo<LoadErrorCase>& info) { return std::string(info.param.name); });

struct BodyErrorCase {
  const char* name;
  std::string chunk;
  std::string error;
};

class LoadBodyErrors : public ::testing::TestWithParam<BodyErrorCase> {};

// These chunks are built by hand, so no valid chunk is dumped first.
TEST_P(LoadBodyErrors, Message) {
  fe::State st;
  fe::Loaded b = fe::load(st.L, GetParam().chunk, "=t");
  EXPECT_EQ(b.status, LUA_ERRRUN);
  EXPECT_EQ(b.error, GetParam().error);
}

// Nests depth records, each outer one listing one nested function; every source has size 0. For
// example depth 3 gives main, one child and one grandchild.
std::string nestedChunk(int depth) {
  std::string f = function(le32(0), le32(0), le32(0));
  for (int i = 1; i < depth; i++) f = function(le32(0), le32(0), le32(1) + f);
  return header() + f;
}

// String sizes count the closing zero, so a size of 0 (type 4) or a unit count of 0 (type 9)
// cannot hold a valid string. A constant count of 0x7FFFFFFF with three bytes behind it runs out
// of input.
INSTANTIATE_TEST_SUITE_P(
    Dump, LoadBodyErrors,
    ::testing::Values(
        BodyErrorCase{"badConstantType", chunkWith(le32(1) + "\x07"), "bad constant type (7) in t"},
        BodyErrorCase{"emptyStringConstant", chunkWith(le32(1) + "\x04" + le32(0)), "bad constant in t"},
        BodyErrorCase{"emptyWideConstant", chunkWith(le32(1) + "\x09" + le32(0)), "bad constant in t"},
        BodyErrorCase{"hugeWideConstant", chunkWith(le32(1) + "\x09" + le32(0x80000000u)),
                      "memory allocation error: block too big"},
        BodyErrorCase{"lyingConstantCount",
                      header() + le32(0) + le32(0) + std::string("\0\0\0\2", 4) + le32(0) + le32(0) + le32(0) +
                          le32(0x7FFFFFFFu) + std::string(3, '\0'),
                      "unexpected end of file in t"},
        BodyErrorCase{"badNupvalues",
                      header() + [] {
                        // nups is 2 and stack 2, with empty lines and locals, then a single
                        // upvalue name "up" of size 3. The name count 1 is checked against nups 2
                        // and fails before the rest of the record, which is missing anyway.
                        std::string f = le32(0) + le32(0) + std::string("\x02\0\0\x02", 4) + le32(0) + le32(0);
                        return f + le32(1) + le32(3) + "up\0";
                      }(),
                      "bad nupvalues in t: read 1; expected 2"},
        BodyErrorCase{"parametersBeyondStack", header() + function(le32(0), le32(0), le32(0), 0, 3, 2), "bad code in t"},
        BodyErrorCase{"nestingTooDeep", nestedChunk(201), "bad code in t"},
        BodyErrorCase{"lastInstructionNotReturn",
                      [] {
                        std::string c = header() + function(le32(0), le32(0), le32(0));
                        // The last 4 bytes are the RETURN. Putting a MOVE there leaves code that
                        // does not end in a return.
                        return c.substr(0, c.size() - 4) + le32(CREATE_ABC(OP_MOVE, 0, 1, 0));
                      }(),
                      "bad code in t"},
        BodyErrorCase{"emptyCode",
                      [] {
                        std::string c = header() + function(le32(0), le32(0), le32(0));
                        // Dropping 8 bytes removes the count and the RETURN. The new count 0
                        // leaves no code at all.
                        return c.substr(0, c.size() - 8) + le32(0);
                      }(),
                      "bad code in t"}),
    [](const ::testing::TestParamInfo<BodyErrorCase>& info) { return std::string(info.param.name); });

// 200 levels load while 201 are refused, so the limit sits exactly between them.
TEST(Dump, NestingAtTheLimitLoads) {
  fe::State st;
  fe::Loaded b = fe::load(st.L, nestedChunk(200), "=t");
  EXPECT_EQ(b.status, 0) << b.error;
}

// A source size of 0 stores no name. The main function gets "=?", and nested functions share their
// parent's source object, checked by pointer.
TEST(Dump, MissingMainSourceGetsAPlaceholder) {
  fe::State st;
  fe::Loaded b = fe::load(st.L, nestedChunk(3), "=t");
  ASSERT_EQ(b.status, 0) << b.error;
  EXPECT_STREQ(getstr(b.proto->source), "=?");
  EXPECT_EQ(b.proto->p[0]->source, b.proto->source);
  EXPECT_EQ(b.proto->p[0]->p[0]->source, b.proto->source);
}

TEST(Dump, ChunkNamesInMessages) {
  // A header alone: load reads it and then runs out of input at the function record.
  const std::string truncated = header();
  // A name starting with the signature is shown as "binary string", a leading '=' or '@' is
  // dropped, and any other name is shown as it is.
  const std::pair<const char*, const char*> names[] = {
      {"\x1BLua", "unexpected end of file in binary string"},
      {"=x", "unexpected end of file in x"},
      {"@dir/f.luc", "unexpected end of file in dir/f.luc"},
      {"plain", "unexpected end of file in plain"}};
  for (const auto& [name, msg] : names) {
    fe::State st;
    fe::Loaded b = fe::load(st.L, truncated, name);
    EXPECT_EQ(b.status, LUA_ERRRUN);
    EXPECT_EQ(b.error, msg);
  }
}

// Random byte changes and truncations of valid chunks are rejected or loaded,
// never crash or over-read (the sanitizers watch this test).
TEST(Dump, CorruptedChunksNeverCrash) {
  // Six chunks in all, each corpus entry dumped plus its byte-swapped form, so the loop makes 3600
  // loads.
  fe::State st;
  std::vector<std::string> chunks;
  for (const char* src : kCorpus) {
    fe::Loaded a = fe::load(st.L, src);
    ASSERT_EQ(a.status, 0) << a.error;
    chunks.push_back(dump(st.L, a.proto));
    chunks.push_back(ChunkRewriter(chunks.back(), false).run());
  }
  // A fixed seed means every run tries the same inputs.
  std::mt19937 rng(20261214);
  int loaded = 0, rejected = 0;
  for (const std::string& chunk : chunks) {
    for (int round = 0; round < 600; round++) {
      std::string bad = chunk;
      // Mode 0 only changes bytes, mode 1 only truncates, and mode 2 does both.
      const int mode = round % 3;
      if (mode != 1) {  // flip bytes (keep the first, so it stays a binary chunk)
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < flips; i++) {
          size_t at = 1 + rng() % (bad.size() - 1);
          // A quarter of the writes are 0xFF, so a hit on a size word often turns it huge and
          // reaches the allocation and end-of-file checks.
          bad[at] = static_cast<char>(rng() % 4 == 0 ? 0xFF : rng() & 0xFF);
        }
      }
      // Keeps between 1 and the full size in bytes, so the first byte always remains.
      if (mode != 0) bad.resize(1 + rng() % bad.size());  // truncate
      // Each load gets a fresh state, so whatever one load leaves behind cannot affect the next.
      fe::State fresh;
      // The reader hands out blocks of 1 to 64 bytes, so reads cross block edges at varied places.
      fe::Loaded r = fe::load(fresh.L, bad, "=fuzz", 1 + rng() % 64);
      // A chunk that still loads is dumped again, which runs the writer over whatever the loader
      // accepted.
      if (r.status == 0) {
        loaded++;
        (void)dump(fresh.L, r.proto);
      } else {
        rejected++;
        // A huge size can surface as a memory error instead of a load error, so both statuses are
        // allowed.
        EXPECT_TRUE(r.status == LUA_ERRRUN || r.status == LUA_ERRMEM) << r.status << " " << r.error;
      }
    }
  }
  // At least one refusal shows the changes reached fields the loader checks.
  EXPECT_GT(rejected, 0);
  EXPECT_GT(loaded + rejected, 0);
}

}  // namespace
