// Minimal stand-ins for services of other areas (see netseams.h).
#include "net/netseams.h"

#include <dlfcn.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace netseam {

// ---- program folder and modules ----

namespace {
// The lock guards the override, which tests may set from another thread.
std::mutex gFolderMutex;
std::string gProgramFolderOverride;
std::mutex gHookMutex;
std::function<bool(const char*)> gWriteHook;
}  // namespace

str GetProgramFolder() {
  {
    std::lock_guard<std::mutex> lock(gFolderMutex);
    // A non-empty override wins over the real executable folder.
    if (!gProgramFolderOverride.empty()) return str(gProgramFolderOverride.c_str());
  }
  char path[4096];
  // readlink does not NUL-terminate, so one byte is kept free for the terminator.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return str();
  path[n] = '\0';
  char* slash = strrchr(path, '/');
  if (!slash) return str();
  *slash = '\0';
  return str(path);
}

void SetProgramFolder(const str& folder) {
  std::lock_guard<std::mutex> lock(gFolderMutex);
  gProgramFolderOverride = folder.CStr();
}

void* LoadModule(const str& absolutePath) {
  std::string path = absolutePath.CStr();
  // Relative names are refused so that dlopen never searches its library path.
  if (path.empty() || path[0] != '/') return nullptr;  // never a search
  // The match is case-insensitive: "/opt/g/x.DLL" becomes "/opt/g/x.so".
  if (path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".dll") == 0)
    path.replace(path.size() - 4, 4, ".so");
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* GetModuleSymbol(void* module, const char* name) { return module ? dlsym(module, name) : nullptr; }

void FreeModule(void* module) {
  if (module) dlclose(module);
}

void SetWriteInterruptHook(std::function<bool(const char*)> hook) {
  std::lock_guard<std::mutex> lock(gHookMutex);
  gWriteHook = std::move(hook);
}

bool WriteInterrupted(const char* point) {
  std::function<bool(const char*)> hook;
  {
    std::lock_guard<std::mutex> lock(gHookMutex);
    // The hook is copied under the lock and called outside it, so a hook may itself call
    // SetWriteInterruptHook without deadlock.
    hook = gWriteHook;
  }
  return hook && hook(point);
}

}  // namespace netseam
