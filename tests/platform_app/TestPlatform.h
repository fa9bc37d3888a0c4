// Builds the platform as the engine main does, minus the window: the implementation object (several
// instances allowed) and the facade over it. The test's working folder is kept.
#pragma once
#include <unistd.h>

#include <climits>
#include <memory>
#include <string>

#include "app/TPlatform.h"

namespace apptest {

class TestPlatform {
 public:
  explicit TestPlatform(const char* commandLine = "--multiple") : line_(commandLine) {
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd)) cwd_ = cwd;
    impl_ = new TPlatformImpl(nullptr, nullptr, line_.c_str(), 1, true);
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
