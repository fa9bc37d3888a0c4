// Output through SDL2 audio: SDL's thread pulls mixed frames from the core.
#include <SDL.h>

#include "audio/core.h"

namespace winshim::audio {

namespace {

class SdlDevice final : public AudioDevice {
 public:
  explicit SdlDevice(AudioCore& core) : core_(core) {}
  ~SdlDevice() override {
    Close();
    if (initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }

  bool Open(uint32_t rate, uint32_t channels) override {
    if (!initialised_) {
      // SDL would take SIGINT and SIGTERM for an event queue nobody reads; they stay the program's.
      SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
      if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
      initialised_ = true;
    }
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = static_cast<int>(rate);
    want.format = AUDIO_S16SYS;
    want.channels = static_cast<Uint8>(channels);
    // 2048 frames (46 ms at 44.1 kHz): half the wake-ups of 1024 while idle music plays, and still
    // well inside the write-ahead a DirectSound game keeps.
    want.samples = 2048;
    want.callback = &SdlDevice::Callback;
    want.userdata = this;
    channels_ = channels;
    // No changes allowed: SDL converts to whatever the hardware wants.
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (device_ == 0) return false;
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }

  void Close() override {
    if (device_ != 0) {
      SDL_CloseAudioDevice(device_);
      device_ = 0;
    }
  }

 private:
  static void Callback(void* userdata, Uint8* stream, int len) {
    auto* self = static_cast<SdlDevice*>(userdata);
    const size_t frames = static_cast<size_t>(len) / (2 * self->channels_);
    std::lock_guard<std::mutex> lock(self->core_.mutex());
    self->core_.RenderLocked(reinterpret_cast<int16_t*>(stream), frames);
  }

  AudioCore& core_;
  bool initialised_ = false;
  SDL_AudioDeviceID device_ = 0;
  uint32_t channels_ = 2;
};

}  // namespace

std::unique_ptr<AudioDevice> CreateSdlDevice(AudioCore& core) { return std::make_unique<SdlDevice>(core); }

}  // namespace winshim::audio
