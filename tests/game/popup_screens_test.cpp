// The information panel, the intro screen and the pop-up navigation panel on the real window
// stack: windows made by scripts, overlay queues on the dialog's virtual clock, the mixer on the
// null audio device.
#include <fstream>
#include <sstream>

#include "GameFixture.h"
#include "QMInfoWindow.h"
#include "QMMessages.h"
#include "QMPopupNav.h"
#include "anim/QMSearchableSprite.h"
#include "app/TPlatformEvent.h"
#include "scripting/TMessage.h"
#include "sound/TSound.h"
#include "sound/TSoundManager.h"
#include "ui/TButton.h"
#include "ui/TModalWindow.h"
#include "display/TRenderer.h"
#include "ui/TTaskList.h"

namespace gametest {
namespace {

// The three window types are registered so scripts' MakeDialog can build them. An 800 by 600 modal
// named "game" is pushed as the base screen for every test.
class ScreenTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    wm_->RegisterWindowType("IntroWindow", QMIntro::GetCreator());
    wm_->RegisterWindowType("InfoWindow", QMInfoWindow::GetCreator());
    wm_->RegisterWindowType("PopUpNavWindow", QMPopupNav::GetCreator());
    dialog_ = new TModalWindow();
    dialog_->SetName("game");
    dialog_->SetSize(800, 600);
    wm_->PushModal(dialog_);
  }
  void TearDown() override {
    // The global sounds are released before the base teardown runs.
    ReleaseGlobalSounds();
    GameTest::TearDown();
  }
  // A modal window named "infoPanel" above the game screen.
  TModalWindow* PushPanel() {
    auto* panel = new TModalWindow();
    panel->SetName("infoPanel");
    wm_->PushModal(panel);
    return panel;
  }
  // The virtual clock is moved first, then only the top modal's tasks are updated; tasks of modals
  // beneath it do not run here.
  void Advance(uint32_t ms) {
    clock_->Advance(ms);
    if (auto* top = dynamic_cast<TModalWindow*>(wm_->GetTopModal())) top->UpdateTasks(0);
  }
  void AdvanceBy(uint32_t total, uint32_t step = 10) {
    // The clock moves in whole steps, so a total that is not a multiple rounds up: 25 ms with step
    // 10 runs at t 0, 10 and 20, which is 30 ms.
    for (uint32_t t = 0; t < total; t += step) Advance(step);
  }
  // The message is queued and the queue processed at once, so its handlers have run before Post
  // returns.
  void Post(TMessage* message) {
    wm_->PostMessage(message);
    wm_->ProcessMessages();
  }

  TModalWindow* dialog_ = nullptr;
};

// ---- information panel ----

// Three steps; each notes its letter in gShown when it starts and then waits for message 1021.
// Traversal order a, b, c: the panel plays c, b, a.
std::string StepList(int back) {
  // For back 1 this gives {{name = 'a', back = 1, BAnim = {...}},{name = 'b', ...},{name = 'c',
  // ...},}. Only step a, the third one played, carries a back value.
  std::ostringstream s;
  s << "{";
  for (char letter : {'a', 'b', 'c'}) {
    s << "{name = '" << letter << "', ";
    if (letter == 'a') s << "back = " << back << ", ";
    s << "BAnim = {{type = 'command', command = \"gShown = (gShown or '') .. '" << letter << "'\"},"
      << " {type = 'wait', message = 1021}}},";
  }
  s << "}";
  return s.str();
}

class InfoPanel : public ScreenTest {
 protected:
  // EXPECT is used rather than ASSERT because this helper returns a value; callers assert on the
  // pointer themselves.
  QMInfoWindow* Make(const std::string& overlay, const std::string& children = "") {
    panel_ = PushPanel();
    wm_->RunScriptString(panel_, ("MakeDialog { InfoWindow { name = 'info', x = 0, y = 0, w = 800, h = 600, "
                                  "overlay = " + overlay + ", " + children + " } }").c_str());
    auto* info = dynamic_cast<QMInfoWindow*>(panel_->FindChild("info", -1));
    EXPECT_TRUE(info);
    return info;
  }
  // The message has an empty name and no target; the result is whether the window handled it.
  bool Send(QMInfoWindow* info, int type) {
    TMessage m(type, "", nullptr);
    return info->OnMessage(&m);
  }
  bool PanelOpen() const { return wm_->IsModal(panel_); }

