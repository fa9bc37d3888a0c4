// The whole sample game from a first start, driven like a player through the game main's own
// event pump: the main menu, a new player with a typed name, Play, and the rounds of the arcade
// played by clicking every listed item in the scene, up to the panel of the won game. Frames of
// the menu, the first round's start, three finds into it and the game-over panel are compared
// with stored images.
#include "GameRunFixture.h"
#include "QMArcadeGame.h"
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
  static bool Visible(TWindow* w) { return w && w->HasFlag(kWindowVisible); }
  // The listed items of the running scene that are still to be found.
  static std::vector<ArcadeSearchItem*> ToFind(QMArcadeGame* game) {
    std::vector<ArcadeSearchItem*> out;
    if (ArcadeItemList* items = game->GetSceneItems())
      for (auto& item : *items)
        if (item->mState == kItemListed || item->mState == kItemGroupMember) out.push_back(item.get());
    return out;
  }
  // The centre of an item's clickable rectangle on the screen.
  static POINT ItemCentre(QMArcadeGame* game, const ArcadeSearchItem* item) {
    const TRect screen = game->GetScreenRect();
    return POINT{screen.left + (item->mRect.left + item->mRect.right) / 2,
                 screen.top + (item->mRect.top + item->mRect.bottom) / 2};
  }
  // A frame of the live game against a golden image: each channel within 8, at most 0.5% of the
  // pixels beyond that (the ambient animations' soft edges).
  static ::testing::AssertionResult Close(const golden::Image& frame, const char* name) {
    golden::Options options;
    options.tolerance = 8;
    options.maxBadPixels = 800 * 600 / 200;
    options.outputFolder = QV_GOLDEN_OUT;
    return golden::MatchesGolden(frame, std::string(QV_FIXTURES) + "/golden/" + name, options);
  }
};

TEST_F(WholeGame, FirstStartNewPlayerPlayAndEveryRoundToTheWin) {
  int presents = 0;
  golden::Image menu, roundStart;
  std::string typed;
  int wait = 0;
  QMArcadeGame* game = nullptr;
  int firstRoundItems = 0, clicks = 0, roundsPlayed = 0, struck = 0;
  golden::Image threeFinds, gameOver;
  std::string gameOverMessage;

  std::vector<Step> steps = {
      {"the main menu on screen",
       [&] { return Visible(Find("play")) && Shown(0) && ++wait > 30; },
       [&] {
         menu = Screen();
         presents = Presents();
         Click(Centre(Find("play")));
       }},
      {"the new-player dialog, asked for on the first Play",
       [&] { return TopName() == "newplayer" && Find("TextEdit") && Shown(presents); },
       [&] {
         for (char32_t c : std::u32string(U"Ada")) winshim::testing::InjectChar(c);
       }},
      {"the name typed and OK offered",
       [&] {
         TText* edit = TText::Cast(Find("TextEdit"));
         typed = edit ? edit->GetText().CStr() : "";
         return typed == "Ada" && Visible(Find("ok"));
       },
       [&] {
         wait = 0;
         Click(Centre(Find("ok")));
       }},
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
         TText* message = TText::Cast(Find("highscoretext"));
         gameOverMessage = message ? message->GetText().CStr() : "";
       }},
  };
  RunGame(steps, 100000);

  EXPECT_EQ(typed, "Ada");
  EXPECT_EQ(Users()->GetNumUsers(), 1);
  EXPECT_EQ(Users()->GetCurrentUserName(), str("Ada"));
  ASSERT_EQ(menu.width, 800);
  EXPECT_TRUE(Close(menu, "e2e_main_menu.png"));
  ASSERT_EQ(roundStart.width, 800);
  EXPECT_TRUE(Close(roundStart, "e2e_round_start.png"));
  EXPECT_GT(firstRoundItems, 0);
  ASSERT_EQ(threeFinds.width, 800);
  EXPECT_TRUE(Close(threeFinds, "e2e_three_finds.png"));
  EXPECT_EQ(roundsPlayed, 2);
  EXPECT_GT(struck, 0);
  ASSERT_EQ(gameOver.width, 800);
  EXPECT_TRUE(Close(gameOver, "e2e_game_over.png"));
  EXPECT_EQ(gameOverMessage, "The Arcade Is Cleared!");
  // The profile keeps the finished game.
  EXPECT_EQ(Users()->GetArcadeScore(), 3600);
  EXPECT_EQ(Users()->GetLastArcadeLevel(), 3);
}

}  // namespace
}  // namespace gametest
