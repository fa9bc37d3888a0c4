// Kernel objects that WaitForSingleObject can wait on (mutexes, events, threads).
#pragma once
#include "kernel/object.h"

namespace winshim {

class Waitable : public KernelObject {
 public:
  // Waits until the object is signalled, taking ownership where the object has one.
  // Answers WAIT_OBJECT_0 or WAIT_TIMEOUT.
  virtual DWORD Wait(DWORD milliseconds) = 0;
};

// At the process's exit, which closes no handle: the lock files of its named mutexes go as their
// last handles' closing would remove them.
void LeaveNamedMutexes();

}  // namespace winshim
