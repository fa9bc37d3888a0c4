// Arcade play inside a round: clicks, finds, misses, hints, the clock and the score display.
#include <set>

#include "ArcadeFixture.h"
#include "GameMain.h"
#include "app/TPlatformImpl.h"
#include "base/ConfigMap.h"
#include "support/golden.h"
#include "ui/TWindowStyle.h"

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

namespace {

using arcadetest::ArcadeTest;

// A round restored from the profile lists exactly the items named; the pair ov1/ov2 overlaps.
const std::vector<std::string> kRound = {"a1", "b1", "c1", "d1", "e1", "f1", "g1", "h1", "i1", "j1", "ov1", "ov2"};

TEST_F(ArcadeTest, ClickRectanglesAreHalfOpenAndEveryItemUnderThePointIsFound) {
  SaveRound(kRound);
  Start();
  const TRect r = Item("a1")->mRect;
  ASSERT_EQ(r, TRect(40, 40, 60, 60));
  struct Case {
    int x, y;
    bool hit;
  } cases[] = {
      {40, 50, true},   // left edge
      {50, 40, true},   // top edge
      {60, 50, false},  // right edge
      {50, 60, false},  // bottom edge
      {59, 59, true},
  };
  for (const Case& c : cases) {
    Item("a1")->mState = kItemListed;
    const int left = game_->GetItemsLeft();
    EXPECT_TRUE(ClickAt(c.x, c.y));
    EXPECT_EQ(Item("a1")->mState == kItemFound, c.hit) << c.x << "," << c.y;
    EXPECT_EQ(game_->GetItemsLeft(), c.hit ? left - 1 : left) << c.x << "," << c.y;
  }

  // Both overlapping items under one click are found and both score.
  const int pending = game_->GetPendingScore();
  EXPECT_TRUE(ClickAt(415, 315));
  EXPECT_EQ(Item("ov1")->mState, kItemFound);
  EXPECT_EQ(Item("ov2")->mState, kItemFound);
  EXPECT_EQ(game_->GetPendingScore(), pending + 2 * 150);
  EXPECT_EQ(game_->GetSlotText(11), "ov1~");
  EXPECT_EQ(game_->GetSlotText(12), "ov2~");
}

TEST_F(ArcadeTest, ClicksAreIgnoredUntilThePostCreateEnds) {
  // The game made by hand, before its description is read.
  screen_ = new TModalWindow;
  wm_->PushModal(screen_);
  game_ = new QMArcadeGame;
  screen_->AddChild(game_, false);
  Run("gDesc = { name = 'puzzleWindow' }");
  lua_getglobal(L, "gDesc");
  TLuaTable table(L);
  const TWindowStyle style(&table);
  game_->Init(style);
  EXPECT_FALSE(game_->OnMouseDown(TPoint{5, 5}));
  EXPECT_EQ(game_->GetPenaltySeconds(), 0.0f);
  game_->PostCreate(style);
  EXPECT_TRUE(game_->OnMouseDown(TPoint{5, 5}));
  EXPECT_EQ(game_->GetPenaltySeconds(), 30.0f);
}

TEST_F(ArcadeTest, AFindShowsTheEffectStrikesTheLabelAndScores) {
  SaveRound(kRound);
  Start();
  ASSERT_TRUE(Click(Item("b1")));
  EXPECT_EQ(Playing("audio/sfx/found_object.ogg"), 1u);
  EXPECT_EQ(Playing("audio/sfx/sfx_bonus_gain_alt_2.ogg"), 1u);
  EXPECT_TRUE(game_->GetEffects()->FindNamedChild("gameobjects/s1/b1_gameobj"));
  EXPECT_EQ(game_->GetPendingScore(), 150);
  TText* label = Label("SearchItem2");
  EXPECT_TRUE(label->GetChildren().empty());
  // The label flashes for 3 s, then the strike-out lies over it; the effect is gone after 4 s.
  Frames(3100 / 16);
  ASSERT_EQ(label->GetChildren().size(), 1u);
  EXPECT_EQ(label->GetChildren().front()->GetHeight(), label->GetHeight());
  Frames(1000 / 16);
  EXPECT_FALSE(game_->GetEffects()->FindNamedChild("gameobjects/s1/b1_gameobj"));
  EXPECT_EQ(game_->GetRunner().GetCount(), 0u);
  // The score display climbed 4 points a frame.
  EXPECT_EQ(game_->GetScore(), 150);
  EXPECT_EQ(LabelText("arcadescore"), "000150");
}

TEST_F(ArcadeTest, TheSceneItsEffectsAndTheCurtainAreDrawn) {
  files_.Put("gameobjects/s1_gameback.png", Png(800, 520, 0xFFE0E0E0u));
  SaveRound(kRound);
  Start();
  Frames(30);
  ASSERT_TRUE(Click(Item("c1")));
  Frames(30);  // the found item's image part faded
  // The curtain opens at 0.01 a frame: after 60 frames it still covers the scene at 0.4.
  EXPECT_NEAR(game_->GetCurtainLevel(), 0.4f, 1e-3);
  gametest::DrawOnBlack(wm_);
  EXPECT_TRUE(gametest::BackBufferMatches("arcade_curtain.png"));
}

// The shipped debugging aids (run at start in cheat mode) outline every listed item in red in the
// drawn scene; without them no item is outlined. The settings file has no say.
class DebugOutlines : public ArcadeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DebugOutlines, TheShippedDebugScriptOutlinesTheItems) {
  const bool debug = GetParam();
  RegisterGameScriptFunctions(L);
  SetConfig("SearchSprites", "1");
  if (debug) {
    files_.Put("scripts/debug.lua", gametest::ReadContent("scripts/debug.lua"));
    ASSERT_TRUE(script_->DoLuaFile("scripts/debug.lua"));
    EXPECT_EQ(Text("kQMDebug.enabled"), "true");
  }
  SaveRound(kRound);
  Start();
  Frames(120);  // the curtain open
  ASSERT_EQ(game_->GetCurtainMode(), kCurtainHidden);
  gametest::DrawOnBlack(wm_);
  const golden::Image frame = golden::BackBufferFrame();
  const auto red = [&](int x, int y) {
    const uint8_t* p = frame.At(x, y);
    return p[0] > 200 && p[1] < 50 && p[2] < 50;
  };
  int outlined = 0;
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) outlined += red(x, y);
  if (!debug) {
    EXPECT_EQ(outlined, 0);
    return;
  }
  // A 2-pixel frame along the edges of each listed 20 x 20 item, its inside left as it was (the
  // overlapping pair aside: one covers a corner of the other).
  for (const ArcadeSearchItem* item : Listed()) {
    if (item->mName.Find("ov") == 0) continue;
    const TRect& r = item->mRect;
    EXPECT_TRUE(red(r.left, r.top) && red(r.right - 1, r.bottom - 1) && red(r.left + 1, r.top + 10))
        << item->mName.CStr();
    EXPECT_FALSE(red(r.left + 2, r.top + 10)) << item->mName.CStr();
  }
  EXPECT_GE(outlined, 10 * (20 * 20 - 16 * 16)) << "the ten items that no other covers";
}