  TModalWindow* panel_ = nullptr;
};

// The first played step starts as the window is made, so "3" is already shown. Focus moves to the
// info window in the panel, not the game screen. Each 60 ms passes one 50 ms wait, and after the
// third the panel closes, leaving the game screen on top.
TEST_F(InfoPanel, StepsPlayLastTraversedFirstAndThePanelClosesAfterTheThird) {
  QMInfoWindow* info = Make(
      "{{BAnim = {{type = 'command', command = \"gShown = (gShown or '') .. '1'\"}, {type = 'wait', duration = 50}}},"
      " {BAnim = {{type = 'command', command = \"gShown = (gShown or '') .. '2'\"}, {type = 'wait', duration = 50}}},"
      " {BAnim = {{type = 'command', command = \"gShown = (gShown or '') .. '3'\"}, {type = 'wait', duration = 50}}}}");
  ASSERT_TRUE(info);
  EXPECT_EQ(Text("gShown"), "3");
  EXPECT_EQ(dialog_->GetFocusChild(), nullptr);
  EXPECT_EQ(panel_->GetFocusChild(), info);
  AdvanceBy(60);
  EXPECT_EQ(Text("gShown"), "32");
  EXPECT_TRUE(PanelOpen());
  AdvanceBy(60);
  EXPECT_EQ(Text("gShown"), "321");
  EXPECT_TRUE(PanelOpen());
  AdvanceBy(60);
  EXPECT_FALSE(PanelOpen());
  EXPECT_EQ(wm_->GetTopModal(), dialog_);
}

struct BackCase {
  int back;
  const char* afterBack;  // the step letters after going back from the third step
  const char* afterNext;  // ... and after one more "next"
};

class InfoPanelBack : public InfoPanel, public ::testing::WithParamInterface<BackCase> {};

TEST_P(InfoPanelBack, GoingBackFromTheThirdStepRestartsAnEarlierOne) {
  const BackCase& c = GetParam();
  QMInfoWindow* info = Make(StepList(c.back));
  ASSERT_TRUE(info);
  // Message 1022 goes back and is refused at the first step; message 1021 goes to the next step.
  EXPECT_FALSE(Send(info, 1022)) << "refused at step 1";
  EXPECT_TRUE(Send(info, 1021));
  EXPECT_TRUE(Send(info, 1021));
  // Ten ms lets the third step's command run after the second next.
  Advance(10);
  ASSERT_EQ(Text("gShown"), "cba");
  const size_t sprites = info->GetRoot()->GetChildren().size();
  EXPECT_EQ(sprites, 3u);
  EXPECT_TRUE(Send(info, 1022));
  Advance(10);
  EXPECT_EQ(Text("gShown"), std::string("cba") + c.afterBack);
  // The cases show that back 1 or 0 returns one step, to b with two steps shown. Back 2 or 5
  // returns to the first step, c, with one step shown.
  EXPECT_EQ(info->GetShownCount(), c.afterBack[0] == 'c' ? 1u : 2u);
  EXPECT_EQ(info->GetRoot()->GetChildren().size(), sprites) << "a step parsed again reuses its named sprite";
  EXPECT_TRUE(PanelOpen());
  EXPECT_TRUE(Send(info, 1021));
  Advance(10);
  EXPECT_EQ(Text("gShown"), std::string("cba") + c.afterBack + c.afterNext);
}

// Each case gives the back value and the letters expected after going back and after one more
// next.
INSTANTIATE_TEST_SUITE_P(Back, InfoPanelBack,
                         ::testing::Values(BackCase{1, "b", "a"}, BackCase{2, "c", "b"}, BackCase{5, "c", "b"},
                                           BackCase{0, "b", "a"}));

