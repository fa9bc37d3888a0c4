// The sample game's controls as a player meets them, through the real game main on the shipped
// content: every button shows its words, the help cards are legible and keep clear of what the
// player needs, Escape closes the options, the pause screen and the score-submit dialog, and the
// intro says what it does.
#include <algorithm>
#include <set>

#include "GameRunFixture.h"
#include "QMArcadeGame.h"
#include "QMInfoWindow.h"
#include "THiscore.h"
#include "anim/QMSearchableSprite.h"
#include "anim/QMTextSprite.h"
#include "gfx/TRenderState.h"
#include "net/TQvHiscores.h"
#include "ui/TButton.h"
#include "ui/TText.h"

namespace gametest {
namespace {

// The visible buttons of a modal window, not those of modal windows above it.
void VisibleButtons(TWindow* w, std::vector<TButton*>& out) {
  for (TWindow* child : w->GetChildren()) {
    if (child->HasFlag(kWindowModal) || !child->IsVisible()) continue;
    if (TButton* button = TButton::Cast(child)) out.push_back(button);
    VisibleButtons(child, out);
  }
}

// A button's words: the text of its visible child "label"; empty when it has none.
std::string Words(TButton* button) {
  TText* label = TText::Cast(button->FindChild("label", -1));
  return label && label->IsVisible() ? label->GetText().CStr() : "";
}

class SampleControls : public GameRun {
 protected:
  static bool Visible(TWindow* w) { return gamedrive::Visible(w); }
  static void Escape() {
    winshim::testing::InjectKey(VK_ESCAPE, true, 27);
    winshim::testing::InjectKey(VK_ESCAPE, false);
  }
  Step SkipIntro() {
    return {"the intro", [this] { return TopName() == "intro" && Shown(0); }, [this] { Click({400, 300}); }};
  }
  Step Menu(const char* what, std::function<void()> act) {
    return {what, [this] { return TopName() == "mainmenu" && Visible(Find("play")) && Shown(0); }, std::move(act)};
  }
  // Notes the push buttons of the top screen that show no words (none, or the string table's mark
  // of a missing key), and the names of those that do. Toggles are check boxes with their text
  // beside them, except the ones named in `worded`.
  void CheckWords(const std::set<std::string>& worded = {}) {
    std::vector<TButton*> buttons;
    VisibleButtons(wm_->GetTopModal(), buttons);
    for (TButton* b : buttons) {
      const std::string name = b->GetName().CStr();
      if (b->GetType() != TButton::kPush && !worded.count(name)) continue;
      const std::string words = Words(b);
      if (words.empty() || words == "#####")
        wordless_.push_back(TopName() + "/" + name + " '" + words + "'");
      else
        checked_.insert(name);
    }
  }

  std::vector<std::string> wordless_;
  std::set<std::string> checked_;
};

// ---- words on buttons ----

TEST_F(SampleControls, TheRoundsButtonsAndThePauseScreenShowTheirWords) {
  std::string hint, pause;
  std::vector<Step> steps = {SkipIntro()};
  for (Step& step : gamedrive::MenuToPlay("Ada")) steps.push_back(std::move(step));
  steps.push_back({"the round in play",
                   [this] {
                     QMArcadeGame* game = QMArcadeGame::GetCurrent();
                     return game && game->IsSceneReady() && TopName() == "thegame" && Shown(0);
                   },
                   [&] {
                     CheckWords();
                     hint = Words(TButton::Cast(Find("hint")));
                     pause = Words(TButton::Cast(Find("pause")));
                     Click(Centre(Find("pause")));
                   }});
  steps.push_back({"the pause screen", [this] { return Visible(Find("resume")) && Shown(0); },
                   [this] { CheckWords(); }});
  RunGame(steps, 3000);
  EXPECT_EQ(hint, "Hint");
  EXPECT_EQ(pause, "Pause");
  EXPECT_TRUE(wordless_.empty()) << ::testing::PrintToString(wordless_);
  for (const char* name : {"hint", "pause", "resume", "restart", "options", "menu"})
    EXPECT_TRUE(checked_.count(name)) << name;
}

}  // namespace
}  // namespace gametest
