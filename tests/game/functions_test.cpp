// The game's global script functions through the real window script.
#include "GameFixture.h"
#include "files/TStringTable.h"
#include "files/scan.h"
#include "portal/TMsnZylomHandler.h"
#include "sound/TSoundManager.h"
#include "ui/TModalWindow.h"

namespace gametest {
namespace {

// Fixture for the game's global script functions: each test gets the script state with those
// functions registered, plus helpers for the sound manager, the task clock and modal dialogs.
class FunctionTest : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    // Registered after the base setup, so the functions land in the state that setup made.
    RegisterGameScriptFunctions(L);
  }
  void TearDown() override {
    // Runs before the base teardown so portal state such as the MSN mode turned on in
    // ToggleSound's test is reset while the platform still exists.
    ResetPortalForTesting();
    GameTest::TearDown();
  }
  TSoundManager* Sound() { return (*platform_)->GetSoundManager(); }
  // Moves the clock on and runs a time pass of the platform's tasks.
  void Advance(uint32_t ms) {
    // The virtual clock moves first, so the task list sees the new time when it updates.
    clock_->Advance(ms);
    (*platform_)->GetTaskList()->Update(0);
  }
  // Pushes a named modal so the sound fades have a top dialog whose clock they can follow; the
  // tests name it "game".
  TModalWindow* PushDialog(const char* name) {
    auto* dialog = new TModalWindow();
    dialog->SetName(name);
    wm_->PushModal(dialog);
    return dialog;
  }
};

// ---- CreateStringTable ----

struct SplitCase {
  const char* text;
  const char* words;  // each word's characters joined by '.', words by '|', n fields in brackets
};

// Each row's text goes through CreateStringTable and the Lua Describe turns the result back into
// the words notation, so "ab cd" must come back as "a.b[2]|c.d#2": two words, the first carrying n
// = 2.
TEST_F(FunctionTest, StringTablesSplitIntoWordsOfCharacters) {
  const SplitCase table[] = {
      {"ab cd", "a.b[2]|c.d"},
      {"a  b", "a[1]|[0]|b"},
      {"a\xC2\xA0" "b", "a[1]|b"},
      {"\xC3\xA9 x", "\xC3\xA9[1]|x"},
      {"", ""},
      {"a\xE2\x82", "a.\xE2\x82"},  // a sequence cut by the end is one character of the bytes left
      {"\xF0", "\xF0"},
  };
  // Describe joins a word's characters with '.', adds "[n]" only when the word has an n field,
  // joins words with '|' and ends with '#' and the table's own n.
  Run("function Describe(t) local out = {}"
      "  for i = 1, t.n do local w = t[i]; local s = table.concat(w, '.')"
      "    if w.n then s = s .. '[' .. w.n .. ']' end; table.insert(out, s) end"
      "  return table.concat(out, '|') .. '#' .. t.n end");
  int i = 0;
  for (const SplitCase& row : table) {
    // A fresh label per row is needed because CreateStringTable returns the same table again for a
    // label it has already seen.
    const std::string label = "label" + std::to_string(i++);
    (*platform_)->GetStringTable()->Set(label.c_str(), row.text);
    const std::string got = Text("Describe(CreateStringTable('" + label + "'))");
    const std::string expected = row.words;
    // The expected word count is the number of '|' plus one: "a[1]|[0]|b" gives 3, and the empty
    // text gives 1, one empty word.
    size_t count = 1;
    for (char c : expected) count += c == '|';
    EXPECT_EQ(got, expected + "#" + std::to_string(count)) << "text " << i - 1;
  }
}

// A multi-byte sequence cut short by the end of the text is kept as one character holding only the
// bytes that are there.
TEST_F(FunctionTest, ACutSequenceKeepsOnlyTheBytesLeft) {
  (*platform_)->GetStringTable()->Set("cut3", "a\xE2\x82");
  (*platform_)->GetStringTable()->Set("cut4", "\xF0");
  // The two bytes after "a" form the first word's second character, so its length is 2.
  EXPECT_EQ(Text("string.len(CreateStringTable('cut3')[1][2])"), "2");
  EXPECT_EQ(Text("string.len(CreateStringTable('cut4')[1][1])"), "1");
  EXPECT_EQ(Text("table.getn(CreateStringTable('cut4')[1])"), "1");
}

// The first call's table is returned again, so a field set on it is seen through the second, and
// the settings keep a single table.
TEST_F(FunctionTest, AStringTableIsMadeOncePerLabel) {
  (*platform_)->GetStringTable()->Set("title", "ab");
  Run("first = CreateStringTable('title'); first.mark = 1; second = CreateStringTable('title')");
  EXPECT_EQ(Text("first == second"), "true");
  EXPECT_EQ(Text("second.mark"), "1");
  EXPECT_EQ(GameSettings().stringTables.size(), 1u);
}

