// Player profiles and saved games on the real preference store and high-score client.
#include "GameFixture.h"
#include "GameIdentity.h"
#include "anim/BSpriteWindow.h"
#include "files/TFile.h"
#include "net/TQvHiscores.h"
#include "scripting/TScript.h"
#include "sound/TSoundManager.h"
#include "ui/TModalWindow.h"

namespace gametest {
namespace {

// Fixture helpers that read the high-score client's data for a player or for the local list, so
// tests can check medals and scores without going through the game's screens.
class ProfileTest : public GameTest {
 protected:
  // Collects the medal names stored for the player, in stored order. A player with no medal entry
  // gives an empty vector rather than an error.
  std::vector<std::string> Medals(const std::string& player) {
    std::vector<std::string> names;
    const auto& medals = Users()->GetHiscores()->Data().medals;
    auto it = medals.find(player.c_str());
    if (it != medals.end())
      for (const TMedalRecord& m : it->second) names.emplace_back(m.medalName.CStr());
    return names;
  }
  // The local score list of the current game mode: each entry's player and score.
  std::vector<std::pair<std::string, int>> LocalScores() {
    std::vector<std::pair<std::string, int>> rows;
    TQvHiscores* scores = Users()->GetHiscores();
    // Entries whose GetScoreEntry call fails are skipped, so the result can be shorter than
    // GetScoreCount. Names longer than the zeroed 64-byte buffer are cut to fit it.
    for (int i = 0; i < scores->GetScoreCount(true); ++i) {
      char name[64] = {};
      int score = 0;
      if (scores->GetScoreEntry(true, i, nullptr, name, sizeof name, nullptr, &score, nullptr, 0))
        rows.emplace_back(name, score);
    }
    return rows;
  }
};

TEST(ChapterOfLevel, LevelsMapToTheirChapters) {
  // Each chapter spans a run of levels: for example, 1 to 3 give chapter 1 and 17 to 19 give
  // chapter 6. Level 0 and values outside the range, such as 20 or -3, give 0.
  const std::pair<int, int> table[] = {{0, 0},  {1, 1},  {3, 1},  {4, 2},  {9, 3},  {12, 4}, {13, 5},
                                       {16, 5}, {17, 6}, {19, 6}, {20, 0}, {-3, 0}};
  for (const auto& [level, chapter] : table) EXPECT_EQ(QMUserManager::ChapterOfLevel(level), chapter) << level;
}

TEST(UserFilePath, NamesAreEncodedAndStayInTheUserFolder) {
  // Letters, digits, space, '_' and '-' stay as they are. '.', '/', ':', '\\', '%' and every byte
  // above 127 become %XX in upper-case hex, so "../x" cannot leave the user folder. An empty name
  // still yields the prefix and ".txt".
  const std::pair<const char*, const char*> table[] = {
      {"Ada", "user:com.fenwyck.marrowby.Ada.txt"},
      {"Ada Lo_v-1", "user:com.fenwyck.marrowby.Ada Lo_v-1.txt"},
      {"../x", "user:com.fenwyck.marrowby.%2E%2E%2Fx.txt"},
      {"a/b", "user:com.fenwyck.marrowby.a%2Fb.txt"},
      {"c:d", "user:com.fenwyck.marrowby.c%3Ad.txt"},
      {"a\\b%", "user:com.fenwyck.marrowby.a%5Cb%25.txt"},
      {"\xC3\xA9", "user:com.fenwyck.marrowby.%C3%A9.txt"},
      {"", "user:com.fenwyck.marrowby..txt"},
  };
  for (const auto& [name, path] : table) EXPECT_EQ(std::string(QMUserManager::UserFilePath(name).CStr()), path);
}

TEST_F(ProfileTest, CreatingTheFirstUserCopiesTheGlobalVolumesAndStartsOneFreshGame) {
  QMUserManager* users = Users();
  CountGameCalls();
  // The volume is written to the global section (-1) before any user exists. The first user then
  // carries 300 for sound, the default 750 for music and sound on.
  Prefs()->SetInt("soundlevel", 300, -1, false);
  EXPECT_EQ(users->CreateNewUser("Ada"), 0);
  EXPECT_EQ(users->GetCurrentUser(), 0);
  EXPECT_EQ(GlobalInt("curuser", -9), 0);
  EXPECT_EQ(Prefs()->GetInt("soundlevel", 0, 0), 300);
  EXPECT_EQ(Prefs()->GetInt("musiclevel", 0, 0), 750);
  EXPECT_EQ(Prefs()->GetInt("soundoff", 9, 0), 0);
  EXPECT_EQ(Number("gNews"), 1);
  EXPECT_EQ(Number("gSaves"), 0);
  EXPECT_EQ(Users()->GetHiscores()->Data().playerName, str("Ada"));
}

TEST_F(ProfileTest, CreatingAUserWhileOneIsCurrentSavesItAndStartsTwoFreshGames) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  // The volumes and mute flag are changed on Ada's section only. The asserts below show that Bo's
  // new section takes them over, and that Ada's level 5 went into her saved game before the
  // switch.
  Prefs()->SetInt("musiclevel", 420, 0, false);
  Prefs()->SetInt("soundoff", 1, 0, false);
  Run("gGameState.level = 5");
  CountGameCalls();
  EXPECT_EQ(users->CreateNewUser("Bo"), 1);
  EXPECT_EQ(Number("gSaves"), 1);
  EXPECT_EQ(Number("gNews"), 2);
  EXPECT_NE(UserText("usergamedata", 0).find("= 5;"), std::string::npos) << UserText("usergamedata", 0);
  EXPECT_EQ(Prefs()->GetInt("musiclevel", 0, 1), 420);
  EXPECT_EQ(Prefs()->GetInt("soundoff", 0, 1), 1);
}

TEST_F(ProfileTest, SetCurrentUserActsOnlyOnExistingUsersAndNone) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  users->CreateNewUser("Bo");
  CountGameCalls();
  // Index 2 and 7 lie past the two users, and -2 and -5 lie below -1. None of them moves the
  // current user away from Bo (1), and none saves, starts or restores a game.
  for (int bad : {2, 7, -2, -5}) {
    users->SetCurrentUser(bad);
    EXPECT_EQ(GlobalInt("curuser", -9), 1) << bad;
  }
  EXPECT_EQ(Number("gSaves") + Number("gNews") + Number("gRestores"), 0);
  // -1 is accepted and clears the current user, again without any game call.
  users->SetCurrentUser(-1);
  EXPECT_EQ(GlobalInt("curuser", -9), -1);
  EXPECT_EQ(Number("gSaves") + Number("gNews") + Number("gRestores"), 0);
  users->SetCurrentUser(0);
  EXPECT_EQ(users->GetCurrentUserName(), str("Ada"));
}

