/*
 * Maps handle values to shared kernel objects in one process-wide table. Register hands out a
 * fresh value, Lookup lends a shared reference, and Unregister drops only the table's reference,
 * so an object being waited on outlives CloseHandle. The table is allocated on the heap and never
 * freed.
 */
#include "common/handles.h"

#include "winshim/kernel.h"
#include "winshim/process.h"

#include <mutex>
#include <unordered_map>

namespace winshim::kobj {
namespace {

struct Table {
  std::mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<Object>> objects;
  // Register reads next before adding 4, so the first handle is 0x1000 and values are never
  // reused.
  uintptr_t next = 0x1000;
};

Table& GetTable() {
  static Table* table = new Table;  // outlives every static destructor that may close a handle
  return *table;
}

}  // namespace

// A plain Object cannot be waited on, so the wait fails as if the handle were invalid.
DWORD Object::Wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

HANDLE Register(std::shared_ptr<Object> object) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> lock(t.mu);
  uintptr_t value = t.next;
  t.next += 4;
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> Lookup(HANDLE handle) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  return it == t.objects.end() ? nullptr : it->second;
}

bool Unregister(HANDLE handle) {
  // It is declared before the lock, so it is destroyed after the lock is released, and a
  // destructor that calls back into the table cannot deadlock.
  std::shared_ptr<Object> doomed;  // destroyed outside the lock
  Table& t = GetTable();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(handle));
  if (it == t.objects.end()) return false;
  doomed = std::move(it->second);
  t.objects.erase(it);
  return true;
}

}  // namespace winshim::kobj

BOOL CloseHandle(HANDLE handle) {
  if (!winshim::kobj::Unregister(handle)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Lookup has released the table lock before the wait, and its shared reference keeps the object
// alive if another thread closes the handle meanwhile.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = winshim::kobj::Lookup(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds);
}