INSTANTIATE_TEST_SUITE_P(Arcade, DebugOutlines, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "WithTheDebugScript" : "Without"; });

TEST_F(ArcadeTest, TheScoreDisplayClimbsAtMostFourPointsAFrame) {
  SaveRound(kRound);
  Start();
  game_->SetPendingScore(10);
  Frames(1);
  EXPECT_EQ(game_->GetScore(), 4);
  Frames(1);
  EXPECT_EQ(game_->GetScore(), 8);
  Frames(1);
  EXPECT_EQ(game_->GetScore(), 10);
  EXPECT_EQ(game_->GetPendingScore(), 0);
  EXPECT_EQ(LabelText("arcadescore"), "000010");
}

TEST_F(ArcadeTest, AFirstMissChargesThirtySecondsAfterTheWindowASecondInsideTakesThemAtOnce) {
  SaveRound(kRound, "", 1, 10);
  Start();
  Frames(1);
  const float start = game_->GetTimeLeft();
  ASSERT_TRUE(Miss());
  EXPECT_EQ(Playing("audio/sfx/sfx_incorrect.ogg"), 1u);
  EXPECT_EQ(game_->GetPenaltySeconds(), 30.0f);
  EXPECT_FLOAT_EQ(game_->GetMissWindow(), 0.5f);
  // A second miss inside the window: half a minute at once, the pending thirty seconds stay.
  Frames(5);
  ASSERT_TRUE(Miss());
  EXPECT_EQ(Playing("audio/sfx/sfx_incorrect2.ogg"), 1u);
  EXPECT_NEAR(game_->GetTimeLeft(), start - 0.5f - 5 * 16 / 60000.0f, 1e-4);
  EXPECT_EQ(game_->GetPenaltySeconds(), 30.0f);
  EXPECT_EQ(Playing("audio/sfx/sfx_bonus_loss.ogg"), 0u);
  // The window closes after half a second with the window-lost sound; then a second a tick.
  Frames(30);
  EXPECT_EQ(Playing("audio/sfx/sfx_bonus_loss.ogg"), 1u);
  EXPECT_LT(game_->GetPenaltySeconds(), 30.0f);
  Frames(40);
  EXPECT_EQ(game_->GetPenaltySeconds(), 0.0f);
  const float elapsed = 76 * 16 / 60000.0f;
  EXPECT_NEAR(game_->GetTimeLeft(), start - 0.5f - 0.5f - elapsed, 1e-3);
}

