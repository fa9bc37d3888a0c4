// The emulated display's refresh: 60 a second, at the multiples of 1000/60 ms of the stand-in's
// clock, as GetMonitorFrequency reports.
#pragma once
#include <cstdint>

namespace winshim::display {

inline constexpr uint32_t kRefreshHz = 60;

// Waits for the display's next refresh, the first after now and after the one the previous wait
// ended at, and answers its time on the millisecond clock. On the real clock the caller sleeps
// until then; on a clock a test drives by hand it returns at once, as nothing would move that
// clock meanwhile.
uint32_t WaitForRefresh();
// The time of the refresh the last wait ended at (0 before any).
uint32_t LastRefresh();
// Forgets the waits made so far.
void ResetRefresh();

}  // namespace winshim::display
