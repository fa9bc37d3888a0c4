// The puzzle window base, the search overlay and the ambient scroll.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "QMAmbientScroll.h"
#include "QMArcadeGame.h"
#include "QMMessages.h"
#include "QMPuzzleWindow.h"
#include "SceneFixture.h"
#include "SearchOverlay.h"
#include "display/TRenderer.h"
#include "gfx/TSprite.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TMessage.h"
#include "scripting/TScript.h"
#include "ui/TWindowScript.h"

namespace {

using scenetest::SceneTest;

// Tests for the puzzle window, the search overlay and the ambient scroll, all run on the scene
// fixture. RecPuzzle counts calls to the hint hooks and exposes the scene slot, so tests can see
// which messages OnMessage routes to those hooks. The overlay tests depend on window names: a move
// reaches only a game named puzzleWindow. ScrollTest builds each QMAmbientScroll from a Lua table
// held in the window manager's script. It then steps Update with fixed millisecond deltas and
// reads strip positions from the translation column of each sprite's transform.
class RecPuzzle : public QMPuzzleWindow {
 public:
  void OnSearchHint(QMSearchHintMessage* m) override {
    ++hints;
    lastFirst = m->first;
  }
  void OnHideHint() override { ++hides; }
  void SetScene(std::shared_ptr<TSprite> s) { mScene = std::move(s); }
  int hints = 0, hides = 0, lastFirst = 0;
};

using PuzzleTest = SceneTest;

// The cases run in order on one window, so the hint and hide counts add up from case to case. A
// plain hint is left unhandled, the search hint calls OnSearchHint, type 1007 calls OnHideHint,
// and type 1008 goes unhandled.
TEST_F(PuzzleTest, MessagesReachTheirHooks) {
  auto* w = new RecPuzzle();
  dialog_->AddChild(w, false);
  QMHintMessage plain(nullptr);
  QMSearchHintMessage search("", 7, 8);
  TMessage hide(1007, "", nullptr), other(1008, "", nullptr);
  struct Case {
    TMessage* message;
    bool handled;
    int hints, hides;
  } cases[] = {{&plain, false, 0, 0}, {&search, true, 1, 0}, {&hide, true, 1, 1}, {&other, false, 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(w->OnMessage(c.message), c.handled) << c.message->GetClassName() << " " << c.message->GetType();
    EXPECT_EQ(w->hints, c.hints);
    EXPECT_EQ(w->hides, c.hides);
  }
  // The 7 is the search hint's second constructor argument.
  EXPECT_EQ(w->lastFirst, 7);
  // The subclass reports the base's class name and passes IsKindOf for both the base and TWindow.
  EXPECT_STREQ(w->GetClassName(), "QMPuzzleWindow");
  EXPECT_TRUE(w->IsKindOf(QMPuzzleWindow::ClassId()));
  EXPECT_TRUE(w->IsKindOf(TWindow::ClassId()));
}

// The clock moves 300 ms before the start, so the mark is not the fixture's starting time.
TEST_F(PuzzleTest, StartingAgainMovesTheMarkOnly) {
  auto* w = new RecPuzzle();
  dialog_->AddChild(w, false);
  EXPECT_FALSE(w->IsStarted());
  clock_->Advance(300);
  TMessage start(1010, "", nullptr);
  EXPECT_TRUE(w->OnMessage(&start));
  EXPECT_TRUE(w->IsStarted());
  const int first = w->GetStartWatch().mark;
  EXPECT_EQ(w->GetStartWatch().Elapsed(), 0);
  clock_->Advance(500);
  EXPECT_EQ(w->GetStartWatch().Elapsed(), 500);
  EXPECT_TRUE(w->OnMessage(&start));
  // A second start message does not reset the started state; it only moves the mark by the 500 ms
  // that have passed since the first start.
  EXPECT_EQ(w->GetStartWatch().mark, first + 500);
  EXPECT_FALSE(w->GetStartWatch().flag);
}

// Lua from message 1017 runs in the window manager's script. The game's own script never sees
// gFromPuzzle, so reading it there gives 0.
TEST_F(PuzzleTest, LuaCommandRunsInTheWindowScript) {
  QMArcadeGame* game = MakeGame();
  TMessage m(1017, "gFromPuzzle = 42", nullptr);
  EXPECT_TRUE(game->OnMessage(&m));
  EXPECT_EQ(wm_->GetScript()->GetGlobalNumber("gFromPuzzle"), 42);
  EXPECT_EQ(game->GetScript()->GetGlobalNumber("gFromPuzzle"), 0);
}

TEST_F(PuzzleTest, SceneTextureHoldsTheScene) {
  auto* w = new RecPuzzle();
  w->SetSize(40, 30);
  dialog_->AddChild(w, false);
  // With no scene, the texture still has the window's 40x30 size, and its centre is black.
  auto blank = w->GetSceneTexture();
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(blank->GetWidth(), 40);
  EXPECT_EQ(blank->GetHeight(), 30);

  WritePng("red.png", 40, 30, 0xFFFF0000u);
  auto scene = TSprite::Create(0, TTexture::Get("red.png", 0));
  ASSERT_NE(scene->GetTexture(), nullptr);
  scene->GetState().flags |= TRenderState::kAnchorSet;
  w->SetScene(scene);
  auto shot = w->GetSceneTexture();
  ASSERT_NE(shot, nullptr);
  uint32_t* px = nullptr;
  int pitch = 0;
  ASSERT_TRUE(shot->Lock(&px, &pitch));
  // Reads pixel (20, 15), the centre of the 40x30 texture; pitch is used here as a count of
  // pixels, and the mask drops alpha.
  const uint32_t centre = px[size_t(15) * size_t(pitch) + 20] & 0xFFFFFF;
  shot->Unlock();
  ASSERT_TRUE(blank->Lock(&px, &pitch));
  const uint32_t empty = px[size_t(15) * size_t(pitch) + 20] & 0xFFFFFF;
  blank->Unlock();
  // Red must be at least 0xF0, and the green and blue bytes together at most 0x1010, which leaves
  // room for small filtering differences.
  EXPECT_GE(centre >> 16, 0xF0u) << std::hex << centre;
  EXPECT_LE(centre & 0xFFFF, 0x1010u) << std::hex << centre;
  EXPECT_EQ(empty, 0u) << std::hex << empty;
}

using OverlayTest = SceneTest;

// An arcade game that notes when the pointer is said to have left its scene.
class LeaveGame : public QMArcadeGame {
 public:
  bool OnMouseLeave() override {
    ++leaves;
    return false;
  }
  int leaves = 0;
};

// The overlay sends a move on as a leave to the window named puzzleWindow, but only if that window
// is a QMArcadeGame; the move itself always returns false here.
TEST_F(OverlayTest, PassesMovesToTheGameOnly) {
  auto* overlay = new SearchOverlay();
  overlay->SetName("searchOverlay");
  dialog_->AddChild(overlay, false);
  EXPECT_FALSE(overlay->OnMouseMove(TPoint{5, 5}));  // no game

  auto* other = new uitest::RecWindow(&log_, "puzzleWindow", TRect(0, 0, 10, 10));
  dialog_->AddChild(other, false);
  EXPECT_FALSE(overlay->OnMouseMove(TPoint{5, 5}));
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "puzzleWindow:leave"), 0);  // not a game: not asked
  // Renaming the plain window frees the name for the game added next.
  other->SetName("plain");

