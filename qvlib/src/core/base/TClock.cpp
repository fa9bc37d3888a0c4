#include "base/TClock.h"

#include <atomic>
#include <cstdint>

#include "winshim/kernel.h"

namespace {

std::atomic<GameTimerFunction> gTimer{nullptr};

// Millisecond arithmetic wraps like the timer itself instead of overflowing.
inline int Add(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int Sub(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

}  // namespace

void SetGameTimerSource(GameTimerFunction timer) { gTimer = timer; }

int GetGameTimer() {
  GameTimerFunction t = gTimer;
  return t ? t() : static_cast<int>(timeGetTime());
}

int TClock::RunningTime() const { return Sub(Add(base_, Sub(GetGameTimer(), startTimer_)), pausedTotal_); }

int TClock::GetTime() const { return paused_ ? frozen_ : RunningTime(); }

void TClock::SetTime(int t) {
  startTimer_ = GetGameTimer();
  base_ = frozen_ = t;
  pausedTotal_ = 0;
}

void TClock::Start() {
  if (!paused_) return;
  paused_ = false;
  if (!started_) {
    started_ = true;
    SetTime(0);
  } else {
    pausedTotal_ = Add(pausedTotal_, Sub(RunningTime(), frozen_));
  }
}

bool TClock::Pause() {
  if (paused_) return true;
  frozen_ = GetTime();
  paused_ = true;
  return false;
}

void TClock::Reset() {
  SetTime(0);
  paused_ = true;
}
