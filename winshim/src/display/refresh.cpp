#include "display/refresh.h"

#include <cerrno>
#include <ctime>
#include <functional>
#include <mutex>

#include "kernel/clock.h"
#include "winshim/kernel.h"
#include "winshim/testing.h"

namespace winshim::display {

namespace {

std::mutex gMutex;
uint32_t gLast = 0;  // guarded by gMutex
bool gWaited = false;
std::function<void()> gObserver;  // set by tests while no wait runs

// The first refresh strictly after `t`, in the clock's unit (ms or ns).
uint64_t RefreshAfter(uint64_t t, uint64_t unitsPerSecond) {
  const uint64_t index = t * kRefreshHz / unitsPerSecond + 1;
  return (index * unitsPerSecond + kRefreshHz - 1) / kRefreshHz;
}

// Sleeps on the monotonic clock (the one behind GetTickCount) until its next refresh.
void SleepToNextRefresh() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  constexpr uint64_t kNsPerSecond = 1000000000u;
  const uint64_t due = RefreshAfter(static_cast<uint64_t>(now.tv_sec) * kNsPerSecond + static_cast<uint64_t>(now.tv_nsec), kNsPerSecond);
  const timespec until{static_cast<time_t>(due / kNsPerSecond), static_cast<long>(due % kNsPerSecond)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

}  // namespace

uint32_t WaitForRefresh() {
  if (gObserver) gObserver();
  if (!ClockIsReplaced()) {
    SleepToNextRefresh();
    const uint32_t now = GetTickCount();
    std::lock_guard lock(gMutex);
    gLast = now;
    gWaited = true;
    return now;
  }
  std::lock_guard lock(gMutex);
  const uint32_t now = GetTickCount();
  // The display's own time never goes back: a second wait at the same clock time gets the refresh
  // after the first one's.
  const uint32_t from = gWaited && static_cast<int32_t>(gLast - now) > 0 ? gLast : now;
  gLast = static_cast<uint32_t>(RefreshAfter(from, 1000));
  gWaited = true;
  return gLast;
}

uint32_t LastRefresh() {
  std::lock_guard lock(gMutex);
  return gLast;
}

void ResetRefresh() {
  std::lock_guard lock(gMutex);
  gLast = 0;
  gWaited = false;
  gObserver = nullptr;
}

}  // namespace winshim::display

namespace winshim::testing {

uint32_t LastDisplayRefresh() { return display::LastRefresh(); }

void SetDisplayRefreshObserver(std::function<void()> observer) { display::gObserver = std::move(observer); }

}  // namespace winshim::testing
