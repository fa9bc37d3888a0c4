// The sprite window on the real stack: screen scripts run by the window manager's script create
// it, its own script builds sprites and waits for its animations, the virtual clock drives the
// ticks of the top modal window.
#include <algorithm>
#include <string>

#include "../scripting/scripting_test_util.h"
#include "AnimFixture.h"
#include "FilterFixture.h"
#include "IQMPuzzleWindow.h"
#include "anim/AnimOverBSpriteWindow.h"
#include "anim/BAnimQueue.h"
#include "anim/BFilter.h"
#include "anim/BSpriteWindow.h"
#include "anim/QMTextSprite.h"
#include "app/TPlatform.h"
#include "files/TStringTable.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "particles/TParticleCollection.h"
#include "scripting/TScript.h"
#include "ui/TButton.h"
#include "ui/TWindowScript.h"

namespace {

using animtest::AnimTest;
using filtertest::Pixels;
using filtertest::ReadTexture;

// RegisterSpriteWindowTypes makes the sprite window types usable in screen scripts. window_ only
// points into the dialog's children, so it is cleared before the base fixture tears the dialog
// down.
class SpriteWindowTest : public AnimTest {
 protected:
  void SetUp() override {
    AnimTest::SetUp();
    RegisterSpriteWindowTypes();
  }
  void TearDown() override {
    window_ = nullptr;
    AnimTest::TearDown();
  }
  // Runs a screen script that makes a full-screen sprite window with the run file (and extra
  // children) in the dialog; returns the window.
  BSpriteWindow* Make(const std::string& runFile, const std::string& children = "") {
    files_.Put("scripts/run.lua", runFile);
    // The children are captured before the script runs. The new window is then the child missing
    // from that list, which lets one test make several windows.
    const std::list<TWindow*> before = dialog_->GetChildren();
    wm_->RunScriptString(dialog_, ("MakeDialog { SpriteWindow { x = 0, y = 0, w = 800, h = 600,"
                                   " runfile = 'scripts/run.lua', " +
                                   children + " } }")
                                      .c_str());
    window_ = nullptr;
    for (TWindow* w : dialog_->GetChildren())
      if (std::find(before.begin(), before.end(), w) == before.end()) window_ = BSpriteWindow::Cast(w);
    EXPECT_TRUE(window_);
    return window_;
  }
  // Run and Number work on the sprite window's own script, not on the window manager's.
  void Run(const std::string& code) { window_->GetScript()->DoLuaString(code.c_str()); }
  double Number(const char* global) { return window_->GetScript()->GetGlobalNumber(global); }
  std::string Text(const std::string& expr) {
    // Text: tostring turns nil into "nil". "(none)" appears only when lua_tostring returns null.
    // The pop keeps the Lua stack balanced.
    Run("gTestValue = tostring(" + expr + ")");
    TScript* s = window_->GetScript();
    lua_getglobal(s->GetState(), "gTestValue");
    std::string out = lua_tostring(s->GetState(), -1) ? lua_tostring(s->GetState(), -1) : "(none)";
    lua_pop(s->GetState(), 1);
    return out;
  }
  TVec2 Position(const char* name) {
    // Row 2 of the transform holds the translation.
    const TVec3& t = window_->FindSprite(name)->GetState().transform[2];
    return TVec2(t.x, t.y);
  }

  // A run file that waits for the counter as the shipped scripts do, then records that it went on.
  static std::string Waiting(const std::string& before) {
    // The run file returns a function that raises gScriptPauseCoRoutine by one, sets phase 1 and
    // yields until the counter is 0, then sets phase 2. Phase therefore shows whether the script
    // resumed.
    return "return function()\n" + before +
           "\n  gScriptPauseCoRoutine = gScriptPauseCoRoutine + 1\n"
           "  phase = 1\n"
           "  while gScriptPauseCoRoutine > 0 do coroutine.yield() end\n"
           "  phase = 2\n"
           "end\n";
  }

