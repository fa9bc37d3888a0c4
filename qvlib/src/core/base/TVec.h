// Float vectors and the float RGBA colour.
#pragma once

// Declared ahead because TVec2's constructor from TVec3 is declared before TVec3 is complete; that
// constructor is defined after TVec3.
struct TVec3;

struct TVec2 {
  float x = 0, y = 0;

  TVec2() = default;
  TVec2(float x_, float y_) : x(x_), y(y_) {}
  TVec2(const TVec2&) = default;
  // Explicit, since the conversion drops z.
  explicit TVec2(const TVec3& v);
  TVec2& operator=(const TVec2&) = default;

  TVec2& operator+=(const TVec2& o) { x += o.x, y += o.y; return *this; }
  TVec2& operator-=(const TVec2& o) { x -= o.x, y -= o.y; return *this; }
  TVec2& operator*=(float s) { x *= s, y *= s; return *this; }
  TVec2 operator-() const { return TVec2(-x, -y); }
  // Exact float comparison: 0 and -0 compare equal, and a NaN component makes the comparison
  // false.
  bool operator==(const TVec2& o) const { return x == o.x && y == o.y; }
};

inline TVec2 operator+(const TVec2& a, const TVec2& b) { return TVec2(a.x + b.x, a.y + b.y); }
inline TVec2 operator-(const TVec2& a, const TVec2& b) { return TVec2(a.x - b.x, a.y - b.y); }
inline TVec2 operator*(const TVec2& a, float s) { return TVec2(a.x * s, a.y * s); }
inline TVec2 operator*(float s, const TVec2& a) { return TVec2(a.x * s, a.y * s); }

struct TVec3 {
  float x = 0, y = 0, z = 0;

  TVec3() = default;
  TVec3(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
  TVec3(const TVec3&) = default;
  TVec3(const TVec2& v, float z_) : x(v.x), y(v.y), z(z_) {}
  TVec3& operator=(const TVec3&) = default;
  TVec3& operator+=(const TVec3& o) { x += o.x, y += o.y, z += o.z; return *this; }
  bool operator==(const TVec3& o) const { return x == o.x && y == o.y && z == o.z; }

  // Index 0 gives x and 1 gives y; every other index, negative ones included, gives z.
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

// Copies x and y only.
inline TVec2::TVec2(const TVec3& v) : x(v.x), y(v.y) {}

struct TVec4 {
  float x = 0, y = 0, z = 0, w = 0;

  TVec4() = default;
  TVec4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
  TVec4(const TVec4&) = default;
  TVec4& operator=(const TVec4&) = default;
  bool operator==(const TVec4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }

  // Indexes 0 to 2 give x, y and z; every other index gives w.
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : (i == 2 ? z : w)); }
};

// Channels 0 to 1; the same layout as TVec4.
struct TColor {
  float r = 0, g = 0, b = 0, a = 0;

  TColor() = default;
  TColor(float r_, float g_, float b_, float a_) : r(r_), g(g_), b(b_), a(a_) {}
  TColor(const TColor&) = default;
  TColor& operator=(const TColor&) = default;
  bool operator==(const TColor& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};
