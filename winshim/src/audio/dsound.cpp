// DirectSound objects over the software mixer.
#include "winshim/dsound.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "audio/core.h"
#include "common/com.h"

namespace winshim::audio {

namespace {

constexpr DWORD kDescSize36 = 36;  // the size of the structure in 32-bit Windows
constexpr DWORD kDescSizeV1 = 20;  // the older description without the 3D algorithm
// Worked example: at 44100 Hz 16-bit stereo, nAvgBytesPerSec is 176400; 176400 times 15 divided by
// 1000 gives 2646, and rounding down to 4-byte frames gives 2644.
constexpr DWORD kWritePadMs = 15;  // how far the write cursor runs ahead of the play cursor

constexpr GUID kDefaultPlayback = {0xDEF00000, 0x9C6D, 0x47ED, {0xAA, 0xF1, 0x4D, 0xDA, 0x8F, 0x2B, 0x5C, 0x03}};
constexpr GUID kNullGuid = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

// Accepts only 8- or 16-bit mono or stereo PCM whose block align matches, for example 4 for 16-bit
// stereo, at a rate inside the DirectSound frequency range; nAvgBytesPerSec is not checked.
bool ValidPcm(const WAVEFORMATEX& f) {
  if (f.wFormatTag != WAVE_FORMAT_PCM) return false;
  if (f.nChannels != 1 && f.nChannels != 2) return false;
  if (f.wBitsPerSample != 8 && f.wBitsPerSample != 16) return false;
  if (f.nBlockAlign != f.nChannels * f.wBitsPerSample / 8) return false;
  return f.nSamplesPerSec >= DSBFREQUENCY_MIN && f.nSamplesPerSec <= DSBFREQUENCY_MAX;
}

// With no out buffer, the full WAVEFORMATEX size is reported as the size needed; otherwise as many
// bytes as fit, up to that size, are copied and the count is reported.
HRESULT CopyFormat(const WAVEFORMATEX& f, LPWAVEFORMATEX out, DWORD allocated, LPDWORD written) {
  if (!out && !written) return DSERR_INVALIDPARAM;
  if (!out) {
    *written = sizeof(WAVEFORMATEX);
    return DS_OK;
  }
  const DWORD n = std::min<DWORD>(allocated, sizeof(WAVEFORMATEX));
  std::memcpy(out, &f, n);
  if (written) *written = n;
  return DS_OK;
}

// The cooperative level is per device object and read by its primary buffers.
struct DeviceState {
  // Starts at 0, so SetFormat on a primary buffer is refused until SetCooperativeLevel raises it;
  // shared so a level set later is seen by primary buffers made earlier.
  std::atomic<DWORD> level{0};
};

// Describes the mixer's output and holds no samples, so Lock, Unlock and SetCurrentPosition refuse
// and both cursors read 0.
class PrimaryBuffer final : public IDirectSoundBuffer {
 public:
  PrimaryBuffer(std::shared_ptr<AudioCore> core, std::shared_ptr<DeviceState> state, DWORD flags)
      : core_(std::move(core)), state_(std::move(state)), flags_(flags) {
    // The format is a snapshot of the mixer's rate and channels at creation, always 16-bit.
    std::lock_guard<std::mutex> lock(core_->mutex());
    format_.wFormatTag = WAVE_FORMAT_PCM;
    format_.nChannels = static_cast<WORD>(core_->mixer().channels());
    format_.nSamplesPerSec = core_->mixer().rate();
    format_.wBitsPerSample = 16;
    format_.nBlockAlign = static_cast<WORD>(format_.nChannels * 2);
    format_.nAvgBytesPerSec = format_.nSamplesPerSec * format_.nBlockAlign;
    format_.cbSize = 0;
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return winshim::QueryOneInterface<IDirectSoundBuffer>(this, IID_IDirectSoundBuffer, riid, object);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    if (play) *play = 0;
    if (write) *write = 0;
    return DS_OK;
  }
  HRESULT GetFormat(LPWAVEFORMATEX f, DWORD allocated, LPDWORD written) override {
    return CopyFormat(format_, f, allocated, written);
  }
  HRESULT GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    *volume = volume_;
    return DS_OK;
  }
  HRESULT GetFrequency(LPDWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    *status = DSBSTATUS_PLAYING | DSBSTATUS_LOOPING;  // the primary buffer always mixes
    return DS_OK;
  }
  HRESULT Lock(DWORD, DWORD, LPVOID*, LPDWORD, LPVOID*, LPDWORD, DWORD) override { return DSERR_PRIOLEVELNEEDED; }
  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    // Only looping play succeeds, in line with the status that always reports looping.
    return (flags & DSBPLAY_LOOPING) ? DS_OK : DSERR_INVALIDPARAM;
  }
  HRESULT SetCurrentPosition(DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT SetFormat(LPCWAVEFORMATEX f) override {
    if (!f) return DSERR_INVALIDPARAM;
    // Needs DSSCL_PRIORITY or higher, set on the DirectSound object that created this buffer.
    if (state_->level < DSSCL_PRIORITY) return DSERR_PRIOLEVELNEEDED;
    if (!ValidPcm(*f)) return DSERR_BADFORMAT;
    // Reopens the output device; format_ changes only when that succeeds, so after a failure
    // GetFormat still reports the old format.
    if (!core_->SetOutputFormat(f->nSamplesPerSec, f->nChannels)) return DSERR_BADFORMAT;
    format_ = *f;
    format_.cbSize = 0;
    return DS_OK;
  }
  HRESULT SetVolume(LONG volume) override {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    volume_ = volume;
    return DS_OK;
  }
  HRESULT SetFrequency(DWORD) override { return DSERR_CONTROLUNAVAIL; }
  HRESULT Stop() override { return DS_OK; }
  HRESULT Unlock(LPVOID, DWORD, LPVOID, DWORD) override { return DSERR_INVALIDCALL; }
  HRESULT Restore() override { return DS_OK; }

 private:
  ~PrimaryBuffer() = default;
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<AudioCore> core_;
  std::shared_ptr<DeviceState> state_;
  DWORD flags_;
  WAVEFORMATEX format_{};
  LONG volume_ = 0;
};

// Owns its sample storage and one Voice that stays registered with the core's mixer for the
// buffer's life. Voice state is touched only under the core's mutex, and most calls pump first so
// positions and status reflect the time that has passed.
class SecondaryBuffer final : public IDirectSoundBuffer, public IDirectSoundNotify {
 public:
  SecondaryBuffer(std::shared_ptr<AudioCore> core, DWORD flags, const WAVEFORMATEX& format, DWORD bytes,
                  std::unique_ptr<unsigned char[]> storage)
      : core_(std::move(core)), flags_(flags), format_(format), size_(bytes), storage_(std::move(storage)) {
    format_.cbSize = 0;
    voice_.data = storage_.get();
    // A trailing partial block left after division is never played.
    voice_.frames = bytes / format.nBlockAlign;
    voice_.channels = format.nChannels;
    voice_.bits = format.wBitsPerSample;
    voice_.rate = format.nSamplesPerSec;
    // 15 ms ahead, whole frames, and never a whole lap.
    const DWORD align = format.nBlockAlign;
    // The write cursor lead is kept in whole frames, at least one frame and at most one frame
    // short of the ring. For example, a 4-byte ring of a single stereo frame gets a lead of 0, and
    // an 8-byte ring gets 4.
    DWORD pad = format.nAvgBytesPerSec * kWritePadMs / 1000 / align * align;
    const DWORD ring = voice_.frames * align;
    if (pad < align) pad = align;
    if (ring >= 2 * align && pad > ring - align) pad = ring - align;
    pad_ = ring >= 2 * align ? pad : 0;
    std::lock_guard<std::mutex> lock(core_->mutex());
    // The step depends on the mixer's output rate, so it is computed under the mutex from the
    // voice's own rate.
    voice_.step = core_->mixer().StepFor(voice_.rate);
    core_->mixer().Add(&voice_);
  }

