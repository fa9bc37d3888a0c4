// The window tree: z-order, hit-testing, attachment, event bubbling, message delivery and drawing.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "UiFixture.h"
#include "display/TRenderer.h"

namespace uitest {
namespace {

// Concatenates the children's names in list order; with one-letter names the string reads as the
// list itself, e.g. "ABCD" when A is first.
std::string Order(const TWindow& parent) {
  std::string s;
  for (const TWindow* c : parent.GetChildren()) s += c->GetName().CStr();
  return s;
}

// ---- z-order ----

struct ZCase {
  // The letter of the window moved; mode is passed to SetZOrder as it stands, and order is the
  // list expected afterwards.
  char window;
  int mode;
  // Mapped to a window at the top of the test: 'X' to the child of the other parent, a letter to
  // that sibling, 0 to null.
  char reference;  // 0: none; 'X': a window of another parent
  const char* order;
};

class ZOrderTest : public UiTest, public ::testing::WithParamInterface<ZCase> {};

TEST_P(ZOrderTest, MovesInsideTheParentList) {
  const ZCase& c = GetParam();
  TWindow parent;
  TWindow other;
  RecWindow* foreign = new RecWindow(nullptr, "X", TRect());
  other.AddChild(foreign, false);
  RecWindow* w[4];
  // Added D, C, B, A in turn; each new child goes to the start of the list, so the list reads
  // "ABCD".
  for (int i = 3; i >= 0; --i) {
    const char name[2] = {char('A' + i), 0};
    w[i] = new RecWindow(nullptr, name, TRect());
    parent.AddChild(w[i], false);
  }
  ASSERT_EQ(Order(parent), "ABCD") << "new children go to the front";
  TWindow* ref = c.reference == 'X' ? foreign : c.reference ? w[c.reference - 'A'] : nullptr;
  w[c.window - 'A']->SetZOrder(c.mode, ref);
  EXPECT_EQ(Order(parent), c.order);
  // The move neither drops the window nor lists it twice.
  EXPECT_EQ(parent.GetChildren().size(), 4u);
}

// From "ABCD": mode 0 sends the window to the end (B gives "ACDB"), mode 1 to the start (C gives
// "CABD"), mode 2 one place toward the start (C gives "ACBD"), mode 3 one place toward the end (B
// gives "ACBD"). Mode 7 puts it just before the reference (D before B gives "ADBC"); with no
// reference or one under another parent it acts as mode 0. A window already at the edge stays put.
INSTANTIATE_TEST_SUITE_P(Modes, ZOrderTest,
                         ::testing::Values(ZCase{'B', 0, 0, "ACDB"}, ZCase{'D', 0, 0, "ABCD"},
                                           ZCase{'C', 1, 0, "CABD"}, ZCase{'A', 1, 0, "ABCD"},
                                           ZCase{'C', 2, 0, "ACBD"}, ZCase{'A', 2, 0, "ABCD"},
                                           ZCase{'B', 3, 0, "ACBD"}, ZCase{'D', 3, 0, "ABCD"},
                                           ZCase{'D', 7, 'B', "ADBC"}, ZCase{'A', 7, 'D', "BCAD"},
                                           ZCase{'B', 7, 0, "ACDB"}, ZCase{'B', 7, 'X', "ACDB"}));

// A window taken out of its parent is left alone by every mode, also with a reference among its
// former siblings: no list changes, neither its own children's nor its former parent's, and no
// frame is asked for.
TEST_F(UiTest, ZOrderWithoutParentChangesNothing) {
  TWindow parent;
  RecWindow* w[3];
  for (int i = 2; i >= 0; --i) {
    const char name[2] = {char('A' + i), 0};
    w[i] = new RecWindow(nullptr, name, TRect());
    parent.AddChild(w[i], false);
  }
  auto* lone = new RecWindow(nullptr, "L", TRect());
  // Attached and then removed, so lone has no parent but was once a sibling of A, B and C.
  parent.AddChild(lone, false);
  parent.RemoveChild(lone);
  // y goes in first and x then goes before it, so lone's own list is "xy".
  for (const char* name : {"y", "x"}) lone->AddChild(new RecWindow(nullptr, name, TRect()), false);
  ASSERT_EQ(Order(parent), "ABC");
  ASSERT_EQ(Order(*lone), "xy");
  // Sampled so the last check can show that no mode asked for a redraw.
  const unsigned frames = wm_->GetInvalidationCount();
  for (const int mode : {0, 1, 2, 3, 7})
    for (TWindow* reference : {static_cast<TWindow*>(nullptr), static_cast<TWindow*>(w[1])}) {
      lone->SetZOrder(mode, reference);
      EXPECT_EQ(lone->GetParent(), nullptr) << "mode " << mode;
      EXPECT_EQ(Order(parent), "ABC") << "mode " << mode;
      EXPECT_EQ(Order(*lone), "xy") << "mode " << mode;
    }
  EXPECT_EQ(wm_->GetInvalidationCount(), frames);
  // Lone sits in no parent's list, so the test deletes it itself.
  delete lone;
}

TEST_F(UiTest, ChildWalksSkipChildrenUnlinkedOnTheWay) {
  struct Unlinker : TWindowSpider {
    TWindow* parent = nullptr;
    TWindow* victim = nullptr;
    std::string seen;
    // Records each visit and, on the first call only, unlinks the victim from the parent while the
    // walk is still going.
    bool Process(TWindow* w) override {
      seen += w->GetName().CStr();
      if (victim) parent->RemoveChild(victim);
      victim = nullptr;
      return true;
    }
  };
  TWindow parent;
  RecWindow* w[3];
  for (int i = 2; i >= 0; --i) {
    const char name[2] = {char('A' + i), 0};
    w[i] = new RecWindow(&log_, name, TRect());
    parent.AddChild(w[i], false);
  }
  Unlinker forward;
  forward.parent = &parent;
  forward.victim = w[1];
  parent.ForEachChild(forward, false);
  // Forward: A is visited, B is unlinked during that visit, and the walk goes on to C, never to B.
  EXPECT_EQ(forward.seen, "AC");
  Unlinker backward;
  backward.parent = &parent;
  backward.victim = w[0];
  parent.ForEachChild(backward, true);
  // Backward over the remaining A, C: C is visited first and unlinks A, so A is never reached.
  EXPECT_EQ(backward.seen, "C");
  delete w[0];
  delete w[1];
  // Drops whatever the two deletes above logged, so the check below sees only what DeleteChildren
  // and the next event bring.
  log_.clear();
  parent.DeleteChildren();
  // DeleteChildren empties the list and detaches C at once, but C's destruction waits for the next
  // event.
  EXPECT_TRUE(parent.GetChildren().empty());
  EXPECT_EQ(w[2]->GetParent(), nullptr);
  EXPECT_TRUE(log_.empty()) << "deleted at the next event";
  Send(16);
  EXPECT_EQ(log_, Log{"C:gone"});
}

// ---- hit-testing ----

TEST_F(UiTest, FindWindowAtHonoursDepthAndVisibility) {
  TWindow top;
  top.SetSize(100, 100);
  auto* a = new RecWindow(nullptr, "a", TRect(10, 10, 60, 60));
  auto* inner = new RecWindow(nullptr, "inner", TRect(5, 5, 20, 20));
  a->AddChild(inner, false);
  top.AddChild(a, false);
  // a covers 10..60 of top and inner covers 15..30 in top's coordinates, so (20, 20) lies on both,
  // (50, 50) on a only, and (90, 90) on top only.
  const TPoint onInner{20, 20}, onA{50, 50}, outside{90, 90};
  // Depth 0 finds nothing; depth 1 gives top only where no child lies under the point; depth 2
  // reaches a; -1 goes as deep as the tree does.
  EXPECT_EQ(top.FindWindowAt(onInner, 0), nullptr);
  EXPECT_EQ(top.FindWindowAt(onInner, 1), nullptr) << "depth 1 with a child under the point";
  EXPECT_EQ(top.FindWindowAt(outside, 1), &top);
  EXPECT_EQ(top.FindWindowAt(onA, 2), a);
  EXPECT_EQ(top.FindWindowAt(onInner, -1), inner);
  inner->SetFlags(inner->GetFlags() & ~kWindowVisible);
  EXPECT_EQ(top.FindWindowAt(onInner, -1), a) << "a hidden window is not hit";
  // With every flag cleared a is no longer visible, so neither it nor inner is hit and the point
  // falls to top.
  a->SetFlags(0);
  EXPECT_EQ(top.FindWindowAt(onInner, -1), &top);
  EXPECT_EQ(a->GetFlags(), 0u) << "bits 0..7 stay as constructed";
}

TEST_F(UiTest, AddChildRefusedByTheChildLeavesItDetached) {
  TWindow parent;
  auto* keep = new RecWindow(nullptr, "keep", TRect());
  parent.AddChild(keep, true);
  RecWindow refuser(nullptr, "no", TRect(0, 0, 5, 5));
  // Refusing only counts when AddChild is asked to notify; with false the child is attached
  // without being asked.
  refuser.attaches = false;
  EXPECT_FALSE(parent.AddChild(&refuser, true));
  EXPECT_EQ(refuser.GetParent(), nullptr);
  EXPECT_EQ(Order(parent), "keep");
  EXPECT_TRUE(parent.AddChild(&refuser, false)) << "without notification it stays";
  parent.RemoveChild(&refuser);
  EXPECT_EQ(refuser.GetParent(), nullptr);
}

TEST_F(UiTest, AChildMovedToAnotherParentLeavesTheFirst) {
  TWindow first, second;
  auto* child = new RecWindow(nullptr, "child", TRect());
  first.AddChild(child, false);
  // Attaching to a second parent unlinks the child from the first.
  second.AddChild(child, false);
  EXPECT_TRUE(first.GetChildren().empty());
  EXPECT_EQ(Order(second), "child");
  EXPECT_EQ(child->GetParent(), &second);
}

TEST_F(UiTest, IdStringIsEightHexCharacters) {
  TWindow a, b;
  // Ids are handed out one per construction, in order.
  EXPECT_EQ(b.GetId(), a.GetId() + 1);
  // Windows until one whose id ends in a hex letter, so that the letters' case shows too.
  std::vector<std::unique_ptr<TWindow>> more;
  more.push_back(std::make_unique<TWindow>());
  while (more.back()->GetId() % 16 < 10) more.push_back(std::make_unique<TWindow>());
  const TWindow* last = more.back().get();
  for (const TWindow* w : {static_cast<const TWindow*>(&a), last}) {
    // Eight characters: blanks on the left, then lower-case hexadecimal, e.g. id 0x1a3 gives five
    // blanks and "1a3".
    const std::string id = w->GetIdString().CStr();
    ASSERT_EQ(id.size(), 8u) << '"' << id << '"';
    // Blanks, then the id in lower-case hexadecimal without leading zeros.
    const size_t digits = id.find_first_not_of(' ');
    ASSERT_NE(digits, std::string::npos);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", digits), std::string::npos) << '"' << id << '"';
    EXPECT_NE(id[digits], '0') << '"' << id << '"';
    EXPECT_EQ(std::stoul(id.substr(digits), nullptr, 16), static_cast<unsigned long>(w->GetId())) << '"' << id << '"';
  }
}

// ---- events ----

// Under a dialog: a back panel with a deep child, and a front panel over the same point.
class BubbleTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    dialog_ = new RecModal(&log_, "dialog", TRect(100, 100, 500, 400));
    wm_->PushModal(dialog_);
    parent_ = new RecWindow(&log_, "parent", TRect(10, 10, 300, 200));
    back_ = new RecWindow(&log_, "back", TRect(0, 0, 200, 100));
    deep_ = new RecWindow(&log_, "deep", TRect(20, 20, 80, 80));
    // In screen terms: dialog at 100, parent at 110, back at 110, deep at 130, front at 150. Front
    // is added after back, so it is first in parent's list and is tried first.
    front_ = new RecWindow(&log_, "front", TRect(40, 40, 120, 120));
    back_->AddChild(deep_, false);
    parent_->AddChild(back_, false);
    parent_->AddChild(front_, false);
    dialog_->AddChild(parent_, false);
    // Listen returns the list of posted untargeted messages as (number, text) pairs.
    seen_ = Listen();
    log_.clear();
  }
  RecModal* dialog_ = nullptr;
  RecWindow *parent_ = nullptr, *back_ = nullptr, *deep_ = nullptr, *front_ = nullptr;
  std::vector<std::pair<int, std::string>>* seen_ = nullptr;
};