  scripttest::TempFiles files_;
  BSpriteWindow* window_ = nullptr;
};

// ---- the waiting protocol ----

TEST_F(SpriteWindowTest, ScriptResumesOnlyOnceTheQueueCompletesAndTheCounterIsZero) {
  // The 100 ms fade and the 200 ms timer run one after the other. At 160 ms the fade is done but
  // the timer is not, so the counter stays 1. By 400 ms both are done and the script resumes.
  Make(Waiting("_AddColorSprite('box', 1, 8, 8, {1, 0, 0, 1}, '')\n"
               "_AddBlendAnim('box', 100, 0, 1, '')\n"
               "_AddTimer(200)\n"
               "_Start()"));
  EXPECT_EQ(Number("phase"), 1);
  AdvanceBy(160, 16);  // the fade is done, the timer still runs
  EXPECT_FLOAT_EQ(window_->FindSprite("box")->GetState().opacity, 1.0f);
  EXPECT_EQ(Number("phase"), 1);
  EXPECT_EQ(Number("gScriptPauseCoRoutine"), 1);
  AdvanceBy(240, 16);
  EXPECT_EQ(Number("phase"), 2);
  EXPECT_EQ(Number("gScriptPauseCoRoutine"), 0);
}

TEST_F(SpriteWindowTest, AScriptWaitingTwiceNeedsBothEvents) {
  // Raised twice: the queue's completion alone leaves it waiting for a button.
  Make(Waiting("_AddTimer(50)\n_Start()\ngScriptPauseCoRoutine = 1"));
  // The run file sets the counter to 1 and the waiting code adds 1, making 2. The queue's end
  // after 50 ms lowers it to 1, and the 1027 message takes it to 0.
  AdvanceBy(200, 16);
  EXPECT_EQ(Number("phase"), 1);
  EXPECT_EQ(Number("gScriptPauseCoRoutine"), 1);
  TMessage next(1027, "", window_);
  EXPECT_TRUE(window_->OnMessage(&next));
  EXPECT_EQ(Number("phase"), 2);
}

struct MessageCase {
  int type;
  const char* text;
  // clicked is the value gButtonClicked must hold.
  const char* clicked;  // null: not handled
};

class Messages : public SpriteWindowTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(Messages, NavigationMessagesSetTheButtonAndResume) {
  const MessageCase& c = GetParam();
  Make(Waiting(""));
  TMessage m(c.type, c.text, window_);
  EXPECT_EQ(window_->OnMessage(&m), c.clicked != nullptr);
  if (c.clicked) {
    EXPECT_EQ(Text("gButtonClicked"), c.clicked);
    EXPECT_EQ(Number("gScriptPauseCoRoutine"), 0);
    EXPECT_EQ(Number("phase"), 2);
  } else {
    EXPECT_EQ(Text("gButtonClicked"), "nil");
    EXPECT_EQ(Number("gScriptPauseCoRoutine"), 1);
    EXPECT_EQ(Number("phase"), 1);
  }
}

// Types 1021 and 1022 give "previous" whatever their text, and 1027 gives "next". 2013 passes its
// text through unchanged, quote and newline included. 2014 and 1000 are not handled and leave the
// script waiting.
INSTANTIATE_TEST_SUITE_P(Types, Messages,
                         ::testing::Values(MessageCase{1021, "x", "previous"}, MessageCase{1022, "", "previous"},
                                           MessageCase{1027, "", "next"}, MessageCase{2013, "map3", "map3"},
                                           MessageCase{2013, "it's\nhere", "it's\nhere"},
                                           MessageCase{2014, "x", nullptr}, MessageCase{1000, "x", nullptr}));

TEST_F(SpriteWindowTest, DestructionPostsAnEmptyClosedMessage) {
  // The empty run file means no script is waiting.
  Make("");
  auto* seen = Listen();
  delete window_;
  window_ = nullptr;
  // The 2014 message only arrives through ProcessMessages, so deletion posts it rather than
  // sending it.
  wm_->ProcessMessages();
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0], std::make_pair(2014, std::string()));
}

TEST_F(SpriteWindowTest, ScriptedWindowKeepsAnEmptyNameAndHidesTheNavigationButtons) {
  // A window made by a script keeps an empty name. Only nextButton and map_pause_button start
  // hidden; ShowButton and HideButton then switch visibility by name.
  Make("", "Button { name = 'nextButton', x = 0, y = 0, w = 10, h = 10 },"
           "Button { name = 'map_pause_button', x = 20, y = 0, w = 10, h = 10 },"
           "Button { name = 'other', x = 40, y = 0, w = 10, h = 10 }");
  EXPECT_EQ(window_->GetName(), str());
  EXPECT_FALSE(window_->FindChild("nextButton", -1)->HasFlag(kWindowVisible));
  EXPECT_FALSE(window_->FindChild("map_pause_button", -1)->HasFlag(kWindowVisible));
  EXPECT_TRUE(window_->FindChild("other", -1)->HasFlag(kWindowVisible));
  Run("ShowButton('nextButton') HideButton('other')");
  EXPECT_TRUE(window_->FindChild("nextButton", -1)->HasFlag(kWindowVisible));
  EXPECT_FALSE(window_->FindChild("other", -1)->HasFlag(kWindowVisible));
}

