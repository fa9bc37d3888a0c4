// Sound steps: start a sound (or stop one registered under an id), fade a sound group in the
// background. Both complete when started; a sequence that must wait for a fade adds a timer.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "anim/BAnimProcess.h"
#include "base/str.h"
#include "sound/TSound.h"
#include "ui/TAnimTask.h"

class IBAnimManager;
class TClock;
struct lua_State;

class BAnimSound : public BAnimProcess {
 public:
  // Plays sound; the instance is registered under id when id is not empty and not yet taken.
  BAnimSound(std::shared_ptr<TSound> sound, bool loop, const str& id);
  // No sound: "killSound" stops the instance registered under id; any other command does nothing.
  BAnimSound(const str& id, const str& command);
  // The sprite window's form: loads the sound into group; 0 <= volume < 1 sets the group's volume
  // factor at once.
  BAnimSound(const str& name, int group, bool loop, bool memory, float volume);

  void Start() override;
  const std::shared_ptr<TSound>& GetSound() const { return sound_; }
  bool IsLooping() const { return loop_; }

 private:
  std::shared_ptr<TSound> sound_;
  bool loop_ = false;
  str id_;
  str command_;
};

// Fades a sound group's volume factor from from (negative: the group's current volume) to to.
class BAnimSoundFader : public BAnimProcess {
 public:
  BAnimSoundFader(int group, float from, float to, int duration)
      : group_(group), duration_(duration), from_(from), to_(to) {}
  void Start() override;
  int GetGroup() const { return group_; }
  int GetDuration() const { return duration_; }
  float GetFrom() const { return from_; }
  float GetTo() const { return to_; }

 private:
  int group_;
  int duration_;
  float from_;
  float to_;
};

// The background fade, owned by the platform's task list. A fade to 0 ends by stopping the
// group's sounds and setting its factor back to 1.
class BSoundFadeTask : public TAnimTask {
 public:
  BSoundFadeTask(int group, float from, float to, float duration)
      : group_(group), from_(from), to_(to), duration_(duration) {}
  bool Animate() override;
  float GetProgress() const { return progress_; }

 protected:
  void OnTimeBaseChanged(int shift) override;

 private:
  int group_;
  float progress_ = 0;
  float from_;
  float to_;
  float duration_;
  int startTime_ = 0;
  float delta_ = 0;
  bool started_ = false;
};

// Keeps every sound an animation started loaded and frees registry ids of instances that end.
class BAnimSoundHolder : public TSoundCallBack {
 public:
  static BAnimSoundHolder* Get(bool create);
  // Destroys the holder and empties the id registry; at game shutdown.
  static void Shutdown();
  void OnSoundFinished(std::shared_ptr<TSoundInstance> instance, std::shared_ptr<TSound> nextSound) override;
  void Keep(std::shared_ptr<TSound> sound) { sounds_.push_back(std::move(sound)); }
  size_t GetKeptCount() const { return sounds_.size(); }

 private:
  std::vector<std::shared_ptr<TSound>> sounds_;
};

// The instances animations registered by id.
std::map<str, std::shared_ptr<TSoundInstance>>& GetSoundIdRegistry();
// Pauses (or resumes) the instance registered under id; nothing for an unknown id.
void PauseSoundInstanceByID(const str& id, bool pause);
// Script face: PauseSoundInstancebyID(id, pause).
int PauseSoundInstancebyID(lua_State* L);

// A channel below 1003 is group channel + 1003; others are used as given.
int SoundGroupForChannel(int channel);
// The sprite window's sound steps, added to target. Levels are the player's in thousandths;
// timerClock is the clock of a wait-for-fade timer (null: the top modal window's).
void AddStartSoundSteps(IBAnimManager& target, const str& sound, int channel, bool memory, bool loop, int fade,
                        bool waitForFade, int musicLevel, int soundLevel, TClock* timerClock);
void AddStopSoundSteps(IBAnimManager& target, int channel, int fade, bool waitForFade, TClock* timerClock);
