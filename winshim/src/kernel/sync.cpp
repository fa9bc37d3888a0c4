// Mutexes and events. A named mutex is shared between processes through a lock file named after
// it, with locks of the open file (OFD locks: they belong to one open of the file, so the handles
// and threads of one process never release each other's):
// - byte 0, presence: each process that has the mutex open holds it for reading. One that gets
//   it for writing has the file alone: the name did not exist. It turns that into a read lock, in
//   one step, so no second process can find itself alone meanwhile. The last to close drops its
//   lock and then gets it for writing only when no one else holds it; it removes the file.
// - byte 1, ownership: held for writing by the process whose thread owns the mutex.
// A file may be removed between another process's open and its lock: a lock taken on a file that
// is no longer the one at the path is dropped and the open made again.
#include "kernel/waitable.h"
#include "winshim/kernel.h"
#include "winshim/process.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace {

using winshim::Waitable;

DWORD Tid() { return GetCurrentThreadId(); }

template <class Pred>
bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, DWORD ms, Pred pred) {
  if (ms == INFINITE) {
    cv.wait(lock, pred);
    return true;
  }
  return cv.wait_for(lock, std::chrono::milliseconds(ms), pred);
}

constexpr off_t kPresenceByte = 0;
constexpr off_t kOwnershipByte = 1;

// Sets (F_RDLCK, F_WRLCK) or drops (F_UNLCK) the lock on one byte; waits for it only when asked.
bool LockByte(int fd, short type, off_t byte, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// Whether fd is still the file at path (its last closer may have removed it).
bool StillAt(int fd, const std::string& path) {
  struct stat opened {}, named {};
  return fstat(fd, &opened) == 0 && stat(path.c_str(), &named) == 0 && opened.st_ino == named.st_ino &&
         opened.st_dev == named.st_dev;
}

// Opens the lock file with its presence held; alone when no other process has it open, and then,
// when asked, already owned. -1 when the file cannot be had.
int OpenLockFile(const std::string& path, bool own, bool* alone) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    // A writer holds the byte only for a moment: a creator about to share it, or a closer about to
    // remove the file.
    *alone = LockByte(fd, F_WRLCK, kPresenceByte, false);
    if (!*alone && !LockByte(fd, F_RDLCK, kPresenceByte, true)) {
      close(fd);
      return -1;
    }
    if (!StillAt(fd, path)) {
      close(fd);
      continue;
    }
    if (*alone) {
      if (own) LockByte(fd, F_WRLCK, kOwnershipByte, false);  // no one else has the file open
      LockByte(fd, F_RDLCK, kPresenceByte, false);
    }
    return fd;
  }
}

class MutexObject : public Waitable {
 public:
  ~MutexObject() override {
    if (lockFd_ < 0) return;
    Leave();
    close(lockFd_);  // drops every lock of this open
  }
  // This process no longer has the mutex open: the file goes when no other process holds it open.
  // Two leaving at once both drop their presence first, so the later of them finds itself alone.
  void Leave() {
    if (lockFd_ < 0) return;
    LockByte(lockFd_, F_UNLCK, kPresenceByte, false);
    if (LockByte(lockFd_, F_WRLCK, kPresenceByte, false) && StillAt(lockFd_, path_)) unlink(path_.c_str());
  }
  DWORD Wait(DWORD ms) override {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mu_);
    DWORD self = Tid();
    if (owner_ == self) {
      ++count_;
      return WAIT_OBJECT_0;
    }
    if (!WaitFor(cv_, lock, ms, [&] { return count_ == 0; })) return WAIT_TIMEOUT;
    owner_ = self;
    count_ = 1;
    if (lockFd_ < 0) return WAIT_OBJECT_0;
    // This process's other threads wait for the thread that counts as owner; other processes
    // wait at the file.
    lock.unlock();
    const bool owned = OwnFile(ms, start);
    lock.lock();
    if (owned) return WAIT_OBJECT_0;
    owner_ = 0;
    count_ = 0;
    cv_.notify_one();
    return WAIT_TIMEOUT;
  }
  bool Release() {
    std::lock_guard<std::mutex> lock(mu_);
    if (owner_ != Tid() || count_ == 0) return false;
    if (--count_ == 0) {
      if (lockFd_ >= 0) LockByte(lockFd_, F_UNLCK, kOwnershipByte, false);
      owner_ = 0;
      cv_.notify_one();
    }
    return true;
  }
  int lockFd_ = -1;
  std::string path_;

 private:
  // The ownership byte within what is left of ms (fcntl has no timed wait: a bounded wait looks
  // again every millisecond).
  bool OwnFile(DWORD ms, std::chrono::steady_clock::time_point start) {
    if (ms == INFINITE) return LockByte(lockFd_, F_WRLCK, kOwnershipByte, true);
    for (;;) {
      if (LockByte(lockFd_, F_WRLCK, kOwnershipByte, false)) return true;
      if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(ms)) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  DWORD owner_ = 0;
  unsigned count_ = 0;
};

