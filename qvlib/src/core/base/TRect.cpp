/*
 * Computes the bounding box and the overlap of two rectangles; the results go through locals
 * first, so a or b may be *this itself.
 */
#include "base/TRect.h"

#include <algorithm>

void TRect::SetUnion(const TRect& a, const TRect& b) {
  int l = std::min(a.left, b.left), t = std::min(a.top, b.top);
  int r = std::max(a.right, b.right), bo = std::max(a.bottom, b.bottom);
  left = l, top = t, right = r, bottom = bo;
}

void TRect::SetIntersection(const TRect& a, const TRect& b) {
  int l = std::max(a.left, b.left), t = std::max(a.top, b.top);
  int r = std::min(a.right, b.right), bo = std::min(a.bottom, b.bottom);
  left = l, top = t, right = r, bottom = bo;
}
