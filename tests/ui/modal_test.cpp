// Modal windows: hot keys, Enter and Escape, the closed notice, layered windows, window tasks.
#include <algorithm>

#include "UiFixture.h"
#include "base/log.h"

namespace uitest {
namespace {

// Normalizing orders the modifiers shift, ctrl, alt, accepts "control" for ctrl in any case, and
// turns the key upper case; "@" alone and the empty text pass through.
TEST(HotKeys, NormalizeGivesOneCanonicalText) {
  const struct {
    const char* spec;
    const char* canonical;
  } cases[] = {
      {"Ctrl-Shift-s", "shift-ctrl-S"}, {"shift-control-S", "shift-ctrl-S"}, {"CTRL-SHIFT-S", "shift-ctrl-S"},
      {"alt-ctrl-x", "ctrl-alt-X"},     {"@f", "@F"},                         {"x", "X"},
      {"@", "@"},                       {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(std::string(TModalWindow::NormalizeHotKey(c.spec).CStr()), c.canonical) << c.spec;
}

class ModalTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // Every log line goes into lines_, from which Pressed reads the hot key buttons.
    SetLogListener([](const char* m, void* p) { static_cast<Log*>(p)->push_back(m); }, &lines_);
    dialog_ = new RecModal(&log_, "dialog", TRect(100, 100, 400, 400));
    wm_->PushModal(dialog_);
    seen_ = Listen();
  }
  void TearDown() override {
    SetLogListener(nullptr, nullptr);
    UiTest::TearDown();
  }
  // The buttons that hot keys pressed, as the log names them.
  std::vector<std::string> Pressed() {
    std::vector<std::string> names;
    // The dialog has no such button, so each hot key press shows up as this error line naming the
    // button it tried.
    const std::string prefix = "ERROR: Hot key button not found. Button:'";
    for (const auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) names.push_back(l.substr(prefix.size(), l.size() - prefix.size() - 1));
    // Clearing makes each call report only the presses since the previous call.
    lines_.clear();
    return names;
  }
  Log lines_;
  RecModal* dialog_ = nullptr;
  std::vector<std::pair<int, std::string>>* seen_ = nullptr;
};

TEST_F(ModalTest, AnyModifierBindingGivesWayToASpecificOne) {
  dialog_->SetHotKey("@q", "any");
  dialog_->SetHotKey("Ctrl-Q", "quit");
  using V = std::vector<std::string>;
  // Ctrl-Q matches the specific binding; Shift-Q and plain Q fall back to the any-modifier "@q",
  // bound first.
  Send(kEventKeyDown, 0, 0, 'Q', kModControl);
  EXPECT_EQ(Pressed(), V{"quit"});
  Send(kEventKeyDown, 0, 0, 'Q', kModShift);
  EXPECT_EQ(Pressed(), V{"any"});
  Send(kEventKeyDown, 0, 0, 'Q', 0);
  EXPECT_EQ(Pressed(), V{"any"});
  EXPECT_TRUE(seen_->empty()) << "a hot key is handled: no raw key message";
  // Binding "@Q" to the empty text removes it, so Q now reaches the listeners as a raw key
  // message.
  dialog_->SetHotKey("@Q", "");
  Send(kEventKeyDown, 0, 0, 'Q', 0);
  EXPECT_EQ(Pressed(), V{});
  ASSERT_EQ(seen_->size(), 1u);
  EXPECT_EQ((*seen_)[0].second, "raw:Q");
}

TEST_F(ModalTest, EscapeWithoutCancelButtonGivesTheFocusTheDefaultAction) {
  auto* field = new RecWindow(&log_, "field", TRect(0, 0, 50, 20), kWindowFocusable);
  field->takes = true;
  dialog_->AddChild(field, false);
  // The dialog holds the window manager's focus, so setting its focus child moves the manager's
  // focus too.
  dialog_->SetFocusChild(field);
  EXPECT_EQ(wm_->GetFocus(), field) << "the focus follows the focus child of the focused dialog";
  log_.clear();
  // Char 27 is Escape: with no cancel button the focus window receives message 2, and nothing
  // reaches the listeners.
  Send(kEventChar, 0, 0, 27);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "field:msg 2"), 1);
  EXPECT_TRUE(seen_->empty());
  log_.clear();
  Send(kEventChar, 0, 0, 'x');
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "field:msg 2"), 0) << "only Enter and Escape";
}

