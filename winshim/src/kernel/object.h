// Kernel object base shared by every area of the stand-in that hands out HANDLEs (files, file
// mappings, find listings, and the synchronisation and process objects). CloseHandle drops the
// handle's reference; the object goes when its last reference does.
#pragma once
#include <memory>
#include <string>

#include "winshim/windef.h"

namespace winshim {

class KernelObject {
 public:
  virtual ~KernelObject() = default;
};

// A new handle for the object: never null, never INVALID_HANDLE_VALUE.
HANDLE NewHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null for an unknown or closed handle.
std::shared_ptr<KernelObject> LookupHandle(HANDLE handle);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(LookupHandle(handle));
}
// Removes the handle; false when it was not open.
bool RemoveHandle(HANDLE handle);

// Path argument in the host's form: both '\' and '/' separate folders.
std::string NativePath(const char* path);

}  // namespace winshim
