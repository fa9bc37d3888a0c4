/*
 * Plays one sound through a DirectSound buffer split into two halves. Refill runs when the buffer
 * is created and from the manager's worker; it writes the spooler's next PCM into the half that is
 * not playing. Once the source is exhausted, Refill counts down halves to decide when the sound
 * has ended. A follow-on spooler queued with QueueNext takes over in the same buffer: the current
 * owner becomes the previous owner and the queued owner becomes current. Without a buffer, the
 * stream only times the spooler's duration on its clock.
 */
#include "sound/TSoundStream.h"

#include <cmath>
#include <cstring>

#include "sound/TSound.h"
#include "sound/TSoundDataSource.h"
#include "sound/TSoundManager.h"
#include "app/TPlatform.h"

// ---- TStreamSpooler ----

TStreamSpooler::TStreamSpooler(std::shared_ptr<TSoundDataSource> source) : mSource(std::move(source)) {}

TStreamSpooler::~TStreamSpooler() = default;

bool TStreamSpooler::Read(unsigned size, void* destination, int& count, bool loop) {
  auto* out = static_cast<unsigned char*>(destination);
  // The whole destination is zeroed first, so any bytes the source does not fill play as silence.
  if (size > 0) std::memset(out, 0, size);
  count = 0;
  if (!mSource || size == 0) return true;
  const uint64_t length = static_cast<uint64_t>(mSource->GetByteLength());
  while (size > 0) {
    const unsigned start = mPosition;
    unsigned n = size;
    bool end = false;
    // Example: length 1000, position 900, size 400 gives n = 100 and marks the end. When looping,
    // the position returns to 0 and the other 300 bytes are read from the start.
    if (length < static_cast<uint64_t>(mPosition) + size) {
      n = length > mPosition ? static_cast<unsigned>(length - mPosition) : 0;
      end = true;
    }
    const unsigned got = n > 0 ? mSource->Read(out + count, mPosition, n) : 0;
    if (got < n) end = true;
    mPosition += got;
    count += static_cast<int>(got);
    size -= got;
    if (!end) continue;
    // A source that yields nothing from its start would wrap forever.
    if (loop && !(got == 0 && start == 0)) {
      mPosition = 0;
      continue;
    }
    // False tells the caller the source ended without looping; count gives how many real bytes
    // came before the silence.
    return false;
  }
  return true;
}

void TStreamSpooler::Seek(float seconds) {
  if (!mSource) return;
  // Two bytes per 16-bit sample. Example: 1.5 s at 22050 Hz stereo is 66150 samples, which is byte
  // offset 132300; negative times give 0.
  const double samples = std::trunc(static_cast<double>(seconds) * mSource->GetSampleRate() * mSource->GetChannels());
  mPosition = samples > 0 ? 2u * static_cast<unsigned>(samples) : 0u;
}

float TStreamSpooler::GetDuration() { return mSource ? static_cast<float>(mSource->GetDuration()) : 0.0f; }

// Deletes itself, so a spooler must come from new and must not be touched after Release.
void TStreamSpooler::Release() { delete this; }

void TStreamSpooler::Rewind() { Seek(0.0f); }

// ---- TSoundStream ----

TSoundStream::TSoundStream(TPlatform* platform, TStreamSpooler* spooler, bool loop, int group,
                           const std::shared_ptr<TStreamNotify>& owner)
    : mPlatform(platform), mSpooler(spooler), mOwner(owner), mGroup(group), mLoop(loop) {}

std::shared_ptr<TSoundStream> TSoundStream::Create(TPlatform* platform, TStreamSpooler* spooler, bool loop, int group,
                                                   const std::shared_ptr<TStreamNotify>& owner) {
  // The stream is registered once its shared_ptr exists; the manager then holds a reference, which
  // Stop's shared_from_this relies on.
  std::shared_ptr<TSoundStream> stream(new TSoundStream(platform, spooler, loop, group, owner));
  if (TSoundManager* m = stream->Manager()) m->AddStream(stream);
  return stream;
}

