// Builds the platform as the engine main does, minus the window: the implementation object (several
// instances allowed) and the facade over it. The test's working folder is kept.
#pragma once
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "app/TPlatform.h"

namespace apptest {

// Until the engine main sets up the data folders, "user:", "common:" and "desktop:" are the
// program's folder, and every suite's program lies in the same folder. What one suite writes
// there (a low-memory mark in "common:display.xml", saved scores) would reach the suites running
// beside it, so each test process keeps its data in a folder of its own, removed when it ends.
inline const std::string& PrivateDataFolder() {
  struct Folder {
    std::string path;
    pid_t owner = getpid();
    Folder() {
      std::error_code ec;
      std::string pattern = (std::filesystem::temp_directory_path(ec) / "qv_testdata_XXXXXX").string();
      if (!ec && mkdtemp(pattern.data())) path = pattern + "/";
    }
    ~Folder() {
      // A forked child that ends normally leaves its parent's folder alone.
      std::error_code ec;
      if (!path.empty() && getpid() == owner) std::filesystem::remove_all(path, ec);
    }
  };
  static const Folder folder;
  return folder.path;
}

// Which data folders a test platform gets: a private one, or the program's folder as the
// implementation object chooses it (only for tests of that choice, which write nothing there).
enum class DataFolders { kPrivate, kProgram };

class TestPlatform {
 public:
  explicit TestPlatform(const char* commandLine = "--multiple", DataFolders folders = DataFolders::kPrivate)
      : line_(commandLine) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) cwd_ = cwd;
    impl_ = new TPlatformImpl(nullptr, nullptr, line_.c_str(), 1, true);
    // Before the facade: its constructor hands the folders to the file layer.
    if (folders == DataFolders::kPrivate && !PrivateDataFolder().empty())
      impl_->mUserFolder = impl_->mCommonFolder = impl_->mDesktopFolder = PrivateDataFolder().c_str();
    platform_ = std::make_unique<TPlatform>(impl_);
    if (!cwd_.empty() && chdir(cwd_.c_str()) != 0) cwd_.clear();
  }
  ~TestPlatform() { platform_.reset(); }
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  TPlatform* get() const { return platform_.get(); }
  TPlatform* operator->() const { return platform_.get(); }
  TPlatformImpl* impl() const { return impl_; }

 private:
  std::string line_;
  std::string cwd_;
  TPlatformImpl* impl_ = nullptr;
  std::unique_ptr<TPlatform> platform_;
};

}  // namespace apptest
