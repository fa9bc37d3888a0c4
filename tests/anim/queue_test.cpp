// Queues, groups and command steps, with the re-entrant cases that free containers, steps and
// sprites from inside their own calls (run under ASan).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "AnimFixture.h"
#include "anim/BAnimDriver.h"
#include "anim/BAnimQueue.h"
#include "anim/BAnimSteps.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TAnimatedTexture.h"
#include "gfx/TSprite.h"
#include "support/folders.h"
#include "ui/TWindowScript.h"
// Last: the JPEG headers define TRUE and FALSE as macros.
#include "../gfx/imagecodec.h"

namespace {

using animtest::AnimTest;
using animtest::Listener;
using animtest::Log;
using animtest::Step;

// Adds a new step and drops the creator's reference, as every builder of sequences does.
template <class T>
T* Add(IBAnimManager* to, T* step) {
  // The manager must take its own reference here, because the creator's reference is dropped on
  // the next line; the returned pointer is borrowed and stays valid only while something still
  // holds the step.
  to->Add(step);
  step->Release();
  return step;
}

class Queue : public AnimTest {
 protected:
  // The queue's listener logs into events_ under the name "q". Its creator reference is released
  // at once, so the queue's listener set is its only holder, and "q:gone" in a log marks the set
  // letting go of it. The caller keeps the queue's creator reference and must Release it.
  BAnimQueue* NewQueue() {
    auto* q = new BAnimQueue;
    auto* l = new Listener(&events_, "q");
    q->AddListener(l);
    l->Release();
    return q;
  }
  TScript* Script() { return wm_->GetScript(); }
  double Global(const char* name) { return Script()->GetGlobalNumber(name); }
};

// The first command runs inside Start. The timer holds the queue until 500 ms on the dialog clock,
// so b is still unset at 490 ms and set at 500 ms, when the queue tells its listener and frees it.
TEST_F(Queue, CommandTimerCommandRunOnTheTimersClock) {
  auto* q = NewQueue();
  Add(q, new BAnimLuaCommand(Script(), "a = 1"));
  auto* timer = Add(q, new BAnimTimer<TAnimTask>(500));
  timer->SetClock(&dialog_->GetClock());
  Add(q, new BAnimLuaCommand(Script(), "b = 1"));
  q->Start();
  EXPECT_EQ(Global("a"), 1);
  EXPECT_EQ(Global("b"), 0);
  AdvanceBy(490, 10);
  EXPECT_EQ(Global("b"), 0);
  Advance(10);
  EXPECT_EQ(Global("b"), 1);
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  q->Release();
}

// With zero steps and with three instant steps, the whole queue completes inside Start: the
// listener has already been told and freed, and no step is left current.
TEST_F(Queue, CompletesInsideStartWhenEveryStepIsInstant) {
  for (int steps : {0, 3}) {
    events_.clear();
    auto* q = NewQueue();
    for (int i = 0; i < steps; ++i) Add(q, new Step(&events_, "s" + std::to_string(i), true));
    q->Start();
    EXPECT_EQ(events_.back(), "q:gone") << steps;
    EXPECT_EQ(q->GetCurrent(), nullptr);
    q->Release();
  }
}

// Twenty thousand commands that finish at once, each with no script and an empty string. The queue
// must move through them without nesting one call per step, or the stack would grow with the step
// count.
TEST_F(Queue, LongRunOfInstantStepsNeedsNoDeepStack) {
  auto* q = NewQueue();
  for (int i = 0; i < 20000; ++i) Add(q, new BAnimLuaCommand(nullptr, ""));
  q->Start();
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  q->Release();
}

// A second Start on a running queue restarts only the current step (a counts two starts). Step b
// is first started when a completes.
TEST_F(Queue, StartingARunningQueueRestartsOnlyItsCurrentStep) {
  auto* q = NewQueue();
  auto* a = Add(q, new Step(&events_, "a"));
  auto* b = Add(q, new Step(&events_, "b"));
  q->Start();
  q->Start();
  EXPECT_EQ(a->starts, 2);
  EXPECT_EQ(b->starts, 0);
  a->AnimDone();
  EXPECT_EQ(b->starts, 1);
  q->Cancel();
  q->Release();
}

// Finish completes the sequence for the listener at once and starts b, while c is still pending.
// Step a is freed once the queue lets go of it, and b stays current until Cancel.
TEST_F(Queue, FinishMidSequenceStartsTheNextAndNotifiesOnce) {
  auto* q = NewQueue();
  Add(q, new Step(&events_, "a"));
  auto* b = Add(q, new Step(&events_, "b"));
  Add(q, new Step(&events_, "c"));
  q->Start();
  q->Finish();
  EXPECT_EQ(events_, (Log{"a:start", "b:start", "a:gone", "q:done", "q:gone"}));
  EXPECT_EQ(q->GetCurrent(), b);
  q->Cancel();
  q->Release();
}

// A pending step that completes early is dropped from the queue. Only the current step's notice
// advances the queue, so a's notice skips the removed b and starts c.
TEST_F(Queue, OnlyTheCurrentStepMovesTheQueueOn) {
  auto* q = NewQueue();
  auto* a = Add(q, new Step(&events_, "a"));
  auto* b = Add(q, new Step(&events_, "b"));
  auto* c = Add(q, new Step(&events_, "c"));
  q->Start();
  b->AnimDone();  // pending, completes early: leaves, no advance
  EXPECT_EQ(q->GetCurrent(), a);
  EXPECT_EQ(q->GetPendingCount(), 1u);
  a->AnimDone();
  EXPECT_EQ(q->GetCurrent(), c);
  EXPECT_EQ(events_, (Log{"a:start", "b:gone", "c:start", "a:gone"}));
  auto* stray = new Step(&events_, "x");
  q->OnAnimDone(stray);  // a notice from a step the queue does not hold: ignored
  stray->Release();
  EXPECT_EQ(q->GetCurrent(), c);
  c->AnimDone();
  // The stray step is freed by its own Release. The queue's listener is told and freed before c,
  // which the queue still holds when it completes.
  EXPECT_EQ(events_, (Log{"a:start", "b:gone", "c:start", "a:gone", "x:gone", "q:done", "q:gone", "c:gone"}));
  q->Release();
}

// A script error produces log output in lines_ but does not stop the queue, so the next command
// still runs.
TEST_F(Queue, FailingCommandLogsAndTheQueueGoesOn) {
  auto* q = NewQueue();
  Add(q, new BAnimLuaCommand(Script(), "this is not a script"));
  Add(q, new BAnimLuaCommand(Script(), "after = 1"));
  q->Start();
  EXPECT_FALSE(lines_.empty());
  EXPECT_EQ(Global("after"), 1);
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  q->Release();
}

// The waiter completes only on its own code. Accept returns false for any other code and leaves
// the queue untouched.
TEST_F(Queue, WaiterIgnoresOtherCodes) {
  auto* q = NewQueue();
  auto* w = Add(q, new BAnimMessageWaiter(30));
  q->Start();
  EXPECT_TRUE(w->IsActive());
  EXPECT_FALSE(w->Accept(31));
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(w->Accept(30));
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  q->Release();
}

class Group : public Queue {
 protected:
  // Each group test gets a fresh sprite that the fades in TwoFades share.
  void SetUp() override {
    Queue::SetUp();
    sprite_ = TSprite::Create(0);
  }
  // Two opacity fades on the same sprite, lasting 100 ms and 300 ms, under a group whose listener
  // logs as "g".
  BAnimMultiple* TwoFades() {
    auto* g = new BAnimMultiple;
    auto* l = new Listener(&events_, "g");
    g->AddListener(l);
    l->Release();
    for (float d : {100.0f, 300.0f}) Add(g, new BAnimOpacity<BSpriteTarget>(sprite_, 0, 1))->duration = d;
    return g;
  }
  std::shared_ptr<TSprite> sprite_;
};

// At 290 ms the 100 ms fade has left the group, so one child remains and nothing is told yet. The
// group completes at 300 ms, with its longest child.
TEST_F(Group, CompletesWithItsLongestChild) {
  auto* g = TwoFades();
  g->Start();
  AdvanceBy(290, 10);
  EXPECT_EQ(g->GetChildCount(), 1u);
  EXPECT_TRUE(events_.empty());
  Advance(10);
  EXPECT_EQ(events_, (Log{"g:done", "g:gone"}));
  g->Release();
}

// Cancelling at 200 ms removes every task from the dialog's list. Advancing another 200 ms then
// produces no notice; the only event is the listener being freed.
TEST_F(Group, CancelledAt200msTellsNobody) {
  auto* g = TwoFades();
  g->Start();
  AdvanceBy(200, 10);
  g->Cancel();
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 0);
  AdvanceBy(200, 10);
  EXPECT_EQ(events_, Log{"g:gone"});
  g->Release();
}

