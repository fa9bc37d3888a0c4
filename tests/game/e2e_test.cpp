// The whole sample game from a first start, driven like a player through the game main's own
// event pump: the main menu, a new player with a typed name confirmed with Enter, Play, and the
// rounds of the arcade played by clicking every listed item in the scene, up to the panel of the
// won game, its high scores, the menu again and Quit. Frames of the menu, the first round's start, three finds into
// it, the second round's start, the game-over panel and the high scores are compared with stored
// images. A shorter run leaves a lost game through "done".
#include "GameRunFixture.h"
#include "QMArcadeGame.h"
#include "net/TQvHiscores.h"
#include "ui/TButton.h"
#include "ui/TText.h"
#include "winshim/crt.h"

namespace gametest {
namespace {

class WholeGame : public GameRun {
 protected:
  void SetUp() override {
    // The platform's generator, the scenes and the items chosen follow the C library's sequence:
    // the same game whatever ran before in this process.
    winshim::crt_srand(1);
    GameRun::SetUp();
  }
  static bool Visible(TWindow* w) { return gamedrive::Visible(w); }
  static std::vector<ArcadeSearchItem*> ToFind(QMArcadeGame* game) { return gamedrive::ToFind(game); }
  static POINT ItemCentre(QMArcadeGame* game, const ArcadeSearchItem* item) { return gamedrive::ItemCentre(game, item); }
  // A first start: the menu (its frame kept in `menu` when asked for), Play, the new-player dialog
  // and the typed name confirmed with Enter; `typed` is what the text field held.
  std::vector<Step> FirstStart(const char* name, std::string& typed, golden::Image* menu = nullptr) {
    return {
        {"the main menu on screen",
         [this] { return Visible(Find("play")) && Shown(0) && ++wait_ > 30; },
         [this, menu] {
           if (menu) *menu = Screen();
           presents_ = Presents();
           Click(Centre(Find("play")));
         }},
        {"the new-player dialog, asked for on the first Play",
         [this] { return TopName() == "newplayer" && Find("TextEdit") && Shown(presents_); },
         [name] {
           for (const char* c = name; *c; ++c) winshim::testing::InjectChar(char32_t(*c));
         }},
        {"the name typed and OK offered, confirmed with Enter",
         [this, name, &typed] {
           TText* edit = TText::Cast(Find("TextEdit"));
           typed = edit ? edit->GetText().CStr() : "";
           return typed == name && Visible(Find("ok"));
         },
         [this] {
           wait_ = 0;
           winshim::testing::InjectKey(VK_RETURN, true, U'\r');
           winshim::testing::InjectKey(VK_RETURN, false);
         }},
    };
  }
  // The menu back on top, with the game gone, then its Quit, confirmed; the last step waits for the program's
  // own shutdown, which takes every window away.
  std::vector<Step> MenuAndQuit(bool& gameGone) {
    return {
        {"the main menu back on top",
         [this] { return TopName() == "mainmenu" && Visible(Find("quit")) && Shown(0); },
         [this, &gameGone] {
           gameGone = QMArcadeGame::GetCurrent() == nullptr;
           Click(Centre(Find("quit")));
         }},
        {"the quit question", [this] { return TopName() == "quitverify" && Visible(Find("quityes")) && Shown(0); },
         [this] { Click(Centre(Find("quityes"))); }},
        {"the program closing on Quit", [this] { return wm_->GetTopModal() == nullptr; }, [] {}},
    };
  }
  static std::string TextOf(TWindow* w) {
    TText* text = TText::Cast(w);
    return text ? text->GetText().CStr() : "";
  }

