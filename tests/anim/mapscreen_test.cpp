// The sample map screen through the real stack: the screen script of the content build makes the
// sprite window and the animation-over window, the run file builds and animates the scene on the
// virtual clock, and one frame is compared with a stored image.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "AnimFixture.h"
#include "anim/AnimOverBSpriteWindow.h"
#include "anim/BSpriteWindow.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "gfx/TSprite.h"
#include "particles/TLuaParticleSystem.h"
#include "scripting/TScript.h"
#include "support/backbuffer.h"
#include "ui/TWindowScript.h"

namespace {

class MapScreen : public animtest::AnimTest {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    cwd_ = cwd;
    ASSERT_EQ(chdir(QV_CONTENT_STAGE), 0);
    AnimTest::SetUp();
    RegisterSpriteWindowTypes();
  }
  void TearDown() override {
    AnimTest::TearDown();
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  BSpriteWindow* Window() {
    for (TWindow* w : dialog_->GetChildren())
      if (BSpriteWindow* s = BSpriteWindow::Cast(w)) return s;
    return nullptr;
  }
  golden::Image Frame() {
    TRenderer* r = TRenderer::Get();
    EXPECT_TRUE(r->BeginDraw(false));
    wm_->DrawModals(0);
    r->EndDraw(false);
    return golden::BackBufferFrame();
  }
  std::string cwd_;
};

TEST_F(MapScreen, PlaysItsAnimationShowsTheButtonsAndWaitsForOne) {
  auto* seen = Listen();
  // The game runs the map styles at start.
  ASSERT_TRUE(wm_->GetScript()->DoLuaFile("scripts/ui/mapstyles.lua"));
  wm_->RunScriptFile(dialog_, "scripts/mapscreen.lua");
  BSpriteWindow* window = Window();
  ASSERT_TRUE(window);
  auto* over = AnimOverBSpriteWindow::Cast(dialog_->FindChild("map_animation", -1));
  ASSERT_TRUE(over);
  // The sparkles spawn from the generator all particle systems share: the same frame every run.
  ASSERT_TRUE(TLuaParticleSystem::SeedRandom(7));
  EXPECT_TRUE(window->FindSprite("stone5"));
  EXPECT_FALSE(window->FindChild("nextButton", -1)->HasFlag(kWindowVisible));

  AdvanceBy(800, 16);
  // The path is in, the marker on the middle stone, the buttons sparkle (three map buttons and
  // the pause button's none).
  EXPECT_FLOAT_EQ(window->FindSprite("stone5")->GetState().opacity, 1.0f);
  ASSERT_TRUE(over->GetSprite());
  EXPECT_EQ(over->GetSprite()->GetChildren().size(), 6u);
  wm_->ProcessMessages();
  ASSERT_FALSE(seen->empty());
  EXPECT_EQ(seen->back(), std::make_pair(2019, std::string("Enable Buttons from Anim")));

  golden::Options options;
  options.outputFolder = QV_GOLDEN_OUT;
  options.maxBadPixels = 40;  // edges of rotated stones
  EXPECT_TRUE(golden::MatchesGolden(Frame(), std::string(QV_FIXTURES) + "/golden/anim_map_screen.png", options));

  TMessage pick(2013, "map2", window);
  EXPECT_TRUE(window->OnMessage(&pick));
  EXPECT_EQ(window->GetScript()->GetGlobalNumber("gScriptPauseCoRoutine"), 0);
  EXPECT_TRUE(over->GetRoot()->GetChildren().empty());
  wm_->ProcessMessages();
  EXPECT_EQ(seen->back(), std::make_pair(2018, std::string("Disable Buttons from Anim")));
}

}  // namespace
