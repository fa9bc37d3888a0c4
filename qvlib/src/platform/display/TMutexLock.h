// Scoped hold of a Win32 mutex: waits forever or at most 5 ms; releases only after a wait that
// succeeded, so a timed-out lock leaves the owner's hold alone.
#pragma once
#include "winshim/windows.h"

class TMutexLock {
 public:
  TMutexLock(HANDLE mutex, bool waitForever)
      : mMutex(mutex), mResult(mutex ? WaitForSingleObject(mutex, waitForever ? INFINITE : 5) : WAIT_FAILED) {}
  ~TMutexLock() {
    if (mResult == WAIT_OBJECT_0) ReleaseMutex(mMutex);
  }
  TMutexLock(const TMutexLock&) = delete;
  TMutexLock& operator=(const TMutexLock&) = delete;
  bool Held() const { return mResult == WAIT_OBJECT_0; }

 private:
  HANDLE mMutex;
  DWORD mResult;
};