  int wait_ = 0, presents_ = 0;
};

TEST_F(WholeGame, FirstStartNewPlayerPlayAndEveryRoundToTheWin) {
  golden::Image menu, roundStart, secondStart;
  std::string typed;
  int& wait = wait_;
  QMArcadeGame* game = nullptr;
  int firstRoundItems = 0, clicks = 0, roundsPlayed = 0, struck = 0, struckAtTheEnd = 0, settle = 0;
  golden::Image threeFinds, gameOver, hiscores;
  std::string gameOverMessage, firstName, firstScore;
  bool underMenu = false, gameGone = false;

  std::vector<Step> steps = FirstStart("Ada", typed, &menu);
  const std::vector<Step> play = {
      {"the first round ready for clicks",
       [&] {
         game = QMArcadeGame::GetCurrent();
         if (!game || !game->IsSceneReady() || !game->AcceptsClicks() || ToFind(game).empty()) return false;
         // The scene settles: the curtain opens and the labels fade in.
         return ++wait > 120 && Shown(0);
       },
       [&] {
         roundStart = Screen();
         firstRoundItems = static_cast<int>(ToFind(game).size());
         wait = 0;
       }},
      {"every item found, round after round, up to the game-over panel",
       [&] {
         if (Visible(Find("gameoverwin"))) return true;
         game = QMArcadeGame::GetCurrent();
         if (!game) return false;
         if (game->IsRoundComplete()) {
           // Counted once, as the round ends.
           if (wait >= 0) {
             ++roundsPlayed;
             for (int slot = 1; slot <= 12; ++slot)
               if (TWindow* label = Find(("SearchItem" + std::to_string(slot)).c_str()))
                 struck += !label->GetChildren().empty();
             wait = -1;
           }
           return false;
         }
         if (wait < 0) wait = 0;
         ++wait;
         // The second round's start, once its scene has settled as the first one's did.
         if (roundsPlayed == 1 && secondStart.width == 0) {
           if (game->IsSceneReady() && game->AcceptsClicks() && !ToFind(game).empty() && ++settle > 120 &&
               Shown(0))
             secondStart = Screen();
           return false;
         }
         // Three finds into the first round, once their flashes are over.
         if (clicks == 3 && threeFinds.width == 0) {
           if (wait >= 90 && Shown(0)) threeFinds = Screen();
           return false;
         }
         const auto left = ToFind(game);
         if (!game->AcceptsClicks() || left.empty() || wait % 20) return false;
         ++clicks;
         Click(ItemCentre(game, left.front()));
         return false;
       },
       [&] {
         gameOver = Screen();
         gameOverMessage = TextOf(Find("highscoretext"));
         // The list of the last round, under the panel: every find struck out, the last one too.
         if (TWindow* arcade = wm_->GetTopModal()->GetParent())
           for (int slot = 1; slot <= QMArcadeGame::kSlots; ++slot)
             if (TWindow* label = arcade->FindChild(("SearchItem" + std::to_string(slot)).c_str(), -1))
               struckAtTheEnd += !label->GetChildren().empty();
         wait = 0;
         Click(Centre(Find("highscorebutton")));
       }},
      {"the high scores over the main menu",
       [&] { return Visible(Find("hiscores")) && Visible(Find("name1")) && Shown(0) && ++wait > 30; },
       [&] {
         hiscores = Screen();
         firstName = TextOf(Find("name1"));
         firstScore = TextOf(Find("score1"));
         TWindow* below = wm_->GetTopModal()->GetParent();
         underMenu = below && std::string(below->GetName().CStr()) == "mainmenu";
         Click(Centre(Find("back")));
       }},
  };
  const std::vector<Step> leave = MenuAndQuit(gameGone);
  steps.insert(steps.end(), play.begin(), play.end());
  steps.insert(steps.end(), leave.begin(), leave.end());
  RunGame(steps, 100000);

  EXPECT_EQ(typed, "Ada");
  EXPECT_EQ(Users()->GetNumUsers(), 1);
  EXPECT_EQ(Users()->GetCurrentUserName(), str("Ada"));
  ASSERT_EQ(menu.width, 800);
  EXPECT_TRUE(CloseToGolden(menu, "e2e_main_menu.png"));
  ASSERT_EQ(roundStart.width, 800);
  EXPECT_TRUE(CloseToGolden(roundStart, "e2e_round_start.png"));
  EXPECT_GT(firstRoundItems, 0);
  ASSERT_EQ(threeFinds.width, 800);
  EXPECT_TRUE(CloseToGolden(threeFinds, "e2e_three_finds.png"));
  EXPECT_EQ(roundsPlayed, 2);
  ASSERT_EQ(secondStart.width, 800);
  EXPECT_TRUE(CloseToGolden(secondStart, "e2e_round2_start.png"));
  EXPECT_GT(struck, 0);
  ASSERT_EQ(gameOver.width, 800);
  EXPECT_TRUE(CloseToGolden(gameOver, "e2e_game_over.png"));
  EXPECT_EQ(gameOverMessage, "The Arcade Is Cleared!");
  EXPECT_EQ(struckAtTheEnd, QMArcadeGame::kSlots);
  ASSERT_EQ(hiscores.width, 800);
  EXPECT_TRUE(CloseToGolden(hiscores, "e2e_hiscores.png"));
  EXPECT_EQ(firstName, "Ada");
  EXPECT_EQ(firstScore, "3600");
  EXPECT_TRUE(underMenu) << "the scores open over the menu, so Back lands there";
  EXPECT_TRUE(gameGone);
  // The profile, read back from the user folder the game saved: the finished game, no saved
  // round, and the best score at the top of the local list.
  EXPECT_EQ(Users()->GetNumUsers(), 1);
  EXPECT_EQ(Users()->GetCurrentUserName(), str("Ada"));
  EXPECT_EQ(Users()->GetArcadeScore(), 3600);
  EXPECT_EQ(Users()->GetLastArcadeLevel(), 3);
  EXPECT_EQ(Users()->GetArcadeLevel(), 1);
  EXPECT_EQ(Users()->GetSearchItem(14), "");
  Users()->SetCurrentGameMode(1);
  char name[64] = "";
  int score = 0;
  ASSERT_TRUE(Users()->GetHiscores()->GetScoreEntry(true, 0, nullptr, name, sizeof name, nullptr, &score, nullptr, 0));
  EXPECT_STREQ(name, "Ada");
  EXPECT_EQ(score, 3600);
}

// A lost game left through "done": the time runs out in the first round, the panel's "done" ends
// the game and the menu comes back (leaving a game takes the menu's window too, so the main
// script must open it again), and Quit still ends the program.
TEST_F(WholeGame, DoneOnTheGameOverPanelReturnsToTheMenu) {
  std::string typed, message;
  QMArcadeGame* game = nullptr;
  bool gameGone = false;
  std::vector<Step> steps = FirstStart("Bo", typed);
  const std::vector<Step> play = {
      {"the first round running",
       [&] {
         game = QMArcadeGame::GetCurrent();
         return game && game->AcceptsClicks() && game->IsTimerRunning() && ++wait_ > 30;
       },
       // The last second of the game clock.
       [&] { game->SetTimeLeft(1.0f / 60); }},
      {"the panel of the lost game",
       [&] { return Visible(Find("gameoverwin")) && Visible(Find("done")) && Shown(0); },
       [&] {
         message = TextOf(Find("highscoretext"));
         Click(Centre(Find("done")));
       }},
  };
  const std::vector<Step> leave = MenuAndQuit(gameGone);
  steps.insert(steps.end(), play.begin(), play.end());
  steps.insert(steps.end(), leave.begin(), leave.end());
  RunGame(steps, 3000);

  EXPECT_EQ(message, "Time Is Up!");
  EXPECT_TRUE(gameGone);
  EXPECT_EQ(Users()->GetCurrentUserName(), str("Bo"));
  EXPECT_EQ(Users()->GetArcadeLevel(), 1);
  EXPECT_EQ(Users()->GetLastArcadeLevel(), 1);
  EXPECT_EQ(Users()->GetSearchItem(14), "");
}

}  // namespace
}  // namespace gametest
