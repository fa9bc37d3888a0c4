// Streams on memory and a temporary storage of named streams, for objects that save themselves.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "winshim/interfacetable.h"
#include "winshim/objidl.h"

// Asking for zero bytes requests one byte from malloc instead, so a successful call always returns
// a distinct non-null pointer that CoTaskMemFree can release.
void* CoTaskMemAlloc(SIZE_T bytes) { return std::malloc(bytes ? bytes : 1); }
void CoTaskMemFree(void* memory) { std::free(memory); }

namespace {

// The bytes of a stream; a storage's stream and every stream opened on it share them.
struct StreamBytes {
  // Guards bytes for all streams that share them. Read, Write, SetSize and Stat hold it for their
  // whole work, and Seek holds it while it reads its base; each stream's position is its own field
  // and is kept outside this struct.
  std::mutex mu;
  std::vector<unsigned char> bytes;
};

// Copies the name and its terminating zero into CoTaskMemAlloc memory, which the receiver of a
// STATSTG frees with CoTaskMemFree; returns null when allocation fails.
LPOLESTR CopyName(const std::u16string& name) {
  auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((name.size() + 1) * sizeof(OLECHAR)));
  if (!out) return nullptr;
  std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(OLECHAR));
  return out;
}

// An IStream over shared StreamBytes; the shared_ptr keeps the bytes alive while any stream uses
// them, even after the storage has erased or replaced the name. A new object starts with one
// reference owned by its creator, and Release deletes it at zero.
class MemoryStream final : public IStream {
 public:
  MemoryStream(std::shared_ptr<StreamBytes> data, std::u16string name) : data_(std::move(data)), name_(std::move(name)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    // IStream derives from ISequentialStream and IUnknown, so one pointer serves all three IIDs.
    return winshim::QueryInterfaceTable({{IID_IUnknown, this}, {IID_ISequentialStream, this}, {IID_IStream, this}},
                                        riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // Copies min(size, bytes after the position) and advances the position. A position at or past
  // the end reads 0 bytes with S_OK. Example: 10 bytes, position 8, size 5 gives left 2, n 2, and
  // position 10.
  HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG size, ULONG* read) override {
    // A null buffer is accepted only for a zero-byte read.
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(data_->mu);
    const auto& bytes = data_->bytes;
    ULONG n = 0;
    // After a Seek past the end the position can exceed the size, so the subtraction is done only
    // inside this check.
    if (position_ < bytes.size()) {
      const ULONGLONG left = bytes.size() - position_;
      n = left < size ? static_cast<ULONG>(left) : size;
      std::memcpy(buffer, bytes.data() + position_, n);
      position_ += n;
    }
    if (read) *read = n;
    return S_OK;
  }

  // Grows the shared vector to position+size when that passes the end; resize zero-fills any gap.
  // Example: 4 bytes, position 10, write 3 resizes to 13, bytes 4..9 become zero, 10..12 get the
  // data, and the position becomes 13.
  HRESULT STDMETHODCALLTYPE Write(const void* buffer, ULONG size, ULONG* written) override {
    // Set before any check so that every failure reports zero bytes written.
    if (written) *written = 0;
    if (!buffer && size) return STG_E_INVALIDPOINTER;
    std::lock_guard<std::mutex> lock(data_->mu);
    auto& bytes = data_->bytes;
    // The end is computed in 64 bits and compared with max_size first, so the size_t cast below
    // cannot shrink it.
    const ULONGLONG end = position_ + size;
    if (end > bytes.max_size()) return STG_E_INSUFFICIENTMEMORY;
    try {
      if (end > bytes.size()) bytes.resize(static_cast<size_t>(end));
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    // Skipped for size 0 because buffer may be null in that case.
    if (size) std::memcpy(bytes.data() + position_, buffer, size);
    position_ = end;
    if (written) *written = size;
    return S_OK;
  }

  // The new position is base + move, where STREAM_SEEK_END uses the current shared size. Example:
  // size 100, END, move -30 gives 70; move -101 fails because -101 < -100.
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    LONGLONG base = 0;
    {
      std::lock_guard<std::mutex> lock(data_->mu);
      switch (origin) {
        case STREAM_SEEK_SET: base = 0; break;
        case STREAM_SEEK_CUR: base = static_cast<LONGLONG>(position_); break;
        case STREAM_SEEK_END: base = static_cast<LONGLONG>(data_->bytes.size()); break;
        default: return STG_E_INVALIDFUNCTION;
      }
    }
    // Before the start is an error; past the end is allowed (a write there fills the gap with zeros).
    if (move.QuadPart < -base) return STG_E_INVALIDFUNCTION;
    position_ = static_cast<ULONGLONG>(base + move.QuadPart);
    if (position) position->QuadPart = position_;
    return S_OK;
  }

  // Truncates or zero-extends the shared bytes without moving any position. A stream left past the
  // new end then reads 0 bytes.
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER size) override {
    std::lock_guard<std::mutex> lock(data_->mu);
    if (size.QuadPart > data_->bytes.max_size()) return STG_E_INSUFFICIENTMEMORY;
    try {
      data_->bytes.resize(static_cast<size_t>(size.QuadPart));
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
  }

  // Moves up to size bytes from this stream's position in chunks of at most 4096, through Read and
  // the target's Write. It stops when Read returns 0 or either call fails, and it returns the last
  // HRESULT. Example: size 10000 with 6000 bytes left reads 4096, then 1904, then 0, so read is
  // 6000.
  HRESULT STDMETHODCALLTYPE CopyTo(IStream* to, ULARGE_INTEGER size, ULARGE_INTEGER* read,
                                   ULARGE_INTEGER* written) override {
    if (!to) return STG_E_INVALIDPOINTER;
    ULONGLONG done = 0, put = 0;
    unsigned char chunk[4096];
    HRESULT hr = S_OK;
    while (done < size.QuadPart) {
      const ULONGLONG want = size.QuadPart - done;
      ULONG n = 0;
      hr = Read(chunk, want < sizeof chunk ? static_cast<ULONG>(want) : static_cast<ULONG>(sizeof chunk), &n);
      if (FAILED(hr) || n == 0) break;
      done += n;
      ULONG w = 0;
      hr = to->Write(chunk, n, &w);
      // read counts bytes taken from this stream, written counts bytes the target accepted; they
      // can differ when Write fails partway.
      put += w;
      if (FAILED(hr)) break;
    }
    if (read) read->QuadPart = done;
    if (written) written->QuadPart = put;
    return hr;
  }

  // Writes go straight into the shared bytes, so there is never anything pending to commit or
  // revert.
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }

