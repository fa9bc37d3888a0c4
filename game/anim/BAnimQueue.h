// Containers of processes: a queue runs its steps one after another, a group runs them side by
// side and completes when the last has completed. Both are processes, so they nest.
#pragma once
#include <deque>
#include <list>

#include "anim/BAnimProcess.h"

class BAnimBias;
class TClock;
class TText;
struct TColor;

class BAnimQueue : public IBAnimListener, public IBAnimManager, public BAnimProcess {
 public:
  BAnimQueue() = default;

  void Add(BAnimProcess* process) override;
  // Restarts the current step when there is one, otherwise starts the next.
  void Start() override;
  // Finishes the current step (the queue moves on), then tells its own listeners.
  void Finish() override;
  void Cancel() override;
  // Only the current step's notice moves the queue on; a pending step that completes early just
  // leaves the queue.
  void OnAnimDone(BAnimProcess* process) override;

  BAnimProcess* GetCurrent() const { return current_; }
  size_t GetPendingCount() const { return pending_.size(); }

 protected:
  ~BAnimQueue() override;

 private:
  void Advance();

  std::deque<BAnimProcess*> pending_;
  BAnimProcess* current_ = nullptr;
  // Steps that complete inside their own Start make the queue advance from the loop, not by
  // recursion, so that long runs of instant steps need no deep stack.
  bool advancing_ = false;
  bool advanceAgain_ = false;
};

class BAnimMultiple : public IBAnimListener, public IBAnimManager, public BAnimProcess {
 public:
  BAnimMultiple() = default;

  // A child added to a running group starts with the group's next Start.
  void Add(BAnimProcess* process) override;
  // Starts every child; a group without children never completes by itself.
  void Start() override;
  void Finish() override;
  void Cancel() override;
  void OnAnimDone(BAnimProcess* process) override;

  size_t GetChildCount() const { return children_.size(); }

 protected:
  ~BAnimMultiple() override;

 private:
  std::list<BAnimProcess*> children_;
};

// A queue (count 1, not started) that turns the text to the flash colour, holds it, and turns it
// to the end colour (the text's colour now when null), each step lasting duration / (count + 2)
// ms on the clock. The colour steps take the bias. Null for a null text.
BAnimQueue* CreateTextColorFlash(TText* text, const TColor& flash, float durationMs, unsigned count,
                                 const TColor* endColor, BAnimBias* bias, TClock* clock);