// An empty group does not complete inside Start, so it stays current and blocks the command after
// it until Finish is called.
TEST_F(Group, EmptyGroupHoldsTheQueue) {
  auto* q = NewQueue();
  auto* g = Add(q, new BAnimMultiple);
  Add(q, new BAnimLuaCommand(Script(), "after = 1"));
  q->Start();
  EXPECT_EQ(q->GetCurrent(), g);
  EXPECT_EQ(Global("after"), 0);
  g->Finish();
  EXPECT_EQ(Global("after"), 1);
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  q->Release();
}

TEST_F(Group, ChildCompletingInsideStart) {
  auto* g = new BAnimMultiple;
  auto* l = new Listener(&events_, "g");
  g->AddListener(l);
  l->Release();
  Add(g, new Step(&events_, "a", true));
  Add(g, new Step(&events_, "b", true));
  g->Release();  // the listener entries keep it only until the children are done
  g->Start();  // a freed group here would be a use after free
  // The children are freed last, after the group is told and freed, since the group held them
  // until then.
  EXPECT_EQ(events_, (Log{"a:start", "b:start", "g:done", "g:gone", "a:gone", "b:gone"}));
}

// The runner that keeps a queue alive and lets go of it when the queue reaches its notifier.
struct Keeper {
  // The first template argument of the notifier below (1) selects this overload. The test never
  // releases q itself, so this Release drops the queue's last reference while the queue is still
  // running its notifier step.
  void OnAnimNotify(std::integral_constant<int, 1>, BAnimProcess* queue) {
    queue->Release();
    ++notified;
  }
  int notified = 0;
};