  auto* game = new LeaveGame();
  game->SetName("puzzleWindow");
  dialog_->AddChild(game, false);
  EXPECT_FALSE(overlay->OnMouseMove(TPoint{5, 5}));
  EXPECT_EQ(game->leaves, 1);

  EXPECT_FALSE(overlay->IsKindOf(QMArcadeGame::ClassId()));
  EXPECT_TRUE(overlay->IsKindOf(SearchOverlay::ClassId()));
  EXPECT_TRUE(overlay->IsKindOf(TWindow::ClassId()));
  EXPECT_STREQ(overlay->GetClassName(), "SearchOverlay");
}

class ScrollTest : public SceneTest {
 protected:
  // Stores the Lua entry in the global gEntry, reads it back as a table, and builds the scroll on
  // a fresh holder sprite.
  std::unique_ptr<QMAmbientScroll> Make(const std::string& entry) {
    wm_->GetScript()->DoLuaString(("gEntry = " + entry).c_str());
    std::unique_ptr<TLuaTable> t(wm_->GetScript()->GetGlobalTable("gEntry"));
    holder_ = TSprite::Create(1);
    return std::make_unique<QMAmbientScroll>(*t, nullptr, holder_);
  }
  static float X(const std::shared_ptr<TSprite>& s) { return s->GetState().transform[2].x; }
  std::shared_ptr<TSprite> holder_;
};