// ---- RunAnimScript ----

TEST_F(SpriteWindowTest, RunAnimScriptRunsInTheLatestWindowAndNothingOnceItIsGone) {
  // RunAnimScript runs the file in the most recently made sprite window. Once that window is
  // deleted, GetRunAnimWindow is null and the call runs in no window, not in the older one. An
  // unset global reads as 0.
  BSpriteWindow* first = Make("");
  BSpriteWindow* second = Make("");
  files_.Put("scripts/mark.lua", "marked = (marked or 0) + 1");
  wm_->GetScript()->DoLuaString("RunAnimScript('scripts/mark.lua')");
  EXPECT_EQ(second->GetScript()->GetGlobalNumber("marked"), 1);
  EXPECT_EQ(first->GetScript()->GetGlobalNumber("marked"), 0);
  delete second;
  window_ = first;
  EXPECT_EQ(BSpriteWindow::GetRunAnimWindow(), nullptr);
  wm_->GetScript()->DoLuaString("RunAnimScript('scripts/mark.lua')");
  EXPECT_EQ(first->GetScript()->GetGlobalNumber("marked"), 0);
}

// ---- sprite functions ----

TEST_F(SpriteWindowTest, AddFunctionsInsertByNameUnderTheirParent) {
  Make("");
  // Each add returns the sprite's layer, or -1 when the parent name is unknown, in which case
  // nothing is added. The duplicate 'a' at layer 7 still returns 7 and joins the root.
  Run("a = _AddSprite('a', 3, '') b = _AddSprite('b', 5, 'a') c = _AddSprite('c', 1, 'nobody')"
      "d = _AddColorSprite('a', 7, 4, 4, {}, '')");
  EXPECT_EQ(Number("a"), 3);
  EXPECT_EQ(Number("b"), 5);
  EXPECT_EQ(Number("c"), -1);
  EXPECT_EQ(Number("d"), 7);
  EXPECT_FALSE(window_->FindSprite("c"));
  // The duplicate is drawn but the name keeps the first sprite.
  EXPECT_EQ(window_->FindSprite("a")->GetLayer(), 3);
  EXPECT_EQ(window_->GetRoot()->GetChildren().size(), 2u);
  EXPECT_EQ(window_->FindSprite("b")->GetParent(), window_->FindSprite("a").get());
  // Removing 'a' reports true, and removing it again reports false. Its child 'b' is still found
  // by name.
  Run("gone = _RemoveSprite('a') again = _RemoveSprite('a') exists = IsSpriteExist('b')");
  EXPECT_EQ(Text("gone"), "true");
  EXPECT_EQ(Text("again"), "false");
  EXPECT_EQ(Text("exists"), "true");  // descendants keep their names
}

TEST_F(SpriteWindowTest, TextSpriteFromItsDescriptionTable) {
  Make("");
  // The text argument is looked up in the string table, so 'GREETING' shows as "Hello". The box
  // gives both the position (4, 6) and the 40 x 12 texture, and the background colour fills it to
  // the corners.
  TPlatform::Get()->GetStringTable()->Set("GREETING", "Hello");
  Run("t = _AddTextSprite('t', { text = 'GREETING', box = {4, 6, 40, 12}, background = {0, 0, 1, 1} }, 7, '')"
      "u = _AddTextSprite('u', {}, 2, 'nobody')");
  EXPECT_EQ(Number("t"), 0);  // always layer 0: the layer argument is not used
  EXPECT_EQ(Number("u"), -1);
  std::shared_ptr<TSprite> t = window_->FindSprite("t");
  ASSERT_TRUE(t && t->IsKindOf(QMTextSprite::ClassId()));
  EXPECT_EQ(static_cast<QMTextSprite*>(t.get())->GetText(), "Hello");
  EXPECT_EQ(Position("t").x, 4.0f);
  EXPECT_EQ(Position("t").y, 6.0f);
  ASSERT_TRUE(t->GetTexture());
  const Pixels px = ReadTexture(t->GetTexture());
  ASSERT_EQ(px.size(), 40u * 12u);
  EXPECT_EQ(px.front(), 0xFF0000FFu);
  EXPECT_EQ(px.back(), 0xFF0000FFu);
}

