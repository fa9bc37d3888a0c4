// The C runtime's pseudo-random generator as the Microsoft C runtime on Windows has it,
// so sequences seeded by the game repeat exactly. State is per thread, like that runtime.
#pragma once

namespace winshim {
inline constexpr int CRT_RAND_MAX = 32767;
void crt_srand(unsigned int seed);
int crt_rand();  // 0..CRT_RAND_MAX
}  // namespace winshim
