// Arcade rounds: the time table, round completion with the jingle and the curtain, levels, game
// over, the saved game, the keys, test mode and the portal.
#include <set>

#include "ArcadeFixture.h"
#include "gfx/TTexture.h"
#include "portal/TMsnZylomHandler.h"
#include "scripting/TLuaObjectWrapper.h"

namespace {

using arcadetest::ArcadeTest;

const std::vector<std::string> kRound = {"a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1", "i1", "j1", "ov1", "ov2"};
const std::vector<std::string> kRound2 = {"a2", "b2", "c2", "d2", "e2", "f2", "g2", "h2", "i2", "j2", "k2", "l2"};

class ArcadeRounds : public ArcadeTest {
 protected:
  // Finds every listed item, then lets the jingle end and the curtain close.
  void FinishRound() {
    for (ArcadeSearchItem* item : Listed()) ASSERT_TRUE(Click(item)) << item->mName.CStr();
    ASSERT_TRUE(game_->IsRoundComplete());
    EXPECT_FALSE(game_->IsTimerRunning());
    ASSERT_EQ(Playing("audio/sfx/sfx_find_all_objects_alt.ogg"), 1u);
    // The jingle (1.5 s) plays to its end on the null device; its end starts the curtain.
    for (int i = 0; i < 200 && game_->GetCurtainMode() != kCurtainClose; ++i) {
      Advance(16);
      Mix();
    }
    ASSERT_EQ(game_->GetCurtainMode(), kCurtainClose);
    EXPECT_EQ(CloseCurtain(), 34);
  }
  // Frames until the closing curtain starts the next round (or the game ends); answers how many.
  int CloseCurtain() {
    int frames = 0;
    while (frames < 60 && game_->GetCurtainMode() == kCurtainClose && wm_->GetTopModal() == screen_) {
      Frames(1);
      ++frames;
    }
    return frames;
  }
};

TEST_F(ArcadeRounds, TwoRoundsPlayThroughToAWin) {
  Start();
  EXPECT_EQ(game_->GetLevel(), 1);
  EXPECT_STREQ(game_->GetSceneKey().CStr(), "_s1_gameback");
  EXPECT_FLOAT_EQ(game_->GetTimeLeft(), 24.0f);
  Frames(2);
  game_->SetTimeLeft(5.5f);
  FinishRound();
  EXPECT_EQ(Users()->GetArcadeLevel(), 2);
  EXPECT_EQ(game_->GetLevel(), 2);
  EXPECT_STREQ(game_->GetSceneKey().CStr(), "_s2_gameback");
  EXPECT_FLOAT_EQ(game_->GetTimeLeft(), 17.5f);
  EXPECT_EQ(game_->GetItemsLeft(), 12);
  EXPECT_FALSE(game_->IsRoundComplete());
  EXPECT_TRUE(game_->IsTimerRunning());
  EXPECT_EQ(game_->GetCurtainMode(), kCurtainFadeOut);
  const int score = game_->GetScore() + game_->GetPendingScore();
  EXPECT_EQ(score, 12 * 150);

  FinishRound();
  // Level 3 is past the last one: won, without a third scene.
  EXPECT_STREQ(game_->GetSceneKey().CStr(), "_s2_gameback");
  EXPECT_EQ(GameOverStats(), (std::vector<std::string>{"The Arcade Is Cleared!", "3600", "2"}));
  EXPECT_EQ(Users()->GetArcadeLevel(), 1);
  EXPECT_EQ(Users()->GetLastArcadeLevel(), 3);
  EXPECT_EQ(Users()->GetArcadeScore(), 3600);
}

// A find's label flash (3 s) outlasts the jingle and the curtain. It ends with its round: the last
// find is struck out before the next round or the game-over panel, and no flash of the old round
// strikes out the new round's labels once the reset game clock catches up with it.
TEST_F(ArcadeRounds, LabelFlashesEndWithTheirRound) {
  auto struck = [&] {
    int n = 0;
    for (int slot = 1; slot <= QMArcadeGame::kSlots; ++slot)
      n += !Label("SearchItem" + std::to_string(slot))->GetChildren().empty();
    return n;
  };
  Start();
  Frames(2);
  FinishRound();
  ASSERT_EQ(game_->GetLevel(), 2);
  EXPECT_EQ(game_->GetRunner().GetCount(), 0u);
  EXPECT_EQ(struck(), 0);
  Frames(4000 / 16);
  EXPECT_EQ(struck(), 0) << "nothing found yet in this round";

  FinishRound();
  ASSERT_FALSE(GameOverStats().empty());
  EXPECT_EQ(struck(), QMArcadeGame::kSlots) << "every find struck out under the panel, the last one too";
}

TEST(ArcadeTimeTable, MinutesAddedByLevel) {
  struct Case {
    int level;
    float minutes;
  } cases[] = {{2, 12}, {5, 12}, {6, 10}, {12, 6}, {18, 3}, {24, 1}, {30, 0}, {35, 0}, {36, 0}, {-5, 12}, {-7, 0}};
  for (const Case& c : cases) EXPECT_EQ(QMArcadeGame::RoundMinutes(c.level), c.minutes) << c.level;
}

TEST_F(ArcadeRounds, RunningOutOfTimeEndsTheGameWithEveryPointCounted) {
  SaveRound(kRound2, "", 2, 0.01f, 1, 500);
  Start();
  ASSERT_TRUE(Click(Item("a2")));
  ASSERT_EQ(game_->GetPendingScore(), 150);
  Advance(1000);
  EXPECT_EQ(GameOverStats(), (std::vector<std::string>{"Time Is Up!", "650", "1"}));
  EXPECT_EQ(game_->GetPendingScore(), 0);
  EXPECT_EQ(Users()->GetArcadeScore(), 650);
  EXPECT_EQ(Users()->GetArcadeLevel(), 1);
  EXPECT_EQ(Users()->GetSearchItem(14), "");
  // The game-over screen above stops the game's clock.
  const float left = game_->GetTimeLeft();
  Advance(5000);
  EXPECT_EQ(game_->GetTimeLeft(), left);
}

// Under "Time Is Up!" the game's clock reads the time run out, whether it ran down or a second miss
// took the last seconds at once.
struct TimeUpCase {
  const char* how;
  float seconds;
  bool secondMiss;
  const char* before;  // the clock while the game runs
};

class ClockAtTimeUp : public ArcadeRounds, public ::testing::WithParamInterface<TimeUpCase> {};

TEST_P(ClockAtTimeUp, ReadsZeroUnderTheGameOverPanel) {
  const TimeUpCase& c = GetParam();
  SaveRound(kRound, "", 1, c.seconds / 60);
  Start();
  Frames(2);
  ASSERT_EQ(LabelText("arcadetimer"), c.before);
  if (c.secondMiss) {
    ASSERT_TRUE(Miss());
    ASSERT_TRUE(Miss());
    Advance(16);
  } else {
    Advance(3000);
  }
  const std::vector<std::string> stats = GameOverStats();
  ASSERT_FALSE(stats.empty()) << "no game-over panel";
  EXPECT_EQ(stats[0], "Time Is Up!");
  EXPECT_EQ(LabelText("arcadetimer"), "00:00");
}

INSTANTIATE_TEST_SUITE_P(Arcade, ClockAtTimeUp,
                         ::testing::Values(TimeUpCase{"RanDown", 2.5f, false, "00:02"},
                                           TimeUpCase{"SecondMiss", 16.5f, true, "00:16"}),
                         [](const auto& info) { return std::string(info.param.how); });

// A miss that the clock cannot pay (twenty seconds left, thirty owed) has run it out before any
// tick charged it: Escape opens no pause screen and the save refuses the round, which ends at the
// next tick.
class ClockRunOutByAMiss : public ArcadeRounds, public ::testing::WithParamInterface<bool> {};

TEST_P(ClockRunOutByAMiss, NeitherPausesNorSavesTheRound) {
  const bool escape = GetParam();
  SaveRound(kRound, "", 1, 20.0f / 60);
  Start();
  Frames(2);
  ASSERT_TRUE(Miss());
  if (escape) {
    EXPECT_TRUE(game_->OnKeyDown(27, 0));
    EXPECT_EQ(wm_->GetTopModal(), screen_) << "paused: " << TopName();
  } else {
    Run("saved = SaveGameState()");
    EXPECT_EQ(Text("saved"), "false");
    EXPECT_STREQ(Users()->GetSearchItem(14).CStr(), "") << "saved";
  }
  Advance(16);
  const std::vector<std::string> stats = GameOverStats();
  ASSERT_FALSE(stats.empty()) << "no game-over panel";
  EXPECT_EQ(stats[0], "Time Is Up!");
  EXPECT_EQ(LabelText("arcadetimer"), "00:00");
}

INSTANTIATE_TEST_SUITE_P(Arcade, ClockRunOutByAMiss, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Escape" : "PauseButtonSave"; });

// A saved round with no time left, or less than the curtain takes to open, runs out as it resumes:
// "Time Is Up!" shows over its scene (the curtain gone) with the saved score on the panel and on the
// game's own score display.
struct ResumedTimeUp {
  const char* how;
  float seconds;  // saved time left
  const char* golden;
};

class ResumedRoundRunsOut : public ArcadeRounds, public ::testing::WithParamInterface<ResumedTimeUp> {};

TEST_P(ResumedRoundRunsOut, ShowsItsSceneAndScoreUnderTimeIsUp) {
  const ResumedTimeUp& c = GetParam();
  files_.Put("gameobjects/s1_gameback.png", Png(800, 520, 0xFFE0E0E0u));
  std::vector<std::string> slots = kRound;
  slots[1] = "b1~";
  SaveRound(slots, "", 1, c.seconds / 60, 1, 1050);
  Start();
  for (int i = 0; i < 120 && GameOverPanel() == nullptr; ++i) Frames(1);
  EXPECT_EQ(GameOverStats(), (std::vector<std::string>{"Time Is Up!", "1050", "0"}));
  EXPECT_EQ(LabelText("arcadescore"), "001050");
  EXPECT_EQ(LabelText("arcadetimer"), "00:00");
  EXPECT_EQ(game_->GetCurtainLevel(), 0.0f) << "the curtain still hides the scene";
  if (c.golden) {
    gametest::DrawOnBlack(wm_);
    EXPECT_TRUE(gametest::BackBufferMatches(c.golden));
  }
}

INSTANTIATE_TEST_SUITE_P(Arcade, ResumedRoundRunsOut,
                         ::testing::Values(ResumedTimeUp{"NoTimeLeft", 0, "arcade_timeup_resumed.png"},
                                           ResumedTimeUp{"TimeOverdrawn", -12, nullptr},
                                           ResumedTimeUp{"UnderASecond", 0.5f, nullptr}),
                         [](const auto& info) { return std::string(info.param.how); });

TEST_F(ArcadeRounds, SaveAndRestoreMidRound) {
  SaveRound(kRound, "", 1, 12, 2, 100);
  Start();
  ASSERT_TRUE(Click(Item("b1")));
  ASSERT_TRUE(Click(Item("ov1")));  // ov2 overlaps: found too
  Frames(3);
  ASSERT_TRUE(Miss());
  const float time = game_->GetTimeLeft();
  const int score = game_->GetScore() + game_->GetPendingScore();
  Run("SaveGameState()");
  EXPECT_EQ(Users()->GetSearchItem(14), "Saved Game");
  EXPECT_EQ(Users()->GetSearchItem(1), "b1~");
  EXPECT_EQ(Users()->GetArcadeScore(), score);
  EXPECT_NEAR(Users()->GetArcadeTime(), time - 0.5f, 1e-4);  // the pending penalty is charged
  EXPECT_EQ(Users()->GetArcadeHintsLeft(), 2);

  // A new screen restores the round.
  wm_->DoPopModal(screen_->GetIdString());
  wm_->DeleteDeferred();
  Start();
  EXPECT_EQ(Users()->GetSearchItem(14), "");
  EXPECT_EQ(game_->GetItemsLeft(), 9);
  EXPECT_EQ(game_->GetScore(), score);
  EXPECT_EQ(game_->GetHintsLeft(), 2);
  EXPECT_NEAR(game_->GetTimeLeft(), time - 0.5f, 1e-4);
  EXPECT_EQ(Item("b1")->mState, kItemFound);
  EXPECT_EQ(Item("ov2")->mState, kItemFound);
  EXPECT_EQ(Item("a1")->mState, kItemListed);
  EXPECT_EQ(Item("k1")->mState, kItemIdle);
  // Found items are not drawn; the labels of found slots are struck out.
  std::set<TTexture*> drawn;
  for (auto& sprite : game_->GetScene()->GetChildren()) drawn.insert(sprite->GetTexture().get());
  for (const char* name : {"b1", "ov1", "ov2"})
    EXPECT_EQ(drawn.count(game_->GetAssets().GetTexture(Item(name)->mImage).get()), 0u) << name;
  EXPECT_EQ(drawn.count(game_->GetAssets().GetTexture(Item("a1")->mImage).get()), 1u);
  EXPECT_EQ(Label("SearchItem2")->GetChildren().size(), 1u);
  EXPECT_EQ(Label("SearchItem1")->GetChildren().size(), 0u);
  EXPECT_STREQ(game_->GetSlotText(2).CStr(), "b1~");
  EXPECT_EQ(game_->GetCurtainMode(), kCurtainFadeOut);
}

TEST_F(ArcadeRounds, RestoringAFinishedRoundClosesTheCurtainAndStartsTheNext) {
  std::vector<std::string> done;
  for (const std::string& name : kRound) done.push_back(name + "~");
  SaveRound(done, "", 2, 8);  // saved after the round's end: the level is the next one
  Start();
  EXPECT_EQ(game_->GetItemsLeft(), 0);
  EXPECT_EQ(game_->GetCurtainMode(), kCurtainClose);
  EXPECT_EQ(CloseCurtain(), 34);
  EXPECT_EQ(game_->GetLevel(), 2);
  // The clock ran while the curtain closed.
  EXPECT_NEAR(game_->GetTimeLeft(), 20.0f - 34 * 16 / 60000.0f, 1e-4);
  EXPECT_EQ(game_->GetItemsLeft(), 12);
}

TEST_F(ArcadeRounds, ASavedTextNamingAnUnknownItemIsSkipped) {
  std::vector<std::string> slots = kRound;
  slots[0] = "nosuchitem";
  slots[1] = "alsonothing~";
  SaveRound(slots);
  Start();
  EXPECT_EQ(game_->GetItemsLeft(), 10);
  ASSERT_TRUE(Click(Item("c1")));
  EXPECT_EQ(game_->GetItemsLeft(), 9);
}

TEST_F(ArcadeRounds, GroupMembersRestoreWithTheirSlotAndCountDown) {
  // "grp" has members m1 and m2 in scene 1 (registered by the multiples script).
  files_.Put("scripts/multiples.lua", "ArcadeMultiple = { grp = { 'a1', 'b1' } }");
  std::vector<std::string> slots = {"grp_m2", "c1", "d1"};
  SaveRound(slots, "a1,b1,");
  Start();
  EXPECT_EQ(Item("a1")->mState, kItemGroupMember);
  EXPECT_EQ(Item("a1")->mSlot, 1);
  EXPECT_EQ(game_->GetItemsLeft(), 4);
  const std::string left = game_->GetMultiplesLeft().CStr();
  EXPECT_TRUE(left == "a1,b1," || left == "b1,a1,") << left;
  ASSERT_TRUE(Click(Item("a1")));
  EXPECT_STREQ(game_->GetSlotText(1).CStr(), "grp_m1");
  EXPECT_STREQ(game_->GetSlotKey(1).CStr(), "grp_m1");
  EXPECT_STREQ(game_->GetMultiplesLeft().CStr(), "b1,");
  ASSERT_TRUE(Click(Item("b1")));
  EXPECT_STREQ(game_->GetSlotText(1).CStr(), "grp_m1~");
  EXPECT_EQ(game_->GetItemsLeft(), 2);
  EXPECT_EQ(game_->GetPendingScore(), 300);
}

TEST_F(ArcadeRounds, AMissingJingleClosesTheCurtainAtOnce) {
  files_.Remove("audio/sfx/sfx_find_all_objects_alt.ogg");
  SaveRound(kRound, "", 1, 10);
  Start();
  for (ArcadeSearchItem* item : Listed()) ASSERT_TRUE(Click(item));
  EXPECT_EQ(game_->GetCurtainMode(), kCurtainClose);
  EXPECT_EQ(CloseCurtain(), 34);
  EXPECT_EQ(game_->GetLevel(), 2);
  EXPECT_TRUE(game_->IsTimerRunning());
}

TEST_F(ArcadeRounds, AModalAboveTheGameFreezesItsClockTimerAndRecharge) {
  SaveRound(kRound, "", 1, 10, 1);
  Start();
  Frames(2);
  const float time = game_->GetTimeLeft();
  const float recharge = game_->GetHintRecharge();
  // Escape opens the pause screen above the game.
  EXPECT_TRUE(game_->OnKeyDown(27, 0));
  EXPECT_EQ(TopName(), "scripts/ui/pause.lua");
  Advance(60000);
  Frames(10);
  EXPECT_EQ(game_->GetTimeLeft(), time);
  EXPECT_EQ(game_->GetHintRecharge(), recharge);
  EXPECT_FALSE(game_->OnKeyDown(uint8_t(-128), 0)) << "arrows belong to test mode";
}

TEST_F(ArcadeRounds, TestModeRunsNoTimerAndWalksTheItemsPlainAndFull) {
  Users()->SetCurrentGameMode(2);
  for (const auto& item : arcadetest::SceneItems(1)) PutImage("gameobjects/s1/" + item.name + "_gameobj_full.png", 30, 30);
  Start();
  EXPECT_TRUE(game_->IsTestMode());
  EXPECT_FALSE(game_->AcceptsClicks());
  EXPECT_EQ(LabelText("SearchItem1"), "TEST!");
  EXPECT_TRUE(Label("testingmodetext")->HasFlag(kWindowVisible));
  const float time = game_->GetTimeLeft();
  Advance(5000);
  EXPECT_EQ(game_->GetTimeLeft(), time);

  // Up is the byte 128, read as -128: the first press after a scene change shows the item plain.
  ASSERT_TRUE(game_->IsSceneChanged());
  ASSERT_TRUE(game_->OnKeyDown(128, 0));
  EXPECT_EQ(game_->mCurrentItem, 0u);
  ASSERT_EQ(game_->GetScene()->GetChildren().size(), 1u);
  EXPECT_EQ(game_->GetScene()->GetChildren()[0]->GetTexture()->GetWidth(), 20);
  ASSERT_TRUE(game_->OnKeyDown(128, 0));  // the same item, full
  EXPECT_EQ(game_->mCurrentItem, 0u);
  EXPECT_EQ(game_->GetScene()->GetChildren()[0]->GetTexture()->GetWidth(), 30);
  ASSERT_TRUE(game_->OnKeyDown(128, 0));  // the next item, plain
  EXPECT_EQ(game_->mCurrentItem, 1u);
  EXPECT_EQ((*game_->GetSceneItems())[0]->mImage.Find("_full"), -1);
  ASSERT_TRUE(game_->OnKeyDown(129, 0));  // Down from plain: full of the same
  ASSERT_TRUE(game_->OnKeyDown(129, 0));  // then back to the previous
  EXPECT_EQ(game_->mCurrentItem, 0u);
  // Right and Left change the scene.
  ASSERT_TRUE(game_->OnKeyDown(131, 0));
  EXPECT_STREQ(game_->GetSceneKey().CStr(), "_s2_gameback");
  ASSERT_TRUE(game_->OnKeyDown(130, 0));
  EXPECT_STREQ(game_->GetSceneKey().CStr(), "_s1_gameback");
}

TEST_F(ArcadeRounds, HintAndSaveDoNothingOnceTheGameIsGone) {
  SaveRound(kRound, "", 1, 10, 1);
  Start();
  Users()->SetSearchItem(14, "");
  wm_->DoPopModal(screen_->GetIdString());
  wm_->DeleteDeferred();
  game_ = nullptr;
  EXPECT_EQ(QMArcadeGame::GetCurrent(), nullptr);
  Run("ShowArcadeHint(); SaveGameState()");
  EXPECT_EQ(Users()->GetSearchItem(14), "");
  Advance(100);  // the timer left with its game
}

TEST_F(ArcadeRounds, ARoundNeedsOnlyTheItemsTheListHolds) {
  // Six of the sixteen items may not be listed: ten fill the list, and ten finds end the round.
  files_.Put("scripts/searchhelper.lua",
             helper_ + "ExcludeItems = { a1 = 1, b1 = 1, c1 = 1, d1 = 1, e1 = 1, f1 = 1 }");
  Start();
  EXPECT_EQ(game_->GetItemsLeft(), 10);
  ASSERT_EQ(Listed().size(), 10u);
  for (ArcadeSearchItem* item : Listed()) ASSERT_TRUE(Click(item));
  EXPECT_TRUE(game_->IsRoundComplete());
}

TEST_F(ArcadeRounds, ASceneWithNothingToFindEndsTheGame) {
  files_.Put("scripts/searchhelper.lua", helper_ + "ExcludeItems = { a1 = 1, b1 = 1, c1 = 1, d1 = 1, e1 = 1, f1 = 1, "
                                                   "g1 = 1, h1 = 1, i1 = 1, j1 = 1, k1 = 1, l1 = 1, m1 = 1, n1 = 1, "
                                                   "ov1 = 1, ov2 = 1 }");
  Start();
  EXPECT_EQ(logs_.Count("nothing to find"), 1);
  EXPECT_EQ(GameOverStats(), (std::vector<std::string>{"Time Is Up!", "0", "0"}));
}

TEST_F(ArcadeRounds, AGameWithoutScenesEndsAtOnce) {
  files_.Put("scripts/searchhelper.lua", "PuzzleOrder = { '_none_gameback' }");
  Start();
  EXPECT_EQ(logs_.Count("no scene"), 1);
  EXPECT_EQ(GameOverStats(), (std::vector<std::string>{"Time Is Up!", "0", "0"}));
}

// The texts the portal bridge posted to the host window, as one run of bytes.
std::string HostBytes(HWND host) {
  std::string bytes;
  MSG msg;
  while (PeekMessageA(&msg, host, 0, 0, PM_REMOVE)) {
    if (msg.message != WM_USER) continue;
    for (uint32_t word : {uint32_t(msg.wParam), uint32_t(msg.lParam)})
      for (int i = 0; i < 4; ++i) bytes.push_back(char((word >> (8 * i)) & 0xFF));
  }
  return bytes;
}

LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

TEST_F(ArcadeRounds, InMsnModeGameOverSubmitsTheScoreAndAMenuRequestLeaves) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HostProc;
  wc.lpszClassName = "ArcadeTestHost";
  RegisterClassA(&wc);
  HWND host = CreateWindowExA(0, "ArcadeTestHost", "host", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(host);
  platform_->impl()->mExternalWindowParent = host;
  EnableMsnMode();
  GameSettings().msn = true;
  SaveRound(kRound, "", 1, 0.001f, 1, 70);
  Start();
  HostBytes(host);
  Advance(500);
  EXPECT_TRUE(GameOverPanel());
  const std::string posted = HostBytes(host);
  EXPECT_NE(posted.find("ScoreSubmit(\"<game><score>70</score>"), std::string::npos) << posted;

  // The panel's way out leaves for the menu, taking the game with it.
  QuitToMainMenu();
  EXPECT_FALSE(wm_->IsModal(screen_));
  wm_->DeleteDeferred();
  // A second game: the host asks for the menu, and the game's next frame goes there.
  Start();
  Frames(1);
  MsnZoneHostCommand(1);
  Frames(1);
  EXPECT_FALSE(wm_->IsModal(screen_));
  platform_->impl()->mExternalWindowParent = nullptr;
  DestroyWindow(host);
}

}  // namespace