TEST_F(SpriteWindowTest, TransformFunctions) {
  Make("");
  // Scaling twice by 2 multiplies to 4. Rotating to 0 radians resets the linear part to identity
  // but keeps the position. Dimensions 40 x 5 on a 20 x 10 sprite mean scales 2 and 0.5.
  Run("_AddColorSprite('s', 0, 20, 10, {1, 1, 1, 1}, '') _SetSpriteLoc('s', 100, 50)"
      "_SetSpriteScale('s', 2, 2) _SetSpriteScale('s', 2, 2)");
  TRenderState& st = window_->FindSprite("s")->GetState();
  EXPECT_FLOAT_EQ(st.transform[0].x, 4);
  EXPECT_FLOAT_EQ(st.transform[1].y, 4);
  EXPECT_EQ(Position("s"), TVec2(100, 50));
  Run("_SetSpriteRotationRadians('s', 0)");
  EXPECT_FLOAT_EQ(st.transform[0].x, 1);
  EXPECT_FLOAT_EQ(st.transform[1].y, 1);
  EXPECT_EQ(Position("s"), TVec2(100, 50));
  Run("_SetSpriteDimmensions('s', 40, 5)");
  EXPECT_FLOAT_EQ(st.transform[0].x, 2);
  EXPECT_FLOAT_EQ(st.transform[1].y, 0.5f);

  // CenterRegisterInPlace moves the anchor from (2, 3) to half the sprite's 20 x 10 size, (10, 5).
  // The position shifts by the same (8, 2), from (100, 50) to (108, 52).
  Run("_SetSpriteAnchorPoint('s', 2, 3) CenterRegisterInPlace('s')");
  EXPECT_EQ(Position("s"), TVec2(108, 52));
  EXPECT_EQ(st.anchor, TVec2(10, 5));
  EXPECT_TRUE(st.flags & TRenderState::kAnchorSet);

  // ResetSprite restores opacity 1, position (0, 0) and scale 1. The calls on an unknown name must
  // only do nothing.
  Run("_SetSpriteOpacity('s', 0.25) ResetSprite('s')");
  EXPECT_FLOAT_EQ(st.opacity, 1.0f);
  EXPECT_EQ(Position("s"), TVec2(0, 0));
  EXPECT_FLOAT_EQ(st.transform[0].x, 1);
  EXPECT_FLOAT_EQ(st.transform[1].y, 1);
  Run("_SetSpriteScale('missing', 2, 2) ResetSprite('missing') CenterRegisterInPlace('missing')");
}

TEST_F(SpriteWindowTest, ColorSpriteWithoutAlphaIsTransparentEverywhere) {
  Make("");
  // A colour with three components has alpha 0, so all 6 x 5 = 30 pixels are transparent.
  Run("_AddColorSprite('c', 0, 6, 5, {1, 0.5, 0}, '')");
  std::shared_ptr<TTexture> t = window_->FindSprite("c")->GetTexture();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->GetWidth(), 6);
  const Pixels px = ReadTexture(t);
  ASSERT_EQ(px.size(), 30u);
  for (uint32_t p : px) EXPECT_EQ(p >> 24, 0u);
}

TEST_F(SpriteWindowTest, MaskReplacesOnlyTheAlpha) {
  Make("");
  const std::string mask = "::" + std::string(QV_CONTENT_STAGE) + "/anim/softmask.png";
  Run("_AddColorSprite('m', 0, 64, 64, {0, 0.5, 1, 1}, '')");
  std::shared_ptr<TTexture> t = window_->FindSprite("m")->GetTexture();
  const Pixels before = ReadTexture(t);
  // The same mask applied to a copy gives the reference alpha. The sprite's texture must then keep
  // its pointer and RGB and take only that alpha. alphaChanged shows the mask is not fully opaque.
  auto expected = BRefPtr<BMask>::Adopt(new BMask(mask.c_str()));
  const Pixels reference = ReadTexture(ApplyFilterToCopy(expected.get(), t));
  Run("SetSpriteMask('m', '" + mask + "')");
  EXPECT_EQ(window_->FindSprite("m")->GetTexture(), t);  // in place
  const Pixels after = ReadTexture(t);
  ASSERT_EQ(after.size(), before.size());
  bool alphaChanged = false;
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i] & 0xFFFFFF, before[i] & 0xFFFFFF) << i;
    EXPECT_EQ(after[i] >> 24, reference[i] >> 24) << i;
    alphaChanged |= (after[i] >> 24) != 0xFF;
  }
  EXPECT_TRUE(alphaChanged);
}

