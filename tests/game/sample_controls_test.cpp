// The sample game's controls as a player meets them, through the real game main on the shipped
// content: every button shows its words, the menu's column has no gap, the help cards are legible
// and keep clear of what the player needs, the score-submit dialog frames its fields, Escape closes
// the options, the pause screen, the score-submit dialog, the help, the credits and the high scores
// (the help without pausing anything), and the intro says what it does.
#include <algorithm>
#include <cstdlib>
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

// ---- help ----

bool Overlap(const TRect& a, const TRect& b) {
  return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

std::string Describe(const TRect& r) {
  return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
         std::to_string(r.bottom) + ")";
}

// A drawn piece of a help card: its rectangle on the screen, and its words when it is a text.
struct Piece {
  std::string text;  // a text sprite's text
  bool isText = false;
  TRect rect;
};

// The pieces below a sprite, drawn under the parent's record, in drawing order.
void Pieces(TSprite* sprite, const TRenderState& parent, std::vector<Piece>& out) {
  for (const auto& child : sprite->GetChildren()) {
    if (!child->IsVisible()) continue;
    Piece p;
    child->GetScreenRect(p.rect, parent, 0);
    if (child->IsKindOf(QMTextSprite::ClassId())) {
      p.isText = true;
      p.text = static_cast<QMTextSprite*>(child.get())->GetText().CStr();
    }
    if (child->GetTexture()) out.push_back(p);
    Pieces(child.get(), child->GetState().Combine(parent), out);
  }
}

// One help step as it showed: the card's rectangle, its text, the rest it shows (a pointer and what
// it points at), the step buttons offered with their words, and the menu's buttons beneath.
struct HelpStep {
  std::string card;
  TRect cardRect;
  std::vector<std::string> texts;
  std::vector<TRect> others;
  std::vector<std::pair<std::string, TRect>> stepButtons, menuButtons;
};

TEST_F(SampleControls, EveryHelpCardIsLegibleAndKeepsClearOfTheButtons) {
  const char* const cards[] = {"welcomeCard", "listCard", "hintsCard"};
  std::vector<HelpStep> shown;
  // The step has settled: its card is fully shown and its buttons are offered.
  auto settled = [this, &shown, &cards] {
    if (TopName() != "infoPanel" || !Shown(0) || shown.size() >= 3) return false;
    auto* info = dynamic_cast<QMInfoWindow*>(Find("helpPanel"));
    const auto card = info && info->GetRoot() ? info->GetRoot()->FindNamedChild(cards[shown.size()]) : nullptr;
    const bool forward = Visible(Find(shown.size() < 2 ? "nextButton" : "closeButton"));
    return card && card->GetState().opacity >= 1.0f && forward;
  };
  auto record = [this, &shown, &cards] {
    HelpStep step;
    step.card = cards[shown.size()];
    auto* info = dynamic_cast<QMInfoWindow*>(Find("helpPanel"));
    const std::shared_ptr<TSprite> card = info->GetRoot()->FindNamedChild(step.card.c_str());
    const TRenderState screen(TVec2(0, 0), 1.0f, 1.0f, 0);
    card->GetScreenRect(step.cardRect, screen, 0);
    std::vector<Piece> pieces;
    Pieces(card.get(), card->GetState().Combine(screen), pieces);
    // The card's text lies on the card; anything else lies off it.
    for (const Piece& p : pieces) {
      const TRect& r = p.rect;
      const TRect& c = step.cardRect;
      if (p.isText && r.left >= c.left && r.right <= c.right && r.top >= c.top && r.bottom <= c.bottom)
        step.texts.push_back(p.text);
      else
        step.others.push_back(r);
    }
    for (const char* name : {"prevButton", "nextButton", "closeButton"})
      if (TButton* b = TButton::Cast(Find(name)); b && b->IsVisible()) step.stepButtons.push_back({Words(b), b->GetScreenRect()});
    std::vector<TButton*> menu;
    VisibleButtons(wm_->GetTopModal()->GetParentModal(), menu);
    for (TButton* b : menu) step.menuButtons.push_back({b->GetName().CStr(), b->GetScreenRect()});
    shown.push_back(step);
  };
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu",
           [this] {
             // A player, so that the greeting and Change Player show above the column.
             Run("CreateNewUser('Ada'); SetWelcomeName()");
             Click(Centre(Find("help")));
           }),
  };
  for (const char* forward : {"nextButton", "nextButton", "closeButton"})
    steps.push_back({"a help step settled", settled, [this, record, forward] {
                       record();
                       Click(Centre(Find(forward)));
                     }});
  steps.push_back(Menu("the menu after Close", [] {}));
  RunGame(steps, 3000);

  ASSERT_EQ(shown.size(), 3u);
  const TRect frame(0, 0, 800, 600);
  for (const HelpStep& s : shown) {
    SCOPED_TRACE(s.card);
    ASSERT_EQ(s.texts.size(), 1u) << "every card has its text on it";
    EXPECT_FALSE(s.texts[0].empty());
    std::vector<TRect> all = s.others;
    all.push_back(s.cardRect);
    for (const TRect& r : s.others) EXPECT_FALSE(Overlap(r, s.cardRect)) << "the card covers what it points at " << Describe(r);
    for (const TRect& r : all) {
      EXPECT_TRUE(r.left >= frame.left && r.top >= frame.top && r.right <= frame.right && r.bottom <= frame.bottom)
          << Describe(r);
      for (const auto& [words, button] : s.stepButtons) EXPECT_FALSE(Overlap(r, button)) << "step button " << words;
      for (const auto& [name, button] : s.menuButtons) EXPECT_FALSE(Overlap(r, button)) << "menu button " << name;
    }
    std::set<std::string> words;
    for (const auto& [word, button] : s.stepButtons) {
      EXPECT_FALSE(word.empty() || word == "#####") << "a step button without words";
      words.insert(word);
      for (const auto& [name, menuButton] : s.menuButtons)
        EXPECT_FALSE(Overlap(button, menuButton)) << "step button " << word << " on menu button " << name;
    }
    EXPECT_EQ(words.size(), s.stepButtons.size()) << "the step buttons offered look alike";
    EXPECT_GE(s.menuButtons.size(), 8u) << "the column, Change Player and Shortcuts beneath";
  }
  EXPECT_EQ(shown[1].others.size(), 2u) << "the list card's pointer and the sample it points at";
  EXPECT_EQ(shown[2].stepButtons.size(), 2u) << "the last step offers Back and Close";
}

