// The player-profile manager: the players, the current player, each player's settings, scores,
// levels and saved game and the undo point, all kept as keys of the preference store, and the
// high-score client through which scores and medals are recorded. A saved game is script text
// written by the script global QMSerialized_save; restoring runs that text again.
#pragma once
#include <memory>

#include "base/str.h"

class TPrefs;
class TQvHiscores;
struct lua_State;

class QMUserManager {
 public:
  // Null outside Create .. Destroy.
  static QMUserManager* Instance() { return sInstance; }
  // Deletes an existing manager, builds a new one and publishes it.
  static void Create();
  static void Destroy();

  QMUserManager(const QMUserManager&) = delete;
  QMUserManager& operator=(const QMUserManager&) = delete;

  // ---- players ----
  // The stored "curuser" when it names a player, else -1 (none).
  int GetCurrentUser() const;
  str GetUserName(int user) const;
  str GetCurrentUserName() const { return GetUserName(GetCurrentUser()); }
  int GetNumUsers() const;
  int CreateNewUser(const str& name);
  // Acts only for -1 <= user < count.
  void SetCurrentUser(int user);
  void ChangeCurrentUserName(const str& name);
  // Ignores an index outside 0 .. count - 1.
  void DeleteUser(int user);
  bool IsNameInUse(const str& name) const;

  // ---- settings and scores of the current player ----
  // A new player's volumes, in thousandths; also what sounds play at without a manager.
  static constexpr int kDefaultVolumeLevel = 750;
  int GetSoundLevel() const { return GetInt("soundlevel", kDefaultVolumeLevel); }
  int GetMusicLevel() const { return GetInt("musiclevel", kDefaultVolumeLevel); }
  bool ToggleFullScreen();
  void ToggleSoundMute();
  int GetGameMode() const { return gameMode_; }
  void SetCurrentGameMode(int mode);
  int GetArcadeLevel() const { return GetInt("arcadelevel", 1); }
  void SetArcadeLevel(int level) { SetInt("arcadelevel", level); }
  int GetLastArcadeLevel() const { return GetInt("arcadelastlevel", 1); }
  void SetLastArcadeLevel(int level) { SetInt("arcadelastlevel", level); }
  int GetArcadeScore() const { return GetInt("arcadeScore", 0); }
  void SetArcadeScore(int score);
  float GetArcadeTime() const;
  void SetArcadeTime(float minutes);
  int GetArcadeHintsLeft() const { return GetInt("arcademodehintsleft", 1); }
  void SetArcadeHintsLeft(int hints) { SetInt("arcademodehintsleft", hints); }
  str GetSearchItem(int index) const;
  void SetSearchItem(int index, const str& text);
  // The search item that marks a saved arcade round, and the mark's text.
  static constexpr int kArcadeSavedGameItem = 14;
  static constexpr const char* kArcadeSavedGame = "Saved Game";
  void NewSetStoryScore(int score);
  int GetStoryScore() const { return GetInt("storyScore", 0); }
  void SetStoryLevel(int level);
  int GetStoryLevel() const { return GetInt("storylevel", 0); }
  void SetStoryLevelComplete(int level);
  int GetHighScore() const;
  str GetMapString() const { return GetString("map_string", str()); }
  // The chapter (0-6) of a story level.
  static int ChapterOfLevel(int level);

  // ---- saved games ----
  void SaveGame();
  void RestoreGame();
  void StartFreshGame();
  void ResetGame();
  // Clears the saved-round mark, so that the next arcade game starts fresh instead of resuming.
  void ResetArcadeGame() { SetSearchItem(kArcadeSavedGameItem, str()); }
  void ResetUser();
  void InitStoryHighScore();
  void CheckForFirstUndoPoint();
  void UndoGame();
  void SetUndoPoint();

  // ---- platform ----
  void ApplyDisplaySettings();
  void ApplyVolumes();
  void StoreFullScreen();

  // The per-user text file of a player name: "user:com.fenwyck.marrowby.NAME.txt" with every byte
  // outside [A-Za-z0-9 _-] written as "%XX", so that no name leaves the user folder.
  static str UserFilePath(const str& name);
  // Empties a file to one zero byte; a file that cannot be opened is left alone.
  static void TruncateFile(const str& path);

  TPrefs* GetPrefs() const { return prefs_.get(); }
  TQvHiscores* GetHiscores() const { return hiscores_.get(); }

 private:
  QMUserManager();
  ~QMUserManager();
  void RegisterScriptFunctions(lua_State* L);

  int GetInt(const char* key, int def) const;
  void SetInt(const char* key, int value);
  str GetString(const char* key, const str& def) const;
  void SetString(const char* key, const str& value);
  void SetGlobalInt(const char* key, int value);
  // Runs saved-game text, or QMSerialized_restore for an empty one.
  void RunSavedGame(const str& text);

  static QMUserManager* sInstance;

  bool suppressSave_ = false;
  bool suppressRestore_ = false;
  std::unique_ptr<TPrefs> prefs_;
  std::unique_ptr<TQvHiscores> hiscores_;
  int gameMode_ = 0;
};

// Calls the script global of that name in the window script with no arguments, protected; true
// when it ran. Failures are logged.
bool CallScriptGlobal(const char* name);
// Calls the global with no arguments for one result: its text when the call succeeded and the
// result is a string; *ok false otherwise.
str CallLuaStringFunction(const char* name, bool* ok);
