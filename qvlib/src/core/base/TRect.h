// Integer rectangle; right and bottom are exclusive.
#pragma once

struct TRect {
  int left = 0, top = 0, right = 0, bottom = 0;

  TRect() = default;
  TRect(int l, int t, int r, int b) : left(l), top(t), right(r), bottom(b) { Validate(); }
  TRect(const TRect& o) : left(o.left), top(o.top), right(o.right), bottom(o.bottom) { Validate(); }
  TRect& operator=(const TRect&) = default;

  // Hook for debug checks; changes nothing.
  void Validate() {}

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  // Bounding box of both; empty inputs get no special treatment.
  void SetUnion(const TRect& a, const TRect& b);
  // Not clamped: disjoint inputs leave right < left or bottom < top, which callers read as empty.
  void SetIntersection(const TRect& a, const TRect& b);
  bool Contains(int x, int y) const { return left <= x && x < right && top <= y && y < bottom; }

  bool operator==(const TRect& o) const {
    return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
  }
};
