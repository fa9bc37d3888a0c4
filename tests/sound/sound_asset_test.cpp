/*
 * Tests TSound assets and their instances. It covers how names, residency and groups form the
 * cache key, logging of missing files and unready sounds, playing to the end once or looping,
 * pause, follow-on sounds on the same stream, and the lifetime rules of finish callbacks. Recorder
 * logs each OnSoundFinished call with its instance and next sound and can run a further action
 * from inside it. Tests move simulated time with Run or Tick and check the left channel, the
 * instance's stream and the sound's instance list. Callbacks are expected only from the
 * main-thread dispatch, never during shutdown or after the callback object is destroyed.
 */
#include "sound_fixture.h"

namespace soundtest {
namespace {

class Recorder : public TSoundCallBack {
 public:
  void OnSoundFinished(std::shared_ptr<TSoundInstance> instance, std::shared_ptr<TSound> next) override {
    // Records before running then, so a re-entrant action sees the call already counted.
    calls.push_back({instance, next});
    if (then) then(instance);
  }
  struct Call {
    std::shared_ptr<TSoundInstance> instance;
    std::shared_ptr<TSound> next;
  };
  std::vector<Call> calls;
  // Optional action run inside the callback; tests use it to play or stop sounds.
  std::function<void(const std::shared_ptr<TSoundInstance>&)> then;
};

class SoundAssetTest : public SoundTest {};

struct KeyCase {
  const char* a;
  bool residentA;
  int groupA;
  const char* b;
  bool residentB;
  int groupB;
  bool same;
};

class SoundKeyTest : public SoundAssetTest, public ::testing::WithParamInterface<KeyCase> {};

// Two lookups give the same object exactly when their keys match.
TEST_P(SoundKeyTest, KeysJoinNameResidencyAndGroup) {
  const KeyCase& c = GetParam();
  auto a = TSound::Get(c.a, c.residentA, c.groupA);
  auto b = TSound::Get(c.b, c.residentB, c.groupB);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a == b, c.same);
}

// A group option in the name acts as that group, other options are dropped, and residency or a
// different group gives a separate sound.
INSTANTIATE_TEST_SUITE_P(Cases, SoundKeyTest,
                         ::testing::Values(KeyCase{"x.pcm?group=2", false, 0, "x.pcm", false, 2, true},
                                           KeyCase{"x.pcm", true, 0, "x.pcm", false, 0, false},
                                           KeyCase{"x.pcm?foo", false, 5, "x.pcm", false, 5, true},
                                           KeyCase{"x.pcm?a=1&group=3", false, 0, "x.pcm", false, 3, true},
                                           KeyCase{"x.pcm", false, 1, "x.pcm", false, 2, false}));

TEST_F(SoundAssetTest, GroupFromTheNameIsTheSoundsGroup) {
  auto s = TSound::Get("x.pcm?group=4", false, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->GetData()->group, 4);
  // The option is stripped from the stored name.
  EXPECT_EQ(s->GetData()->name, str("x.pcm"));
  // The cache key is name;residency;group.
  EXPECT_EQ(TSound::Find("x.pcm;0;4"), s);
  // The source is built once.
  EXPECT_EQ(builder_.built, 1);
}

TEST_F(SoundAssetTest, MissingFilesAndUninitialisedSoundsAreLogged) {
  // An empty name yields null.
  EXPECT_EQ(TSound::Get("", false, 0), nullptr);
  EXPECT_EQ(TSound::Get("missing.pcm", false, 0), nullptr);
  EXPECT_TRUE(Logged("TSound::Get: No valid sound file found: missing.pcm"));
  // A load failure leaves nothing in the cache.
  EXPECT_EQ(TSound::Find("missing.pcm;0;0"), nullptr) << "the failed sound is dropped";
  // Create only makes a keyed sound with no data, so Play refuses it.
  auto bare = TSound::Create("bare;0;0");
  EXPECT_EQ(bare->Play(false), nullptr);
  EXPECT_TRUE(Logged("Play of uninitialized sound"));
}

TEST_F(SoundAssetTest, PlayWithoutSoundManagerIsLogged) {
  // Destroying the fixture's platform removes the sound manager; a bare platform is then built
  // without sound.
  platform_.reset();
  apptest::TestPlatform bare;  // sound never initialised
  auto s = TSound::Get("a.pcm", false, 0);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Play(false), nullptr);
  EXPECT_TRUE(Logged("No Sound Manager"));
}

struct EndCase {
  const char* name;
  bool once;
};

class SoundEndTest : public SoundAssetTest, public ::testing::WithParamInterface<EndCase> {};