// A 16 x 16 sprite texture, black on the left half and white on the right: a blur must change it.
std::shared_ptr<TTexture> EdgeTexture() {
  Pixels px(16 * 16);
  // i % 16 is the column, so columns 0 to 7 are black and 8 to 15 are white.
  for (size_t i = 0; i < px.size(); ++i) px[i] = i % 16 < 8 ? 0xFF000000u : 0xFFFFFFFFu;
  return filtertest::MakeTexture(16, 16, px);
}

// The blur yields a new texture and leaves the original's pixels as they were.
TEST_F(SpriteWindowTest, BlurWorksOnACopy) {
  Make("");
  Run("_AddColorSprite('b', 0, 16, 16, {1, 1, 1, 1}, '')");
  std::shared_ptr<TTexture> original = EdgeTexture();
  window_->FindSprite("b")->SetTexture(original);
  const Pixels before = ReadTexture(original);
  Run("SetSpriteBlur('b', 2)");
  std::shared_ptr<TTexture> blurred = window_->FindSprite("b")->GetTexture();
  ASSERT_NE(blurred, original);
  EXPECT_EQ(ReadTexture(original), before);
  EXPECT_NE(ReadTexture(blurred), before);
}

// The sprite's texture becomes its blur with the radius given; each call blurs the current one again.
TEST_F(SpriteWindowTest, SetSpriteBlurBlursWithItsRadiusEachCall) {
  Make("");
  Run("_AddColorSprite('b', 0, 16, 16, {1, 1, 1, 1}, '')");
  window_->FindSprite("b")->SetTexture(EdgeTexture());
  Run("SetSpriteBlur('b', 2)");
  const Pixels once = ReadTexture(window_->FindSprite("b")->GetTexture());
  ASSERT_EQ(once.size(), 256u);
  // Row 5: black far from the edge, greys rising across it, white beyond.
  const auto grey = [&](const Pixels& px, int x) { return int(px[size_t(5 * 16 + x)] & 0xFF); };
  EXPECT_EQ(grey(once, 0), 0);
  EXPECT_EQ(grey(once, 15), 255);
  EXPECT_GT(grey(once, 6), 0);
  EXPECT_LT(grey(once, 6), grey(once, 7));
  EXPECT_LT(grey(once, 7), grey(once, 8));
  EXPECT_LT(grey(once, 8), grey(once, 9));
  EXPECT_LT(grey(once, 9), 255);
  EXPECT_EQ(grey(once, 5), 0) << "radius 2 reaches two pixels";
  EXPECT_EQ(once[size_t(5 * 16 + 7)] >> 24, 0xFFu);
  Run("SetSpriteBlur('b', 2)");
  const Pixels twice = ReadTexture(window_->FindSprite("b")->GetTexture());
  EXPECT_GT(grey(twice, 5), 0) << "the second blur spreads the first one's greys";
  EXPECT_LT(grey(twice, 10), 255);
}

// ---- steps ----

TEST_F(SpriteWindowTest, GroupOfFadesThenATimer) {
  // The three fades run at once as one group, so the queue holds two steps: the group and the
  // timer. After EndMulti no group is open. The unknown easing 'nonsense' still reaches 0.5.
  Make(Waiting("for _, n in ipairs({'a', 'b', 'c'}) do _AddColorSprite(n, 0, 4, 4, {1, 1, 1, 1}, '') end\n"
               "StartMulti()\n"
               "_AddBlendAnim('a', 100, 0, 1, 'sinIn') _AddBlendAnim('b', 100, 1, 0, '')"
               " _AddBlendAnim('c', 100, 0, 0.5, 'nonsense')\n"
               "EndMulti()\n"
               "_AddTimer(500)\n"
               "_Start()"));
  EXPECT_EQ(window_->GetQueue()->GetPendingCount(), 2u);
  EXPECT_EQ(window_->GetOpenGroup(), nullptr);
  AdvanceBy(48, 16);
  // All three run at once.
  EXPECT_GT(window_->FindSprite("a")->GetState().opacity, 0.0f);
  EXPECT_LT(window_->FindSprite("b")->GetState().opacity, 1.0f);
  EXPECT_GT(window_->FindSprite("c")->GetState().opacity, 0.0f);
  AdvanceBy(112, 16);
  EXPECT_FLOAT_EQ(window_->FindSprite("a")->GetState().opacity, 1.0f);
  EXPECT_FLOAT_EQ(window_->FindSprite("b")->GetState().opacity, 0.0f);
  EXPECT_FLOAT_EQ(window_->FindSprite("c")->GetState().opacity, 0.5f);
  // At 560 ms the group's 100 ms plus the timer's 500 ms have not all run, so the script is still
  // waiting. By 720 ms it has resumed.
  AdvanceBy(400, 16);
  EXPECT_EQ(Number("phase"), 1);  // the 500 ms wait is not over
  AdvanceBy(160, 16);
  EXPECT_EQ(Number("phase"), 2);
}

