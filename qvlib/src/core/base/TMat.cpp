/*
 * Implements row-vector transforms: a point p maps to p times M, with row 2 carrying the
 * translation, so a product A*B applies A first. Rotate and Scale change only the 2x2 linear part
 * and keep the translation. SetPerspective fills a projection whose w is taken from z.
 */
#include "base/TMat.h"

#include <cmath>

TMat3::TMat3() : m{TVec3(1, 0, 0), TVec3(0, 1, 0), TVec3(0, 0, 1)} {}

TMat3::TMat3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21,
             float m22)
    : m{TVec3(m00, m01, m02), TVec3(m10, m11, m12), TVec3(m20, m21, m22)} {}

TMat3 TMat3::MakeRotation(float radians) {
  float c = std::cos(radians), s = std::sin(radians);
  // With row vectors, (1, 0) maps to (c, s), so a quarter turn sends (1, 0) to (0, 1).
  return TMat3(c, s, 0, -s, c, 0, 0, 0, 1);
}

TMat3 TMat3::MulLinear(const TMat3& a, const TMat3& b) {
  TMat3 r;
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j];
    r.m[i][2] = 0;
  }
  // Row 2 is copied from a whole, so Rotate and Scale leave the translation untouched.
  r.m[2] = a.m[2];
  return r;
}

void TMat3::Rotate(float radians) { *this = MulLinear(*this, MakeRotation(radians)); }

void TMat3::Scale(float sx, float sy) { *this = MulLinear(*this, TMat3(sx, 0, 0, 0, sy, 0, 0, 0, 1)); }

TVec2 operator*(const TVec2& p, const TMat3& m) {
  return TVec2(p.x * m.m[0].x + p.y * m.m[1].x + m.m[2].x, p.x * m.m[0].y + p.y * m.m[1].y + m.m[2].y);
}

TMat3 operator*(const TMat3& a, const TMat3& b) {
  TMat3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}

TMat4::TMat4() : m{TVec4(1, 0, 0, 0), TVec4(0, 1, 0, 0), TVec4(0, 0, 1, 0), TVec4(0, 0, 0, 1)} {}

TMat4& TMat4::SetPerspective(float nearZ, float farZ, float fov, float aspect, const TVec2& offset) {
  float cot = 1.0f / std::tan(fov / 2);
  float q = farZ / (farZ - nearZ);
  for (auto& row : m) row = TVec4();
  m[0].x = cot * aspect;
  m[1].y = cot;
  m[2].z = q;
  m[2].w = 1;
  // With w = z, depth (z - nearZ) * q / z is 0 at nearZ and 1 at farZ.
  m[3].z = -nearZ * q;
  float ax = std::fabs(offset.x), ay = std::fabs(offset.y);
  // A magnitude of 1 would divide by zero; offset.x = 0.5 gives -1.
  m[2].x = ax == 1 ? -10000.0f : -offset.x / (1 - ax);
  m[2].y = ay == 1 ? -10000.0f : offset.y / (1 - ay);
  return *this;
}
