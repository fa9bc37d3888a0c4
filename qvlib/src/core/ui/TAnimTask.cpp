/*
 * Schedules a task on wrapping millisecond times. Ready compares now with the due time, DoTask
 * advances the due time by the period and calls Animate, and SetClock rebases the due time when
 * the time source changes.
 */
#include "ui/TAnimTask.h"

#include <cstdint>

#include "base/TClock.h"

namespace {
// Millisecond times wrap at 2^32: differences and sums are taken modulo 2^32.
int Diff(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
// Example: Diff(5, -16) is 21, because the unsigned subtraction wraps past 2^32.
int Add(int a, int b) { return static_cast<int>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
}  // namespace

TAnimTask::TAnimTask(TClock* clock) : clock_(clock) {
  nextDue_ = GetTime();
  if (clock_) clock_->AddReader(this);
}

TAnimTask::~TAnimTask() {
  if (clock_) clock_->RemoveReader(this);
}

void TAnimTask::OnClockDestroyed(TClock* clock) {
  if (clock == clock_) SetClock(nullptr);
}

int TAnimTask::GetTime() const { return clock_ ? clock_->GetTime() : GetGameTimer(); }

bool TAnimTask::Ready(int pass) {
  if (pass == 1) return runInFramePass_;
  return nextDue_ != kStopped && Diff(GetTime(), nextDue_) >= 0;
}

bool TAnimTask::DoTask() {
  const int now = GetTime();
  if (Diff(now, nextDue_) > 1000) nextDue_ = GetTime();  // far behind: no catching up for the gap
  bool keep;
  // Catch-up example: period 100, due 1000, now 1350, fromNow false; Animate runs for due times
  // 1100, 1200, 1300 and 1400, then the loop stops because 1400 is not before 1350.
  do {
    // Without fromNow, due times stay on the period grid; with it, each run counts from now.
    nextDue_ = Add(fromNow_ ? now : nextDue_, period_);
    keep = Animate();
    // A period of 0 never moves the due time past now: catching up would never end.
  } while (keep && catchUp_ && period_ != 0 && static_cast<uint32_t>(nextDue_) < static_cast<uint32_t>(now));
  return keep;
}

void TAnimTask::Start(int periodMs, bool repeat, bool fromNow, bool catchUp) {
  fromNow_ = fromNow;
  catchUp_ = catchUp;
  nextDue_ = Add((fromNow || nextDue_ == kStopped) ? GetTime() : nextDue_, periodMs);
  period_ = repeat ? periodMs : 0;
}

void TAnimTask::Stop() {
  nextDue_ = kStopped;
  runInFramePass_ = false;
}

int TAnimTask::GetOverdue() const { return nextDue_ == kStopped ? -1 : Diff(GetTime(), nextDue_); }

void TAnimTask::SetClock(TClock* clock) {
  if (clock_ == clock) return;
  const bool stopped = nextDue_ == kStopped;
  const int overdue = GetOverdue();
  const int before = GetTime();
  if (clock_) clock_->RemoveReader(this);
  clock_ = clock;
  if (clock_) clock_->AddReader(this);
  // The task keeps its distance to the due time on the new base: overdue -200 with the new clock
  // at 5000 gives a due time of 5200.
  if (!stopped) nextDue_ = Diff(GetTime(), overdue);
  OnTimeBaseChanged(Diff(GetTime(), before));
}
