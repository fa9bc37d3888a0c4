// Holds the renderer in its 2D state for a scope, leaving it only when this scope entered it, so
// nested draws (a button's images inside a dialog's batch) share one batch.
#pragma once

class TBegin2dScope {
 public:
  TBegin2dScope();
  ~TBegin2dScope();
  TBegin2dScope(const TBegin2dScope&) = delete;
  TBegin2dScope& operator=(const TBegin2dScope&) = delete;
  // Leaves the 2D state early when this scope entered it.
  void End();
  bool Began() const { return began_; }

 private:
  bool began_ = false;
};