TEST_F(SpriteWindowTest, SecondStartMultiKeepsTheFirstGroupAndMissingSpritesAddNothing) {
  Make("");
  // A second StartMulti keeps the open group, so both fades join it. The fade on 'missing' adds
  // nothing, and nothing is queued while the group is open.
  Run("_AddSprite('a', 0, '') StartMulti() _AddBlendAnim('a', 10, 0, 1, '') StartMulti()"
      "_AddBlendAnim('a', 10, 1, 0, '') _AddBlendAnim('missing', 10, 0, 1, '')");
  BAnimMultiple* group = window_->GetOpenGroup();
  ASSERT_TRUE(group);
  EXPECT_EQ(group->GetChildCount(), 2u);
  EXPECT_EQ(window_->GetQueue()->GetPendingCount(), 0u);
  // The first EndMulti queues the group. The second EndMulti and the anims on the missing sprite
  // add nothing, so one step is pending.
  Run("EndMulti() EndMulti() _AddMoveAnim('missing', 10, 0, 0, 1, 1, '') _AddScaleAnim('missing', 10, 1, 1, 2, 2, '')"
      "_AddRotationAnim('missing', 10, 0, 90, '')");
  EXPECT_EQ(window_->GetQueue()->GetPendingCount(), 1u);
}

TEST_F(SpriteWindowTest, MoveScaleAndRotationTweensReachTheirEnds) {
  // Move and scale run together, then the rotation. 400 ms is longer than the 200 ms they need.
  Make(Waiting("_AddSprite('s', 0, '')\n"
               "StartMulti()\n"
               "_AddMoveAnim('s', 100, 0, 0, 30, 40, 'powerOut')\n"
               "_AddScaleAnim('s', 100, 1, 1, 2, 3, '')\n"
               "EndMulti()\n"
               "_AddRotationAnim('s', 100, 0, 90, 'sinOut')\n"
               "_Start()"));
  AdvanceBy(400, 16);
  EXPECT_EQ(Number("phase"), 2);
  const TMat3& m = window_->FindSprite("s")->GetState().transform;
  EXPECT_EQ(Position("s"), TVec2(30, 40));
  // A quarter turn of diag(2, 3): the rows swap with a sign.
  EXPECT_NEAR(m[0].x, 0, 1e-4);
  EXPECT_NEAR(std::abs(m[0].y), 2, 1e-4);
  EXPECT_NEAR(std::abs(m[1].x), 3, 1e-4);
}

TEST_F(SpriteWindowTest, SendGameMessagePostsTheTwoButtonMessages) {
  Make("");
  auto* seen = Listen();
  // Only 'enableButtons' and 'disableButtons' post a message the listener sees, as types 2019 and
  // 2018 with fixed texts. 'quit', 'other' and BlackenWindow post none of them.
  Run("SendGameMessage('enableButtons') SendGameMessage('quit') SendGameMessage('disableButtons')"
      "SendGameMessage('other') BlackenWindow()");
  wm_->ProcessMessages();
  ASSERT_EQ(seen->size(), 2u);
  EXPECT_EQ((*seen)[0], std::make_pair(2019, std::string("Enable Buttons from Anim")));
  EXPECT_EQ((*seen)[1], std::make_pair(2018, std::string("Disable Buttons from Anim")));
}

TEST_F(SpriteWindowTest, CreateButtonMovesTheNewButtonIntoTheSpriteWindow) {
  Make("");
  // The style table is defined in the window manager's script. The new button is reparented into
  // the sprite window, and SetButtonPosition truncates 70.9 to 70.
  wm_->GetScript()->DoLuaString("madeStyle = { x = 5, y = 6, w = 40, h = 20 }");
  Run("CreateButton('madeStyle', 'made') SetButtonPosition('made', 70.9, 80)");
  TWindow* made = window_->FindChild("made", 1);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->GetParent(), window_);
  EXPECT_TRUE(TButton::Cast(made));
  EXPECT_EQ(made->GetRect().left, 70);
  EXPECT_EQ(made->GetRect().top, 80);
}