// ---- the score-submit dialog ----

// The dialog opened from the high scores: its buttons, the "Remember me" toggle too, show their
// words, and Cancel and Escape close it again (it takes no close message of its own).
TEST_F(SampleControls, TheScoreSubmitDialogShowsItsWordsAndCancelAndEscapeCloseIt) {
  auto submitOpen = [this] { return dynamic_cast<THiscoreSubmit*>(wm_->GetTopModal()) != nullptr; };
  auto scoresOnTop = [this] { return dynamic_cast<THiscore*>(Find("hiscores")) != nullptr; };
  bool closedByCancel = false, closedByEscape = false;
  golden::Image frame;
  struct Field {
    std::string name;
    TRect rect;
    std::string text;
  };
  std::vector<Field> fields;
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu",
           [this] {
             // A player with a score to send.
             Run("CreateNewUser('Ada'); SetWelcomeName()");
             QMUserManager::Instance()->GetHiscores()->AddScore(4321, true, "");
             Click(Centre(Find("hiscores")));
           }),
      {"the high scores", [&] { return scoresOnTop() && Visible(Find("submit")) && Shown(0); },
       [this] { Click(Centre(Find("submit"))); }},
      {"the submit dialog", [&] { return submitOpen() && Visible(Find("submitcancel")) && Shown(0); },
       [&] {
         CheckWords({"remember"});
         frame = Screen();
         for (const char* name : {"nameedit", "accountedit", "passedit"}) {
           TText* field = TText::Cast(Find(name));
           fields.push_back({name, field ? field->GetScreenRect() : TRect(), field ? field->GetText().CStr() : "?"});
         }
         Click(Centre(Find("submitcancel")));
       }},
      {"the high scores after Cancel", [&] { return !submitOpen() && scoresOnTop() && Shown(0); },
       [&] {
         closedByCancel = true;
         Click(Centre(Find("submit")));
       }},
      {"the submit dialog again", [&] { return submitOpen() && Shown(0); }, [] { Escape(); }},
      {"the high scores after Escape", [&] { return !submitOpen() && scoresOnTop() && Shown(0); },
       [&] { closedByEscape = true; }},
  };
  RunGame(steps, 3000);
  EXPECT_TRUE(closedByCancel);
  EXPECT_TRUE(closedByEscape);
  EXPECT_TRUE(wordless_.empty()) << ::testing::PrintToString(wordless_);
  for (const char* name : {"submittoserver", "submitcancel", "remember"}) EXPECT_TRUE(checked_.count(name)) << name;
  // Every field, the empty ones too, shows where to click: a frame whose edge, just outside the
  // field, stands out from the board beside it.
  ASSERT_EQ(frame.width, 800);
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1].text, "") << "no account stored";
  EXPECT_EQ(fields[2].text, "");
  auto differs = [&frame](POINT a, POINT b) {
    int most = 0;
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(frame.At(a.x, a.y)[c] - frame.At(b.x, b.y)[c]));
    return most > 40;
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    ASSERT_GT(f.rect.Width(), 0);
    const int midY = (f.rect.top + f.rect.bottom) / 2, midX = (f.rect.left + f.rect.right) / 2;
    const POINT board{f.rect.right + 24, midY};
    EXPECT_TRUE(differs({f.rect.left - 3, midY}, board)) << "left edge";
    EXPECT_TRUE(differs({f.rect.right + 2, midY}, board)) << "right edge";
    EXPECT_TRUE(differs({midX, f.rect.top - 3}, board)) << "top edge";
    EXPECT_TRUE(differs({midX, f.rect.bottom + 2}, board)) << "bottom edge";
  }
}