  // Reports the type, the current shared size and read-write mode. A name is copied only when
  // STATFLAG_NONAME is clear and the name is non-empty, so streams from CreateStreamOnHGlobal
  // leave pwcsName null.
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD flags) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STREAM;
    {
      std::lock_guard<std::mutex> lock(data_->mu);
      stat->cbSize.QuadPart = data_->bytes.size();
    }
    stat->grfMode = STGM_READWRITE;
    if (!(flags & STATFLAG_NONAME) && !name_.empty()) {
      stat->pwcsName = CopyName(name_);
      if (!stat->pwcsName) return STG_E_INSUFFICIENTMEMORY;
    }
    return S_OK;
  }

  // The clone shares the bytes and name and starts at a copy of this position, after which the two
  // positions move independently. *clone is assigned before the null check, so the caller sees
  // null on failure.
  HRESULT STDMETHODCALLTYPE Clone(IStream** clone) override {
    if (!clone) return STG_E_INVALIDPOINTER;
    auto* copy = new (std::nothrow) MemoryStream(data_, name_);
    *clone = copy;
    if (!copy) return STG_E_INSUFFICIENTMEMORY;
    copy->position_ = position_;
    return S_OK;
  }

 private:
  // Private so that only Release can delete, which keeps instances on the heap and under reference
  // counting.
  ~MemoryStream() = default;
  std::atomic<ULONG> refs_{1};
  std::shared_ptr<StreamBytes> data_;
  std::u16string name_;
  ULONGLONG position_ = 0;  // this stream's own, as a clone's is
};

