// Timed drivers and tweens on a modal window's task list and clock, and the easing curves.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "AnimFixture.h"
#include "anim/BAnimDriver.h"
#include "anim/BAnimQueue.h"
#include "gfx/TSprite.h"

namespace {

using animtest::AnimTest;
using animtest::Listener;
using animtest::Log;

// One easing case: the name passed to CreateEase, the input, and the value expected back.
struct CurveCase {
  const char* name;
  float x;
  float expected;
};

class Curve : public ::testing::TestWithParam<CurveCase> {};

TEST_P(Curve, GivesTheTableValue) {
  // Adopt takes the reference CreateEase returns, so the bias is released when the test ends.
  BRefPtr<BAnimBias> bias = BRefPtr<BAnimBias>::Adopt(CreateEase(GetParam().name));
  EXPECT_FLOAT_EQ(bias->Apply(GetParam().x), GetParam().expected);
}

// The expected values work out as follows. sinIn at 0.5 is 1 - cos(pi/4) and sinOut is sin(pi/4).
// The power curves are cubic: 0.5^3 = 0.125 and 1 - 0.5^3 = 0.875. The in-out value at 0.25 is (1
// - cos(pi/4)) / 2.
INSTANTIATE_TEST_SUITE_P(Ease, Curve,
                         ::testing::Values(CurveCase{"inout_half", 0.5f, 0.5f},  // any other name
                                           CurveCase{"sinIn", 0.0f, 0.0f}, CurveCase{"sinIn", 1.0f, 1.0f},
                                           CurveCase{"sinIn", 0.5f, 0.29289322f}, CurveCase{"sinOut", 0.5f, 0.70710677f},
                                           CurveCase{"powerIn", 0.5f, 0.125f}, CurveCase{"powerOut", 0.5f, 0.875f},
                                           // names compare with letter case: this is the in-out curve
                                           CurveCase{"SinIn", 0.25f, 0.14644662f}, CurveCase{"", 0.0f, 0.0f}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, and the
                           // case names repeat. The index is therefore appended, and every other
                           // character becomes '_'; the empty name yields "_0".
                           std::string n = std::string(info.param.name) + "_" + std::to_string(info.index);
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

// A sprite with no texture under the modal dialog. Started sets duration before Start, because
// Start is when the tween joins the top modal's task list.
class Tween : public AnimTest {
 protected:
  void SetUp() override {
    AnimTest::SetUp();
    sprite_ = TSprite::Create(0);
  }
  template <class T>
  T* Started(T* tween, float duration) {
    tween->duration = duration;
    tween->Start();
    return tween;
  }
  std::shared_ptr<TSprite> sprite_;
};

TEST_F(Tween, MovesOnTheModalClockAndEndsOnTheExactEnd) {
  auto* move = Started(new BAnimMove<BSpriteTarget>(sprite_, TVec2(0, 0), TVec2(100, 10)), 300);
  auto* done = new Listener(&events_, "l");
  move->AddListener(done);
  done->Release();
  move->Release();  // the task list keeps it
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 1);
  Advance(150);
  // Half of the 300 ms gives half of the 100 in x.
  EXPECT_FLOAT_EQ(sprite_->GetState().transform[2].x, 50);
  Advance(149);
  // At 299 ms, x is 100 * 299 / 300 = 99.67 and no notice has been sent. Only the tick at 300
  // writes the exact end and completes.
  EXPECT_NEAR(sprite_->GetState().transform[2].x, 99.67f, 0.01f);
  EXPECT_TRUE(events_.empty());
  Advance(1);
  EXPECT_EQ(sprite_->GetState().transform[2].x, 100);
  EXPECT_EQ(sprite_->GetState().transform[2].y, 10);
  EXPECT_EQ(events_, (Log{"l:done", "l:gone"}));
  // The finished tween leaves the list, which frees it and its listener, since the test already
  // released its own reference.
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 0);
}

TEST_F(Tween, PausedClockFreezesProgress) {
  auto* fade = Started(new BAnimOpacity<BSpriteTarget>(sprite_, 0, 1), 100);
  fade->Release();
  Advance(40);
  // 0.4 is 40 of the 100 ms.
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 0.4f);
  dialog_->GetClock().Pause();
  // While the dialog's clock is paused, these 500 ms do not count.
  Advance(500);
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 0.4f);
  dialog_->GetClock().Start();
  Advance(30);
  // Only 70 ms have run on the dialog's clock, giving 0.7.
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 0.7f);
}