// ---- Escape ----

// Escape leaves the options (Done) and the pause screen (Resume). The round opens the pause screen
// on Escape too: the same press must not close it again. Each step after an Escape waits for the
// screen it brings back, and the pause screen must stay a while: the run stops there otherwise.
// Once resumed, the round takes the keys again: Escape pauses it as often as the player likes.
TEST_F(SampleControls, EscapeClosesTheOptionsAndThePauseScreen) {
  int wait = 0;
  auto optionsUp = [this] { return TopName() == "options" && Visible(Find("done")) && Shown(0); };
  auto pauseUp = [this, &wait] {
    const bool up = TopName() != "options" && Visible(Find("resume")) && Shown(0);
    wait = up ? wait + 1 : 0;
    return up && wait > 20;
  };
  auto roundUp = [this] {
    QMArcadeGame* game = QMArcadeGame::GetCurrent();
    return game && game->IsSceneReady() && game->AcceptsClicks() && TopName() == "thegame" && Shown(0);
  };
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu", [this] { Click(Centre(Find("options"))); }),
      {"the options over the menu", optionsUp,
       [this] {
         CheckWords();
         Escape();
       }},
  };
  std::vector<Step> play = gamedrive::MenuToPlay("Ada");
  play.front().what = "the menu after Escape";
  steps.insert(steps.end(), play.begin(), play.end());
  const std::vector<Step> rest = {
      {"the round in play", roundUp, [] { Escape(); }},
      {"the pause screen, opened with Escape", pauseUp, [this] { Click(Centre(Find("options"))); }},
      {"the options over the pause screen", optionsUp, [] { Escape(); }},
      {"the pause screen after Escape", pauseUp, [] { Escape(); }},
      {"the round after Escape", roundUp, [this] { Click(Centre(Find("pause"))); }},
      {"the pause screen, opened with its button", pauseUp, [] { Escape(); }},
      {"the round after another Escape", roundUp, [] { Escape(); }},
      {"the pause screen, opened with Escape once more", pauseUp, [] { Escape(); }},
      {"the round, paused and resumed by keys alone", roundUp, [] {}},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  RunGame(steps, 4000);
  EXPECT_TRUE(wordless_.empty()) << ::testing::PrintToString(wordless_);
}

