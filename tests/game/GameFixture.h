// The game on the real window stack: a headless platform with sound on the null device, a virtual
// clock, a user folder of its own per test, the sample saved-game script, and helpers that run
// script snippets and read script values.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "../scripting/scripting_test_util.h"
#include "../ui/UiFixture.h"
#include "GameMain.h"
#include "QMUserManager.h"
#include "display/TRenderer.h"
#include "files/TFile.h"
#include "files/TPrefs.h"
#include "files/paths.h"
#include "lauxlib.h"
#include "lua.h"
#include "scripting/TLuaObjectWrapper.h"
#include "support/backbuffer.h"
#include "ui/TWindowScript.h"
#include "winshim/testing.h"

namespace gametest {

// Draws the modal windows into the back buffer over black (the windows under test have no
// background of their own).
inline void DrawOnBlack(TWindowManager* wm) {
  TRenderer* r = TRenderer::Get();
  ASSERT_TRUE(r->BeginDraw(false));
  r->FillRect(TRect(0, 0, 800, 600), TColor(0, 0, 0, 1), nullptr);
  wm->DrawModals(0);
  r->EndDraw(false);
}

// The back buffer against a golden image of the game's fixtures.
inline ::testing::AssertionResult BackBufferMatches(const char* file) {
  golden::Options options;
  options.outputFolder = QV_GOLDEN_OUT;
  return golden::MatchesGolden(golden::BackBufferFrame(), std::string(QV_FIXTURES) + "/golden/" + file, options);
}

inline std::string ReadContent(const std::string& name) {
  std::ifstream in(std::string(QV_CONTENT_DIR) + "/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class GameTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvgame_XXXXXX";
    home_ = ::mkdtemp(tmpl);
    clock_ = std::make_unique<winshim::testing::VirtualClock>(50000);
    ResetGameSettings();
    UiTest::SetUp();
    StartScripts();
  }
  void TearDown() override {
    QMUserManager::Destroy();
    SetGameEventSource(nullptr);
    ResetGameSettings();
    SetGameSoundOn(true);
    UiTest::TearDown();
    clock_.reset();
    const std::string cmd = "rm -rf '" + home_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << cmd;
  }
  // After a (re)built platform: sound, the window script and the sample saved-game script.
  void StartScripts() {
    // The user's data (preferences, scores, per-user files) in the test's own folder; locations
    // resolved before are forgotten.
    ResetPathsForTesting();
    TPlatform::SetDataFolders(home_.c_str(), (home_ + "/common").c_str(), home_.c_str());
    (*platform_)->InitSound();
    script_ = wm_->GetScript();
    ASSERT_TRUE(script_);
    L = script_->GetState();
    files_.Put("scripts/classes/qmserialized.lua", ReadContent("scripts/classes/qmserialized.lua"));
  }
  // A new platform over the same user folder: a fresh script state, the stored files kept.
  void Rebuild() {
    QMUserManager::Destroy();
    // The platform's shutdown empties the settings, the preference key included.
    platform_.reset();
    ResetConfigForTesting();
    Build("--multiple");
    StartScripts();
  }
  // The manager as the game main makes it, with the sample script class loaded.
  QMUserManager* Users() {
    if (!QMUserManager::Instance()) {
      QMUserManager::Create();
      script_->DoLuaFile("scripts/classes/qmserialized.lua");
    }
    return QMUserManager::Instance();
  }

  void Run(const std::string& code) {
    TLuaStackGuard guard(L);
    lua_dostring(L, code.c_str());
  }
  std::string Text(const std::string& expr) {
    Run("gTestValue = tostring(" + expr + ")");
    lua_getglobal(L, "gTestValue");
    std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(none)";
    lua_pop(L, 1);
    return s;
  }
  double Number(const std::string& expr) { return std::stod(Text(expr)); }
  // Counts calls of the script globals that saved games and fresh games run.
  void CountGameCalls() {
    Run("gRestores = 0; gNews = 0; gSaves = 0;"
        "local restore = QMSerialized_restore; QMSerialized_restore = function(t) gRestores = gRestores + 1; "
        "  restore(t) end;"
        "local new = QMGameState_new; QMGameState_new = function() gNews = gNews + 1; return new() end;"
        "local save = QMSerialized_save; QMSerialized_save = function() gSaves = gSaves + 1; return save() end");
  }
  TPrefs* Prefs() { return Users()->GetPrefs(); }
  int GlobalInt(const char* key, int def) { return Prefs()->GetInt(key, def, -1); }
  std::string UserText(const char* key, int user) { return Prefs()->GetString(key, "", user).CStr(); }
  std::string FileText(const std::string& virtualName) {
    TFile file;
    if (!file.Open(virtualName.c_str(), 0)) return "(missing)";
    std::string data(static_cast<size_t>(file.GetSize()), '\0');
    data.resize(static_cast<size_t>(std::max(0, file.Read(data.data(), static_cast<int>(data.size())))));
    return data;
  }

  std::string home_;
  std::unique_ptr<winshim::testing::VirtualClock> clock_;
  scripttest::TempFiles files_;
  scripttest::LogCapture logs_;
  TWindowScript* script_ = nullptr;
  lua_State* L = nullptr;
};

}  // namespace gametest