TEST_F(BubbleTest, UnhandledClickReachesTheWindowsBehindThenTheParents) {
  // Screen (160, 160): dialog (60, 60), parent (50, 50), front (10, 10), deep (30, 30).
  Send(kEventMouseUp, 160, 160);
  // The topmost window under the point gets the release first, then deep, the deepest window of
  // the panel behind, then back, then the ancestors; each logs the point in its own coordinates.
  const Log expect = {"front:up@10,10", "deep:up@30,30", "back:up@50,50", "parent:up@50,50", "dialog:up"};
  EXPECT_EQ(log_, expect);
  ASSERT_EQ(seen_->size(), 1u) << "the dialog posts exactly one message";
  EXPECT_EQ((*seen_)[0], std::make_pair(4, std::string("mouse:up")));
}

TEST_F(BubbleTest, HandledClickStopsWhereItIsTaken) {
  // Once deep handles it, neither back nor the ancestors see it and the dialog posts nothing.
  deep_->handles = true;
  Send(kEventMouseUp, 160, 160);
  const Log expect = {"front:up@10,10", "deep:up@30,30"};
  EXPECT_EQ(log_, expect);
  EXPECT_TRUE(seen_->empty());
}

TEST_F(BubbleTest, OverlayMouseMovesThePressAnyKeyToTheManager) {
  // With this setting the manager posts the release itself, and presses post nothing.
  SetConfig("overlaymouse", "1");
  Send(kEventMouseUp, 160, 160);
  ASSERT_EQ(seen_->size(), 1u) << "posted once, by the manager";
  EXPECT_EQ((*seen_)[0].second, "mouse:up");
  seen_->clear();
  Send(kEventMouseDown, 160, 160);
  EXPECT_TRUE(seen_->empty()) << "only a release posts";
}

