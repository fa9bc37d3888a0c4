// The arcade screen's ambient effect through the game main: the screen script starts it in the
// game's animation window, the motes live and wander while a round is played, and the window they
// are drawn in lets every click through to the scene below it.
#include <cmath>
#include <limits>

#include "GameRunFixture.h"
#include "QMArcadeGame.h"
#include "anim/BSpriteWindow.h"
#include "particles/TParticleCollection.h"

namespace gametest {
namespace {

class ArcadeEffect : public GameRun {};

int LiveMotes(QMArcadeGame* game) { return game->GetAnimWindow()->GetParticles().GetCollection()->GetCount(); }

TEST_F(ArcadeEffect, MotesWanderOverTheSceneAndAFindUnderThemCounts) {
  QMArcadeGame* game = nullptr;
  BSpriteWindow* anim = nullptr;
  BSpriteWindow* runWindow = nullptr;
  TVec2 firstLocus, laterLocus;
  int motesAtStart = 0, motesLater = 0, wait = 0;
  TWindow* hitWindow = nullptr;
  ArcadeSearchItem* target = nullptr;
  float targetDistance = 0;
  int stateAfter = -1;

  std::vector<Step> steps = gamedrive::MenuToPlay("Ada");
  const std::vector<Step> play = {
      {"the round ready, its motes out",
       [&] {
         game = QMArcadeGame::GetCurrent();
         return game && game->IsSceneReady() && game->AcceptsClicks() && LiveMotes(game) > 0 && ++wait > 60;
       },
       [&] {
         anim = game->GetAnimWindow();
         runWindow = BSpriteWindow::GetRunAnimWindow();
         motesAtStart = LiveMotes(game);
         firstLocus = anim->GetLocus().value;
         wait = 0;
       }},
      {"the motes moved on; the listed item nearest them clicked",
       [&] { return ++wait > 120; },
       [&] {
         motesLater = LiveMotes(game);
         laterLocus = anim->GetLocus().value;
         float best = std::numeric_limits<float>::max();
         for (ArcadeSearchItem* item : gamedrive::ToFind(game)) {
           const POINT c = gamedrive::ItemCentre(game, item);
           const float d = std::hypot(float(c.x) - laterLocus.x, float(c.y) - laterLocus.y);
           if (d < best) best = d, target = item;
         }
         targetDistance = best;
         const POINT c = gamedrive::ItemCentre(game, target);
         TWindow* top = gamedrive::Windows()->GetTopModal();
         TPoint local{c.x, c.y};
         top->ScreenToLocal(local);
         hitWindow = top->FindWindowAt(local, -1);
         gamedrive::Click(c);
         wait = 0;
       }},
      {"the click processed", [&] { return ++wait > 10; },
       [&] { stateAfter = target->mState; }},
  };
  steps.insert(steps.end(), play.begin(), play.end());
  RunGame(steps, 3000);

  ASSERT_NE(anim, nullptr);
  // The screen script ran the effect in the game's own animation window.
  EXPECT_EQ(runWindow, anim);
  EXPECT_GT(motesAtStart, 0);
  EXPECT_GT(motesLater, 0);
  EXPECT_GT(std::hypot(laterLocus.x - firstLocus.x, laterLocus.y - firstLocus.y), 20.0f);
  // The motes stay over the scene, above the list.
  for (const TVec2& p : {firstLocus, laterLocus}) {
    EXPECT_GE(p.x, 0);
    EXPECT_LE(p.x, 800);
    EXPECT_GE(p.y, 0);
    EXPECT_LT(p.y, 511);
  }
  ASSERT_NE(target, nullptr);
  // The effect's window lies over the item it was clicked through.
  EXPECT_EQ(hitWindow, anim) << "distance from the motes " << targetDistance;
  EXPECT_TRUE(stateAfter == kItemFound || stateAfter == kItemMemberFound) << stateAfter;
}

}  // namespace
}  // namespace gametest