TEST_F(ProfileTest, DeletingAnotherUserLeavesNoCurrentUserAndEmptiesItsFile) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  // The name holds a slash and dots, which reach the file system only in encoded form.
  users->CreateNewUser("Bo/..");
  {
    // Writes five bytes into Ada's file, so the later check shows that deleting her shrinks it to
    // a single zero byte rather than leaving it untouched.
    TFile f;
    ASSERT_TRUE(f.Open(QMUserManager::UserFilePath("Ada"), 2));
    f.Write("saved", 5);
  }
  // Deleting user 0 while Bo is current leaves no current user (-1), and Bo moves down to index 0.
  users->DeleteUser(5);  // outside the list: nothing
  users->DeleteUser(-1);
  EXPECT_EQ(users->GetNumUsers(), 2);
  EXPECT_EQ(GlobalInt("curuser", -9), 1);
  users->DeleteUser(0);
  EXPECT_EQ(users->GetNumUsers(), 1);
  EXPECT_EQ(GlobalInt("curuser", -9), -1);
  EXPECT_EQ(users->GetUserName(0), str("Bo/.."));
  EXPECT_EQ(FileText(QMUserManager::UserFilePath("Ada").CStr()), std::string(1, '\0'));
}

TEST_F(ProfileTest, StoryScoresAwardTheCompletedChaptersMedalsAndAddAScore) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  // Rows run in order on one player, and the medal counts grow with them. Three completed chapters
  // give three medals, and six give seven, the last being the story medal (see the checks below
  // the loop).
  const struct {
    int complete;
    size_t medals;
  } table[] = {{0, 0}, {3, 3}, {6, 7}};
  for (const auto& row : table) {
    Prefs()->SetInt("storyLevelComplete", row.complete, 0, false);
    users->NewSetStoryScore(100 + row.complete);
    EXPECT_EQ(Medals("Ada").size(), row.medals) << row.complete;
    EXPECT_EQ(users->GetStoryScore(), 100 + row.complete);
    // Every score is entered, medals or none; the list keeps the player's best.
    EXPECT_EQ(LocalScores(), (std::vector<std::pair<std::string, int>>{{"Ada", 100 + row.complete}})) << row.complete;
  }
  const auto medals = Medals("Ada");
  EXPECT_EQ(medals.front(), kGameTableNames[kFirstChapterMedal]);
  EXPECT_EQ(medals.back(), kGameTableNames[kStoryMedal]);
  // The best of the scores entered: 100, 103 and 106.
  EXPECT_EQ(users->GetHighScore(), 106);
}

