// The timed task: due at a time on the game timer or on a pausable clock, runs Animate, and
// reschedules itself by its period, optionally catching up missed periods.
#pragma once
#include "base/TClock.h"
#include "ui/TTaskList.h"

class TAnimTask : public TTask, public TClockReader {
 public:
  // Due at once; null clock = the game timer. The clock is not owned: when it is destroyed first,
  // the task moves to the game timer with the time to its due time kept.
  explicit TAnimTask(TClock* clock = nullptr);
  ~TAnimTask() override;
  TAnimTask(const TAnimTask&) = delete;
  TAnimTask& operator=(const TAnimTask&) = delete;

  // Pass 1: only with the frame-pass flag. Other passes: scheduled and due.
  bool Ready(int pass) override;
  bool DoTask() override;
  // The timed action; false ends the task (its list deletes it).
  virtual bool Animate() = 0;

  // Due periodMs from now (or from the last due time when fromNow is false and the task runs);
  // repeat keeps that period, otherwise the task stays due until it stops itself.
  void Start(int periodMs, bool repeat, bool fromNow, bool catchUp);
  void Stop();
  bool IsStopped() const { return nextDue_ == kStopped; }
  // -1 when stopped, else now minus the due time (negative while not yet due).
  int GetOverdue() const;
  int GetTime() const;
  // Keeps the distance to the due time across the change of time base.
  void SetClock(TClock* clock);
  TClock* GetClock() const { return clock_; }
  int GetNextDue() const { return nextDue_; }
  int GetPeriod() const { return period_; }
  void OnClockDestroyed(TClock* clock) override;

 protected:
  // The time base changed under a running task: times it keeps on the old base move by shift
  // (new time minus old time) so that elapsed time is kept.
  virtual void OnTimeBaseChanged(int shift) { (void)shift; }

  static constexpr int kStopped = -1;

  bool runInFramePass_ = false;
  int nextDue_;
  int period_ = 0;
  bool fromNow_ = false;
  bool catchUp_ = false;
  TClock* clock_;
};
