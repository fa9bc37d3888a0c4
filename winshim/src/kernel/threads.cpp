// Threads over std::thread. Priorities map to the thread's nice value where the system allows it.
#include "kernel/waitable.h"
#include "winshim/kernel.h"
#include "winshim/process.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

class ThreadObject : public winshim::Waitable {
 public:
  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(mu);
    auto done = [&] { return finished; };
    if (ms == INFINITE) {
      cv.wait(lock, done);
    } else if (!cv.wait_for(lock, std::chrono::milliseconds(ms), done)) {
      return WAIT_TIMEOUT;
    }
    return WAIT_OBJECT_0;
  }
  void Finish(DWORD code) {
    std::lock_guard<std::mutex> lock(mu);
    exitCode = code;
    finished = true;
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;
  std::atomic<pid_t> tid{0};
  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};
};

const HANDLE kCurrentThread = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// What the thread releases after its start routine has returned (ReleaseWhenThreadEnds); null on
// threads CreateThread did not make.
struct EndRelease {
  std::atomic<LONG>* lockCount = nullptr;
  HMODULE module = nullptr;
};
thread_local EndRelease* tEndRelease = nullptr;

int NiceFor(int priority) {
  if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -15;
  if (priority <= THREAD_PRIORITY_IDLE) return 19;
  return -priority * 5;
}

// Lowering always works; raising needs privileges that a game rarely has, so failure is accepted.
void ApplyPriority(pid_t tid, int priority) {
  if (tid > 0) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), NiceFor(priority));
}

}  // namespace

DWORD GetCurrentThreadId() {
  // Asked on every mutex wait and release: one system call per thread, not per question.
  static thread_local const DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
HANDLE GetCurrentThread() { return kCurrentThread; }

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                    LPDWORD threadId) {
  if (!start || (flags & CREATE_SUSPENDED)) {
    SetLastError(start ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  std::mutex startMu;
  std::condition_variable startCv;
  bool started = false;
  try {
    std::thread([object, start, parameter, &startMu, &startCv, &started] {
      object->tid = static_cast<pid_t>(syscall(SYS_gettid));
      {
        std::lock_guard<std::mutex> lock(startMu);
        started = true;
        startCv.notify_one();
      }
      EndRelease release;
      tEndRelease = &release;
      const DWORD code = start(parameter);
      tEndRelease = nullptr;
      // From here on no code of the routine's library runs on this thread: the lock may go, and
      // then the library itself.
      if (release.lockCount) --*release.lockCount;
      if (release.module) FreeLibrary(release.module);
      object->Finish(code);
    }).detach();
  } catch (...) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    // The id is known once the thread runs; callers may ask for it right away.
    std::unique_lock<std::mutex> lock(startMu);
    startCv.wait(lock, [&] { return started; });
  }
  if (threadId) *threadId = static_cast<DWORD>(object->tid.load());
  return winshim::NewHandle(object);
}

namespace winshim {

BOOL ReleaseWhenThreadEnds(std::atomic<LONG>* lockCount, HMODULE module) {
  if (!tEndRelease) {
    SetLastError(ERROR_INVALID_FUNCTION);
    return FALSE;
  }
  tEndRelease->lockCount = lockCount;
  tEndRelease->module = module;
  return TRUE;
}

}  // namespace winshim

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (thread == kCurrentThread) {
    ApplyPriority(static_cast<pid_t>(syscall(SYS_gettid)), priority);
    return TRUE;
  }
  auto object = winshim::LookupHandleAs<ThreadObject>(thread);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object->priority = priority;
  std::lock_guard<std::mutex> lock(object->mu);
  if (!object->finished) ApplyPriority(object->tid, priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  auto object = winshim::LookupHandleAs<ThreadObject>(thread);
  return object ? object->priority.load() : THREAD_PRIORITY_NORMAL;
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto object = winshim::LookupHandleAs<ThreadObject>(thread);
  if (!object || !exitCode) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(object->mu);
  *exitCode = object->exitCode;
  return TRUE;
}
