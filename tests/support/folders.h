// The names of the entries of a folder, for tests that check what a run leaves behind.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

// Empty when the folder is missing.
inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  return names;
}

}  // namespace testsupport
