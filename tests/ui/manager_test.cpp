// The window manager: frame throttle, modal stack, deferred deletion, message routing, covering
// modal windows, mouse capture.
#include <algorithm>
#include <functional>

#include "UiFixture.h"
#include "ui/TWindowScript.h"

namespace uitest {
namespace {

using winshim::testing::VirtualClock;

// ---- frame throttle ----

struct ThrottleCase {
  // Command-line switches handed to Build, which set the mode the throttle runs in.
  const char* line;
  // Whether the platform window is made the foreground window; the test asserts that the platform
  // agrees.
  bool foreground;
  unsigned framesFor2Invalidations;  // 100 ms apart
};

class ThrottleTest : public UiTest, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(ThrottleTest, DrawsOnlyAfterInvalidationAndNotTooOften) {
  const ThrottleCase& c = GetParam();
  Build(c.line, c.foreground);
  ASSERT_EQ((*platform_)->IsForeground(), c.foreground);
  // The virtual clock holds still unless advanced, so each Redraw sees exactly the times set here.
  VirtualClock clock(1000000);
  wm_->Redraw();  // the set-up invalidated: the first frame
  const unsigned first = wm_->GetFrameCount();
  ASSERT_EQ(first, 1u);
  EXPECT_FALSE(wm_->IsRedrawNeeded());
  clock.Advance(1000);
  wm_->Redraw();
  EXPECT_EQ(wm_->GetFrameCount(), first) << "nothing invalidated, no frame";
  // This invalidation comes 1000 ms after the first frame, so every mode draws it at once.
  wm_->Invalidate();
  wm_->Redraw();
  clock.Advance(100);
  // The second invalidation comes only 100 ms after that frame: only the throttled mode,
  // background with plain --multiple, holds it back, which is why that case expects 1 and the
  // others 2.
  wm_->Invalidate();
  wm_->Redraw();
  EXPECT_EQ(wm_->GetFrameCount() - first, c.framesFor2Invalidations);
  clock.Advance(100);
  // 200 ms after the last frame the throttled mode draws the held invalidation, so its interval is
  // more than 100 and at most 200 ms; the other modes must not draw a third frame here.
  wm_->Redraw();
  EXPECT_EQ(wm_->GetFrameCount() - first, 2u) << "a pending invalidation is drawn once the interval passed";
}

// Only the first case runs throttled; being in the foreground, -pq=1 or --axtest each let both
// invalidations draw.
INSTANTIATE_TEST_SUITE_P(Modes, ThrottleTest,
                         ::testing::Values(ThrottleCase{"--multiple", false, 1}, ThrottleCase{"--multiple", true, 2},
                                           ThrottleCase{"--multiple -pq=1", false, 2},
                                           ThrottleCase{"--multiple --axtest", false, 2}));

TEST_F(UiTest, FrameTickDrawsTheScreenColour) {
  // TColor(0, 0, 1, 1) reads back as 0x0000FF in the presented frame once its top byte is masked
  // off.
  static_cast<TScreen*>(root_)->color = TColor(0, 0, 1, 1);
  VirtualClock clock(500000);
  wm_->Invalidate();
  // The idle event drives the frame tick, which draws because of the invalidation just made.
  Send(kEventIdle);
  ASSERT_EQ(wm_->GetFrameCount(), 1u);
  const auto frame = winshim::testing::GetPresentedFrame((*platform_)->GetMainWindow());
  ASSERT_EQ(frame.width, 800);
  EXPECT_EQ(frame.At(400, 300) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(UiTest, NoFrameWhileAMovieShows) {
  VirtualClock clock(500000);
  // While the flag is set no frame is drawn even though set-up left the screen invalidated;
  // clearing it lets that pending frame through.
  wm_->movieShowing = true;
  wm_->Redraw();
  EXPECT_EQ(wm_->GetFrameCount(), 0u);
  wm_->movieShowing = false;
  wm_->Redraw();
  EXPECT_EQ(wm_->GetFrameCount(), 1u);
}

// ---- modal stack ----

class StackTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Pushes A, B and C in order, so C is the top modal; the log is cleared afterwards so the push
    // entries don't count in the tests.
    for (const char* name : {"A", "B", "C"}) {
      // An empty TRect gives each modal its parent's size.
      modals_.push_back(new RecModal(&log_, name, TRect()));
      wm_->PushModal(modals_.back());
    }
    log_.clear();
  }
  std::vector<RecModal*> modals_;
};

TEST_F(StackTest, PushMakesAChildOfTheModalBelowAndPausesIt) {
  EXPECT_EQ(wm_->GetTopModal(), modals_[2]);
  EXPECT_EQ(modals_[2]->GetParent(), modals_[1]);
  EXPECT_EQ(modals_[0]->GetParent(), root_);
  EXPECT_EQ(modals_[0]->GetWidth(), 800) << "a modal without size takes its parent's";
  // Only the top modal's clock runs; each push pauses the one below.
  EXPECT_TRUE(modals_[1]->GetClock().IsPaused());
  EXPECT_FALSE(modals_[2]->GetClock().IsPaused());
  EXPECT_EQ(wm_->GetFocus(), modals_[2]);
}

TEST_F(StackTest, DoPopModalByNameOrIdPopsDownToItAndResumesTheNewTop) {
  // A name that matches no modal leaves the stack as it was.
  wm_->DoPopModal("nobody");
  EXPECT_EQ(wm_->GetTopModal(), modals_[2]);
  // Popping B pops C above it too; A becomes the top again, its clock resumes and it takes the
  // focus.
  wm_->DoPopModal("B");
  EXPECT_EQ(wm_->GetTopModal(), modals_[0]);
  EXPECT_FALSE(modals_[0]->GetClock().IsPaused());
  EXPECT_EQ(wm_->GetFocus(), modals_[0]);
  EXPECT_NE(std::find(log_.begin(), log_.end(), "A:popped"), log_.end());
  // The id string works as a name: popping A by id empties the stack down to the screen.
  const str id = modals_[0]->GetIdString();
  wm_->DoPopModal(id);
  EXPECT_EQ(wm_->GetTopModal(), root_);
}

TEST_F(StackTest, PoppedWindowsAreDeletedAtTheNextEventWhichReportsThemClosed) {
  // Listen records each message reaching the listeners as a (type, name) pair.
  auto* seen = Listen();
  auto* child = new RecWindow(&log_, "child", TRect(0, 0, 10, 10));
  // The child of C shows its deletion through its "child:gone" log entry.
  modals_[2]->AddChild(child, false);
  const std::string id = modals_[2]->GetIdString().CStr();
  wm_->PopModal();
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "child:gone"), 0) << "deletion waits for the next event";
  Send(kEventNone);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "child:gone"), 0) << "type 2 is ignored entirely";
  Send(kEventIdle);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "child:gone"), 1);
  ASSERT_EQ(seen->size(), 1u);
  // The one message after the deletion has type 6 and the popped modal's id, an 8-character
  // string, as its name.
  EXPECT_EQ((*seen)[0], std::make_pair(6, id));
  EXPECT_EQ(id.size(), 8u);
}