  HRESULT QueryInterface(REFIID riid, void** object) override {
    // IDirectSoundNotify is handed out only to buffers created with DSBCAPS_CTRLPOSITIONNOTIFY;
    // every other query goes to the single-interface helper.
    if (object && IsEqualIID(riid, IID_IDirectSoundNotify) && (flags_ & DSBCAPS_CTRLPOSITIONNOTIFY)) {
      AddRef();
      *object = static_cast<IDirectSoundNotify*>(this);
      return S_OK;
    }
    return winshim::QueryOneInterface<IDirectSoundBuffer>(this, IID_IDirectSoundBuffer, riid, object);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT GetCurrentPosition(LPDWORD play, LPDWORD write) override {
    std::lock_guard<std::mutex> lock(core_->mutex());
    core_->PumpLocked();
    DWORD p = 0;
    DWORD w = 0;
    Cursors(p, w);
    if (play) *play = p;
    if (write) *write = w;
    return DS_OK;
  }
  HRESULT GetFormat(LPWAVEFORMATEX f, DWORD allocated, LPDWORD written) override {
    return CopyFormat(format_, f, allocated, written);
  }
  HRESULT GetVolume(LPLONG volume) override {
    if (!volume) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> lock(core_->mutex());
    *volume = volume_;
    return DS_OK;
  }
  HRESULT GetFrequency(LPDWORD frequency) override {
    if (!frequency) return DSERR_INVALIDPARAM;
    if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    std::lock_guard<std::mutex> lock(core_->mutex());
    *frequency = voice_.rate;
    return DS_OK;
  }
  HRESULT GetStatus(LPDWORD status) override {
    if (!status) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(core_->mutex());
    core_->PumpLocked();
    DWORD s = 0;
    if (voice_.lost) s |= DSBSTATUS_BUFFERLOST;
    // The looping bit is reported only while playing.
    if (voice_.playing) s |= DSBSTATUS_PLAYING | (voice_.looping ? DSBSTATUS_LOOPING : 0);
    *status = s;
    return DS_OK;
  }
  HRESULT Lock(DWORD offset, DWORD bytes, LPVOID* ptr1, LPDWORD bytes1, LPVOID* ptr2, LPDWORD bytes2,
               DWORD flags) override {
    if (!ptr1 || !bytes1) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(core_->mutex());
    core_->PumpLocked();
    if (voice_.lost) return DSERR_BUFFERLOST;
    if (flags & DSBLOCK_FROMWRITECURSOR) {
      DWORD p = 0;
      // Replaces the caller's offset with the current write cursor.
      Cursors(p, offset);
    }
    if (flags & DSBLOCK_ENTIREBUFFER) bytes = size_;
    if (offset >= size_ || bytes == 0 || bytes > size_) return DSERR_INVALIDPARAM;
    const DWORD first = std::min(bytes, size_ - offset);
    // The lock wraps to the start only when ptr2 is given. For example, with size 1000, offset 900
    // and 300 bytes, the caller gets 100 bytes at 900 and 200 at 0; without ptr2 the lock is cut
    // to the 100 bytes.
    const DWORD second = ptr2 ? bytes - first : 0;
    *ptr1 = storage_.get() + offset;
    *bytes1 = first;
    if (ptr2) *ptr2 = second ? storage_.get() : nullptr;
    if (bytes2) *bytes2 = second;
    // Recorded so Unlock can match the region by its start pointer and check the byte counts
    // against it.
    locks_.push_back({offset, first, second});
    return DS_OK;
  }
  HRESULT Play(DWORD, DWORD, DWORD flags) override {
    std::lock_guard<std::mutex> lock(core_->mutex());
    core_->PumpLocked();
    if (voice_.lost) return DSERR_BUFFERLOST;
    voice_.looping = (flags & DSBPLAY_LOOPING) != 0;
    // A one-shot play that ran off its end starts again from frame 0; a buffer that was only
    // stopped resumes where it stopped.
    if (voice_.ranOff) {
      voice_.ranOff = false;
      voice_.pos = 0;
    }
    voice_.playing = true;
    return DS_OK;
  }
  HRESULT SetCurrentPosition(DWORD position) override {
    std::lock_guard<std::mutex> lock(core_->mutex());
    core_->PumpLocked();
    if (voice_.lost) return DSERR_BUFFERLOST;
    if (position >= size_) return DSERR_INVALIDPARAM;
    // The position is fixed point, with the frame index in the upper 32 bits. A byte offset rounds
    // down to a whole frame: offset 10 with align 4 gives frame 2.
    voice_.pos = static_cast<uint64_t>(position / format_.nBlockAlign) << 32;
    voice_.ranOff = false;
    return DS_OK;
  }
  HRESULT SetFormat(LPCWAVEFORMATEX) override { return DSERR_INVALIDCALL; }
  HRESULT SetVolume(LONG volume) override {
    if (!(flags_ & DSBCAPS_CTRLVOLUME)) return DSERR_CONTROLUNAVAIL;
    if (volume < DSBVOLUME_MIN || volume > DSBVOLUME_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(core_->mutex());
    core_->PumpLocked();
    volume_ = volume;
    voice_.gain = VolumeToGain(volume);
    return DS_OK;
  }
  HRESULT SetFrequency(DWORD frequency) override {
    if (!(flags_ & DSBCAPS_CTRLFREQUENCY)) return DSERR_CONTROLUNAVAIL;
    // DSBFREQUENCY_ORIGINAL means the buffer's own format rate.
    if (frequency == DSBFREQUENCY_ORIGINAL) frequency = format_.nSamplesPerSec;
    if (frequency < DSBFREQUENCY_MIN || frequency > DSBFREQUENCY_MAX) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(core_->mutex());
    core_->PumpLocked();
    voice_.rate = frequency;
    voice_.step = core_->mixer().StepFor(frequency);
    return DS_OK;
  }
  HRESULT Stop() override {
    std::lock_guard<std::mutex> lock(core_->mutex());
    core_->PumpLocked();
    voice_.playing = false;
    return DS_OK;
  }
  HRESULT Unlock(LPVOID ptr1, DWORD bytes1, LPVOID ptr2, DWORD bytes2) override {
    std::lock_guard<std::mutex> lock(core_->mutex());
    if (!ptr1) return DSERR_INVALIDPARAM;
    const auto* p = static_cast<unsigned char*>(ptr1);
    // The pointer must lie inside the storage and match the start of an outstanding lock, and
    // neither count may exceed what that lock handed out.
    if (p < storage_.get() || p >= storage_.get() + size_) return DSERR_INVALIDPARAM;
    const DWORD offset = static_cast<DWORD>(p - storage_.get());
    auto it = std::find_if(locks_.begin(), locks_.end(), [&](const LockRecord& r) { return r.offset == offset; });
    if (it == locks_.end() || bytes1 > it->first || bytes2 > it->second) return DSERR_INVALIDPARAM;
    if (bytes2 > 0 && ptr2 != storage_.get()) return DSERR_INVALIDPARAM;
    locks_.erase(it);
    return DS_OK;
  }
  HRESULT Restore() override {
    std::lock_guard<std::mutex> lock(core_->mutex());
    if (voice_.lost) {
      // A restored buffer's contents are gone.
      std::memset(storage_.get(), 0, size_);
      voice_.lost = false;
      voice_.pos = 0;
      voice_.ranOff = false;
    }
    return DS_OK;
  }

  HRESULT SetNotificationPositions(DWORD count, LPCDSBPOSITIONNOTIFY positions) override {
    if (count > 0 && !positions) return DSERR_INVALIDPARAM;
    std::lock_guard<std::mutex> lock(core_->mutex());
    core_->PumpLocked();
    // Positions may be changed only while the buffer is stopped.
    if (voice_.playing) return DSERR_INVALIDCALL;
    for (DWORD i = 0; i < count; ++i)
      if (positions[i].dwOffset != DSBPN_OFFSETSTOP && positions[i].dwOffset >= size_) return DSERR_INVALIDPARAM;
    // Kept for the record only: nothing in the stand-in waits on these events.
    notifications_.assign(positions, positions + count);
    return DS_OK;
  }

 private:
  struct LockRecord {
    DWORD offset;
    DWORD first;
    DWORD second;
  };

  // The voice is removed under the mutex before the members are destroyed, so the mixer never
  // reads storage that has been freed.
  ~SecondaryBuffer() {
    std::lock_guard<std::mutex> lock(core_->mutex());
    core_->PumpLocked();
    core_->mixer().Remove(&voice_);
  }

  // Under the mutex. A buffer that is not playing reports the write cursor ahead of the play
  // cursor, exactly as while playing; only a one-shot play that ran off its end reports them equal.
  void Cursors(DWORD& play, DWORD& write) const {
    if (voice_.ranOff) {
      play = write = 0;
      return;
    }
    const DWORD align = format_.nBlockAlign;
    const DWORD ring = voice_.frames * align;
    // The frame index from the fixed-point position, turned into a byte offset.
    play = static_cast<DWORD>(voice_.pos >> 32) * align;
    // For example, with a 4096-byte ring, play at 3000 and a lead of 2644, the write cursor is
    // 5644 mod 4096, which is 1548.
    write = ring ? (play + pad_) % ring : 0;
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<AudioCore> core_;
  DWORD flags_;
  WAVEFORMATEX format_;
  DWORD size_;
  std::unique_ptr<unsigned char[]> storage_;
  Voice voice_;
  DWORD pad_ = 0;
  LONG volume_ = 0;
  std::vector<LockRecord> locks_;
  std::vector<DSBPOSITIONNOTIFY> notifications_;
};

class DirectSound final : public IDirectSound {
 public:
  // Each DirectSound object has its own cooperative level state, shared only with the primary
  // buffers it creates.
  explicit DirectSound(std::shared_ptr<AudioCore> core) : core_(std::move(core)), state_(std::make_shared<DeviceState>()) {}

  HRESULT QueryInterface(REFIID riid, void** object) override {
    return winshim::QueryOneInterface<IDirectSound>(this, IID_IDirectSound, riid, object);
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

  HRESULT CreateSoundBuffer(LPCDSBUFFERDESC desc, LPDIRECTSOUNDBUFFER* buffer, LPUNKNOWN outer) override {
    if (!buffer) return DSERR_INVALIDPARAM;
    *buffer = nullptr;
    if (outer) return DSERR_NOAGGREGATION;
    if (!desc) return DSERR_INVALIDPARAM;
    // Accepts the 36- and 20-byte layouts and this build's sizeof(DSBUFFERDESC); any other size is
    // refused.
    if (desc->dwSize != kDescSize36 && desc->dwSize != kDescSizeV1 && desc->dwSize != sizeof(DSBUFFERDESC))
      return DSERR_INVALIDPARAM;
    if (desc->dwFlags & DSBCAPS_PRIMARYBUFFER) {
      // A primary buffer must name neither a size nor a format, because it takes both from the
      // mixer.
      if (desc->dwBufferBytes != 0 || desc->lpwfxFormat) return DSERR_INVALIDPARAM;
      *buffer = new PrimaryBuffer(core_, state_, desc->dwFlags);
      return DS_OK;
    }
    if (!desc->lpwfxFormat) return DSERR_INVALIDPARAM;
    const WAVEFORMATEX& f = *desc->lpwfxFormat;
    if (!ValidPcm(f)) return DSERR_BADFORMAT;
    const DWORD bytes = desc->dwBufferBytes;
    // The size must lie within the DirectSound limits and hold at least one block.
    if (bytes < DSBSIZE_MIN || bytes > DSBSIZE_MAX || bytes < f.nBlockAlign) return DSERR_INVALIDPARAM;
    std::unique_ptr<unsigned char[]> storage(new (std::nothrow) unsigned char[bytes]);
    if (!storage) return DSERR_OUTOFMEMORY;
    // Fills with silence: 8-bit PCM is unsigned, with 0x80 as its midpoint, and 16-bit PCM is
    // signed, with 0.
    std::memset(storage.get(), f.wBitsPerSample == 8 ? 0x80 : 0, bytes);
    *buffer = new SecondaryBuffer(core_, desc->dwFlags, f, bytes, std::move(storage));
    return DS_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD level) override {
    if (level < DSSCL_NORMAL || level > DSSCL_WRITEPRIMARY) return DSERR_INVALIDPARAM;
    state_->level = level;
    return DS_OK;
  }

 private:
  ~DirectSound() = default;
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<AudioCore> core_;
  std::shared_ptr<DeviceState> state_;
};

}  // namespace

}  // namespace winshim::audio

HRESULT DirectSoundCreate(LPCGUID guid, LPDIRECTSOUND* directSound, LPUNKNOWN outer) {
  using namespace winshim::audio;
  if (!directSound) return DSERR_INVALIDPARAM;
  *directSound = nullptr;
  if (outer) return DSERR_NOAGGREGATION;
  // Accepts a null pointer, kNullGuid or kDefaultPlayback; any other device GUID gets
  // DSERR_NODRIVER.
  if (guid && !IsEqualGUID(*guid, kNullGuid) && !IsEqualGUID(*guid, kDefaultPlayback)) return DSERR_NODRIVER;
  // Returns the live core when there is one, so every DirectSound object shares a single mixer and
  // output device.
  auto core = AudioCore::Acquire();
  if (!core) return DSERR_NODRIVER;
  *directSound = new DirectSound(std::move(core));
  return DS_OK;
}
