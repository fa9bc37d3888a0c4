/*
 * Sounds as assets: TSound::Get parses an optional "?group=" option, caches one TSound per key of
 * file, residency and group, and attaches a data source. Play starts one stream per instance and
 * records the instance in the shared TSoundData, which owns the instances and keeps a plain
 * back-pointer to its TSound. When a stream finishes, OnStreamFinished calls the instance's
 * callback with any queued follow-on sound before dropping the instance. TSoundCallBack keeps weak
 * references to the instances it is set on so its destructor can detach from each, and most
 * methods take TSoundLockGuard before touching instances and streams.
 */
#include "sound/TSound.h"

#include <vector>

#include "assets/TAssetMap.h"
#include "base/log.h"
#include "sound/TSoundDataSource.h"
#include "sound/TSoundManager.h"
#include "app/TPlatform.h"

namespace {
// Its address is the class id returned by TSound::ClassId.
const char kSoundTag = 0;
constexpr float kStreamSeconds = 2.0f;

// True only when a sound manager exists and is shutting down.
bool ShuttingDown() {
  TPlatform* p = TPlatform::Get();
  TSoundManager* m = p ? p->GetSoundManager() : nullptr;
  return m && m->IsShuttingDown();
}
}  // namespace

// ---- TSoundData ----

void TSoundData::OnStreamFinished(TSoundStream* stream) {
  TSoundLockGuard lock;
  stream->SetPreviousOwner(nullptr);
  // Keeps the owning TSound, if any, alive until this notice is done.
  std::shared_ptr<TAsset> keep = owner ? owner->weak_from_this().lock() : nullptr;
  std::shared_ptr<TSoundInstance> instance = stream->GetInstance();
  if (!instance) return;
  // The follow-on is taken and cleared before the callback, which receives it.
  std::shared_ptr<TSound> next = instance->nextSound.lock();
  instance->nextSound.reset();
  if (TSoundCallBack* callback = instance->callback) {
    // The instance stays in the callback's watched set while the callback is set on it. The
    // instance keeps the callback after this notice (a follow-on's end is heard too, and the game
    // may hold the instance); were it no longer watched, destroying the callback object would
    // leave the instance pointing at freed memory.
    if (!ShuttingDown()) callback->OnSoundFinished(instance, next);
  }
  // An instance with a follow-on stays in the set; the others are dropped.
  if (!next) instances.erase(instance);
}

// ---- TSoundInstance ----

void TSoundInstance::SwitchToNext(TSoundStream* s) {
  // Moves the instance onto its queued follow-on and the stream given; no lock is taken here.
  sound = nextSound;
  nextSound.reset();
  stream = s;
}

void TSoundInstance::Pause(bool pause) {
  TSoundLockGuard lock;
  if (stream) stream->Pause(pause);
}

void TSoundInstance::Stop() {
  std::shared_ptr<TSound> s;
  {
    TSoundLockGuard lock;
    s = sound.lock();
  }
  // Nothing happens once the sound is gone; StopInstance takes the lock itself.
  if (s) s->StopInstance(shared_from_this());
}

void TSoundInstance::SetCallBack(TSoundCallBack* cb, const std::shared_ptr<TSound>& next) {
  std::shared_ptr<TSound> s;
  {
    TSoundLockGuard lock;
    s = sound.lock();
  }
  // Forwards to the sound, which does the watching and queuing; nothing happens once the sound is
  // gone.
  if (s) s->SetInstanceCallBack(shared_from_this(), cb, next);
}

// ---- TSoundCallBack ----

void TSoundCallBack::Watch(const std::shared_ptr<TSoundInstance>& instance) {
  // Expired entries are pruned on each watch so the set does not fill with dead instances.
  for (auto it = watched.begin(); it != watched.end();) it = it->expired() ? watched.erase(it) : std::next(it);
  watched.insert(instance);
}

void TSoundCallBack::Unwatch(const std::shared_ptr<TSoundInstance>& instance) { watched.erase(instance); }

TSoundCallBack::~TSoundCallBack() {
  TSoundLockGuard lock;
  // A copy is walked because SetCallBack on an instance unwatches it, erasing from watched.
  auto copy = watched;
  for (const auto& weak : copy) {
    std::shared_ptr<TSoundInstance> instance = weak.lock();
    // Instances whose callback has since changed are left alone.
    if (!instance || instance->callback != this) continue;
    instance->SetCallBack(nullptr, nullptr);
    // Without its sound the instance cannot be reached through it; never leave it pointing here.
    if (instance->callback == this) instance->callback = nullptr;
  }
  watched.clear();
}

// ---- TSound ----

TClassId TSound::ClassId() { return &kSoundTag; }

void TSound::RegisterAssetLoader() {
  // Both extensions load as resident in group -1.
  const TAssetLoader loader{ClassId(), MakeSoundAssetKey,
                            [](const str& loadName) -> std::shared_ptr<TAsset> { return Get(loadName, true, -1); }};
  ::RegisterAssetLoader("ogg", loader);
  ::RegisterAssetLoader("spx", loader);
}

TSound::TSound() : data(std::make_shared<TSoundData>()) { data->owner = this; }

TSound::~TSound() {
  TSoundLockGuard lock;
  if (data) {
    // Callbacks and the owner are cleared before stopping, so a later finish notice for these
    // instances calls no callback and holds no reference to this sound.
    for (const auto& instance : data->instances) instance->callback = nullptr;
    data->owner = nullptr;
    Stop();
    data.reset();
  }
}

std::shared_ptr<TSound> TSound::Self() { return std::static_pointer_cast<TSound>(shared_from_this()); }

