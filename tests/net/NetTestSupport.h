// Shared helpers of the online suites: log capture, a scratch user folder, bounded polling.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/ConfigMap.h"
#include "base/TCipher.h"
#include "base/ids.h"
#include "base/log.h"
#include "base/str.h"
#include "files/TFile.h"
#include "files/TXmlNode.h"
#include "files/paths.h"
#include "winshim/windows.h"

namespace qvtest {

class LogCapture {
 public:
  LogCapture() { SetLogListener(&LogCapture::Hear, this); }
  ~LogCapture() { SetLogListener(nullptr, nullptr); }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::string All() const {
    std::string all;
    for (const auto& l : Lines()) all += l + "\n";
    return all;
  }
  bool Contains(const std::string& text) const { return All().find(text) != std::string::npos; }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static void Hear(const char* message, void* context) {
    auto* self = static_cast<LogCapture*>(context);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.emplace_back(message);
  }
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

// A fresh folder behind "user:" for one test.
class ScratchUserFolder {
 public:
  ScratchUserFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info ? info->test_suite_name() : "suite") + "_" + (info ? info->name() : "test");
    for (char& c : name)
      if (c == '/') c = '_';
    path_ = std::filesystem::temp_directory_path() / ("qvnet_" + std::to_string(getpid()) + "_" + name);
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    // Remembered translations of "user:" names belong to the previous folder.
    ResetPathsForTesting();
    SetUserDataRoot(path_.c_str());
  }
  ~ScratchUserFolder() {
    ResetPathsForTesting();
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Polls until pred holds; the bound only keeps a broken build from hanging.
template <class Pred>
bool WaitUntil(Pred pred, int boundMs = 20000) {
  for (int waited = 0; waited < boundMs; waited += 5) {
    if (pred()) return true;
    Sleep(5);
  }
  return pred();
}

}  // namespace qvtest