TEST_F(BubbleTest, LeftDownFocusesTheNearestFocusableWindow) {
  wm_->SetFocus(nullptr);
  Send(kEventMouseDown, 160, 160);
  // No window under the point is focusable, so the focus goes up to the dialog.
  EXPECT_EQ(wm_->GetFocus(), dialog_) << "the modal window is focusable";
  auto* field = new RecWindow(&log_, "field", TRect(0, 0, 10, 10), kWindowFocusable);
  front_->AddChild(field, false);
  log_.clear();
  // Field lies at screen 150..160 inside front, so the point is on it.
  Send(kEventMouseDown, 150 + 1, 150 + 1);
  EXPECT_EQ(wm_->GetFocus(), field);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "field:focus"), 1);
  EXPECT_TRUE(seen_->empty()) << "a press posts nothing";
}

TEST_F(BubbleTest, UnhandledKeyPostsItsCharacter) {
  wm_->SetFocus(dialog_);
  Send(kEventKeyDown, 0, 0, 'a');
  ASSERT_EQ(seen_->size(), 1u);
  EXPECT_EQ((*seen_)[0], std::make_pair(4, std::string("raw:a")));
  seen_->clear();
  SetConfig("overlaymouse", "1");
  // With overlaymouse set, an unhandled key posts nothing.
  Send(kEventKeyDown, 0, 0, 'a');
  EXPECT_TRUE(seen_->empty());
}