// A flat in-memory storage mapping names to StreamBytes, with no substorages, enumeration,
// renaming or copying. Names are std::u16string map keys, so lookups match case exactly.
class MemoryStorage final : public IStorage {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    return winshim::QueryInterfaceTable({{IID_IUnknown, this}, {IID_IStorage, this}}, riid, object);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // An existing name fails unless mode has STGM_CREATE, in which case the slot gets fresh empty
  // bytes. Streams already open keep the old bytes, which are no longer reachable by name.
  HRESULT STDMETHODCALLTYPE CreateStream(const OLECHAR* name, DWORD mode, DWORD, DWORD, IStream** stream) override {
    if (!stream) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    // The map insertion, the name string and make_shared can throw bad_alloc, which becomes
    // STG_E_INSUFFICIENTMEMORY.
    try {
      std::lock_guard<std::mutex> lock(mu_);
      // operator[] inserts a null slot for a new name; if make_shared then throws, that null slot
      // stays behind, which is why OpenStream treats a null entry as missing.
      auto& slot = streams_[name];
      if (slot && !(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
      slot = std::make_shared<StreamBytes>();
      return Open(name, slot, stream);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
  }

  // Each open gets a new MemoryStream at position 0 over the same shared bytes, so writes through
  // one are seen by every other stream opened on that name.
  HRESULT STDMETHODCALLTYPE OpenStream(const OLECHAR* name, void*, DWORD, DWORD, IStream** stream) override {
    if (!stream) return STG_E_INVALIDPOINTER;
    *stream = nullptr;
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    try {
      std::lock_guard<std::mutex> lock(mu_);
      auto found = streams_.find(name);
      if (found == streams_.end() || !found->second) return STG_E_FILENOTFOUND;
      return Open(name, found->second, stream);
    } catch (const std::bad_alloc&) {
      return STG_E_INSUFFICIENTMEMORY;
    }
  }

  // Substorages are not supported; the out pointer is still cleared so the caller never reads
  // garbage.
  HRESULT STDMETHODCALLTYPE CreateStorage(const OLECHAR*, DWORD, DWORD, DWORD, IStorage** storage) override {
    if (storage) *storage = nullptr;
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE OpenStorage(const OLECHAR*, IStorage*, DWORD, SNB, DWORD, IStorage** storage) override {
    if (storage) *storage = nullptr;
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE CopyTo(DWORD, const IID*, SNB, IStorage*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE MoveElementTo(const OLECHAR*, IStorage*, const OLECHAR*, DWORD) override {
    return STG_E_INVALIDFUNCTION;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnumElements(DWORD, void*, DWORD, IEnumSTATSTG** elements) override {
    if (elements) *elements = nullptr;
    return STG_E_INVALIDFUNCTION;
  }
  // Drops the name only; streams still open keep their bytes through their own shared_ptr, but the
  // name can no longer be opened.
  HRESULT STDMETHODCALLTYPE DestroyElement(const OLECHAR* name) override {
    if (!ValidName(name)) return STG_E_INVALIDNAME;
    std::lock_guard<std::mutex> lock(mu_);
    return streams_.erase(name) ? S_OK : STG_E_FILENOTFOUND;
  }
  HRESULT STDMETHODCALLTYPE RenameElement(const OLECHAR*, const OLECHAR*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT STDMETHODCALLTYPE SetElementTimes(const OLECHAR*, const FILETIME*, const FILETIME*,
                                            const FILETIME*) override {
    return S_OK;
  }
  // Stores the CLSID that Stat reports; it is locked because Stat reads it.
  HRESULT STDMETHODCALLTYPE SetClass(REFCLSID clsid) override {
    std::lock_guard<std::mutex> lock(mu_);
    clsid_ = clsid;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetStateBits(DWORD, DWORD) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    *stat = STATSTG{};
    stat->type = STGTY_STORAGE;
    stat->grfMode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
    std::lock_guard<std::mutex> lock(mu_);
    stat->clsid = clsid_;
    return S_OK;
  }

 private:
  ~MemoryStorage() = default;
  // Element names are 1 to 31 characters, none of them '\', '/', ':' or '!'.
  static bool ValidName(const OLECHAR* name) {
    if (!name || !*name) return false;
    size_t n = 0;
    for (const OLECHAR* p = name; *p; ++p, ++n)
      if (*p == u'\\' || *p == u'/' || *p == u':' || *p == u'!') return false;
    return n <= 31;
  }
  // Called with mu_ held. The OLECHAR name becomes the new stream's u16string, which Stat later
  // returns.
  static HRESULT Open(const OLECHAR* name, const std::shared_ptr<StreamBytes>& bytes, IStream** stream) {
    *stream = new (std::nothrow) MemoryStream(bytes, name);
    return *stream ? S_OK : STG_E_INSUFFICIENTMEMORY;
  }

  std::atomic<ULONG> refs_{1};
  std::mutex mu_;
  // A null value appears only when CreateStream fails after inserting the name.
  std::map<std::u16string, std::shared_ptr<StreamBytes>> streams_;
  CLSID clsid_{};
};

}  // namespace

// Only the null-handle case is supported: it returns a fresh, empty, unnamed stream. Any non-null
// handle gets E_INVALIDARG, and the BOOL is ignored. *stream is cleared first so every failure
// leaves it null.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL, IStream** stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (global) return E_INVALIDARG;
  try {
    *stream = new MemoryStream(std::make_shared<StreamBytes>(), std::u16string());
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

// Only temporary storages are made: a null name gives an empty MemoryStorage, and any name is
// refused with STG_E_INVALIDNAME. Mode and the reserved argument are ignored.
HRESULT StgCreateDocfile(const OLECHAR* name, DWORD, DWORD, IStorage** storage) {
  if (!storage) return STG_E_INVALIDPOINTER;
  *storage = nullptr;
  if (name) return STG_E_INVALIDNAME;
  *storage = new (std::nothrow) MemoryStorage;
  return *storage ? S_OK : STG_E_INSUFFICIENTMEMORY;
}
