// Task lists and timed tasks on a virtual game timer.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "base/TClock.h"
#include "ui/TAnimTask.h"
#include "ui/TTaskList.h"

namespace {

// gNow is the game time seen by every task. VirtualTime sets it to 100000 before each test.
int gNow = 0;
int VirtualTimer() { return gNow; }

class VirtualTime : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 100000;
    SetGameTimerSource(VirtualTimer);
  }
  void TearDown() override { SetGameTimerSource(nullptr); }
};

// A plain task whose body is a callback; counts its runs and its deletion.
struct FnTask : TTask {
  // A null body makes DoTask return true, so the task stays in its list.
  std::function<bool()> body;
  // deleted, when set, is incremented by the destructor so tests can see when a list deletes the
  // task.
  int* deleted;
  int runs = 0;
  FnTask(std::function<bool()> b, int* d) : body(std::move(b)), deleted(d) {}
  ~FnTask() override {
    if (deleted) ++*deleted;
  }
  bool DoTask() override {
    ++runs;
    return body ? body() : true;
  }
};

// CountingAnim records the due time seen at each Animate call and runs the optional hook. keep is
// returned as Animate's result.
struct CountingAnim : TAnimTask {
  int calls = 0;
  std::vector<int> dueSeen;
  bool keep = true;
  std::function<void(CountingAnim&)> hook;
  explicit CountingAnim(TClock* c = nullptr) : TAnimTask(c) {}
  bool Animate() override {
    ++calls;
    dueSeen.push_back(GetNextDue());
    if (hook) hook(*this);
    return keep;
  }
};

using AnimTaskTest = VirtualTime;

TEST_F(AnimTaskTest, NewTaskIsDueAtOnceAndNotInFramePass) {
  CountingAnim t;
  EXPECT_EQ(t.GetOverdue(), 0);
  // A new timed task is due at once but runs only in pass 0. A plain task is ready in any pass.
  EXPECT_TRUE(t.Ready(0));
  EXPECT_FALSE(t.Ready(1));
  FnTask plain(nullptr, nullptr);
  EXPECT_TRUE(plain.Ready(0));
  EXPECT_TRUE(plain.Ready(1));
}

struct TimingCase {
  const char* what;
  int lateMs;
  int period;
  bool fromNow;
  bool catchUp;
  int expectCalls;
  // expectDueFromNow is the next due time minus gNow after DoTask.
  int expectDueFromNow;  // next due minus now after DoTask
};

class AnimTaskTiming : public VirtualTime, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(AnimTaskTiming, DoTaskRunsAndReschedules) {
  const TimingCase& c = GetParam();
  CountingAnim t;
  // The second argument is true in every case, and only period, fromNow and catchUp vary.
  t.Start(c.period, true, c.fromNow, c.catchUp);  // due one period from now
  gNow += c.period + c.lateMs;                      // ...and reached this late
  ASSERT_TRUE(t.Ready(0));
  EXPECT_TRUE(t.DoTask());
  EXPECT_EQ(t.calls, c.expectCalls) << c.what;
  EXPECT_EQ(t.GetNextDue() - gNow, c.expectDueFromNow) << c.what;
}

// Worked example for "350 late, catch-up": due at +100 and reached at +450, so the calls fall at
// 100, 200, 300 and 400, giving 4 calls, and the next due is +500, 50 from now. Without catch-up
// there is one call and the next due is +200, i.e. -250. At 1000 late, 10 calls bring the due time
// level with now. At 1500 late the task re-bases to now + 100.
INSTANTIATE_TEST_SUITE_P(
    Table, AnimTaskTiming,
    ::testing::Values(TimingCase{"on time", 0, 100, false, true, 1, 100},
                      TimingCase{"350 late, catch-up", 350, 100, false, true, 4, 50},
                      TimingCase{"350 late, no catch-up", 350, 100, false, false, 1, -250},
                      TimingCase{"1500 late re-bases", 1500, 100, false, true, 1, 100},
                      TimingCase{"from now", 0, 100, true, true, 1, 100},
                      TimingCase{"from now, 350 late", 350, 100, true, true, 1, 100},
                      TimingCase{"1000 late still catches up", 1000, 100, false, true, 10, 0}));

