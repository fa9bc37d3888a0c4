// The sample welcome dialog run by the game main on the real stack, from the content build: its
// own event pump fed with injected pointer input. The pointer moves onto the button and the frame
// on screen is compared with a stored image; a click then changes the greeting, which the next
// frame shows, and the click is heard; a second click brings the greeting back.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GameFixture.h"
#include "files/scan.h"
#include "support/golden.h"
#include "ui/TButton.h"
#include "ui/TText.h"

namespace gametest {
namespace {

// One step of the run: once `ready` holds, `act` runs and the next step waits.
struct Step {
  const char* what;
  std::function<bool()> ready;
  std::function<void()> act;
};

std::vector<Step>* gSteps = nullptr;
size_t gDone = 0;
int gEventsLeft = 0;
winshim::testing::VirtualClock* gClock = nullptr;

// The game's event source: the platform's own pump on a clock that moves a frame's time per event.
// When the steps are done (or the events run out) the game is told to quit.
void Drive(TPlatform* platform, TPlatformEvent* out) {
  gClock->Advance(16);
  winshim::testing::PumpAudio();
  if (gDone < gSteps->size() && (*gSteps)[gDone].ready()) (*gSteps)[gDone++].act();
  if (gDone == gSteps->size() || --gEventsLeft < 0) {
    *out = TPlatformEvent{kEventQuit, 0, 0, 0, 0};
    return;
  }
  platform->GetEvent(out);
}

class WelcomeDialog : public GameTest {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    cwd_ = cwd;
    // A program folder whose assets folder holds the content build's pack, as the program has.
    char tmpl[] = "/tmp/qvwelcome_XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    folder_ = tmpl;
    ASSERT_EQ(mkdir((folder_ + "/assets").c_str(), 0755), 0);
    ASSERT_EQ(symlink(QV_ASSET_PACK, (folder_ + "/assets/assets.qvp").c_str()), 0);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    GameTest::SetUp();
    // The fixture forgot every location when it gave the user folder its own place.
    ScanAssets();
    winshim::testing::StartAudioCapture();
  }
  void TearDown() override {
    winshim::testing::StopAudioCapture();
    SetGameEventSource(nullptr);
    gSteps = nullptr;
    gClock = nullptr;
    GameTest::TearDown();
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }
  // Runs the game main with a main script that opens the dialog, through the steps.
  void RunGame(std::vector<Step>& steps) {
    files_.Put("scripts/mainloop.lua", "return function() DoMainWindow('scripts/ui/welcome.lua') end");
    gSteps = &steps;
    gDone = 0;
    gEventsLeft = 300;
    gClock = clock_.get();
    SetGameEventSource(&Drive);
    GameMain(platform_->get(), "");
    std::string lines;
    for (const std::string& l : logs_.Lines()) lines += l + "\n";
    EXPECT_EQ(gDone, steps.size()) << "stuck waiting for: " << (gDone < steps.size() ? steps[gDone].what : "")
                                   << "\nlog:\n" << lines;
  }
  HWND Window() { return (*platform_)->GetMainWindow(); }
  TWindow* Find(const char* name) {
    TWindow* top = wm_->GetTopModal();
    return top ? top->FindChild(name, -1) : nullptr;
  }
  // The window manager has drawn and presented everything that changed since `presents`.
  bool Shown(int presents) {
    return !wm_->IsRedrawNeeded() && winshim::testing::GetPresentedFrame(Window()).presentCount > presents;
  }
  golden::Image Screen() {
    const auto frame = winshim::testing::GetPresentedFrame(Window());
    return golden::FromArgb(frame.width, frame.height, frame.pixels.data());
  }
  static ::testing::AssertionResult Matches(const golden::Image& frame, const char* name) {
    golden::Options options;
    options.outputFolder = QV_GOLDEN_OUT;
    return golden::MatchesGolden(frame, std::string(QV_FIXTURES) + "/golden/" + name, options);
  }

  std::string cwd_, folder_;
};

TEST_F(WelcomeDialog, TheButtonLightsUnderThePointerAndClicksSwapTheGreeting) {
  TButton* button = nullptr;
  TText* greeting = nullptr;
  POINT centre{};
  int presents = 0;
  golden::Image hover, answered;
  std::string greetingAtStart, greetingAfterClick, buttonLabel;
  size_t loudSamples = 0;
  auto click = [&] {
    presents = winshim::testing::GetPresentedFrame(Window()).presentCount;
    winshim::testing::InjectMouseButton(Window(), winshim::testing::MouseButton::Left, true, centre.x, centre.y);
    winshim::testing::InjectMouseButton(Window(), winshim::testing::MouseButton::Left, false, centre.x, centre.y);
  };

  std::vector<Step> steps = {
      {"the dialog on screen",
       [&] {
         button = TButton::Cast(Find("answer"));
         greeting = TText::Cast(Find("greeting"));
         return button && greeting && Shown(0);
       },
       [&] {
         greetingAtStart = greeting->GetText().CStr();
         buttonLabel = button->GetLabel().CStr();
         const TRect r = button->GetScreenRect();
         centre = POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
         presents = winshim::testing::GetPresentedFrame(Window()).presentCount;
         winshim::testing::InjectMouseMove(Window(), centre.x, centre.y);
       }},
      {"the button's rollover look drawn",
       [&] { return button->GetState() == TButton::kRollover && Shown(presents); },
       [&] {
         hover = Screen();
         winshim::testing::TakeCapturedAudio();
         click();
       }},
      {"the answer drawn",
       [&] { return greeting->GetText() != str(greetingAtStart.c_str()) && Shown(presents); },
       [&] {
         greetingAfterClick = greeting->GetText().CStr();
         answered = Screen();
       }},
      {"the click heard",
       [&] {
         for (int16_t s : winshim::testing::TakeCapturedAudio()) loudSamples += s > 1000 || s < -1000;
         return loudSamples > 100;
       },
       click},
      {"the greeting back after a second click",
       [&] { return greeting->GetText() == str(greetingAtStart.c_str()) && Shown(presents); }, [] {}},
  };
  RunGame(steps);

  // The labels come from the string table.
  EXPECT_EQ(greetingAtStart, "Welcome to Marrowby");
  EXPECT_EQ(buttonLabel, "Light the lamps");
  EXPECT_EQ(greetingAfterClick, "The lamps of Veyrant are lit");
  ASSERT_EQ(hover.width, 800);
  EXPECT_TRUE(Matches(hover, "welcome_hover.png"));
  ASSERT_EQ(answered.width, 800);
  EXPECT_TRUE(Matches(answered, "welcome_answered.png"));
}

}  // namespace
}  // namespace gametest
