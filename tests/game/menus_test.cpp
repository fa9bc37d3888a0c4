// The main menu and the options dialog on the real stack: greeting, menu music, the cross-sell
// entry, volumes from the profile, live group volumes, the test sound and stored volumes.
#include "GameWindowFixture.h"
#include "sound/TSound.h"
#include "sound/TSoundManager.h"
#include "ui/TButton.h"
#include "ui/TSlider.h"
#include "ui/TText.h"

namespace gametest {
namespace {

// Tests build widgets from description strings on the fixture's dialog; Describe returns the
// window with the given name, which each helper casts to the class the description declares.
class MenuTest : public GameWindowTest {
 protected:
  // This is the manager the menu and options windows play through, so group volumes and active
  // counts read here show what those windows did.
  TSoundManager* Sound() { return (*platform_)->GetSoundManager(); }
  // The menu with its greeting; userName starts shown or hidden.
  TMainMenu* Menu(bool nameShown, const std::string& extra = "") {
    // The extra text goes in right after the size, so it must start with a comma, as in ", bgAudio
    // = 'audio/music/menu.ogg'".
    auto* menu = static_cast<TMainMenu*>(Describe(
        "MainMenu { name = 'menu', x = 0, y = 0, w = 800, h = 600" + extra +
            ", Text { name = 'welcome', x = 10, y = 10, w = 100, h = 20, label = '#Welcome' },"
            "  Text { name = 'userName', x = 10, y = 40, w = 100, h = 20, label = '#nobody' },"
            "  Button { name = 'changeplayer', x = 10, y = 70, w = 100, h = 20 },"
            "  Button { name = 'moregames', x = 10, y = 100, w = 100, h = 20 } }",
        "menu"));
    // Hiding both greeting texts after construction sets up the case where SetWelcomeName has to
    // bring the greeting back, not just change the shown name's text.
    if (!nameShown) {
      TWindow* name = menu->FindChild("userName", -1);
      name->SetFlags(name->GetFlags() & ~kWindowVisible);
      TWindow* welcome = menu->FindChild("welcome", -1);
      welcome->SetFlags(welcome->GetFlags() & ~kWindowVisible);
    }
    return menu;
  }
  TOptions* Options(const std::string& children) {
    return static_cast<TOptions*>(
        Describe("OptionsWindow { name = 'options', x = 0, y = 0, w = 800, h = 600, " + children + " }", "options"));
  }
  // Each fragment ends in a comma so several can be joined into one options description.
  static std::string Slider(const char* name) {
    return std::string("Slider { name = '") + name + "', x = 10, y = 10, w = 200, h = 20 },";
  }
};

// With a user manager but no user, the menu hides the greeting and the change-player button even
// though the description shows them.
TEST_F(MenuTest, WithoutPlayersTheGreetingIsHiddenEvenWhenDescribedShown) {
  Users();
  TMainMenu* menu = Menu(true);
  for (const char* name : {"welcome", "userName", "changeplayer"}) EXPECT_FALSE(Shown(menu->FindChild(name, -1))) << name;
}

// Only the welcome text is hidden here, so the name counts as already shown; the '<' in the user
// name comes back escaped as "\<". The second menu starts with both texts hidden, and
// SetWelcomeName then shows the welcome, the name and the change-player button.
TEST_F(MenuTest, AShownNameOnlyChangesItsTextAHiddenOneBringsTheGreeting) {
  Users()->CreateNewUser("Ada <b>");
  TMainMenu* menu = Menu(true);
  menu->FindChild("welcome", -1)->SetFlags(menu->FindChild("welcome", -1)->GetFlags() & ~kWindowVisible);
  Run("SetWelcomeName()");
  EXPECT_EQ(std::string(TText::Cast(menu->FindChild("userName", -1))->GetText().CStr()), "Ada \\<b>")
      << "a name is shown as typed, never as markup";
  EXPECT_FALSE(Shown(menu->FindChild("welcome", -1))) << "the name was already shown";

  TMainMenu* hidden = Menu(false);
  Run("SetWelcomeName()");
  for (const char* name : {"welcome", "userName", "changeplayer"})
    EXPECT_TRUE(Shown(hidden->FindChild(name, -1))) << name;
}

// DeleteChildren drops the first menu so the second Describe of 'menu' returns the one built after
// the cross-sell file exists.
TEST_F(MenuTest, MoreGamesIsHiddenWithoutTheCrossSellFile) {
  Users();
  EXPECT_FALSE(Shown(Menu(true)->FindChild("moregames", -1)));
  dialog_->DeleteChildren();
  files_.Put("xsell/xsell.xml", "<xsell/>");
  EXPECT_TRUE(Shown(Menu(true)->FindChild("moregames", -1)));
}

// The sound key joins the file path, a 0 field and group 1001, the group the music level drives.
// Deleting the menu stops its music, so the active count falls from 1 to 0.
TEST_F(MenuTest, TheMenuMusicLoopsInTheMusicGroupWhileTheMenuLives) {
  Users();
  SoundFile("audio/music/menu.ogg");
  TMainMenu* menu = Menu(true, ", bgAudio = 'audio/music/menu.ogg'");
  ASSERT_TRUE(menu->GetMusic());
  EXPECT_EQ(menu->GetMusic().get(), TSound::Find("audio/music/menu.ogg;0;1001").get());
  EXPECT_EQ(Sound()->GetActiveCount(), 1u);
  dialog_->RemoveChild(menu);
  delete menu;
  EXPECT_EQ(Sound()->GetActiveCount(), 0u) << "the menu took its music with it";
}

// Levels are stored in thousandths, so 300 reads back as a slider value of 0.3 and 600 as 0.6. A
// soundoff of 1 turns the mute box off even though it was described on. The sound level goes to
// groups 1000, 1003 and 0; the music level goes to 1001.
TEST_F(MenuTest, OptionsShowTheProfileAndApplyItsVolumesAtOnce) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  Prefs()->SetInt("soundlevel", 300, 0, false);
  Prefs()->SetInt("musiclevel", 600, 0, false);
  Prefs()->SetInt("soundoff", 1, 0, false);
  TOptions* options =
      Options(Slider("sfxlevelslider") + Slider("musiclevelslider") +
              "Button { name = 'mutebox', type = kToggle, on = true, x = 10, y = 40, w = 20, h = 20 },"
              "Button { name = 'fullscreen', type = kToggle, on = true, x = 10, y = 70, w = 20, h = 20 },");
  EXPECT_FLOAT_EQ(static_cast<TSlider*>(options->FindChild("sfxlevelslider", -1))->GetValue(), 0.3f);
  EXPECT_FLOAT_EQ(static_cast<TSlider*>(options->FindChild("musiclevelslider", -1))->GetValue(), 0.6f);
  EXPECT_FALSE(TButton::Cast(options->FindChild("mutebox", -1))->IsOn()) << "sound is off";
  EXPECT_FALSE(TButton::Cast(options->FindChild("fullscreen", -1))->IsOn()) << "the test display is windowed";
  for (int group : {1000, 1003, 0}) EXPECT_FLOAT_EQ(Sound()->GetGroupVolume(group), 0.3f) << group;
  EXPECT_FLOAT_EQ(Sound()->GetGroupVolume(1001), 0.6f);
}

// SetValue with false still changes the volumes at once; a slider with any other name leaves every
// group alone.
TEST_F(MenuTest, SliderMovesChangeTheirGroupsLive) {
  Users();
  TOptions* options = Options(Slider("sfxlevelslider") + Slider("musiclevelslider") + Slider("other"));
  auto slider = [&](const char* name) { return static_cast<TSlider*>(options->FindChild(name, -1)); };
  slider("sfxlevelslider")->SetValue(0.25f, false);
  slider("musiclevelslider")->SetValue(0.5f, false);
  for (int group : {1000, 1003, 0}) EXPECT_FLOAT_EQ(Sound()->GetGroupVolume(group), 0.25f) << group;
  EXPECT_FLOAT_EQ(Sound()->GetGroupVolume(1001), 0.5f);
  slider("musiclevelslider")->SetValue(0.125f, false);
  slider("other")->SetValue(0.9f, false);
  EXPECT_FLOAT_EQ(Sound()->GetGroupVolume(1001), 0.125f);
  EXPECT_FLOAT_EQ(Sound()->GetGroupVolume(1000), 0.25f) << "other sliders change nothing";
}

// 0.7499 is stored as 749, not rounded up to 750. With no music slider, musiclevel keeps 420. Once
// the options window is deleted, SaveVolumes leaves the stored level at 100.
TEST_F(MenuTest, SaveVolumesTruncatesAndSkipsAMissingSlider) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  Prefs()->SetInt("musiclevel", 420, 0, false);
  TOptions* options = Options(Slider("sfxlevelslider"));
  static_cast<TSlider*>(options->FindChild("sfxlevelslider", -1))->SetValue(0.7499f, false);
  Run("SaveVolumes()");
  EXPECT_EQ(Prefs()->GetInt("soundlevel", 0, 0), 749);
  EXPECT_EQ(Prefs()->GetInt("musiclevel", 0, 0), 420);
  dialog_->RemoveChild(options);
  delete options;
  Prefs()->SetInt("soundlevel", 100, 0, false);
  Run("SaveVolumes()");
  EXPECT_EQ(Prefs()->GetInt("soundlevel", 0, 0), 100) << "a gone options window stores nothing";
}

// A mouse-up message on a slider plays the test sound in that slider's group: 1001 for music, 1000
// for effects. After both releases only one sound is active, because the second one replaces the
// first.
TEST_F(MenuTest, ReleasingASliderPlaysTheTestSoundInItsGroup) {
  Users();
  SoundFile("audio/sfx/sfx_testSound.ogg");
  TOptions* options = Options(Slider("sfxlevelslider") + Slider("musiclevelslider"));
  const struct {
    const char* slider;
    const char* key;
  } cases[] = {{"musiclevelslider", "audio/sfx/sfx_testSound.ogg;0;1001"},
               {"sfxlevelslider", "audio/sfx/sfx_testSound.ogg;0;1000"}};
  for (const auto& c : cases) {
    options->FindChild(c.slider, -1)->DeliverMessage(new TMessage(TSlider::kSliderMouseUp, c.slider, nullptr));
    EXPECT_TRUE(TSound::Find(c.key)) << c.slider;
  }
  EXPECT_EQ(Sound()->GetActiveCount(), 1u) << "the window keeps only the test sound it played last";
}

}  // namespace
}  // namespace gametest
