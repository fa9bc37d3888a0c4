#include "anim/BAnimProcess.h"

BAnimProcess::~BAnimProcess() { DropListeners(); }

void BAnimProcess::Cancel() { DropListeners(); }

void BAnimProcess::AddListener(IBAnimListener* listener) {
  if (listener && listeners_.insert(listener).second) listener->AddRef();
}

void BAnimProcess::RemoveListener(IBAnimListener* listener) {
  if (listeners_.erase(listener) != 0) listener->Release();
}

void BAnimProcess::DropListeners() {
  std::set<IBAnimListener*, std::less<>> taken;
  taken.swap(listeners_);
  for (IBAnimListener* l : taken) l->Release();
}

void BAnimProcess::NotifyDone() {
  BKeepAlive self(this);
  // The walk finds the entry after the last one told afresh before every call: a listener may
  // remove itself or any other entry, add listeners or empty the set, and none is told twice.
  IBAnimListener* last = nullptr;
  for (;;) {
    auto it = last ? listeners_.upper_bound(last) : listeners_.begin();
    if (it == listeners_.end()) break;
    last = *it;
    // Our own reference: the entry's goes when the listener removes itself.
    BKeepAlive listener(last);
    last->OnAnimDone(this);
  }
  DropListeners();
}
