// Mersenne Twister MT19937, producing the published sequence for every seed.
#pragma once
#include <cstdint>

// Not locked: each instance is used on one thread.
class TRandom {
 public:
  TRandom();  // seeded by array with the engine's default key
  void Seed(uint32_t seed);
  void SeedByArray(const uint32_t* key, int count);
  uint32_t NextUInt32();
  // [0, 1) with 53-bit resolution.
  double NextReal53();
  // low..high inclusive: low + trunc(NextReal53() * (high - low + 1)).
  int Range(int low, int high);

 private:
  static constexpr int N = 624;
  uint32_t state_[N];
  int index_ = N;
};
