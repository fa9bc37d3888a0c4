// Cost of the software mixer per second of 44.1 kHz stereo output, for 1, 8 and 32 playing
// streams (a mix of 22.05 kHz mono and 44.1 kHz stereo sources, looping two-second buffers as
// the engine's streams use them). The counter core_pct is the share of one core the mixer needs
// to keep up in real time; the target is under 1% for 32 streams.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

IDirectSoundBuffer* MakeStream(IDirectSound* ds, DWORD rate, WORD channels, LONG volume) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = channels;
  f.nSamplesPerSec = rate;
  f.wBitsPerSample = 16;
  f.nBlockAlign = static_cast<WORD>(channels * 2);
  f.nAvgBytesPerSec = rate * f.nBlockAlign;
  DSBUFFERDESC desc{};
  desc.dwSize = 36;
  desc.dwFlags = 0x18180;
  desc.dwBufferBytes = f.nAvgBytesPerSec * 2;
  desc.lpwfxFormat = &f;
  IDirectSoundBuffer* b = nullptr;
  if (ds->CreateSoundBuffer(&desc, &b, nullptr) != DS_OK) return nullptr;
  void* p = nullptr;
  DWORD n = 0;
  b->Lock(0, desc.dwBufferBytes, &p, &n, nullptr, nullptr, 0);
  auto* s = static_cast<int16_t*>(p);
  for (DWORD i = 0; i < n / 2; ++i) s[i] = static_cast<int16_t>(std::lround(3000 * std::sin(i * 0.031)));
  b->Unlock(p, n, nullptr, 0);
  b->SetVolume(volume);
  b->Play(0, 0, DSBPLAY_LOOPING);
  return b;
}

void BM_MixOneSecond(benchmark::State& state) {
  winshim::testing::SetAudioDevice(winshim::testing::AudioDevice::Null);
  winshim::testing::VirtualClock clock;  // the null device stays still; the bench drives the mixer
  IDirectSound* ds = nullptr;
  if (DirectSoundCreate(nullptr, &ds, nullptr) != DS_OK) {
    state.SkipWithError("no DirectSound");
    return;
  }
  ds->SetCooperativeLevel(nullptr, DSSCL_PRIORITY);
  const int streams = static_cast<int>(state.range(0));
  std::vector<IDirectSoundBuffer*> buffers;
  for (int i = 0; i < streams; ++i)
    buffers.push_back(i % 2 ? MakeStream(ds, 44100, 2, -600) : MakeStream(ds, 22050, 1, -1200));
  std::vector<int16_t> out(44100 * 2);
  for (auto _ : state) {
    winshim::testing::RenderAudio(out.data(), 44100);
    benchmark::DoNotOptimize(out.data());
  }
  // Seconds of wall time per second of audio, as a percentage of one core.
  state.counters["core_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) / 100.0,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  for (auto* b : buffers) b->Release();
  ds->Release();
}

BENCHMARK(BM_MixOneSecond)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

}  // namespace
