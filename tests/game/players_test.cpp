// The player-choice dialog's window: the names handed to the dialog's script and the selected
// player, with the script's own UpdatePlayerChoices receiving them.
#include "GameWindowFixture.h"
#include "ui/TButton.h"

namespace gametest {
namespace {

// Each test defines a script stub of UpdatePlayerChoices that counts its calls and keeps its last
// arguments in globals.
class ChoosePlayerTest : public GameWindowTest {
 protected:
  void SetUp() override {
    GameWindowTest::SetUp();
    Run("gCalls = 0; function UpdatePlayerChoices(current, count, names)"
        "  gCalls = gCalls + 1; gCurrent = current; gCount = count; gNames = names end");
  }
  TChoosePlayer* Dialog() {
    std::string buttons;
    // There are ten radio buttons, button0 to button9, placed 25 apart: button0 at y 10, button3
    // at y 85, button9 at y 235.
    for (int i = 0; i < 10; ++i)
      buttons += ", Button { name = 'button" + std::to_string(i) + "', type = kRadio, x = 10, y = " +
                 std::to_string(10 + 25 * i) + ", w = 100, h = 20 }";
    return static_cast<TChoosePlayer*>(
        Describe("ChoosePlayerWindow { name = 'chooser', x = 0, y = 0, w = 400, h = 300" + buttons + " }", "chooser"));
  }
};

// The names hold quotes, a backslash, a newline, a carriage return, "]]" and UTF-8 letters; each
// must reach the script as one intact string. With twelve players only the first ten names are
// passed, but the count is twelve.
TEST_F(ChoosePlayerTest, TwelvePlayersGiveTenNamesEachOneStringAndTheFullCount) {
  QMUserManager* users = Users();
  const std::string names[] = {"it's", "say \"hi\"", "back\\slash", "two\nlines", "cr\rhere", "]]", "\xC3\xA9t\xC3\xA9",
                               "p8", "p9", "p10", "p11", "p12"};
  for (const std::string& name : names) users->CreateNewUser(name.c_str());
  users->SetCurrentUser(4);
  Dialog();
  EXPECT_EQ(Number("gCalls"), 1) << "PostCreate hands the names over";
  EXPECT_EQ(Number("gCurrent"), 4);
  EXPECT_EQ(Number("gCount"), 12);
  EXPECT_EQ(Number("table.getn(gNames)"), 10);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Text("gNames[" + std::to_string(i + 1) + "]"), names[i]) << i;
}

TEST_F(ChoosePlayerTest, TheCallTextQuotesEveryName) {
  const str names[] = {"a'b", "c\"d\\e\nf"};
  // Each name goes out in double quotes with ', ", backslash and newline escaped, and a comma
  // after every entry; with no names the table is {}.
  EXPECT_EQ(std::string(TChoosePlayer::PlayerChoicesCall(-1, 2, names, 2).CStr()),
            "UpdatePlayerChoices( -1, 2, {\"a\\'b\",\"c\\\"d\\\\e\\nf\",} )");
  EXPECT_EQ(std::string(TChoosePlayer::PlayerChoicesCall(-1, 0, names, 0).CStr()), "UpdatePlayerChoices( -1, 0, {} )");
}

// With no button on, the selection is 0, the first player. Turning on button3 selects player 3,
// and an index past the players, such as 7, gives an empty name.
TEST_F(ChoosePlayerTest, TheSelectedPlayerIsTheFirstButtonOnAndNoneIsZero) {
  QMUserManager* users = Users();
  for (const char* name : {"Ada", "Bo", "Cy", "Di"}) users->CreateNewUser(name);
  TChoosePlayer* dialog = Dialog();
  EXPECT_EQ(Number("GetCurrentSelectedUser()"), 0);
  EXPECT_EQ(Text("GetSelectedPlayerName()"), "Ada");
  TButton::Cast(dialog->FindChild("button3", -1))->SetToggleState(true);
  EXPECT_EQ(Number("GetCurrentSelectedUser()"), 3);
  EXPECT_EQ(Text("GetSelectedPlayerName()"), "Di");
  EXPECT_EQ(Text("GetPlayerName(1)"), "Bo");
  EXPECT_EQ(Text("GetPlayerName(7)"), "");
}

// Once the window is removed and deleted, SetPlayerChoices calls no script and the getters fall
// back to 0 and empty names.
TEST_F(ChoosePlayerTest, OnceTheWindowIsGoneTheGlobalsAnswerNothing) {
  Users()->CreateNewUser("Ada");
  TChoosePlayer* dialog = Dialog();
  TButton::Cast(dialog->FindChild("button0", -1))->SetToggleState(true);
  dialog_->RemoveChild(dialog);
  delete dialog;
  Run("gCalls = 0; SetPlayerChoices()");
  EXPECT_EQ(Number("gCalls"), 0);
  EXPECT_EQ(Number("GetCurrentSelectedUser()"), 0);
  EXPECT_EQ(Text("GetSelectedPlayerName()"), "");
  EXPECT_EQ(Text("GetPlayerName(0)"), "");
}

}  // namespace
}  // namespace gametest
