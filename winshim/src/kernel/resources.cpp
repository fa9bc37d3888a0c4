// Resources: blocks of data a library carries, registered by the library itself while it is
// loaded, and found by the module they lie in.
#include <strings.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "winshim/kernel.h"
#include "winshim/process.h"
#include "winshim/testing.h"

namespace {

struct Resource {
  std::string type;
  std::string name;
  const void* data;
  size_t size;
  bool override;
};

std::mutex gMu;
// Entries live until the process ends (an HRSRC points at one); a withdrawn one has no data.
std::vector<std::unique_ptr<Resource>>& Table() {
  static auto* table = new std::vector<std::unique_ptr<Resource>>();
  return *table;
}

HMODULE ModuleOf(const void* address) {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     static_cast<LPCSTR>(address), &module);
  return module;
}

}  // namespace

namespace winshim {

void RegisterResource(const char* type, const char* name, const void* data, size_t size) {
  if (!type || !name || !data) return;
  std::lock_guard<std::mutex> lock(gMu);
  Table().push_back(std::make_unique<Resource>(Resource{type, name, data, size, false}));
}

void UnregisterResource(const void* data) {
  std::lock_guard<std::mutex> lock(gMu);
  for (auto& r : Table())
    if (r->data == data) r->data = nullptr;
}

namespace testing {
void OverrideResource(const std::string& type, const std::string& name, const void* data, size_t size) {
  std::lock_guard<std::mutex> lock(gMu);
  for (auto& r : Table())
    if (r->override && strcasecmp(r->type.c_str(), type.c_str()) == 0 && strcasecmp(r->name.c_str(), name.c_str()) == 0)
      r->data = nullptr;
  if (data) Table().push_back(std::make_unique<Resource>(Resource{type, name, data, size, true}));
}
}  // namespace testing

}  // namespace winshim

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (!name || !type) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<Resource*> candidates;
  {
    std::lock_guard<std::mutex> lock(gMu);
    for (auto& r : Table())
      if (r->data && strcasecmp(r->type.c_str(), type) == 0 && strcasecmp(r->name.c_str(), name) == 0)
        candidates.push_back(r.get());
  }
  // A test's replacement wins, whatever the module; otherwise the data must lie in the module.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
    if ((*it)->override) return reinterpret_cast<HRSRC>(*it);
  HMODULE self = module ? module : GetModuleHandleA(nullptr);
  for (Resource* r : candidates)
    if (ModuleOf(r->data) == self) return reinterpret_cast<HRSRC>(r);
  SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND
  return nullptr;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
  if (!resource) return 0;
  std::lock_guard<std::mutex> lock(gMu);
  auto* r = reinterpret_cast<Resource*>(resource);
  return r->data ? static_cast<DWORD>(r->size) : 0;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
  if (!resource) return nullptr;
  std::lock_guard<std::mutex> lock(gMu);
  return const_cast<void*>(reinterpret_cast<Resource*>(resource)->data);
}

LPVOID LockResource(HGLOBAL data) { return data; }
