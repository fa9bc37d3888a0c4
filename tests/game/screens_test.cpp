// The sample content's menu screens run through the real window script with the game's types:
// each builds the windows its code looks up, and the new-player dialog shows OK only with a name.
#include "GameMain.h"
#include "GameWindowFixture.h"
#include "QMInfoWindow.h"
#include "QMPopupNav.h"
#include "ui/TSlider.h"
#include "ui/TText.h"
#include "sound/TSoundManager.h"

namespace gametest {
namespace {

class ScreensTest : public GameWindowTest {
 protected:
  void SetUp() override {
    GameWindowTest::SetUp();
    RegisterGameScriptFunctions(L);  // the menu asks whether the game ships a list of other games
    wm_->RegisterWindowType("Slider", TSlider::GetCreator());
    wm_->RegisterWindowType("PopUpNavWindow", QMPopupNav::GetCreator());
    wm_->RegisterWindowType("IntroWindow", QMIntro::GetCreator());
    for (const char* name : {"scripts/ui/menustyle.lua", "scripts/mainmenu.lua", "scripts/options.lua",
                             "scripts/chooseplayer.lua", "scripts/newplayer.lua", "scripts/credits.lua",
                             "scripts/quitverify.lua", "scripts/ui/question.lua", "scripts/player.lua",
                             "scripts/ui/popupnav.lua", "scripts/ui/intro.lua", "credits/credits.txt"})
      files_.Put(name, ReadContent(name));
    Users();
  }
  TWindow* Open(const char* script) {
    script_->DoLuaFile(script);
    return dialog_;
  }
  // The intro stays for a moment, then gives way: the platform's own pump on the moving clock.
  void PastTheIntro() {
    for (int i = 0; i < 60 && std::string(wm_->GetTopModal()->GetName().CStr()) == "intro"; ++i) {
      clock_->Advance(100);
      TPlatformEvent event{};
      (*platform_)->GetEvent(&event);
      wm_->HandleEvent(event);
    }
  }
};

struct ScreenCase {
  const char* script;
  TClassId (*type)();
  const char* window;
  std::vector<const char*> children;
};

TEST_F(ScreensTest, EachScreenBuildsTheWindowsItsCodeLooksUp) {
  const ScreenCase cases[] = {
      {"scripts/mainmenu.lua", &TMainMenu::ClassId, "menu",
       {"welcome", "userName", "changeplayer", "moregames", "help", "hiscores", "quit"}},
      {"scripts/mainmenu.lua", &QMPopupNav::ClassId, "navPanel", {"navsound", "navscreen"}},
      {"scripts/options.lua", &TOptions::ClassId, "optionswin",
       {"fullscreen", "mutebox", "sfxlevelslider", "musiclevelslider", "done"}},
      {"scripts/chooseplayer.lua", &TChoosePlayer::ClassId, "chooser", {"button0", "button9", "ok", "new"}},
      {"scripts/newplayer.lua", &TCustomTextEdit::ClassId, "TextEdit", {}},
      {"scripts/credits.lua", &TCredits::ClassId, "creditswin", {}},
  };
  for (const ScreenCase& c : cases) {
    dialog_->DeleteChildren();
    TWindow* w = Open(c.script)->FindChild(c.window, -1);
    ASSERT_TRUE(w && w->IsKindOf(c.type())) << c.script;
    for (const char* child : c.children) EXPECT_TRUE(w->FindChild(child, -1)) << c.script << " " << child;
  }
}

TEST_F(ScreensTest, ThePlayerChoiceShowsOneRowPerPlayer) {
  QMUserManager* users = Users();
  for (const char* name : {"Ada", "Bo"}) users->CreateNewUser(name);
  Open("scripts/chooseplayer.lua");
  EXPECT_TRUE(Shown(dialog_->FindChild("button1", -1)));
  EXPECT_FALSE(Shown(dialog_->FindChild("button2", -1)));
  EXPECT_EQ(std::string(TText::Cast(dialog_->FindChild("playername1", -1))->GetText().CStr()), "Bo");
  EXPECT_EQ(Number("GetCurrentSelectedUser()"), 1) << "the current player is chosen";
}

TEST_F(ScreensTest, TheNewPlayerDialogShowsOkOnlyWithAName) {
  Open("scripts/newplayer.lua");
  auto* edit = static_cast<TCustomTextEdit*>(dialog_->FindChild("TextEdit", -1));
  EXPECT_EQ(std::string(edit->GetText().CStr()), "Your name");
  EXPECT_FALSE(Shown(dialog_->FindChild("ok", -1)));
  edit->OnUnicodeChar("A");
  EXPECT_EQ(std::string(edit->GetText().CStr()), "A");
  EXPECT_TRUE(Shown(dialog_->FindChild("ok", -1)));
}

// Each dialog that asks for a decision names the button Enter presses and, where it has one, the
// button Escape presses, as the modal window finds them among its visible buttons. The options have
// nothing to decline: Escape leaves them as Done does.
TEST_F(ScreensTest, DecisionDialogsAnswerEnterAndEscape) {
  Users()->CreateNewUser("Ada");
  const struct {
    const char* script;
    const char* prologue;
    const char* enter;
    const char* escape;
  } cases[] = {
      {"scripts/newplayer.lua", "", "ok", "cancel"},
      {"scripts/chooseplayer.lua", "", "ok", "cancel"},
      {"scripts/options.lua", "", "done", "done"},
      {"scripts/ui/question.lua", "gQuestion = { name = 'q', question = '#Sure?', yes = { 'y', 'ok' }, no = { 'n', 'cancel' } }",
       "y", "n"},
  };
  for (const auto& c : cases) {
    dialog_->DeleteChildren();
    if (*c.prologue) Run(c.prologue);
    Open(c.script);
    // The new player's OK shows once a name is typed.
    if (auto* edit = static_cast<TCustomTextEdit*>(dialog_->FindChild("TextEdit", -1))) edit->OnUnicodeChar("B");
    FindDefault keys;
    dialog_->ForEachChild(keys, false);
    EXPECT_EQ(keys.defaultButton ? std::string(keys.defaultButton->GetName().CStr()) : "", c.enter) << c.script;
    EXPECT_EQ(keys.cancelButton ? std::string(keys.cancelButton->GetName().CStr()) : "", c.escape) << c.script;
  }
}

TEST_F(ScreensTest, TheMainScriptOpensTheMenuWithItsMusicAsTheMainWindowAfterTheIntro) {
  files_.Put("scripts/mainloop.lua", ReadContent("scripts/mainloop.lua"));
  SoundFile("audio/music/menu.ogg");
  ASSERT_TRUE(script_->DoLuaFile("scripts/mainloop.lua"));
  ASSERT_TRUE(wm_->GetTopModal());
  EXPECT_EQ(std::string(wm_->GetTopModal()->GetName().CStr()), "intro");
  PastTheIntro();
  TWindow* top = wm_->GetTopModal();
  ASSERT_TRUE(top);
  EXPECT_EQ(std::string(top->GetName().CStr()), "mainmenu");
  TWindow* menu = top->FindChild("menu", -1);
  ASSERT_TRUE(menu && menu->IsKindOf(TMainMenu::ClassId()));
  EXPECT_TRUE(static_cast<TMainMenu*>(menu)->GetMusic());
  EXPECT_EQ((*platform_)->GetSoundManager()->GetActiveCount(), 1u) << "the menu music plays";
  EXPECT_TRUE(script_->IsYielded()) << "the main window waits for messages";
}

TEST_F(ScreensTest, TheMenuComesBackWhenAGameLeavesForIt) {
  files_.Put("scripts/mainloop.lua", ReadContent("scripts/mainloop.lua"));
  SoundFile("audio/music/menu.ogg");
  ASSERT_TRUE(script_->DoLuaFile("scripts/mainloop.lua"));
  PastTheIntro();
  ASSERT_EQ(std::string(wm_->GetTopModal()->GetName().CStr()), "mainmenu");
  // A game's "menu" pops every screen above the root, the menu's own too.
  QuitToMainMenu();
  for (int i = 0; i < 5; ++i) Send(kEventIdle);
  TWindow* top = wm_->GetTopModal();
  ASSERT_TRUE(top);
  EXPECT_EQ(std::string(top->GetName().CStr()), "mainmenu");
  EXPECT_TRUE(top->FindChild("play", -1));
  EXPECT_TRUE(script_->IsYielded()) << "the menu waits for messages again";
}

}  // namespace
}  // namespace gametest
