// The whole sample game from a first start, driven like a player through the game main's own
// event pump: the main menu, a new player with a typed name confirmed with Enter, Play, and the
// rounds of the arcade played by clicking every listed item in the scene, up to the panel of the
// won game, its high scores, the menu again and Quit. Frames of the menu, the first round's start, three finds into
// it, the second round's start, the game-over panel and the high scores are compared with stored
// images. A shorter run leaves a lost game through "done"; another, from two stored players,
// deletes one in Change Player, leaves the help with Escape (no pause screen, no round) and visits
// the menu's help, credits and high scores. No run logs a script error or a display error.
#include <algorithm>

#include "GameRunFixture.h"
#include "HiscoreFixture.h"
#include "QMArcadeGame.h"
#include "QMInfoWindow.h"
#include "TCredits.h"
#include "THiscore.h"
#include "net/TQvHiscores.h"
#include "text/TTextLayout.h"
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
  void TearDown() override {
    EXPECT_EQ(ErrorLines(), "") << "the game logged script or display errors";
    GameRun::TearDown();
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
  std::string gameOverMessage, firstName, firstScore, modeLabel;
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
         modeLabel = TextOf(Find("story_arcade"));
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
  EXPECT_EQ(modeLabel, "Arcade") << "the heading names the table shown";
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
  std::string typed, message, levelLabel, levelValue;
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
         levelLabel = Visible(Find("level")) ? TextOf(Find("level")) : "";
         levelValue = Visible(Find("levelvalue")) ? TextOf(Find("levelvalue")) : "";
         Click(Centre(Find("done")));
       }},
  };
  const std::vector<Step> leave = MenuAndQuit(gameGone);
  steps.insert(steps.end(), play.begin(), play.end());
  steps.insert(steps.end(), leave.begin(), leave.end());
  RunGame(steps, 3000);

  EXPECT_EQ(message, "Time Is Up!");
  // The arcade's number is the rounds completed: none, when time ran out in the first.
  EXPECT_EQ(levelLabel, "Rounds cleared");
  EXPECT_EQ(levelValue, "0");
  EXPECT_TRUE(gameGone);
  EXPECT_EQ(Users()->GetCurrentUserName(), str("Bo"));
  EXPECT_EQ(Users()->GetArcadeLevel(), 1);
  EXPECT_EQ(Users()->GetLastArcadeLevel(), 1);
  EXPECT_EQ(Users()->GetSearchItem(14), "");
}

