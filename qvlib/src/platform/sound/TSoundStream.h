// One playing sound: a DirectSound secondary buffer used as a ring of two halves, refilled from a
// spooler over the sound's PCM source, with optional looping and an optional follow-on sound that
// continues on the same buffer without a gap. Without DirectSound a stream only measures time.
#pragma once
#include <memory>

#include "base/TClock.h"
#include "winshim/windows.h"

class TPlatform;
class TSoundDataSource;
class TSoundInstance;
class TSoundManager;
class TSoundStream;

// Told when a stream that plays for it finishes (or switches to a follow-on sound).
class TStreamNotify {
 public:
  virtual ~TStreamNotify() = default;
  virtual void OnStreamFinished(TSoundStream* stream) = 0;
};

class TStreamSpooler {
 public:
  explicit TStreamSpooler(std::shared_ptr<TSoundDataSource> source);
  virtual ~TStreamSpooler();
  // Fills destination with size bytes (silence where nothing was read); count receives the bytes
  // read. False when the data ended without wrapping.
  virtual bool Read(unsigned size, void* destination, int& count, bool loop);
  virtual void Seek(float seconds);
  virtual float GetDuration();
  virtual void Release();
  virtual void Rewind();
  unsigned GetPosition() const { return mPosition; }

 private:
  std::shared_ptr<TSoundDataSource> mSource;
  unsigned mPosition = 0;
};

class TSoundStream : public std::enable_shared_from_this<TSoundStream> {
 public:
  // Builds the stream and registers it with the platform's sound manager, whose list owns it.
  // Takes the spooler.
  static std::shared_ptr<TSoundStream> Create(TPlatform* platform, TStreamSpooler* spooler, bool loop, int group,
                                              const std::shared_ptr<TStreamNotify>& owner);
  virtual ~TSoundStream();
  TSoundStream(const TSoundStream&) = delete;
  TSoundStream& operator=(const TSoundStream&) = delete;

  bool CreateBuffer(int sampleRate, int channels, int bitsPerSample, float seconds);
  // False when the sound has ended.
  bool Refill(bool initial);
  void Play(bool once);
  void Pause(bool pause);
  void Stop(bool toFinished);
  void SetSoundOff(bool off);
  void SetVolume(float volume);
  // Takes the spooler when it answers true.
  bool QueueNext(const std::shared_ptr<TStreamNotify>& nextOwner, TStreamSpooler* spooler);
  void SwitchToNext();

  void SetInstance(const std::shared_ptr<TSoundInstance>& instance) { mInstance = instance; }
  std::shared_ptr<TSoundInstance> GetInstance() const { return mInstance.lock(); }
  std::shared_ptr<TStreamNotify> GetOwner() const { return mOwner.lock(); }
  std::shared_ptr<TStreamNotify> GetPreviousOwner() const { return mPreviousOwner.lock(); }
  void SetPreviousOwner(const std::shared_ptr<TStreamNotify>& owner) { mPreviousOwner = owner; }
  int GetGroup() const { return mGroup; }
  unsigned GetBufferBytes() const { return mBufferBytes; }
  float GetBufferSeconds() const { return mBufferSeconds; }
  bool HasBuffer() const { return mBuffer != nullptr; }
  bool IsPaused() const { return mPaused; }
  bool IsPlayOnce() const { return mPlayOnce; }

 private:
  TSoundStream(TPlatform* platform, TStreamSpooler* spooler, bool loop, int group,
               const std::shared_ptr<TStreamNotify>& owner);
  TSoundManager* Manager() const;

  TPlatform* mPlatform;
  std::unique_ptr<TStreamSpooler> mSpooler;
  std::unique_ptr<TStreamSpooler> mNextSpooler;
  std::weak_ptr<TStreamNotify> mOwner;
  std::weak_ptr<TStreamNotify> mNextOwner;
  std::weak_ptr<TStreamNotify> mPreviousOwner;
  // The position-notification events are left out: nothing waits on them, the worker polls.
  IDirectSoundBuffer* mBuffer = nullptr;
  std::weak_ptr<TSoundInstance> mInstance;
  bool mExhausted = true;
  bool mPlayOnce = false;  // the whole sound fits into the buffer; cleared when a follow-on is queued
  unsigned mBufferBytes = 0;
  float mBufferSeconds = 0.0f;
  int mRemaining = 0;
  int mGroup;
  bool mLoop;
  bool mPaused = false;
  bool mPendingPlay = false;
  bool mStopped = false;
  bool mBufferCreated = false;
  TClock mClock;
  int mLastHalf = 0;
};
