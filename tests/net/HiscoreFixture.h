// Fixture of the high-score suites: a scratch user folder that is also the current and the
// program folder, the game's identity settings, and a score server named by
// "hiscoreserver.txt".
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "NetTestSupport.h"
#include "ScoreServer.h"
#include "net/TQvHiscores.h"
#include "savefile.h"
#include "winshim/testing.h"

namespace qvtest {

// Binary mode writes "\r\n" exactly as given, and trunc replaces whatever the file held before.
inline void WriteTextFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class HiscoreTest : public ::testing::Test {
 protected:
  // The scratch folder becomes both the working directory and the program folder, so files reached
  // by relative path or through the program folder land there; the old directory is kept for
  // TearDown.
  void SetUp() override {
    folder_ = std::make_unique<ScratchUserFolder>();
    oldCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_->Path());
    winshim::testing::SetProgramFolder(folder_->Path().string());
    SetConfig("encryptionkey", kTestKey);
    SetConfig("qvgamehandle", "mbgame");
    SetConfig("gamename", "Marrowby");
    SetConfig("version", "1.2.3.4");
    // Names 1 through 8 are all set, so no value from an earlier test or setting is left behind.
    for (int i = 1; i <= 8; ++i) {
      SetConfig(str::Format("qvgamemodename%d", i), "");
      SetConfig(str::Format("qvgamemedalname%d", i), "");
    }
    // Points the code under test at this fixture's score server, with a CRLF line end.
    WriteTextFile(folder_->Path() / "hiscoreserver.txt", server_.HiscoreUrl() + "\r\n");
  }
  void TearDown() override {
    // Puts back the directory saved in SetUp before folder_ is destroyed with the fixture.
    std::filesystem::current_path(oldCwd_);
    winshim::testing::SetProgramFolder("");
  }

  // Option 1 carries the player name and option 2 the mode; with defaults this is save enabled,
  // "Alice", "arcade".
  std::unique_ptr<TQvHiscores> Make(bool save = true, const char* player = "Alice", const char* mode = "arcade") {
    auto h = std::make_unique<TQvHiscores>(save);
    h->SetOption(1, player);
    h->SetOption(2, mode);
    return h;
  }

  struct PollResult {
    int result = -1;
    std::string message;
    bool accepted = false;
    bool acceptedWritten = false;
  };
  // Calls Poll through WaitUntil until it returns anything but 1; each call first refills the
  // buffer with 'x' and resets the flag to true, so only the final call's output is kept, and the
  // buffer is copied as a message only for result 2.
  PollResult PollToEnd(TQvHiscores& h) {
    PollResult r;
    char buffer[256];
    bool accepted = false;
    bool sentinel = true;
    WaitUntil([&] {
      memset(buffer, 'x', sizeof buffer);
      accepted = sentinel;
      r.result = h.Poll(buffer, sizeof buffer, &accepted);
      return r.result != 1;
    });
    if (r.result == 2) r.message = buffer;
    r.accepted = accepted;
    return r;
  }

  std::filesystem::path SavePath() const { return folder_->Path() / "hiscore.dat"; }

  ScoreServer server_;
  LogCapture log_;
  std::unique_ptr<ScratchUserFolder> folder_;
  std::filesystem::path oldCwd_;
};

}  // namespace qvtest
