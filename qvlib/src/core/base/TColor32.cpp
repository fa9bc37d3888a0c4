#include "base/TColor32.h"

#include <cmath>

namespace {
// Truncation toward zero done on a checked range: out-of-range channels (the conversion does not
// clamp) still give a defined bit pattern instead of an undefined cast.
uint32_t Channel(float v) {
  double t = std::trunc(static_cast<double>(v) * 255.0);
  if (!(t >= -2147483648.0 && t <= 2147483647.0)) return 0;
  return static_cast<uint32_t>(static_cast<int32_t>(t));
}
}  // namespace

TColor32::TColor32(const TColor& c)
    : argb((Channel(c.a) << 24) | (Channel(c.r) << 16) | (Channel(c.g) << 8) | Channel(c.b)) {}
