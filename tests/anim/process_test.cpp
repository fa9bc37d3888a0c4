// Reference counting and the process protocol: holders, the completion notice under every change a
// listener can make to the set, and cancellation.
#include <gtest/gtest.h>

#include <functional>

#include "AnimFixture.h"
#include "anim/BAnimProcess.h"

namespace {

using animtest::Listener;
using animtest::Log;
using animtest::Step;

class Probe : public virtual BRefCountedObject {
 public:
  Probe(Log* log, std::string name) : log_(log), name_(std::move(name)) {}

 protected:
  ~Probe() override { log_->push_back(name_ + ":gone"); }

 private:
  Log* log_;
  std::string name_;
};

TEST(RefPtr, SelfAssignmentKeepsTheObject) {
  Log log;
  auto* p = new Probe(&log, "p");
  BRefPtr<Probe> h = BRefPtr<Probe>::Adopt(p);
  EXPECT_EQ(p->GetRefCount(), 1) << "adopting takes over the creator's reference";
  h = p;
  h = h;
  EXPECT_EQ(p->GetRefCount(), 1);
  EXPECT_TRUE(log.empty());
  h.Reset();
  EXPECT_EQ(log, Log{"p:gone"});
}

// The old object goes before the new one is taken, so the old one's destructor sees the holder empty.
class Watcher : public virtual BRefCountedObject {
 public:
  Watcher(Log* log, BRefPtr<Watcher>* holder) : log_(log), holder_(holder) {}

 protected:
  ~Watcher() override { log_->push_back(holder_->get() ? "held" : "empty"); }

 private:
  Log* log_;
  BRefPtr<Watcher>* holder_;
};

TEST(RefPtr, ReleasesTheOldBeforeStoringTheNew) {
  Log log;
  BRefPtr<Watcher> h;
  h = BRefPtr<Watcher>::Adopt(new Watcher(&log, &h)).get();  // held by h only once the temporary goes
  auto* second = new Watcher(&log, &h);
  h = second;
  EXPECT_EQ(log, Log{"empty"});
  second->Release();
  EXPECT_EQ(second->GetRefCount(), 1);
  h.Reset();
  EXPECT_EQ(log, (Log{"empty", "empty"}));
}

TEST(RefPtr, LiveRegistryFollowsObjects) {
  Log log;
  const size_t before = BRefCountedObject::GetLiveCount();
  auto* p = new Probe(&log, "p");
  EXPECT_TRUE(BRefCountedObject::IsLive(p));
  EXPECT_EQ(BRefCountedObject::GetLiveCount(), before + 1);
  p->Release();
  EXPECT_EQ(BRefCountedObject::GetLiveCount(), before);
}

// Re-entrant notices: what a listener does inside its call, and what must hold afterwards. Runs
// under ASan: a listener or process freed too early is a use after free.
struct NoticeCase {
  const char* name;
  // Given the process, the two listeners and the log, wires the actions; returns whether the test
  // keeps its own reference to the process through the notice.
  std::function<bool(Step*, Listener*, Listener*)> wire;
  Log expected;  // a and b's notices and destructions, in order, after the notice
};

class Notice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(Notice, SurvivesChangesToTheSet) {
  Log log;
  auto* p = new Step(&log, "p");
  auto* a = new Listener(&log, "a");
  auto* b = new Listener(&log, "b");
  // Order the two by identity, so that "the other one" is the one told later.
  if (reinterpret_cast<uintptr_t>(static_cast<IBAnimListener*>(a)) >
      reinterpret_cast<uintptr_t>(static_cast<IBAnimListener*>(b)))
    std::swap(a, b);
  a->name = "a";
  b->name = "b";
  p->AddListener(a);
  p->AddListener(b);
  p->AddListener(a);  // once only
  const bool keep = GetParam().wire(p, a, b);
  a->Release();
  b->Release();
  p->AnimDone();
  if (keep) {
    EXPECT_FALSE(p->HasListeners());
    p->Release();
  }
  Log seen;
  for (const auto& e : log)
    if (e[0] == 'a' || e[0] == 'b' || e == "p:gone") seen.push_back(e);
  EXPECT_EQ(seen, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Listeners, Notice,
    ::testing::Values(
        // Entries are dropped when every listener has been told.
        NoticeCase{"plain", [](Step*, Listener*, Listener*) { return true; },
                   {"a:done", "b:done", "a:gone", "b:gone", "p:gone"}},
        NoticeCase{"removes_itself",
                   [](Step* p, Listener* a, Listener*) {
                     a->action = [p, a] { p->RemoveListener(a); };
                     return true;
                   },
                   {"a:done", "a:gone", "b:done", "b:gone", "p:gone"}},
        NoticeCase{"removes_the_other",
                   [](Step* p, Listener* a, Listener* b) {
                     a->action = [p, b] { p->RemoveListener(b); };
                     return true;
                   },
                   {"a:done", "b:gone", "a:gone", "p:gone"}},
        NoticeCase{"drops_the_last_reference",
                   [](Step* p, Listener* a, Listener*) {
                     a->action = [p] { p->Release(); };
                     return false;
                   },
                   {"a:done", "b:done", "a:gone", "b:gone", "p:gone"}},
        NoticeCase{"cancels",
                   [](Step* p, Listener* a, Listener*) {
                     a->action = [p] { p->Cancel(); };
                     return true;
                   },
                   {"a:done", "b:gone", "a:gone", "p:gone"}},
        NoticeCase{"removes_and_adds_itself_again",
                   [](Step* p, Listener* a, Listener*) {
                     a->action = [p, a] {
                       p->RemoveListener(a);
                       p->AddListener(a);
                     };
                     return true;
                   },
                   {"a:done", "b:done", "a:gone", "b:gone", "p:gone"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Process, CancelTellsNobodyAndDropsListeners) {
  Log log;
  auto* p = new Step(&log, "p");
  auto* a = new Listener(&log, "a");
  p->AddListener(a);
  a->Release();
  p->Cancel();
  EXPECT_FALSE(p->HasListeners());
  p->AnimDone();
  p->Release();
  EXPECT_EQ(log, (Log{"p:cancel", "a:gone", "p:gone"}));
}

TEST(Process, ReleaseListenerIsFreedAfterItsNotice) {
  // A listener that nothing else holds lives in the set until its notice.
  Log log;
  auto* p = new Step(&log, "p");
  auto* a = new Listener(&log, "a");
  p->AddListener(a);
  a->Release();
  EXPECT_EQ(log, Log{});
  p->AnimDone();
  EXPECT_EQ(log, (Log{"a:done", "a:gone"}));
  p->Release();
}

}  // namespace
