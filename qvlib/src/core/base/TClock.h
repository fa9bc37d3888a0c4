// A pausable millisecond clock over the game timer: game time that stops while paused.
#pragma once

// The game timer in milliseconds. Until the platform facade installs its own timer, the stand-in's
// millisecond clock is used.
using GameTimerFunction = int (*)();
void SetGameTimerSource(GameTimerFunction timer);  // null restores the default
int GetGameTimer();

class TClock {
 public:
  TClock() = default;
  virtual ~TClock() = default;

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
};
