/*
 * Implements the two process containers. Each container holds one reference and one listener
 * registration per child. A child's completion reaches the container through OnAnimDone, which
 * drops that reference. The queue then starts its next step; the group finishes once its last
 * child has left. Start, Finish, Cancel and OnAnimDone keep the container alive, because a child's
 * callback may drop its last reference. The text colour flash is built here as a three-step queue.
 */
#include "anim/BAnimQueue.h"

#include <algorithm>
#include <vector>

#include "anim/BAnimDriver.h"
#include "scripting/TLuaBinding.h"
#include "text/TTextLayout.h"
#include "ui/TText.h"

namespace {
// The children as they are now, each held for the walk: calls made during the walk may change
// the list or drop the container's references.
std::vector<BRefPtr<BAnimProcess>> Snapshot(const std::list<BAnimProcess*>& children) {
  std::vector<BRefPtr<BAnimProcess>> out;
  out.reserve(children.size());
  for (BAnimProcess* c : children) out.emplace_back(c);
  return out;
}
}  // namespace

BAnimQueue::~BAnimQueue() {
  if (BAnimProcess* c = std::exchange(current_, nullptr)) {
    c->RemoveListener(this);
    c->Release();
  }
  std::deque<BAnimProcess*> pending;
  // The member is emptied before the walk, so calls made while the walk releases references find
  // no pending steps.
  pending.swap(pending_);
  for (BAnimProcess* p : pending) {
    p->RemoveListener(this);
    p->Release();
  }
}

void BAnimQueue::Add(BAnimProcess* process) {
  if (!process) return;
  process->AddListener(this);
  pending_.push_back(process);
  process->AddRef();
}

void BAnimQueue::Start() {
  BKeepAlive keep(this);
  if (current_)
    current_->Start();
  else
    Advance();
}

void BAnimQueue::Advance() {
  BKeepAlive keep(this);
  // A step that completes inside its own Start reaches here through OnAnimDone; it only sets the
  // flag, and the outer loop starts the next step. Example: with three instant steps A, B and C,
  // the loop runs three times and then reports done.
  if (advancing_) {
    advanceAgain_ = true;
    return;
  }
  advancing_ = true;
  do {
    advanceAgain_ = false;
    if (current_) break;  // something started a step meanwhile
    if (pending_.empty()) {
      advancing_ = false;
      NotifyDone();
      return;
    }
    current_ = pending_.front();  // the entry's reference moves to current
    pending_.pop_front();
    // Held because the step's Start may complete it, and OnAnimDone then releases the queue's
    // reference.
    BRefPtr<BAnimProcess> step(current_);
    step->Start();
  } while (advanceAgain_);
  advancing_ = false;
}

void BAnimQueue::OnAnimDone(BAnimProcess* process) {
  BKeepAlive keep(this);
  if (process && process == current_) {
    // Cleared before the release and Advance, so the nested Advance sees no current step.
    current_ = nullptr;
    process->RemoveListener(this);
    process->Release();
    Advance();
    return;
  }
  auto it = std::find(pending_.begin(), pending_.end(), process);
  if (it != pending_.end()) {
    // Only the first matching pending entry leaves the queue.
    pending_.erase(it);
    process->RemoveListener(this);
    process->Release();
  }
}

void BAnimQueue::Finish() {
  BKeepAlive keep(this);
  if (current_) {
    BRefPtr<BAnimProcess> step(current_);
    step->Finish();
  }
  NotifyDone();
}

void BAnimQueue::Cancel() {
  BKeepAlive keep(this);
  // The listener goes first, so the queue is not told; the loop repeats if a call put a new
  // current step in place.
  while (BAnimProcess* c = std::exchange(current_, nullptr)) {
    c->RemoveListener(this);
    c->Cancel();
    c->Release();
  }
  while (!pending_.empty()) {
    BAnimProcess* p = pending_.front();
    pending_.pop_front();
    p->Cancel();
    p->RemoveListener(this);
    p->Release();
  }
  // Drops the queue's own listeners without telling them.
  BAnimProcess::Cancel();
}

BAnimMultiple::~BAnimMultiple() {
  std::list<BAnimProcess*> children;
  children.swap(children_);
  for (BAnimProcess* c : children) {
    c->RemoveListener(this);
    c->Release();
  }
}

void BAnimMultiple::Add(BAnimProcess* process) {
  if (!process) return;
  process->AddListener(this);
  children_.push_back(process);
  process->AddRef();
}

void BAnimMultiple::Start() {
  BKeepAlive keep(this);
  // The membership test skips a child that an earlier child's Start removed from the group.
  for (auto& c : Snapshot(children_))
    if (std::find(children_.begin(), children_.end(), c.get()) != children_.end()) c->Start();
}

void BAnimMultiple::OnAnimDone(BAnimProcess* process) {
  BKeepAlive keep(this);
  bool found = false;
  for (auto it = children_.begin(); it != children_.end();) {
    if (*it == process) {
      it = children_.erase(it);
      process->Release();
      found = true;
    } else {
      ++it;
    }
  }
  // A notice from a process that is not a child does not finish the group.
  if (found && children_.empty()) Finish();
}

void BAnimMultiple::Finish() {
  BKeepAlive keep(this);
  // When each child's Finish reports done, the last notice empties the list, and OnAnimDone calls
  // Finish again. That inner call tells the group's listeners, and the NotifyDone below then finds
  // none left.
  for (auto& c : Snapshot(children_))
    if (std::find(children_.begin(), children_.end(), c.get()) != children_.end()) c->Finish();
  NotifyDone();
}

void BAnimMultiple::Cancel() {
  BKeepAlive keep(this);
  std::list<BAnimProcess*> children;
  children.swap(children_);
  for (BAnimProcess* c : children) {
    c->RemoveListener(this);
    c->Cancel();
    c->Release();
  }
  BAnimProcess::Cancel();
}

BAnimQueue* CreateTextColorFlash(TText* text, const TColor& flash, float durationMs, unsigned count,
                                 const TColor* endColor, BAnimBias* bias, TClock* clock) {
  if (!text) return nullptr;
  // count only sizes the steps, and there are always three steps. Example: 600 ms with count 1
  // gives 200 ms per step.
  const float step = durationMs / (float(count) + 2.0f);
  const TColor now = text->GetLayout() ? text->GetLayout()->colour : TColor();
  const TColor end = endColor ? *endColor : now;

  auto* queue = new BAnimQueue;
  // The queue takes its own reference, so the creation reference is released here.
  auto add = [&](BAnimDriverT* driver) {
    driver->SetClock(clock);
    queue->Add(driver);
    driver->Release();
  };
  auto colour = [&](const TColor& from, const TColor& to) {
    auto* tween = new BAnimColor<TText&>(*text, from, to);
    tween->duration = step;
    tween->bias = bias;
    return tween;
  };
  add(colour(now, flash));
  add(new BAnimTimer<TAnimTask>(luadispatch::SaturatingCast<unsigned>(step)));
  add(colour(flash, end));
  return queue;
}
