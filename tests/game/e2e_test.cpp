// The whole sample game from a first start, driven like a player through the game main's own
// event pump: the main menu, a new player with a typed name, Play, and the rounds of the arcade
// played by clicking every listed item in the scene. Frames of the menu and of the first round
// are compared with stored images.
#include "GameRunFixture.h"
#include "QMArcadeGame.h"
#include "ui/TButton.h"
#include "ui/TText.h"

namespace gametest {
namespace {

class WholeGame : public GameRun {
 protected:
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
};

TEST_F(WholeGame, FirstStartNewPlayerPlayAndFindEveryItemOfTheFirstRounds) {
  int presents = 0;
  golden::Image menu, roundStart;
  std::string typed;
  int wait = 0;
  QMArcadeGame* game = nullptr;
  int firstRoundItems = 0, clicks = 0, roundsPlayed = 0, struck = 0;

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
      {"every item of the first two rounds found",
       [&] {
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
         if (roundsPlayed == 2) return true;
         const auto left = ToFind(game);
         if (!game->AcceptsClicks() || left.empty() || ++wait % 20) return false;
         ++clicks;
         Click(ItemCentre(game, left.front()));
         return false;
       },
       [] {}},
  };
  RunGame(steps, 20000);

  EXPECT_EQ(typed, "Ada");
  EXPECT_EQ(Users()->GetNumUsers(), 1);
  EXPECT_EQ(Users()->GetCurrentUserName(), str("Ada"));
  ASSERT_EQ(menu.width, 800);
  EXPECT_TRUE(Matches(menu, "e2e_main_menu.png"));
  ASSERT_EQ(roundStart.width, 800);
  EXPECT_TRUE(Matches(roundStart, "e2e_round_start.png"));
  EXPECT_GT(firstRoundItems, 0);
  EXPECT_EQ(roundsPlayed, 2);
  EXPECT_GT(struck, 0);
}

}  // namespace
}  // namespace gametest