// The timer ticks every 16 ms of the platform's clock, not on every pass of the main loop, so
// the loop may sleep between ticks; the penalty, a second a tick, shows each tick.
TEST_F(ArcadeTest, TheTimerTicksEverySixteenMsNotOnEveryPass) {
  SaveRound(kRound, "", 1, 10);
  Start();
  Frames(1);
  ASSERT_TRUE(Miss());
  Frames(40);  // the miss window has closed: the penalty drains
  const float penalty = game_->GetPenaltySeconds();
  ASSERT_LT(penalty, 30.0f);
  ASSERT_GT(penalty, 5.0f);
  for (int pass = 0; pass < 5; ++pass) Advance(0);
  EXPECT_EQ(game_->GetPenaltySeconds(), penalty) << "passes at the same time tick once";
  EXPECT_GT((*platform_)->GetImpl()->IdleWaitLimit(), 0u) << "nothing is due until the next tick";
  Advance(15);
  EXPECT_EQ(game_->GetPenaltySeconds(), penalty);
  Advance(1);
  EXPECT_EQ(game_->GetPenaltySeconds(), penalty - 1);
}

TEST_F(ArcadeTest, AHintCostsTwoMinutesMarksAnItemStillToFindAndFlashesItsLabel) {
  SaveRound(kRound, "", 1, 10, 1);
  Start();
  ASSERT_TRUE(Click(Item("a1")));
  game_->ShowArcadeHint();
  EXPECT_EQ(Playing("audio/sfx/sfx_button_hint.ogg"), 1u);
  EXPECT_EQ(game_->GetHintsLeft(), 0);
  EXPECT_EQ(game_->GetPenaltySeconds(), 120.0f);
  EXPECT_FLOAT_EQ(game_->GetMissWindow(), 0.5f);
  EXPECT_FLOAT_EQ(game_->GetHintRecharge(), 80.0f);
  EXPECT_FALSE(Label("hintled0")->HasFlag(kWindowVisible));
  ASSERT_TRUE(game_->GetHintSprite());
  // The marker goes after its two fades.
  Frames(4100 / 16);
  EXPECT_FALSE(game_->GetHintSprite());
}

TEST_F(ArcadeTest, OverManySeedsTheHintMarksAnItemStillToFind) {
  SaveRound(kRound);
  Start();
  for (const char* found : {"a1", "c1", "e1", "j1"}) ASSERT_TRUE(Click(Item(found)));
  std::set<std::string> marked;
  for (int i = 0; i < 60; ++i) {
    game_->SetHintsLeft(1);
    game_->ShowArcadeHint();
    auto marker = game_->GetHintSprite();
    ASSERT_TRUE(marker);
    const TVec2 at = TSprite::GetSpritePosition(marker);
    const ArcadeSearchItem* hit = nullptr;
    for (ArcadeSearchItem* item : Listed())
      if (at == TVec2(float(item->mX + 10), float(item->mY + 10))) hit = item;
    ASSERT_TRUE(hit) << "marker at " << at.x << "," << at.y;
    marked.insert(hit->mName.CStr());
    game_->RemoveHintSprite();
  }
  EXPECT_GT(marked.size(), 1u);
}

