// The Flash movie host against the fake control library ("ATL.so" beside this program): ProgIDs
// and versions, the calls that load a movie, text variables from the string table, the window
// manager's flags, the engine cursor, right clicks, and teardown.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "TestPlatform.h"
#include "ui/TWindowManager.h"
#include "base/ConfigMap.h"
#include "files/TStringTable.h"
#include "flash/TFlashMovie.h"
#include "winshim/windows.h"

namespace {

// Entry points that the fake control library exports for tests. Each one is null when the library
// or its symbol is missing.
struct Fake {
  void (*reset)(int);
  void (*setVariable)(const char*, const char*);
  void (*fail)(const char*);
  const char* (*log)();
  int (*live)();
};

Fake LoadFake() {
  // The same library the host loads: one instance per process.
  HMODULE m = LoadLibraryA("ATL.DLL");
  Fake f{};
  // An all-null Fake lets SetUp's assertion report the missing library instead of crashing on a
  // call.
  if (!m) return f;
  f.reset = reinterpret_cast<void (*)(int)>(GetProcAddress(m, "FakeFlash_Reset"));
  f.setVariable = reinterpret_cast<void (*)(const char*, const char*)>(GetProcAddress(m, "FakeFlash_SetVariable"));
  f.fail = reinterpret_cast<void (*)(const char*)>(GetProcAddress(m, "FakeFlash_Fail"));
  f.log = reinterpret_cast<const char* (*)()>(GetProcAddress(m, "FakeFlash_Log"));
  f.live = reinterpret_cast<int (*)()>(GetProcAddress(m, "FakeFlash_Live"));
  return f;
}

// Any bytes will do for a movie file, since the fake control never reads it. Only its path appears
// in the log.
void WriteFile(const char* path) {
  if (FILE* f = std::fopen(path, "wb")) {
    std::fputs("FWS", f);
    std::fclose(f);
  }
}

// Gives the absolute form of a path, which is how the host puts it into the Movie property and how
// it appears in the log.
std::string FullPath(const char* relative) {
  char path[MAX_PATH] = {};
  GetFullPathNameA(relative, sizeof path, path, nullptr);
  return path;
}

class FlashTest : public ::testing::Test {
 protected:
  // The fake is reset to version 9 and both movie files are written before the platform and its
  // main window are made. Every test therefore starts with an empty log and a version 9 control.
  void SetUp() override {
    fake_ = LoadFake();
    ASSERT_TRUE(fake_.reset && fake_.log) << "the fake control library is not beside the test";
    fake_.reset(9);
    mkdir("assets", 0755);
    WriteFile("assets/flashtest_intro.swf");
    WriteFile("flashtest_outside.swf");
    platform_ = std::make_unique<apptest::TestPlatform>("--multiple");
    (*platform_)->CreateMainWindow();
    ASSERT_TRUE((*platform_)->GetMainWindow());
    windows_ = (*platform_)->GetWindowManager();
  }
  void TearDown() override {
    // The platform is destroyed first, so its windows and any movie are torn down before the
    // configuration is cleared.
    platform_.reset();
    ResetConfigForTesting();
  }
  std::string Log() { return fake_.log(); }
  bool CursorVisible() { return platform_->impl()->mCursorVisible; }

