// Keeps fire-and-forget queues alive until their last step is reached.
#pragma once
#include <cstddef>
#include <set>
#include <type_traits>

class BAnimProcess;
class BAnimQueue;

class QMAnimationRunner {
 public:
  QMAnimationRunner() = default;
  // Cancels the queues still kept: their steps must not outlive the owner of what they animate.
  ~QMAnimationRunner();
  QMAnimationRunner(const QMAnimationRunner&) = delete;
  QMAnimationRunner& operator=(const QMAnimationRunner&) = delete;

  // Appends the end-of-queue notifier (30004) and keeps a reference on the queue until it is
  // reached. Does not start the queue: the caller does, and may then drop its own reference.
  void AddQueue(BAnimQueue* queue);
  // The notifier's handler: lets the queue go.
  void OnAnimNotify(std::integral_constant<int, 30004>, BAnimProcess* queue);
  // Cancels every queue still kept; their remaining steps, notifiers included, never run.
  void CancelAll();

  size_t GetCount() const { return queues_.size(); }
  bool Holds(const BAnimProcess* queue) const { return queues_.count(const_cast<BAnimProcess*>(queue)) != 0; }

 private:
  std::set<BAnimProcess*> queues_;  // one reference each
};