TEST_F(Queue, KeeperDropsItsQueueAtTheLastStep) {
  Keeper keeper;
  auto* q = NewQueue();
  Add(q, new Step(&events_, "a"));
  Add(q, new BAnimMessageNotifier<1, Keeper, BAnimProcess*>(&keeper, q));
  q->Start();
  static_cast<Step*>(q->GetCurrent())->AnimDone();
  EXPECT_EQ(keeper.notified, 1);
  // The queue is freed inside its own notifier step, and step a is freed after the queue's
  // listener.
  EXPECT_EQ(events_, (Log{"a:start", "q:done", "q:gone", "a:gone"}));
}

TEST_F(Queue, ModalPoppedMidTweenThenDeletedWhileTheNextStepRunsBelow) {
  auto* top = new uitest::RecModal(nullptr, "top", TRect(0, 0, 800, 600));
  wm_->PushModal(top);
  dialog_->GetClock().Start();
  auto sprite = TSprite::Create(0);
  auto* q = NewQueue();
  Add(q, new BAnimOpacity<BSpriteTarget>(sprite, 0, 1))->duration = 100;
  auto* second = Add(q, new BAnimTimer<TAnimTask>(100));
  // Step a is halfway through its 100 ms when the modal is popped at 50 ms.
  second->SetClock(&top->GetClock());  // the popped window's clock, as the step was built
  q->Start();
  EXPECT_EQ(top->GetTaskList()->GetCount(), 1);
  Advance(50);
  wm_->PopModal();
  // The running tween counted as completed where it stood; the next step runs on the window below.
  EXPECT_EQ(sprite->GetState().opacity, 0.5f);
  EXPECT_EQ(q->GetCurrent(), second);
  // The timer now runs on the dialog's clock. It starts at the pop, so nothing happens by 90 ms,
  // and it completes within the next 20 ms.
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 1);
  wm_->DeleteDeferred();  // the popped window and its clock go
  // Deleting the window clears the step's pointer to that window's clock instead of leaving it
  // dangling.
  EXPECT_EQ(second->GetClock(), nullptr);
  AdvanceBy(90, 10);
  EXPECT_TRUE(events_.empty());
  AdvanceBy(20, 10);
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  q->Release();
}