// Short sounds play once from a one-shot buffer; longer ones loop the buffer and end by refill.
TEST_P(SoundEndTest, PlaysToTheEndAndCallsBackOnce) {
  auto s = TSound::Get(GetParam().name, false, 0);
  ASSERT_TRUE(s);
  Recorder cb;
  auto instance = s->Play(false);
  ASSERT_TRUE(instance);
  ASSERT_NE(instance->GetStream(), nullptr);
  // The short sound plays once; the long one loops its buffer and ends by refill.
  EXPECT_EQ(instance->GetStream()->IsPlayOnce(), GetParam().once);
  instance->SetCallBack(&cb, nullptr);
  Run(6000);
  ASSERT_EQ(cb.calls.size(), 1u);
  EXPECT_EQ(cb.calls[0].instance, instance);
  EXPECT_EQ(cb.calls[0].next, nullptr);
  // At the end the instance drops its stream and leaves the sound's instance list.
  EXPECT_EQ(instance->GetStream(), nullptr);
  EXPECT_TRUE(s->GetData()->instances.empty());
  // Byte length over 4 gives the frame count at two 16-bit channels per frame, one left sample
  // each: every frame is heard exactly once.
  EXPECT_EQ(NonZeroCount(TakeLeft()), s->GetData()->source->GetByteLength() / 4);
}

INSTANTIATE_TEST_SUITE_P(Cases, SoundEndTest,
                         ::testing::Values(EndCase{"short1500ms.pcm", true}, EndCase{"long3000ms.pcm", false}));

TEST_F(SoundAssetTest, LoopingSoundPlaysUntilStopped) {
  auto s = TSound::Get("loop700ms.pcm", false, 0);
  Recorder cb;
  auto instance = s->Play(true);
  instance->SetCallBack(&cb, nullptr);
  Run(5000);
  EXPECT_TRUE(cb.calls.empty());
  // 5010 ms × 44.1 frames per ms = 220941 left samples, none silent.
  EXPECT_EQ(NonZeroCount(TakeLeft()), 5010u * 441 / 10);  // ten ticks of 501 ms
  // Stop returns true when it stopped an instance, then false with none left.
  EXPECT_TRUE(s->Stop());
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  EXPECT_FALSE(s->Stop());
}

TEST_F(SoundAssetTest, PauseHoldsTheInstance) {
  auto s = TSound::Get("p2500ms.pcm", false, 0);
  auto instance = s->Play(false);
  clock_.Advance(300);
  instance->Pause(true);
  // Discards the 300 ms heard before the pause.
  TakeLeft();
  Run(3000);
  EXPECT_EQ(NonZeroCount(TakeLeft()), 0u);
  instance->Pause(false);
  Run(5000);
  // Unpaused, the remaining 2200 ms plays out and the stream ends.
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
}

TEST_F(SoundAssetTest, FollowOnContinuesOnTheSameStream) {
  auto a = TSound::Get("a2500ms.pcm", false, 0);
  auto b = TSound::Get("b1500ms_b300.pcm", false, 0);
  Recorder cb;
  auto instance = a->Play(false);
  TSoundStream* stream = instance->GetStream();
  // b is queued as the follow-on of this instance.
  instance->SetCallBack(&cb, b);
  EXPECT_EQ(instance->GetNextSound(), b);
  Run(3000);
  // The switch tells the first sound's callback, on the main thread, once.
  ASSERT_EQ(cb.calls.size(), 1u);
  EXPECT_EQ(cb.calls[0].instance, instance);
  EXPECT_EQ(instance->GetSound(), b);
  // The follow-on reuses the same stream object.
  EXPECT_EQ(instance->GetStream(), stream);
  Run(4000);
  EXPECT_EQ(cb.calls.size(), 2u) << "the follow-on's end is heard too";
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  auto out = TakeLeft();
  // 2500 ms and 1500 ms give 110250 and 66150 frames.
  const size_t lengthA = 44100u * 2500 / 1000;
  const size_t lengthB = 44100u * 1500 / 1000;
  ASSERT_GE(out.size(), lengthA + lengthB);
  // The last frame of a is followed directly by the first frame of b, whose values use base 300.
  EXPECT_EQ(out[lengthA - 1], PcmSource::Value(lengthA - 1, 0));
  EXPECT_EQ(out[lengthA], PcmSource::Value(0, 0, 300)) << "no gap";
  EXPECT_EQ(out[lengthA + lengthB - 1], PcmSource::Value(lengthB - 1, 0, 300));
  EXPECT_EQ(NonZeroCount(out), lengthA + lengthB);
}

TEST_F(SoundAssetTest, StoppedBeforeTheSwitchHandsTheFollowOnToTheCallback) {
  auto a = TSound::Get("a2500ms.pcm", false, 0);
  auto b = TSound::Get("b1500ms.pcm", false, 0);
  Recorder cb;
  auto instance = a->Play(false);
  instance->SetCallBack(&cb, b);
  // Stopping before the switch hands b to the callback instead of playing it.
  instance->Stop();
  ASSERT_EQ(cb.calls.size(), 1u);
  EXPECT_EQ(cb.calls[0].next, b);
}