  Fake fake_{};
  std::unique_ptr<apptest::TestPlatform> platform_;
  TWindowManager* windows_ = nullptr;
};

TEST_F(FlashTest, ProgIdFollowsTheRequiredAndTheConfiguredVersion) {
  struct Case {
    const char* setting;
    bool v6;
    const char* progId;
    int minimum;
  };
  // An empty setting picks 4, or 6 when version 6 is required. A required 6 wins over a setting of
  // 5, and an unreadable setting falls back like an empty one.
  const Case cases[] = {
      {"", false, "ShockwaveFlash.ShockwaveFlash.4", 4}, {"", true, "ShockwaveFlash.ShockwaveFlash.6", 6},
      {"9", true, "ShockwaveFlash.ShockwaveFlash.9", 9}, {"5", true, "ShockwaveFlash.ShockwaveFlash.6", 6},
      {"5", false, "ShockwaveFlash.ShockwaveFlash.5", 5}, {"x", false, "ShockwaveFlash.ShockwaveFlash.4", 4},
  };
  for (const Case& c : cases) {
    SetConfig("flashmajorversion", c.setting);
    char id[64];
    int minimum = 0;
    GetFlashProgId(c.v6, id, sizeof id, &minimum);
    EXPECT_STREQ(id, c.progId) << c.setting << c.v6;
    EXPECT_EQ(minimum, c.minimum) << c.setting << c.v6;
  }
}

TEST_F(FlashTest, AVersion6StartLoadsTheMovieHandsItItsTextsAndPlays) {
  TStringTable* strings = (*platform_)->GetStringTable();
  strings->Set("title", "Marrow");
  strings->Set("score", "Punkte");
  strings->Set("FLASH_intro", "Hello");
  // The control answers GetVariable(textvarnames) with this list, and the host sets each named
  // string from the table.
  fake_.setVariable("textvarnames", "title;score;");
  TFlashMovie movie("flashtest_intro.swf");
  ASSERT_TRUE(movie.Start(false, true, false));
  // The order is checked: Movie and Loop are put, the movie is stopped, the texts are set, and
  // only then does it play. FLASH_intro is set under the name intro, without its prefix.
  EXPECT_EQ(Log(), "AtlAxWinInit;create ShockwaveFlash.ShockwaveFlash.6;put Movie=" +
                       FullPath("assets/flashtest_intro.swf") +
                       ";put Loop=false;Stop();GetVariable(textvarnames);SetVariable(title,Marrow);"
                       "SetVariable(score,Punkte);SetVariable(intro,Hello);Play();");
  EXPECT_TRUE(movie.IsPlaying());
  EXPECT_TRUE(windows_->movieShowing);
  EXPECT_FALSE(windows_->movieInput);
  EXPECT_FALSE(CursorVisible());
  ASSERT_TRUE(movie.GetHost()->blocker) << "a non-interactive movie lies over a blocker";
  movie.Stop();
  EXPECT_FALSE(windows_->movieShowing);
  EXPECT_TRUE(CursorVisible());
  EXPECT_EQ(fake_.live(), 0) << "every reference on the control is given back";
}

TEST_F(FlashTest, TextVariableNamesEndWithASemicolon) {
  struct Case {
    const char* names;
    const char* sets;
  };
  // A final name with no closing semicolon is not set, and an empty list sets nothing.
  const Case cases[] = {
      {"title;score;", "SetVariable(title,T);SetVariable(score,S);"},
      {"title;score", "SetVariable(title,T);"},
      {"", ""},
  };
  (*platform_)->GetStringTable()->Set("title", "T");
  (*platform_)->GetStringTable()->Set("score", "S");
  for (const Case& c : cases) {
    // Resetting per case clears the log and the control's variables. The string table entries set
    // above stay for all cases.
    fake_.reset(9);
    fake_.setVariable("textvarnames", c.names);
    TFlashMovie movie("flashtest_intro.swf");
    ASSERT_TRUE(movie.Start(true, true, false)) << c.names;
    const std::string log = Log();
    // 26 is the length of "GetVariable(textvarnames);", so the slice runs from just after that
    // call up to Play().
    const size_t from = log.find("GetVariable(textvarnames);") + 26;
    EXPECT_EQ(log.substr(from, log.find("Play();") - from), c.sets) << c.names;
  }
}

TEST_F(FlashTest, AVersion4StartOnlySetsTheProperties) {
  TFlashMovie movie("flashtest_outside.swf");
  // Without the version 6 requirement, Start creates the version 4 control and, as the log shows,
  // only puts Movie and Loop.
  ASSERT_TRUE(movie.Start(true, false, false));
  EXPECT_NE(Log().find("create ShockwaveFlash.ShockwaveFlash.4;put Movie=" + FullPath("flashtest_outside.swf") +
                       ";put Loop=true;"),
            std::string::npos)
      << "a movie outside assets/ is found in the current folder: " << Log();
  EXPECT_EQ(Log().find("Play("), std::string::npos);
  EXPECT_EQ(Log().find("Stop("), std::string::npos);
}

TEST_F(FlashTest, FailedStartsRemoveTheWindowsAndGiveTheCursorBack) {
  struct Case {
    const char* name;
    int version;
    const char* setting;
    const char* failing;
  };
  // Each case fails at a different step: finding the file, the version check, creating the
  // control, or one of the four calls made to fail through FakeFlash_Fail.
  const Case cases[] = {
      {"flashtest_missing.swf", 9, "", ""},  // no file anywhere
      {"flashtest_intro.swf", 5, "", ""},    // control older than the required 6
      {"flashtest_intro.swf", 9, "7", ""},   // no control installed for the ProgID
      {"flashtest_intro.swf", 9, "", "Movie"},
      {"flashtest_intro.swf", 9, "", "Loop"},
      {"flashtest_intro.swf", 9, "", "Stop"},
      {"flashtest_intro.swf", 9, "", "Play"},
  };
  for (const Case& c : cases) {
    fake_.reset(c.version);
    fake_.fail(c.failing);
    // Set in every round because the configuration outlives each case.
    SetConfig("flashmajorversion", c.setting);
    TFlashMovie movie(c.name);
    EXPECT_FALSE(movie.Start(false, true, false)) << c.name << c.version << c.failing;
    EXPECT_FALSE(movie.GetHost()->control);
    EXPECT_FALSE(movie.GetHost()->blocker);
    EXPECT_FALSE(windows_->movieShowing);
    EXPECT_TRUE(CursorVisible());
    EXPECT_FALSE(GetWindow((*platform_)->GetMainWindow(), GW_CHILD)) << "no window stays behind";
    // A live count of zero shows that every reference taken from the control was released on the
    // failure path.
    EXPECT_EQ(fake_.live(), 0) << c.failing;
    EXPECT_FALSE(movie.IsPlaying());
  }
}

TEST_F(FlashTest, BrokenDirectXRefusesBeforeAnythingIsMade) {
  SetConfig("dxbroken", "1");
  TFlashMovie movie("flashtest_intro.swf");
  // The refusal comes before any window is made, so the log holds no create entry.
  EXPECT_FALSE(movie.Start(false, true, true));
  EXPECT_EQ(Log().find("create"), std::string::npos);
  EXPECT_TRUE(CursorVisible());
}

TEST_F(FlashTest, AnInteractiveMovieTakesLeftClicksAndNoRightClicks) {
  TFlashMovie movie("flashtest_intro.swf");
  ASSERT_TRUE(movie.Start(false, false, true));
  EXPECT_TRUE(windows_->movieInput) << "the engine takes no clicks while it shows";
  EXPECT_FALSE(movie.GetHost()->blocker);
  HWND child = GetWindow(movie.GetHost()->control, GW_CHILD);
  ASSERT_TRUE(child);
  // Clears the log after the start, so only the clicks below are compared.
  fake_.reset(9);
  // These messages go straight to the movie window, yet the log must show only the left click.
  SendMessageA(child, WM_RBUTTONDOWN, 0, 0);
  SendMessageA(child, WM_RBUTTONUP, 0, 0);
  SendMessageA(child, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(Log(), "movie click L;");
  movie.Stop();
  EXPECT_FALSE(windows_->movieInput);
  movie.Stop();  // again: harmless
  EXPECT_FALSE(windows_->movieInput);
  EXPECT_FALSE(windows_->movieShowing);
  EXPECT_TRUE(CursorVisible());
}

TEST_F(FlashTest, TheCursorComesBackAsItWasBeforeTheMovie) {
  (*platform_)->ShowCursor(false);
  {
    TFlashMovie movie("flashtest_intro.swf");
    // The movie is destroyed at the end of the block without calling Stop. Its destructor must
    // restore the cursor's earlier hidden state.
    ASSERT_TRUE(movie.Start(false, false, false));
  }  // deleting stops
  EXPECT_FALSE(CursorVisible());
  EXPECT_FALSE(windows_->movieShowing);
}

}  // namespace