TEST_F(ProfileTest, UndoBringsBackTheGameAndScoreOfTheUndoPoint) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  Run("gGameState.level = 3");
  users->NewSetStoryScore(40);
  // The undo point captures level 3 and score 40. The later SaveGame at level 9 and score 90 does
  // not replace it, so UndoGame returns to 3 and 40.
  users->SetUndoPoint();
  Run("gGameState.level = 9");
  users->NewSetStoryScore(90);
  users->SaveGame();
  users->UndoGame();
  EXPECT_EQ(Number("gGameState.level"), 3);
  EXPECT_EQ(users->GetStoryScore(), 40);
}

TEST_F(ProfileTest, UndoWithoutAnUndoPointStartsAFreshGameAtScoreZero) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  Run("gGameState.level = 9");
  users->NewSetStoryScore(90);
  // With no undo point, the stored game is emptied and a fresh game begins at level 1 with score
  // 0.
  users->UndoGame();
  EXPECT_EQ(UserText("usergamedata", 0), "");
  EXPECT_EQ(users->GetStoryScore(), 0);
  EXPECT_EQ(Number("gGameState.level"), 1);
}

TEST_F(ProfileTest, ASavedGameComesBackInAFreshScriptState) {
  Users()->CreateNewUser("Ada");
  // A string with an escaped quote and newline, a boolean and an empty table. The first two come
  // back exactly, while the empty table comes back as nil.
  Run("gGameState.level = 8; gGameState.name = 'q\"uote\\n'; gGameState.done = true; gGameState.skip = {}");
  Users()->SaveGame();
  const std::string saved = UserText("usergamedata", 0);
  EXPECT_EQ(saved.rfind("local serializeTable = {};", 0), 0u) << saved;
  EXPECT_NE(saved.find("QMSerialized_restore(serializeTable);"), std::string::npos);
  // Rebuild gives a fresh script state. The game only returns after ResetUser followed by
  // RestoreGame.
  Rebuild();
  Users();
  EXPECT_EQ(Text("gGameState.level"), "nil");  // construction loads no game
  Users()->ResetUser();
  Users()->RestoreGame();
  EXPECT_EQ(Text("gGameState.level"), "8") << saved;
  EXPECT_EQ(Text("gGameState.name"), "q\"uote\n");
  EXPECT_EQ(Text("gGameState.done"), "true");
  EXPECT_EQ(Text("gGameState.skip"), "nil");
}

