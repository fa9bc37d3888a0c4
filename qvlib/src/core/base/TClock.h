// A pausable millisecond clock over the game timer: game time that stops while paused.
#pragma once
#include <vector>

// The game timer in milliseconds. Until the platform facade installs its own timer, the stand-in's
// millisecond clock is used.
using GameTimerFunction = int (*)();
void SetGameTimerSource(GameTimerFunction timer);  // null restores the default
int GetGameTimer();

// Something that reads a clock and must not outlive it: a destroyed clock tells each reader still
// registered, which then moves to another time base.
class TClockReader {
 public:
  virtual void OnClockDestroyed(class TClock* clock) = 0;

 protected:
  ~TClockReader() = default;
};

class TClock {
 public:
  TClock() = default;
  // A copy has the time of the original but none of its readers.
  TClock(const TClock& other);
  TClock& operator=(const TClock& other);
  virtual ~TClock();

  void AddReader(TClockReader* reader);
  void RemoveReader(TClockReader* reader);

  int GetTime() const;
  void SetTime(int t);
  void Start();
  // True when it was already paused.
  bool Pause();
  void Reset();
  bool IsPaused() const { return paused_; }

 private:
  int RunningTime() const;

  bool paused_ = true;
  bool started_ = false;
  int startTimer_ = 0;
  int base_ = 0;
  int frozen_ = 0;
  int pausedTotal_ = 0;
  std::vector<TClockReader*> readers_;
};
