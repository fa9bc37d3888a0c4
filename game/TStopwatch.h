// A running clock with a mark: windows note a moment (the mark) and later measure from it.
#pragma once
#include "base/TClock.h"

struct TStopwatch {
  TStopwatch() : mark(clock.GetTime()) { clock.Start(); }
  // The mark moves to now and the flag clears.
  void Restart() {
    mark = clock.GetTime();
    flag = false;
  }
  int Elapsed() const { return clock.GetTime() - mark; }

  TClock clock;
  int mark = 0;  // ms
  bool flag = false;
};