// A window of B that pops C while the frame draws it: the frame stops there (C, popped but not
// yet deleted, is not drawn), and the next frame draws what is left of the stack.
TEST_F(StackTest, AModalPoppedWhileDrawingStopsThatFrame) {
  // Pops the top modal the first time it is drawn and never again.
  struct Popper : RecWindow {
    using RecWindow::RecWindow;
    bool pop = true;
    void Draw() override {
      RecWindow::Draw();
      if (pop) GetWindowManager()->PopModal();
      pop = false;
    }
  };
  // The popper sits in B, so C is popped while B's subtree draws and the frame ends before it
  // reaches C.
  modals_[1]->AddChild(new Popper(&log_, "popper", TRect(0, 0, 10, 10)), false);
  VirtualClock clock(1000000);
  // Each frame advances 100 ms so the throttle lets it through, and keeps only the draw entries of
  // the log.
  auto frame = [&]() {
    log_.clear();
    clock.Advance(100);
    wm_->Redraw();
    Log drawn;
    for (const auto& line : log_)
      if (line.find(":draw") != std::string::npos) drawn.push_back(line);
    return drawn;
  };
  const unsigned frames = wm_->GetFrameCount();
  EXPECT_EQ(frame(), (Log{"A:draw", "B:draw", "popper:draw"}));
  EXPECT_EQ(wm_->GetTopModal(), modals_[1]);
  // The second frame has no C left to draw and the popper no longer pops, so it lists the same
  // three windows.
  EXPECT_EQ(frame(), (Log{"A:draw", "B:draw", "popper:draw"})) << "the pop asked for the next frame";
  // Both calls drew a frame.
  EXPECT_EQ(wm_->GetFrameCount(), frames + 2);
}