std::shared_ptr<TSound> TSound::Find(const str& key) {
  TAssetManager* manager = GetAssetManager();
  if (!manager) return nullptr;
  std::shared_ptr<TAsset> asset = manager->GetAsset(key);
  // A key bound to an asset of another class gives no sound.
  if (!asset || !asset->IsKindOf(ClassId())) return nullptr;
  return std::static_pointer_cast<TSound>(asset);
}

std::shared_ptr<TSound> TSound::Create(const str& key) {
  auto sound = std::make_shared<TSound>();
  // Without an asset manager the sound is made but not cached.
  if (TAssetManager* manager = GetAssetManager()) manager->SetAsset(key, sound);
  return sound;
}

std::shared_ptr<TSound> TSound::Get(const str& name, bool resident, int group) {
  if (name.IsEmpty()) return nullptr;
  str file = name;
  const int q = file.FindChar('?');
  if (q >= 0) {
    str options = file.Substr(static_cast<unsigned>(q) + 1);
    const int g = options.Find("group=");
    // Example: "music/theme?group=2" loaded resident gives file "music/theme", group 2 (overriding
    // the argument) and key "music/theme;1;2".
    if (g >= 0) group = options.Substr(static_cast<unsigned>(g) + 6).ToInt();
    file = file.Substr(0, q);
  }
  const str key = str::Format("%s;%d;%d", file.CStr(), resident ? 1 : 0, group);
  if (auto found = Find(key)) return found;
  // Made and registered under the key before the source is opened.
  std::shared_ptr<TSound> sound = Create(key);
  sound->data->name = file;
  sound->data->group = group;
  // A non-resident sound streams from its file; a resident one decodes from memory.
  std::shared_ptr<TSoundDataSource> source = CreateSoundDataSource(file, !resident);
  if (!source) {
    LogPrintf("TSound::Get: No valid sound file found: %s", file.CStr());
    return nullptr;
  }
  sound->data->source = source;
  return sound;
}

std::shared_ptr<TSoundInstance> TSound::Play(bool loop) {
  if (!data || !data->source) {
    LogPrintf("Play of uninitialized sound");
    return nullptr;
  }
  TPlatform* platform = TPlatform::Get();
  if (!platform || !platform->GetSoundManager()) {
    LogPrintf("No Sound Manager");
    return nullptr;
  }
  TSoundLockGuard lock;
  auto* spooler = new TStreamSpooler(data->source);
  std::shared_ptr<TSoundStream> stream = TSoundStream::Create(platform, spooler, loop, data->group, data);
  auto instance = std::make_shared<TSoundInstance>();
  instance->stream = stream.get();
  instance->sound = Self();
  data->instances.insert(instance);
  // A 16-bit buffer of kStreamSeconds at the source's rate and channel count.
  stream->CreateBuffer(data->source->GetSampleRate(), data->source->GetChannels(), 16, kStreamSeconds);
  // True is passed only for a one-shot shorter than the buffer; for example 1.5 s against 2 s.
  if (loop)
    stream->Play(false);
  else
    stream->Play(data->source->GetDuration() < stream->GetBufferSeconds());
  stream->SetInstance(instance);
  return instance;
}

bool TSound::Stop() {
  TSoundLockGuard lock;
  if (!data) return false;
  bool any = false;
  // A copy is walked because StopInstance erases from the set; StopInstance comes before || so
  // every instance is stopped.
  std::vector<std::shared_ptr<TSoundInstance>> copy(data->instances.begin(), data->instances.end());
  for (const auto& instance : copy) any = StopInstance(instance) || any;
  return any;
}

bool TSound::StopInstance(const std::shared_ptr<TSoundInstance>& instance) {
  TSoundLockGuard lock;
  if (!instance || !data) return false;
  data->instances.erase(instance);
  TSoundStream* stream = instance->stream;
  // A stream whose owner is no longer this data (one already moved on to a follow-on) is not
  // stopped.
  if (stream && stream->GetOwner() == data) stream->Stop(false);
  return true;
}

void TSound::SetInstanceCallBack(const std::shared_ptr<TSoundInstance>& instance, TSoundCallBack* callback,
                                 const std::shared_ptr<TSound>& nextSound) {
  TSoundLockGuard lock;
  if (!instance || !data) return;
  // Unwatches the old callback, unless it is the new one, and watches the new one before storing
  // it.
  auto replaceCallback = [&](TSoundCallBack* cb) {
    if (instance->callback && instance->callback != cb) instance->callback->Unwatch(instance);
    if (cb) cb->Watch(instance);
    instance->callback = cb;
  };
  if (nextSound) {
    auto* spooler = new TStreamSpooler(nextSound->data ? nextSound->data->source : nullptr);
    // When queuing fails the spooler is deleted and the callback and follow-on stay as they were.
    if (instance->stream && nextSound->data && instance->stream->QueueNext(nextSound->data, spooler)) {
      instance->nextSound = nextSound;
      replaceCallback(callback);
    } else {
      delete spooler;
    }
    return;
  }
  if (callback) {
    replaceCallback(callback);
    // Without a follow-on the instance is bound back to this sound and any queued follow-on
    // dropped.
    instance->sound = Self();
    instance->nextSound.reset();
    if (!instance->stream) {
      // The sound has already ended: the callback still hears of it, at the next dispatch on
      // the main thread, through a stream that finishes at once.
      TPlatform* platform = TPlatform::Get();
      if (platform && platform->GetSoundManager()) {
        auto stream = TSoundStream::Create(platform, new TStreamSpooler(data->source), false, data->group, data);
        stream->SetInstance(instance);
        instance->stream = stream.get();
        data->instances.insert(instance);
        stream->Stop(true);
      }
    }
    return;
  }
  // Neither callback nor follow-on: the instance is detached from its callback.
  replaceCallback(nullptr);
  instance->nextSound.reset();
}
