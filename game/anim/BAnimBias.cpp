/*
 * Computes the easing curves and maps an ease name to a new curve.
 */
#include "anim/BAnimBias.h"

#include <cmath>
#include <cstring>

namespace {
constexpr double kHalfPi = 1.5707963267948966;
constexpr float kPi = 3.1415927f;
}  // namespace

// Worked: x = 0.5 gives sin(-pi/4) + 1 ≈ 0.293; 0 still maps to 0 and 1 to 1.
float BEaseInSineBias::Bias(float x) { return static_cast<float>(std::sin((x - 1.0) * kHalfPi) + 1.0); }

float BEaseOutSine::Bias(float x) { return static_cast<float>(std::sin(x * kHalfPi)); }

// Worked: x = 0.25 gives (sin(-pi/4) + 1) / 2 ≈ 0.146.
float BEaseInEaseOutSineBias::Bias(float x) {
  return static_cast<float>((std::sin(static_cast<double>(x * kPi) - kHalfPi) + 1.0) / 2.0);
}

float BEaseInPower::Bias(float x) { return std::pow(x, p_); }

float BEaseOutPower::Bias(float x) { return 1.0f - std::pow(1.0f - x, p_); }

BAnimBias* CreateEase(const str& name) {
  const char* n = name.CStr();
  if (std::strcmp(n, "sinIn") == 0) return new BEaseInSineBias;
  if (std::strcmp(n, "sinOut") == 0) return new BEaseOutSine;
  // Both power curves use the exponent 3, so powerOut at x = 0.5 gives 1 - 0.125 = 0.875.
  if (std::strcmp(n, "powerIn") == 0) return new BEaseInPower(3.0f);
  if (std::strcmp(n, "powerOut") == 0) return new BEaseOutPower(3.0f);
  return new BEaseInEaseOutSineBias;
}