TEST_F(SpriteWindowTest, DoModalRunsTheFileInANewNamedModal) {
  Make("");
  files_.Put("scripts/modal.lua", "modalParent = 1");
  // DoModal opens a new top modal named by the file path. The file runs in the window manager's
  // script, where its global is read.
  Run("DoModal('scripts/modal.lua')");
  ASSERT_NE(wm_->GetTopModal(), dialog_);
  EXPECT_EQ(wm_->GetTopModal()->GetName(), str("scripts/modal.lua"));
  EXPECT_EQ(wm_->GetScript()->GetGlobalNumber("modalParent"), 1);
}

// ---- map buttons ----

class MapButtons : public SpriteWindowTest {
 protected:
  void MakeScreen(bool withOver) {
    // The animation window is made first and must end up first among the dialog's children. Of the
    // windows added after it, 'hidden' is hidden, the pause button is shown, and 'plain' is not a
    // button.
    if (withOver) {
      wm_->RunScriptString(dialog_, "MakeDialog { AnimOverSpriteWindow { name = 'map_animation', x = 0, y = 0,"
                                    " w = 800, h = 600 } }");
      EXPECT_EQ(dialog_->GetChildren().front(), Over());  // in front of its siblings
    }
    Make("", "Button { name = 'one', x = 100, y = 200, w = 80, h = 40 },"
             "Button { name = 'two', x = 300, y = 200, w = 80, h = 40 },"
             "Button { name = 'three', x = 500, y = 200, w = 80, h = 40 },"
             "Button { name = 'hidden', x = 500, y = 400, w = 80, h = 40 },"
             "Button { name = 'map_pause_button', x = 10, y = 10, w = 30, h = 30 },"
             "Window { name = 'plain', x = 0, y = 500, w = 30, h = 30 }");
    Run("ShowButton('map_pause_button') HideButton('hidden')");
  }
  AnimOverBSpriteWindow* Over() { return AnimOverBSpriteWindow::Cast(dialog_->FindChild("map_animation", -1)); }
};

TEST_F(MapButtons, EveryVisibleButtonGetsASparkleAndAPointer) {
  MakeScreen(true);
  ASSERT_TRUE(Over());
  Run("ActivateMapButtonAnims()");
  // The root holds one child per activation, and its sprite holds the six animations. (100, 220)
  // is button one's left edge at its vertical middle, 200 + 40 / 2.
  ASSERT_TRUE(Over()->GetRoot());
  ASSERT_EQ(Over()->GetRoot()->GetChildren().size(), 1u);
  const auto& anims = Over()->GetSprite()->GetChildren();
  ASSERT_EQ(anims.size(), 6u);
  auto at = [](const std::shared_ptr<TSprite>& s) {
    const TVec3& t = s->GetState().transform[2];
    return TVec2(t.x, t.y);
  };
  std::vector<TVec2> positions;
  for (const auto& s : anims) positions.push_back(at(s));
  EXPECT_NE(std::find(positions.begin(), positions.end(), TVec2(100, 220)), positions.end());
  EXPECT_NE(std::find(positions.begin(), positions.end(), TVec2(168, 212)), positions.end());
  // A second activation adds a second root child. Deactivating removes every one of them.
  Run("ActivateMapButtonAnims()");
  EXPECT_EQ(Over()->GetRoot()->GetChildren().size(), 2u);
  Run("DeActivateMapButtonAnims()");
  EXPECT_TRUE(Over()->GetRoot()->GetChildren().empty());
}

TEST_F(MapButtons, WithoutTheAnimationWindowNothingHappens) {
  // With no animation window, both calls do nothing and none is created.
  MakeScreen(false);
  Run("ActivateMapButtonAnims() DeActivateMapButtonAnims()");
  EXPECT_EQ(dialog_->FindChild("map_animation", -1), nullptr);
}

// ---- particles ----

TEST_F(SpriteWindowTest, LocusFollowsItsSpriteOnEveryTick) {
  Make("");
  // SetParticleLoc sets the locus directly. Once a particle system is bound to 'emitter', each
  // tick copies that sprite's position into it. After the sprite is removed, the locus keeps the
  // last value set by SetParticleLoc.
  Run("_AddSprite('emitter', 0, '') _SetSpriteLoc('emitter', 40, 60) SetParticleLoc(1, 2)");
  EXPECT_EQ(window_->GetLocus().value, TVec2(1, 2));
  Run("AddParticleSystem('fx/none.lua', 'emitter')");
  Advance(16);
  EXPECT_EQ(window_->GetLocus().value, TVec2(40, 60));
  Run("_SetSpriteLoc('emitter', 70, 80)");
  Advance(16);
  EXPECT_EQ(window_->GetLocus().value, TVec2(70, 80));
  Run("_RemoveSprite('emitter') SetParticleLoc(5, 6)");
  Advance(16);
  EXPECT_EQ(window_->GetLocus().value, TVec2(5, 6));
}

