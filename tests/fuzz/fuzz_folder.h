// The scratch folder of a fuzz target: made once at start-up, the target's current folder and the
// home of the XDG folders, and removed again when the run ends.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace fuzzfolder {

inline std::string& Path() {
  static std::string path;
  return path;
}

inline void Remove() {
  std::error_code ignored;
  std::filesystem::remove_all(Path(), ignored);
}

// tag names the target in the folder's name (/tmp/qvfuzz<tag>_XXXXXX).
inline const std::string& Make(const char* tag) {
  std::string tmpl = std::string("/tmp/qvfuzz") + tag + "_XXXXXX";
  if (!::mkdtemp(tmpl.data())) {
    std::perror("mkdtemp");
    std::abort();
  }
  Path() = tmpl;
  std::atexit(Remove);
  ::setenv("HOME", Path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", (Path() + "/xdg").c_str(), 1);
  if (::chdir(Path().c_str()) != 0) std::perror("chdir");
  return Path();
}

}  // namespace fuzzfolder
