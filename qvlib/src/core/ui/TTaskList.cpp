#include "ui/TTaskList.h"

#include <algorithm>
#include <climits>
#include <iterator>

bool TTask::Ready(int) { return true; }

TTaskList::~TTaskList() { DeleteAll(); }

bool TTaskList::Holds(const std::list<TTask*>& list, const TTask* task) {
  return std::find(list.begin(), list.end(), task) != list.end();
}

bool TTaskList::Contains(const TTask* task) const { return Holds(tasks_, task); }

int TTaskList::MsUntilReady() const {
  int soonest = INT_MAX;
  for (const TTask* task : tasks_) soonest = std::min(soonest, std::max(task->MsUntilReady(), 0));
  return soonest;
}

void TTaskList::Add(TTask* task) {
  if (task) tasks_.push_back(task);
}

// A task removed during an update belongs to its caller again at once: the caller may delete it
// before the pass ends, so the list only compares its address from then on. A task that DeleteAll
// already took is not handed back: the list deletes it when the pass ends.
bool TTaskList::Remove(TTask* task) {
  auto it = std::find(tasks_.begin(), tasks_.end(), task);
  if (it == tasks_.end()) return false;
  if (updating_) {
    if (Holds(pendingDelete_, task)) return false;
    if (!Holds(pendingRemove_, task)) pendingRemove_.push_back(task);
  } else {
    tasks_.erase(it);
  }
  return true;
}

void TTaskList::Update(int pass) {
  updating_ = true;
  // The next node is taken before a task runs: tasks may add (at the back) and remove (deferred)
  // tasks of this list while the walk is under way.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    auto next = std::next(it);
    TTask* task = *it;
    if ((pendingRemove_.empty() || !Holds(pendingRemove_, task)) && task->Ready(pass) && !task->DoTask()) {
      tasks_.erase(it);
      pendingDelete_.remove(task);
      pendingRemove_.remove(task);  // a stale pointer must not meet a later task at the same address
      delete task;
    }
    it = next;
  }
  updating_ = false;

  if (!pendingRemove_.empty()) {
    std::list<TTask*> removes;
    removes.swap(pendingRemove_);
    for (TTask* t : removes) Remove(t);
  }
  if (!pendingDelete_.empty()) {
    std::list<TTask*> deletes;
    deletes.swap(pendingDelete_);
    for (TTask* t : deletes) delete t;
  }
}

void TTaskList::DeleteAll() {
  if (updating_) {
    // Tasks removed earlier in this pass are their callers' again (and may be gone already).
    for (TTask* t : tasks_) {
      if (Holds(pendingRemove_, t)) continue;
      pendingRemove_.push_back(t);
      if (!Holds(pendingDelete_, t)) pendingDelete_.push_back(t);
    }
    return;
  }
  // Destructors may add tasks to this list (a finished step starts the next one): those go too.
  while (!tasks_.empty() || !pendingDelete_.empty()) {
    std::list<TTask*> tasks, removed, deletes;
    tasks.swap(tasks_);
    removed.swap(pendingRemove_);
    deletes.swap(pendingDelete_);
    for (TTask* t : tasks)
      if (!Holds(removed, t) && !Holds(deletes, t)) delete t;
    for (TTask* t : deletes) delete t;
  }
  pendingRemove_.clear();
}