TEST_F(StackTest, AModalWindowDeletedOutOfTurnLeavesTheStackSound) {
  // The script's parent stack is made to point at B, a window that must leave the stack together
  // with A below it.
  wm_->GetScript()->PushParent(modals_[1]);
  modals_[0]->GetParent()->RemoveChild(modals_[0]);
  // A is taken out of the tree and deleted while B and C above it are still on the stack; event 16
  // then runs the deferred deletion.
  wm_->DeleteWindow(modals_[0]);
  Send(16);
  EXPECT_EQ(wm_->GetTopModal(), root_) << "the deleted window and the modal windows above it left the stack";
  EXPECT_EQ(wm_->GetFocus(), nullptr);
  EXPECT_EQ(wm_->GetScript()->GetParentWindow(), root_);
  // No expectation follows: these events go through mouse, key and idle routing with the stack
  // left at the screen and no focus.
  Send(kEventMouseUp, 10, 10);
  Send(kEventKeyDown, 0, 0, 'k');
  Send(kEventIdle);
}

TEST_F(StackTest, CloseWindowMessageClosesTheNamedDialog) {
  // Type 1 is the close-window message; named "B" and aimed at C, it closes B together with C
  // above it.
  wm_->PostMessage(new TMessage(1, "B", modals_[2]));
  Send(kEventIdle);
  EXPECT_EQ(wm_->GetTopModal(), modals_[0]);
}

// ---- messages ----

TEST_F(UiTest, MessagesForADeletedWindowsChildGoToListenersThenFocus) {
  Log& log = log_;
  auto* dialog = new RecModal(&log, "dialog", TRect(0, 0, 200, 200));
  wm_->PushModal(dialog);
  auto* panel = new RecWindow(&log, "panel", TRect(0, 0, 100, 100));
  auto* button = new RecWindow(&log, "button", TRect(0, 0, 10, 10));
  // Focusable and placed away from the panel, it keeps the focus while the panel goes.
  auto* focus = new RecWindow(&log, "focus", TRect(100, 100, 110, 110), kWindowFocusable);
  focus->takes = true;
  panel->AddChild(button, false);
  dialog->AddChild(panel, false);
  dialog->AddChild(focus, false);
  wm_->SetFocus(focus);
  auto* seen = Listen(false);
  // The first message targets the button, which is deleted together with the panel; the second
  // targets the focus window.
  wm_->PostMessage(new TMessage(1001, "first", button));
  wm_->PostMessage(new TMessage(1002, "second", focus));
  dialog->RemoveChild(panel);
  wm_->DeleteWindow(panel);
  log.clear();
  Send(16);  // any event: deferred deletion first, then the queue
  // The deletions come first; the message that lost its target then goes to the listeners and on
  // to the focus, ahead of the second message.
  const Log expect = {"panel:gone", "button:gone", "focus:msg 1001", "focus:msg 1002"};
  EXPECT_EQ(log, expect);
  ASSERT_EQ(seen->size(), 1u) << "only the message that lost its target reaches the listeners";
  EXPECT_EQ((*seen)[0].second, "first");
}

TEST_F(UiTest, QuitNowEndsTheProgramThroughThePump) {
  // Type 5 with no target, the quit-now message the test name refers to.
  wm_->PostMessage(new TMessage(5, "", nullptr));
  Send(kEventIdle);
  bool quit = false;
  // Polls at most 50 platform events for the quit event that the manager posts.
  for (int i = 0; i < 50 && !quit; ++i) {
    TPlatformEvent e{};
    (*platform_)->GetEvent(&e);
    quit = e.type == kEventQuit;
  }
  EXPECT_TRUE(quit);
}

// ---- covering ----

TEST_F(UiTest, AFullSizeCoveringChildHidesTheModalsBelow) {
  Log& log = log_;
  auto* lower = new RecModal(&log, "lower", TRect());
  auto* dialog = new RecModal(&log, "dialog", TRect());
  wm_->PushModal(lower);
  wm_->PushModal(dialog);
  // The cover logs nothing, so the log shows only the modals; while it has no size it hides
  // nothing.
  auto* cover = new RecWindow(nullptr, "cover", TRect(), kWindowCovering);
  dialog->AddChild(cover, false);
  auto drawn = [&]() {
    log.clear();
    wm_->DrawModals(0);
    return log;
  };
  const Log both = {"lower:draw", "dialog:draw"}, top = {"dialog:draw"};
  EXPECT_EQ(drawn(), both);
  // At 800 x 600 the cover fills the screen, so the dialog becomes covering and the lower modal is
  // skipped.
  cover->SetSize(800, 600);
  EXPECT_TRUE(dialog->HasFlag(kWindowCovering));
  EXPECT_EQ(drawn(), top);
  // At 700 wide it no longer fills the screen and lower is drawn again.
  cover->SetSize(700, 600);
  EXPECT_EQ(drawn(), both) << "resized";
  cover->SetSize(800, 600);
  // Hiding the cover does not clear the dialog's covering flag.
  cover->SetFlags(cover->GetFlags() & ~kWindowVisible);
  EXPECT_EQ(drawn(), top) << "hiding it changes nothing";
  dialog->RemoveChild(cover);
  EXPECT_EQ(drawn(), both) << "removed";
  delete cover;
}

