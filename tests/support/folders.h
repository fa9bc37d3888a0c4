// The names of the entries of a folder, for tests that check what a run leaves behind, and a
// folder of the running test's own in the temporary folder.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

// The prefix, this process and the running test's name, one level below the temporary folder: a
// parameterised test's name has a '/', which would make a folder in a folder, and removing the
// inner one would leave the outer behind.
inline std::filesystem::path TestTempFolder(const std::string& prefix) {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? info->name() : "test";
  for (char& c : name)
    if (c == '/') c = '_';
  return std::filesystem::temp_directory_path() / (prefix + std::to_string(::getpid()) + "_" + name);
}

// Empty when the folder is missing.
inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  return names;
}

}  // namespace testsupport
