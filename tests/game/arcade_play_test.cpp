// Arcade play inside a round: clicks, finds, misses, hints, the clock and the score display.
#include "ArcadeFixture.h"

namespace {

using arcadetest::ArcadeTest;

TEST_F(ArcadeTest, ANewGameStartsLevelOneWithTwelveItemsAndTwentyFourMinutes) {
  QMArcadeGame* game = Start();
  ASSERT_TRUE(game);
  EXPECT_TRUE(game->AcceptsClicks());
  EXPECT_EQ(game->GetLevel(), 1);
  EXPECT_FLOAT_EQ(game->GetTimeLeft(), 24.0f);
  EXPECT_EQ(game->GetItemsLeft(), 12);
  EXPECT_EQ(Listed().size(), 12u);
  EXPECT_TRUE(game->IsTimerRunning());
  Frames(10);
  EXPECT_EQ(LabelText("arcadetimer"), "23:59");
  EXPECT_EQ(LabelText("arcadescore"), "000000");
}

}  // namespace
