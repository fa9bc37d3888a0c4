// Tweens on text and image windows, and the text colour flash, on a modal window's task list
// and a clock of their own.
#include <memory>
#include <string>

#include "AnimFixture.h"
#include "anim/BAnimBias.h"
#include "anim/BAnimDriver.h"
#include "anim/BAnimQueue.h"
#include "base/TClock.h"
#include "scripting/TLuaObjectWrapper.h"
#include "text/TTextLayout.h"
#include "ui/TImage.h"
#include "ui/TText.h"
#include "ui/TWindowScript.h"
#include "ui/TWindowStyle.h"

namespace {

using animtest::AnimTest;
using animtest::Listener;
using animtest::Log;

::testing::AssertionResult Near(const TColor& got, const TColor& want) {
  const float eps = 1e-5f;
  if (std::abs(got.r - want.r) < eps && std::abs(got.g - want.g) < eps && std::abs(got.b - want.b) < eps &&
      std::abs(got.a - want.a) < eps)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << got.r << ", " << got.g << ", " << got.b << ", " << got.a
                                       << ") is not (" << want.r << ", " << want.g << ", " << want.b << ", "
                                       << want.a << ")";
}

// Each test gets a text window under the dialog, styled from a table built by the window manager's
// script, coloured white and with clock_ running. Init runs before PostCreate, and the layout must
// exist because Colour() reads straight from it.
class WidgetTween : public AnimTest {
 protected:
  void SetUp() override {
    AnimTest::SetUp();
    TWindowScript* script = wm_->GetScript();
    script->DoLuaString("gTextStyle = { x = 0, y = 0, w = 200, h = 30, label = '#Found it' }");
    lua_State* L = script->GetState();
    lua_getglobal(L, "gTextStyle");
    TLuaTable table(L);
    TWindowStyle style(&table);
    text_ = static_cast<TText*>(TText::Creator());
    dialog_->AddChild(text_, true);
    text_->Init(style);
    text_->PostCreate(style);
    // Stops the test here instead of letting Colour() go through a null layout.
    ASSERT_TRUE(text_->GetLayout());
    // White is the starting colour every case measures from: each flash case expects white at 0
    // ms.
    text_->SetColor(kWhite);
    // Flash processes built with &clock_ time their steps on this clock, so pausing it later
    // freezes them.
    clock_.Start();
  }
  TColor Colour() const { return text_->GetLayout()->colour; }
  // Keeps the listener's notices in events_.
  void Watch(BAnimProcess* p) {
    // The test keeps no reference of its own after Release; the notices still arrive in events_.
    auto* l = new Listener(&events_, "l");
    p->AddListener(l);
    l->Release();
  }

  const TColor kWhite{1, 1, 1, 1}, kRed{1, 0, 0, 1};
  TText* text_ = nullptr;
  TClock clock_;
};

TEST_F(WidgetTween, ColourMovesChannelByChannelAndEndsOnTheEndColour) {
  // Red to white over 300 ms: the red channel stays at 1 while green and blue climb from 0 to 1.
  auto* tween = new BAnimColor<TText&>(*text_, kRed, kWhite);
  tween->duration = 300;
  Watch(tween);
  tween->Start();
  // Dropping the test's reference does not stop the tween; the later done and gone notices show it
  // keeps running.
  tween->Release();
  EXPECT_TRUE(Near(Colour(), kRed));
  Advance(150);
  // At 150 of 300 ms the fraction is 0.5, so green and blue are both 0.5.
  EXPECT_TRUE(Near(Colour(), TColor(1, 0.5f, 0.5f, 1)));
  Advance(149);
  // At 299 ms nothing has been reported yet; the 300th ms lands exactly on the end colour and
  // sends done, then gone.
  EXPECT_TRUE(events_.empty());
  Advance(1);
  EXPECT_TRUE(Near(Colour(), kWhite));
  EXPECT_EQ(events_, (Log{"l:done", "l:gone"}));
}

TEST_F(WidgetTween, EqualColoursLayNothingOutAgain) {
  auto* tween = new BAnimColor<TText&>(*text_, kWhite, kWhite);
  tween->duration = 100;
  const unsigned before = wm_->GetInvalidationCount();
  tween->Start();
  tween->Release();
  // Runs past the 100 ms duration. A tween between equal colours causes no invalidation and leaves
  // no task on the dialog's list.
  AdvanceBy(120, 10);
  EXPECT_EQ(wm_->GetInvalidationCount(), before);
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 0);
}

