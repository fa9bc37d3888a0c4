// Placeholder for the per-frame task list until the script host's task lists land.
#pragma once
#include <algorithm>
#include <vector>

class TTask {
 public:
  virtual ~TTask() = default;
  virtual void Update(int pass) { (void)pass; }
};

class TTaskList {
 public:
  // The list owns its tasks: destruction deletes every one, while Remove only drops the pointer.
  ~TTaskList() { DeleteAll(); }
  void Add(TTask* task) { mTasks.push_back(task); }
  void Remove(TTask* task) { mTasks.erase(std::remove(mTasks.begin(), mTasks.end(), task), mTasks.end()); }
  void Update(int pass) {
    // Iterating a copy keeps the pass valid when a task adds or removes tasks; one removed
    // mid-pass still gets this pass's call.
    auto copy = mTasks;
    for (TTask* t : copy) t->Update(pass);
  }
  void DeleteAll() {
    auto copy = std::move(mTasks);
    mTasks.clear();
    for (TTask* t : copy) delete t;
  }
  size_t Count() const { return mTasks.size(); }

 private:
  std::vector<TTask*> mTasks;
};