// The menu's other screens, from a start with two stored players, the current one with a score in
// each game mode: the other player ticked and deleted in Change Player, the menu greeting the one
// left; Escape in the help, which leaves it for the menu with neither a pause screen nor a round;
// every step of the help, the credits through a whole loop and on into the next, and the high
// scores: on the arcade's table (the mode last chosen before this start notwithstanding), with no
// other mode to step to, and in the online view, whose server closes every connection unanswered.
TEST_F(WholeGame, HelpCreditsAndHighScoresFromTheMenu) {
  // The profile, made by the manager as the game makes it, but without the game's scripts.
  const int modeScores[] = {120, 340, 560};
  QMUserManager::Create();
  ASSERT_EQ(QMUserManager::Instance()->CreateNewUser("Ada"), 0);
  for (int mode = 0; mode < 3; ++mode) {
    QMUserManager::Instance()->SetCurrentGameMode(mode);
    QMUserManager::Instance()->GetHiscores()->AddScore(modeScores[mode], true, "");
  }
  ASSERT_EQ(QMUserManager::Instance()->CreateNewUser("Cy"), 1);
  QMUserManager::Instance()->SetCurrentUser(0);
  QMUserManager::Destroy();
  // What making the profile logged is not the game's.
  logs_.Clear();
  qvtest::ScoreServer server;
  server.SetMisbehaviour(qvtest::Misbehaviour::CloseAtOnce);
  qvtest::WriteTextFile(folder_ + "/hiscoreserver.txt", server.HiscoreUrl() + "\r\n");

  unsigned helpSteps = 0, helpShown = 0, pressedAt = 0;
  int helpPresses = 0;
  float lastOffset = -1;
  int creditsLoop = 0, loopHeight = 0;
  std::vector<int> columnLines;
  golden::Image credits;
  std::string heading;
  std::vector<std::string> rows;
  int modeSteps = 0;
  std::string serverText, labelBack;
  bool serverTextWhole = false;
  golden::Image online;
  bool gameGone = false;
  auto screen = [this] { return dynamic_cast<THiscore*>(Find("hiscores")); };

  std::string greetedBefore, greetedAfter;
  bool welcomeAfter = false, pauseSeen = false, roundSeen = false;
  int menuPolls = 0;
  std::vector<Step> steps = {
      {"the main menu with the stored players",
       [this] { return TopName() == "mainmenu" && Visible(Find("changeplayer")) && Shown(0); },
       [&] {
         greetedBefore = TextOf(Find("userName"));
         Click(Centre(Find("changeplayer")));
       }},
      {"the player choice", [this] { return TopName() == "chooseplayer" && Visible(Find("button1")) && Shown(0); },
       [this] { Click(Centre(Find("button1"))); }},
      {"the other player ticked",
       [this] {
         TButton* row = TButton::Cast(Find("button1"));
         return row && row->IsOn() && Shown(0);
       },
       [this] { Click(Centre(Find("delete"))); }},
      {"the delete question", [this] { return TopName() == "deleteplayer" && Visible(Find("deleteyes")) && Shown(0); },
       [this] { Click(Centre(Find("deleteyes"))); }},
      {"the other player deleted", [this] { return !Visible(Find("button1")) && Shown(0); },
       [this] { Click(Centre(Find("ok"))); }},
      {"the menu greeting the player left",
       [this] { return TopName() == "mainmenu" && Visible(Find("help")) && Shown(0); },
       [&] {
         greetedAfter = TextOf(Find("userName"));
         welcomeAfter = Visible(Find("welcome")) && Visible(Find("userName"));
         Click(Centre(Find("help")));
       }},
      {"the help's first step", [this] { return TopName() == "infoPanel" && Visible(Find("nextButton")) && Shown(0); },
       [] {
         winshim::testing::InjectKey(VK_ESCAPE, true, 27);
         winshim::testing::InjectKey(VK_ESCAPE, false);
       }},
      {"the menu after Escape in the help, for a while",
       [&] {
         pauseSeen = pauseSeen || Find("pausescreen") != nullptr;
         roundSeen = roundSeen || QMArcadeGame::GetCurrent() != nullptr;
         return TopName() == "mainmenu" && Visible(Find("help")) && Shown(0) && ++menuPolls > 60;
       },
       [this] { Click(Centre(Find("help"))); }},
      {"every step of the help panel, then the menu again",
       [&] {
         auto* panel = dynamic_cast<QMInfoWindow*>(Find("helpPanel"));
         if (!panel) return helpSteps > 0 && TopName() == "mainmenu" && Shown(0);
         if (helpSteps == 0) helpSteps = panel->GetShownCount() + static_cast<unsigned>(panel->GetWaitingCount());
         helpShown = std::max(helpShown, panel->GetShownCount());
         // One press a step, once the step offers its way on (it hides the buttons as it begins).
         if (panel->GetShownCount() == pressedAt || !Shown(0)) return false;
         for (const char* button : {"nextButton", "closeButton"})
           if (Visible(Find(button))) {
             pressedAt = panel->GetShownCount();
             ++helpPresses;
             Click(Centre(Find(button)));
             break;
           }
         return false;
       },
       [this] { Click(Centre(Find("credits"))); }},
      {"the credits through a whole loop and a quarter into the next",
       [&] {
         // Not waiting for a quiet frame: the credits ask for one every 16 ms.
         auto* window = dynamic_cast<TCredits*>(Find("creditswin"));
         if (!window || Presents() == 0) return false;
         if (columnLines.empty()) {
           loopHeight = window->GetLoopHeight();
           for (int column = 0; column < 3; ++column)
             columnLines.push_back(window->GetColumnLayout(column)->GetLineCount());
         }
         const float offset = window->GetScrollOffset();
         if (offset < lastOffset) ++creditsLoop;
         lastOffset = offset;
         if (creditsLoop == 1 && offset >= static_cast<float>(loopHeight) / 4) return true;
         // A tenth of a second more a frame: the loop takes the credits' own time in fewer frames
         // (a longer leap would bring the pointer's hover message before every idle pass).
         clock_->Advance(100);
         return false;
       },
       [&] {
         credits = Screen();
         Click(Centre(Find("back")));
       }},
      {"the menu after the credits",
       [this] { return TopName() == "mainmenu" && Visible(Find("hiscores")) && Shown(0); },
       [this] { Click(Centre(Find("hiscores"))); }},
      {"the high scores",
       [&] { return screen() && Visible(Find("name1")) && Shown(0); },
       [&] {
         heading = TextOf(Find("story_arcade"));
         rows = ShownRows();
         for (const char* arrow : {"gamemodeleft", "gamemoderight"}) modeSteps += Visible(Find(arrow));
         Click(Centre(Find("global_local")));
       }},
      {"the online view, its server out of reach",
       [&] { return screen() && screen()->GetState() == THiscore::kServerError && Shown(0); },
       [&] {
         online = Screen();
         TText* status = TText::Cast(Find("serverstatus"));
         if (status) {
           serverText = status->GetText().CStr();
           TRect text;
           status->GetTextBounds(text);
           serverTextWhole = Visible(status) && text.top >= 0 && text.left >= 0 &&
                             text.bottom <= status->GetHeight() && text.right <= status->GetWidth();
         }
         Click(Centre(Find("global_local")));
       }},
      {"the scores of this computer again",
       [&] { return screen() && screen()->GetState() == THiscore::kLocal && Visible(Find("name1")) && Shown(0); },
       [&] {
         labelBack = TextOf(Find("story_arcade"));
         Click(Centre(Find("back")));
       }},
  };
  const std::vector<Step> leave = MenuAndQuit(gameGone);
  steps.insert(steps.end(), leave.begin(), leave.end());
  RunGame(steps, 3000);

  EXPECT_EQ(greetedBefore, "Ada");
  EXPECT_EQ(greetedAfter, "Ada") << "the player left is greeted by name";
  EXPECT_TRUE(welcomeAfter);
  EXPECT_EQ(Users()->GetNumUsers(), 1);
  EXPECT_EQ(Users()->GetCurrentUserName(), str("Ada"));
  EXPECT_FALSE(pauseSeen) << "Escape in the help paused nothing";
  EXPECT_FALSE(roundSeen) << "Escape in the help started no round";
  EXPECT_GE(helpSteps, 2u);
  EXPECT_EQ(helpShown, helpSteps) << "every step of the help was shown";
  EXPECT_EQ(helpPresses, static_cast<int>(helpSteps)) << "one press a step, the last one closing the panel";
  ASSERT_EQ(columnLines.size(), 3u);
  EXPECT_EQ(columnLines[1], columnLines[0]) << "the right column's rows pair with the left's";
  EXPECT_EQ(columnLines[2], columnLines[0]);
  ASSERT_EQ(credits.width, 800);
  EXPECT_TRUE(CloseToGolden(credits, "e2e_credits_second_loop.png"));
  EXPECT_EQ(heading, "Arcade");
  EXPECT_EQ(rows, std::vector<std::string>{"1. Ada 340"}) << "the arcade's table";
  EXPECT_EQ(modeSteps, 0) << "arrows to modes the sample does not play";
  EXPECT_EQ(serverText, "Unable to connect to server. Please try again later.");
  EXPECT_TRUE(serverTextWhole) << "the message fits its box";
  ASSERT_EQ(online.width, 800);
  EXPECT_TRUE(CloseToGolden(online, "e2e_hiscores_online.png"));
  EXPECT_EQ(labelBack, "Arcade");
  EXPECT_TRUE(gameGone);
}

}  // namespace
}  // namespace gametest