TEST_F(BubbleTest, UnicodeCharactersFallBackToSingleByteCharacters) {
  auto* field = new RecWindow(&log_, "field", TRect(0, 0, 10, 10), kWindowFocusable);
  dialog_->AddChild(field, false);
  wm_->SetFocus(field);
  log_.clear();
  Send(kEventUnicodeChar, 0, 0, 0xE9);
  Send(kEventUnicodeChar, 0, 0, 'a');
  // The code point 0xE9 reaches the window as the UTF-8 bytes C3 A9; only the ASCII 'a' is offered
  // again as a single-byte character.
  const Log expect = {"field:uni \xC3\xA9", "field:uni a", "field:char a"};
  EXPECT_EQ(log_, expect);
}

TEST_F(BubbleTest, MessagesClimbToTheModalThenItsFocusChild) {
  auto* field = new RecWindow(&log_, "field", TRect(0, 0, 10, 10), kWindowFocusable);
  dialog_->AddChild(field, false);
  dialog_->SetFocusChild(field);
  field->takes = true;
  log_.clear();
  wm_->PostMessage(new TMessage(1000, "hello", deep_));
  wm_->ProcessMessages();
  // The message climbs from deep through its ancestors and then goes to the modal's focus child,
  // which takes it; front, not an ancestor of deep, never sees it.
  const Log expect = {"deep:msg 1000", "back:msg 1000", "parent:msg 1000", "field:msg 1000"};
  EXPECT_EQ(log_, expect);
}

