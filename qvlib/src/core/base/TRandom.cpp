/*
 * MT19937 generator. Seed fills the 624-word state from one word, and SeedByArray then mixes key
 * words into it. NextUInt32 regenerates all 624 words whenever index_ reaches N, then tempers one
 * word per call. NextReal53 consumes two words per value, and Range consumes one NextReal53.
 */
#include "base/TRandom.h"

#include <cmath>

TRandom::TRandom() {
  static const uint32_t kKey[4] = {0xD4C4CF4Bu, 0x3E2019A7u, 0xE6489797u, 0x5746FCB5u};
  SeedByArray(kKey, 4);
}

void TRandom::Seed(uint32_t s) {
  state_[0] = s;
  for (int i = 1; i < N; ++i)
    state_[i] = 1812433253u * (state_[i - 1] ^ (state_[i - 1] >> 30)) + static_cast<uint32_t>(i);
  // Setting index_ to N makes the next draw regenerate the state first.
  index_ = N;
}

void TRandom::SeedByArray(const uint32_t* key, int count) {
  Seed(19650218u);
  if (!key || count <= 0) return;  // no key words: the plain seed stands
  int i = 1, j = 0;
  // Runs max(N, count) steps, so every key word is mixed in at least once, even when there are
  // more than 624 of them.
  for (int k = N > count ? N : count; k; --k) {
    state_[i] = (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1664525u)) + key[j] + static_cast<uint32_t>(j);
    if (++i >= N) {
      state_[0] = state_[N - 1];
      i = 1;
    }
    if (++j >= count) j = 0;
  }
  for (int k = N - 1; k; --k) {
    state_[i] = (state_[i] ^ ((state_[i - 1] ^ (state_[i - 1] >> 30)) * 1566083941u)) - static_cast<uint32_t>(i);
    if (++i >= N) {
      state_[0] = state_[N - 1];
      i = 1;
    }
  }
  // Only the top bit is set, so the state is never all zero.
  state_[0] = 0x80000000u;
  index_ = N;
}

uint32_t TRandom::NextUInt32() {
  constexpr uint32_t kUpper = 0x80000000u, kLower = 0x7FFFFFFFu, kMatrix = 0x9908B0DFu;
  constexpr int M = 397;
  if (index_ >= N) {
    for (int k = 0; k < N; ++k) {
      uint32_t y = (state_[k] & kUpper) | (state_[(k + 1) % N] & kLower);
      state_[k] = state_[(k + M) % N] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
    }
    index_ = 0;
  }
  uint32_t y = state_[index_++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

double TRandom::NextReal53() {
  uint32_t a = NextUInt32() >> 5;
  uint32_t b = NextUInt32() >> 6;
  // a keeps 27 bits and b keeps 26; a * 2^26 + b is a 53-bit integer, which is then divided by
  // 2^53.
  return (a * 67108864.0 + b) * (1.0 / 9007199254740992.0);
}

int TRandom::Range(int low, int high) {
  double span = static_cast<double>(high) - static_cast<double>(low) + 1.0;
  // Example: Range(1, 6) with NextReal53 = 0.5 gives trunc(3.0) = 3, so the result is 4.
  double v = std::trunc(NextReal53() * span);
  return static_cast<int>(static_cast<double>(low) + v);
}