TEST_F(AnimTaskTest, PeriodZeroWithCatchUpDoesNotSpin) {
  CountingAnim t;
  t.Start(0, false, false, true);
  gNow += 50;
  // With period 0 and catch-up, DoTask calls Animate once instead of looping forever.
  EXPECT_TRUE(t.DoTask());
  EXPECT_EQ(t.calls, 1);
  EXPECT_TRUE(t.Ready(0));  // a task without repeat stays due until it stops itself
}

TEST_F(AnimTaskTest, StartFromNowOnStoppedTaskThenDueEveryPass) {
  CountingAnim t;
  t.Stop();
  // A stopped task reports overdue -1 and is never ready.
  EXPECT_EQ(t.GetOverdue(), -1);
  EXPECT_FALSE(t.Ready(0));
  t.Start(500, false, true, false);
  EXPECT_EQ(t.GetOverdue(), -500);
  gNow += 499;
  EXPECT_FALSE(t.Ready(0));
  gNow += 1;
  // Started without repeat, the task stays due after each run, so all three passes, 16 ms apart,
  // call it.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.Ready(0));
    t.DoTask();
    gNow += 16;
  }
  EXPECT_EQ(t.calls, 3);
}

TEST_F(AnimTaskTest, SetClockKeepsDistanceToDueTime) {
  TClock clock;
  clock.SetTime(5000);
  CountingAnim t;
  t.Start(200, false, true, false);
  // Switching clocks keeps the remaining 200 ms, so the due time becomes the clock's 5000 + 200.
  t.SetClock(&clock);
  EXPECT_EQ(t.GetOverdue(), -200);
  EXPECT_EQ(t.GetNextDue(), 5200);
  gNow += 1000;  // the clock is paused: the task does not come due
  EXPECT_FALSE(t.Ready(0));

  CountingAnim stopped;
  stopped.Stop();
  // Setting a clock on a stopped task changes its clock but leaves it stopped.
  stopped.SetClock(&clock);
  EXPECT_EQ(stopped.GetClock(), &clock);
  EXPECT_TRUE(stopped.IsStopped());
}

TEST_F(AnimTaskTest, TimerWrapKeepsOrdering) {
  gNow = -10;  // 0xFFFFFFF6: the millisecond timer is about to wrap
  CountingAnim t;
  // Started at -10, the task is due at +10, across the wrap. It is not ready at -10 and is ready
  // at 10, so due times compare correctly across the wrap.
  t.Start(20, true, true, false);
  EXPECT_FALSE(t.Ready(0));
  gNow = 10;
  EXPECT_TRUE(t.Ready(0));
}

// ---- task lists -------------------------------------------------------------------------------

using TaskListTest = VirtualTime;

