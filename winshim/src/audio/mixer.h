// The software mixer behind DirectSound: sums every playing secondary buffer into the output
// format, resampling each to the output rate and spreading mono over both channels.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace winshim::audio {

// One secondary buffer as the mixer sees it. Owned by the buffer object; the mixer keeps a
// pointer while the voice is registered. All fields are guarded by the audio core's mutex.
struct Voice {
  const unsigned char* data = nullptr;  // the ring, little-endian PCM
  uint32_t frames = 0;                  // whole frames in the ring
  uint16_t channels = 1;
  uint16_t bits = 16;
  uint32_t rate = 44100;
  uint64_t pos = 0;   // read position in source frames, 32.32 fixed point
  uint64_t step = 0;  // source frames per output frame, 32.32 fixed point
  float gain = 1.0f;
  bool playing = false;
  bool looping = false;
  bool ranOff = false;  // a one-shot play reached the end of the ring
  bool lost = false;    // only through the test hook
};

class Mixer {
 public:
  void SetOutput(uint32_t rate, uint32_t channels);
  uint32_t rate() const { return rate_; }
  uint32_t channels() const { return channels_; }
  uint64_t StepFor(uint32_t sourceRate) const;

  void Add(Voice* voice);
  void Remove(Voice* voice);
  bool AnyPlaying() const;
  void LoseAll();  // every voice stops and is marked lost

  // Interleaved 16-bit output, frames × channels samples.
  void Render(int16_t* out, size_t frames);

 private:
  uint32_t rate_ = 44100;
  uint32_t channels_ = 2;
  std::vector<Voice*> voices_;
  std::vector<float> acc_;  // stereo accumulator of one block
};

// Hundredths of a decibel to a linear factor; DSBVOLUME_MIN and below are silence.
float VolumeToGain(long hundredthsDb);

}  // namespace winshim::audio