TSoundManager* TSoundStream::Manager() const { return mPlatform ? mPlatform->GetSoundManager() : nullptr; }

TSoundStream::~TSoundStream() {
  TSoundLockGuard lock;
  mSpooler.reset();
  // Previous, current and queued owners are told in that order. The instance is then detached, so
  // it no longer returns this stream.
  if (auto previous = mPreviousOwner.lock()) previous->OnStreamFinished(this);
  if (auto owner = mOwner.lock()) owner->OnStreamFinished(this);
  if (auto next = mNextOwner.lock()) next->OnStreamFinished(this);
  mNextSpooler.reset();
  if (auto instance = mInstance.lock()) instance->ClearStream(this);
  if (mBuffer) {
    HRESULT hr = mBuffer->Stop();
    if (FAILED(hr)) QV_SOUND_REPORT(hr);
    mBuffer->Release();
    mBuffer = nullptr;
  }
}

bool TSoundStream::CreateBuffer(int sampleRate, int channels, int bitsPerSample, float seconds) {
  TSoundLockGuard lock;
  TSoundManager* manager = Manager();
  if (!manager || !manager->IsInitialised() || !manager->GetDirectSound()) return false;
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(channels);
  format.nSamplesPerSec = static_cast<DWORD>(sampleRate);
  format.wBitsPerSample = static_cast<WORD>(bitsPerSample);
  // Example: 16-bit mono at 22050 Hz gives a block of 2 and 44100 bytes per second; 0.3 s is 13230
  // bytes, rounded up to 13232.
  format.nBlockAlign = static_cast<WORD>(bitsPerSample / 8 * channels);
  format.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
  if (format.nAvgBytesPerSec == 0) return false;
  // At least 4 bytes, capped, then rounded up to a multiple of 8, so each half is a multiple of 4
  // bytes.
  double bytes = std::trunc(static_cast<double>(format.nAvgBytesPerSec) * seconds + 0.5);
  if (bytes < 4) bytes = 4;
  if (bytes > 0x0FFFFFFF) bytes = 0x0FFFFFFF;
  unsigned size = static_cast<unsigned>(bytes);
  size = (size + 7u) & ~7u;
  if (size > 0x0FFFFFFFu) size = 0x0FFFFFF8u;
  mBufferBytes = size;
  mBufferSeconds = static_cast<float>(static_cast<double>(size) / format.nAvgBytesPerSec);

  DSBUFFERDESC desc{};
  desc.dwSize = 36;
  desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPOSITIONNOTIFY;
  desc.dwBufferBytes = size;
  desc.lpwfxFormat = &format;
  HRESULT hr = manager->GetDirectSound()->CreateSoundBuffer(&desc, &mBuffer, nullptr);
  if (FAILED(hr)) {
    QV_SOUND_REPORT(hr);
    mBuffer = nullptr;
    return false;
  }
  mRemaining = static_cast<int>(mBufferBytes);
  mExhausted = false;
  mBufferCreated = true;
  // Fills the first half before any play starts.
  Refill(true);
  return true;
}