// ---- sounds ----

TEST_F(FunctionTest, FadingASilentGroupEndsAtOnce) {
  // The fade uses the top dialog's clock; with the group at zero volume there is nothing to lower.
  PushDialog("game");
  Sound()->SetGroupVolume(1003, 0.0f);
  const int tasks = (*platform_)->GetTaskList()->GetCount();
  Run("FadeAllBAnimSounds(500)");
  // The fade runs as one added platform task, and at zero volume it is gone after the first tick.
  EXPECT_EQ((*platform_)->GetTaskList()->GetCount(), tasks + 1);
  Advance(10);
  EXPECT_EQ((*platform_)->GetTaskList()->GetCount(), tasks);
  EXPECT_EQ(Sound()->GetGroupVolume(1003), 0.0f);
}

// With the start volume read on the first tick, 50 of 100 ms later the volume is about 0.8 × (1 −
// 50/100) = 0.4.
TEST_F(FunctionTest, AFadeLowersTheGroupThenStopsItAndRestoresItsVolume) {
  PushDialog("game");
  Sound()->SetGroupVolume(1003, 0.8f);
  const int tasks = (*platform_)->GetTaskList()->GetCount();
  Run("FadeAllBAnimSounds(100)");
  Advance(10);  // first tick: reads the start volume
  Advance(50);
  EXPECT_NEAR(Sound()->GetGroupVolume(1003), 0.4f, 0.05f);
  // Another 60 ms passes the fade's end; the task is removed and the group's volume is put back to
  // 0.8.
  for (int i = 0; i < 6; ++i) Advance(10);
  EXPECT_EQ((*platform_)->GetTaskList()->GetCount(), tasks);
  EXPECT_FLOAT_EQ(Sound()->GetGroupVolume(1003), 0.8f);
}

// The fade follows the top dialog's clock, so pausing that clock holds the volume where it was.
TEST_F(FunctionTest, AFadeHoldsWhileTheTopDialogsClockIsPaused) {
  TModalWindow* dialog = PushDialog("game");
  dialog->GetClock().Start();
  Sound()->SetGroupVolume(1003, 1.0f);
  Run("FadeAllBAnimSounds(100)");
  Advance(10);
  // After the first tick's start read, 30 of 100 ms have passed, so the volume is already below 1.
  Advance(30);
  const float held = Sound()->GetGroupVolume(1003);
  EXPECT_LT(held, 1.0f);
  dialog->GetClock().Pause();
  for (int i = 0; i < 20; ++i) Advance(10);
  EXPECT_FLOAT_EQ(Sound()->GetGroupVolume(1003), held);
  dialog->GetClock().Start();
  // Once the clock runs again, the remaining time ends the fade and the start volume comes back.
  for (int i = 0; i < 10; ++i) Advance(10);
  EXPECT_FLOAT_EQ(Sound()->GetGroupVolume(1003), 1.0f);  // ended and restored
}

// With every modal popped there is no dialog clock, and the 40 ms fade still finishes within 80 ms
// of platform ticks.
TEST_F(FunctionTest, WithoutADialogTheFadeRunsOnThePlatformTimer) {
  while (wm_->GetTopModal()) wm_->PopModal();
  Sound()->SetGroupVolume(1003, 1.0f);
  const int tasks = (*platform_)->GetTaskList()->GetCount();
  Run("FadeAllBAnimSounds(40)");
  for (int i = 0; i < 8; ++i) Advance(10);
  EXPECT_EQ((*platform_)->GetTaskList()->GetCount(), tasks);
}

// Outside MSN mode the toggle changes only the game's sound; the portal's gameMute stays false.
TEST_F(FunctionTest, ToggleSoundMutesThroughThePortalOnlyInMsnMode) {
  Run("ToggleSound()");
  EXPECT_FALSE(IsGameSoundOn());
  EXPECT_FALSE(MsnZoneGetSnapshot().gameMute);
  Run("ToggleSound()");
  EXPECT_TRUE(IsGameSoundOn());

  // Both the portal's MSN mode and the game setting are turned on before the toggle goes through
  // the portal.
  EnableMsnMode();
  GameSettings().msn = true;
  Run("ToggleSound()");
  EXPECT_FALSE(IsGameSoundOn());
  EXPECT_TRUE(MsnZoneGetSnapshot().gameMute);
  Run("ToggleSound()");
  EXPECT_FALSE(MsnZoneGetSnapshot().gameMute);
}

