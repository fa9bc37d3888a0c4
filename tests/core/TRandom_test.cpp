/*
 * Pins TRandom to the std::mt19937 output stream and to fixed values for array seeding. It also
 * checks that NextReal53 and Range derive their results from the raw 32-bit draws, in a set order,
 * and stay within their ranges.
 */
#include <gtest/gtest.h>

#include <random>

#include <cstdint>

#include "base/TRandom.h"

namespace {

TEST(TRandomTest, SeedMatchesStandardEngine) {
  TRandom r;
  r.Seed(5489);
  std::mt19937 ref(5489);
  // The literal is the first output. ref is advanced once so that the loop compares outputs 1 to
  // 999 in step.
  EXPECT_EQ(r.NextUInt32(), 3499211612u);
  ref();
  for (int i = 1; i < 1000; ++i) ASSERT_EQ(r.NextUInt32(), ref()) << "output " << i;
  // Reseeding restarts the sequence.
  r.Seed(5489);
  EXPECT_EQ(r.NextUInt32(), 3499211612u);
}

TEST(TRandomTest, SeedByArrayReferenceOutput) {
  const uint32_t key[4] = {0x123, 0x234, 0x345, 0x456};
  TRandom r;
  r.SeedByArray(key, 4);
  EXPECT_EQ(r.NextUInt32(), 1067595299u);
  EXPECT_EQ(r.NextUInt32(), 955945823u);
  EXPECT_EQ(r.NextUInt32(), 477289528u);
  EXPECT_EQ(r.NextUInt32(), 4107218783u);
  EXPECT_EQ(r.NextUInt32(), 4228976476u);
}

TEST(TRandomTest, DefaultKeyIsDeterministic) {
  TRandom a, b;
  // A default-constructed TRandom must draw the same 700 outputs as one seeded with this four-word
  // key.
  const uint32_t key[4] = {0xD4C4CF4B, 0x3E2019A7, 0xE6489797, 0x5746FCB5};
  b.SeedByArray(key, 4);
  for (int i = 0; i < 700; ++i) ASSERT_EQ(a.NextUInt32(), b.NextUInt32());
}

TEST(TRandomTest, Real53DrawOrderAndRange) {
  TRandom a, b;
  a.Seed(42);
  b.Seed(42);
  // NextReal53 takes the top 27 bits of the first draw and the top 26 bits of the second, in that
  // order. The first times 2^26 plus the second, divided by 2^53, gives a 53-bit value in [0, 1).
  uint32_t first = b.NextUInt32() >> 5, second = b.NextUInt32() >> 6;
  EXPECT_DOUBLE_EQ(a.NextReal53(), (first * 67108864.0 + second) / 9007199254740992.0);
  for (int i = 0; i < 10000; ++i) {
    double d = a.NextReal53();
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
}

TEST(TRandomTest, RangeDraw) {
  TRandom r;
  r.Seed(7);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(r.Range(5, 5), 5);
  bool seen[4] = {};
  for (int i = 0; i < 2000; ++i) {
    int v = r.Range(-1, 2);
    ASSERT_GE(v, -1);
    ASSERT_LE(v, 2);
    seen[v + 1] = true;
  }
  for (bool s : seen) EXPECT_TRUE(s) << "high is included";
  TRandom a, b;
  a.Seed(9);
  b.Seed(9);
  // Range scales one NextReal53 by high - low + 1 and adds low. Here that is 10 + floor(d * 10),
  // so d = 0.95 gives 19.
  EXPECT_EQ(a.Range(10, 19), 10 + static_cast<int>(b.NextReal53() * 10));
  // The widest range spans all 2^32 values without overflowing: low plus the scaled draw.
  bool negative = false, positive = false;
  for (int i = 0; i < 1000; ++i) {
    const int v = a.Range(-2147483647 - 1, 2147483647);
    // The expected value is formed in 64 bits, because low plus the draw scaled by 2^32 does not
    // fit in an int.
    const int64_t expect = INT64_C(-2147483648) + static_cast<int64_t>(b.NextReal53() * 4294967296.0);
    ASSERT_EQ(v, expect) << "draw " << i;
    negative |= v < -1000000;
    positive |= v > 1000000;
  }
  EXPECT_TRUE(negative && positive) << "both halves of the range are drawn";
}

}  // namespace