TEST_F(WidgetTween, ImageMovesInWholePixels) {
  auto* image = static_cast<TImage*>(TImage::Creator());
  dialog_->AddChild(image, true);
  image->SetSize(20, 10);
  auto* move = new BAnimMove<TImage&>(*image, TVec2(0, 0), TVec2(101, -51));
  move->duration = 100;
  // With the window 20 wide and 10 high, the expected rectangles below add that size to the
  // position.
  move->SetPeriod(10, true, true, false);
  move->Start();
  move->Release();
  Advance(50);
  // Halfway, 101 * 0.5 = 50.5 and -51 * 0.5 = -25.5 become 50 and -25, so the right edge is 50 +
  // 20 = 70 and the bottom is -25 + 10 = -15.
  EXPECT_EQ(image->GetRect(), TRect(50, -25, 70, -15));  // 50.5 and -25.5 truncated toward 0
  Advance(50);
  EXPECT_EQ(image->GetRect(), TRect(101, -51, 121, -41));
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 0);
}

// The window goes while its tween runs (a label deleted with its screen, a popup closed mid-slide):
// the tween writes into it no more (ASan) and still ends on time.
struct GoneCase {
  // Shown by PrintTo and used as the instantiated test's name.
  const char* name;
  // The process animating `window`, a new window put under the dialog.
  BAnimProcess* (*make)(TWindow* dialog, TWindow*& window, TClock* clock);
};

void PrintTo(const GoneCase& c, std::ostream* os) { *os << c.name; }

class WindowGone : public WidgetTween, public ::testing::WithParamInterface<GoneCase> {};

TEST_P(WindowGone, MidTween) {
  TWindow* window = nullptr;
  // Adopt takes over the reference that make returns.
  auto process = BRefPtr<BAnimProcess>::Adopt(GetParam().make(dialog_, window, &clock_));
  ASSERT_TRUE(process && window);
  Watch(process.get());
  process->Start();
  AdvanceBy(100, 10);
  // The window is deleted 100 ms in, while each process is still within its 300 or 600 ms.
  delete window;
  // 3000 ms is well past every case's length. The process must still report done and gone once
  // each and leave the dialog's task list empty.
  AdvanceBy(3000, 10);
  EXPECT_EQ(events_, (Log{"l:done", "l:gone"}));
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), 0);
}

TText* NewLabel(TWindow* dialog) {
  auto* text = static_cast<TText*>(TText::Creator());
  dialog->AddChild(text, true);
  text->SetText(str("#Gone"));
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Tweens, WindowGone,
    ::testing::Values(GoneCase{"Colour",
                               [](TWindow* dialog, TWindow*& window, TClock*) -> BAnimProcess* {
                                 TText* text = NewLabel(dialog);
                                 window = text;
                                 auto* tween = new BAnimColor<TText&>(*text, TColor(1, 0, 0, 1), TColor(1, 1, 1, 1));
                                 tween->duration = 300;
                                 return tween;
                               }},
                      GoneCase{"Flash",
                               [](TWindow* dialog, TWindow*& window, TClock* clock) -> BAnimProcess* {
                                 TText* text = NewLabel(dialog);
                                 window = text;
                                 // A 600 ms flash with one repeat, no end colour and no ease, on
                                 // the test's clock.
                                 return CreateTextColorFlash(text, TColor(1, 0, 0, 1), 600, 1, nullptr, nullptr, clock);
                               }},
                      GoneCase{"Move",
                               [](TWindow* dialog, TWindow*& window, TClock*) -> BAnimProcess* {
                                 auto* image = static_cast<TImage*>(TImage::Creator());
                                 dialog->AddChild(image, true);
                                 window = image;
                                 auto* move = new BAnimMove<TImage&>(*image, TVec2(0, 0), TVec2(100, 50));
                                 move->duration = 300;
                                 return move;
                               }}),
    [](const auto& info) { return std::string(info.param.name); });

