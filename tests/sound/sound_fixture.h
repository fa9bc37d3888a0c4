// Shared set-up of the sound tests: a virtual clock, the null audio device, a platform with a
// sound manager, captured log lines and PCM sources made in memory.
#pragma once
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.h"
#include "sound/TSound.h"
#include "sound/TSoundDataSource.h"
#include "sound/TSoundManager.h"
#include "sound/TSoundStream.h"
#include "app/TPlatform.h"
#include "platform_app/TestPlatform.h"
#include "winshim/testing.h"

namespace soundtest {

// Interleaved 16-bit PCM held in memory; sample i of channel c is Value(i, c).
class PcmSource : public TSoundDataSource {
 public:
  PcmSource(int rate, int channels, size_t frames, int16_t base = 0) : rate_(rate), channels_(channels) {
    samples_.resize(frames * channels);
    for (size_t i = 0; i < frames; ++i)
      for (int c = 0; c < channels; ++c) samples_[i * channels + c] = Value(i, c, base);
  }
  // Distinct, never silent, so that any gap, repeat or shift shows.
  static int16_t Value(size_t frame, int channel, int16_t base = 0) {
    return static_cast<int16_t>(base + 1 + static_cast<int>(frame % 20000) + channel * 5000);
  }
  unsigned Read(void* destination, unsigned offset, unsigned count) override {
    ++reads;
    const size_t bytes = samples_.size() * 2;
    if (offset >= bytes) return 0;
    if (count > bytes - offset) count = static_cast<unsigned>(bytes - offset);
    if (deliverLimit >= 0 && offset + count > static_cast<unsigned>(deliverLimit))
      count = offset < static_cast<unsigned>(deliverLimit) ? static_cast<unsigned>(deliverLimit) - offset : 0;
    std::memcpy(destination, reinterpret_cast<const char*>(samples_.data()) + offset, count);
    return count;
  }
  int64_t GetByteLength() override { return static_cast<int64_t>(samples_.size() * 2); }
  int GetSampleRate() override { return rate_; }
  int GetChannels() override { return channels_; }
  double GetDuration() override { return static_cast<double>(samples_.size() / channels_) / rate_; }
  const std::vector<int16_t>& samples() const { return samples_; }

  int reads = 0;
  long deliverLimit = -1;  // bytes the source pretends it can decode, -1 = all

 private:
  int rate_;
  int channels_;
  std::vector<int16_t> samples_;
};

// Builds PcmSources for names "<anything>.pcm": "<ms>ms" in the name sets the length, "mono"
// selects 22,050 Hz mono (else 44,100 Hz stereo), "b<base>" shifts the values.
class PcmBuilder : public TSoundDataSourceBuilder {
 public:
  std::shared_ptr<TSoundDataSource> Build(const str& name, bool) override {
    std::string n = name.CStr();
    if (n.find("missing") != std::string::npos) return nullptr;
    const size_t ms = n.find("ms");
    size_t start = ms;
    while (start > 0 && isdigit(static_cast<unsigned char>(n[start - 1]))) --start;
    const int length = ms == std::string::npos ? 1000 : std::stoi(n.substr(start, ms - start));
    const bool mono = n.find("mono") != std::string::npos;
    int16_t base = 0;
    const size_t b = n.find("_b");
    if (b != std::string::npos) base = static_cast<int16_t>(std::stoi(n.substr(b + 2)));
    const int rate = mono ? 22050 : 44100;
    ++built;
    return std::make_shared<PcmSource>(rate, mono ? 1 : 2, static_cast<size_t>(rate) * length / 1000, base);
  }
  int built = 0;
};

// Records what the owner of a stream hears.
class RecordingOwner : public TStreamNotify {
 public:
  void OnStreamFinished(TSoundStream* stream) override {
    ++finished;
    if (stream->GetPreviousOwner().get() == this) stream->SetPreviousOwner(nullptr);
    if (onFinished) onFinished();
  }
  int finished = 0;
  std::function<void()> onFinished;
};

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    winshim::testing::SetAudioDevice(device_);
    SetLogListener(&SoundTest::OnLog, this);
    platform_ = std::make_unique<apptest::TestPlatform>();
    initResult_ = platform_->get()->InitSound();
    manager_ = platform_->get()->GetSoundManager();
    RegisterSoundDataSourceBuilder("pcm", &builder_);
    if (initResult_) winshim::testing::StartAudioCapture();
  }

  void TearDown() override {
    winshim::testing::StopAudioCapture();
    platform_.reset();
    RegisterSoundDataSourceBuilder("pcm", nullptr);
    SetLogListener(nullptr, nullptr);
    winshim::testing::SetAudioDevice(winshim::testing::AudioDevice::Default);
  }

  // One worker tick after the refill interval: the clock moves on and the streams are serviced.
  void Tick(int ms = 501) {
    clock_.Advance(static_cast<uint32_t>(ms));
    manager_->Update(true);
  }
  // Ticks for the given time, then lets the main thread release what finished.
  void Run(int ms) {
    for (int t = 0; t < ms; t += 501) Tick();
    manager_->DispatchFinished();
  }

  // Left channel of everything mixed since the last call.
  std::vector<int16_t> TakeLeft() {
    auto all = winshim::testing::TakeCapturedAudio();
    std::vector<int16_t> left(all.size() / 2);
    for (size_t i = 0; i < left.size(); ++i) left[i] = all[2 * i];
    return left;
  }

  static size_t NonZeroCount(const std::vector<int16_t>& v) {
    size_t n = 0;
    for (int16_t s : v) n += s != 0;
    return n;
  }

  bool Logged(const std::string& text) {
    std::lock_guard<std::mutex> lock(logMutex_);
    for (const auto& line : log_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  static void OnLog(const char* message, void* context) {
    auto* self = static_cast<SoundTest*>(context);
    std::lock_guard<std::mutex> lock(self->logMutex_);
    self->log_.push_back(message);
  }

  winshim::testing::AudioDevice device_ = winshim::testing::AudioDevice::Null;
  winshim::testing::VirtualClock clock_{100000};
  std::unique_ptr<apptest::TestPlatform> platform_;
  TSoundManager* manager_ = nullptr;
  bool initResult_ = false;
  PcmBuilder builder_;
  std::mutex logMutex_;
  std::vector<std::string> log_;
};

}  // namespace soundtest
