// The sound API: TSound (the sound asset, looked up by file name and played), TSoundInstance (one
// playing of a sound), TSoundCallBack (told when an instance finishes) and TSoundData (the sound's
// PCM source and the receiver of its streams' finished notices).
#pragma once
#include <memory>
#include <set>

#include "base/str.h"
#include "sound/TSoundStream.h"
#include "assets/TAsset.h"

class TSound;
class TSoundCallBack;
class TSoundDataSource;
class TSoundInstance;

class TSoundData : public TStreamNotify {
 public:
  void OnStreamFinished(TSoundStream* stream) override;

  std::set<std::shared_ptr<TSoundInstance>> instances;
  std::shared_ptr<TSoundDataSource> source;
  int group = 0;
  str name;
  TSound* owner = nullptr;  // null once the sound is being destroyed
};

class TSoundInstance : public std::enable_shared_from_this<TSoundInstance> {
 public:
  TSoundInstance() = default;
  ~TSoundInstance() = default;
  void Pause(bool pause);
  void Stop();
  void SetCallBack(TSoundCallBack* callback, const std::shared_ptr<TSound>& nextSound);

  TSoundStream* GetStream() const { return stream; }
  std::shared_ptr<TSound> GetSound() const { return sound.lock(); }
  std::shared_ptr<TSound> GetNextSound() const { return nextSound.lock(); }
  TSoundCallBack* GetCallBack() const { return callback; }

 private:
  friend class TSound;
  friend class TSoundData;
  friend class TSoundStream;
  friend class TSoundCallBack;
  void ClearStream(TSoundStream* s) {
    if (stream == s) stream = nullptr;
  }
  // The stream moved on to the queued follow-on sound.
  void SwitchToNext(TSoundStream* s);

  TSoundStream* stream = nullptr;
  std::weak_ptr<TSound> sound;
  std::weak_ptr<TSound> nextSound;
  TSoundCallBack* callback = nullptr;
};

class TSoundCallBack {
 public:
  TSoundCallBack() = default;
  virtual ~TSoundCallBack();
  TSoundCallBack(const TSoundCallBack&) = delete;
  TSoundCallBack& operator=(const TSoundCallBack&) = delete;
  // nextSound is the follow-on sound that was queued, or empty.
  virtual void OnSoundFinished(std::shared_ptr<TSoundInstance> instance, std::shared_ptr<TSound> nextSound) = 0;

 private:
  friend class TSound;
  friend class TSoundData;
  void Watch(const std::shared_ptr<TSoundInstance>& instance);
  void Unwatch(const std::shared_ptr<TSoundInstance>& instance);
  std::set<std::weak_ptr<TSoundInstance>, std::owner_less<std::weak_ptr<TSoundInstance>>> watched;
};

class TSound : public TAsset {
 public:
  static std::shared_ptr<TSound> Get(const str& name, bool resident, int group);
  static std::shared_ptr<TSound> Find(const str& key);
  static std::shared_ptr<TSound> Create(const str& key);
  static TClassId ClassId();
  // Makes ".ogg" and ".spx" names loadable by the asset map (resident, group from the name's
  // options or -1). The platform registers it at start-up.
  static void RegisterAssetLoader();

  TSound();
  ~TSound() override;
  const char* GetClassName() const override { return "TSound"; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TAsset::IsKindOf(id); }

  std::shared_ptr<TSoundInstance> Play(bool loop);
  bool Stop();
  bool StopInstance(const std::shared_ptr<TSoundInstance>& instance);
  void SetInstanceCallBack(const std::shared_ptr<TSoundInstance>& instance, TSoundCallBack* callback,
                           const std::shared_ptr<TSound>& nextSound);
  const std::shared_ptr<TSoundData>& GetData() const { return data; }

 private:
  std::shared_ptr<TSound> Self();
  std::shared_ptr<TSoundData> data;
};