TEST_F(Tween, EndWritesOffsetPlusScaleOnce) {
  // A value written through SetValue is counted; the end must be offset + scale exactly once.
  struct Counting : BAnimOpacity<BSpriteTarget> {
    using BAnimOpacity::BAnimOpacity;
    void SetValue(const float& v) override {
      writes.push_back(v);
      BAnimOpacity::SetValue(v);
    }
    std::vector<float> writes;
  };
  auto* t = new Counting(sprite_, 0.1f, 0.7f);
  t->duration = 100;
  t->Start();
  // 99 ms and then 5 more overshoot the 100 ms end, so the last write is the end value rather than
  // a point past it.
  Advance(99);
  Advance(5);
  // At least three writes: the one in Start, one tick, and the end.
  ASSERT_GE(t->writes.size(), 3u);
  EXPECT_EQ(t->writes.front(), 0.1f) << "Start writes from";
  EXPECT_EQ(t->writes.back(), 0.1f + (0.7f - 0.1f));
  EXPECT_EQ(std::count(t->writes.begin(), t->writes.end(), t->writes.back()), 1);
  t->Release();
}

TEST_F(Tween, DurationZeroEndsOnTheFirstTick) {
  auto* fade = Started(new BAnimOpacity<BSpriteTarget>(sprite_, 0.2f, 0.6f), 0);
  fade->Release();
  // Start has already written the from value.
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 0.2f);
  // A zero-length advance is enough to write the to value and take the tween off the list.
  Advance(0);
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 0.6f);
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 0);
}

TEST_F(Tween, NoModalWindowCompletesAtOnce) {
  // With no modal window left, Start finishes synchronously. The end value and both listener
  // notices come before Start returns.
  wm_->PopModal();
  while (wm_->GetTopModal()) wm_->PopModal();
  auto* fade = new BAnimOpacity<BSpriteTarget>(sprite_, 0, 0.5f);
  auto* done = new Listener(&events_, "l");
  fade->AddListener(done);
  done->Release();
  fade->duration = 1000;
  fade->Start();
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 0.5f);
  EXPECT_EQ(events_, (Log{"l:done", "l:gone"}));
  fade->Release();
}

TEST_F(Tween, RotationAndScaleAreRelative) {
  // The sprite starts turned by pi/4, scaled by 3, and placed at (7, 8).
  sprite_->GetState().transform.Rotate(static_cast<float>(M_PI / 4));
  sprite_->GetState().transform.Scale(3, 3);
  sprite_->GetState().transform[2] = TVec3(7, 8, 1);
  // Only the change from start to end is applied. The turn adds pi - pi/2 = pi/2 (pi/4 + pi/2 =
  // 3pi/4) and the scale multiplies by 4 / 2 = 2 (3 * 2 = 6). The translation row is untouched.
  auto* turn = Started(new BAnimRotate<BSpriteTarget>(sprite_, static_cast<float>(M_PI / 2), static_cast<float>(M_PI)), 100);
  auto* grow = Started(new BAnimScale<BSpriteTarget>(sprite_, TVec2(2, 2), TVec2(4, 4)), 100);
  turn->Release();
  grow->Release();
  // 18 steps of 7 ms make 126 ms, and none of them lands on 100, so the end is written by an
  // overshooting tick.
  AdvanceBy(120, 7);
  const TMat3& m = sprite_->GetState().transform;
  // Turned by 3pi/4 in all, scaled by 6: row 0 is 6 * (cos, sin).
  EXPECT_NEAR(m[0].x, 6 * std::cos(3 * M_PI / 4), 1e-4);
  EXPECT_NEAR(m[0].y, 6 * std::sin(3 * M_PI / 4), 1e-4);
  EXPECT_EQ(m[2].x, 7);
  EXPECT_EQ(m[2].y, 8);
}

TEST_F(Tween, AnchorIsAFractionOfTheScreenWithoutATexture) {
  auto* pin = Started(new BAnimAnchorPoint<BSpriteTarget>(sprite_, TVec2(0, 0), TVec2(0.5f, 0.25f)), 100);
  pin->Release();
  Advance(100);
  // (400, 150) is (0.5 * 800, 0.25 * 600).
  EXPECT_EQ(sprite_->GetState().anchor, TVec2(400, 150));
  EXPECT_EQ(sprite_->GetState().flags & TRenderState::kAnchorSet, 0) << "the anchor flag is left alone";
}

TEST_F(Tween, ScaleThroughZeroStaysFinite) {
  auto* flip = Started(new BAnimScale<BSpriteTarget>(sprite_, TVec2(1, 1), TVec2(-1, 1)), 100);
  flip->Release();
  Advance(50);  // x component 0 here
  // 110 ms in all passes the end, after the x factor went through 0 at 50 ms. The end value -1
  // must still come out finite.
  Advance(60);
  const TMat3& m = sprite_->GetState().transform;
  EXPECT_TRUE(std::isfinite(m[0].x));
  EXPECT_NEAR(m[0].x, -1, 1e-4);
  EXPECT_NEAR(m[1].y, 1, 1e-6);
}

