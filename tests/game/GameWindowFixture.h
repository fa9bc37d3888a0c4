// The game's windows on the real stack: a full-screen dialog on the modal stack of the game
// fixture, windows made by the game's own creators from description tables run by the window
// script, and frames drawn by the software device.
#pragma once
#include "GameFixture.h"
#include "QMGameOver.h"
#include "TChoosePlayer.h"
#include "TCredits.h"
#include "TCustomTextEdit.h"
#include "TMainMenu.h"
#include "TOptions.h"

#include "app/TPlatform.h"
#include "display/TRenderer.h"
#include "files/TStringTable.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowStyle.h"

namespace gametest {

class GameWindowTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    dialog_ = new TModalWindow();
    dialog_->SetName("dialog");
    dialog_->SetSize(800, 600);
    wm_->PushModal(dialog_);
    for (const auto& [type, creator] : std::initializer_list<std::pair<const char*, TWindowCreator>>{
             {"MainMenu", TMainMenu::GetCreator()},
             {"GameOver", QMGameOver::GetCreator()},
             {"ChoosePlayerWindow", TChoosePlayer::GetCreator()},
             {"CreditsWindow", TCredits::GetCreator()},
             {"TextEdit", TCustomTextEdit::GetCreator()},
             {"OptionsWindow", TOptions::GetCreator()}})
      wm_->RegisterWindowType(type, creator);
  }
  // Runs a window description through the script's own constructors (MakeDialog { ... }) into the
  // dialog; answers the named window.
  TWindow* Describe(const std::string& dialog, const char* name) {
    Run("MakeDialog { " + dialog + " }");
    return dialog_->FindChild(name, -1);
  }
  // Real sound data under a name of the game's (the rendered click of the sample content).
  void SoundFile(const std::string& name) {
    static const std::string data = ReadStaged("sounds/click.ogg");
    ASSERT_FALSE(data.empty());
    files_.Put(name, data);
  }
  static std::string ReadStaged(const std::string& name) {
    std::ifstream in(std::string(QV_CONTENT_STAGE) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Builds a window as the script's type constructors do: creator, Init and PostCreate with the
  // description table.
  template <class T = TWindow>
  T* Make(TWindowCreator creator, const std::string& desc, TWindow* parent = nullptr) {
    Run("gTestDesc = " + desc);
    TLuaStackGuard guard(L);
    lua_getglobal(L, "gTestDesc");
    TLuaTable table(L);
    TWindowStyle style(&table);
    TWindow* w = creator();
    (parent ? parent : dialog_)->AddChild(w, true);
    w->Init(style);
    w->PostCreate(style);
    return static_cast<T*>(w);
  }
  // A child of the given type, named, at a place.
  TWindow* Child(TWindow* parent, TWindowCreator creator, const char* name, const char* extra = "") {
    return Make(creator, std::string("{name = '") + name + "', x = 10, y = 10, w = 100, h = 20" + extra + "}", parent);
  }
  static bool Shown(TWindow* w) { return w && w->HasFlag(kWindowVisible); }
  void Label(const char* label, const char* text) {
    if (TStringTable* strings = TPlatform::Get()->GetStringTable()) strings->Set(label, text);
  }

  // Moves the clock on and draws the modal stack into the back buffer over black.
  void DrawAt(unsigned ms) {
    clock_->Advance(ms);
    DrawOnBlack(wm_);
  }
  ::testing::AssertionResult FrameMatches(const char* file) { return BackBufferMatches(file); }

  TModalWindow* dialog_ = nullptr;
};

}  // namespace gametest
