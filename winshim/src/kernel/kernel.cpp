/*
 * Supplies per-thread last-error codes, a millisecond tick count that tests can replace, a sleep
 * that survives signals, and a per-thread rand. GetTickCount and timeGetTime read the monotonic
 * clock unless testing::SetClock has installed a function. VirtualClock installs a function that
 * reads its own atomic counter, and removes it again on destruction.
 */
#include "winshim/kernel.h"
#include "kernel/clock.h"
#include "winshim/crt.h"
#include "winshim/testing.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <memory>
#include <mutex>

namespace {

thread_local DWORD tLastError = ERROR_SUCCESS;

std::mutex gClockMutex;
std::shared_ptr<std::function<uint32_t()>> gClockOverride;  // guarded by gClockMutex

uint32_t MonotonicMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, 3 s and 250,000,000 ns give 3250 ms.
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // wraps like GetTickCount on Windows, every 49.7 days
}

thread_local uint32_t tRandState = 1;

}  // namespace

DWORD GetLastError() { return tLastError; }
void SetLastError(DWORD code) { tLastError = code; }

DWORD GetTickCount() {
  std::shared_ptr<std::function<uint32_t()>> clock;
  {
    std::lock_guard<std::mutex> lock(gClockMutex);
    clock = gClockOverride;
  }
  // The function is copied out under the lock and called after the lock is released, so a
  // concurrent SetClock can replace or clear the override without destroying the function
  // mid-call.
  return clock ? (*clock)() : MonotonicMs();
}

DWORD timeGetTime() { return GetTickCount(); }

void Sleep(DWORD milliseconds) {
  timespec ts{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // nanosleep writes the time still left into ts, so an interrupted sleep resumes for only the
  // remainder; 1500 ms starts as 1 s plus 500,000,000 ns.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

namespace winshim {

bool ClockIsReplaced() {
  std::lock_guard<std::mutex> lock(gClockMutex);
  return gClockOverride != nullptr;
}

void crt_srand(unsigned int seed) { tRandState = seed; }

int crt_rand() {
  // Each thread starts from state 1, so unseeded threads see the same sequence; from 1 the first
  // call gives (1*214013+2531011)>>16 = 41.
  tRandState = tRandState * 214013u + 2531011u;
  return static_cast<int>((tRandState >> 16) & 0x7FFF);
}

namespace testing {

void SetClock(std::function<uint32_t()> clock) {
  std::lock_guard<std::mutex> lock(gClockMutex);
  if (clock)
    gClockOverride = std::make_shared<std::function<uint32_t()>>(std::move(clock));
  else
    gClockOverride.reset();
}

struct VirtualClock::State {
  std::atomic<uint32_t> now;
};

// The clock function shares the state, so a thread still reading the clock while the
// VirtualClock goes away never touches freed memory.
VirtualClock::VirtualClock(uint32_t start) : state_(std::make_shared<State>()) {
  state_->now = start;
  SetClock([s = state_] { return s->now.load(); });
}

// Clears whatever override is current at that moment, not only the one this clock installed.
VirtualClock::~VirtualClock() { SetClock({}); }

void VirtualClock::Set(uint32_t ms) { state_->now = ms; }
void VirtualClock::Advance(uint32_t ms) { state_->now += ms; }
uint32_t VirtualClock::Now() const { return state_->now; }

}  // namespace testing
}  // namespace winshim
