// The process protocol of the animation framework: something that can be started, completes and
// tells its listeners, or is cancelled and tells nobody. Containers that take processes are
// managers. Main thread only.
#pragma once
#include <functional>
#include <set>

#include "anim/BRefCounted.h"

class BAnimProcess;

class IBAnimListener : public virtual BRefCountedObject {
 public:
  virtual void OnAnimDone(BAnimProcess* process) = 0;
};

class IBAnimManager {
 public:
  virtual ~IBAnimManager() = default;
  // Takes a reference of its own on the process and listens to it; starts nothing.
  virtual void Add(BAnimProcess* process) = 0;
};

class BAnimProcess : public virtual BRefCountedObject {
 public:
  virtual void Start() {}
  virtual void Finish() { NotifyDone(); }
  virtual void Cancel();

  // One entry (and one reference) per listener, however often it is added.
  void AddListener(IBAnimListener* listener);
  void RemoveListener(IBAnimListener* listener);
  bool HasListeners() const { return !listeners_.empty(); }
  bool HasListener(IBAnimListener* listener) const { return listeners_.count(listener) != 0; }
  // Tells every listener once and drops them all. Listeners may add, remove or cancel meanwhile
  // and may drop the last reference to this process: it lives until the notice has ended.
  void NotifyDone();

 protected:
  BAnimProcess() = default;
  ~BAnimProcess() override;

 private:
  void DropListeners();

  std::set<IBAnimListener*, std::less<>> listeners_;
};
