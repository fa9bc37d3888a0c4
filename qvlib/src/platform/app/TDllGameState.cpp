/*
 * Loads a game-state handler from a shared library and forwards calls to it. Load resolves the
 * name through the path table and accepts only a real file directly inside the resolved "assets"
 * folder beside the executable. It then loads the library by absolute path and looks up its create
 * and destroy exports, and the create export makes the handler. Every override passes through to
 * that handler, with a fixed default while none exists. The destructor destroys the handler and
 * frees the library in that order.
 */
#include "app/TDllGameState.h"

#include <climits>
#include <cstdlib>
#include <string>

#include "files/paths.h"

namespace {

bool EndsWith(const std::string& s, const char* suffix) {
  const std::string t(suffix);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

std::string RealPath(const std::string& path) {
  char buffer[PATH_MAX];
  // Resolves symlinks and "." or ".." parts; a missing path gives an empty string, which the
  // callers treat as rejection.
  return realpath(path.c_str(), buffer) ? std::string(buffer) : std::string();
}

std::string AssetsFolder() {
  char program[MAX_PATH] = {};
  // The folder is cut at the last '/', so a path without one yields no assets folder.
  if (GetModuleFileNameA(nullptr, program, sizeof program) == 0) return std::string();
  std::string folder(program);
  const size_t cut = folder.find_last_of('/');
  if (cut == std::string::npos) return std::string();
  return RealPath(folder.substr(0, cut + 1) + "assets");
}

}  // namespace

bool IsModuleLocation(const str& location) {
  if (location.IsEmpty()) return false;
  const std::string real = RealPath(location.CStr());
  const std::string assets = AssetsFolder();
  // Both sides are resolved, so the comparison is between canonical paths and fails if either
  // cannot be resolved.
  if (real.empty() || assets.empty() || !EndsWith(real, ".qvmod")) return false;
  const size_t cut = real.find_last_of('/');
  // Only the immediate parent must equal the assets folder; a module in a subfolder of assets is
  // refused.
  return real.substr(0, cut) == assets;
}

bool TDllGameState::Load(const str& name) {
  const str location = TranslatePath(name, true);
  if (!IsModuleLocation(location)) return false;
  const std::string absolute = RealPath(location.CStr());
  mModule = LoadLibraryA(absolute.c_str());
  // Each early false leaves the fields acquired so far set; the destructor releases them.
  if (!mModule) return false;
  mCreate = reinterpret_cast<CreateHandlerFunction>(GetProcAddress(mModule, "CreateHandler"));
  if (!mCreate) return false;
  mDestroy = reinterpret_cast<DestroyHandlerFunction>(GetProcAddress(mModule, "DestroyHandler"));
  if (!mDestroy) return false;
  mHandler = mCreate();
  // A module whose CreateHandler returns null counts as failed.
  return mHandler != nullptr;
}

TDllGameState::~TDllGameState() {
  // The handler is destroyed by the module's own function before the library is unloaded, since
  // that code lives in it.
  if (mHandler && mDestroy) mDestroy(mHandler);
  mHandler = nullptr;
  if (mModule) FreeLibrary(mModule);
  mModule = nullptr;
  mCreate = nullptr;
  mDestroy = nullptr;
}

bool TDllGameState::OnSetState(const char* key, const char* value) {
  return mHandler ? mHandler->OnSetState(key, value) : false;
}
const char* TDllGameState::FilterState(const char* key, const char* value) {
  // Without a handler the value passes through unchanged.
  return mHandler ? mHandler->FilterState(key, value) : value;
}
bool TDllGameState::QueryRestartMode() { return mHandler ? mHandler->QueryRestartMode() : false; }
bool TDllGameState::QueryJumpToMenu() { return mHandler ? mHandler->QueryJumpToMenu() : false; }
bool TDllGameState::QueryMuteGame() { return mHandler ? mHandler->QueryMuteGame() : false; }
bool TDllGameState::QueryWait() { return mHandler ? mHandler->QueryWait() : false; }