// The game main makes the manager before it loads the saved-game class. Selecting the stored
// player then asks the scripts for no save, with or without a saved round, and keeps the round.
TEST_F(ProfileTest, StartingWithAStoredPlayerAsksTheScriptsForNoSave) {
  Users()->CreateNewUser("Ada");
  for (const char* saved : {"", "gGameState.level = 5"}) {
    SCOPED_TRACE(saved);
    Prefs()->SetString("usergamedata", saved, 0, true);
    Rebuild();
    logs_.Clear();
    QMUserManager::Create();
    // Every line logged while the manager is created counts as a failure.
    for (const std::string& line : logs_.Lines()) ADD_FAILURE() << line;
    EXPECT_EQ(QMUserManager::Instance()->GetCurrentUser(), 0);
    EXPECT_EQ(UserText("usergamedata", 0), saved);
  }
}

TEST_F(ProfileTest, AFileHoldingOneZeroByteIsAnEmptyFreshGame) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  users->NewSetStoryScore(70);
  users->SetArcadeScore(30);
  // TruncateFile leaves exactly one zero byte, as the assert below checks.
  QMUserManager::TruncateFile(QMUserManager::UserFilePath(users->GetUserName(-1)));
  ASSERT_EQ(FileText(QMUserManager::UserFilePath("").CStr()), std::string(1, '\0'));
  CountGameCalls();
  logs_.Clear();
  // Such a file is read as an empty game: one restore and one new game, both scores back to 0, and
  // nothing logged with "rror" in it.
  users->StartFreshGame();
  EXPECT_EQ(Number("gRestores"), 1);
  EXPECT_EQ(Number("gNews"), 1);
  EXPECT_EQ(users->GetStoryScore(), 0);
  EXPECT_EQ(users->GetArcadeScore(), 0);
  EXPECT_EQ(logs_.Count("rror"), 0);
}

TEST_F(ProfileTest, ASavedGameThatDoesNotCompileIsLoggedAndTheGameGoesOn) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  // The user is deselected first, so that selecting it again reads the broken saved game just
  // written into its section.
  users->SetCurrentUser(-1);
  Prefs()->SetString("usergamedata", "this is not ( a script", 0, false);
  CountGameCalls();
  users->SetCurrentUser(0);
  // The compile failure is logged, a fresh game is started in its place, and the user stays
  // selected.
  EXPECT_GE(logs_.Count("rror"), 1);
  EXPECT_EQ(Number("gNews"), 1);
  EXPECT_EQ(users->GetCurrentUser(), 0);
}

TEST_F(ProfileTest, AStoredCurrentUserBeyondTheListSelectsNobody) {
  Users()->CreateNewUser("Ada");
  // Only one user exists, so the stored index 4 points past the list.
  Prefs()->SetInt("curuser", 4, -1, true);
  QMUserManager::Destroy();
  QMUserManager* users = Users();
  EXPECT_EQ(GlobalInt("curuser", -9), 4);  // stays as stored
  EXPECT_EQ(users->GetCurrentUser(), -1);
  // Story level 5 is stored as its chapter, 2, in the global section, because no user is selected.
  // No user section is added.
  users->SetStoryLevel(5);  // works on the global section
  EXPECT_EQ(Prefs()->GetInt("storylevel", 0, -1), 2);
  EXPECT_EQ(Prefs()->GetUserCount(), 1);
}

TEST_F(ProfileTest, ASaveThatDoesNotGiveTextKeepsTheStoredGame) {
  QMUserManager* users = Users();
  users->CreateNewUser("Ada");
  Prefs()->SetString("usergamedata", "kept", 0, false);
  // A save function that returns a number, one that raises an error, and no function at all. None
  // of them yields text, so the stored "kept" survives each save.
  for (const char* save : {"function() return 12 end", "function() error('no') end", "nil"}) {
    Run(std::string("QMSerialized_save = ") + save);
    users->SaveGame();
    EXPECT_EQ(UserText("usergamedata", 0), "kept") << save;
  }
}

