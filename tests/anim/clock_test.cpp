// Task lists and clocks under the animation framework's lifetimes: a deleted list takes the tasks
// its tasks' destructors add, and a destroyed clock hands its readers to the game timer.
#include <gtest/gtest.h>

#include <memory>

#include "base/TClock.h"
#include "ui/TAnimTask.h"
#include "ui/TTaskList.h"
#include "winshim/testing.h"

namespace {

// Its destructor adds a follower to the list, as a finished step starts the next one.
struct Spawner : TTask {
  Spawner(TTaskList* list, int* deleted, int depth) : list(list), deleted(deleted), depth(depth) {}
  ~Spawner() override {
    ++*deleted;
    if (depth > 0) list->Add(new Spawner(list, deleted, depth - 1));
  }
  bool DoTask() override { return true; }
  TTaskList* list;
  int* deleted;
  int depth;
};

TEST(TaskList, DeleteAllTakesTasksAddedByDestructors) {
  int deleted = 0;
  {
    TTaskList list;
    list.Add(new Spawner(&list, &deleted, 3));
    list.DeleteAll();
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(deleted, 4);
    list.Add(new Spawner(&list, &deleted, 2));
  }  // the list's own destruction too (LeakSanitizer would see a survivor)
  EXPECT_EQ(deleted, 7);
}

struct Counter : TAnimTask {
  using TAnimTask::TAnimTask;
  bool Animate() override {
    ++runs;
    return true;
  }
  int runs = 0;
};

TEST(Clock, DestroyedClockHandsItsTasksToTheGameTimer) {
  winshim::testing::VirtualClock vclock(1000);
  auto clock = std::make_unique<TClock>();
  clock->Start();
  Counter task(clock.get());
  task.Start(100, false, true, false);
  vclock.Advance(60);
  clock.reset();
  EXPECT_EQ(task.GetClock(), nullptr);
  vclock.Advance(39);
  EXPECT_FALSE(task.Ready(0));
  vclock.Advance(1);
  EXPECT_TRUE(task.Ready(0));
}

TEST(Clock, ACopyHasNoReaders) {
  winshim::testing::VirtualClock vclock(1000);
  TClock original;
  original.Start();
  Counter task(&original);
  {
    TClock copy(original);
    EXPECT_EQ(copy.GetTime(), original.GetTime());
  }
  EXPECT_EQ(task.GetClock(), &original);
}

}  // namespace
