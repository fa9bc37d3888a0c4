/*
 * Tests of streamed sound playback on the SoundTest fixture. Each test builds a stream over an
 * in-memory PCM source through Make, plays it and moves time on with Tick or Run. It then compares
 * the captured left channel with the source's own left channel. Run services the streams in 501 ms
 * steps and then dispatches finished streams, which is when a RecordingOwner counts an end.
 * Parameterised suites check buffer sizing and the mapping from volume to attenuation. The other
 * tests cover looping, one-shot play, pause, follow-on queues, repeated stops, the spooler's read
 * rules and lost buffers.
 */
#include <cmath>

#include "sound_fixture.h"

namespace soundtest {
namespace {

class StreamTest : public SoundTest {
 protected:
  std::shared_ptr<TSoundStream> Make(const std::shared_ptr<PcmSource>& source, bool loop,
                                     const std::shared_ptr<TStreamNotify>& owner, int group = 0) {
    // Each stream gets a 2-second, 16-bit buffer matching the source's rate and channels. A failed
    // CreateBuffer is only a non-fatal failure, and the stream is still returned.
    auto stream = TSoundStream::Create(platform_->get(), new TStreamSpooler(source), loop, group, owner);
    EXPECT_TRUE(stream->CreateBuffer(source->GetSampleRate(), source->GetChannels(), 16, 2.0f));
    return stream;
  }
  // The frame count is the length times 44.1, e.g. 1500 ms gives 44100 * 1500 / 1000 = 66,150
  // frames.
  static std::shared_ptr<PcmSource> Stereo(int ms, int16_t base = 0) {
    return std::make_shared<PcmSource>(44100, 2, 44100u * ms / 1000, base);
  }
  // Takes the even-indexed samples of the interleaved data, the same selection TakeLeft applies to
  // captured audio, so the two compare element by element.
  static std::vector<int16_t> LeftOf(const PcmSource& s) {
    std::vector<int16_t> left(s.samples().size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = s.samples()[2 * i];
    return left;
  }
  // PcmSource::Value is at least base + 1, so it is never zero for the bases used here. Dropping
  // zeros therefore removes only silence, and equality with the source shows every sample played
  // once and in order.
  static std::vector<int16_t> NonZero(const std::vector<int16_t>& v) {
    std::vector<int16_t> out;
    for (int16_t s : v)
      if (s != 0) out.push_back(s);
    return out;
  }
};

struct SizeCase {
  int rate;
  int channels;
  float seconds;
  // Expected buffer size in bytes, a multiple of eight.
  unsigned bytes;
};

class StreamSizeTest : public StreamTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(StreamSizeTest, BufferBytesAreRoundedToEight) {
  const SizeCase& c = GetParam();
  auto owner = std::make_shared<RecordingOwner>();
  auto source = std::make_shared<PcmSource>(c.rate, c.channels, 100);
  auto stream = TSoundStream::Create(platform_->get(), new TStreamSpooler(source), false, 0, owner);
  ASSERT_TRUE(stream->CreateBuffer(c.rate, c.channels, 16, c.seconds));
  EXPECT_EQ(stream->GetBufferBytes(), c.bytes);
  // The reported seconds follow the rounded byte count, not the requested time, e.g. 11,032 /
  // (11025 * 1 * 2) ≈ 0.5003 s.
  EXPECT_FLOAT_EQ(stream->GetBufferSeconds(), static_cast<float>(c.bytes) / (c.rate * c.channels * 2));
  stream->Stop(false);
}

// The requested sizes are rate * channels * 2 * seconds, rounded up to a multiple of eight: 11025
// * 2 * 0.5 = 11,025 becomes 11,032, and 22050 * 2 * 0.0001 = 4.41 becomes 8.
INSTANTIATE_TEST_SUITE_P(Cases, StreamSizeTest,
                         ::testing::Values(SizeCase{44100, 2, 2.0f, 352800}, SizeCase{22050, 1, 0.0001f, 8},
                                           SizeCase{22050, 1, 2.0f, 88200}, SizeCase{11025, 1, 0.5f, 11032}));

TEST_F(StreamTest, RefillKeepsALongSoundContinuousAndEndsIt) {
  auto owner = std::make_shared<RecordingOwner>();
  auto source = Stereo(6000);
  Make(source, false, owner)->Play(false);
  // Eighteen ticks move the clock 9018 ms, which is well past the 6-second sound, so the stream
  // has time to end and be dispatched.
  Run(9000);
  const auto out = TakeLeft();
  const auto expect = LeftOf(*source);
  ASSERT_GE(out.size(), expect.size());
  // The output must open with the whole source, with no gap at any refill, and contain nothing but
  // silence afterwards.
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin()));
  EXPECT_EQ(NonZero(out), expect);  // silence after the end, nothing played twice
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  EXPECT_EQ(owner->finished, 1);
}

TEST_F(StreamTest, LoopingSoundWrapsInsideEachFillAndNeverEnds) {
  auto owner = std::make_shared<RecordingOwner>();
  auto source = Stereo(300);
  // The 300 ms source is 13,230 frames, so each refill of the 2-second buffer has to wrap it
  // several times.
  Make(source, true, owner)->Play(false);
  Run(5000);
  const auto out = TakeLeft();
  const auto one = LeftOf(*source);
  ASSERT_GE(out.size(), 44100u * 5);
  for (size_t i = 0; i < out.size(); ++i) {
    // Comparing every index modulo the source length proves that no wrap point inserts silence or
    // drops a sample.
    ASSERT_EQ(out[i], one[i % one.size()]) << i;
  }
  EXPECT_EQ(manager_->GetActiveCount(), 1u);
  EXPECT_EQ(owner->finished, 0);
}

TEST_F(StreamTest, OneShotEndsOnceThePlayCursorCatchesUp) {
  auto owner = std::make_shared<RecordingOwner>();
  auto source = Stereo(1500);
  auto stream = Make(source, false, owner);
  stream->Play(true);
  EXPECT_TRUE(stream->IsPlayOnce());
  // Dropping the test's own reference leaves the stream alive only through the manager.
  stream.reset();
  Tick();
  Tick();
  Tick();  // 1.5 s: still playing
  manager_->DispatchFinished();
  EXPECT_EQ(manager_->GetActiveCount(), 1u);
  Run(3000);
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  EXPECT_EQ(owner->finished, 1);
  // The one-shot must be heard exactly once, with a single notification.
  EXPECT_EQ(NonZero(TakeLeft()), LeftOf(*source));
}

struct VolumeCase {
  float volume;
  // Expected attenuation; the test turns it into an amplitude gain of 10^(attenuation / 2000) and
  // treats -10000 or below as silence.
  LONG attenuation;
};

class StreamVolumeTest : public StreamTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(StreamVolumeTest, VolumeBecomesAttenuation) {
  auto owner = std::make_shared<RecordingOwner>();
  auto source = Stereo(1000);
  auto stream = Make(source, true, owner);
  stream->Play(false);
  stream->SetVolume(GetParam().volume);
  // Advancing the clock without a tick mixes 100 ms, i.e. 4,410 frames at 44.1 kHz.
  clock_.Advance(100);
  const auto out = TakeLeft();
  const auto in = LeftOf(*source);
  const double gain = GetParam().attenuation <= -10000 ? 0.0 : std::pow(10.0, GetParam().attenuation / 2000.0);
  ASSERT_EQ(out.size(), 4410u);
  // Every 97th sample must equal the source scaled by the gain within one step, e.g. at volume 0.5
  // (-2500, gain ≈ 0.0562) a source value of 1001 should come out near 56.
  for (size_t i = 0; i < out.size(); i += 97) EXPECT_NEAR(out[i], in[i] * gain, 1.0) << i;
}

INSTANTIATE_TEST_SUITE_P(Curve, StreamVolumeTest,
                         ::testing::Values(VolumeCase{0.0f, -10000}, VolumeCase{0.25f, -3750}, VolumeCase{0.5f, -2500},
                                           VolumeCase{1.5f, 0}, VolumeCase{-0.1f, -5000}, VolumeCase{1.0f, 0}));

TEST_F(StreamTest, PauseAndResumeContinueWhereItStopped) {
  auto owner = std::make_shared<RecordingOwner>();
  auto source = Stereo(4000);
  auto stream = Make(source, false, owner);
  stream->Play(false);
  Tick();
  clock_.Advance(200);
  stream->Pause(true);
  // The output from before the pause is kept here and joined with the output from after the resume
  // at the end.
  auto out = TakeLeft();
  Run(3000);
  const auto paused = TakeLeft();
  // While paused, nothing non-zero may be mixed.
  EXPECT_EQ(NonZero(paused).size(), 0u);
  EXPECT_EQ(manager_->GetActiveCount(), 1u) << "a paused stream is not judged ended";
  EXPECT_EQ(owner->finished, 0);
  stream->Pause(false);
  stream.reset();
  Run(6000);
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  EXPECT_EQ(owner->finished, 1);
  // Everything played exactly once, in order, with the pause cut out.
  const auto after = TakeLeft();
  out.insert(out.end(), after.begin(), after.end());
  EXPECT_EQ(NonZero(out), LeftOf(*source));
}

TEST_F(StreamTest, FollowOnStartsRightAfterTheLastByte) {
  auto first = std::make_shared<RecordingOwner>();
  auto second = std::make_shared<RecordingOwner>();
  auto a = Stereo(2500);
  // A base of 100 gives b values different from a's, so a repeat or a skip at the seam shows.
  auto b = Stereo(2700, 100);
  auto stream = Make(a, false, first);
  stream->Play(false);
  ASSERT_TRUE(stream->QueueNext(second, new TStreamSpooler(b)));
  stream.reset();
  Run(9000);
  auto expect = LeftOf(*a);
  const auto tail = LeftOf(*b);
  expect.insert(expect.end(), tail.begin(), tail.end());
  const auto out = TakeLeft();
  ASSERT_GE(out.size(), expect.size());
  // The first a.size() + b.size() left samples must be a then b back to back, with no silence in
  // between.
  EXPECT_TRUE(std::equal(expect.begin(), expect.end(), out.begin())) << "no gap between the two sounds";
  EXPECT_EQ(NonZero(out), expect);
  EXPECT_EQ(first->finished, 1);
  EXPECT_EQ(second->finished, 1);
}

TEST_F(StreamTest, FollowOnQueuedAfterTheDataRanOutPlaysToItsEnd) {
  auto first = std::make_shared<RecordingOwner>();
  auto second = std::make_shared<RecordingOwner>();
  auto a = Stereo(2500);
  auto b = Stereo(2700, 100);
  auto stream = Make(a, false, first);
  stream->Play(false);
  Tick();
  Tick();  // the first sound's data has run out; its tail is still to play
  // Queuing after the first source's data has been read must still give b in full after a's tail.
  ASSERT_TRUE(stream->QueueNext(second, new TStreamSpooler(b)));
  stream.reset();
  Run(10000);
  auto expect = LeftOf(*a);
  const auto tail = LeftOf(*b);
  expect.insert(expect.end(), tail.begin(), tail.end());
  EXPECT_EQ(NonZero(TakeLeft()), expect);
  EXPECT_EQ(second->finished, 1);
}

TEST_F(StreamTest, QueueNextIsRefusedOncePlayedOut) {
  auto owner = std::make_shared<RecordingOwner>();
  auto stream = Make(Stereo(2100), false, owner);
  stream->Play(false);
  // Six ticks move the clock 3006 ms, which is past the 2100 ms sound.
  for (int i = 0; i < 6; ++i) Tick();
  // Data gone and the countdown run down: the stream has ended.
  auto* spooler = new TStreamSpooler(Stereo(500));
  const bool accepted = stream->QueueNext(owner, spooler);
  // The spooler is freed here only when refused; the other tests hand spoolers to QueueNext
  // without freeing them.
  if (!accepted) delete spooler;
  Run(4000);
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  EXPECT_FALSE(accepted);
}

TEST_F(StreamTest, StopTwiceHandsOverOnce) {
  auto owner = std::make_shared<RecordingOwner>();
  auto stream = Make(Stereo(3000), true, owner);
  stream->Play(false);
  // Repeated stops must leave a single entry in the finished list, and the one dispatch delivers a
  // single notification and empties the list.
  stream->Stop(true);
  stream->Stop(true);
  stream->Stop(false);
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  EXPECT_EQ(manager_->GetFinishedCount(), 1u);
  stream.reset();
  manager_->DispatchFinished();
  EXPECT_EQ(owner->finished, 1);
  EXPECT_EQ(manager_->GetFinishedCount(), 0u);
}

TEST_F(StreamTest, SpoolerReadsZeroFillWrapAndEnd) {
  // Ten mono frames make 20 bytes: the first read of 12 leaves 8, so the second read is short and
  // reports the end.
  auto source = std::make_shared<PcmSource>(44100, 1, 10);  // 20 bytes
  TStreamSpooler spooler(source);
  std::vector<int16_t> out(16, -1);
  int count = -1;
  EXPECT_TRUE(spooler.Read(12, out.data(), count, false));
  EXPECT_EQ(count, 12);
  EXPECT_FALSE(spooler.Read(12, out.data(), count, false));
  EXPECT_EQ(count, 8);
  // Bytes 8 to 11 of the short read were not filled by data, so samples 4 and 5 must be zero.
  EXPECT_EQ(out[4], 0);  // the unread part is silent
  EXPECT_EQ(out[5], 0);
  spooler.Rewind();
  // With looping on, the read of 32 bytes wraps after byte 20, so sample 10 repeats sample 0 and
  // sample 15 repeats sample 5.
  EXPECT_TRUE(spooler.Read(32, out.data(), count, true));
  EXPECT_EQ(count, 32);
  EXPECT_EQ(out[10], out[0]);
  EXPECT_EQ(out[15], out[5]);

  auto empty = std::make_shared<PcmSource>(44100, 1, 0);
  TStreamSpooler none(empty);
  EXPECT_FALSE(none.Read(8, out.data(), count, true)) << "an empty looping source must not spin";
  EXPECT_EQ(count, 0);
  TStreamSpooler nothing(nullptr);
  EXPECT_TRUE(nothing.Read(8, out.data(), count, false));
}

TEST_F(StreamTest, LostBufferIsRestoredWhenPlayedAgain) {
  auto owner = std::make_shared<RecordingOwner>();
  auto stream = Make(Stereo(8000), true, owner);
  stream->Play(false);
  clock_.Advance(100);
  // After 100 ms of play the device drops its buffers; the audio captured so far is discarded.
  winshim::testing::LoseSoundBuffers();
  TakeLeft();
  clock_.Advance(300);
  EXPECT_EQ(NonZero(TakeLeft()).size(), 0u) << "a lost buffer is silent";
  stream->Pause(true);
  stream->Pause(false);  // playing sets the volume, which restores the buffer
  Tick();
  Tick();
  clock_.Advance(1100);
  // After the pause and resume, two ticks and 1100 ms more must yield sound again, and the stream
  // stays active.
  EXPECT_GT(NonZero(TakeLeft()).size(), 0u);
  EXPECT_EQ(manager_->GetActiveCount(), 1u);
}

TEST_F(StreamTest, FollowOnOfAOneShotSoundIsPlayedWhole) {
  auto first = std::make_shared<RecordingOwner>();
  auto second = std::make_shared<RecordingOwner>();
  auto a = Stereo(1000);
  auto b = Stereo(2600, 100);
  auto stream = Make(a, false, first);
  stream->Play(true);
  // A follow-on queued on a stream started with Play(true) must still play to its end after the
  // first sound.
  ASSERT_TRUE(stream->QueueNext(second, new TStreamSpooler(b)));
  stream.reset();
  Run(8000);
  auto expect = LeftOf(*a);
  const auto tail = LeftOf(*b);
  expect.insert(expect.end(), tail.begin(), tail.end());
  EXPECT_EQ(NonZero(TakeLeft()), expect);
  EXPECT_EQ(second->finished, 1);
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
}

}  // namespace
}  // namespace soundtest
