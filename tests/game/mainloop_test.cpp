// The game main, its main loop and its shutdown, fed from a scripted event source.
#include <cctype>
#include <deque>
#include <sys/stat.h>

#include "GameFixture.h"
#include "GameIdentity.h"
#include "base/ConfigMap.h"
#include "ui/TModalWindow.h"

namespace gametest {
namespace {

std::deque<TPlatformEvent> gEvents;
int gTaken = 0;
uint32_t gStepMs = 0;
// Set in SetUp from the fixture's clock and cleared in TearDown, so Scripted never advances the
// clock of a test that has ended.
winshim::testing::VirtualClock* gClock = nullptr;

// Hands out the scripted events; once they run out, quit events, so no loop can hang.
void Scripted(TPlatform*, TPlatformEvent* out) {
  // Counted before the empty check, so the quit events handed out after the script runs dry are
  // counted too.
  ++gTaken;
  // The clock moves before the event is chosen: with gStepMs at 10, the fifth call has moved it 50
  // ms. With gStepMs at zero the clock stands still, and no wait that depends on time can end.
  if (gClock && gStepMs) gClock->Advance(gStepMs);
  if (gEvents.empty()) {
    *out = TPlatformEvent{kEventQuit, 0, 0, 0, 0};
    return;
  }
  *out = gEvents.front();
  gEvents.pop_front();
}

class MainLoopTest : public GameTest {
 protected:
  // Every test starts with an empty script, a zero count and a still clock. The loop's events come
  // from Scripted.
  void SetUp() override {
    GameTest::SetUp();
    gEvents.clear();
    gTaken = 0;
    gStepMs = 0;
    gClock = clock_.get();
    SetGameEventSource(&Scripted);
    // A stub for the quit confirmation: each run adds one to quitVerified, so tests can count how
    // often the loop ran it.
    files_.Put("scripts/quitverify.lua", "quitVerified = (quitVerified or 0) + 1");
  }
  void TearDown() override {
    gClock = nullptr;
    GameTest::TearDown();
  }
  // Each pair is an event type and its key; the other three fields are zero.
  void Feed(std::initializer_list<std::pair<int, int>> events) {
    for (const auto& [type, key] : events) gEvents.push_back(TPlatformEvent{type, key, 0, 0, 0});
  }
  // The dialog's clock is started, so a test can see whether the loop pauses or resumes it.
  TModalWindow* PushDialog() {
    auto* dialog = new TModalWindow();
    dialog->SetName("game");
    wm_->PushModal(dialog);
    dialog->GetClock().Start();
    return dialog;
  }
};

struct ActivationCase {
  std::vector<int> keys;
  bool paused;
};

TEST_F(MainLoopTest, ActivationEventsStartAndPauseTheTopDialogsClock) {
  // A key of 0 pauses the clock and 1 starts it again; a key of 7 leaves it as it was, so {7}
  // stays running and {0, 7} stays paused. Only the last 0 or 1 counts: {0, 0, 1} ends running.
  const ActivationCase table[] = {
      {{1}, false}, {{0}, true}, {{0, 0}, true}, {{0, 0, 1}, false}, {{0, 7}, true}, {{7}, false},
  };
  for (const ActivationCase& row : table) {
    TModalWindow* dialog = PushDialog();
    for (int key : row.keys) gEvents.push_back(TPlatformEvent{kEventActivate, key, 0, 0, 0});
    gEvents.push_back(TPlatformEvent{kEventClose, 0, 0, 0, 0});
    // The close ends the loop before this idle event is taken, so exactly one event is left in the
    // queue.
    gEvents.push_back(TPlatformEvent{kEventIdle, 0, 0, 0, 0});  // never reached
    RunMainLoop(platform_->get(), wm_, Users());
    EXPECT_EQ(dialog->GetClock().IsPaused(), row.paused) << row.keys.size();
    EXPECT_EQ(gEvents.size(), 1u);
    gEvents.clear();
    wm_->PopModal();
  }
  // Each of the six rows ends its run with a close, and each close ran the stub once, so the total
  // is 6.
  EXPECT_EQ(Number("quitVerified"), 6);
}

TEST_F(MainLoopTest, AnActivationWithoutADialogStillReachesTheWindowManager) {
  while (wm_->GetTopModal()) wm_->PopModal();
  Feed({{kEventActivate, 0}, {kEventActivate, 1}, {kEventQuit, 0}});
  RunMainLoop(platform_->get(), wm_, Users());
  // The loop took both activations and the quit, and nothing after the quit.
  EXPECT_EQ(gTaken, 3);
  EXPECT_EQ(Number("quitVerified"), 1);
}

// The shipped quit confirmation, run as the program ends: the end is decided, so nothing is shown
// and nothing fails; what it leaves is the menu's way to ask.
TEST_F(MainLoopTest, TheShippedQuitScriptShowsNothingAsTheProgramEnds) {
  // Replaces the stub with the shipped quit and menu style scripts, read from the content.
  for (const char* name : {"scripts/quitverify.lua", "scripts/ui/menustyle.lua"}) files_.Put(name, ReadContent(name));
  TModalWindow* dialog = PushDialog();
  const size_t children = dialog->GetChildren().size();
  Feed({{kEventClose, 0}});
  RunMainLoop(platform_->get(), wm_, Users());
  // The same dialog is on top with as many children as before: no confirmation window was added.
  EXPECT_EQ(wm_->GetTopModal(), dialog);
  EXPECT_EQ(dialog->GetChildren().size(), children);
  EXPECT_EQ(Text("type(VerifyQuit)"), "function");
  for (const std::string& line : logs_.Lines()) EXPECT_EQ(line.find("quitverify"), std::string::npos) << line;
}

TEST_F(MainLoopTest, AFullScreenEventStoresThePlatformsStateNotTheEventsKey) {
  QMUserManager* users = Users();
  // The third argument is -1, so a missing entry would read -1 rather than the stored 1.
  ASSERT_EQ(Prefs()->GetInt("fullscreen", 1, -1), 1);
  Feed({{kEventFullScreen, 1}, {kEventQuit, 0}});
  RunMainLoop(platform_->get(), wm_, users);
  // The stored value follows the platform's full-screen state, which ends false even though the
  // event's key was 1.
  EXPECT_EQ(Prefs()->GetInt("fullscreen", 1, -1), (*platform_)->IsFullScreen() ? 1 : 0);
  EXPECT_FALSE((*platform_)->IsFullScreen());
}

TEST_F(MainLoopTest, ClosingAllWindowsWithNoneLeftPumpsNothing) {
  while (wm_->GetTopModal()) wm_->PopModal();
  CloseAllWindows(platform_->get(), wm_);
  // With no modal left, nothing is waited for and no event is pumped.
  EXPECT_EQ(gTaken, 0);
}

TEST_F(MainLoopTest, ClosingAllWindowsPopsTheRootAndPumpsAtMostTwentyEvents) {
  PushDialog();
  const int tasks = (*platform_)->GetTaskList()->GetCount();
  CloseAllWindows(platform_->get(), wm_);  // the clock stands still: the wait never ends
  EXPECT_EQ(wm_->GetTopModal(), nullptr);
  // With the clock still, the wait never ends, and the pump stops after twenty events.
  EXPECT_EQ(gTaken, 20);
  EXPECT_EQ((*platform_)->GetTaskList()->GetCount(), tasks);
}

TEST_F(MainLoopTest, ClosingAllWindowsEndsOnceTheWaitIsOver) {
  PushDialog();
  gStepMs = 10;
  // The pump runs the platform's tasks as it goes idle.
  for (int i = 0; i < 30; ++i) gEvents.push_back(TPlatformEvent{kEventIdle, 0, 0, 0, 0});
  // Updates the platform's task list after each event, so tasks that come due on the advanced
  // clock run.
  struct Pump {
    static void Run(TPlatform* p, TPlatformEvent* out) {
      Scripted(p, out);
      p->GetTaskList()->Update(0);
    }
  };
  SetGameEventSource(&Pump::Run);
  CloseAllWindows(platform_->get(), wm_);
  // At 10 ms a step, 10 to 12 events cover 100 to 120 ms of virtual time.
  EXPECT_GE(gTaken, 10);
  EXPECT_LE(gTaken, 12);
}

class GameMainTest : public MainLoopTest {
 protected:
  // Wraps QMSerialized_save so each call adds one to gSaves. The script then runs under an idle
  // event and a quit.
  void RunGame(const std::string& mainScript) {
    files_.Put("scripts/mainloop.lua",
               "local save = QMSerialized_save; QMSerialized_save = function() gSaves = (gSaves or 0) + 1;"
               " return save() end; " +
                   mainScript);
    Feed({{kEventIdle, 0}, {kEventQuit, 0}});
    GameMain(platform_->get(), "-msn");
  }
};

TEST_F(GameMainTest, TheGameIsSavedAtTheEndAndThePreferencesWritten) {
  RunGame("SetCurrentUser(CreateNewUser('Ada'))");
  EXPECT_EQ(QMUserManager::Instance(), nullptr);
  EXPECT_EQ(Number("gSaves"), 2);  // the outgoing game at the creation, and at the end
  struct stat st {};
  EXPECT_EQ(::stat((home_ + "/prefs.dat").c_str(), &st), 0);
  // Set from the "-msn" argument that RunGame passes to GameMain.
  EXPECT_TRUE(GameSettings().msn);
  EXPECT_EQ(Text("kQMDebug ~= nil"), "true");
}

TEST_F(GameMainTest, DisableSaveSkipsTheSaveButThePreferencesAreStillWritten) {
  RunGame("RuntimeSettings({ DisableSave = true })");
  EXPECT_EQ(Text("gSaves or 0"), "0");
  struct stat st {};
  EXPECT_EQ(::stat((home_ + "/prefs.dat").c_str(), &st), 0);
}

// The settings the identity stores, in order, as the platform hears of them; the preference key's
// value is only compared, never kept or shown.
std::vector<std::string> gStored;
str gBuiltInKey;
bool gKeyStoredAsBuiltIn = false;
// Records each key in the order it is set. For the preference key, the value is only compared with
// the built-in one.
void RecordSetting(const str& key, const str& value) {
  gStored.emplace_back(key.CStr());
  if (key == str("encryptionkey")) gKeyStoredAsBuiltIn = value == gBuiltInKey;
}

TEST(GameIdentity, SettingsInTheirOrderAndNames) {
  ResetConfigForTesting();
  gBuiltInKey = GetConfig("encryptionkey");
  gStored.clear();
  gKeyStoredAsBuiltIn = false;
  // The hook is installed only around SetGameIdentity, so nothing else is recorded.
  SetConfigChangeHook(&RecordSetting);
  SetGameIdentity();
  SetConfigChangeHook(nullptr);
  EXPECT_EQ(gStored, (std::vector<std::string>{"gamename", "encryptionkey", "qvgamehandle", "qvgamemodename1",
                                               "qvgamemodename2", "qvgamemedalname1", "qvgamemedalname2",
                                               "qvgamemedalname3", "qvgamemedalname4", "qvgamemedalname5",
                                               "qvgamemedalname6", "qvgamemedalname7"}));
  EXPECT_TRUE(gKeyStoredAsBuiltIn) << "the key the stored files were written with";
  EXPECT_EQ(gBuiltInKey.Length(), 12);
  for (int i = 0; i < gBuiltInKey.Length(); ++i)
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(gBuiltInKey.CharAt(unsigned(i))))) << "character " << i;
  gBuiltInKey = str();
  EXPECT_EQ(GetConfig("gamename"), str("marrowby-annals-veyrant"));
  EXPECT_EQ(GetConfig("qvgamehandle"), str("marrowby-annals-veyrant"));
  EXPECT_EQ(GetConfig("qvgamemodename2"), str("marrowby-annals-veyrant_arcade"));
  EXPECT_EQ(GetConfig("qvgamemedalname1"), str("marrowby-annals-veyrant_storymedal"));
  EXPECT_EQ(GetConfig("qvgamemedalname7"), str("marrowby-annals-veyrant_chapter6"));
  // Reset again so later tests see the default configuration.
  ResetConfigForTesting();
}

struct CommandLineCase {
  const char* line;
  bool aol, msn;
  const char* link;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {
 protected:
  // Settings are reset after each case as well as before it, so no flag carries over into the next
  // case.
  void TearDown() override { ResetGameSettings(); }
};

TEST_P(CommandLine, Flags) {
  ResetGameSettings();
  ParseGameCommandLine(GetParam().line);
  EXPECT_EQ(GameSettings().aol, GetParam().aol);
  EXPECT_EQ(GameSettings().msn, GetParam().msn);
  EXPECT_EQ(GameSettings().downloadLink, str(GetParam().link));
}

INSTANTIATE_TEST_SUITE_P(Game, CommandLine,
                         ::testing::Values(CommandLineCase{"-AOL -msn", true, false, ""},
                                           CommandLineCase{"-MSN", false, true, ""},
                                           CommandLineCase{"-url=http://a b", false, false, "http://a"},
                                           CommandLineCase{"x -url=", false, false, ""},
                                           CommandLineCase{"-URL=https://x/y?z -msn", false, true, "https://x/y?z"},
                                           CommandLineCase{"", false, false, ""}));

}  // namespace
}  // namespace gametest
