// A scripted dialog on the real stack: the window script builds a button from its description,
// injected pointer events hover and click it, frames are compared with golden images.
#include "WidgetFixture.h"
#include "support/golden.h"
#include "ui/TButton.h"

namespace uitest {
namespace {

class DialogTest : public WidgetTest {
 protected:
  // A 60 x 30 state image: a frame of one colour around a face of another.
  void StateImage(const std::string& file, uint32_t frame, uint32_t face) {
    std::vector<uint32_t> px(60 * 30, frame);
    for (int y = 4; y < 26; ++y)
      for (int x = 4; x < 56; ++x) px[size_t(y * 60 + x)] = face;
    PngPixels(file, 60, 30, px);
  }
  // The 200 x 100 screen region around the button.
  golden::Image Region() { return golden::BackBufferImage(50, 50, 200, 100); }
  ::testing::AssertionResult Matches(const char* golden) {
    golden::Options options;
    options.outputFolder = QV_GOLDEN_OUT;
    return golden::MatchesGolden(Region(), std::string(QV_FIXTURES) + "/golden/" + golden, options);
  }
  // Runs script code with the dialog as the parent of new windows.
  void Build(const std::string& code) { wm_->RunScriptString(dialog_, str(code.c_str())); }
  std::string Global(const char* name) {
    lua_State* L = wm_->GetScript()->GetState();
    lua_getglobal(L, name);
    std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "nil";
    lua_pop(L, 1);
    return s;
  }
};

TEST_F(DialogTest, AScriptedButtonHoversAndClicks) {
  StateImage("normal.png", 0xFF3050A0u, 0xFF203060u);
  StateImage("pressed.png", 0xFF3050A0u, 0xFF101828u);
  StateImage("over.png", 0xFFF0C040u, 0xFF4070D0u);
  Build("MakeDialog { Button { name = 'go', x = 100, y = 80, graphics = { " +
                                    Name("normal.png") + ", " + Name("pressed.png") + ", " + Name("over.png") +
                                    " }, command = function() gClicks = (gClicks or 0) + 1 end } }");
  // The dialog's message loop, as a game script runs it: commands run as messages arrive.
  wm_->GetScript()->DoLuaString("return function() while true do WaitForMessage() end end");
  auto* button = TButton::Cast(root_->FindChild("go", -1));
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->GetScreenRect(), TRect(100, 80, 160, 110));

  DrawFrame();
  EXPECT_TRUE(Matches("ui_button_normal.png"));
  Move(130, 95);
  DrawFrame();
  EXPECT_TRUE(Matches("ui_button_rollover.png"));
  Down(130, 95);
  DrawFrame();
  EXPECT_EQ(Pixel(130, 95), 0x101828u) << "pressed face";
  Up(130, 95);
  Send(kEventIdle);
  EXPECT_EQ(Global("gClicks"), "1") << "the command ran once";
  DrawFrame();
  EXPECT_TRUE(Matches("ui_button_rollover.png")) << "back under the pointer after the click";
  Move(400, 400);
  DrawFrame();
  EXPECT_TRUE(Matches("ui_button_normal.png"));
}

TEST_F(DialogTest, ScriptFunctionsReachButtonsAndImages) {
  Png("a.png", 10, 10, 0xFF00FF00u);
  Png("b.png", 30, 20, 0xFFFF0000u);
  Build("MakeDialog { Button { name = 'r1', type = 2, w = 10, h = 10 },"
                       " Button { name = 'r2', type = 2, w = 10, h = 10 },"
                       " Bitmap { name = 'pic', image = " + Name("a.png") + " },"
                       " Bitmap { name = 'nopic', w = 10, h = 10, image = " + Name("missing.png") + " } }");
  // Only an image window that holds a texture counts as loaded.
  Build("gLoaded = tostring(ImageLoaded('pic')) .. tostring(ImageLoaded('nopic')) .. tostring(ImageLoaded('r1'))"
        " .. tostring(ImageLoaded('nobody'))");
  EXPECT_EQ(Global("gLoaded"), "truefalsefalsefalse");
  Build(
      "SetButtonToggleState('r1', true) gOn = tostring(GetButtonToggleState('r1'))"
      " SetCommand('r2', function() gRan = 'yes' end) _SetBitmap('pic', " + Name("b.png") + ", 0.5)");
  EXPECT_EQ(Global("gOn"), "true");
  auto* r2 = TButton::Cast(root_->FindChild("r2", -1));
  ASSERT_NE(r2, nullptr);
  ASSERT_NE(r2->GetAction(), nullptr);
  EXPECT_EQ(root_->FindChild("pic", -1)->GetWidth(), 15);
}

// The splash runs as the game runs it: the script's task on the platform's list, messages and
// frames through the manager, all on the virtual clock. The image stays up for the whole second
// and closes when it has passed; a dialog closed in that last round is still remembered.
TEST_F(DialogTest, DisplaySplashShowsItsImage) {
  Png("splash.png", 800, 600, 0xFF2060A0u);
  winshim::testing::VirtualClock clock(50000);
  wm_->GetScript()->DoLuaString(
      str(("return function() DisplaySplash(nil, " + Name("splash.png") + ", 1000); gDone = 'yes' end").c_str()));
  auto splashUp = [&] {
    TWindow* top = wm_->GetTopModal();
    return top && top->GetName() == str("DisplaySplash") && top->FindChild("splashimage", -1);
  };
  int lastUp = -1, closedAt = -1;
  bool drawn = false;
  for (int t = 10; t <= 1100 && closedAt < 0; t += 10) {
    clock.Advance(10);
    // A dialog closed elsewhere, reported in the round in which the deadline passes.
    if (t == 1000) {
      wm_->PostMessage(new TMessage(6, "other", nullptr));
      wm_->ProcessMessages();
    }
    (*platform_)->GetTaskList()->Update(0);
    Send(kEventIdle);
    if (splashUp()) {
      lastUp = t;
      if (t == 500) {
        DrawFrame();
        drawn = Pixel(400, 300) == 0x2060A0u;
      }
    } else {
      closedAt = t;
    }
  }
  EXPECT_TRUE(drawn) << "the splash image was drawn halfway";
  EXPECT_EQ(lastUp, 990) << "up from the start until the second has passed";
  EXPECT_EQ(closedAt, 1000);
  Send(kEventIdle);
  EXPECT_EQ(wm_->GetTopModal(), dialog_);
  EXPECT_EQ(root_->FindChild("splashimage", -1), nullptr) << "the splash window is deleted";
  EXPECT_EQ(Global("gDone"), "yes") << "the script went on after the splash";
  wm_->GetScript()->DoLuaString("gOther = tostring(gClosedWindows['other'])");
  EXPECT_EQ(Global("gOther"), "true");
}

}  // namespace
}  // namespace uitest
