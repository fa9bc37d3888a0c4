// Helpers for the scripting tests: log capture, files reachable through the engine's path table,
// an installed asset manager and a virtual game timer.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "assets/TAsset.h"
#include "base/TClock.h"
#include "base/log.h"
#include "files/paths.h"
#include "lua.h"

namespace scripttest {

// LogCapture registers itself as the log listener for its whole lifetime. It cannot be copied
// because the listener keeps this pointer.
class LogCapture {
 public:
  LogCapture() { SetLogListener(&LogCapture::Hear, this); }
  ~LogCapture() { SetLogListener(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  const std::vector<std::string>& Lines() const { return lines_; }
  // Count returns how many captured lines contain needle anywhere.
  int Count(const std::string& needle) const {
    int n = 0;
    for (const auto& l : lines_)
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  void Clear() { lines_.clear(); }

 private:
  // Hear is a static trampoline, and self is the pointer registered by the constructor.
  static void Hear(const char* message, void* self) { static_cast<LogCapture*>(self)->lines_.emplace_back(message); }
  std::vector<std::string> lines_;
};

// Files in a temporary folder, each registered in the path table under its virtual name.
class TempFiles {
 public:
  TempFiles() {
    // mkdtemp fills in the XXXXXX part of tmpl, which is why tmpl must be a writable array.
    char tmpl[] = "/tmp/qvscripting_XXXXXX";
    root_ = ::mkdtemp(tmpl);
    // Clearing the path table keeps entries registered by earlier tests from leaking into this
    // one.
    ResetPathsForTesting();
  }
  ~TempFiles() {
    ResetPathsForTesting();
    // The temporary folder is removed recursively through the shell.
    std::string cmd = "rm -rf '" + root_ + "'";
    if (std::system(cmd.c_str()) != 0) std::perror("rm");
  }
  TempFiles(const TempFiles&) = delete;
  TempFiles& operator=(const TempFiles&) = delete;

  void Put(const std::string& name, const std::string& data) {
    // Slashes become '_', so every virtual name maps to a single file directly in the root, e.g.
    // "scripts/co.lua" becomes "scripts_co.lua".
    std::string flat = name;
    for (char& c : flat)
      if (c == '/') c = '_';
    std::string path = root_ + "/" + flat;
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
    // The engine finds the file by its virtual name, which the path table maps to the real path.
    GetPathTable()[PathKey(str(name.c_str()))] = str(path.c_str());
  }
  // Remove only unregisters the name. The file itself stays until the destructor deletes the
  // folder.
  void Remove(const std::string& name) { GetPathTable().erase(PathKey(str(name.c_str()))); }

 private:
  std::string root_;
};

class AssetManagerScope {
 public:
  // The manager is installed for the lifetime of the scope and uninstalled in the destructor.
  AssetManagerScope() { InstallAssetManager(&manager_); }
  ~AssetManagerScope() { InstallAssetManager(nullptr); }
  TAssetManager& Get() { return manager_; }

 private:
  TAssetManager manager_;
};

// The time lives in a function-local static so that a lambda without captures can reach it.
inline int& VirtualNow() {
  static int now = 0;
  return now;
}
class VirtualTimer {
 public:
  // The start time is 100000 ms by default. Advance moves the installed game time forward.
  explicit VirtualTimer(int start = 100000) {
    VirtualNow() = start;
    SetGameTimerSource([] { return VirtualNow(); });
  }
  ~VirtualTimer() { SetGameTimerSource(nullptr); }
  void Advance(int ms) { VirtualNow() += ms; }
};

}  // namespace scripttest
