// The real SDL output path: DirectSound buffers mixed by the stand-in reach SDL's audio callback.
// SDL's file-writing driver (SDL_AUDIODRIVER=disk, set by CTest) records what the device was given.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

WAVEFORMATEX Pcm(DWORD rate, WORD channels) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  return f;
}

long FileSize(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

std::vector<int16_t> ReadSamples(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

struct ToneCase {
  DWORD sourceRate;   // the buffer's rate; the device runs at 44,100 Hz
  double frequency;   // Hz
  LONG volume;        // hundredths of a dB
  double peak;        // expected peak of the output
};

class SdlOutput : public ::testing::TestWithParam<ToneCase> {};

// A tone in a looping buffer comes out of SDL with its frequency and level, on both channels.
TEST_P(SdlOutput, ToneArrivesWithItsFrequencyAndLevel) {
  const ToneCase c = GetParam();
  const char* file = std::getenv("SDL_DISKAUDIOFILE");
  ASSERT_NE(file, nullptr) << "run through CTest, which selects SDL's disk driver";
  std::remove(file);
  winshim::testing::SetAudioDevice(winshim::testing::AudioDevice::Default);

  IDirectSound* ds = nullptr;
  ASSERT_EQ(DirectSoundCreate(nullptr, &ds, nullptr), DS_OK);
  ASSERT_EQ(ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
  DSBUFFERDESC primaryDesc{};
  primaryDesc.dwSize = 36;
  primaryDesc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&primaryDesc, &primary, nullptr), DS_OK);
  WAVEFORMATEX out = Pcm(44100, 2);
  ASSERT_EQ(primary->SetFormat(&out), DS_OK);

  // One second of the tone: a whole number of periods, so the loop has no seam.
  WAVEFORMATEX f = Pcm(c.sourceRate, 1);
  std::vector<int16_t> tone(c.sourceRate);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * c.frequency * i / c.sourceRate)));
  DSBUFFERDESC desc{};
  desc.dwSize = 36;
  desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
  desc.dwBufferBytes = static_cast<DWORD>(tone.size() * 2);
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer* buffer = nullptr;
  ASSERT_EQ(ds->CreateSoundBuffer(&desc, &buffer, nullptr), DS_OK);
  void* p1 = nullptr;
  DWORD n1 = 0;
  ASSERT_EQ(buffer->Lock(0, desc.dwBufferBytes, &p1, &n1, nullptr, nullptr, 0), DS_OK);
  std::memcpy(p1, tone.data(), n1);
  ASSERT_EQ(buffer->Unlock(p1, n1, nullptr, 0), DS_OK);
  ASSERT_EQ(buffer->SetVolume(c.volume), DS_OK);
  const long before = FileSize(file);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // SDL's driver writes in real time: wait for half a second of output after the start (a busy
  // machine may take longer).
  for (int i = 0; i < 2000 && FileSize(file) < before + 44100 * 4 / 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  buffer->Release();
  primary->Release();
  ds->Release();  // the last reference closes the device, which ends the file
  winshim::testing::SetAudioDevice(winshim::testing::AudioDevice::Default);

  const std::vector<int16_t> samples = ReadSamples(file);
  ASSERT_GT(samples.size(), 2u * 44100 / 4) << "SDL's disk driver recorded nothing: the device never ran";
  size_t first = 0;
  while (first < samples.size() && samples[first] == 0) ++first;
  ASSERT_LT(first, samples.size()) << "the device was given only silence";
  first &= ~size_t{1};  // a left sample
  // A quarter of a second after the start, away from the edges of what was recorded.
  const size_t frames = 44100 / 4;
  const size_t begin = first + 2 * 2205;
  ASSERT_LE(begin + 2 * frames, samples.size()) << "too little was recorded after the tone started";

  double sumSquares = 0;
  int peak = 0;
  int crossings = 0;
  for (size_t i = 0; i < frames; ++i) {
    const int left = samples[begin + 2 * i];
    const int right = samples[begin + 2 * i + 1];
    ASSERT_EQ(left, right) << "mono spreads over both channels alike, frame " << i;
    sumSquares += static_cast<double>(left) * left;
    peak = std::max(peak, std::abs(left));
    if (i > 0 && samples[begin + 2 * (i - 1)] < 0 && left >= 0) ++crossings;
  }
  const double rms = std::sqrt(sumSquares / frames);
  const double frequency = crossings / (static_cast<double>(frames) / 44100.0);
  EXPECT_NEAR(frequency, c.frequency, c.frequency * 0.02 + 4.0);
  EXPECT_NEAR(peak, c.peak, c.peak * 0.03);
  EXPECT_NEAR(rms, c.peak / std::sqrt(2.0), c.peak * 0.03);
}

INSTANTIATE_TEST_SUITE_P(Tones, SdlOutput,
                         ::testing::Values(ToneCase{44100, 441.0, 0, 16000.0},
                                           // resampled from 22,050 Hz, 6 dB down
                                           ToneCase{22050, 1000.0, -600, 16000.0 * 0.501187}));

}  // namespace