// Escape leaves the help, the credits and the high scores for the menu. The help's window opens
// the pause screen on Escape, as a panel inside a round does: over the menu there is no round, so
// neither a pause screen nor a round may follow, however long the menu then stays.
TEST_F(SampleControls, EscapeLeavesTheHelpTheCreditsAndTheHighScoresForTheMenu) {
  bool pauseSeen = false, roundSeen = false;
  std::vector<std::string> left;
  int wait = 0;
  // Notes, on every poll, any pause screen or round; true once the menu is back on top.
  auto menuBack = [&](const char* screen) {
    return [&, screen] {
      pauseSeen = pauseSeen || Find("pausescreen") != nullptr;
      roundSeen = roundSeen || QMArcadeGame::GetCurrent() != nullptr;
      if (TopName() != "mainmenu" || !Visible(Find("play")) || !Shown(0)) return false;
      if (std::find(left.begin(), left.end(), screen) == left.end()) left.push_back(screen);
      return ++wait > 60;
    };
  };
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu", [this] { Click(Centre(Find("help"))); }),
      {"the help's first step", [this] { return TopName() == "infoPanel" && Visible(Find("nextButton")) && Shown(0); },
       [] { Escape(); }},
      {"the menu after Escape in the help", menuBack("help"),
       [&] {
         wait = 0;
         Click(Centre(Find("credits")));
       }},
      {"the credits", [this] { return TopName() == "credits" && Visible(Find("back")) && Presents() > 0; },
       [] { Escape(); }},
      {"the menu after Escape in the credits", menuBack("credits"),
       [&] {
         wait = 0;
         Click(Centre(Find("hiscores")));
       }},
      {"the high scores", [this] { return Find("hiscores") && Visible(Find("back")) && Shown(0); }, [] { Escape(); }},
      {"the menu after Escape in the high scores", menuBack("hiscores"), [] {}},
  };
  RunGame(steps, 4000);
  EXPECT_EQ(left, (std::vector<std::string>{"help", "credits", "hiscores"}));
  EXPECT_FALSE(pauseSeen) << "a pause screen over the menu";
  EXPECT_FALSE(roundSeen) << "a round without a player";
  EXPECT_EQ(Users()->GetNumUsers(), 0);
}

// ---- the menu ----

// The shipped game has no list of other games: the menu hides More Games, and Quit takes its row,
// so the column's rows follow one another evenly.
TEST_F(SampleControls, TheMenuHidesMoreGamesAndItsColumnHasNoGap) {
  bool moreGames = true;
  std::vector<int> tops;
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu",
           [&] {
             moreGames = Visible(Find("moregames"));
             for (const char* name : {"play", "options", "help", "credits", "hiscores", "moregames", "quit"})
               if (TWindow* w = Find(name); Visible(w)) tops.push_back(w->GetScreenRect().top);
           }),
  };
  RunGame(steps, 3000);
  EXPECT_FALSE(moreGames);
  ASSERT_EQ(tops.size(), 6u);
  for (size_t i = 1; i < tops.size(); ++i) EXPECT_EQ(tops[i] - tops[i - 1], tops[1] - tops[0]) << "row " << i;
}

// ---- intro ----

// The intro moves on to the menu by itself, and its words say that a click or a key only hurries it.
TEST_F(SampleControls, TheIntroMovesOnByItselfAndSaysSo) {
  std::string words;
  uint32_t shownAt = 0, leftAt = 0;
  std::vector<Step> steps = {
      {"the intro", [this] { return TopName() == "intro" && Shown(0); },
       [&] {
         shownAt = clock_->Now();
         words = TText::Cast(Find("introcontinue"))->GetText().CStr();
       }},
      {"the menu, without any input",
       [this] {
         // Nothing happens meanwhile: the clock may move a little faster than a frame per event.
         clock_->Advance(84);
         return TopName() == "mainmenu" && Shown(0);
       },
       [&] { leftAt = clock_->Now(); }},
  };
  RunGame(steps, 3000);
  EXPECT_GE(leftAt - shownAt, 2400u) << "the intro stays a moment";
  EXPECT_NE(words.find("skip"), std::string::npos) << words;
  EXPECT_EQ(words.find("to begin"), std::string::npos) << words;
}

}  // namespace
}  // namespace gametest
