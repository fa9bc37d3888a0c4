/*
 * Checks three things: that the last-error value is kept per thread, that the runtime-compatible
 * rand gives its known sequence, and that a test's virtual tick clock replaces the real one only
 * for its own lifetime.
 */
#include <gtest/gtest.h>

#include <thread>

#include "winshim/testing.h"
#include "winshim/windows.h"

TEST(KernelTest, LastErrorIsPerThread) {
  SetLastError(ERROR_ALREADY_EXISTS);
  DWORD other = 1;
  // A new thread starts at ERROR_SUCCESS, whatever this thread set.
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
}

TEST(KernelTest, CrtRandMatchesTheMicrosoftRuntime) {
  // Seed 1 is the runtime's default; these are the first values it yields.
  winshim::crt_srand(1);
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int v : expected) EXPECT_EQ(winshim::crt_rand(), v);
  winshim::crt_srand(12345);
  int a = winshim::crt_rand();
  winshim::crt_srand(12345);
  EXPECT_EQ(winshim::crt_rand(), a);
}

TEST(KernelTest, VirtualClockDrivesTickCountAndRestores) {
  {
    winshim::testing::VirtualClock clock(0xFFFFFFF0u);
    EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u);
    clock.Advance(0x20);
    // 0xFFFFFFF0 + 0x20 is 0x1_00000010; only the low 32 bits, 0x10, remain.
    EXPECT_EQ(timeGetTime(), 0x10u);  // wraps like a 32-bit counter
  }
  DWORD a = GetTickCount();
  Sleep(5);
  DWORD b = GetTickCount();
  // Once the VirtualClock is gone, the real clock drives the count again. The unsigned difference
  // b - a stays right across a wrap.
  EXPECT_GE(b - a, 4u);
}
