/*
 * Sums the registered voices into interleaved 16-bit output, one block at a time. Render clears a
 * stereo float accumulator for up to 1024 frames and lets each audible voice add into it through
 * MixVoice. MixVoice picks sample width and channel count at compile time and interpolates
 * linearly between neighbouring source frames, advancing by a 32.32 fixed-point step. Render then
 * rounds and clamps the sums into the output, averaging left and right for mono. Muted voices
 * still advance their positions, and a one-shot voice that passes its end stops and is flagged
 * ranOff. SetOutput recomputes every registered voice's step from the new output rate.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace winshim::audio {

namespace {

// Caps the accumulator at 2048 floats whatever the request length; longer renders loop over
// several blocks.
constexpr size_t kBlockFrames = 1024;
// Turns the low 32 bits of a 32.32 position into a fraction in [0,1); for example 0x80000000 gives
// 0.5.
constexpr float kFracScale = 1.0f / 4294967296.0f;

// Both widths come out on the 16-bit scale. 16-bit data is copied with memcpy, so any alignment
// works. 8-bit unsigned data is recentred at 128 and scaled by 256, so 0 gives -32768 and 255
// gives 32512.
template <int Bits>
inline float SampleAt(const unsigned char* data, size_t index) {
  if constexpr (Bits == 16) {
    int16_t v;
    std::memcpy(&v, data + index * 2, 2);
    return static_cast<float>(v);
  } else {
    return (static_cast<float>(data[index]) - 128.0f) * 256.0f;
  }
}

// Adds `count` output frames of one voice into the stereo accumulator and returns how many
// frames were produced before a one-shot voice ran off its end.
template <int Bits, int Channels>
size_t MixVoice(Voice& v, float* acc, size_t count) {
  const unsigned char* data = v.data;
  const uint64_t frames = v.frames;
  // Position of the last frame; below it the neighbour i+1 exists without wrapping. With 100
  // frames this is 99<<32.
  const uint64_t lastFixed = (frames - 1) << 32;
  const float gain = v.gain;
  uint64_t pos = v.pos;
  const uint64_t step = v.step;
  size_t f = 0;
  while (f < count) {
    // The position is past the ring. A one-shot voice stops, rewinds to 0 and returns the frames
    // produced so far; the accumulator beyond f is left as it was. A looping voice wraps modulo
    // the whole ring length in fixed point.
    if ((pos >> 32) >= frames) {
      if (!v.looping) {
        v.playing = false;
        v.ranOff = true;
        v.pos = 0;
        return f;
      }
      pos %= (frames << 32);
    }
    if (pos < lastFixed) {
      // Fast run: the next frame exists without wrapping for every step of this run.
      uint64_t run = (lastFixed - pos + step - 1) / step;
      // Never more than the output frames still wanted in this block.
      run = std::min<uint64_t>(run, count - f);
      for (uint64_t k = 0; k < run; ++k) {
        const size_t i = static_cast<size_t>(pos >> 32);
        const float t = static_cast<float>(pos & 0xFFFFFFFFu) * kFracScale;
        float* o = acc + 2 * f;
        if constexpr (Channels == 1) {
          const float s0 = SampleAt<Bits>(data, i);
          const float s1 = SampleAt<Bits>(data, i + 1);
          // Mono gets the same interpolated value in both channels.
          const float s = (s0 + (s1 - s0) * t) * gain;
          o[0] += s;
          o[1] += s;
        } else {
          const float l0 = SampleAt<Bits>(data, 2 * i), r0 = SampleAt<Bits>(data, 2 * i + 1);
          const float l1 = SampleAt<Bits>(data, 2 * i + 2), r1 = SampleAt<Bits>(data, 2 * i + 3);
          o[0] += (l0 + (l1 - l0) * t) * gain;
          o[1] += (r0 + (r1 - r0) * t) * gain;
        }
        pos += step;
        ++f;
      }
      // After a run the loop re-checks both the end of the ring and the last-frame case.
      continue;
    }
    // The last frame: its neighbour is the first frame when looping, itself otherwise.
    const size_t i = static_cast<size_t>(pos >> 32);
    const size_t n = v.looping ? 0 : i;
    const float t = static_cast<float>(pos & 0xFFFFFFFFu) * kFracScale;
    float* o = acc + 2 * f;
    if constexpr (Channels == 1) {
      const float s0 = SampleAt<Bits>(data, i), s1 = SampleAt<Bits>(data, n);
      const float s = (s0 + (s1 - s0) * t) * gain;
      o[0] += s;
      o[1] += s;
    } else {
      const float l0 = SampleAt<Bits>(data, 2 * i), r0 = SampleAt<Bits>(data, 2 * i + 1);
      const float l1 = SampleAt<Bits>(data, 2 * n), r1 = SampleAt<Bits>(data, 2 * n + 1);
      o[0] += (l0 + (l1 - l0) * t) * gain;
      o[1] += (r0 + (r1 - r0) * t) * gain;
    }
    pos += step;
    ++f;
  }
  // The final step may land exactly on the end. It is settled here, so the next block starts
  // wrapped, or the one-shot voice stops now rather than one block later.
  if ((pos >> 32) >= frames) {
    if (v.looping) {
      pos %= (frames << 32);
    } else {
      v.playing = false;
      v.ranOff = true;
      pos = 0;
    }
  }
  v.pos = pos;
  return f;
}

// Rounds to nearest with std::nearbyint and clamps, so 40000.4 becomes 32767 and -40000 becomes
// -32768.
inline int16_t ToSample(float s) {
  const float r = std::nearbyint(s);
  if (r >= 32767.0f) return 32767;
  if (r <= -32768.0f) return -32768;
  return static_cast<int16_t>(r);
}

}  // namespace

float VolumeToGain(long hundredthsDb) {
  // -10000 hundredths (-100 dB) and below are silent, and 0 or above is unity. In between the gain
  // is 10^(h/2000), which is dB/20 with dB = h/100; -600 gives about 0.501.
  if (hundredthsDb <= -10000) return 0.0f;
  if (hundredthsDb >= 0) return 1.0f;
  return static_cast<float>(std::pow(10.0, static_cast<double>(hundredthsDb) / 2000.0));
}

void Mixer::SetOutput(uint32_t rate, uint32_t channels) {
  rate_ = rate;
  channels_ = channels;
  // Steps are held per voice, so every registered voice needs recomputing when the output rate
  // changes.
  for (Voice* v : voices_) v->step = StepFor(v->rate);
}

uint64_t Mixer::StepFor(uint32_t sourceRate) const {
  // Source frames per output frame in 32.32; a 22050 Hz voice at 44100 output gives 0x80000000,
  // half a frame per output frame.
  return (static_cast<uint64_t>(sourceRate) << 32) / rate_;
}

void Mixer::Add(Voice* voice) {
  // A voice already registered is not added again, so it is never mixed twice in one block.
  if (std::find(voices_.begin(), voices_.end(), voice) == voices_.end()) voices_.push_back(voice);
}

void Mixer::Remove(Voice* voice) { voices_.erase(std::remove(voices_.begin(), voices_.end(), voice), voices_.end()); }

bool Mixer::AnyPlaying() const {
  return std::any_of(voices_.begin(), voices_.end(), [](const Voice* v) { return v->playing; });
}

void Mixer::LoseAll() {
  for (Voice* v : voices_) {
    v->lost = true;
    v->playing = false;
  }
}

void Mixer::Render(int16_t* out, size_t frames) {
  // Sized for a full block; each pass clears and uses only the first 2n floats.
  acc_.resize(2 * kBlockFrames);
  while (frames > 0) {
    const size_t n = std::min(frames, kBlockFrames);
    std::fill(acc_.begin(), acc_.begin() + 2 * n, 0.0f);
    for (Voice* v : voices_) {
      // Stopped, empty and zero-gain voices add nothing but are handled here.
      if (!v->playing || v->frames == 0 || v->gain <= 0.0f) {
        // A silent voice still moves on, so its cursors advance as if heard.
        if (v->playing && v->frames > 0) {
          // Advances a silent voice in one jump. With pos 0, a step of half a frame and n 1024, it
          // moves 512 frames. A one-shot voice that passes its end stops; a looping one wraps
          // modulo the ring length.
          const uint64_t end = v->pos + v->step * n;
          if ((end >> 32) >= v->frames && !v->looping) {
            v->playing = false;
            v->ranOff = true;
            v->pos = 0;
          } else {
            v->pos = end % (static_cast<uint64_t>(v->frames) << 32);
          }
        }
        continue;
      }
      // Any width other than 16 is mixed as 8-bit, and any channel count other than 1 as stereo.
      if (v->bits == 16) {
        if (v->channels == 1)
          MixVoice<16, 1>(*v, acc_.data(), n);
        else
          MixVoice<16, 2>(*v, acc_.data(), n);
      } else {
        if (v->channels == 1)
          MixVoice<8, 1>(*v, acc_.data(), n);
        else
          MixVoice<8, 2>(*v, acc_.data(), n);
      }
    }
    // Stereo output copies the accumulator; mono output averages each left/right pair.
    if (channels_ == 2) {
      for (size_t i = 0; i < 2 * n; ++i) out[i] = ToSample(acc_[i]);
    } else {
      for (size_t i = 0; i < n; ++i) out[i] = ToSample((acc_[2 * i] + acc_[2 * i + 1]) * 0.5f);
    }
    // Advances n frames of the output format, so by 2n samples for stereo and n for mono.
    out += n * channels_;
    frames -= n;
  }
}

}  // namespace winshim::audio