bool TSoundStream::Refill(bool initial) {
  TSoundLockGuard lock;
  if (!mBuffer) {
    // Without a buffer, the stream ends once its clock (in ms) passes the spooler's duration (in
    // seconds). If a follow-on is queued, the stream switches to it and restarts the clock.
    if (mSpooler && mClock.GetTime() / 1000.0 > mSpooler->GetDuration()) {
      if (mNextSpooler) {
        SwitchToNext();
        mClock.Reset();
        mClock.Start();
        return true;
      }
      return false;
    }
    return true;
  }
  DWORD play = 0;
  DWORD write = 0;
  HRESULT hr = mBuffer->GetCurrentPosition(&play, &write);
  if (FAILED(hr)) QV_SOUND_REPORT(hr);
  const unsigned half = mBufferBytes / 2;
  unsigned offset;
  int number;
  // If the write cursor is in the first half, the second half is free; if the play cursor is in
  // the second half, the first is free; otherwise neither is. Example: an 8000-byte buffer with
  // write at 1000 fills from 4000.
  if (initial) {
    offset = 0;
    number = 1;
  } else if (write < half) {
    offset = half;
    number = 2;
  } else if (play >= half) {
    offset = 0;
    number = 1;
  } else {
    return true;
  }
  // A half just filled is not filled again. For a play-once stream, this reports the end once the
  // play cursor reaches the write cursor.
  if (number == mLastHalf) return !(mPlayOnce && play >= write);
  mLastHalf = number;
  // After exhaustion, each newly freed half reduces mRemaining, which starts at the buffer size.
  // Example: 8000 becomes 4000, then 0, and the stream stops, unless a follow-on is queued.
  if (mExhausted) {
    mRemaining -= static_cast<int>(half);
    if (mRemaining <= 0 && !mNextSpooler) {
      hr = mBuffer->Stop();
      if (FAILED(hr)) QV_SOUND_REPORT(hr);
      mSpooler.reset();
      return false;
    }
  }
  void* p1 = nullptr;
  void* p2 = nullptr;
  DWORD n1 = 0;
  DWORD n2 = 0;
  // A half never crosses the buffer's end, so only the first locked region is written.
  hr = mBuffer->Lock(offset, half, &p1, &n1, &p2, &n2, 0);
  if (FAILED(hr)) {
    QV_SOUND_REPORT(hr);
    return false;
  }
  int count = 0;
  if (mSpooler) {
    mExhausted = !mSpooler->Read(n1, p1, count, mLoop);
  } else {
    std::memset(p1, 0, n1);
    mExhausted = true;
  }
  // When the current source runs out and a follow-on is queued, the rest of the half after count
  // bytes is filled from the new spooler's start.
  if (mExhausted && mNextSpooler) {
    SwitchToNext();
    // The follow-on's data starts where the last ends, and its own end is counted afresh.
    mRemaining = static_cast<int>(mBufferBytes);
    if (static_cast<DWORD>(count) < n1) {
      mSpooler->Rewind();
      int more = 0;
      mExhausted = !mSpooler->Read(n1 - static_cast<unsigned>(count), static_cast<unsigned char*>(p1) + count, more,
                                   mLoop);
    }
  }
  hr = mBuffer->Unlock(p1, n1, p2, n2);
  if (FAILED(hr)) QV_SOUND_REPORT(hr);
  return true;
}

void TSoundStream::Play(bool once) {
  TSoundLockGuard lock;
  if (once) mPlayOnce = true;
  if (mBuffer) {
    TSoundManager* manager = Manager();
    if (manager) SetVolume(manager->GetGroupVolume(mGroup));
    // While sound is disabled, the play is deferred: marked pending and paused, so
    // SetSoundOff(false) starts it later.
    if (manager && !manager->IsEnabled()) {
      mPendingPlay = true;
      mPaused = true;
    } else {
      // Play-once buffers stop at their end; others loop so refills keep feeding them.
      HRESULT hr = mBuffer->Play(0, 0, mPlayOnce ? 0 : DSBPLAY_LOOPING);
      if (FAILED(hr)) QV_SOUND_REPORT(hr);
    }
  }
  mClock.Reset();
  mClock.Start();
}

void TSoundStream::Pause(bool pause) {
  TSoundLockGuard lock;
  if (mBuffer) {
    if (pause) {
      mPaused = true;
      HRESULT hr = mBuffer->Stop();
      if (FAILED(hr)) QV_SOUND_REPORT(hr);
      mPendingPlay = false;
    } else {
      mPaused = false;
      Play(mPlayOnce);
    }
  }
  // The clock follows pausing, so the no-buffer duration check excludes paused time.
  if (pause)
    mClock.Pause();
  else
    mClock.Start();
}