// Speed 100.9 is stored as 100, and deltaX defaults to -1. The holder is placed at (x, y) = (7, 9)
// and gets both strips as children. The offset grows by 0.16 per 16 ms step from 0.01, as the
// negative-speed test shows. It is 0.97 after six steps and 1.13 after seven, so the first
// whole-pixel move comes on frame 7.
TEST_F(ScrollTest, SlowSpeedMovesByWholePixels) {
  WritePng("mask.png", 20, 10, 0xFFFFFFFFu);
  WritePng("pano.png", 60, 10, 0xFF00FF00u);
  auto s = Make("{ mask = 'mask.png', pano = 'pano.png', x = 7, y = 9, speed = 100.9 }");
  EXPECT_EQ(s->GetSpeed(), 100);
  EXPECT_EQ(s->GetDeltaX(), -1.0f);
  EXPECT_EQ(X(holder_), 7.0f);
  EXPECT_EQ(holder_->GetState().transform[2].y, 9.0f);
  EXPECT_EQ(holder_->GetChildren().size(), 2u);
  EXPECT_EQ(s->GetStripA()->GetState().sourceRect, TRect(0, 0, 20, 10));
  EXPECT_EQ(s->GetStripB()->GetState().sourceRect, TRect(60, 0, 60, 10));
  int firstMove = 0;
  for (int frame = 1; frame <= 7 && !firstMove; ++frame) {
    s->Update(16);
    if (X(s->GetStripA()) != 0) firstMove = frame;
  }
  EXPECT_EQ(firstMove, 7);
  EXPECT_EQ(X(s->GetStripA()), -1.0f);
  // Kept as written: the left-moving strip grows its source instead of wrapping.
  EXPECT_EQ(s->GetStripA()->GetState().sourceRect.right, 21);
}

// With deltaX 0, a hundred updates move nothing, yet GetDeltaX still reports -1.
TEST_F(ScrollTest, NoSpeedNoMove) {
  WritePng("mask.png", 20, 10, 0xFFFFFFFFu);
  WritePng("pano.png", 60, 10, 0xFF00FF00u);
  auto s = Make("{ mask = 'mask.png', pano = 'pano.png', deltaX = 0 }");
  for (int i = 0; i < 100; ++i) s->Update(16);
  EXPECT_EQ(X(s->GetStripA()), 0.0f);
  EXPECT_EQ(s->GetOffset(), 0.0f);
  EXPECT_EQ(s->GetDeltaX(), -1.0f);
}

// When neither texture loads, both source rectangles are empty, and the holder gets no texture.
TEST_F(ScrollTest, MissingTexturesGiveEmptySources) {
  auto s = Make("{ mask = 'nomask.png', pano = 'nopano.png', speed = 100 }");
  EXPECT_EQ(s->GetStripA()->GetState().sourceRect, TRect(0, 0, 0, 0));
  EXPECT_EQ(s->GetStripB()->GetState().sourceRect, TRect(0, 0, 0, 0));
  EXPECT_EQ(holder_->GetTexture(), nullptr);
}

TEST_F(ScrollTest, RightwardScrollWrapsBothStrips) {
  WritePng("mask.png", 20, 10, 0xFFFFFFFFu);
  WritePng("pano.png", 8, 10, 0xFF00FF00u);
  // One pixel per 10 ms step.
  auto s = Make("{ mask = 'mask.png', pano = 'pano.png', speed = 1000, deltaX = 1 }");
  bool wrapped = false;
  // A wrap is the step where strip A goes from a positive x back to 0. The 8-pixel panorama makes
  // this happen well within 40 steps.
  for (int i = 0; i < 40 && !wrapped; ++i) {
    const float before = X(s->GetStripA());
    s->Update(10);
    wrapped = before > 0 && X(s->GetStripA()) == 0;
  }
  ASSERT_TRUE(wrapped);
  // After the wrap, the offset is 0 again, strip A's source ends at the mask width of 20, and
  // strip B starts over at source x 8.
  EXPECT_EQ(s->GetOffset(), 0.0f);
  EXPECT_EQ(s->GetStripA()->GetState().sourceRect.right, 20);
  EXPECT_EQ(X(s->GetStripB()), 0.0f);
  EXPECT_EQ(s->GetStripB()->GetState().sourceRect, TRect(8, 0, 8, 10));
}

// A negative speed still makes the offset grow by the same 0.16 per step, but strip A moves to +1
// instead of -1.
TEST_F(ScrollTest, NegativeSpeedMovesSlowlyTheOtherWay) {
  WritePng("mask.png", 20, 10, 0xFFFFFFFFu);
  WritePng("pano.png", 60, 10, 0xFF00FF00u);
  auto s = Make("{ mask = 'mask.png', pano = 'pano.png', speed = -100 }");
  for (int i = 0; i < 7; ++i) s->Update(16);
  EXPECT_NEAR(s->GetOffset(), 0.01f + 7 * 0.16f, 1e-4);
  EXPECT_EQ(X(s->GetStripA()), 1.0f);
}

}  // namespace
