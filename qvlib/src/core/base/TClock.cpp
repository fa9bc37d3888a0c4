/*
 * Implements a pausable clock over GetGameTimer. While running, time is base_ plus the timer ticks
 * since startTimer_, minus pausedTotal_ (the ticks spent paused). While paused, GetTime returns
 * frozen_. Start and Pause switch between the two, and the first Start zeroes the clock. Readers
 * registered with AddReader are told when the clock is destroyed.
 */
#include "base/TClock.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "winshim/kernel.h"

namespace {

// Atomic so that SetGameTimerSource and GetGameTimer can run on different threads.
std::atomic<GameTimerFunction> gTimer{nullptr};

// Millisecond arithmetic wraps like the timer itself instead of overflowing.
inline int Add(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
inline int Sub(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }

}  // namespace

void SetGameTimerSource(GameTimerFunction timer) { gTimer = timer; }

int GetGameTimer() {
  // Loaded once, so a concurrent change to null cannot land between the test and the call.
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
    // Adds the ticks the clock would have advanced while paused, so time resumes at frozen_. For
    // example, paused at 500 and resumed when RunningTime reads 800, pausedTotal_ grows by 300 and
    // GetTime gives 500 again.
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

TClock::TClock(const TClock& other)
    : paused_(other.paused_), started_(other.started_), startTimer_(other.startTimer_), base_(other.base_),
      frozen_(other.frozen_), pausedTotal_(other.pausedTotal_) {}

TClock& TClock::operator=(const TClock& other) {
  paused_ = other.paused_;
  started_ = other.started_;
  startTimer_ = other.startTimer_;
  base_ = other.base_;
  frozen_ = other.frozen_;
  pausedTotal_ = other.pausedTotal_;
  return *this;
}

TClock::~TClock() {
  // A reader may register or drop other readers while it moves on.
  while (!readers_.empty()) {
    // Popped before the callback, so a reader that calls RemoveReader from it finds nothing left
    // to remove.
    TClockReader* reader = readers_.back();
    readers_.pop_back();
    reader->OnClockDestroyed(this);
  }
}

void TClock::AddReader(TClockReader* reader) {
  if (reader && std::find(readers_.begin(), readers_.end(), reader) == readers_.end()) readers_.push_back(reader);
}

void TClock::RemoveReader(TClockReader* reader) { std::erase(readers_, reader); }