TEST_F(ProfileTest, ScriptFunctionsReachTheManager) {
  Users();
  // IsNameInUse is case-sensitive ('ada' is not 'Ada'). Story level 16 reads back as chapter 5.
  // Mode 3 reads back as 0 while mode 1 is kept, and ToggleSoundMute sets soundoff for user 0.
  Run("i = CreateNewUser('Ada'); n = GetNumUsers(); used = IsNameInUse('Ada'); other = IsNameInUse('ada');"
      "SetStoryLevel(16); lvl = GetStoryLevel(); SetCurrentGameMode(3); m = GetCurrentGameMode();"
      "SetCurrentGameMode(1); m2 = GetCurrentGameMode(); ToggleSoundMute(); muted = GetMapString()");
  EXPECT_EQ(Number("i"), 0);
  EXPECT_EQ(Number("n"), 1);
  EXPECT_EQ(Text("used"), "true");
  EXPECT_EQ(Text("other"), "false");
  EXPECT_EQ(Number("lvl"), 5);
  EXPECT_EQ(Number("m"), 0);
  EXPECT_EQ(Number("m2"), 1);
  EXPECT_EQ(Prefs()->GetInt("soundoff", 0, 0), 1);
  QMUserManager::Destroy();
  // Once the manager is destroyed, the script functions still run and GetNumUsers gives 0.
  Run("after = GetNumUsers()");  // no manager: nothing happens
  EXPECT_EQ(Number("after"), 0);
}

// A sprite window's sounds play at the current player's levels (effects for a one-shot sound, music
// for a looping one) and its script sees the player's map string; without a player manager (a
// sprite window outside the game) a new player's levels and no map string.
TEST_F(ProfileTest, TheSpriteWindowTakesThePlayersVolumesAndMapString) {
  RegisterSpriteWindowTypes();
  files_.Put("scripts/levels.lua",
             "gMap = tostring(map_level_string)\n"
             "_AddStartSound('fx.ogg', 0, true, false, 0, false)\n"
             "_AddStartSound('music.ogg', 1, true, true, 0, false)\n");
  TSoundManager* sound = (*platform_)->GetSoundManager();
  ASSERT_TRUE(sound);
  const struct {
    const char* what;
    bool player;
    float effects, music;  // the factors of groups 1003 (channel 0) and 1004 (channel 1)
    const char* map;
  } table[] = {
      {"no player manager", false, 0.75f, 0.75f, "nil"},
      {"the current player", true, 0.3f, 0.6f, "m3"},
  };
  // The row without a player manager must come first, because Users() in the second row creates
  // the manager. The assert below enforces this order.
  for (const auto& row : table) {
    if (row.player) {
      Users()->CreateNewUser("Ada");
      // Levels 300 and 600 appear as group factors 0.3 and 0.6. The defaults, with no manager,
      // give 0.75 for both.
      Prefs()->SetInt("soundlevel", 300, 0, false);
      Prefs()->SetInt("musiclevel", 600, 0, false);
      Prefs()->SetString("map_string", "m3", 0, false);
    }
    ASSERT_EQ(QMUserManager::Instance() != nullptr, row.player);
    // Both groups are reset to 1.0 first, so the readings below show only what the new window set.
    sound->SetGroupVolume(1003, 1.0f);
    sound->SetGroupVolume(1004, 1.0f);
    auto* dialog = new TModalWindow;
    dialog->SetName("anim");
    wm_->PushModal(dialog);
    wm_->RunScriptString(dialog, "MakeDialog { SpriteWindow { x = 0, y = 0, w = 800, h = 600,"
                                 " runfile = 'scripts/levels.lua' } }");
    // The sprite window is the dialog's first child. If the dialog has no children the pointer
    // stays null and the assert stops the row.
    BSpriteWindow* window = dialog->GetChildren().empty() ? nullptr : BSpriteWindow::Cast(dialog->GetChildren().front());
    ASSERT_TRUE(window) << row.what;
    EXPECT_FLOAT_EQ(sound->GetGroupVolume(1003), row.effects) << row.what;
    EXPECT_FLOAT_EQ(sound->GetGroupVolume(1004), row.music) << row.what;
    lua_State* own = window->GetScript()->GetState();
    // The script's tostring of a missing map string gives "nil".
    lua_getglobal(own, "gMap");
    EXPECT_STREQ(lua_tostring(own, -1), row.map) << row.what;
    lua_pop(own, 1);
    // Pops the dialog before the next row pushes a new one.
    wm_->PopModal();
  }
}

}  // namespace
}  // namespace gametest
