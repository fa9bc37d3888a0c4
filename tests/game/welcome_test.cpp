// The sample welcome dialog run by the game main on the real stack, from the content build: its
// own event pump fed with injected pointer input. The pointer moves onto the button and the frame
// on screen is compared with a stored image; a click then changes the greeting, which the next
// frame shows, and the click is heard; a second click brings the greeting back.
#include "GameRunFixture.h"
#include "ui/TButton.h"
#include "ui/TText.h"

namespace gametest {
namespace {

class WelcomeDialog : public GameRun {
 protected:
  // Runs the game main with a main script that opens the dialog, through the steps.
  void RunWelcome(std::vector<Step>& steps) {
    files_.Put("scripts/mainloop.lua", "return function() DoMainWindow('scripts/ui/welcome.lua') end");
    RunGame(steps);
  }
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
    presents = Presents();
    Press(centre, true);
    Press(centre, false);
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
         centre = Centre(button);
         presents = Presents();
         MoveTo(centre);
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
  RunWelcome(steps);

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
