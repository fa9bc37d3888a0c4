/*
 * Finds the smallest power-of-two square side holding an image, refused past the caller's limit.
 */
#include "gfx/images.h"

#include <algorithm>

int ImageSide(int width, int height, int maxSide) {
  if (width <= 0 || height <= 0) return 0;
  const int larger = std::max(width, height);
  if (larger > maxSide) return 0;
  int side = 1;
  while (side < larger) side <<= 1;
  return side <= maxSide ? side : 0;
}
