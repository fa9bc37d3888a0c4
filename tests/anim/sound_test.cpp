// Sound steps on the mixer of the null audio device: starts, id registry, fades of a group, and the
// composition of the sprite window's sound steps.
#include <gtest/gtest.h>

#include "../sound/sound_fixture.h"
#include "AnimFixture.h"
#include "anim/AnimScriptFunctions.h"
#include "anim/BAnimDriver.h"
#include "anim/BAnimQueue.h"
#include "anim/BAnimSound.h"
#include "sound/TSoundManager.h"
#include "sound/TSoundStream.h"
#include "ui/TWindowScript.h"

namespace {

using animtest::AnimTest;
using animtest::Listener;
using animtest::Log;

// The null audio device is chosen before the base fixture builds the platform. The pcm builder is
// registered before InitSound, so the test's .pcm names load through it.
class SoundSteps : public AnimTest {
 protected:
  void SetUp() override {
    winshim::testing::SetAudioDevice(winshim::testing::AudioDevice::Null);
    AnimTest::SetUp();
    RegisterSoundDataSourceBuilder("pcm", &builder_);
    ASSERT_TRUE((*platform_)->InitSound());
    sm_ = (*platform_)->GetSoundManager();
    ASSERT_TRUE(sm_);
  }
  void TearDown() override {
    // Teardown runs in reverse order of setup. The sound holder is shut down while the platform
    // still exists, then the builder and the default device are restored so later tests do not see
    // them.
    BAnimSoundHolder::Shutdown();
    AnimTest::TearDown();
    RegisterSoundDataSourceBuilder("pcm", nullptr);
    winshim::testing::SetAudioDevice(winshim::testing::AudioDevice::Default);
  }
  // Runs a step on its own and checks that it completed inside Start.
  void RunStep(BAnimProcess* step) {
    // The step keeps its own reference to the listener, so the test's reference is released at
    // once. After Start the step is released too. The following checks require that "s:done" was
    // already logged inside Start.
    auto* l = new Listener(&events_, "s");
    step->AddListener(l);
    l->Release();
    step->Start();
    step->Release();
    ASSERT_FALSE(events_.empty());
    EXPECT_EQ(events_.front(), "s:done");
    events_.clear();
  }
  // Lets the mixer run and the main thread hear of finished sounds.
  void Mix() {
    // Finished sounds reach the instances only after the mixer update and DispatchFinished, so
    // streams and registry ids drop only after Mix.
    sm_->Update(true);
    sm_->DispatchFinished();
  }
  soundtest::PcmBuilder builder_;
  TSoundManager* sm_ = nullptr;
};

// The fade runs from 1.0 to 0.0 over 300 ms in 10 ms ticks. The first tick only records the start
// time. After the i-th later tick the factor is 1 - 10(i+1)/300, for example about 0.9667 after
// the first. The 300 ms tick ends the fade, removes its task, stops the group and puts the factor
// back to 1.
TEST_F(SoundSteps, FadeToZeroFallsLinearlyStopsTheGroupAndRestoresTheFactor) {
  const int group = 1003;
  auto sound = TSound::Get("loop_1000ms.pcm", true, group);
  ASSERT_TRUE(sound);
  RunStep(new BAnimSound(sound, true, "music"));
  // The id "music" given to the step registers the playing instance, which is how the test reaches
  // its stream.
  auto instance = GetSoundIdRegistry()["music"];
  ASSERT_TRUE(instance && instance->GetStream());
  sm_->SetGroupVolume(group, 1.0f);
  // The count is taken before the fader starts, so the checks show that the fade adds exactly one
  // task and removes it at its end.
  const int tasks = (*platform_)->GetTaskList()->GetCount();
  RunStep(new BAnimSoundFader(group, 1.0f, 0.0f, 300));
  EXPECT_EQ((*platform_)->GetTaskList()->GetCount(), tasks + 1);
  Advance(10);  // the fade's first tick takes its start time
  std::vector<float> seen;
  for (int t = 0; t < 290; t += 10) {
    Advance(10);
    seen.push_back(sm_->GetGroupVolume(group));
  }
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_NEAR(seen[i], 1.0f - (10.0f * (i + 1)) / 300.0f, 1e-4) << i;
  EXPECT_TRUE(instance->GetStream()) << "still playing before the end";
  Advance(10);
  EXPECT_EQ((*platform_)->GetTaskList()->GetCount(), tasks);
  EXPECT_FLOAT_EQ(sm_->GetGroupVolume(group), 1.0f) << "the next sound plays at full factor";
  Mix();
  EXPECT_FALSE(instance->GetStream()) << "every sound of the group stopped";
  EXPECT_EQ(GetSoundIdRegistry().count("music"), 0u) << "the ended instance frees its id";
}

TEST_F(SoundSteps, EqualVolumesMakeNoTask) {
  // Equal start and end volumes add no task. A start of -1 means the group's current volume, here
  // 0.5, so the second fader is equal as well.
  sm_->SetGroupVolume(1004, 0.5f);
  const int tasks = (*platform_)->GetTaskList()->GetCount();
  RunStep(new BAnimSoundFader(1004, 0.5f, 0.5f, 300));
  RunStep(new BAnimSoundFader(1004, -1.0f, 0.5f, 300));  // current volume
  EXPECT_EQ((*platform_)->GetTaskList()->GetCount(), tasks);
}

// After 60 ms the dialog that was top modal at the fade's start is popped and deleted, yet the
// fade goes on. Elapsed time is 50 + 20 = 70 ms of 100, so the factor is 1 - 0.5 * 0.7 = 0.65.
TEST_F(SoundSteps, FadeWhoseWindowClosedRunsOnThePlatformTimer) {
  sm_->SetGroupVolume(1005, 1.0f);
  RunStep(new BAnimSoundFader(1005, 1.0f, 0.5f, 100));
  Advance(10);
  Advance(50);
  wm_->PopModal();
  wm_->DeleteDeferred();
  dialog_ = nullptr;
  Advance(20);
  EXPECT_NEAR(sm_->GetGroupVolume(1005), 1.0f - 0.5f * 0.7f, 1e-4);
  AdvanceBy(40, 10);
  EXPECT_NEAR(sm_->GetGroupVolume(1005), 0.5f, 0.06f);
}

// A second sound under the id "fx" leaves the registry pointing at the first instance. Pausing an
// unknown id does nothing. The Lua name is registered on the window manager's script so the script
// can unpause.
TEST_F(SoundSteps, IdRegistryKeepsTheFirstInstanceAndKillStopsIt) {
  auto first = TSound::Get("a_1000ms.pcm", true, 1003);
  auto second = TSound::Get("b_1000ms.pcm", true, 1003);
  RunStep(new BAnimSound(first, false, "fx"));
  auto kept = GetSoundIdRegistry()["fx"];
  RunStep(new BAnimSound(second, false, "fx"));
  EXPECT_EQ(GetSoundIdRegistry()["fx"], kept);
  PauseSoundInstanceByID("fx", true);
  ASSERT_TRUE(kept->GetStream());
  EXPECT_TRUE(kept->GetStream()->IsPaused());
  PauseSoundInstanceByID("unknown", true);
  // The script face, as the game registers it.
  lua_register(wm_->GetScript()->GetState(), "PauseSoundInstancebyID", &PauseSoundInstancebyID);
  wm_->GetScript()->DoLuaString("PauseSoundInstancebyID('fx', false)");
  EXPECT_FALSE(kept->GetStream()->IsPaused());
  // With two strings the step is a command: "killSound" for id "fx" stops the kept instance. The
  // id only leaves the registry once Mix has delivered the stop.
  RunStep(new BAnimSound(str("fx"), str("killSound")));
  Mix();
  EXPECT_EQ(GetSoundIdRegistry().count("fx"), 0u);
  RunStep(new BAnimSound(str("fx"), str("killSound")));  // unknown id: nothing
  // After Shutdown, Get(false) finds no holder and does not create one.
  BAnimSoundHolder::Shutdown();
  EXPECT_EQ(BAnimSoundHolder::Get(false), nullptr);
}

TEST_F(SoundSteps, ShutdownEmptiesTheRegistry) {
  RunStep(new BAnimSound(TSound::Get("a_1000ms.pcm", true, 1003), true, "x"));
  EXPECT_EQ(GetSoundIdRegistry().size(), 1u);
  // The holder that the looping sound created keeps exactly the one started instance. Its Shutdown
  // empties the id registry with it.
  ASSERT_TRUE(BAnimSoundHolder::Get(false));
  EXPECT_EQ(BAnimSoundHolder::Get(false)->GetKeptCount(), 1u);
  BAnimSoundHolder::Shutdown();
  EXPECT_TRUE(GetSoundIdRegistry().empty());
}

// Both steps are added to a queue, and the queue logs done and gone inside Start with no time
// advanced. So neither the sound nor the 500 ms fader holds up the step after it.
TEST_F(SoundSteps, ASoundStepDoesNotDelayTheNextStep) {
  auto* q = new BAnimQueue;
  auto* l = new Listener(&events_, "q");
  q->AddListener(l);
  l->Release();
  for (BAnimProcess* step : {static_cast<BAnimProcess*>(new BAnimSound(TSound::Get("a_1000ms.pcm", true, 1003), false, "")),
                             static_cast<BAnimProcess*>(new BAnimSoundFader(1003, 1.0f, 0.0f, 500))}) {
    q->Add(step);
    step->Release();
  }
  q->Start();
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  q->Release();
}

// The steps the sprite window's sound functions add.
struct Recorder : IBAnimManager {
  // Each added step is recorded as text. Values are cut to five characters, so 0.0f prints as
  // "0.000" and -1.0f as "-1.00".
  void Add(BAnimProcess* p) override {
    if (auto* s = dynamic_cast<BAnimSound*>(p))
      steps.push_back("sound" + std::string(s->IsLooping() ? " loop" : ""));
    else if (auto* f = dynamic_cast<BAnimSoundFader*>(p))
      steps.push_back("fade " + std::to_string(f->GetGroup()) + " " + std::to_string(f->GetFrom()).substr(0, 5) + "->" +
                      std::to_string(f->GetTo()).substr(0, 5) + " " + std::to_string(f->GetDuration()));
    else if (auto* t = dynamic_cast<BAnimTimer<TAnimTask>*>(p))
      steps.push_back("timer " + std::to_string(static_cast<int>(t->duration)));
    // The recorder takes a reference of its own and keeps every step alive after Add returns,
    // leaving the caller's reference to the caller.
    p->AddRef();
    held.emplace_back(BRefPtr<BAnimProcess>::Adopt(p));
  }
  std::vector<std::string> steps;
  std::vector<BRefPtr<BAnimProcess>> held;
};

struct ComposeCase {
  const char* name;
  bool start;
  const char* sound;
  int channel;
  bool loop;
  int fade;
  bool wait;
  std::vector<std::string> steps;
  float groupVolume;  // the group's factor after composing (start steps set it at once), -1 = untouched
  int group;
};

class Compose : public SoundSteps, public ::testing::WithParamInterface<ComposeCase> {};

// The group factor starts at 1 in every case, so groupVolume shows what the start steps set while
// composing. The music level 400 and the sound level 1500 are passed as settings.
TEST_P(Compose, AddsTheSteps) {
  const ComposeCase& c = GetParam();
  sm_->SetGroupVolume(c.group, 1.0f);
  Recorder r;
  if (c.start)
    AddStartSoundSteps(r, c.sound, c.channel, true, c.loop, c.fade, c.wait, /*music*/ 400, /*sound*/ 1500, nullptr);
  else
    AddStopSoundSteps(r, c.channel, c.fade, c.wait, nullptr);
  EXPECT_EQ(r.steps, c.steps);
  if (c.groupVolume >= 0) {
    EXPECT_FLOAT_EQ(sm_->GetGroupVolume(c.group), c.groupVolume);
  }
}

// The cases show the following. Channel 2 composes on group 1005 and channel 1 stops group 1004,
// while 1010 and 1004 are used as group numbers directly. The music level 400 becomes the factor
// 0.4, and a sound level of 1500 is capped at 1. Stops fade from -1, meaning the current volume. A
// wait adds a timer of the fade's length. A fade of 0 or below becomes 5 ms.
INSTANTIATE_TEST_SUITE_P(
    SpriteWindow, Compose,
    ::testing::Values(
        ComposeCase{"music_fades_in_and_waits", true, "m_1000ms.pcm", 2, true, 250, true,
                    {"sound loop", "fade 1005 0.000->0.400 250", "timer 250"}, 0.4f, 1005},
        // The sound level is capped at 1: the factor is left alone.
        ComposeCase{"effect_at_full_level", true, "e_1000ms.pcm", 0, false, 0, true, {"sound"}, 1.0f, 1003},
        ComposeCase{"group_number_used_as_given", true, "e_1000ms.pcm", 1010, false, 100, false,
                    {"sound", "fade 1010 0.000->1.000 100"}, 1.0f, 1010},
        ComposeCase{"no_name_no_steps", true, "", 0, false, 100, true, {}, -1, 1003},
        ComposeCase{"stop_fade_0_is_5ms", false, "", 1, false, 0, true, {"fade 1004 -1.00->0.000 5", "timer 5"}, -1, 1004},
        // A negative fade is no fade: 5 ms for the fader and the wait alike, never a wrapped count.
        ComposeCase{"stop_negative_fade_is_5ms", false, "", 1, false, -300, true,
                    {"fade 1004 -1.00->0.000 5", "timer 5"}, -1, 1004},
        ComposeCase{"stop_without_wait", false, "", 1004, false, 80, false, {"fade 1004 -1.00->0.000 80"}, -1, 1004}),
    [](const auto& info) { return std::string(info.param.name); });

class NoSoundManager : public AnimTest {};

// InitSound is never called here, so there is no sound manager.
TEST_F(NoSoundManager, StepsOnlyComplete) {
  RegisterSoundDataSourceBuilder("pcm", nullptr);
  soundtest::PcmBuilder builder;
  RegisterSoundDataSourceBuilder("pcm", &builder);
  auto* s = new BAnimSound(TSound::Get("a_1000ms.pcm", true, 1003), false, "id");
  auto* f = new BAnimSoundFader(1003, 1.0f, 0.0f, 100);
  const int tasks = (*platform_)->GetTaskList()->GetCount();
  // Both steps complete and are released inside Start. Nothing is registered and no task is added.
  for (BAnimProcess* p : {static_cast<BAnimProcess*>(s), static_cast<BAnimProcess*>(f)}) {
    auto* l = new Listener(&events_, "s");
    p->AddListener(l);
    l->Release();
    p->Start();
    p->Release();
  }
  EXPECT_EQ(events_, (Log{"s:done", "s:gone", "s:done", "s:gone"}));
  EXPECT_TRUE(GetSoundIdRegistry().empty());
  EXPECT_EQ((*platform_)->GetTaskList()->GetCount(), tasks);
  // The builder is a local, so its registration is removed before it goes out of scope.
  RegisterSoundDataSourceBuilder("pcm", nullptr);
  BAnimSoundHolder::Shutdown();
}

}  // namespace
