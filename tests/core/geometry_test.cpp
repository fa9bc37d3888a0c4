/*
 * Unit tests that pin the conventions of the geometry value types: half-open rectangle
 * containment, union and intersection, vector arithmetic and conversions, row-vector 3×3
 * transforms and their composition order, the perspective matrix layout, and packing float colours
 * into 32-bit ARGB. Each test checks fixed inputs against hand-computed outputs, so a changed
 * convention fails a specific case.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "base/geometry.h"

namespace {

// Contains treats the right and bottom values as exclusive, so (10,5) and (5,20) fall outside a
// 10×20 rectangle while (9,19) is inside. A zero-size rectangle does not contain even its own
// corner.
TEST(TRectTest, ContainsEdges) {
  TRect r(0, 0, 10, 20);
  struct P { int x, y; bool in; };
  for (auto p : {P{0, 0, true}, P{9, 19, true}, P{10, 5, false}, P{5, 20, false}, P{-1, 5, false},
                 P{5, -1, false}, P{0, 19, true}, P{10, 20, false}}) {
    EXPECT_EQ(r.Contains(p.x, p.y), p.in) << p.x << "," << p.y;
  }
  EXPECT_FALSE(TRect(5, 5, 5, 5).Contains(5, 5));
}

// The four constructor values act as left, top, right and bottom. A union takes the smaller
// left/top and the larger right/bottom. An intersection takes the larger left/top and the smaller
// right/bottom without clamping, so disjoint inputs give the inverted TRect(20,20,10,10) rather
// than an empty rectangle.
TEST(TRectTest, UnionAndIntersection) {
  struct Case { TRect a, b, uni, inter; };
  const Case cases[] = {
      {TRect(0, 0, 10, 10), TRect(20, 20, 30, 30), TRect(0, 0, 30, 30), TRect(20, 20, 10, 10)},
      {TRect(0, 0, 10, 10), TRect(5, 5, 20, 8), TRect(0, 0, 20, 10), TRect(5, 5, 10, 8)},
      {TRect(0, 0, 10, 10), TRect(2, 2, 4, 4), TRect(0, 0, 10, 10), TRect(2, 2, 4, 4)},
      // An empty rectangle gets no special treatment in a union.
      {TRect(0, 0, 0, 0), TRect(5, 5, 8, 8), TRect(0, 0, 8, 8), TRect(5, 5, 0, 0)},
      {TRect(-5, -5, 0, 0), TRect(0, 0, 5, 5), TRect(-5, -5, 5, 5), TRect(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    TRect u, i;
    u.SetUnion(c.a, c.b);
    i.SetIntersection(c.a, c.b);
    EXPECT_EQ(u, c.uni);
    EXPECT_EQ(i, c.inter);
  }
  // The target may be one of the inputs.
  TRect a(0, 0, 10, 10);
  // Left/top become max(0,5)=5 and right/bottom become min(10,20)=10. This only works if both
  // inputs are read before the target is written.
  a.SetIntersection(a, TRect(5, 5, 20, 20));
  EXPECT_EQ(a, TRect(5, 5, 10, 10));
}

void ExpectNear(const TVec2& v, float x, float y) {
  EXPECT_NEAR(v.x, x, 1e-5f);
  EXPECT_NEAR(v.y, y, 1e-5f);
}

// Scalars multiply from either side. The compound steps give (1,2)+(3,5)=(4,7), minus (1,1) is
// (3,6), and halved is (1.5,3). Narrowing a TVec3 drops z, and widening a TVec2 takes the extra
// component from the second argument.
TEST(TVecTest, Operators) {
  TVec2 a(1, 2), b(3, 5);
  ExpectNear(a + b, 4, 7);
  ExpectNear(a - b, -2, -3);
  ExpectNear(a * 2.0f, 2, 4);
  ExpectNear(2.0f * a, 2, 4);
  ExpectNear(-a, -1, -2);
  TVec2 c = a;
  c += b;
  c -= TVec2(1, 1);
  c *= 0.5f;
  ExpectNear(c, 1.5f, 3);
  ExpectNear(TVec2(TVec3(7, 8, 9)), 7, 8);
  TVec3 d(TVec2(1, 2), 3);
  d += TVec3(1, 1, 1);
  EXPECT_EQ(d, TVec3(2, 3, 4));
  EXPECT_EQ(TVec4(), TVec4(0, 0, 0, 0));
}

// Points multiply as row vectors on the left, and the third row holds the translation. Scale and
// Rotate change only the linear part, so they act before the kept translation. For example, (1,1)
// scaled by (2,3) is (2,3), and adding (5,7) gives (7,10). Likewise (1,0) turned a quarter is
// (0,1), and adding (4,4) gives (4,5). A default TMat3 is the identity.
TEST(TMat3Test, RotationScaleTranslation) {
  ExpectNear(TVec2(1, 0) * TMat3::MakeRotation(static_cast<float>(M_PI / 2)), 0, 1);
  TMat3 t(1, 0, 0, 0, 1, 0, 5, 7, 1);
  t.Scale(2, 3);
  ExpectNear(TVec2(1, 1) * t, 7, 10);
  EXPECT_EQ(t[2], TVec3(5, 7, 1)) << "translation row kept";

  TMat3 r(1, 0, 0, 0, 1, 0, 4, 4, 1);
  r.Rotate(static_cast<float>(M_PI / 2));
  ExpectNear(TVec2(1, 0) * r, 4, 5);
  TMat3 s;
  s.Scale(2);
  ExpectNear(TVec2(3, 4) * s, 6, 8);
}

// With row vectors, a product a*b applies a first and b second.
TEST(TMat3Test, ProductAppliesLeftThenRight) {
  TMat3 translate(1, 0, 0, 0, 1, 0, 10, 0, 1);
  TMat3 rot = TMat3::MakeRotation(static_cast<float>(M_PI / 2));
  // Translate then rotate: (1,0) -> (11,0) -> (0,11).
  ExpectNear(TVec2(1, 0) * (translate * rot), 0, 11);
  // Rotate then translate: (1,0) -> (0,1) -> (10,1).
  ExpectNear(TVec2(1, 0) * (rot * translate), 10, 1);
  TMat3 scale(2, 0, 0, 0, 3, 0, 0, 0, 1);
  TVec2 p(1.5f, -2);
  // Applying the matrices one after the other and applying their product must agree within the
  // tolerance.
  TVec2 seq = (p * scale) * translate;
  TVec2 one = p * (scale * translate);
  ExpectNear(one, seq.x, seq.y);
}

// Only the upper 2×2 blocks are multiplied: [1 2;3 4]·[2 0;0 2] = [2 4;6 8]. The third column
// comes out zero and the third row is copied from the first argument, so n's third row and column
// play no part.
TEST(TMat3Test, MulLinear) {
  TMat3 m(1, 2, 9, 3, 4, 9, 5, 6, 7);
  TMat3 n(2, 0, 8, 0, 2, 8, 8, 8, 8);
  TMat3 r = TMat3::MulLinear(m, n);
  EXPECT_EQ(r[0], TVec3(2, 4, 0));
  EXPECT_EQ(r[1], TVec3(6, 8, 0));
  EXPECT_EQ(r[2], TVec3(5, 6, 7));
}

// A default TMat4 is the identity. With near 1 and far 101, the depth terms equal far/(far−near) =
// 101/100 and −near·far/(far−near) = −101/100.
TEST(TMat4Test, Perspective) {
  TMat4 m;
  EXPECT_EQ(m[3], TVec4(0, 0, 0, 1));
  m.SetPerspective(1, 101, static_cast<float>(M_PI / 2), 0.75f, TVec2(1, 0));
  EXPECT_FLOAT_EQ(m[2].x, -10000);
  EXPECT_FLOAT_EQ(m[2].y, 0);
  EXPECT_NEAR(m[0].x, 0.75f, 1e-6f);
  EXPECT_NEAR(m[1].y, 1, 1e-6f);
  EXPECT_FLOAT_EQ(m[2].z, 101.0f / 100.0f);
  EXPECT_FLOAT_EQ(m[2].w, 1);
  EXPECT_FLOAT_EQ(m[3].z, -101.0f / 100.0f);
  EXPECT_FLOAT_EQ(m[3].w, 0);
  m.SetPerspective(1, 2, 1, 1, TVec2(0.5f, -1));
  EXPECT_FLOAT_EQ(m[2].x, -1);
  EXPECT_FLOAT_EQ(m[2].y, -10000);
}

// Channels are scaled by 255 and truncated, not rounded: 0.5 gives 127.5 → 0x7F, and 0.999 gives
// 254.745 → 0xFE. The word holds alpha in the top byte, then red, green and blue.
TEST(TColor32Test, Packing) {
  struct Case { TColor c; uint32_t argb; };
  for (auto k : {Case{TColor(1, 0.5f, 0, 1), 0xFFFF7F00u}, Case{TColor(0, 0, 0, 0), 0u},
                 Case{TColor(0.999f, 0, 1, 0.5f), 0x7FFE00FFu}, Case{TColor(0, 1, 0, 0), 0x0000FF00u}}) {
    EXPECT_EQ(TColor32(k.c).argb, k.argb);
  }
  TColor32 c(0x11223344u);
  EXPECT_EQ(c.GetAlpha(), 0x11);
  EXPECT_EQ(c.GetRed(), 0x22);
  EXPECT_EQ(c.GetGreen(), 0x33);
  EXPECT_EQ(c.GetBlue(), 0x44);
  // Setters keep only the low byte of their argument, so 0x1FF stores 0xFF and 0x100 stores 0.
  c.SetRed(0x1FF);
  EXPECT_EQ(c.argb, 0x11FF3344u);
  c.SetAlpha(0);
  c.SetBlue(0x100);
  c.SetGreen(1);
  EXPECT_EQ(c.argb, 0x00FF0100u);
  // The four-argument constructor takes red, green, blue and then alpha, and masks each to a byte
  // the same way.
  EXPECT_EQ(TColor32(0x1AB, 2, 3, 0x104).argb, 0x04AB0203u);
  EXPECT_EQ(TColor32().argb, 0u);
}

}  // namespace
