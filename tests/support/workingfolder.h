// Runs a test from another working folder (the content stage stands for the program's folder) and
// goes back afterwards. As a fixture member it spans the fixture's SetUp and TearDown.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>

namespace testsupport {

class ScopedWorkingFolder {
 public:
  explicit ScopedWorkingFolder(const char* folder) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) previous_ = cwd;
    if (chdir(folder) != 0) ADD_FAILURE() << "cannot enter " << folder;
  }
  ~ScopedWorkingFolder() {
    if (!previous_.empty() && chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << previous_;
  }
  ScopedWorkingFolder(const ScopedWorkingFolder&) = delete;
  ScopedWorkingFolder& operator=(const ScopedWorkingFolder&) = delete;

 private:
  std::string previous_;
};

}  // namespace testsupport