// Animated sprites whose script reports the step done through the step's global.
class SpriteSteps : public Queue {
 protected:
  // Writes a solid 32 by 16 sheet into a fresh temporary folder, which gives the two 16 by 16
  // frames.
  void SetUp() override {
    Queue::SetUp();
    dir_ = testsupport::TestTempFolder("qv_animsteps_");
    std::filesystem::create_directories(dir_);
    std::vector<uint32_t> px(32 * 16, 0xFFFF0000u);
    ASSERT_TRUE(imagetest::WriteFile((dir_ / "sheet.png").string(), imagetest::EncodePngArgb(32, 16, px.data())));
  }
  void TearDown() override {
    // The folder is removed only after the base teardown has finished.
    Queue::TearDown();
    std::filesystem::remove_all(dir_);
  }
  std::shared_ptr<TAnimatedSprite> Sprite(const std::string& script) {
    // The script is put into an XML attribute without escaping, so it must not contain double
    // quotes.
    std::string xml = "<sequence><img name=\"sheet.png\"/><framelist>"
                      "<frame x=\"0\" y=\"0\" w=\"16\" h=\"16\" regx=\"8\" regy=\"8\"/>"
                      "<frame x=\"16\" y=\"0\" w=\"16\" h=\"16\" regx=\"8\" regy=\"8\"/>"
                      "</framelist><script luascript=\"" + script + "\"/></sequence>";
    std::ofstream((dir_ / "a.xml").string()) << xml;
    auto anim = TAnimatedTexture::Get(("::" + (dir_ / "a.xml").string()).c_str());
    EXPECT_TRUE(anim);
    auto s = TAnimatedSprite::Create(0);
    s->SetTexture(anim);
    return s;
  }
  std::filesystem::path dir_;
};

TEST_F(SpriteSteps, TwoStepsTakeTurnsOnOneSprite) {
  // Both steps wait on the same global name. Each DoAnim run adds one to runs, so two runs show
  // that the steps took turns on the sprite.
  auto sprite = Sprite("function DoAnim() runs = (runs or 0) + 1; frames{1,2}; AnimDone() end");
  auto* q = NewQueue();
  Add(q, new BAnimSprite(sprite, "AnimDone"));
  Add(q, new BAnimSprite(sprite, "AnimDone"));
  q->Start();
  AdvanceBy(200, 5);
  EXPECT_EQ(sprite->GetActiveScript()->GetGlobalNumber("runs"), 2);
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  q->Release();
}

// After the move, the step is the only holder of the sprite. The listener is told from inside the
// script's AnimDone call, and the sprite must still be alive at that point.
TEST_F(SpriteSteps, StepHoldsTheLastReferenceToItsSprite) {
  auto sprite = Sprite("function DoAnim() frames{1,2}; AnimDone(); x = 1 end");
  std::weak_ptr<TAnimatedSprite> watch = sprite;
  auto* q = new BAnimQueue;
  auto* l = new Listener(&events_, "q");
  bool aliveInTheScriptCall = false;
  l->action = [&] { aliveInTheScriptCall = !watch.expired(); };
  q->AddListener(l);
  l->Release();
  Add(q, new BAnimSprite(std::move(sprite), "AnimDone"));
  q->Start();
  AdvanceBy(200, 5);
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  EXPECT_TRUE(aliveInTheScriptCall) << "the sprite goes only once its script has returned";
  EXPECT_TRUE(watch.expired());
  q->Release();
}

// The script never calls AnimDone, so the step is still waiting when the queue is cancelled.
TEST_F(SpriteSteps, CancelledStepLeavesNoLiveGlobal) {
  auto sprite = Sprite("function DoAnim() frames{1,2}; wait_done = 1 end");
  auto* q = NewQueue();
  Add(q, new BAnimSprite(sprite, "AnimDone"));
  q->Start();
  q->Cancel();
  q->Release();
  // The step is gone; its global is cleared and a kept copy of the function does nothing.
  TScript* s = sprite->GetActiveScript();
  s->DoLuaString("gotDone = AnimDone == nil and 1 or 0");
  EXPECT_EQ(s->GetGlobalNumber("gotDone"), 1);
  EXPECT_EQ(events_, Log{"q:gone"});
}

}  // namespace
