// Mutexes and events. A named mutex also holds an exclusive lock on a file named after it, so that
// another process creating the same name learns that it already exists.
#include "kernel/waitable.h"
#include "winshim/kernel.h"
#include "winshim/process.h"

#include <fcntl.h>
#include <sys/file.h>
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

class MutexObject : public Waitable {
 public:
  ~MutexObject() override {
    if (lockFd_ >= 0) close(lockFd_);  // closing drops the file lock
  }
  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(mu_);
    DWORD self = Tid();
    if (owner_ == self) {
      ++count_;
      return WAIT_OBJECT_0;
    }
    if (!WaitFor(cv_, lock, ms, [&] { return count_ == 0; })) return WAIT_TIMEOUT;
    owner_ = self;
    count_ = 1;
    return WAIT_OBJECT_0;
  }
  bool Release() {
    std::lock_guard<std::mutex> lock(mu_);
    if (owner_ != Tid() || count_ == 0) return false;
    if (--count_ == 0) {
      owner_ = 0;
      cv_.notify_one();
    }
    return true;
  }
  int lockFd_ = -1;
  std::string name_;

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
std::mutex gNamedMu;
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

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  std::shared_ptr<MutexObject> mutex;
  bool existed = false;
  if (name && *name) {
    std::lock_guard<std::mutex> lock(gNamedMu);
    auto it = gNamed.find(name);
    if (it != gNamed.end()) mutex = it->second.lock();
    if (mutex) {
      existed = true;
    } else {
      mutex = std::make_shared<MutexObject>();
      mutex->name_ = name;
      std::string path = LockFolder() + "/" + LockFileName(name);
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd < 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
      }
      if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);  // another process holds the name
        existed = true;
      } else {
        mutex->lockFd_ = fd;
        gNamed[name] = mutex;
      }
    }
  } else {
    mutex = std::make_shared<MutexObject>();
  }
  // An existing mutex is not taken even when ownership was asked for.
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
