/*
 * Owns the DirectSound device and two stream lists. A worker thread wakes every 50 ms and, holding
 * the recursive mutex, refills active streams and moves those that ended to the finished list. The
 * main thread drains that list in DispatchFinished, so stream destructors and owner notices run
 * there. Each stream's volume is the master volume times its group factor, and it is pushed to
 * every active stream whenever either value changes. Init must succeed before streams can create
 * buffers. The destructor stops the worker before releasing the streams and the device objects.
 */
#include "sound/TSoundManager.h"

#include <algorithm>

#include "base/log.h"
#include "sound/TSoundStream.h"
#include "app/TPlatform.h"

void TSoundManagerData::Lock() {
  mutex.lock();
  // The depth is changed only after the mutex is owned, so only the holding thread touches it.
  ++lockDepth;
}

void TSoundManagerData::Unlock() {
  --lockDepth;
  mutex.unlock();
}

// With no platform or no manager this does nothing, so callers then run unlocked.
void SoundLock() {
  TPlatform* p = TPlatform::Get();
  if (p && p->GetSoundManager()) p->GetSoundManager()->Lock();
}

void SoundUnlock() {
  TPlatform* p = TPlatform::Get();
  if (p && p->GetSoundManager()) p->GetSoundManager()->Unlock();
}

void ReportSoundError(HRESULT hr, const char* file, int line) {
  LogPrintf("DX Error: %s (0x%x), File %s, Line %d", "", static_cast<unsigned>(hr), file, line);
}

TSoundManager::TSoundManager() : mData(std::make_unique<TSoundManagerData>()) {}

bool TSoundManager::Init() {
  // A repeated call returns at once. The joinable test keeps a retry after a failed Init from
  // starting a second worker, since the thread is started before the device is created.
  if (mInitialised) return true;
  if (!mData->thread.joinable()) mData->thread = std::thread(&TSoundManager::SoundThreadProc, this);
  {
    // Reset under the mutex because the worker reads this clock in ServiceStreams.
    std::lock_guard<std::recursive_mutex> lock(mData->mutex);
    mServiceClock.Reset();
    mServiceClock.Start();
  }
  HRESULT hr = DirectSoundCreate(nullptr, &mData->directSound, nullptr);
  if (FAILED(hr)) {
    QV_SOUND_REPORT(hr);
    return false;
  }
  TPlatform* platform = TPlatform::Get();
  hr = mData->directSound->SetCooperativeLevel(platform ? platform->GetMainWindow() : nullptr, DSSCL_PRIORITY);
  if (FAILED(hr)) {
    QV_SOUND_REPORT(hr);
    return false;
  }
  DSBUFFERDESC desc{};
  desc.dwSize = 36;
  desc.dwFlags = DSBCAPS_PRIMARYBUFFER;
  hr = mData->directSound->CreateSoundBuffer(&desc, &mData->primaryBuffer, nullptr);
  if (FAILED(hr)) {
    QV_SOUND_REPORT(hr);
    return false;
  }
  // 16-bit stereo at 44100 Hz: 2 × 2 = 4 bytes per frame, and 44100 × 4 = 176400 bytes per second.
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 44100;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 176400;
  mData->primaryBuffer->SetFormat(&format);
  mInitialised = true;
  return true;
}

void TSoundManager::SoundThreadProc(TSoundManager* manager) {
  TSoundManagerData& data = *manager->mData;
  // quitFlag is tested again after locking, because the destructor sets it under the same lock.
  // The sleep happens unlocked so other threads can get the mutex.
  while (!data.quitFlag) {
    data.Lock();
    if (!data.quitFlag) manager->Update(true);
    data.Unlock();
    Sleep(50);
  }
}

TSoundManager::~TSoundManager() {
  // quitFlag is set under the lock, so a worker pass already inside Update completes first. The
  // join comes after Unlock; joining while holding the lock would leave the worker blocked in Lock
  // forever.
  mData->Lock();
  mData->quitFlag = true;
  mData->Unlock();
  if (mData->thread.joinable()) mData->thread.join();

  mData->Lock();
  mShuttingDown = true;
  // Released outside the list, so destructors that reach back into the manager find it whole.
  std::vector<std::shared_ptr<TSoundStream>> finished;
  finished.swap(mData->finishedStreams);
  finished.clear();
  std::vector<std::shared_ptr<TSoundStream>> active;
  active.swap(mData->activeStreams);
  active.clear();
  // Device objects are released only after the stream lists are cleared, so stream destructors can
  // still stop and release their own buffers.
  if (mData->primaryBuffer) mData->primaryBuffer->Release();
  mData->primaryBuffer = nullptr;
  if (mData->directSound) mData->directSound->Release();
  mData->directSound = nullptr;
  mData->groupVolumes.clear();
  mData->Unlock();
}

void TSoundManager::AddStream(const std::shared_ptr<TSoundStream>& stream) {
  mData->Lock();
  mData->activeStreams.push_back(stream);
  mData->Unlock();
}

namespace {
// The found reference is moved into keep instead of being destroyed in place, so no stream
// destructor runs while the list is being edited.
void EraseFirst(std::vector<std::shared_ptr<TSoundStream>>& list, const TSoundStream* s,
                std::vector<std::shared_ptr<TSoundStream>>& keep) {
  auto it = std::find_if(list.begin(), list.end(), [s](const auto& p) { return p.get() == s; });
  if (it == list.end()) return;
  keep.push_back(std::move(*it));
  list.erase(it);
}
}  // namespace

