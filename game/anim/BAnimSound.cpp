/*
 * Implements the sound steps and their background fade. BAnimSound plays a sound, or stops one
 * found in the id registry, then completes at once. Each played instance reports its end to one
 * holder, created on first use; the holder keeps the sound loaded and erases the instance's
 * registry entries. BAnimSoundFader hands a BSoundFadeTask to the platform task list, and that
 * task moves a group's volume linearly over time. The helpers at the end add these steps to a
 * container for the sprite window.
 */
#include "anim/BAnimSound.h"

#include <algorithm>
#include <cstdint>

#include "anim/BAnimDriver.h"
#include "app/TPlatform.h"
#include "sound/TSoundManager.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"

namespace {
// Created on the first successful play; destroyed by Shutdown.
std::unique_ptr<BAnimSoundHolder> gHolder;

TSoundManager* SoundManager() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetSoundManager() : nullptr;
}

// Hands a new step to its container, which keeps its own reference.
void AddStep(IBAnimManager& target, BAnimProcess* step) {
  target.Add(step);
  step->Release();
}
}  // namespace

std::map<str, std::shared_ptr<TSoundInstance>>& GetSoundIdRegistry() {
  static std::map<str, std::shared_ptr<TSoundInstance>> registry;
  return registry;
}

BAnimSound::BAnimSound(std::shared_ptr<TSound> sound, bool loop, const str& id)
    : sound_(std::move(sound)), loop_(loop), id_(id) {}

BAnimSound::BAnimSound(const str& id, const str& command) : id_(id), command_(command) {}

BAnimSound::BAnimSound(const str& name, int group, bool loop, bool memory, float volume)
    : sound_(TSound::Get(name, memory, group)), loop_(loop) {
  // A volume of 1 or more, or a negative one, leaves the group's volume as it is.
  if (volume >= 0 && volume < 1)
    if (TSoundManager* sm = SoundManager()) sm->SetGroupVolume(group, volume);
}

void BAnimSound::Start() {
  BKeepAlive keep(this);
  if (sound_) {
    // Without a sound manager, or when the play fails, there is no instance: only complete.
    std::shared_ptr<TSoundInstance> instance = SoundManager() ? sound_->Play(loop_) : nullptr;
    if (instance) {
      auto& registry = GetSoundIdRegistry();
      // An id that is already taken keeps its first instance.
      if (!id_.IsEmpty() && !registry.count(id_)) registry[id_] = instance;
      BAnimSoundHolder* holder = BAnimSoundHolder::Get(true);
      holder->Keep(sound_);
      instance->SetCallBack(holder, nullptr);
    }
  } else if (command_ == str("killSound")) {
    auto& registry = GetSoundIdRegistry();
    auto it = registry.find(id_);
    // The entry stays until the instance reports its end.
    if (it != registry.end() && it->second) it->second->Stop();
  }
  // Completes at once while the sound plays on.
  Finish();
}

BAnimSoundHolder* BAnimSoundHolder::Get(bool create) {
  if (!gHolder && create) gHolder = std::make_unique<BAnimSoundHolder>();
  return gHolder.get();
}

void BAnimSoundHolder::Shutdown() {
  gHolder.reset();
  GetSoundIdRegistry().clear();
}

void BAnimSoundHolder::OnSoundFinished(std::shared_ptr<TSoundInstance> instance, std::shared_ptr<TSound>) {
  // Removes every id that refers to this instance.
  std::erase_if(GetSoundIdRegistry(), [&](const auto& entry) { return entry.second == instance; });
}

void PauseSoundInstanceByID(const str& id, bool pause) {
  auto& registry = GetSoundIdRegistry();
  auto it = registry.find(id);
  if (it != registry.end() && it->second) it->second->Pause(pause);
}

