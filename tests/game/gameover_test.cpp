// The game-over panel filled by SetGameOverStats, as the game-over script and the arcade game call
// it, against the current player's best score on the real high-score client.
#include "GameWindowFixture.h"
#include "QMGameOver.h"
#include "gfx/TTexture.h"
#include "ui/TImage.h"
#include "ui/TText.h"

namespace gametest {
namespace {

// Fixture that builds a game-over panel of 800 × 600 with the children SetGameOverStats fills.
class GameOverTest : public GameWindowTest {
 protected:
  QMGameOver* Panel() {
    // Each call makes a new panel; the newest panel is the one SetGameOverStats writes to.
    auto* panel = Make<QMGameOver>(QMGameOver::GetCreator(), "{name = 'gameoverwin', w = 800, h = 600}");
    for (const char* name : {"highscoretext", "scorevalue", "levelvalue", "level"})
      Child(panel, TText::GetCreator(), name);
    Child(panel, TWindow::GetCreator(), "highscorebutton");
    Child(panel, TImage::GetCreator(), "overbackground");
    return panel;
  }
  // Reads a named child's text; the child must exist and be a text window.
  std::string TextOf(TWindow* panel, const char* name) {
    return TText::Cast(panel->FindChild(name, -1))->GetText().CStr();
  }
};

// One case: game mode, the player's best score in that mode, the score and level strings passed to
// the script, and whether the high-score button and the level texts are shown.
struct StatsCase {
  int mode;
  int best;  // the player's score entry; -1: none
  const char* score;
  const char* level;
  bool button;
  bool levelShown;
};

// From the cases: the button shows when the score reaches the best or there is no entry, so 400
// against 500 hides it while 500 and 501 show it; the level shows only in mode 1 and not for level
// "-1".
TEST_F(GameOverTest, StatsFollowTheModeTheBestScoreAndTheLevel) {
  const StatsCase cases[] = {
      {0, 500, "400", "3", false, false},  {0, 500, "500", "-1", true, false}, {0, 500, "501", "3", true, false},
      {1, 500, "499", "3", false, true},   {1, 500, "500", "-1", true, false}, {1, 500, "900", "0", true, true},
      {1, -1, "0", "3", true, true},
  };
  for (const StatsCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " best " << c.best << " score " << c.score << " level "
                                    << c.level);
    // A player of its own per case: the best score is the player's entry of the mode's table.
    QMUserManager* users = Users();
    // The user name comes from the case's index in the array, "P0" to "P6".
    users->CreateNewUser(str::Format("P%d", static_cast<int>(&c - cases)));
    users->SetCurrentGameMode(c.mode);
    // With best = -1 no entry is written, so the score 0 still shows the button.
    if (c.best >= 0) users->SetArcadeScore(c.best);
    Label("newhighscore", "New high score!");
    QMGameOver* panel = Panel();
    Run(std::string("SetGameOverStats('newhighscore', '") + c.score + "', '" + c.level + "')");
    EXPECT_EQ(TextOf(panel, "highscoretext"), "New high score!");
    EXPECT_EQ(TextOf(panel, "scorevalue"), c.score);
    EXPECT_EQ(Shown(panel->FindChild("highscorebutton", -1)), c.button);
    EXPECT_EQ(Shown(panel->FindChild("levelvalue", -1)), c.levelShown);
    EXPECT_EQ(Shown(panel->FindChild("level", -1)), c.levelShown);
    if (c.levelShown) {
      EXPECT_EQ(TextOf(panel, "levelvalue"), c.level);
    }
    // In mode 0 the background gets a texture of the panel's full 800 × 600 size; in mode 1 it
    // keeps none.
    std::shared_ptr<TTexture> back = TImage::Cast(panel->FindChild("overbackground", -1))->GetTexture();
    if (c.mode == 0) {
      ASSERT_TRUE(back);
      EXPECT_EQ(back->GetWidth(), 800);
      EXPECT_EQ(back->GetHeight(), 600);
    } else {
      EXPECT_FALSE(back) << "arcade play keeps the script's background";
    }
  }
}

// Only the newest panel receives the stats; once it is deleted, a call changes nothing and the
// script goes on to the next statement.
TEST_F(GameOverTest, TheNewestPanelTakesTheGlobalAndAGonePanelLeavesItDoingNothing) {
  Users();
  QMGameOver* first = Panel();
  QMGameOver* second = Panel();
  Run("SetGameOverStats('x', '12', '1')");
  EXPECT_EQ(TextOf(first, "scorevalue"), "");
  EXPECT_EQ(TextOf(second, "scorevalue"), "12");
  // The panel is taken out of the dialog before it is deleted.
  dialog_->RemoveChild(second);
  delete second;
  Run("SetGameOverStats('x', '13', '1') gAfter = 1");
  EXPECT_EQ(TextOf(first, "scorevalue"), "");
  EXPECT_EQ(Number("gAfter"), 1) << "the call ran without an error";
}

// The sample game-over script builds the panel from content files; with a story score of 70 it
// shows that score, hides the level and sets a background.
TEST_F(GameOverTest, TheSampleScriptBuildsThePanelAndFillsItInStoryPlay) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  users->NewSetStoryScore(70);
  // Registered so that the script can make a window of this type by name.
  wm_->RegisterWindowType("GameOver", QMGameOver::GetCreator());
  Label("newhighscore", "New high score!");
  // The scripts come from the content tree and the font and images from the staged assets, all
  // served through the test file store.
  for (const char* name : {"scripts/gameover.lua", "scripts/ui/menustyle.lua"}) files_.Put(name, ReadContent(name));
  for (const char* name : {"fonts/default.mvec", "ui/menu_button_normal.png", "ui/menu_button_pressed.png",
                           "ui/menu_button_over.png", "ui/panel_small.png"})
    files_.Put(name, ReadStaged(name));
  script_->DoLuaFile("scripts/gameover.lua");
  TWindow* panel = dialog_->FindChild("gameoverwin", -1);
  ASSERT_TRUE(panel && panel->IsKindOf(QMGameOver::ClassId()));
  for (const char* name : {"highscoretext", "scorevalue", "levelvalue", "level", "highscorebutton", "overbackground",
                           "done"})
    EXPECT_TRUE(panel->FindChild(name, -1)) << name;
  EXPECT_EQ(TextOf(panel, "highscoretext"), "New high score!");
  EXPECT_EQ(TextOf(panel, "scorevalue"), "70");
  EXPECT_FALSE(Shown(panel->FindChild("levelvalue", -1)));
  EXPECT_TRUE(TImage::Cast(panel->FindChild("overbackground", -1))->GetTexture());
  // The drawn frame is compared with a stored reference image.
  DrawAt(0);
  EXPECT_TRUE(FrameMatches("game_over_story.png"));
}

}  // namespace
}  // namespace gametest