void TSoundManager::RemoveStream(const std::shared_ptr<TSoundStream>& stream) {
  // The erased references are dropped after the lists are consistent again: the last one
  // runs the stream's destructor, whose owner notices may come back here.
  std::vector<std::shared_ptr<TSoundStream>> dropped;
  mData->Lock();
  EraseFirst(mData->activeStreams, stream.get(), dropped);
  EraseFirst(mData->finishedStreams, stream.get(), dropped);
  dropped.clear();
  mData->Unlock();
}

void TSoundManager::MoveToFinished(const std::shared_ptr<TSoundStream>& stream) {
  auto& active = mData->activeStreams;
  // Takes no lock itself; the shown callers hold the sound mutex. A stream that is not active is
  // ignored, so a second call changes nothing.
  auto it = std::find(active.begin(), active.end(), stream);
  if (it == active.end()) return;
  mData->finishedStreams.push_back(stream);
  active.erase(it);
}

void TSoundManager::ServiceStreams(bool toFinished) {
  // Services at most once per 500 ms of the clock, although the worker wakes every 50 ms.
  if (mServiceClock.GetTime() <= 500) return;
  mServiceClock.Reset();
  mServiceClock.Start();
  auto& active = mData->activeStreams;
  bool again = true;
  while (again) {
    again = false;
    // Scans from the back. After a stream leaves the list the scan restarts, because removal
    // shifts indices. Example: with 3 streams, if index 1 ends, the 2 left are scanned again from
    // the end.
    for (size_t i = active.size(); i-- > 0;) {
      std::shared_ptr<TSoundStream> stream = active[i];
      // A false return from Refill means the stream has ended.
      if (!stream->Refill(false)) {
        if (toFinished)
          MoveToFinished(stream);
        else
          RemoveStream(stream);
        again = true;
        break;
      }
    }
  }
}

// The worker calls this under the lock already; other callers take it here (it is recursive).
void TSoundManager::Update(bool toFinished) {
  mData->Lock();
  ServiceStreams(toFinished);
  mData->Unlock();
}

void TSoundManager::DispatchFinished() {
  mData->Lock();
  {
    // Finished streams die here, on the main thread; their destructors notify the owners,
    // which may stop or start sounds and so change the lists: never release inside them.
    std::vector<std::shared_ptr<TSoundStream>> finished;
    finished.swap(mData->finishedStreams);
    finished.clear();
    // Owner callbacks may stop streams; walk a copy and let dropped streams go after the walk.
    std::vector<std::shared_ptr<TSoundStream>> active = mData->activeStreams;
    for (const auto& stream : active) {
      // A stream that switched to a follow-on still holds its previous owner, and that owner is
      // told its sound finished while the stream plays on.
      if (auto previous = stream->GetPreviousOwner()) previous->OnStreamFinished(stream.get());
    }
  }
  mData->Unlock();
}

void TSoundManager::StopGroup(int group) {
  mData->Lock();
  {
    std::vector<std::shared_ptr<TSoundStream>> active = mData->activeStreams;
    // Stop(false) erases streams from the active list at once, so the loop walks a copy. A group
    // of -1 matches every stream.
    for (const auto& stream : active)
      if (group == -1 || stream->GetGroup() == group) stream->Stop(false);
  }
  mData->Unlock();
}

float TSoundManager::GetGroupVolume(int group) {
  mData->Lock();
  // Example: master 0.8 with group factor 0.5 gives 0.4; a group missing from the map gets 0.8.
  float v = mData->masterVolume;
  auto it = mData->groupVolumes.find(group);
  if (it != mData->groupVolumes.end()) v *= it->second;
  mData->Unlock();
  return v;
}

void TSoundManager::ApplyVolume(const std::shared_ptr<TSoundStream>& stream) {
  const float v = GetGroupVolume(stream->GetGroup());
  // A nudge away and back, so the buffer sees a change even when the value is the same.
  stream->SetVolume(v < 0.5f ? v + 0.05f : v - 0.05f);
  stream->SetVolume(v);
}

void TSoundManager::ApplyVolumes() {
  mData->Lock();
  {
    std::vector<std::shared_ptr<TSoundStream>> active = mData->activeStreams;
    for (const auto& stream : active) ApplyVolume(stream);
  }
  mData->Unlock();
}

void TSoundManager::SetMasterVolume(float volume) {
  mData->masterVolume = volume;
  ApplyVolumes();
}

void TSoundManager::SetGroupVolume(int group, float factor) {
  mData->Lock();
  mData->groupVolumes[group] = factor;
  mData->Unlock();
  ApplyVolumes();
}

void TSoundManager::Enable(bool on) {
  mData->Lock();
  mEnabled = on;
  {
    std::vector<std::shared_ptr<TSoundStream>> active = mData->activeStreams;
    for (const auto& stream : active) {
      // Turning sound off pauses each playing stream and marks it pending. Turning it on resumes
      // the pending ones and reapplies volumes.
      stream->SetSoundOff(!on);
      if (on) ApplyVolumes();
    }
  }
  mData->Unlock();
}

size_t TSoundManager::GetActiveCount() {
  mData->Lock();
  // Read under the lock so the value is consistent with the worker's edits, but it can be stale
  // once returned.
  const size_t n = mData->activeStreams.size();
  mData->Unlock();
  return n;
}

size_t TSoundManager::GetFinishedCount() {
  mData->Lock();
  const size_t n = mData->finishedStreams.size();
  mData->Unlock();
  return n;
}