// A real audio file from the staged content is served under a new name; the second call names a
// file that does not exist, so only one sound starts.
TEST_F(FunctionTest, AGlobalSoundPlaysToItsEndUnattached) {
  std::ifstream in(std::string(QV_CONTENT_STAGE) + "/sounds/music.ogg", std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  ASSERT_FALSE(data.str().empty());
  files_.Put("sfx/tune.ogg", data.str());
  Run("PlayGlobalSound('sfx/tune.ogg'); PlayGlobalSound('sfx/none.ogg')");
  // The sound stays active after the script call returns and is stopped only by
  // ReleaseGlobalSounds.
  EXPECT_EQ(Sound()->GetActiveCount(), 1u);  // still playing once the script call is over
  ReleaseGlobalSounds();
  EXPECT_EQ(Sound()->GetActiveCount(), 0u);
}

// ---- windows and scripts ----

TEST_F(FunctionTest, QuitToRestartPopsToTheRootAndQueuesTheSwap) {
  PushDialog("a");
  PushDialog("b");
  Run("PushModal = function(f) pushed = f end; SwapToModal = function(f) swapped = f end; gCommandQueue = {}");
  Run("QuitToRestart()");
  // Both pushed dialogs are popped down to the root window.
  EXPECT_EQ(wm_->GetTopModal(), root_);
  EXPECT_EQ(Text("pushed"), "scripts/qmgamewindow.lua");
  // The swap is queued as gTemporaryFunction and has not happened yet; it runs only when the
  // queued entry is called.
  EXPECT_EQ(Text("gCommandQueue[1] == gTemporaryFunction"), "true");
  EXPECT_EQ(Text("swapped"), "nil");
  Run("gCommandQueue[1]()");
  EXPECT_EQ(Text("swapped"), "scripts/qmgamewindow.lua");
}

// With a user present the call leads to one save, counted in gSaves, and it leaves the root as the
// top modal.
TEST_F(FunctionTest, QuitToMainMenuSavesAndKeepsTheRoot) {
  Users()->CreateNewUser("Ada");
  CountGameCalls();
  Run("QuitToMainMenu()");
  EXPECT_EQ(wm_->GetTopModal(), root_);
  EXPECT_EQ(Number("gSaves"), 1);
  PushDialog("a");
  // A second call with a dialog on top pops back to the root.
  Run("QuitToMainMenu()");
  EXPECT_EQ(wm_->GetTopModal(), root_);
}

// Files come from two places: the content files and, through the "user:" prefix, the home
// directory; a name in the excluded set reads as absent even though the file exists.
TEST_F(FunctionTest, FileExistsAnswersForReadableNamesOnly) {
  files_.Put("data/here.txt", "x");
  std::ofstream(home_ + "/hidden.txt") << "x";
  std::ofstream(home_ + "/shown.txt") << "x";
  GetExcludedNames().insert("user:hidden.txt");
  EXPECT_EQ(Text("fileExists('data/here.txt')"), "true");
  EXPECT_EQ(Text("fileExists('data/missing.txt')"), "false");
  EXPECT_EQ(Text("fileExists('user:hidden.txt')"), "false");
  EXPECT_EQ(Text("fileExists('user:shown.txt')"), "true");
  // The entry is taken out again so it does not stay in the set returned by GetExcludedNames.
  GetExcludedNames().erase("user:hidden.txt");
}

TEST_F(FunctionTest, RuntimeSettingsAndFlags) {
  // Navigation = 1 leaves searchSprites off.
  Run("RuntimeSettings({ DisableSave = true, Navigation = 1 })");
  EXPECT_TRUE(GameSettings().disableSave);
  EXPECT_FALSE(GameSettings().searchSprites);
  // Each call sets every flag anew: DisableSave, absent from this table, goes back to false.
  Run("RuntimeSettings({ SearchSprites = 1 })");
  EXPECT_FALSE(GameSettings().disableSave);
  EXPECT_TRUE(GameSettings().searchSprites);
  // The portal answers come from the command line: "-aol" makes IsAOL true and leaves IsMSN false.
  ParseGameCommandLine("-aol");
  EXPECT_EQ(Text("IsAOL()"), "true");
  EXPECT_EQ(Text("IsMSN()"), "false");
}

TEST_F(FunctionTest, ADownloadLinkThatIsNotHttpOpensNothing) {
  // A link whose scheme is not http is refused with one log line, and nothing is opened.
  ParseGameCommandLine("-url=file:///etc/passwd");
  logs_.Clear();
  Run("LaunchDownloadLink()");
  EXPECT_EQ(logs_.Count("refused"), 1);
}

}  // namespace
}  // namespace gametest