TEST_F(Tween, RestartKeepsOneEntryAndOneMembership) {
  auto* fade = Started(new BAnimOpacity<BSpriteTarget>(sprite_, 0, 1), 100);
  // The count after Start, including the task list's hold, is the baseline.
  const int counted = fade->GetRefCount();
  Advance(60);
  // A restart at 60 ms adds no second list entry and no second reference, and it writes the from
  // value again.
  fade->Start();
  EXPECT_EQ(fade->GetRefCount(), counted);
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 1);
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 0);
  Advance(50);
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 0.5f);
  fade->Release();
  // After Release only the list holds the tween. 110 ms after the restart passes the end, and the
  // list frees it.
  Advance(60);
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 1);
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 0);
}

TEST_F(Tween, CancelLeavesTheListAndTellsNobody) {
  auto* fade = Started(new BAnimOpacity<BSpriteTarget>(sprite_, 0, 1), 100);
  auto* l = new Listener(&events_, "l");
  fade->AddListener(l);
  l->Release();
  Advance(30);
  fade->Cancel();
  // Cancel takes the tween off the list and drops the list's reference, leaving only the test's.
  // The listener is never told done and goes only when the tween is freed.
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 0);
  EXPECT_EQ(fade->GetRefCount(), 1);
  fade->Release();
  EXPECT_EQ(events_, Log{"l:gone"});
}

TEST_F(Tween, FinishedFromOutsideStopsWriting) {
  auto* fade = Started(new BAnimOpacity<BSpriteTarget>(sprite_, 0, 1), 100);
  Advance(30);
  // Finish writes the end value at once and takes the tween off the list.
  fade->Finish();
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 1);
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 0);
  // Later ticks no longer touch the sprite.
  Advance(30);
  EXPECT_FLOAT_EQ(sprite_->GetState().opacity, 1);
  fade->Release();
}

// A task of the dialog's list that lets go of a running timer and closes the dialog, in either
// order, in the pass that also runs the timer: the timer's task must be deleted once, by whoever
// holds it last (a double deletion shows under ASan).
TEST_F(Tween, ATimerLetGoWhileItsListRunsIsDeletedOnce) {
  // Counts its own destructor runs through gone_.
  struct CountedTimer : BAnimTimer<TAnimTask> {
    explicit CountedTimer(int* gone) : BAnimTimer(1000), gone_(gone) {}
    ~CountedTimer() override { ++*gone_; }
    int* gone_;
  };
  // A task that runs the stored lambda whenever the list calls DoTask.
  struct Body : TTask {
    std::function<void()> body;
    bool DoTask() override {
      body();
      return true;
    }
  };
  // The second round needs a fresh dialog because the first one popped it.
  for (const bool popFirst : {false, true}) {
    if (wm_->GetTopModal() != dialog_) {
      dialog_ = new uitest::RecModal(nullptr, "dialog", TRect(0, 0, 800, 600));
      wm_->PushModal(dialog_);
    }
    int gone = 0;
    auto* timer = new CountedTimer(&gone);
    timer->Start();
    auto* body = new Body;
    // Captures by reference, because timer and wm_ are used from inside the dialog's own update
    // pass.
    body->body = [&, popFirst] {
      if (popFirst) wm_->PopModal();
      timer->Cancel();
      timer->Release();
      if (!popFirst) wm_->PopModal();
    };
    dialog_->AddTask(body);
    // This pass runs body in the same task update that also holds the timer.
    Advance(10);
    EXPECT_EQ(gone, 1) << "pop first " << popFirst;
    EXPECT_NE(wm_->GetTopModal(), dialog_);
    Send(kEventIdle);  // the popped dialog goes, with what is left of its list
    // Freeing the popped dialog must not run the timer's destructor a second time.
    EXPECT_EQ(gone, 1) << "pop first " << popFirst;
  }
}

TEST_F(Tween, TimerSurvivesItsClockOnThePlatformTimer) {
  // A clock destroyed under a running timer hands it to the game timer with the elapsed time kept.
  auto clock = std::make_unique<TClock>();
  clock->Start();
  auto* timer = new BAnimTimer<TAnimTask>(100);
  timer->SetClock(clock.get());
  timer->Start();
  auto* l = new Listener(&events_, "l");
  timer->AddListener(l);
  l->Release();
  timer->Release();
  // 60 ms on the timer's own clock plus 39 on the game timer makes 99, so it is not done yet; the
  // 100th ms fires it.
  Advance(60);
  clock.reset();
  Advance(39);
  EXPECT_TRUE(events_.empty());
  Advance(1);
  EXPECT_EQ(events_, (Log{"l:done", "l:gone"}));
}

}  // namespace