TEST_F(SoundAssetTest, DestroyedCallbackIsNeverCalled) {
  auto s = TSound::Get("c1000ms.pcm", false, 0);
  auto instance = s->Play(false);
  {
    Recorder cb;
    instance->SetCallBack(&cb, nullptr);
    EXPECT_EQ(instance->GetCallBack(), &cb);
  }
  // Destroying the Recorder detached it from the instance.
  EXPECT_EQ(instance->GetCallBack(), nullptr);
  Run(3000);
  // The 1000 ms sound still plays in full: 44100 left samples.
  EXPECT_EQ(NonZeroCount(TakeLeft()), 44100u);
  EXPECT_TRUE(s->GetData()->instances.empty());
}

// A callback that has heard an instance finish stays tied to it: destroyed later (while the
// follow-on plays, or after the end while the game still holds the instance) it is forgotten, and
// neither the follow-on's end nor a later SetCallBack reaches the dead object.
class CallbackOutlivedTest : public SoundAssetTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CallbackOutlivedTest, DestroyedAfterTheFirstNoticeIsNeverTouched) {
  const bool followOn = GetParam();
  auto a = TSound::Get("a1000ms.pcm", false, 0);
  auto b = TSound::Get("b1000ms.pcm", false, 0);
  auto instance = a->Play(false);
  {
    Recorder cb;
    instance->SetCallBack(&cb, followOn ? b : nullptr);
    // 1600 ms is past a's 1000 ms end, so the first notice has arrived.
    Run(1600);
    ASSERT_EQ(cb.calls.size(), 1u);
  }
  EXPECT_EQ(instance->GetCallBack(), nullptr);
  // With a follow-on, b plays and ends here with no one told.
  Run(3000);
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  // Setting a null callback on the ended instance must not touch the destroyed one.
  instance->SetCallBack(nullptr, nullptr);
  EXPECT_EQ(instance->GetCallBack(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, CallbackOutlivedTest, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "FollowOn" : "Single"); });

TEST_F(SoundAssetTest, ReplacedCallbackIsNotClearedByTheOldOnesDeath) {
  auto s = TSound::Get("c1000ms.pcm", false, 0);
  auto instance = s->Play(false);
  Recorder kept;
  {
    Recorder old;
    instance->SetCallBack(&old, nullptr);
    // Replacing the callback before the old one dies.
    instance->SetCallBack(&kept, nullptr);
  }
  // The old callback's destruction does not clear its replacement.
  EXPECT_EQ(instance->GetCallBack(), &kept);
  Run(3000);
  EXPECT_EQ(kept.calls.size(), 1u);
}

TEST_F(SoundAssetTest, CallbackSetAfterTheEndIsHeardAtTheNextDispatch) {
  auto s = TSound::Get("c1000ms.pcm", false, 0);
  auto instance = s->Play(false);
  Run(3000);
  EXPECT_EQ(instance->GetStream(), nullptr);
  Recorder cb;
  instance->SetCallBack(&cb, nullptr);
  EXPECT_TRUE(cb.calls.empty()) << "never from inside the call";
  // The pending notice for the ended instance is delivered at the next dispatch.
  manager_->DispatchFinished();
  ASSERT_EQ(cb.calls.size(), 1u);
  EXPECT_EQ(cb.calls[0].instance, instance);
}

TEST_F(SoundAssetTest, CallbacksMayPlayAndStopSounds) {
  auto s = TSound::Get("c1000ms.pcm", false, 0);
  auto other = TSound::Get("d4000ms.pcm", false, 0);
  Recorder cb;
  std::shared_ptr<TSoundInstance> again;
  // Stops other from inside the callback and starts s again only once.
  cb.then = [&](const std::shared_ptr<TSoundInstance>&) {
    other->Stop();
    if (!again) again = s->Play(false);
  };
  other->Play(false);
  // other has two instances, one looping; both must stop.
  other->Play(true);
  s->Play(false)->SetCallBack(&cb, nullptr);
  Run(3000);
  EXPECT_EQ(cb.calls.size(), 1u);
  EXPECT_TRUE(other->GetData()->instances.empty());
  ASSERT_TRUE(again);
  EXPECT_EQ(manager_->GetActiveCount(), 1u) << "only the sound started from the callback plays";
  EXPECT_NE(again->GetStream(), nullptr);
}

TEST_F(SoundAssetTest, NoCallbacksDuringShutdown) {
  auto s = TSound::Get("c1000ms.pcm", false, 0);
  Recorder cb;
  s->Play(true)->SetCallBack(&cb, nullptr);
  s->Play(false)->SetCallBack(&cb, nullptr);
  Tick();
  // The looping and the one-shot instance are both live when the platform is destroyed.
  platform_.reset();
  EXPECT_TRUE(cb.calls.empty());
}

TEST_F(SoundAssetTest, DestroyingTheSoundStopsItsInstancesSilently) {
  auto s = TSound::Get("c3000ms.pcm", false, 0);
  Recorder cb;
  auto instance = s->Play(true);
  instance->SetCallBack(&cb, nullptr);
  // Dropping the last reference destroys the sound, which stops its instance without a notice.
  s.reset();
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  EXPECT_TRUE(cb.calls.empty());
  instance->Stop();  // its sound is gone: nothing happens
  instance->Pause(true);
}

}  // namespace
}  // namespace soundtest
