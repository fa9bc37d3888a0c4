/*
 * Keeps at most one audio core alive per process, reached through a weak pointer, so the core is
 * destroyed once every DirectSound object and buffer holding it has released it. Acquire builds
 * the core with its mixer at 44100 Hz stereo. It tries an SDL device only when the Default choice
 * and the SDL backend meet, and otherwise, or when SDL fails, opens the clock-driven null device.
 * The testing hooks reach the live core through Current, which never creates one, and take the
 * core's mutex before pumping, rendering or touching the capture buffer.
 */
#include "audio/core.h"

#include "common/backend.h"
#include "winshim/testing.h"

namespace winshim::audio {

namespace {

std::mutex gCoreMutex;
// Weak, so this pointer never keeps the core alive; after the last holder lets go, the next
// Acquire builds a new core.
std::weak_ptr<AudioCore> gCore;  // guarded by gCoreMutex
// Read only when a core is being built, so changing it leaves a live core's device as it is.
testing::AudioDevice gDeviceChoice = testing::AudioDevice::Default;  // guarded by gCoreMutex

constexpr uint32_t kDefaultRate = 44100;
constexpr uint32_t kDefaultChannels = 2;

}  // namespace

std::shared_ptr<AudioCore> AudioCore::Current() {
  std::lock_guard<std::mutex> lock(gCoreMutex);
  return gCore.lock();
}

std::shared_ptr<AudioCore> AudioCore::Acquire() {
  std::lock_guard<std::mutex> lock(gCoreMutex);
  if (auto core = gCore.lock()) return core;
  // The None choice yields no core at all, which DirectSoundCreate reports as no driver.
  if (gDeviceChoice == testing::AudioDevice::None) return nullptr;
  std::shared_ptr<AudioCore> core(new AudioCore());
  core->mixer_.SetOutput(kDefaultRate, kDefaultChannels);
  const bool wantSdl = gDeviceChoice == testing::AudioDevice::Default && GetAudioBackend() == AudioBackend::Sdl;
  if (wantSdl) {
    core->device_ = CreateSdlDevice(*core);
    // A device SDL creates but cannot open at the default format is dropped, so the null device
    // below takes over.
    if (core->device_ && !core->device_->Open(kDefaultRate, kDefaultChannels)) core->device_.reset();
  }
  if (!core->device_) {
    // No sound card (or the null device was asked for): the clock stands in for the hardware.
    core->device_ = CreateNullDevice(*core);
    core->device_->Open(kDefaultRate, kDefaultChannels);
  }
  // Published under the same lock that checked for a live core, so concurrent callers end up
  // sharing one core.
  gCore = core;
  return core;
}

AudioCore::~AudioCore() {
  if (device_) device_->Close();
}

void AudioCore::PumpLocked() {
  if (device_) device_->Pump();
}

void AudioCore::RenderLocked(int16_t* out, size_t frames) {
  mixer_.Render(out, frames);
  // captured holds interleaved samples, frames times channels values; for example 512 stereo
  // frames append 1024.
  if (capturing) captured.insert(captured.end(), out, out + frames * mixer_.channels());
}

bool AudioCore::SetOutputFormat(uint32_t rate, uint32_t channels) {
  // Held for the whole change so two format changes cannot interleave their close and reopen
  // steps.
  std::lock_guard<std::mutex> deviceLock(deviceMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (mixer_.rate() == rate && mixer_.channels() == channels) return true;
    PumpLocked();  // what was due at the old rate is played at the old rate
  }
  // Closing waits for the device's thread, which takes the mutex: close outside it.
  device_->Close();
  bool ok;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mixer_.SetOutput(rate, channels);
  }
  ok = device_->Open(rate, channels);
  // On failure the mixer and the device both return to 44100 Hz stereo, and the caller gets false.
  if (!ok) {
    std::lock_guard<std::mutex> lock(mutex_);
    mixer_.SetOutput(kDefaultRate, kDefaultChannels);
  }
  if (!ok) device_->Open(kDefaultRate, kDefaultChannels);
  return ok;
}

}  // namespace winshim::audio

namespace winshim::testing {

void SetAudioDevice(AudioDevice device) {
  std::lock_guard<std::mutex> lock(audio::gCoreMutex);
  audio::gDeviceChoice = device;
}

AudioOutputFormat GetAudioOutputFormat() {
  AudioOutputFormat f;
  // With no live core the caller gets a default-constructed format.
  if (auto core = audio::AudioCore::Current()) {
    std::lock_guard<std::mutex> lock(core->mutex());
    f.sampleRate = core->mixer().rate();
    f.channels = core->mixer().channels();
  }
  return f;
}

void PumpAudio() {
  if (auto core = audio::AudioCore::Current()) {
    std::lock_guard<std::mutex> lock(core->mutex());
    core->PumpLocked();
  }
}

void RenderAudio(int16_t* out, size_t frames) {
  if (auto core = audio::AudioCore::Current()) {
    std::lock_guard<std::mutex> lock(core->mutex());
    core->RenderLocked(out, frames);
  }
}

void StartAudioCapture() {
  if (auto core = audio::AudioCore::Current()) {
    std::lock_guard<std::mutex> lock(core->mutex());
    core->PumpLocked();  // earlier output is not part of the recording
    core->capturing = true;
    core->captured.clear();
  }
}

std::vector<int16_t> TakeCapturedAudio() {
  std::vector<int16_t> out;
  if (auto core = audio::AudioCore::Current()) {
    std::lock_guard<std::mutex> lock(core->mutex());
    core->PumpLocked();
    // Swapping leaves captured empty while capturing stays on, so later output starts a new batch.
    out.swap(core->captured);
  }
  return out;
}

void StopAudioCapture() {
  if (auto core = audio::AudioCore::Current()) {
    std::lock_guard<std::mutex> lock(core->mutex());
    core->capturing = false;
    core->captured.clear();
  }
}

void LoseSoundBuffers() {
  if (auto core = audio::AudioCore::Current()) {
    std::lock_guard<std::mutex> lock(core->mutex());
    core->PumpLocked();
    // Pumped first so sound that was due before the loss is still mixed.
    core->mixer().LoseAll();
  }
}

}  // namespace winshim::testing
