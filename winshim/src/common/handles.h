// Kernel object handles: every waitable or closable object of the stand-in derives from Object and
// is reached through an opaque handle value that is never reused within a process.
#pragma once
#include "winshim/windef.h"

#include <memory>

namespace winshim::kobj {

class Object {
 public:
  virtual ~Object() = default;
  // Waits until the object is signalled (taking ownership where the object has one).
  // Answers WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED (with the last error set).
  virtual DWORD Wait(DWORD milliseconds);
};

HANDLE Register(std::shared_ptr<Object> object);
std::shared_ptr<Object> Lookup(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(Lookup(handle));
}
// Removes the handle; the object lives on while others hold it. False for an unknown handle.
bool Unregister(HANDLE handle);

}  // namespace winshim::kobj
