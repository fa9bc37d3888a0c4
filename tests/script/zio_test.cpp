// Input streams: block refills, look-ahead and block reads.
#include <gtest/gtest.h>

#include "fe_harness.h"
#include "zio.h"

namespace {

// Delivers a fixed list of blocks.
struct Blocks {
  std::vector<std::string> blocks;
  size_t next = 0;
};

const char* readBlocks(lua_State*, void* ud, size_t* size) {
  auto* b = static_cast<Blocks*>(ud);
  if (b->next >= b->blocks.size()) return nullptr;
  const std::string& s = b->blocks[b->next++];
  *size = s.size();
  return s.data();
}

TEST(Zio, LookaheadDoesNotConsume) {
  Blocks b{{"ab", "c"}};
  ZIO z;
  luaZ_init(&z, readBlocks, &b, "=z");
  EXPECT_EQ(z.twobyte, 0);
  EXPECT_EQ(luaZ_lookahead(&z), 'a');
  EXPECT_EQ(zgetc(&z), 'a');
  EXPECT_EQ(zgetc(&z), 'b');
  EXPECT_EQ(luaZ_lookahead(&z), 'c');  // refills
  EXPECT_EQ(zgetc(&z), 'c');
  EXPECT_EQ(luaZ_lookahead(&z), EOZ);
  EXPECT_EQ(zgetc(&z), EOZ);
}

TEST(Zio, Lookahead16NeedsTwoBytesInTheCurrentBlock) {
  {
    Blocks b{{"\xFF\xFE", "x"}};
    ZIO z;
    luaZ_init(&z, readBlocks, &b, "=z");
    EXPECT_EQ(luaZ_lookahead16(&z), 0xFEFF);
    EXPECT_EQ(zgetc(&z), 0xFF);  // not consumed by the look-ahead
  }
  {
    Blocks b{{"\xFF", "\xFE"}};
    ZIO z;
    luaZ_init(&z, readBlocks, &b, "=z");
    EXPECT_EQ(luaZ_lookahead16(&z), EOZ);
    EXPECT_EQ(zgetc(&z), 0xFF);
    EXPECT_EQ(luaZ_lookahead16(&z), EOZ);  // the refilled block holds one byte too
    EXPECT_EQ(zgetc(&z), 0xFE);
  }
  {
    Blocks b{{"a", "bc"}};
    ZIO z;
    luaZ_init(&z, readBlocks, &b, "=z");
    EXPECT_EQ(zgetc(&z), 'a');
    EXPECT_EQ(luaZ_lookahead16(&z), 'b' | ('c' << 8));  // refills first
  }
  Blocks empty{{}};
  ZIO z;
  luaZ_init(&z, readBlocks, &empty, "=z");
  EXPECT_EQ(luaZ_lookahead16(&z), EOZ);
}

TEST(Zio, ReadAcrossBlocksReportsMissingBytes) {
  Blocks b{{"abc", "", "de"}};  // an empty block ends the stream
  ZIO z;
  luaZ_init(&z, readBlocks, &b, "=z");
  char out[8] = {};
  EXPECT_EQ(luaZ_read(&z, out, 2), 0u);
  EXPECT_EQ(std::string(out, 2), "ab");
  EXPECT_EQ(luaZ_read(&z, out, 4), 3u);  // one byte left before the end
  EXPECT_EQ(out[0], 'c');
  Blocks c{{"ab", "cd", "ef"}};
  luaZ_init(&z, readBlocks, &c, "=z");
  EXPECT_EQ(zgetc(&z), 'a');
  EXPECT_EQ(luaZ_read(&z, out, 5), 0u);
  EXPECT_EQ(std::string(out, 5), "bcdef");
  EXPECT_EQ(luaZ_read(&z, out, 1), 1u);
}

TEST(Zio, ByteOrderMarkSelectsTwoByteSource) {
  fe::State st;
  std::string src("\xFF\xFE", 2);
  for (char c : std::string("return L\"\\x263A\" .. 'x'")) {
    src += c;
    src += '\0';
  }
  fe::Loaded r = fe::load(st.L, src);
  ASSERT_EQ(r.status, 0) << r.error;
  ASSERT_GE(r.proto->sizek, 2);
  EXPECT_EQ(ttype(&r.proto->k[0]), LUA_TWSTRING);
  // a one-byte chunk that happens to start with FF is not two-byte text
  fe::Loaded bad = fe::load(st.L, std::string("\xFF", 1));
  EXPECT_EQ(bad.error, "t:1: invalid wide char near `char(255)'");
}

}  // namespace
