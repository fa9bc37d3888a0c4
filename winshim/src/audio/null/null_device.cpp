// The null output: no sound card, the millisecond clock says how far playback has come.
#include <vector>

#include "audio/core.h"
#include "winshim/kernel.h"

namespace winshim::audio {

namespace {

class NullDevice final : public AudioDevice {
 public:
  explicit NullDevice(AudioCore& core) : core_(core) {}

  bool Open(uint32_t rate, uint32_t channels) override {
    rate_ = rate;
    channels_ = channels;
    lastTick_ = GetTickCount();
    elapsedMs_ = 0;
    rendered_ = 0;
    return true;
  }

  void Close() override {}

  void Pump() override {
    const DWORD now = GetTickCount();
    const DWORD delta = now - lastTick_;
    lastTick_ = now;
    // A clock set backwards (tests) moves nothing rather than 49 days forwards.
    if (delta < 0x80000000u) elapsedMs_ += delta;
    const uint64_t due = elapsedMs_ * rate_ / 1000;
    uint64_t todo = due - rendered_;
    rendered_ = due;
    if (todo == 0) return;
    Mixer& mixer = core_.mixer();
    if (!mixer.AnyPlaying() && !core_.capturing) return;
    constexpr uint64_t kChunk = 4096;
    scratch_.resize(kChunk * channels_);
    while (todo > 0) {
      const size_t n = static_cast<size_t>(todo < kChunk ? todo : kChunk);
      core_.RenderLocked(scratch_.data(), n);
      todo -= n;
    }
  }

 private:
  AudioCore& core_;
  uint32_t rate_ = 44100;
  uint32_t channels_ = 2;
  DWORD lastTick_ = 0;
  uint64_t elapsedMs_ = 0;
  uint64_t rendered_ = 0;
  std::vector<int16_t> scratch_;
};

}  // namespace

std::unique_ptr<AudioDevice> CreateNullDevice(AudioCore& core) { return std::make_unique<NullDevice>(core); }

}  // namespace winshim::audio