// ---- drawing ----

TEST_F(UiTest, DrawTreeDrawsBackToFrontAndSkipsHiddenEmptyAndModal) {
  Log log;
  RecWindow top(&log, "top", TRect(0, 0, 400, 300));
  auto* back = new RecWindow(&log, "back", TRect(0, 0, 100, 100));
  auto* hidden = new RecWindow(&log, "hidden", TRect(0, 0, 100, 100));
  auto* under = new RecWindow(&log, "under", TRect(0, 0, 10, 10));
  auto* offscreen = new RecWindow(&log, "off", TRect(900, 900, 950, 950));
  auto* modal = new RecModal(&log, "modal", TRect(0, 0, 50, 50));
  auto* front = new RecWindow(&log, "front", TRect(50, 50, 150, 150));
  hidden->AddChild(under, false);
  hidden->SetFlags(hidden->GetFlags() & ~kWindowVisible);
  // Each added child goes to the start of the list, so back ends up last and is drawn first; a
  // window's postdraw comes after its children are drawn.
  for (TWindow* w : std::initializer_list<TWindow*>{back, hidden, offscreen, modal, front}) top.AddChild(w, false);
  TRenderer* r = TRenderer::Get();
  EXPECT_TRUE(top.DrawTree(0));
  // A hidden window draws nothing and reports failure, and its child under is skipped with it.
  EXPECT_FALSE(hidden->DrawTree(0));
  EXPECT_TRUE(offscreen->DrawTree(0)) << "an empty clip draws nothing but is no failure";
  const Log expect = {"top:draw", "back:draw", "back:postdraw", "front:draw", "front:postdraw", "top:postdraw"};
  EXPECT_EQ(log, expect);
  // After the nested draws the clip is back to the whole 800 by 600 screen.
  EXPECT_EQ(r->GetClipRect(), TRect(0, 0, 800, 600)) << "clip and viewport are popped again";
}

}  // namespace
}  // namespace uitest
