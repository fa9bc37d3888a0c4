/*
 * Keeps the process-wide table that maps handle values to shared kernel objects, all under one
 * mutex. NewHandle adds an entry and LookupHandle copies out a reference. RemoveHandle, which
 * CloseHandle uses, erases the entry.
 */
#include "kernel/object.h"

#include <mutex>
#include <string>
#include <unordered_map>

#include "winshim/kernel.h"

namespace winshim {
namespace {

std::mutex gHandleMutex;
std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>>& Table() {
  // The table is created once and never destroyed, so code running during static destruction can
  // still use it.
  static auto* table = new std::unordered_map<uintptr_t, std::shared_ptr<KernelObject>>();
  return *table;
}
uintptr_t gNextHandle = 0x100;

}  // namespace

HANDLE NewHandle(std::shared_ptr<KernelObject> object) {
  std::lock_guard<std::mutex> lock(gHandleMutex);
  uintptr_t h = gNextHandle;
  // Values start at 0x100 and the counter only grows, so a closed handle stays unknown instead of
  // naming a later object.
  gNextHandle += 4;  // handle values are multiples of four, as on Windows
  Table()[h] = std::move(object);
  return reinterpret_cast<HANDLE>(h);
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
  std::lock_guard<std::mutex> lock(gHandleMutex);
  auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
  return it == Table().end() ? nullptr : it->second;
}

bool RemoveHandle(HANDLE handle) {
  std::shared_ptr<KernelObject> dropped;  // released outside the lock
  std::lock_guard<std::mutex> lock(gHandleMutex);
  auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
  if (it == Table().end()) return false;
  // Moving the reference out lets the object's destructor run when the function returns, after the
  // lock guard has released the mutex.
  dropped = std::move(it->second);
  Table().erase(it);
  return true;
}

std::string NativePath(const char* path) {
  std::string p = path ? path : "";
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

}  // namespace winshim

BOOL CloseHandle(HANDLE handle) {
  if (!winshim::RemoveHandle(handle)) {
    // Closing the same handle twice fails the second time, because the first close already erased
    // it.
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
