// The process-wide audio core: the mixer, the output device and the test taps, behind one mutex.
// DirectSound objects and their buffers hold it through shared pointers, so it lives until the
// last of them is released.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/mixer.h"

namespace winshim::audio {

class AudioCore;

// An output device pulls mixed frames from the core (SDL) or is advanced by the clock (null).
class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Opens the device for the given format; false when it cannot.
  virtual bool Open(uint32_t rate, uint32_t channels) = 0;
  // Stops pulling frames. Called without the core's mutex held.
  virtual void Close() = 0;
  // Mixes whatever is due by now; the core's mutex is held.
  virtual void Pump() {}
};

std::unique_ptr<AudioDevice> CreateSdlDevice(AudioCore& core);   // null when SDL has no device
std::unique_ptr<AudioDevice> CreateNullDevice(AudioCore& core);

class AudioCore {
 public:
  // The live core, opening a device when there is none; null when no audio device exists.
  static std::shared_ptr<AudioCore> Acquire();
  // The live core without creating one.
  static std::shared_ptr<AudioCore> Current();
  ~AudioCore();

  std::mutex& mutex() { return mutex_; }
  Mixer& mixer() { return mixer_; }

  // Under the mutex: lets the null device catch up with the clock.
  void PumpLocked();
  // Under the mutex: mixes frames into out and records them when capturing.
  void RenderLocked(int16_t* out, size_t frames);
  // Changes the output format, reopening the device. Called without the mutex held.
  bool SetOutputFormat(uint32_t rate, uint32_t channels);

  bool capturing = false;
  std::vector<int16_t> captured;

 private:
  AudioCore() = default;
  std::mutex mutex_;
  std::mutex deviceMutex_;  // serialises device open/close
  Mixer mixer_;
  std::unique_ptr<AudioDevice> device_;
};

}  // namespace winshim::audio