// The panel stays open through the first two nexts, and the next at the last step closes it.
TEST_F(InfoPanel, LastStepClosesThePanelOnNext) {
  QMInfoWindow* info = Make(StepList(1));
  ASSERT_TRUE(info);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(PanelOpen()) << i;
    EXPECT_TRUE(Send(info, 1021)) << i;
    Advance(10);
  }
  EXPECT_EQ(Text("gShown"), "cba");
  EXPECT_FALSE(PanelOpen());
}

// The steps play last first, so the first step waits 100 ms and then for 1021, and the second
// waits 100 ms and then for 1027. A message is taken only by the step waiting for that exact type,
// after its timed wait.
TEST_F(InfoPanel, NextMessagesReachOnlyAWaitingStep) {
  QMInfoWindow* info = Make("{{BAnim = {{type = 'wait', duration = 100}, {type = 'wait', message = 1027}}},"
                            " {BAnim = {{type = 'wait', duration = 100}, {type = 'wait', message = 1021}}}}");
  ASSERT_TRUE(info);
  EXPECT_FALSE(Send(info, 1021)) << "a timed wait is no waiter";
  AdvanceBy(110);
  EXPECT_FALSE(Send(info, 1027)) << "waiting for another message";
  EXPECT_TRUE(Send(info, 1021));
  Advance(10);
  EXPECT_EQ(info->GetShownCount(), 2u);
  EXPECT_FALSE(Send(info, 1027));
  AdvanceBy(110);
  EXPECT_TRUE(Send(info, 1027));
  EXPECT_FALSE(Send(info, 1021)) << "nothing waits any more";
  EXPECT_FALSE(Send(info, 4242));
}

// Step buttons start hidden until a script enables them. Message 1600 moves to the next step like
// 1021 does, and hides them again.
TEST_F(InfoPanel, ShowNextStepMessageAdvancesAndHidesTheStepButtons) {
  QMInfoWindow* info = Make(StepList(1), "Button { name = 'nextButton', x = 0, y = 0, w = 20, h = 20 }");
  ASSERT_TRUE(info);
  TWindow* next = info->FindChild("nextButton", -1);
  ASSERT_TRUE(next);
  EXPECT_FALSE(next->HasFlag(kWindowVisible));
  Run("EnableWindow('nextButton', true)");
  EXPECT_TRUE(next->HasFlag(kWindowVisible));
  EXPECT_TRUE(Send(info, 1600));
  EXPECT_EQ(Text("gShown"), "cb");
  EXPECT_FALSE(next->HasFlag(kWindowVisible));
}

struct PropsCase {
  int x, y, width, height;
  TRect expected;
};

class InfoPanelProps : public InfoPanel, public ::testing::WithParamInterface<PropsCase> {};

// A value of -1 leaves that edge or size as it was. In the first case, width 200 with left 10
// gives a right edge of 210, while y and height keep 20 and 60, giving a bottom of 80.
TEST_P(InfoPanelProps, WindowPropertiesChangeOnlyTheGivenValues) {
  const PropsCase& c = GetParam();
  QMInfoWindow* info = Make("{}", "Window { name = 'box', x = 10, y = 20, w = 50, h = 60 }");
  ASSERT_TRUE(info);
  Run("gProps = {name = 'box', x = " + std::to_string(c.x) + ", y = " + std::to_string(c.y) +
      ", width = " + std::to_string(c.width) + ", height = " + std::to_string(c.height) + "}");
  lua_getglobal(L, "gProps");
  TLuaTable fields(L);  // takes the value off the stack
  QMWindowPropsMessage props(&fields);
  EXPECT_TRUE(info->OnMessage(&props));
  EXPECT_EQ(info->FindChild("box", -1)->GetRect(), c.expected);
  Run("gProps.name = 'nobox'");
  QMWindowPropsMessage missing(&fields);
  // A name with no matching child leaves the message unhandled.
  EXPECT_FALSE(info->OnMessage(&missing));
}

