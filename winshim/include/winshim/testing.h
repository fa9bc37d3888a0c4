// Test controls of the stand-in. Product code never includes this header.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct IDirectSoundBuffer;

namespace winshim::testing {

// Replaces the millisecond clock behind GetTickCount/timeGetTime; an empty function restores it.
void SetClock(std::function<uint32_t()> clock);

// A hand-driven clock: installs itself while alive.
class VirtualClock {
 public:
  explicit VirtualClock(uint32_t start = 0);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
  void Set(uint32_t ms);
  void Advance(uint32_t ms);
  uint32_t Now() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// ---- sound ----
// Which output stands behind DirectSoundCreate: Default follows WINSHIM_AUDIO (SDL, falling back
// to the null device when none opens); Null is the clock-driven null device; None means no audio
// device at all (DirectSoundCreate fails with DSERR_NODRIVER). Applies to devices opened later.
enum class AudioDevice { Default, Null, None };
void SetAudioDevice(AudioDevice device);

struct AudioOutputFormat {
  uint32_t sampleRate = 0;  // 0 while no device is open
  uint32_t channels = 0;
};
AudioOutputFormat GetAudioOutputFormat();

// Null device: mix everything that the millisecond clock says has been played by now.
void PumpAudio();
// Mix frames straight through the mixer (whatever the device), as the device would.
void RenderAudio(int16_t* out, size_t frames);

// Mixed output (interleaved 16-bit at the output format) is recorded while capturing.
void StartAudioCapture();
std::vector<int16_t> TakeCapturedAudio();  // returns what was recorded so far and clears it
void StopAudioCapture();

// Marks every existing secondary buffer as lost (it stops; Lock/Play fail until Restore).
void LoseSoundBuffers();

}  // namespace winshim::testing
