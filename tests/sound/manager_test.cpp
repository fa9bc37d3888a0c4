/*
 * Tests the sound manager through a fixture that drives a fake clock and collects the mixed left
 * channel. It covers group volumes, stopping by group, removal of finished streams and their
 * deferred notice, sound off and on, the worker thread and shutdown. Each test builds streams with
 * Start, which wraps a generated PCM source in a spooler and a 44,100 Hz stereo 16-bit buffer. It
 * then moves time with clock_.Advance, Tick or Sleep and reads the mix with Peak or TakeLeft.
 * Owners count finish notices, and most tests check that these arrive only when DispatchFinished
 * runs on the test's thread.
 */
#include <cmath>
#include <thread>

#include "sound_fixture.h"

namespace soundtest {
namespace {

class ManagerTest : public SoundTest {
 protected:
  std::shared_ptr<TSoundStream> Start(int ms, bool loop, const std::shared_ptr<TStreamNotify>& owner, int group = 0,
                                      int16_t base = 0) {
    // Frames are rate times ms over 1000: 3000 ms gives 132,300 frames.
    auto source = std::make_shared<PcmSource>(44100, 2, 44100u * ms / 1000, base);
    auto stream = TSoundStream::Create(platform_->get(), new TStreamSpooler(source), loop, group, owner);
    stream->CreateBuffer(44100, 2, 16, 2.0f);
    // Play gets true only for a non-looping source that fits in the buffer's length. If the buffer
    // reports 2 seconds, a 1500 ms one-shot passes true and a 3000 ms one passes false.
    stream->Play(!loop && source->GetDuration() < stream->GetBufferSeconds());
    return stream;
  }
  // Peak of the left channel mixed since the last call.
  int Peak() {
    int peak = 0;
    // TakeLeft drains what was mixed, so each call sees only samples since the previous one. The
    // int cast keeps abs of -32768 from overflowing int16_t.
    for (int16_t s : TakeLeft()) peak = std::max(peak, std::abs(static_cast<int>(s)));
    return peak;
  }
};

TEST_F(ManagerTest, GroupVolumeIsMasterTimesFactor) {
  // A group with no factor set reads as the master volume, which starts at 1.
  EXPECT_FLOAT_EQ(manager_->GetGroupVolume(3), 1.0f);
  manager_->SetMasterVolume(0.8f);
  manager_->SetGroupVolume(3, 0.5f);
  // 0.8 master times 0.5 group factor.
  EXPECT_FLOAT_EQ(manager_->GetGroupVolume(3), 0.4f);
  EXPECT_FLOAT_EQ(manager_->GetGroupVolume(2), 0.8f);
  // Changing the master rescales every group: group 3 becomes 0.3 × 0.5 = 0.15, while group 2
  // follows the master alone.
  manager_->SetMasterVolume(0.3f);
  EXPECT_FLOAT_EQ(manager_->GetGroupVolume(2), 0.3f);
  EXPECT_FLOAT_EQ(manager_->GetGroupVolume(3), 0.15f);
}

TEST_F(ManagerTest, VolumeChangesReachPlayingStreams) {
  auto owner = std::make_shared<RecordingOwner>();
  Start(3000, true, owner, 3);
  // The source rises by one per frame: the peak of the k-th 100 ms is 4410 (k + 1) times the gain.
  const double half = std::pow(10.0, -2500 / 2000.0);  // 0.5 -> -2500
  clock_.Advance(100);
  // First 100 ms at full gain: frames 0 to 4409, peak 4410 × 1.
  EXPECT_EQ(Peak(), 4410);
  manager_->SetGroupVolume(3, 0.5f);
  clock_.Advance(100);
  EXPECT_NEAR(Peak(), 8820 * half, 1.0);
  // A master of 0 silences every group whatever its factor.
  manager_->SetMasterVolume(0.0f);
  clock_.Advance(100);
  EXPECT_EQ(Peak(), 0);
  manager_->SetMasterVolume(1.0f);
  clock_.Advance(100);
  // The fourth slice peaks at 4 × 4410 = 17640. The source kept advancing while muted, and the
  // group's 0.5 setting survived the master change.
  EXPECT_NEAR(Peak(), 17640 * half, 1.0);
}

TEST_F(ManagerTest, StopGroupStopsOnlyThatGroupOrAll) {
  auto owner = std::make_shared<RecordingOwner>();
  Start(3000, true, owner, 1);
  Start(3000, true, owner, 2);
  Start(3000, true, owner, 2);
  // Stopping a group notifies owners at once, without DispatchFinished.
  manager_->StopGroup(2);
  EXPECT_EQ(manager_->GetActiveCount(), 1u);
  EXPECT_EQ(owner->finished, 2);
  // -1 selects every group.
  manager_->StopGroup(-1);
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  EXPECT_EQ(owner->finished, 3);
}

TEST_F(ManagerTest, OwnersMayStopOtherSoundsWhileTheListsAreWalked) {
  auto owner = std::make_shared<RecordingOwner>();
  std::vector<std::shared_ptr<TSoundStream>> others;
  // Each stopped stream's owner stops the next one: the lists change under every walk.
  owner->onFinished = [&] {
    // Re-enters StopGroup while the manager is still walking its lists for the outer stop.
    manager_->StopGroup(7);
    if (!others.empty()) {
      auto s = others.back();
      others.pop_back();
      s->Stop(false);
    }
  };
  for (int i = 0; i < 4; ++i) Start(3000, true, owner, 7);
  for (int i = 0; i < 4; ++i) others.push_back(Start(3000, true, owner, 8));
  // Eight notices, one per stream, even though each callback stops streams that are already
  // stopped or being stopped.
  manager_->StopGroup(-1);
  others.clear();
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  EXPECT_EQ(owner->finished, 8);

  // Finished streams released by the dispatch stop the rest while it runs.
  for (int i = 0; i < 3; ++i) Start(1000, false, owner, 7);
  for (int i = 0; i < 3; ++i) others.push_back(Start(9000, true, owner, 8));
  owner->finished = 0;
  for (int i = 0; i < 5; ++i) Tick();
  EXPECT_EQ(manager_->GetFinishedCount(), 3u);
  // Each of the three dispatched notices pops and stops a group 8 stream from inside the dispatch.
  // That gives six notices and empty lists.
  manager_->DispatchFinished();
  others.clear();
  EXPECT_EQ(manager_->GetFinishedCount(), 0u);
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
  EXPECT_EQ(owner->finished, 6);
}

TEST_F(ManagerTest, StreamsEndingInOnePassAreAllTakenOutAndToldOnTheMainThread) {
  auto owner = std::make_shared<RecordingOwner>();
  Start(1500, false, owner);
  Start(1500, false, owner);
  Start(8000, true, owner);
  size_t finished = 0;
  // Stops at the first tick that shows any finished stream; both 1500 ms streams end in that same
  // pass.
  for (int i = 0; i < 10 && finished == 0; ++i) {
    Tick();
    finished = manager_->GetFinishedCount();
  }
  EXPECT_EQ(finished, 2u);
  // The 8000 ms looping stream is still active.
  EXPECT_EQ(manager_->GetActiveCount(), 1u);
  EXPECT_EQ(owner->finished, 0) << "owners hear only at the dispatch";
  manager_->DispatchFinished();
  EXPECT_EQ(owner->finished, 2);
}

TEST_F(ManagerTest, SoundOffPausesAndStreamsStartedMeanwhileWaitForSoundOn) {
  auto owner = std::make_shared<RecordingOwner>();
  auto playing = Start(5000, true, owner, 0, 0);
  auto paused = Start(5000, true, owner, 0, 0);
  // Paused before sound off, so sound on must not resume it.
  paused->Pause(true);
  clock_.Advance(100);
  EXPECT_GT(Peak(), 0);
  // Sound off silences playing streams; a stream started now must wait for sound on.
  manager_->Enable(false);
  auto late = Start(5000, true, owner, 0, 0);
  Tick();
  Tick();
  EXPECT_EQ(Peak(), 0);
  // Silenced and waiting streams stay counted as active.
  EXPECT_EQ(manager_->GetActiveCount(), 3u);
  manager_->Enable(true);
  clock_.Advance(100);
  // The playing stream and the late one sound; the one paused before stays paused.
  const auto left = TakeLeft();
  ASSERT_FALSE(left.empty());
  // The first resumes where it was paused, the late one starts from its beginning.
  EXPECT_EQ(left[0], PcmSource::Value(4410, 0) + PcmSource::Value(0, 0));
  EXPECT_FALSE(playing->IsPaused());
  EXPECT_FALSE(late->IsPaused());
  EXPECT_TRUE(paused->IsPaused());
}

TEST_F(ManagerTest, FinishedCallbacksArriveOnTheMainThreadFromTheWorker) {
  const auto mainThread = std::this_thread::get_id();
  auto owner = std::make_shared<RecordingOwner>();
  std::thread::id heardOn;
  owner->onFinished = [&] { heardOn = std::this_thread::get_id(); };
  Start(1000, false, owner);
  // Only the worker services the streams here.
  for (int i = 0; i < 8; ++i) {
    // Each step moves the clock 501 ms. From the fourth step on, it waits up to 4 s in 10 ms
    // sleeps for the worker to list the finished stream.
    clock_.Advance(501);
    for (int wait = 0; wait < 400 && manager_->GetFinishedCount() == 0 && i >= 3; ++wait) Sleep(10);
  }
  ASSERT_EQ(manager_->GetFinishedCount(), 1u);
  // The worker only lists the stream; the owner is told at the dispatch.
  EXPECT_EQ(owner->finished, 0);
  manager_->DispatchFinished();
  EXPECT_EQ(owner->finished, 1);
  EXPECT_EQ(heardOn, mainThread);
}

TEST_F(ManagerTest, DestroyedWhilePlayingTellsOwnersWithoutCallbacks) {
  auto owner = std::make_shared<RecordingOwner>();
  Start(5000, true, owner);
  Start(1000, false, owner);
  for (int i = 0; i < 5; ++i) Tick();
  platform_.reset();  // joins the worker, then releases both lists
  // Both the looping stream and the one that ended during the ticks are counted during teardown.
  EXPECT_EQ(owner->finished, 2);
  EXPECT_EQ(TPlatform::Get(), nullptr);
}

class NoDeviceTest : public ManagerTest {
 protected:
  // The fixture is built with no audio device.
  NoDeviceTest() { device_ = winshim::testing::AudioDevice::None; }
};

TEST_F(NoDeviceTest, StreamsOnlyMeasureTime) {
  EXPECT_FALSE(initResult_);
  // Initialisation fails and the error code is logged.
  EXPECT_TRUE(Logged("DX Error:  (0x88780078)"));
  auto owner = std::make_shared<RecordingOwner>();
  auto stream = Start(1200, true, owner);  // looping is not heard of without a buffer
  EXPECT_FALSE(stream->HasBuffer());
  // Drops the test's reference; the manager still times the stream.
  stream.reset();
  Tick();
  Tick();
  // Two ticks are not enough for the 1200 ms to run out.
  manager_->DispatchFinished();
  EXPECT_EQ(owner->finished, 0);
  // The third tick passes the source's duration, so the stream ends once even though it was
  // started looping.
  Tick();
  manager_->DispatchFinished();
  EXPECT_EQ(owner->finished, 1);
  EXPECT_EQ(manager_->GetActiveCount(), 0u);
}

}  // namespace
}  // namespace soundtest
