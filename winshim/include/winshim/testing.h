// Test controls of the stand-in. Product code never includes this header.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace winshim::testing {

// Replaces the millisecond clock behind GetTickCount/timeGetTime; an empty function restores it.
void SetClock(std::function<uint32_t()> clock);

// A hand-driven clock: installs itself while alive.
class VirtualClock {
 public:
  explicit VirtualClock(uint32_t start = 0);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
  void Set(uint32_t ms);
  void Advance(uint32_t ms);
  uint32_t Now() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace winshim::testing
