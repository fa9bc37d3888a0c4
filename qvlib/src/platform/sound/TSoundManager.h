// The owner of DirectSound: device, primary buffer, the active and finished stream lists, master
// and group volumes, the worker thread that keeps streaming buffers filled, and the one recursive
// mutex that serialises all sound work.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/TClock.h"
#include "winshim/windows.h"

class TSoundStream;

class TSoundManagerData {
 public:
  void Lock();
  void Unlock();

  IDirectSound* directSound = nullptr;
  IDirectSoundBuffer* primaryBuffer = nullptr;
  std::vector<std::shared_ptr<TSoundStream>> activeStreams;  // in the order they were added
  float masterVolume = 1.0f;
  std::map<int, float> groupVolumes;  // a group not in the map has factor 1
  std::thread thread;
  std::atomic<bool> quitFlag{false};
  std::vector<std::shared_ptr<TSoundStream>> finishedStreams;
  int lockDepth = 0;
  // Process-local stand-in for the named mutex "TSoundManagerMutex": recursive and thread-owned.
  std::recursive_mutex mutex;
};

class TSoundManager {
 public:
  TSoundManager();
  virtual ~TSoundManager();
  TSoundManager(const TSoundManager&) = delete;
  TSoundManager& operator=(const TSoundManager&) = delete;

  bool Init();
  bool IsInitialised() const { return mInitialised; }
  bool IsShuttingDown() const { return mShuttingDown; }
  bool IsEnabled() const { return mEnabled; }
  IDirectSound* GetDirectSound() const { return mData->directSound; }

  void AddStream(const std::shared_ptr<TSoundStream>& stream);
  void RemoveStream(const std::shared_ptr<TSoundStream>& stream);
  void MoveToFinished(const std::shared_ptr<TSoundStream>& stream);
  void ServiceStreams(bool toFinished);
  void Update(bool toFinished);
  // Main thread: releases streams that ended on the worker and tells replaced owners.
  void DispatchFinished();
  void StopGroup(int group);  // -1 = all groups
  float GetGroupVolume(int group);
  void ApplyVolume(const std::shared_ptr<TSoundStream>& stream);
  void ApplyVolumes();
  void SetMasterVolume(float volume);
  void SetGroupVolume(int group, float factor);
  void Enable(bool on);

  void Lock() { mData->Lock(); }
  void Unlock() { mData->Unlock(); }
  // Snapshot sizes of the two lists (diagnostics and tests).
  size_t GetActiveCount();
  size_t GetFinishedCount();

 private:
  static void SoundThreadProc(TSoundManager* manager);

  std::unique_ptr<TSoundManagerData> mData;
  TClock mServiceClock;
  bool mInitialised = false;
  bool mShuttingDown = false;
  bool mEnabled = true;
};

// The sound mutex, for streams, spoolers and data sources; nothing while there is no platform or
// no sound manager.
void SoundLock();
void SoundUnlock();

// Holds the sound mutex for a scope.
class TSoundLockGuard {
 public:
  TSoundLockGuard() { SoundLock(); }
  ~TSoundLockGuard() { SoundUnlock(); }
  TSoundLockGuard(const TSoundLockGuard&) = delete;
  TSoundLockGuard& operator=(const TSoundLockGuard&) = delete;
};

// The common DirectX failure line.
void ReportSoundError(HRESULT hr, const char* file, int line);
#define QV_SOUND_REPORT(hr) ReportSoundError((hr), __FILE__, __LINE__)
