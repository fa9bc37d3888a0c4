// 3x3 transform for sprites and windows (row vectors, row 2 is the translation) and the 4x4
// projection of the display device.
#pragma once
#include "base/TVec.h"

struct TMat3 {
  TVec3 m[3];

  TMat3();  // identity
  TMat3(float m00, float m01, float m02, float m10, float m11, float m12, float m20, float m21, float m22);
  TMat3(const TMat3&) = default;
  TMat3& operator=(const TMat3&) = default;

  TVec3& operator[](int r) { return m[r]; }
  const TVec3& operator[](int r) const { return m[r]; }

  static TMat3 MakeRotation(float radians);
  // Upper-left 2x2 of m times that of n; row 2 of m kept; [0][2] and [1][2] zero.
  static TMat3 MulLinear(const TMat3& m, const TMat3& n);
  void Rotate(float radians);
  void Scale(float sx, float sy);
  void Scale(float s) { Scale(s, s); }
};

// Point as a row vector with translation.
TVec2 operator*(const TVec2& p, const TMat3& m);
// A·B: transforming by the product equals transforming by A, then by B.
TMat3 operator*(const TMat3& a, const TMat3& b);

struct TMat4 {
  TVec4 m[4];

  TMat4();  // identity
  TMat4(const TMat4&) = default;
  TMat4& operator=(const TMat4&) = default;
  ~TMat4() = default;

  TVec4& operator[](int r) { return m[r]; }
  const TVec4& operator[](int r) const { return m[r]; }

  // Left-handed perspective; aspect is height / width. An offset component of magnitude exactly 1
  // gives -10000 in its place.
  TMat4& SetPerspective(float nearZ, float farZ, float fov, float aspect, const TVec2& offset);
};