TEST_F(ModalTest, WindowTasksRunOnTheModalClock) {
  struct Ticker : RecWindow {
    using RecWindow::RecWindow;
    int ticks = 0;
    // Answers true on ticks 1 and 2 and false on tick 3, which ends the task.
    bool OnAnimTick() override { return ++ticks < 3; }
  };
  winshim::testing::VirtualClock clock(10000);
  auto* ticker = new Ticker(&log_, "ticker", TRect());
  dialog_->AddChild(ticker, false);
  ticker->StartAnimTask(100, true, true, false);
  ASSERT_TRUE(ticker->GetAnimTask());
  EXPECT_EQ(ticker->GetAnimTask()->GetClock(), &dialog_->GetClock());
  // Ten 100 ms steps, each followed by an idle event; the ticks stop at 3 and the dialog's task
  // list ends empty.
  for (int i = 0; i < 10; ++i) {
    clock.Advance(100);
    Send(kEventIdle);
  }
  EXPECT_EQ(ticker->ticks, 3) << "the task ends when the window answers false";
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 0);
}

TEST_F(ModalTest, LayerMinusOneShowsLayerZeroAndLaterChildrenJoinEveryLayer) {
  // Two layers; a, added before any layer is picked, shows with layer 0, and b, added after
  // SelectLayer(1), shows with layer 1.
  TLayeredWindow layered(2);
  auto* a = new RecWindow(nullptr, "a", TRect());
  layered.AddChild(a, false);
  layered.SelectLayer(1);
  auto* b = new RecWindow(nullptr, "b", TRect());
  layered.AddChild(b, false);
  // Selecting all layers shows layer 0's windows, so a stays visible and b hidden.
  layered.SelectLayer(TLayeredWindow::kAllLayers);
  EXPECT_TRUE(a->HasFlag(kWindowVisible));
  EXPECT_FALSE(b->HasFlag(kWindowVisible));
  // c, added while all layers are selected, joins both, so it is visible with layer 1 as well.
  auto* c = new RecWindow(nullptr, "c", TRect());
  layered.AddChild(c, false);
  layered.SelectLayer(1);
  EXPECT_FALSE(a->HasFlag(kWindowVisible));
  EXPECT_TRUE(b->HasFlag(kWindowVisible));
  EXPECT_TRUE(c->HasFlag(kWindowVisible));
  layered.RemoveChild(c);
  delete c;
  layered.SelectLayer(0);
  EXPECT_TRUE(a->HasFlag(kWindowVisible));
  EXPECT_FALSE(b->HasFlag(kWindowVisible));
}

TEST_F(UiTest, ClassIdentityFollowsTheAncestry) {
  TScreen screen;
  TModalWindow modal;
  TLayeredWindow layered(1);
  // IsKindOf follows the ancestry: a screen is a modal window and a window, while a layered window
  // is a window but not modal.
  EXPECT_TRUE(screen.IsKindOf(TScreen::ClassId()));
  EXPECT_TRUE(screen.IsKindOf(TModalWindow::ClassId()));
  EXPECT_TRUE(screen.IsKindOf(TWindow::ClassId()));
  EXPECT_FALSE(modal.IsKindOf(TScreen::ClassId()));
  EXPECT_TRUE(layered.IsKindOf(TWindow::ClassId()));
  EXPECT_FALSE(layered.IsKindOf(TModalWindow::ClassId()));
  EXPECT_STREQ(screen.GetClassName(), "TScreen");
  EXPECT_STREQ(screen.GetName().CStr(), "_screen_");
  // The screen is visible, covering, target-pass, modal and focusable at once.
  EXPECT_EQ(screen.GetFlags(), kWindowVisible | kWindowCovering | kWindowTargetPass | kWindowModal | kWindowFocusable);
  EXPECT_STREQ(layered.GetClassName(), "TLayeredWindow");
}

}  // namespace
}  // namespace uitest