INSTANTIATE_TEST_SUITE_P(Props, InfoPanelProps,
                         ::testing::Values(PropsCase{-1, -1, 200, -1, TRect(10, 20, 210, 80)},
                                           PropsCase{-1, 40, -1, -1, TRect(10, 40, 60, 100)},
                                           PropsCase{5, 6, 7, 8, TRect(5, 6, 12, 14)}));

// DoModal is replaced by a counter that records the file it opens. Escape returns false yet opens
// the pause dialog. An Escape 50 ms later is ignored, other keys never pause, and an Escape 202 ms
// after the first pauses again.
TEST_F(InfoPanel, EscapeOpensThePauseDialogOnceForKeysCloserThan100Ms) {
  Run("gPauses = 0; DoModal = function(file) gPauses = gPauses + 1; gPauseFile = file end");
  QMInfoWindow* info = Make(StepList(1));
  ASSERT_TRUE(info);
  Advance(200);
  EXPECT_FALSE(info->OnKeyDown(27, 0));
  EXPECT_EQ(Number("gPauses"), 1);
  EXPECT_EQ(Text("gPauseFile"), "scripts/ui/pause.lua");
  clock_->Advance(50);
  info->OnKeyDown(27, 0);
  EXPECT_EQ(Number("gPauses"), 1);
  clock_->Advance(101);
  info->OnKeyDown('a', 0);
  EXPECT_EQ(Number("gPauses"), 1) << "only Escape pauses";
  clock_->Advance(101);
  info->OnKeyDown(27, 0);
  EXPECT_EQ(Number("gPauses"), 2);
}

// Without an overlay key there is no sprite root and no animation tick. The task list keeps its
// count after 50 ms, the panel stays open and next messages go unhandled.
TEST_F(InfoPanel, WithoutOverlaysTheWindowStaysEmptyAndItsTaskEnds) {
  panel_ = PushPanel();
  const int tasks = panel_->GetTaskList()->GetCount();
  wm_->RunScriptString(panel_, "MakeDialog { InfoWindow { name = 'info', x = 0, y = 0, w = 800, h = 600 } }");
  auto* info = dynamic_cast<QMInfoWindow*>(panel_->FindChild("info", -1));
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->GetRoot());
  EXPECT_FALSE(info->OnAnimTick());
  AdvanceBy(50);
  EXPECT_EQ(panel_->GetTaskList()->GetCount(), tasks);
  EXPECT_TRUE(PanelOpen());
  TMessage next(1021, "", nullptr);
  EXPECT_FALSE(info->OnMessage(&next));
}

// The sample help panel shows next, but not prev, on its welcome step. Its hints step goes back
// two steps to the welcome card, and three nexts from there close the panel.
TEST_F(InfoPanel, SampleHelpPanelPlaysItsStepsAndGoesBack) {
  for (const char* name : {"scripts/ui/helppanel.lua", "scripts/ui/menustyle.lua"})
    files_.Put(name, ReadContent(name));
  panel_ = PushPanel();
  wm_->RunScriptFile(panel_, "scripts/ui/helppanel.lua");
  EXPECT_EQ(panel_->GetName(), str("infoPanel"));
  auto* info = dynamic_cast<QMInfoWindow*>(panel_->FindChild("helpPanel", -1));
  ASSERT_TRUE(info);
  TWindow* next = info->FindChild("nextButton", -1);
  TWindow* prev = info->FindChild("prevButton", -1);
  ASSERT_TRUE(next && prev);
  AdvanceBy(800);
  EXPECT_TRUE(next->HasFlag(kWindowVisible)) << "the welcome step offers next";
  EXPECT_FALSE(prev->HasFlag(kWindowVisible));
  ASSERT_TRUE(info->GetRoot()->FindNamedChild("welcomeCard"));
  EXPECT_TRUE(Send(info, 1021));
  AdvanceBy(600);
  EXPECT_TRUE(info->GetRoot()->FindNamedChild("listCard"));
  EXPECT_TRUE(prev->HasFlag(kWindowVisible));
  EXPECT_TRUE(Send(info, 1021));
  AdvanceBy(600);
  ASSERT_TRUE(info->GetRoot()->FindNamedChild("hintsCard"));
  EXPECT_TRUE(Send(info, 1022)) << "the hints step goes back two steps";
  AdvanceBy(800);
  EXPECT_EQ(info->GetShownCount(), 1u);
  EXPECT_TRUE(info->GetRoot()->FindNamedChild("welcomeCard"));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Send(info, 1021)) << i;
    AdvanceBy(800);
  }
  EXPECT_FALSE(PanelOpen());
}