void BAnimSoundFader::Start() {
  BKeepAlive keep(this);
  TSoundManager* sm = SoundManager();
  if (sm) {
    // Read when the step starts and stored, so a later Start fades from that stored value.
    if (from_ < 0) from_ = sm->GetGroupVolume(group_);
    // Equal volumes need no task; the step still completes.
    if (to_ != from_) {
      auto* task = new BSoundFadeTask(group_, from_, to_, static_cast<float>(duration_));
      task->Start(10, true, true, false);
      // With no modal window the fade runs on the platform timer.
      TWindowManager* wm = GetWindowManager();
      TWindow* top = wm ? wm->GetTopModal() : nullptr;
      if (top && top->IsKindOf(TModalWindow::ClassId())) task->SetClock(&static_cast<TModalWindow*>(top)->GetClock());
      TPlatform::Get()->AddTask(task);
    }
  }
  Finish();
}

bool BSoundFadeTask::Animate() {
  const int now = GetTime();
  // The first call only records the start time and the difference, and leaves the volume
  // untouched.
  if (!started_) {
    startTime_ = now;
    delta_ = to_ - from_;
    started_ = true;
    return true;
  }
  // Unsigned subtraction keeps the elapsed time right when the int clock wraps. Example: fading
  // from 0 to 0.5 over 400 ms, 100 ms in gives x 0.25 and volume 0.125.
  const uint32_t elapsed = static_cast<uint32_t>(now) - static_cast<uint32_t>(startTime_);
  const float x = duration_ > 0 ? static_cast<float>(elapsed) / duration_ : 1.0f;
  progress_ = x;
  TSoundManager* sm = SoundManager();
  if (x < 1) {
    if (sm) sm->SetGroupVolume(group_, from_ + delta_ * x);
    return true;
  }
  if (to_ == 0 && sm) {
    sm->StopGroup(group_);
    sm->SetGroupVolume(group_, 1.0f);
  }
  return false;
}

void BSoundFadeTask::OnTimeBaseChanged(int shift) {
  // The start moves with the time base, so the next elapsed time is unchanged by the shift.
  startTime_ = static_cast<int>(static_cast<uint32_t>(startTime_) + static_cast<uint32_t>(shift));
}

// Example: channel 2 becomes group 1005; channel 1003 stays 1003.
int SoundGroupForChannel(int channel) { return channel < 1003 ? channel + 1003 : channel; }

void AddStartSoundSteps(IBAnimManager& target, const str& sound, int channel, bool memory, bool loop, int fade,
                        bool waitForFade, int musicLevel, int soundLevel, TClock* timerClock) {
  if (sound.IsEmpty()) return;
  const int group = SoundGroupForChannel(channel);
  // The music level applies to looping sounds. Example: a level of 750 gives 0.75, and levels
  // above 1000 are capped at 1.
  const float volume = std::min(1.0f, static_cast<float>((loop ? musicLevel : soundLevel) / 1000.0));
  AddStep(target, new BAnimSound(sound, group, loop, memory, volume));
  if (fade > 0) {
    // Sets the group to 0 at once and fades it up to the volume while the sound plays.
    AddStep(target, new BAnimSoundFader(group, 0.0f, volume, fade));
    if (waitForFade) {
      // The timer lasts as long as the fade, so later steps wait for it.
      auto* timer = new BAnimTimer<TAnimTask>(static_cast<unsigned>(fade));
      if (timerClock) timer->SetClock(timerClock);
      AddStep(target, timer);
    }
  }
}

void AddStopSoundSteps(IBAnimManager& target, int channel, int fade, bool waitForFade, TClock* timerClock) {
  // A negative fade is none, as a negative wait is in _AddTimer; the timer must never see it
  // as a huge unsigned count.
  if (fade < 0) fade = 0;
  // Even an immediate stop goes through a short fade, whose end at 0 stops the group and restores
  // its factor.
  if (fade == 0) fade = 5;
  const int group = SoundGroupForChannel(channel);
  AddStep(target, new BAnimSoundFader(group, -1.0f, 0.0f, fade));
  if (waitForFade) {
    auto* timer = new BAnimTimer<TAnimTask>(static_cast<unsigned>(fade));
    if (timerClock) timer->SetClock(timerClock);
    AddStep(target, timer);
  }
}