class EventObject : public Waitable {
 public:
  EventObject(bool manual, bool initial) : manual_(manual), signalled_(initial) {}
  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(mu_);
    if (!WaitFor(cv_, lock, ms, [&] { return signalled_; })) return WAIT_TIMEOUT;
    if (!manual_) signalled_ = false;
    return WAIT_OBJECT_0;
  }
  void Set(bool on) {
    std::lock_guard<std::mutex> lock(mu_);
    signalled_ = on;
    if (on) manual_ ? cv_.notify_all() : cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool manual_;
  bool signalled_;
};

// Named mutexes of this process, so that a second create in the same process finds the first.
std::timed_mutex gNamedMu;
std::map<std::string, std::weak_ptr<MutexObject>> gNamed;

std::string LockFolder() {
  if (const char* d = std::getenv("WINSHIM_LOCK_DIR"); d && *d) {
    mkdir(d, 0700);  // a named folder that does not exist yet would make every named mutex fail
    return d;
  }
  if (const char* d = std::getenv("XDG_RUNTIME_DIR"); d && *d) {
    struct stat st{};
    if (stat(d, &st) == 0 && S_ISDIR(st.st_mode)) return d;
  }
  std::string dir = "/tmp/winshim-" + std::to_string(getuid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

// File-safe form of a mutex name: unusual bytes are escaped; long names keep a prefix and a hash.
std::string LockFileName(const std::string& name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
        c == '-' || c == '~') {
      out += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789abcdef";
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  if (out.size() > 180) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
    char buf[24];
    snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    out = out.substr(0, 160) + "#" + buf;
  }
  return "winshim-mutex-" + out + ".lock";
}

}  // namespace

void winshim::LeaveNamedMutexes() {
  // Bounded: a thread stopped by the exit may be creating one.
  std::unique_lock<std::timed_mutex> lock(gNamedMu, std::chrono::seconds(1));
  if (!lock.owns_lock()) return;
  for (const auto& [name, weak] : gNamed)
    if (std::shared_ptr<MutexObject> mutex = weak.lock()) mutex->Leave();
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  std::shared_ptr<MutexObject> mutex;
  bool existed = false;
  if (name && *name) {
    std::lock_guard<std::timed_mutex> lock(gNamedMu);
    auto it = gNamed.find(name);
    if (it != gNamed.end()) mutex = it->second.lock();
    if (mutex) {
      existed = true;
    } else {
      mutex = std::make_shared<MutexObject>();
      mutex->path_ = LockFolder() + "/" + LockFileName(name);
      bool alone = false;
      mutex->lockFd_ = OpenLockFile(mutex->path_, initialOwner, &alone);
      if (mutex->lockFd_ < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      existed = !alone;  // another process holds the name
      gNamed[name] = mutex;
    }
  } else {
    mutex = std::make_shared<MutexObject>();
  }
  // An existing mutex is not taken even when ownership was asked for. A new one is already owned
  // at the file: this takes it in the process.
  if (initialOwner && !existed) mutex->Wait(INFINITE);
  HANDLE h = winshim::NewHandle(mutex);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = winshim::LookupHandleAs<MutexObject>(handle);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!mutex->Release()) {
    SetLastError(288);  // ERROR_NOT_OWNER
    return FALSE;
  }
  return TRUE;
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (name && *name) {
    SetLastError(ERROR_NOT_SUPPORTED);  // no caller shares events by name
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  return winshim::NewHandle(std::make_shared<EventObject>(manualReset != 0, initialState != 0));
}

BOOL SetEvent(HANDLE handle) {
  auto event = winshim::LookupHandleAs<EventObject>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set(true);
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = winshim::LookupHandleAs<EventObject>(handle);
  if (!event) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  event->Set(false);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = winshim::LookupHandleAs<winshim::Waitable>(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds);
}
