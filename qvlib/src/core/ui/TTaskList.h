// Tasks and task lists: everything that happens over time runs as a task that a list updates in
// passes (0 = time pass, 1 = frame pass). A list owns its tasks.
#pragma once
#include <list>

class TTask {
 public:
  virtual ~TTask() = default;
  // Whether the task runs in this pass; plain tasks run in every pass.
  virtual bool Ready(int pass);
  // False makes the list unlink and delete the task.
  virtual bool DoTask() = 0;
  // How soon, in ms, the time pass may find the task ready; lets an idle event pump sleep until
  // then. A plain task may be ready on any pass, so it asks to be looked at again soon.
  virtual int MsUntilReady() const { return kPollMs; }
  static constexpr int kPollMs = 10;
};

class TTaskList {
 public:
  TTaskList() = default;
  ~TTaskList();
  TTaskList(const TTaskList&) = delete;
  TTaskList& operator=(const TTaskList&) = delete;

  // Appends at once, also while an update runs.
  void Add(TTask* task);
  // Hands the task back to the caller (not deleted), who may delete it at once. While an update
  // runs it is skipped for the rest of the pass and unlinked when the pass ends. False when the
  // task is not in the list, or when a DeleteAll of the running update already took it.
  bool Remove(TTask* task);
  void Update(int pass);
  // Deletes every task, also those that the deleted tasks' destructors add; while an update runs,
  // the tasks are skipped and deleted when it ends, except those removed earlier in that pass.
  void DeleteAll();

  bool Contains(const TTask* task) const;
  // The soonest MsUntilReady of the tasks (never negative); INT_MAX without tasks.
  int MsUntilReady() const;
  int GetCount() const { return static_cast<int>(tasks_.size()); }
  bool IsUpdating() const { return updating_; }

 private:
  static bool Holds(const std::list<TTask*>& list, const TTask* task);

  bool updating_ = false;
  std::list<TTask*> tasks_;
  std::list<TTask*> pendingRemove_;
  std::list<TTask*> pendingDelete_;
};
