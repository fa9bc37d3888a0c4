/*
 * Tests a DirectSound emulation running on a test audio device: cursor timing, volume, mixing and
 * resampling, Lock/Unlock, COM reference counts, argument checks and lost buffers. Each fixture
 * test opens DirectSound on the Null device, takes priority level, creates the primary buffer and
 * sets the output to 44.1 kHz stereo before any secondary buffer exists. Tests then fill buffers
 * through Lock/Unlock and call Play. Output is read either by pulling frames with RenderAudio, or
 * by advancing the virtual clock while capture is on. TearDown releases every buffer recorded by
 * MakeBuffer, then the primary buffer and the device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using winshim::testing::AudioDevice;

// Default flags for secondary buffers. Some tests pass narrower flags on purpose: without
// DSBCAPS_CTRLVOLUME, SetVolume fails, and without DSBCAPS_CTRLPOSITIONNOTIFY there is no notify
// interface.
constexpr DWORD kStreamFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME |
                               DSBCAPS_CTRLPOSITIONNOTIFY;

// 16-bit PCM description; block align is channels * bits / 8, so 44.1 kHz stereo gives 4 bytes per
// frame and 176,400 bytes per second.
WAVEFORMATEX Pcm(DWORD rate, WORD channels, WORD bits = 16) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = bits;
  f.nBlockAlign = static_cast<WORD>(channels * bits / 8);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

class DirectSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The Null device lets the test clock, not a real sound card, decide how much audio has
    // played.
    winshim::testing::SetAudioDevice(AudioDevice::Null);
    ASSERT_EQ(DirectSoundCreate(nullptr, &ds_, nullptr), DS_OK);
    // Priority level is required before the primary buffer's SetFormat succeeds (see
    // PrimaryFormatNeedsPriorityLevel).
    ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
    DSBUFFERDESC desc{};
    // A descriptor with dwSize 12 is refused (see BufferDescriptionsAreChecked), so every
    // descriptor here uses 36.
    desc.dwSize = 36;
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
    ASSERT_EQ(ds_->CreateSoundBuffer(&desc, &primary_, nullptr), DS_OK);
    WAVEFORMATEX out = Pcm(44100, 2);
    ASSERT_EQ(primary_->SetFormat(&out), DS_OK);
  }

  void TearDown() override {
    // Buffers go first, then the primary buffer, then the device, so each object is released
    // before the one that created it.
    for (auto* b : buffers_) b->Release();
    if (primary_) primary_->Release();
    if (ds_) ds_->Release();
    // Restores the default device so later tests, including the plain TEST at the end, start from
    // the normal state.
    winshim::testing::SetAudioDevice(AudioDevice::Default);
    // Everything released: the next test opens a fresh device on its own clock.
    EXPECT_EQ(winshim::testing::GetAudioOutputFormat().sampleRate, 0u);
  }

  // Uses EXPECT rather than ASSERT because the function returns a value. Each buffer it creates is
  // kept in buffers_ for TearDown; a test that releases a buffer itself must remove it from
  // buffers_ first.
  IDirectSoundBuffer* MakeBuffer(DWORD rate, WORD channels, DWORD bytes, DWORD flags = kStreamFlags,
                                 WORD bits = 16) {
    WAVEFORMATEX f = Pcm(rate, channels, bits);
    DSBUFFERDESC desc{};
    desc.dwSize = 36;
    desc.dwFlags = flags;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = &f;
    IDirectSoundBuffer* b = nullptr;
    EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DS_OK);
    if (b) buffers_.push_back(b);
    return b;
  }

  // Writes 16-bit samples from offset 0. The whole write must land in the first lock region, so
  // the samples may not be longer than the buffer. An ASSERT failure here only leaves Fill; the
  // calling test carries on.
  static void Fill(IDirectSoundBuffer* b, const std::vector<int16_t>& samples) {
    void* p1 = nullptr;
    void* p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    const DWORD bytes = static_cast<DWORD>(samples.size() * 2);
    ASSERT_EQ(b->Lock(0, bytes, &p1, &n1, &p2, &n2, 0), DS_OK);
    ASSERT_EQ(n1, bytes);
    std::memcpy(p1, samples.data(), n1);
    ASSERT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  }

  // Output is interleaved, frames * output channels samples: 2 per frame with the fixture's stereo
  // format, 1 after a mono SetFormat.
  static std::vector<int16_t> Render(size_t frames) {
    std::vector<int16_t> out(frames * winshim::testing::GetAudioOutputFormat().channels);
    winshim::testing::RenderAudio(out.data(), frames);
    return out;
  }

  // Tests advance time only through this clock; play cursors and Null-device output follow it.
  winshim::testing::VirtualClock clock_{1000};
  IDirectSound* ds_ = nullptr;
  IDirectSoundBuffer* primary_ = nullptr;
  // References owned by the fixture and released in TearDown.
  std::vector<IDirectSoundBuffer*> buffers_;
};

// ---- play and write cursors ----

struct CursorCase {
  const char* name;
  bool start;
  DWORD playFlags;
  // Time the clock advances after Play, or with nothing started if start is false.
  DWORD playMs;      // clock advance while playing
  bool stopFirst;    // Stop before reading
  DWORD idleMs;      // clock advance after stopping
  // Expected play cursor in bytes, already reduced modulo the 88,200-byte ring for looping cases.
  DWORD expectPlay;  // bytes
  bool expectEqual;  // play == write
  bool expectPlaying;
};

// Combines the fixture's setup with one CursorCase per instance.
class CursorTest : public DirectSoundTest, public ::testing::WithParamInterface<CursorCase> {};

// 44.1 kHz stereo, half a second: 88,200 bytes, 176.4 bytes per ms.
TEST_P(CursorTest, ReportsPlayAndWriteCursors) {
  const CursorCase& c = GetParam();
  IDirectSoundBuffer* b = MakeBuffer(44100, 2, 88200);
  if (c.start) {
    ASSERT_EQ(b->Play(0, 0, c.playFlags), DS_OK);
  }
  clock_.Advance(c.playMs);
  if (c.stopFirst) {
    ASSERT_EQ(b->Stop(), DS_OK);
  }
  clock_.Advance(c.idleMs);
  // Starts at 1, not 0, so an expected 0 can only come from GetCurrentPosition writing it.
  DWORD play = 1, write = 1;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  // Worked values: 100 ms * 176.4 = 17,640. A looping buffer at 700 ms gives 123,480 - 88,200 =
  // 35,280, and at 1200 ms gives 211,680 - 2 * 88,200, the same 35,280. A one-shot past its 500 ms
  // end reads 0.
  EXPECT_EQ(play, c.expectPlay);
  if (c.expectEqual) {
    EXPECT_EQ(play, write);
  } else {
    // Ahead by a small block-aligned pad, modulo the ring.
    const DWORD ahead = (write + 88200 - play) % 88200;
    EXPECT_GT(ahead, 0u);
    // At most about 20 ms ahead (176 * 20 = 3,520 bytes), and a whole number of 4-byte frames.
    EXPECT_LE(ahead, 176u * 20);
    EXPECT_EQ(ahead % 4, 0u);
  }
  DWORD status = 0;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  EXPECT_EQ((status & DSBSTATUS_PLAYING) != 0, c.expectPlaying);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CursorTest,
    ::testing::Values(CursorCase{"NeverStarted", false, 0, 300, false, 0, 0, false, false},
                      CursorCase{"StoppedKeepsPosition", true, 0, 100, true, 900, 17640, false, false},
                      CursorCase{"OneShotPastItsEnd", true, 0, 700, false, 0, 0, true, false},
                      CursorCase{"OneShotStoppedJustBeforeItsEnd", true, 0, 490, true, 500, 86436, false, false},
                      CursorCase{"LoopingWraps", true, DSBPLAY_LOOPING, 700, false, 0, 35280, false, true},
                      CursorCase{"LoopingStoppedAfterWrap", true, DSBPLAY_LOOPING, 1200, true, 300, 35280, false,
                                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// 22,050 Hz mono 16-bit is 44.1 bytes per ms. 200 ms played plus 300 ms after resuming gives 500
// ms, 22,050 bytes; the 5 s spent stopped does not count.
TEST_F(DirectSoundTest, StopThenPlayResumesWhereItStopped) {
  IDirectSoundBuffer* b = MakeBuffer(22050, 1, 44100);  // 1 s, 44.1 bytes per ms
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  clock_.Advance(200);
  ASSERT_EQ(b->Stop(), DS_OK);
  clock_.Advance(5000);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  clock_.Advance(300);
  DWORD play = 0, write = 0;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, 22050u);
  // A one-shot that ran off its end starts again from the beginning.
  clock_.Advance(600);
  // By now 1.1 s have been played in a 1 s one-shot, so it has stopped and both cursors coincide.
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  EXPECT_EQ(play, write);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  clock_.Advance(100);
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  // Replay starts from 0, so 100 ms gives 4,410 bytes.
  EXPECT_EQ(play, 4410u);
}

// ---- mixing ----

struct VolumeCase {
  // Hundredths of a decibel: 0 is full level, -10000 is silence.
  LONG volume;
  int expected;  // output for a constant input of 10000
};

class VolumeTest : public DirectSoundTest, public ::testing::WithParamInterface<VolumeCase> {};

TEST_P(VolumeTest, FollowsTheDecibelCurve) {
  IDirectSoundBuffer* b = MakeBuffer(44100, 1, 2000);
  Fill(b, std::vector<int16_t>(1000, 10000));
  ASSERT_EQ(b->SetVolume(GetParam().volume), DS_OK);
  LONG read = 1;
  ASSERT_EQ(b->GetVolume(&read), DS_OK);
  EXPECT_EQ(read, GetParam().volume);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  auto out = Render(10);
  // The gain is 10^(volume / 2000): -600 gives 10000 * 0.501 = 5012, -2500 gives 562, -5000 gives
  // 31.6, rounded to 32. The mono source comes out on both channels.
  for (int16_t s : out) EXPECT_EQ(s, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Curve, VolumeTest,
                         ::testing::Values(VolumeCase{0, 10000}, VolumeCase{-600, 5012}, VolumeCase{-2000, 1000},
                                           VolumeCase{-2500, 562}, VolumeCase{-5000, 32}, VolumeCase{-10000, 0}));

TEST_F(DirectSoundTest, VolumeIsCheckedAndNeedsItsControl) {
  IDirectSoundBuffer* b = MakeBuffer(44100, 1, 2000);
  // The accepted range is -10000 to 0 inclusive, so both values just outside it fail.
  EXPECT_EQ(b->SetVolume(-10001), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->SetVolume(1), DSERR_INVALIDPARAM);
  IDirectSoundBuffer* plain = MakeBuffer(44100, 1, 2000, DSBCAPS_GETCURRENTPOSITION2);
  EXPECT_EQ(plain->SetVolume(-100), DSERR_CONTROLUNAVAIL);
}

TEST_F(DirectSoundTest, SameRateStereoIsCopiedExactly) {
  IDirectSoundBuffer* b = MakeBuffer(44100, 2, 400);
  std::vector<int16_t> in(200);
  // Odd and even samples follow different formulas, so swapped or shifted channels change the
  // output.
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>((i % 2) ? -300 * i : 100 * i + 7);
  Fill(b, in);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  auto out = Render(100);
  // Rate and channel count match the output, so the 100 frames must come out bit for bit.
  EXPECT_EQ(out, in);
}

TEST_F(DirectSoundTest, MonoAtHalfRateIsInterpolatedOntoBothChannels) {
  IDirectSoundBuffer* b = MakeBuffer(22050, 1, 200);
  std::vector<int16_t> in(100);
  for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<int16_t>(i * i * 3);
  Fill(b, in);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  // Doubling the rate gives two output frames per source frame, so 198 frames cover source samples
  // 0 to 99.
  auto out = Render(198);
  for (size_t k = 0; k < 99; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(out[4 * k], in[k]);
    EXPECT_EQ(out[4 * k + 1], in[k]);
    // 3k² + 3(k+1)² is always odd, so every midpoint ends in .5 and the test fixes nearbyint's
    // default rounding: k = 0 gives 1.5 -> 2, k = 1 gives 7.5 -> 8.
    const int mid = static_cast<int>(std::nearbyint((in[k] + in[k + 1]) / 2.0));
    EXPECT_EQ(out[4 * k + 2], mid);
    EXPECT_EQ(out[4 * k + 3], mid);
  }
}

TEST_F(DirectSoundTest, ResamplingKeepsThePitch) {
  // One second of a 1 kHz tone at 48 kHz comes out as 2000 zero crossings at 44.1 kHz.
  const DWORD rate = 48000;
  IDirectSoundBuffer* b = MakeBuffer(rate, 1, rate * 2);
  std::vector<int16_t> in(rate);
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = static_cast<int16_t>(std::lround(8000 * std::sin(2 * M_PI * 1000.0 * (i + 0.25) / rate)));
  Fill(b, in);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  auto out = Render(44100);
  int crossings = 0;
  // Only the left channel is compared, stepping one stereo frame at a time.
  for (size_t i = 2; i < out.size(); i += 2)
    if ((out[i - 2] < 0) != (out[i] < 0)) ++crossings;
  EXPECT_NEAR(crossings, 2000, 2);
}

TEST_F(DirectSoundTest, MonoOutputAveragesStereoSources) {
  WAVEFORMATEX mono = Pcm(44100, 1);
  // Changing the primary format changes the device's own output format.
  ASSERT_EQ(primary_->SetFormat(&mono), DS_OK);
  EXPECT_EQ(winshim::testing::GetAudioOutputFormat().channels, 1u);
  WAVEFORMATEX got{};
  ASSERT_EQ(primary_->GetFormat(&got, sizeof got, nullptr), DS_OK);
  EXPECT_EQ(got.nChannels, 1);
  IDirectSoundBuffer* b = MakeBuffer(44100, 2, 40);
  Fill(b, std::vector<int16_t>{1000, 3000, -1000, -3001, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  auto out = Render(2);
  // Each stereo frame is averaged: (1000 + 3000) / 2 = 2000, and -4001 / 2 comes out as -2000, not
  // -2001.
  EXPECT_EQ(out, (std::vector<int16_t>{2000, -2000}));
}

TEST_F(DirectSoundTest, BuffersAreSummedAndClipped) {
  IDirectSoundBuffer* a = MakeBuffer(44100, 1, 8);
  IDirectSoundBuffer* b = MakeBuffer(44100, 1, 8);
  Fill(a, {20000, -20000, 100, 5});
  Fill(b, {20000, -20000, 200, 8 - 5});
  ASSERT_EQ(a->Play(0, 0, 0), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  auto out = Render(4);
  // 20000 + 20000 clips to 32767 and -40000 to -32768, while 100 + 200 and 5 + 3 pass through
  // unchanged.
  EXPECT_EQ(out, (std::vector<int16_t>{32767, 32767, -32768, -32768, 300, 300, 8, 8}));
}

TEST_F(DirectSoundTest, LoopingRepeatsAndOneShotEndsInSilence) {
  IDirectSoundBuffer* loop = MakeBuffer(44100, 1, 20);
  Fill(loop, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_EQ(loop->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Ten samples looped over 25 frames wrap two and a half times, so frame i holds i % 10 + 1.
  auto out = Render(25);
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(out[2 * i], static_cast<int16_t>(i % 10 + 1)) << i;
  }
  // Stopped so the looping buffer adds nothing to the one-shot's output.
  ASSERT_EQ(loop->Stop(), DS_OK);

  IDirectSoundBuffer* once = MakeBuffer(44100, 1, 20);
  Fill(once, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  ASSERT_EQ(once->Play(0, 0, 0), DS_OK);
  out = Render(25);
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(out[2 * i], i < 10 ? static_cast<int16_t>(i + 1) : 0) << i;
  }
  DWORD status = 1;
  ASSERT_EQ(once->GetStatus(&status), DS_OK);
  // Once the one-shot has run out, neither the playing bit nor the looping bit is set.
  EXPECT_EQ(status, 0u);
}

TEST_F(DirectSoundTest, EightBitSourcesAreCentred) {
  IDirectSoundBuffer* b = MakeBuffer(44100, 1, 4, kStreamFlags, 8);
  void* p1 = nullptr;
  DWORD n1 = 0;
  ASSERT_EQ(b->Lock(0, 4, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  const unsigned char in[4] = {128, 255, 0, 129};
  std::memcpy(p1, in, 4);
  ASSERT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
  ASSERT_EQ(b->Play(0, 0, 0), DS_OK);
  auto out = Render(4);
  // Unsigned 8-bit samples become (v - 128) * 256: 128 -> 0, 255 -> 32512, 0 -> -32768, 129 ->
  // 256.
  EXPECT_EQ(out, (std::vector<int16_t>{0, 0, 32512, 32512, -32768, -32768, 256, 256}));
}

TEST_F(DirectSoundTest, NullDeviceFollowsTheClock) {
  IDirectSoundBuffer* b = MakeBuffer(44100, 1, 88200);
  Fill(b, std::vector<int16_t>(44100, 77));
  winshim::testing::StartAudioCapture();
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  clock_.Advance(250);
  auto got = winshim::testing::TakeCapturedAudio();
  // 250 ms at 44,100 Hz is 11,025 frames, two samples each.
  ASSERT_EQ(got.size(), 2u * 11025);
  EXPECT_EQ(got.front(), 77);
  EXPECT_EQ(got.back(), 77);
  clock_.Advance(750);
  got = winshim::testing::TakeCapturedAudio();
  // Taking the captured audio drains it: this holds only the next 750 ms, 33,075 frames.
  EXPECT_EQ(got.size(), 2u * 33075);
  winshim::testing::StopAudioCapture();
}

// ---- Lock and Unlock ----

TEST_F(DirectSoundTest, LockWrapsAroundTheRing) {
  IDirectSoundBuffer* b = MakeBuffer(44100, 1, 32);  // 16 frames
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // The lock starts 8 bytes before the end of the ring, so 8 bytes come from the tail and 8 from
  // the start; p1 - p2 = 24 shows that p2 is the buffer's base.
  ASSERT_EQ(b->Lock(24, 16, &p1, &n1, &p2, &n2, 0), DS_OK);
  EXPECT_EQ(n1, 8u);
  EXPECT_EQ(n2, 8u);
  ASSERT_NE(p2, nullptr);
  EXPECT_EQ(static_cast<char*>(p1) - static_cast<char*>(p2), 24);
  const int16_t tail[4] = {1, 2, 3, 4};
  const int16_t head[4] = {5, 6, 7, 8};
  std::memcpy(p1, tail, 8);
  std::memcpy(p2, head, 8);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);

  // Without a second pointer the lock stops at the end of the ring.
  ASSERT_EQ(b->Lock(28, 16, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  // The 4 bytes at offset 28 are locked but not written, so frames 14 and 15 keep the 3 and 4
  // written above.
  EXPECT_EQ(n1, 4u);
  EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);

  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  auto out = Render(16);
  // Frames 0-3 come from the head write and frames 12-15 from the tail write; the rest was never
  // written and stays 0.
  const std::vector<int16_t> expect = {5, 6, 7, 8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  for (size_t i = 0; i < 16; ++i) {
    EXPECT_EQ(out[2 * i], expect[i]) << i;
  }
}

TEST_F(DirectSoundTest, LockChecksItsArguments) {
  IDirectSoundBuffer* b = MakeBuffer(44100, 2, 400);
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // Offset 400 equals the buffer size, 404 bytes exceeds it, and a length of 0 is refused unless
  // DSBLOCK_ENTIREBUFFER is given.
  EXPECT_EQ(b->Lock(400, 4, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 404, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, 0), DSERR_INVALIDPARAM);
  ASSERT_EQ(b->Lock(0, 0, &p1, &n1, &p2, &n2, DSBLOCK_ENTIREBUFFER), DS_OK);
  char* base = static_cast<char*>(p1);
  EXPECT_EQ(n1, 400u);
  EXPECT_EQ(n2, 0u);
  int16_t elsewhere[2];
  // Unlock accepts only the pointer and length Lock returned, and only once.
  EXPECT_EQ(b->Unlock(elsewhere, 4, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Unlock(p1, 404, nullptr, 0), DSERR_INVALIDPARAM);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DSERR_INVALIDPARAM);  // not locked any more

  DWORD play = 0, write = 0;
  ASSERT_EQ(b->GetCurrentPosition(&play, &write), DS_OK);
  // The offset is ignored with DSBLOCK_FROMWRITECURSOR; the region starts at the write cursor,
  // which is ahead of play even on a buffer never started.
  ASSERT_EQ(b->Lock(0, 8, &p1, &n1, &p2, &n2, DSBLOCK_FROMWRITECURSOR), DS_OK);
  EXPECT_EQ(static_cast<char*>(p1) - base, static_cast<long>(write));
  EXPECT_NE(play, write);
  EXPECT_EQ(b->Unlock(p1, n1, p2, n2), DS_OK);
}

// ---- objects, formats, faults ----

TEST_F(DirectSoundTest, NotifyInterfaceSharesTheBuffersCount) {
  IDirectSoundBuffer* b = MakeBuffer(44100, 2, 4000);
  IDirectSoundNotify* notify = nullptr;
  ASSERT_EQ(b->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&notify)), DS_OK);
  ASSERT_NE(notify, nullptr);
  // MakeBuffer's reference plus the one QueryInterface added makes 2, so AddRef returns 3.
  EXPECT_EQ(b->AddRef(), 3u);
  EXPECT_EQ(b->Release(), 2u);
  const DSBPOSITIONNOTIFY bad[] = {{4000, nullptr}};
  // 4000 equals the buffer size, one past the last valid offset; DSBPN_OFFSETSTOP below is
  // accepted.
  EXPECT_EQ(notify->SetNotificationPositions(1, bad), DSERR_INVALIDPARAM);
  const DSBPOSITIONNOTIFY good[] = {{0, nullptr}, {2000, nullptr}, {DSBPN_OFFSETSTOP, nullptr}};
  EXPECT_EQ(notify->SetNotificationPositions(3, good), DS_OK);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // Positions cannot change while the buffer plays.
  EXPECT_EQ(notify->SetNotificationPositions(2, good), DSERR_INVALIDCALL);
  // The notify interface shares the buffer's count, so releasing it leaves MakeBuffer's single
  // reference.
  EXPECT_EQ(notify->Release(), 1u);

  IDirectSoundBuffer* plain = MakeBuffer(44100, 2, 4000, DSBCAPS_CTRLVOLUME);
  // Non-null to start, so the test can see that the failed QueryInterface clears it.
  void* none = &none;
  EXPECT_EQ(plain->QueryInterface(IID_IDirectSoundNotify, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
}

TEST_F(DirectSoundTest, ReleasingAPlayingBufferStopsIt) {
  IDirectSoundBuffer* b = MakeBuffer(44100, 1, 200);
  Fill(b, std::vector<int16_t>(100, 500));
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  EXPECT_EQ(Render(1)[0], 500);
  // Taken out of buffers_ so TearDown does not release it a second time.
  buffers_.clear();
  EXPECT_EQ(b->Release(), 0u);
  // Dropping the last reference also removes the buffer from the mix.
  EXPECT_EQ(Render(1)[0], 0);
}

TEST_F(DirectSoundTest, BufferDescriptionsAreChecked) {
  WAVEFORMATEX f = Pcm(44100, 2);
  DSBUFFERDESC desc{};
  desc.dwSize = 36;
  desc.dwFlags = kStreamFlags;
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer* b = nullptr;
  desc.dwBufferBytes = 2;
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DSERR_INVALIDPARAM);
  desc.dwBufferBytes = 0x10000000;
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DSERR_INVALIDPARAM);
  desc.dwBufferBytes = 400;
  // 3 does not match 2 channels * 2 bytes, so the format is refused.
  f.nBlockAlign = 3;
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DSERR_BADFORMAT);
  f = Pcm(44100, 6);
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DSERR_BADFORMAT);
  desc.lpwfxFormat = nullptr;
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DSERR_INVALIDPARAM);
  // No failed call may leave a buffer behind.
  EXPECT_EQ(b, nullptr);
  desc.dwSize = 12;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  desc.dwBufferBytes = 0;
  EXPECT_EQ(ds_->CreateSoundBuffer(&desc, &b, nullptr), DSERR_INVALIDPARAM);
}

TEST_F(DirectSoundTest, PrimaryFormatNeedsPriorityLevel) {
  ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_NORMAL), DS_OK);
  WAVEFORMATEX f = Pcm(22050, 1);
  EXPECT_EQ(primary_->SetFormat(&f), DSERR_PRIOLEVELNEEDED);
  ASSERT_EQ(ds_->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  ASSERT_EQ(primary_->SetFormat(&f), DS_OK);
  auto out = winshim::testing::GetAudioOutputFormat();
  EXPECT_EQ(out.sampleRate, 22050u);
  EXPECT_EQ(out.channels, 1u);
  // Only WAVE_FORMAT_PCM is accepted for the primary buffer.
  f.wFormatTag = 2;
  EXPECT_EQ(primary_->SetFormat(&f), DSERR_BADFORMAT);
}

TEST_F(DirectSoundTest, LostBuffersFailUntilRestored) {
  IDirectSoundBuffer* b = MakeBuffer(44100, 1, 200);
  ASSERT_EQ(b->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  winshim::testing::LoseSoundBuffers();
  DWORD status = 0;
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  // Losing the buffer clears its playing bit; only the lost flag remains.
  EXPECT_EQ(status, DSBSTATUS_BUFFERLOST);
  void* p1 = nullptr;
  DWORD n1 = 0;
  EXPECT_EQ(b->Lock(0, 4, &p1, &n1, nullptr, nullptr, 0), DSERR_BUFFERLOST);
  EXPECT_EQ(b->Play(0, 0, 0), DSERR_BUFFERLOST);
  ASSERT_EQ(b->Restore(), DS_OK);
  ASSERT_EQ(b->GetStatus(&status), DS_OK);
  // Restore clears the lost flag, but the buffer does not resume playing.
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(b->Lock(0, 4, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  EXPECT_EQ(b->Unlock(p1, n1, nullptr, 0), DS_OK);
}

TEST(DirectSoundDeviceTest, NoAudioDeviceFailsCreation) {
  winshim::testing::SetAudioDevice(AudioDevice::None);
  // Points at itself so the test can see the failed create set it to null.
  IDirectSound* ds = reinterpret_cast<IDirectSound*>(&ds);
  EXPECT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DSERR_NODRIVER);
  EXPECT_EQ(ds, nullptr);
  winshim::testing::SetAudioDevice(AudioDevice::Null);
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Only the default device, a null GUID, can be opened.
  EXPECT_EQ(DirectSoundCreate(&other, &ds, nullptr), DSERR_NODRIVER);
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  IDirectSound* same = nullptr;
  ASSERT_EQ(ds->QueryInterface(IID_IDirectSound, reinterpret_cast<void**>(&same)), DS_OK);
  // QueryInterface for IDirectSound returns the same object with one more reference, so the two
  // releases count down 1, then 0.
  EXPECT_EQ(same, ds);
  EXPECT_EQ(same->Release(), 1u);
  EXPECT_EQ(ds->Release(), 0u);
  winshim::testing::SetAudioDevice(AudioDevice::Default);
}

}  // namespace