TEST_F(UiTest, ScriptsCanDrawTheTopModalWindowAlone) {
  Log& log = log_;
  wm_->PushModal(new RecModal(&log, "lower", TRect()));
  wm_->PushModal(new RecModal(&log, "upper", TRect()));
  TWindowScript* script = wm_->GetScript();
  ASSERT_TRUE(script);
  // SetTopModalOnly(1) draws just the top modal; nil restores drawing the whole stack.
  script->DoLuaString("SetTopModalOnly(1)");
  log.clear();
  wm_->DrawModals(0);
  EXPECT_EQ(log, Log{"upper:draw"});
  script->DoLuaString("SetTopModalOnly(nil)");
  log.clear();
  wm_->DrawModals(0);
  EXPECT_EQ(log, (Log{"lower:draw", "upper:draw"}));
}

TEST_F(UiTest, TranslateLabelsAnswersThePreviousValue) {
  const bool initial = wm_->GetScript()->GetTranslateLabels();
  // SetTranslateLabels returns the previous value, so the second call answers true, as set by the
  // first.
  EXPECT_EQ(wm_->SetTranslateLabels(true), initial);
  EXPECT_TRUE(wm_->SetTranslateLabels(false));
  EXPECT_FALSE(wm_->GetScript()->GetTranslateLabels());
}

// ---- mouse capture ----

// Runs a hook from its move handler.
class HookWindow : public RecWindow {
 public:
  using RecWindow::RecWindow;
  std::function<void()> onMove;
  bool OnMouseMove(const TPoint& p) override {
    const bool r = RecWindow::OnMouseMove(p);
    // The hook runs after the base handler has logged the move, so anything the hook logs comes
    // after the move entry.
    if (onMove) onMove();
    return r;
  }
};

TEST_F(UiTest, TrackedWindowsCaptureTheMouseEvenOutside) {
  Log& log = log_;
  auto* dialog = new RecModal(&log, "dialog", TRect(0, 0, 400, 400));
  wm_->PushModal(dialog);
  auto* slider = new RecWindow(&log, "slider", TRect(100, 100, 200, 200));
  dialog->AddChild(slider, false);
  // Once tracked, the slider gets mouse events even when the mouse is outside it.
  wm_->TrackMouse(slider);
  log.clear();
  Send(kEventMouseMove, 300, 320);
  // The point (300, 320) is outside the slider, which logs a leave, and the move arrives in its
  // own coordinates: 300 - 100 and 320 - 100.
  const Log expect = {"slider:leave", "slider:move@200,220"};
  EXPECT_EQ(log, expect);
}

TEST_F(UiTest, AHandlerThatDeletesAnotherTrackedWindowLeavesTheWalkSound) {
  Log& log = log_;
  auto* dialog = new RecModal(&log, "dialog", TRect(0, 0, 400, 400));
  wm_->PushModal(dialog);
  auto* first = new HookWindow(&log, "first", TRect(0, 0, 100, 100));
  auto* second = new HookWindow(&log, "second", TRect(0, 0, 100, 100));
  dialog->AddChild(first, false);
  dialog->AddChild(second, false);
  wm_->TrackMouse(second);
  wm_->TrackMouse(first);  // the front of the tracked list
  // first's move handler removes and deletes second while the manager is walking the tracked list.
  first->onMove = [&]() {
    dialog->RemoveChild(second);
    wm_->DeleteWindow(second);
  };
  log.clear();
  Send(kEventMouseMove, 50, 50);
  Send(kEventMouseLeave, 50, 50);
  // second is deleted during the move and gets neither move nor leave; only first sees the leave
  // event.
  const Log expect = {"first:move@50,50", "second:gone", "first:leave"};
  EXPECT_EQ(log, expect);
  EXPECT_FALSE(wm_->IsTracked(second));
}

}  // namespace
}  // namespace uitest