TEST_F(TaskListTest, FalseResultDeletesTask) {
  int deleted = 0;
  TTaskList list;
  // A task returning false is deleted by the list and removed from its count.
  auto* t = new FnTask([] { return false; }, &deleted);
  list.Add(t);
  list.Update(0);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(TaskListTest, SelfRemoveInsideUpdateIsSkippedUnlinkedNotDeleted) {
  int deleted = 0;
  TTaskList list;
  FnTask* self = nullptr;
  // The body returns Remove's result, which is true, so the list unlinks the task without deleting
  // it. The test deletes it.
  self = new FnTask([&] { return list.Remove(self); }, &deleted);
  list.Add(self);
  list.Update(0);
  EXPECT_FALSE(list.Contains(self));
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(self->runs, 1);
  delete self;
}

TEST_F(TaskListTest, RemovedLaterTaskDoesNotRunInThatPass) {
  int deleted = 0;
  TTaskList list;
  auto* second = new FnTask(nullptr, &deleted);
  // first unlinks second during the pass, so second never runs. The test deletes second because
  // the list no longer owns it.
  auto* first = new FnTask([&] { return list.Remove(second) && true; }, &deleted);
  list.Add(first);
  list.Add(second);
  list.Update(0);
  EXPECT_EQ(second->runs, 0);
  EXPECT_FALSE(list.Contains(second));
  EXPECT_TRUE(list.Contains(first));
  delete second;
}

TEST_F(TaskListTest, DeleteAllDuringUpdateRunsNothingMoreAndDeletesAtEnd) {
  int deleted = 0, aRuns = 0, cRuns = 0;
  TTaskList list;
  // After b calls DeleteAll, c does not run in that pass, and all three tasks are deleted only
  // once the pass ends.
  auto* a = new FnTask([&] { return ++aRuns > 0; }, &deleted);
  auto* b = new FnTask(
      [&] {
        list.DeleteAll();
        EXPECT_EQ(deleted, 0);  // nothing is deleted while the pass runs
        return true;
      },
      &deleted);
  auto* c = new FnTask([&] { return ++cRuns > 0; }, &deleted);
  list.Add(a);
  list.Add(b);
  list.Add(c);
  list.Update(0);
  EXPECT_EQ(aRuns, 1);
  EXPECT_EQ(cRuns, 0);
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(TaskListTest, AddDuringUpdateRunsInSamePassUnlessAddedByLastTask) {
  int deleted = 0;
  TTaskList list;
  FnTask* addedByFirst = new FnTask(nullptr, &deleted);
  FnTask* addedByLast = new FnTask(nullptr, &deleted);
  bool once = false;
  auto* first = new FnTask(
      [&] {
        // The once flag adds addedByFirst a single time, so the second Update does not add it
        // again.
        if (!once) list.Add(addedByFirst);
        once = true;
        return true;
      },
      &deleted);
  list.Add(first);
  list.Add(new FnTask(nullptr, &deleted));
  // first adds a task behind the tail, which runs in the same pass; running last, it adds another
  // one, which waits for the next pass.
  addedByFirst->body = [&] {
    if (!list.Contains(addedByLast)) list.Add(addedByLast);
    return true;
  };
  list.Update(0);
  EXPECT_EQ(addedByFirst->runs, 1);
  EXPECT_EQ(addedByLast->runs, 0);
  list.Update(0);
  EXPECT_EQ(addedByLast->runs, 1);
  // The four tasks are first, the unnamed task, addedByFirst and addedByLast.
  EXPECT_EQ(list.GetCount(), 4);
}

TEST_F(TaskListTest, TaskDeletingItselfAndAnotherInOnePass) {
  int deleted = 0;
  TTaskList list;
  auto* victim = new FnTask(nullptr, &deleted);
  auto* killer = new FnTask(
      [&] {
        // killer unlinks and deletes victim itself, then returns false so that the list deletes
        // killer. That makes two deletions in one pass.
        list.Remove(victim);
        delete victim;
        return false;
      },
      &deleted);
  list.Add(killer);
  list.Add(victim);
  list.Update(0);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(TaskListTest, RemoveOutsideUpdateAndUnknownTask) {
  TTaskList list;
  // t lives on the stack. Remove returns false for a task never added, and outside a pass it
  // unlinks at once without deleting.
  FnTask t(nullptr, nullptr);
  EXPECT_FALSE(list.Remove(&t));
  list.Add(&t);
  EXPECT_TRUE(list.Remove(&t));
  EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(TaskListTest, AnimTasksRunOnlyWhenDueAndStopEndsNothing) {
  int deleted = 0;
  TTaskList list;
  struct Timed : CountingAnim {
    int* d;
    explicit Timed(int* d_) : d(d_) {}
    ~Timed() override { ++*d; }
  };
  auto* t = new Timed(&deleted);
  t->Start(100, true, true, false);
  list.Add(t);
  // The task is due 100 ms from now, so it does not run yet.
  list.Update(0);
  EXPECT_EQ(t->calls, 0);
  // A timed task never runs in pass 1, even once it is due.
  list.Update(1);
  EXPECT_EQ(t->calls, 0);
  gNow += 100;
  list.Update(0);
  EXPECT_EQ(t->calls, 1);
  // Once Animate returns false, the list deletes the task, which the destructor counts.
  t->keep = false;
  gNow += 100;
  list.Update(0);
  EXPECT_EQ(deleted, 1);
}

}  // namespace