// A file of the staged sample content under its own name.
void PutStaged(scripttest::TempFiles& files, const std::string& name) {
  // The file is read in binary from the staged content directory.
  std::ifstream in(std::string(QV_CONTENT_STAGE) + "/" + name, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  // An ASSERT in a void helper returns only from the helper, so the calling test goes on.
  ASSERT_FALSE(data.str().empty()) << name;
  files.Put(name, data.str());
}

// The card fades in from opacity 0 to 1 over 200 ms. 300 ms ends the fade before all modals are
// drawn and the back buffer is compared with the golden image.
TEST_F(InfoPanel, DrawnFrameShowsTheStepOverTheScreen) {
  PutStaged(files_, "anim/overlay_card.png");
  PutStaged(files_, "anim/overlay_star.png");
  QMInfoWindow* info = Make(
      "{{name = 'card', image = 'anim/overlay_card.png', anchorPoint = {0.5, 0.5}, position = {400, 300},"
      " BSprite = {{type = 'image', image = 'anim/overlay_star.png', position = {90, -40}, anchorPoint = {0.5, 0.5}}},"
      " BAnim = {{type = 'opacity', from = 0, to = 1, duration = 200}, {type = 'wait', message = 1021}}}}");
  ASSERT_TRUE(info);
  AdvanceBy(300);
  TRenderer* r = TRenderer::Get();
  ASSERT_TRUE(r->BeginDraw(false));
  wm_->DrawModals(0);
  r->EndDraw(false);
  EXPECT_TRUE(BackBufferMatches("game_info_panel.png"));
}

// ---- intro ----

class Intro : public ScreenTest {
 protected:
  // The count is of sounds the sound manager has active.
  size_t Playing() { return (*platform_)->GetSoundManager()->GetActiveCount(); }
};

// The background keeps playing past 3 s of clock. Stopping group 1000 leaves it, and only stopping
// group 1001 ends it.
TEST_F(Intro, BackgroundLoopsInTheMusicGroup) {
  PutStaged(files_, "sounds/chime.ogg");
  wm_->RunScriptString(dialog_, "MakeDialog { IntroWindow { name = 'intro', backgroundAudio = 'sounds/chime.ogg' } }");
  ASSERT_TRUE(dialog_->FindChild("intro", -1));
  EXPECT_EQ(Playing(), 1u);
  AdvanceBy(3000, 100);
  EXPECT_EQ(Playing(), 1u) << "the loop goes on";
  (*platform_)->GetSoundManager()->StopGroup(1000);
  EXPECT_EQ(Playing(), 1u);
  (*platform_)->GetSoundManager()->StopGroup(1001);
  EXPECT_EQ(Playing(), 0u);
}

// With no backgroundAudio key nothing plays and nothing is logged.
TEST_F(Intro, WithoutTheKeyNothingPlays) {
  logs_.Clear();
  wm_->RunScriptString(dialog_, "MakeDialog { IntroWindow { name = 'intro' } }");
  auto* intro = dialog_->FindChild("intro", -1);
  ASSERT_TRUE(intro);
  EXPECT_STREQ(intro->GetClassName(), "QMIntro");
  EXPECT_EQ(Playing(), 0u);
  EXPECT_TRUE(logs_.Lines().empty());
}

// ---- pop-up navigation panel ----

// A window beneath the panel that notes the mouse presses it gets; it can press the panel again
// from inside, as a window that forwards its input would.
class Beneath : public TWindow {
 public:
  // When reenter is set, the press is sent back into the panel, so a test can see whether the
  // panel passes a press on a second time.
  bool OnMouseDown(const TPoint& p) override {
    ++downs;
    last = p;
    if (reenter) reenter->OnMouseDown(p);
    return true;
  }
  int downs = 0;
  TPoint last;
  QMPopupNav* reenter = nullptr;
};

class PopupNav : public ScreenTest {
 protected:
  void SetUp() override {
    ScreenTest::SetUp();
    beneath_ = new Beneath();
    beneath_->SetName("beneath");
    beneath_->SetSize(800, 600);
    dialog_->AddChild(beneath_, false);
    // The panel sits at y 590 with height 60, so on the 600 high screen only 10 pixels show until
    // it slides up to openY 540.
    wm_->RunScriptString(dialog_,
                         "MakeDialog { PopUpNavWindow { name = 'nav', x = 200, y = 590, w = 400, h = 60, openY = 540,"
                         " duration = 400, Button { name = 'navMenu', x = 20, y = 10, w = 80, h = 30 } } }");
    nav_ = dynamic_cast<QMPopupNav*>(dialog_->FindChild("nav", -1));
    ASSERT_TRUE(nav_);
    button_ = nav_->FindChild("navMenu", -1);
    ASSERT_TRUE(button_);
  }
  // Message 1005 toggles the panel. With text "true" it opens to stay, while with "yes" leaving
  // the panel still closes it.
  void Toggle(const char* text) { Post(new TMessage(1005, text, nullptr)); }
  // 500 ms is longer than the 400 ms slide, so the slide has ended.
  void Slide() { AdvanceBy(500); }

  Beneath* beneath_ = nullptr;
  QMPopupNav* nav_ = nullptr;
  TWindow* button_ = nullptr;
};

// Opening makes the button visible and the panel tracked for the pointer. Halfway through, the top
// lies between 540 and 590. Closing on leave slides it back to top 590, with its bottom at 650
// since the height stays 60.
TEST_F(PopupNav, SlidesOpenAndClosedWithItsButtons) {
  EXPECT_FALSE(nav_->IsOpen());
  EXPECT_FALSE(button_->HasFlag(kWindowVisible));
  EXPECT_EQ(nav_->GetRect().top, 590);
  Toggle("");
  EXPECT_TRUE(nav_->IsOpen());
  EXPECT_TRUE(button_->HasFlag(kWindowVisible));
  EXPECT_TRUE(wm_->IsTracked(nav_));
  Advance(200);
  EXPECT_LT(nav_->GetRect().top, 590);
  EXPECT_GT(nav_->GetRect().top, 540);
  Slide();
  EXPECT_EQ(nav_->GetRect(), TRect(200, 540, 600, 600)) << "the slide ends at the open y";
  EXPECT_TRUE(nav_->OnMouseLeave());
  EXPECT_FALSE(nav_->IsOpen());
  EXPECT_FALSE(button_->HasFlag(kWindowVisible));
  EXPECT_FALSE(wm_->IsTracked(nav_));
  Slide();
  EXPECT_EQ(nav_->GetRect(), TRect(200, 590, 600, 650));
}

TEST_F(PopupNav, OpenedToStayItIgnoresThePointerLeavingUntilTheNextToggle) {
  Toggle("true");
  EXPECT_TRUE(nav_->IsStayOpen());
  Slide();
  EXPECT_FALSE(nav_->OnMouseLeave());
  EXPECT_TRUE(nav_->IsOpen());
  Toggle("true");
  EXPECT_FALSE(nav_->IsOpen());
  EXPECT_FALSE(button_->HasFlag(kWindowVisible));
}

TEST_F(PopupNav, PointerLeavingThePanelClosesIt) {
  Toggle("yes");
  Slide();
  Send(kEventMouseMove, 300, 570);
  EXPECT_TRUE(nav_->IsOpen());
  Send(kEventMouseMove, 300, 300);
  EXPECT_FALSE(nav_->IsOpen());
  EXPECT_FALSE(button_->HasFlag(kWindowVisible));
}

// After message 1016 posted toggles no longer reach the panel. A 1016 sent directly is still
// handled, a direct 1005 still toggles, and type 1006 is not handled.
TEST_F(PopupNav, AfterCleanupItNoLongerListens) {
  Post(new TMessage(1016, "", nullptr));
  Toggle("true");
  EXPECT_FALSE(nav_->IsOpen());
  TMessage again(1016, "", nullptr);
  EXPECT_TRUE(nav_->OnMessage(&again));
  Toggle("true");
  EXPECT_FALSE(nav_->IsOpen());
  TMessage direct(1005, "", nullptr);
  EXPECT_TRUE(nav_->OnMessage(&direct)) << "a message aimed at the panel still toggles it";
  EXPECT_TRUE(nav_->IsOpen());
  TMessage other(1006, "", nullptr);
  EXPECT_FALSE(nav_->OnMessage(&other));
}

// The open panel covers x 200 to 600 and y 540 to 600, and the button covers 220 to 300 and 550 to
// 580. So 500,570 is background and goes to the window beneath, while 240,560 presses the button.
TEST_F(PopupNav, ClicksOnTheBackgroundReachTheWindowBeneathAndOnAButtonTheButton) {
  Toggle("true");
  Slide();
  Send(kEventMouseDown, 500, 570);
  Send(kEventMouseUp, 500, 570);
  EXPECT_EQ(beneath_->downs, 1);
  EXPECT_EQ(beneath_->last, (TPoint{500, 570}));
  auto* button = TButton::Cast(button_);
  ASSERT_TRUE(button);
  Send(kEventMouseDown, 240, 560);
  EXPECT_EQ(button->GetState(), TButton::kPressed);
  EXPECT_EQ(beneath_->downs, 1);
  // The press reaches the button also when the panel passes it on.
  button->SetState(TButton::kNormal);
  // The point is in panel coordinates: 40,20 plus the panel's corner 200,540 is the same 240,560
  // on screen.
  EXPECT_TRUE(nav_->OnMouseDown(TPoint{40, 20}));
  EXPECT_EQ(button->GetState(), TButton::kPressed);
  EXPECT_EQ(beneath_->downs, 1);
}

TEST_F(PopupNav, APassedPressDoesNotComeBackIntoThePanel) {
  beneath_->reenter = nav_;
  Toggle("true");
  Slide();
  Send(kEventMouseDown, 500, 570);
  // The window beneath sends the press back into the panel, yet gets it only once, so the pass-on
  // does not loop.
  EXPECT_EQ(beneath_->downs, 1);
}

// The panel is deleted halfway through its slide. After that, further ticks must not track it and
// a posted toggle must find no panel to act on.
TEST_F(PopupNav, ARunningSlideEndsWithThePanel) {
  Toggle("");
  Advance(100);
  wm_->DeleteWindow(nav_);
  dialog_->RemoveChild(nav_);
  wm_->DeleteDeferred();
  AdvanceBy(500);
  EXPECT_FALSE(wm_->IsTracked(nav_));
  Post(new TMessage(1005, "", nullptr));
}

// The sample panel starts at top 590 with navsound hidden. Once opened it sits at 10,486 to
// 260,546 and shows navsound.
TEST_F(PopupNav, SamplePanelSlidesUpFromTheBottomEdge) {
  for (const char* name : {"scripts/ui/popupnav.lua", "scripts/ui/menustyle.lua"})
    files_.Put(name, ReadContent(name));
  wm_->RunScriptFile(dialog_, "scripts/ui/popupnav.lua");
  auto* nav = dynamic_cast<QMPopupNav*>(dialog_->FindChild("navPanel", -1));
  ASSERT_TRUE(nav);
  EXPECT_EQ(nav->GetRect().top, 590);
  EXPECT_FALSE(nav->FindChild("navsound", -1)->HasFlag(kWindowVisible));
  nav->Toggle();
  Slide();
  EXPECT_EQ(nav->GetRect(), TRect(10, 486, 260, 546));
  EXPECT_TRUE(nav->FindChild("navsound", -1)->HasFlag(kWindowVisible));
}

}  // namespace
}  // namespace gametest