struct FlashCase {
  const char* name;
  const char* ease;  // "" = linear
  bool endGiven;
  // The text's colour at 0, 500, ... 3000 ms.
  TColor at[7];
};

void PrintTo(const FlashCase& c, std::ostream* os) { *os << c.name; }

class Flash : public WidgetTween, public ::testing::WithParamInterface<FlashCase> {};

// n = 1 over 3000 ms: 1000 ms to the flash colour, 1000 ms held, 1000 ms to the end colour.
TEST_P(Flash, ThreeStepsOfAThirdOnTheGivenClock) {
  const FlashCase& c = GetParam();
  const TColor blue(0, 0, 1, 1);
  BRefPtr<BAnimBias> bias;
  // An empty ease string leaves bias null, so the colour steps are linear.
  if (*c.ease) bias = BRefPtr<BAnimBias>::Adopt(CreateEase(c.ease));
  auto queue = BRefPtr<BAnimQueue>::Adopt(
      CreateTextColorFlash(text_, kRed, 3000, 1, c.endGiven ? &blue : nullptr, bias.get(), &clock_));
  ASSERT_TRUE(queue);
  // Three pending steps: to the flash colour, the hold, and the way back or to the end colour.
  EXPECT_EQ(queue->GetPendingCount(), 3u);
  Watch(queue.get());
  queue->Start();
  for (int i = 0; i < 7; ++i) {
    // At 500 ms the first step is halfway, so linear white to red gives (1, 0.5, 0.5). Red holds
    // from 1000 to 2000 ms, and 2500 ms is halfway back. For red to blue, halfway is (0.5, 0,
    // 0.5).
    if (i > 0) Advance(500);
    EXPECT_TRUE(Near(Colour(), c.at[i])) << "at " << i * 500 << " ms";
  }
  EXPECT_EQ(events_, (Log{"l:done", "l:gone"}));
}

INSTANTIATE_TEST_SUITE_P(
    Colours, Flash,
    ::testing::Values(FlashCase{"BackToTheTextsColour",
                                "",
                                false,
                                {{1, 1, 1, 1}, {1, 0.5f, 0.5f, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1},
                                 {1, 0.5f, 0.5f, 1}, {1, 1, 1, 1}}},
                      FlashCase{"ToTheEndColour",
                                "",
                                true,
                                {{1, 1, 1, 1}, {1, 0.5f, 0.5f, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1},
                                 {0.5f, 0, 0.5f, 1}, {0, 0, 1, 1}}},
                      // powerIn(0.5) = 0.125 on both colour steps; the hold is a plain timer.
                      FlashCase{"EasedColourSteps",
                                "powerIn",
                                false,
                                {{1, 1, 1, 1}, {1, 0.875f, 0.875f, 1}, {1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 1},
                                 {1, 0.125f, 0.125f, 1}, {1, 1, 1, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WidgetTween, FlashStandsStillWhileItsClockIsPaused) {
  auto queue = BRefPtr<BAnimQueue>::Adopt(CreateTextColorFlash(text_, kRed, 300, 1, nullptr, nullptr, &clock_));
  queue->Start();
  Advance(50);
  const TColor seen = Colour();
  // After 50 ms of the 300 ms flash, the colour is caught; 500 ms on a paused clock must leave it
  // unchanged.
  clock_.Pause();
  Advance(500);
  EXPECT_TRUE(Near(Colour(), seen));
  clock_.Start();
  // Running time is 50 + 240 = 290 ms, still short of the 300 ms end, so the colour is not yet
  // white. The next 10 ms reaches 300 and white.
  AdvanceBy(240, 10);  // the rest of the colour step, the hold and the way back
  EXPECT_FALSE(Near(Colour(), kWhite));
  Advance(10);
  EXPECT_TRUE(Near(Colour(), kWhite));
  // With no text window there is nothing to flash, and the factory returns null.
  EXPECT_EQ(CreateTextColorFlash(nullptr, kRed, 300, 1, nullptr, nullptr, &clock_), nullptr);
}

}  // namespace