TEST(SpriteParticleFunc, ReportsWidthTwoAndPushesItsValue) {
  BSPriteParticleFunc f;
  const uint8_t widths[3] = {1, 3, 4};
  // The result width is 2 whatever the argument widths are. Evaluate pushes one entry of width 2
  // holding value.
  EXPECT_EQ(f.GetResultWidth(0, nullptr), 2);
  EXPECT_EQ(f.GetResultWidth(3, widths), 2);
  EXPECT_STREQ(f.GetClassName(), "BSPriteParticleFunc");
  EXPECT_TRUE(f.IsKindOf(TParticleFunction::ClassId()));
  f.value = TVec2(3, -4);
  TParticleStack stack;
  TParticleRef particle;
  ASSERT_TRUE(f.Evaluate(particle, stack));
  ASSERT_EQ(stack.top, 1);
  stack.SetFrame(1);  // read the pushed value as the next function's argument
  EXPECT_EQ(stack.Width(0), 2);
  EXPECT_FLOAT_EQ(stack.Arg(0)[0], 3);
  EXPECT_FLOAT_EQ(stack.Arg(0)[1], -4);
}

// ---- lifetimes (under the sanitizers) ----

TEST_F(SpriteWindowTest, CloseWindowWhileATweenATimerAndAFadeRun) {
  // Closing happens while the tween, the timer and the stop-sound fade run in one group. The
  // pointers are cleared after the deferred delete so teardown does not use them. 2000 ms of ticks
  // outlasts all three steps.
  Make(Waiting("_AddColorSprite('s', 0, 4, 4, {1, 1, 1, 1}, '')\n"
               "StartMulti() _AddBlendAnim('s', 1000, 0, 1, '') _AddTimer(1000)"
               " _AddStopSound(1, 500, true) EndMulti()\n"
               "_Start()"));
  AdvanceBy(64, 16);
  Run("CloseWindow()");
  EXPECT_FALSE(wm_->IsModal(dialog_));
  wm_->DeleteDeferred();
  dialog_ = nullptr;
  window_ = nullptr;
  AdvanceBy(2000, 16);
}

TEST_F(SpriteWindowTest, DeactivateWindowMidAnimation) {
  // DeactivateWindow empties the sprites and the root and hides the window, yet the queue still
  // ends. 464 ms covers the 300 ms move, and the script resumes.
  Make(Waiting("_AddColorSprite('s', 0, 4, 4, {1, 1, 1, 1}, '')\n"
               "_AddMoveAnim('s', 300, 0, 0, 100, 100, '')\n"
               "_Start()"));
  AdvanceBy(64, 16);
  Run("DeactivateWindow()");
  EXPECT_TRUE(window_->GetSprites().empty());
  EXPECT_TRUE(window_->GetRoot()->GetChildren().empty());
  EXPECT_FALSE(window_->HasFlag(kWindowVisible));
  AdvanceBy(400, 16);
  EXPECT_EQ(Number("phase"), 2);
}

// A window that also implements IQMPuzzleWindow, serving an 8 x 8 blank texture as its scene.
class Puzzle : public TWindow, public IQMPuzzleWindow {
 public:
  std::shared_ptr<TTexture> GetSceneTexture() override { return scene; }
  std::shared_ptr<TTexture> scene = TTexture::CreateBlank(8, 8, true);
};

TEST_F(SpriteWindowTest, WindowTexturesComeFromThePuzzleWindow) {
  Make("");
  // Without a window named puzzleWindow, a 'window:' texture name still makes the sprite, but with
  // no texture. Once the puzzle window is in the dialog, any name after 'window:' gives its scene
  // texture.
  Run("_AddTextureSprite('none', 'window:scene', 0, '')");
  ASSERT_TRUE(window_->FindSprite("none"));
  EXPECT_FALSE(window_->FindSprite("none")->GetTexture());
  auto* puzzle = new Puzzle;
  puzzle->SetName("puzzleWindow");
  dialog_->AddChild(puzzle, true);
  Run("_AddTextureSprite('scene', 'window:anything', 0, '')");
  EXPECT_EQ(window_->FindSprite("scene")->GetTexture(), puzzle->scene);
}

}  // namespace