void TSoundStream::Stop(bool toFinished) {
  TSoundLockGuard lock;
  // A second Stop does nothing, including one reached again through the manager while the stream
  // is being removed.
  if (mStopped) return;
  mStopped = true;
  // The manager may hold the last reference; keep this stream alive until Stop is done.
  std::shared_ptr<TSoundStream> self = shared_from_this();
  if (mBuffer) {
    HRESULT hr = mBuffer->Stop();
    if (FAILED(hr)) QV_SOUND_REPORT(hr);
  }
  // The queued follow-on is dropped so nothing continues after the stop.
  mNextSpooler.reset();
  mNextOwner.reset();
  if (TSoundManager* manager = Manager()) {
    if (toFinished)
      manager->MoveToFinished(self);
    else
      manager->RemoveStream(self);
  }
}

void TSoundStream::SetSoundOff(bool off) {
  TSoundLockGuard lock;
  if (off) {
    if (!mPaused) {
      Pause(true);
      // Only a stream that was playing is marked pending; one paused by its user stays paused when
      // sound is turned back on.
      mPendingPlay = true;
    }
  } else if (mPendingPlay) {
    Pause(false);
    mPendingPlay = false;
  }
}

void TSoundStream::SetVolume(float volume) {
  TSoundLockGuard lock;
  if (!mBuffer) return;
  LONG attenuation;
  // Example: 1 gives 0, 0.5 gives -2500, and 0.01 gives -4950. Exactly 0 uses the device minimum;
  // values outside 0..1 are clamped.
  if (volume == 0.0f) {
    attenuation = DSBVOLUME_MIN;
  } else {
    const float v = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
    attenuation = static_cast<LONG>(std::trunc(-(1.0f - v) * 5000.0f));
  }
  DWORD status = 0;
  HRESULT hr = mBuffer->GetStatus(&status);
  if (FAILED(hr)) QV_SOUND_REPORT(hr);
  // A lost buffer is restored before its volume is set.
  if (status & DSBSTATUS_BUFFERLOST) {
    hr = mBuffer->Restore();
    if (FAILED(hr)) QV_SOUND_REPORT(hr);
  }
  hr = mBuffer->SetVolume(attenuation);
  if (FAILED(hr)) QV_SOUND_REPORT(hr);
}

bool TSoundStream::QueueNext(const std::shared_ptr<TStreamNotify>& nextOwner, TStreamSpooler* spooler) {
  TSoundLockGuard lock;
  // Refused once the current sound has fully ended. The spooler is then not taken, so the caller
  // still owns it.
  if (mBufferCreated && mExhausted && mRemaining <= 0) return false;
  mNextOwner = nextOwner;
  mNextSpooler.reset(spooler);
  if (mPlayOnce && mBuffer) {
    // With a follow-on the sound no longer fits into the buffer: it has to go round, and the
    // end is found by the refill countdown as for any long sound. Left playing once, the buffer
    // would stop at its end and cut the follow-on off after its first buffer's worth.
    mPlayOnce = false;
    DWORD status = 0;
    HRESULT hr = mBuffer->GetStatus(&status);
    if (FAILED(hr)) QV_SOUND_REPORT(hr);
    if (status & DSBSTATUS_PLAYING) {
      hr = mBuffer->Play(0, 0, DSBPLAY_LOOPING);
      if (FAILED(hr)) QV_SOUND_REPORT(hr);
    }
  }
  return true;
}

void TSoundStream::SwitchToNext() {
  TSoundLockGuard lock;
  // The old spooler is destroyed here. The instance is told before the queued owner becomes
  // current.
  mSpooler = std::move(mNextSpooler);
  mExhausted = false;
  mPreviousOwner = mOwner;
  if (auto instance = mInstance.lock()) instance->SwitchToNext(this);
  mOwner = mNextOwner;
  mNextOwner.reset();
}
