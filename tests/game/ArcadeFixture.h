// The arcade game on the real stack: a test arcade screen (the labels, lights, score and clock
// texts the game looks for, and the game window), two fixture scenes of generated item images, the
// game's real sounds on the null device, and a virtual clock that drives the top modal's tasks.
#pragma once
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "GameFixture.h"
#include "QMArcadeGame.h"
#include "QMGameOver.h"
#include "anim/QMSearchableSprite.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TSprite.h"
#include "portal/TMsnZylomHandler.h"
#include "sound/TSound.h"
#include "sound/TSoundManager.h"
#include "ui/TModalWindow.h"
#include "ui/TText.h"
// After the window headers: the image codecs' own TRUE and FALSE must not come first.
#include "../gfx/imagecodec.h"

namespace arcadetest {

constexpr int kItemSize = 20;

struct FixtureItem {
  std::string name;
  int x, y;
};

// Scene 1: fourteen items on a grid and an overlapping pair; scene 2: fourteen on a grid.
inline std::vector<FixtureItem> SceneItems(int scene) {
  std::vector<FixtureItem> items;
  for (int i = 0; i < 14; ++i)
    items.push_back({std::string(1, char('a' + i)) + std::to_string(scene), 40 + 60 * (i % 7), 40 + 60 * (i / 7)});
  if (scene == 1) {
    items.push_back({"ov1", 400, 300});
    items.push_back({"ov2", 410, 310});
  }
  return items;
}

inline const char* const kSounds[] = {
    "audio/music/qmweb.ogg",          "audio/sfx/found_object.ogg",       "audio/sfx/sfx_find_all_objects_alt.ogg",
    "audio/sfx/sfx_incorrect.ogg",    "audio/sfx/sfx_bonus_loss.ogg",     "audio/sfx/sfx_button_hint.ogg",
    "audio/sfx/sfx_bonus_gain_alt_2.ogg", "audio/sfx/sfx_incorrect2.ogg",
};

class ArcadeTest : public gametest::GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    Users()->CreateNewUser("Ada");
    Users()->SetCurrentGameMode(1);
    wm_->RegisterWindowType("ArcadeGame", QMArcadeGame::GetCreator());
    // The main menu at the bottom of the stack, where leaving a game returns to.
    menu_ = new TModalWindow;
    menu_->SetName("menu");
    wm_->PushModal(menu_);
    std::string helper = "PuzzleOrder = { '_s1_gameback', '_s2_gameback' }\nSearchPuzzles = {\n";
    for (int scene = 1; scene <= 2; ++scene) {
      helper += "  _s" + std::to_string(scene) + "_gameback = {\n";
      for (const FixtureItem& item : SceneItems(scene)) {
        helper += "    " + item.name + " = { position = { " + std::to_string(item.x) + ", " +
                  std::to_string(item.y) + " } },\n";
        PutImage("gameobjects/s" + std::to_string(scene) + "/" + item.name + "_gameobj.png", kItemSize, kItemSize);
      }
      helper += "  },\n";
    }
    helper += "}\n";
    helper_ = helper;
    files_.Put("scripts/searchhelper.lua", helper);
    files_.Put("gameobjects/strikeout.png", Png(16, 4));
    wm_->RegisterWindowType("GameOver", QMGameOver::GetCreator());
    for (const char* name : {"scripts/gameover.lua", "scripts/ui/menustyle.lua", "scripts/ui/pause.lua"})
      files_.Put(name, gametest::ReadContent(name));
    for (const char* sound : kSounds) files_.Put(sound, Stage(sound));
  }
  void TearDown() override {
    game_ = nullptr;
    ResetPortalForTesting();
    GameTest::TearDown();
  }

  static std::string Png(int w, int h, uint32_t argb = 0xFF8040C0u) {
    const std::vector<uint32_t> px(size_t(w) * size_t(h), argb);
    const auto bytes = imagetest::EncodePngArgb(w, h, px.data());
    return std::string(bytes.begin(), bytes.end());
  }
  void PutImage(const std::string& name, int w, int h) { files_.Put(name, Png(w, h)); }
  static std::string Stage(const std::string& name) {
    std::ifstream in(std::string(QV_CONTENT_STAGE) + "/" + name, std::ios::binary);
    std::stringstream data;
    data << in.rdbuf();
    return data.str();
  }

  // The arcade screen in a modal of its own, as the arcade script builds it; answers the game.
  QMArcadeGame* Start() {
    screen_ = new TModalWindow;
    screen_->SetName("scripts/arcadegame.lua");
    wm_->PushModal(screen_);
    std::string code = "MakeDialog { name = 'thegame',\n";
    auto text = [&](const std::string& name) {
      code += "  Text { name = '" + name + "', x = 0, y = 540, w = 125, h = 20, label = '#-' },\n";
    };
    for (int i = 1; i <= 12; ++i) text("SearchItem" + std::to_string(i));
    for (int i = 0; i < 3; ++i) text("hintled" + std::to_string(i));
    for (const char* name : {"arcadescore", "arcadetimer", "searchOverlay", "testingmodetext", "currentsprite"})
      text(name);
    code += "  ArcadeGame { name = 'puzzleWindow', x = 0, y = 0, w = 800, h = 520 },\n}\n";
    wm_->RunScriptString(screen_, code.c_str());
    game_ = static_cast<QMArcadeGame*>(screen_->FindChild("puzzleWindow", -1));
    EXPECT_TRUE(game_ && game_->IsKindOf(QMArcadeGame::ClassId()));
    return game_;
  }
  // A saved round in the profile: slot texts, group members still to find, level, time, hints.
  void SaveRound(const std::vector<std::string>& slots, const std::string& multiples = "", int level = 1,
                 float minutes = 10, int hints = 1, int score = 0) {
    QMUserManager* users = Users();
    for (int i = 0; i < 12; ++i) users->SetSearchItem(i, i < int(slots.size()) ? slots[size_t(i)].c_str() : "");
    users->SetSearchItem(13, multiples.c_str());
    users->SetSearchItem(14, "Saved Game");
    users->SetArcadeLevel(level);
    users->SetArcadeTime(minutes);
    users->SetArcadeHintsLeft(hints);
    users->SetArcadeScore(score);
  }

  // Time passes on the virtual clock; the top modal's tasks and the platform's run once.
  void Advance(uint32_t ms) {
    clock_->Advance(ms);
    if (TWindow* top = wm_->GetTopModal())
      if (top->IsKindOf(TModalWindow::ClassId())) static_cast<TModalWindow*>(top)->UpdateTasks(0);
    (*platform_)->GetTaskList()->Update(0);
  }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) Advance(16);
  }
  // The mixer runs and the main thread hears of finished sounds, as the event pump does.
  void Mix() {
    TSoundManager* sound = (*platform_)->GetSoundManager();
    sound->Update(true);
    sound->DispatchFinished();
  }

  TText* Label(const std::string& name) { return TText::Cast(screen_->FindChild(name.c_str(), -1)); }
  std::string LabelText(const std::string& name) {
    TText* label = Label(name);
    return label ? label->GetText().CStr() : "(missing)";
  }
  ArcadeSearchItem* Item(const std::string& name) {
    for (auto& item : *game_->GetSceneItems())
      if (item->mName == name.c_str()) return item.get();
    return nullptr;
  }
  std::vector<ArcadeSearchItem*> Listed() {
    std::vector<ArcadeSearchItem*> out;
    for (auto& item : *game_->GetSceneItems())
      if (item->mState == kItemListed || item->mState == kItemGroupMember) out.push_back(item.get());
    return out;
  }
  // A click at the centre of the item.
  bool Click(const ArcadeSearchItem* item) {
    return game_->OnMouseDown(TPoint{(item->mRect.left + item->mRect.right) / 2, (item->mRect.top + item->mRect.bottom) / 2});
  }
  bool ClickAt(int x, int y) { return game_->OnMouseDown(TPoint{x, y}); }
  bool Miss() { return ClickAt(790, 510); }
  // How many instances of the game's sound are playing.
  size_t Playing(const char* name) {
    auto sound = TSound::Find(str::Format("%s;1;1000", name));
    return sound && sound->GetData() ? sound->GetData()->instances.size() : 0;
  }
  void StopSounds() { (*platform_)->GetSoundManager()->StopGroup(-1); Mix(); }
  // The game-over panel on top, or null.
  TWindow* GameOverPanel() {
    TWindow* top = wm_->GetTopModal();
    return top && top != screen_ ? top->FindChild("gameoverwin", -1) : nullptr;
  }
  // What the panel shows: the message, the score and the rounds completed.
  std::vector<std::string> GameOverStats() {
    std::vector<std::string> out;
    if (TWindow* panel = GameOverPanel())
      for (const char* name : {"highscoretext", "scorevalue", "levelvalue"}) {
        TText* text = TText::Cast(panel->FindChild(name, -1));
        out.push_back(text ? text->GetText().CStr() : "(missing)");
      }
    return out;
  }
  std::string TopName() {
    TWindow* top = wm_->GetTopModal();
    return top ? top->GetName().CStr() : "(none)";
  }

  std::string helper_;  // the fixture's scenes script
  TModalWindow* menu_ = nullptr;
  TModalWindow* screen_ = nullptr;
  QMArcadeGame* game_ = nullptr;
};

}  // namespace arcadetest