TEST_F(ArcadeTest, HintsAreRefusedWithoutHintsWhileAMarkerShowsAndAfterTheRound) {
  SaveRound(kRound, "", 1, 10, 0);
  Start();
  game_->ShowArcadeHint();  // no hints: only the window-lost sound
  EXPECT_EQ(Playing("audio/sfx/sfx_bonus_loss.ogg"), 1u);
  EXPECT_EQ(Playing("audio/sfx/sfx_button_hint.ogg"), 0u);
  EXPECT_EQ(game_->GetPenaltySeconds(), 0.0f);
  EXPECT_FALSE(game_->GetHintSprite());

  game_->SetHintsLeft(2);
  game_->ShowArcadeHint();
  ASSERT_TRUE(game_->GetHintSprite());
  game_->ShowArcadeHint();  // a marker is showing: nothing
  EXPECT_EQ(game_->GetHintsLeft(), 1);
  EXPECT_EQ(game_->GetPenaltySeconds(), 120.0f);

  game_->RemoveHintSprite();
  for (ArcadeSearchItem* item : Listed()) Click(item);
  ASSERT_TRUE(game_->IsRoundComplete());
  StopSounds();
  game_->ShowArcadeHint();  // the round is complete: nothing, not even a sound
  EXPECT_FALSE(game_->GetHintSprite());
  EXPECT_EQ(game_->GetHintsLeft(), 1);
  EXPECT_EQ(Playing("audio/sfx/sfx_bonus_loss.ogg"), 0u);
}

TEST_F(ArcadeTest, HintsRechargeEveryFortySecondsUpToThreeLights) {
  SaveRound(kRound, "", 1, 20, 1);
  Start();
  EXPECT_TRUE(Label("hintled0")->HasFlag(kWindowVisible));
  EXPECT_FALSE(Label("hintled1")->HasFlag(kWindowVisible));
  Advance(40016);
  EXPECT_EQ(game_->GetHintsLeft(), 2);
  EXPECT_TRUE(Label("hintled1")->HasFlag(kWindowVisible));
  Advance(40016);
  EXPECT_EQ(game_->GetHintsLeft(), 3);
  EXPECT_TRUE(Label("hintled2")->HasFlag(kWindowVisible));
  EXPECT_LE(game_->GetHintRecharge(), 0.0f);  // full: the recharge stays off
  Advance(40016);
  EXPECT_EQ(game_->GetHintsLeft(), 3);
  // Using one starts a fresh 40 s recharge.
  game_->ShowArcadeHint();
  EXPECT_EQ(game_->GetHintsLeft(), 2);
  EXPECT_GT(game_->GetHintRecharge(), 0.0f);
  EXPECT_LE(game_->GetHintRecharge(), 40.0f);
  EXPECT_FALSE(Label("hintled2")->HasFlag(kWindowVisible));
}

TEST(ArcadeClock, TextIsMinutesAndSecondsCappedAtFiftyNine) {
  struct Case {
    float minutes;
    const char* text;
  } cases[] = {{24.5f, "24:30"}, {75.0f, "59:00"}, {0.0f, "00:00"}, {1.25f, "01:15"}, {59.99f, "59:59"}, {-0.5f, "00:00"}};
  for (const Case& c : cases) EXPECT_STREQ(QMArcadeGame::ClockText(c.minutes).CStr(), c.text) << c.minutes;
}

TEST_F(ArcadeTest, TheItemValueDropsTenPerGameMinuteDownToTen) {
  SaveRound(kRound, "", 1, 40);
  Start();
  EXPECT_EQ(game_->GetItemValue(), 150);
  Advance(60016);
  Advance(16);
  EXPECT_EQ(game_->GetItemValue(), 140);
  for (int i = 0; i < 16; ++i) {
    Advance(60016);
    Advance(16);
  }
  EXPECT_EQ(game_->GetItemValue(), 10);
  ASSERT_TRUE(Click(Item("a1")));
  EXPECT_EQ(game_->GetPendingScore(), 10);
}

TEST_F(ArcadeTest, TheClockTextFollowsTheTimeLeft) {
  SaveRound(kRound, "", 1, 24.5f);
  Start();
  Advance(16);  // the timer's first tick
  EXPECT_EQ(LabelText("arcadetimer"), "24:29");
}

}  // namespace
