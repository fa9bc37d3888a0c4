// Helpers for the core tests: a temporary folder that is also the current folder and the home of
// the XDG folders, and a clean engine file state.
#pragma once
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/ConfigMap.h"
#include "base/log.h"
#include "files/paths.h"
#include "files/scan.h"

namespace coretest {

// Creates or truncates the file; binary mode keeps the bytes as given. A failed open writes
// nothing and reports nothing.
inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Reads the whole file as bytes; a missing file reads as the empty string.
inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool IsDir(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes each prefix that ends at a '/' and then the whole path, ignoring failures such as a folder
// that already exists. "/tmp/a/b" makes /tmp, /tmp/a and /tmp/a/b. The leading '/' gives an empty
// prefix, which is skipped.
inline void MakeDirs(const std::string& path) {
  std::string cur;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      if (!cur.empty()) ::mkdir(cur.c_str(), 0755);
    }
    if (i < path.size()) cur += path[i];
  }
}

// Raw QVPK bytes; entries are {name, data} placed back to back behind the table.
struct PackEntry {
  std::string name;
  std::string data;
};

inline void PutU32(std::string& s, uint32_t v) {
  // Little-endian: the lowest byte comes first.
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string MakePack(const std::vector<PackEntry>& entries) {
  size_t table = 8;
  // The table size must be known before any offset is written, because offsets count from the
  // start of the file.
  for (const auto& e : entries) table += 1 + e.name.size() + 8;
  std::string head = "QVPK", data;
  PutU32(head, static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) {
    head.push_back(static_cast<char>(e.name.size()));
    head += e.name;
    PutU32(head, static_cast<uint32_t>(table + data.size()));
    PutU32(head, static_cast<uint32_t>(e.data.size()));
    data += e.data;
  }
  return head + data;
}

// A fresh temporary folder, made current, with HOME and XDG_DATA_HOME inside it. The engine's
// path table, roots, exclusions and settings start empty.
class TempWorld {
 public:
  TempWorld() {
    char tmpl[] = "/tmp/qvcore_XXXXXX";
    // mkdtemp replaces the X's in place to make a unique new folder.
    root_ = ::mkdtemp(tmpl);
    char cwd[4096];
    // Falls back to "/" when the current folder cannot be read, so the destructor always has a
    // folder to return to.
    oldCwd_ = ::getcwd(cwd, sizeof cwd) ? cwd : "/";
    SaveEnv("HOME");
    SaveEnv("XDG_DATA_HOME");
    SaveEnv("XDG_DESKTOP_DIR");
    SaveEnv("WINSHIM_COMMON_DIR");
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/xdgdata").c_str(), 1);
    ::unsetenv("XDG_DESKTOP_DIR");
    ::unsetenv("WINSHIM_COMMON_DIR");
    // The engine's relative paths resolve against this folder for as long as the object lives.
    if (::chdir(root_.c_str()) != 0) std::perror("chdir");
    Reset();
  }
  ~TempWorld() {
    // Clears the engine state and the log directory again, so nothing set during the test carries
    // over into the next one.
    Reset();
    SetLogDirectory(nullptr);
    if (::chdir(oldCwd_.c_str()) != 0) std::perror("chdir");
    // Variables that were absent before are unset again, rather than set to an empty value.
    for (auto& [name, value] : env_) {
      if (value.first)
        ::setenv(name.c_str(), value.second.c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    // Removes the whole temporary tree, with the path quoted for the shell.
    std::string cmd = "rm -rf '" + root_ + "'";
    if (std::system(cmd.c_str()) != 0) std::perror("rm");
  }
  // Copying is disabled because each copy's destructor would remove the folder and restore the
  // environment a second time.
  TempWorld(const TempWorld&) = delete;
  TempWorld& operator=(const TempWorld&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  // Writes a file below the temporary folder, making its folders.
  std::string Put(const std::string& rel, const std::string& data) const {
    std::string p = Path(rel);
    size_t slash = p.rfind('/');
    MakeDirs(p.substr(0, slash));
    WriteFile(p, data);
    return p;
  }

  static void Reset() {
    ResetPathsForTesting();
    GetExcludedNames().clear();
    gFirstPeek = false;
    ResetConfigForTesting();
  }

 private:
  void SaveEnv(const char* name) {
    const char* v = ::getenv(name);
    // Records whether the variable existed, not just its value, so an empty variable and an absent
    // one stay distinct.
    env_.push_back({name, {v != nullptr, v ? v : ""}});
  }

  std::string root_;
  std::string oldCwd_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> env_;
};

// Collects log messages while alive.
class LogCapture {
 public:
  // The static Listen receives this as its user pointer and appends to lines_. The destructor
  // unregisters it, so no message reaches a destroyed object.
  LogCapture() { SetLogListener(&LogCapture::Listen, this); }
  ~LogCapture() { SetLogListener(nullptr, nullptr); }
  const std::vector<std::string>& lines() const { return lines_; }
  void Clear() { lines_.clear(); }
  bool Contains(const std::string& part) const {
    for (const auto& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }

 private:
  static void Listen(const char* message, void* self) { static_cast<LogCapture*>(self)->lines_.push_back(message); }
  std::vector<std::string> lines_;
};

}  // namespace coretest
