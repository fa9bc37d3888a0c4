/*
 * Keeps the player profiles in a preference store. The global section (index -1) holds curuser and
 * fullscreen, and each player's section holds the name, volumes, scores, levels, saved-game text
 * and undo point. Per-player accessors go through GetCurrentUser, so with no player selected they
 * read and write the global section. Saved games are produced and replayed through the window
 * script's Lua state, and CallScriptGlobal and CallLuaStringFunction restore the stack after each
 * call. The constructor registers script functions only if the window script already exists, and
 * Create suppresses saving and restoring while the stored player is selected.
 */
#include "QMUserManager.h"

#include <cstdlib>
#include <vector>

#include "GameIdentity.h"
#include "app/TPlatform.h"
#include "base/log.h"
#include "files/TFile.h"
#include "files/TPrefs.h"
#include "lua.h"
#include "net/TQvHiscores.h"
#include "sound/TSoundManager.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"

QMUserManager* QMUserManager::sInstance = nullptr;

namespace {

constexpr int kGlobal = -1;

TScript* WindowScript() {
  TWindowManager* windows = GetWindowManager();
  return windows ? windows->GetScript() : nullptr;
}

// Calls the global with no arguments for nresults results, protected; false (logged) on failure,
// with nothing left on the stack.
bool PCallGlobal(lua_State* L, const char* name, int nresults) {
  lua_pushstring(L, name);
  lua_gettable(L, LUA_GLOBALSINDEX);
  // lua_pcall also reports calling a missing (nil) global as an error, so an unknown name is
  // logged and yields false.
  if (lua_pcall(L, 0, nresults, 0) != 0) {
    const char* message = lua_tostring(L, -1);
    LogPrintf("Lua error in %s: %s", name, message ? message : "(no message)");
    // Pops the error message, so the stack is back where it was before the name was pushed.
    lua_pop(L, 1);
    return false;
  }
  return true;
}

// The whole file up to its first NUL byte; empty when it does not exist. A file emptied by
// TruncateFile holds one zero byte and so reads as empty.
str ReadTextFile(const str& path) {
  TFile file;
  if (!file.Open(path, 0)) return str();
  const int size = file.GetSize();
  if (size <= 0) return str();
  // Holds one extra zero byte, so the buffer is ended even when Read fills all size bytes; the
  // text stops at the first NUL read.
  std::vector<char> bytes(static_cast<size_t>(size) + 1, '\0');
  const int got = file.Read(bytes.data(), size);
  bytes[got > 0 ? static_cast<size_t>(got) : 0] = '\0';
  return str(bytes.data());
}

TSoundManager* SoundManager() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetSoundManager() : nullptr;
}

}  // namespace

bool CallScriptGlobal(const char* name) {
  TScript* script = WindowScript();
  if (!script) return false;
  lua_State* L = script->GetState();
  const int top = lua_gettop(L);
  const bool ok = PCallGlobal(L, name, 0);
  // Resets the stack to its height on entry, dropping anything the call left, whatever the
  // outcome.
  lua_settop(L, top);
  return ok;
}

str CallLuaStringFunction(const char* name, bool* ok) {
  *ok = false;
  TScript* script = WindowScript();
  if (!script) return str();
  lua_State* L = script->GetState();
  const int top = lua_gettop(L);
  str text;
  // A call that succeeds but returns a non-string (nil, a number) still leaves *ok false and
  // returns empty text.
  if (PCallGlobal(L, name, 1) && lua_type(L, -1) == LUA_TSTRING) {
    // The text is copied by the length from lua_strlen, so text with embedded zero bytes is kept
    // whole.
    text = str(lua_tostring(L, -1), static_cast<int>(lua_strlen(L, -1)));
    *ok = true;
  }
  lua_settop(L, top);
  return text;
}

// ---- lifetime ----

void QMUserManager::Create() {
  // Calling Create again replaces the manager instead of leaving the old one alive.
  Destroy();
  sInstance = new QMUserManager();
  // Start-up selects the stored player and names the score player, but neither saves nor loads a
  // game: the game main restores it once the scripts are ready.
  sInstance->suppressSave_ = sInstance->suppressRestore_ = true;
  // With both flags set, SetCurrentUser only records curuser and the score player's name;
  // SaveGame, RestoreGame and StartFreshGame all return early.
  sInstance->SetCurrentUser(sInstance->prefs_->GetInt("curuser", -1, kGlobal));
  sInstance->suppressSave_ = sInstance->suppressRestore_ = false;
}

void QMUserManager::Destroy() {
  delete sInstance;
  sInstance = nullptr;
}

QMUserManager::QMUserManager() : prefs_(new TPrefs(true)), hiscores_(new TQvHiscores(true)) {
  if (TScript* script = WindowScript()) RegisterScriptFunctions(script->GetState());
  // This is the table name of mode 0, which matches the default gameMode_.
  hiscores_->SetOption(2, kGameTableNames[0]);
}

QMUserManager::~QMUserManager() {
  hiscores_.reset();
  prefs_.reset();  // writes the file
}

// ---- preference access ----

int QMUserManager::GetCurrentUser() const {
  const int user = prefs_->GetInt("curuser", -1, kGlobal);
  // A stale index reads as -1: for example, 3 after the player count has dropped to 3.
  return user >= 0 && user < prefs_->GetUserCount() ? user : -1;
}

int QMUserManager::GetNumUsers() const { return prefs_->GetUserCount(); }

str QMUserManager::GetUserName(int user) const {
  // -1 is accepted and reads the name key of the global section.
  if (user < -1 || user >= prefs_->GetUserCount()) return str();
  return prefs_->GetString("name", str(), user);
}

int QMUserManager::GetInt(const char* key, int def) const { return prefs_->GetInt(key, def, GetCurrentUser()); }
void QMUserManager::SetInt(const char* key, int value) { prefs_->SetInt(key, value, GetCurrentUser(), true); }
str QMUserManager::GetString(const char* key, const str& def) const {
  return prefs_->GetString(key, def, GetCurrentUser());
}
void QMUserManager::SetString(const char* key, const str& value) {
  prefs_->SetString(key, value, GetCurrentUser(), true);
}
void QMUserManager::SetGlobalInt(const char* key, int value) { prefs_->SetInt(key, value, kGlobal, true); }

str QMUserManager::UserFilePath(const str& name) {
  static const char kHex[] = "0123456789ABCDEF";
  str encoded;
  for (const char* p = name.CStr(); *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' ||
                       c == '_' || c == '-';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      // Example: "Ann!" becomes "Ann%21", because '!' is 0x21, giving high nibble 2 and low nibble
      // 1.
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 15];
    }
  }
  return str::Format("user:%s.%s.%s", "com.fenwyck.marrowby", encoded.CStr(), "txt");
}

void QMUserManager::TruncateFile(const str& path) {
  TFile file;
  if (!file.Open(path, 2)) return;
  const char zero = 0;
  // The file is left one zero byte long; ReadTextFile stops at that byte, so the file reads as
  // empty.
  file.Write(&zero, 1);
}

// ---- players ----

void QMUserManager::SetCurrentUser(int user) {
  if (user < -1 || user >= prefs_->GetUserCount()) return;
  const int current = GetCurrentUser();
  // The outgoing player's game is saved only when switching between two real players; selecting
  // -1, or selecting from no player, saves nothing.
  if (current >= 0 && user >= 0) SaveGame();
  SetGlobalInt("curuser", user);
  // -1 deselects: curuser is stored as -1 and nothing is loaded.
  if (user < 0) return;
  hiscores_->SetOption(1, GetUserName(user));
  // A player without stored usergamedata gets a fresh game; otherwise the stored text is replayed.
  if (GetString("usergamedata", str()).IsEmpty())
    StartFreshGame();
  else
    RestoreGame();
}

int QMUserManager::CreateNewUser(const str& name) {
  const int index = prefs_->GetUserCount();
  // These are read before the switch, because afterwards GetInt would read the new index's keys;
  // this way the new player inherits the current volumes and mute setting.
  const int soundLevel = GetSoundLevel();
  const int musicLevel = GetMusicLevel();
  const int soundOff = GetInt("soundoff", 0);
  const int previous = GetCurrentUser();
  prefs_->SetString("name", name, index, true);
  prefs_->SetInt("soundlevel", soundLevel, index, true);
  prefs_->SetInt("musiclevel", musicLevel, index, true);
  prefs_->SetInt("soundoff", soundOff, index, true);
  SetCurrentUser(index);
  if (previous >= 0) StartFreshGame();
  return index;
}

void QMUserManager::ChangeCurrentUserName(const str& name) {
  // The file path is derived from the name, so the old name's file is emptied before the name, and
  // with it the path, changes.
  TruncateFile(UserFilePath(GetCurrentUserName()));
  SetString("name", name);
}

void QMUserManager::DeleteUser(int user) {
  if (user < 0 || user >= prefs_->GetUserCount()) return;
  // The path is taken before DeleteUser, while the name can still be read at that index.
  const str path = UserFilePath(GetUserName(user));
  prefs_->DeleteUser(user);
  TruncateFile(path);
  // curuser is cleared whichever player was deleted, leaving no player selected.
  SetGlobalInt("curuser", -1);
}

bool QMUserManager::IsNameInUse(const str& name) const {
  for (int i = 0; i < prefs_->GetUserCount(); ++i)
    if (prefs_->GetString("name", str(), i) == name) return true;
  return false;
}

// ---- settings and scores ----

bool QMUserManager::ToggleFullScreen() {
  TPlatform* platform = TPlatform::Get();
  if (!platform) return false;
  const bool on = !platform->IsFullScreen();
  // fullscreen is stored only once the platform has accepted the switch.
  if (!platform->SetFullScreen(on)) return false;
  SetGlobalInt("fullscreen", on ? 1 : 0);
  return true;
}

void QMUserManager::ToggleSoundMute() {
  // Flips between 0 and 1: 0 becomes 1 (muted), and 1 becomes 0.
  const int off = (GetInt("soundoff", 0) + 1) % 2;
  SetInt("soundoff", off);
  if (TSoundManager* sound = SoundManager()) sound->SetMasterVolume(off == 0 ? 1.0f : 0.0f);
}

void QMUserManager::SetCurrentGameMode(int mode) {
  // An out-of-range mode is ignored and leaves both gameMode_ and the score table unchanged.
  if (mode < 0 || mode >= kGameModeCount) return;
  gameMode_ = mode;
  hiscores_->SetOption(2, kGameTableNames[mode]);
}

void QMUserManager::SetArcadeScore(int score) {
  SetInt("arcadeScore", score);
  hiscores_->AddScore(score, true, "");
}

float QMUserManager::GetArcadeTime() const {
  // The time is stored as text by SetArcadeTime; strtod yields 0 for text it cannot parse.
  return static_cast<float>(std::strtod(GetString("arcadetime", "0.0").CStr(), nullptr));
}

void QMUserManager::SetArcadeTime(float minutes) { SetString("arcadetime", str::Format("%f", minutes)); }

str QMUserManager::GetSearchItem(int index) const {
  return GetString(str::Format("SearchItem%d", index).CStr(), str());
}

void QMUserManager::SetSearchItem(int index, const str& text) {
  SetString(str::Format("SearchItem%d", index).CStr(), text);
}

int QMUserManager::ChapterOfLevel(int level) {
  // Levels 1-12 give three levels per chapter: level 7 gives (7 + 2) / 3 = 3, and level 12 gives
  // 4. Any level outside 1-19 gives 0.
  if (level >= 1 && level <= 12) return (level + 2) / 3;
  if (level >= 13 && level <= 16) return 5;
  if (level >= 17 && level <= 19) return 6;
  return 0;
}

void QMUserManager::SetStoryLevel(int level) { SetInt("storylevel", ChapterOfLevel(level)); }
void QMUserManager::SetStoryLevelComplete(int level) { SetInt("storyLevelComplete", ChapterOfLevel(level)); }

void QMUserManager::NewSetStoryScore(int score) {
  SetInt("storyScore", score);
  const int completed = GetInt("storyLevelComplete", 0);
  // One medal per completed chapter, capped at six: a storyLevelComplete of 3 records the first
  // three chapter medals.
  for (int chapter = 1; chapter <= completed && chapter <= 6; ++chapter)
    hiscores_->AddMedal(kGameTableNames[kFirstChapterMedal + chapter - 1], false, str());
  if (completed == 6) hiscores_->AddMedal(kGameTableNames[kStoryMedal], false, str());
  hiscores_->AddScore(score, true, "");
}

int QMUserManager::GetHighScore() const {
  int score = 0;
  // Returns 0 when GetPlayerScore fails.
  return hiscores_->GetPlayerScore(0, &score, nullptr, nullptr, 0) ? score : 0;
}

// ---- saved games ----

void QMUserManager::SaveGame() {
  // Checked before the script is asked: at start-up the saved-game class is not loaded yet.
  if (suppressSave_) return;
  // A script failure or a non-string result leaves the previously stored usergamedata untouched.
  bool ok = false;
  const str text = CallLuaStringFunction("QMSerialized_save", &ok);
  if (!ok) return;
  SetString("usergamedata", text);
}

void QMUserManager::RunSavedGame(const str& text) {
  if (text.IsEmpty()) {
    CallScriptGlobal("QMSerialized_restore");
  } else if (TScript* script = WindowScript()) {
    script->DoLuaString(text);
  }
}

void QMUserManager::RestoreGame() {
  // Does nothing with no player selected, so the global section's data is never replayed here.
  if (suppressRestore_ || GetCurrentUser() < 0) return;
  RunSavedGame(GetString("usergamedata", str()));
  CallScriptGlobal("QMGameState_new");
}

void QMUserManager::StartFreshGame() {
  if (suppressRestore_) return;
  // GetUserName(kGlobal) reads the name key of the global section, so this path does not depend on
  // the current player.
  const str text = ReadTextFile(UserFilePath(GetUserName(kGlobal)));
  RunSavedGame(text);
  // With no file text, QMSerialized_restore ran instead. The story and arcade scores are then
  // reset to 0, which also reports 0 to the score client.
  if (text.IsEmpty()) {
    NewSetStoryScore(0);
    SetArcadeScore(0);
  }
  CallScriptGlobal("QMGameState_new");
}

void QMUserManager::ResetGame() {
  // Both the stored text and the player's file are emptied, so RestoreGame falls back to
  // QMSerialized_restore.
  SetString("usergamedata", str());
  TruncateFile(UserFilePath(GetCurrentUserName()));
  RestoreGame();
}

void QMUserManager::ResetUser() {
  // Reruns the saved-game class script before saving.
  if (TScript* script = WindowScript()) script->DoLuaFile("scripts/classes/qmserialized.lua");
  const int former = prefs_->GetInt("curuser", -1, kGlobal);
  // With curuser at -1, SaveGame writes usergamedata to the global section. curuser is then
  // restored directly rather than through SetCurrentUser, so nothing is saved or loaded for the
  // former player.
  SetGlobalInt("curuser", -1);
  SaveGame();
  SetGlobalInt("curuser", former);
}

void QMUserManager::InitStoryHighScore() {
  // Only a story score below 1 is reset.
  if (GetStoryScore() < 1) NewSetStoryScore(0);
}

void QMUserManager::CheckForFirstUndoPoint() {
  // The first undo point is made only when none is stored yet.
  if (GetString("userundodata", str()).IsEmpty()) SetUndoPoint();
}

void QMUserManager::SetUndoPoint() {
  // SaveGame runs first, so usergamedata holds the current state before it is copied.
  SaveGame();
  SetString("userundodata", GetString("usergamedata", str()));
  SetInt("undoScore", GetStoryScore());
}

void QMUserManager::UndoGame() {
  SetString("usergamedata", GetString("userundodata", str()));
  // The score is reported to the score client as well as stored, and then the copied text is
  // replayed.
  NewSetStoryScore(GetInt("undoScore", 0));
  RestoreGame();
}

// ---- platform ----

void QMUserManager::ApplyVolumes() {
  TSoundManager* sound = SoundManager();
  if (!sound) return;
  // Levels are in thousandths: 750 becomes 0.75. Groups 1000 and 0 take the sound level, and group
  // 1001 takes the music level.
  const float effects = static_cast<float>(GetSoundLevel() / 1000.0);
  sound->SetGroupVolume(1000, effects);
  sound->SetGroupVolume(0, effects);
  sound->SetGroupVolume(1001, static_cast<float>(GetMusicLevel() / 1000.0));
  // Mute acts only on the master volume, leaving the group volumes as set above.
  sound->SetMasterVolume(GetInt("soundoff", 0) == 0 ? 1.0f : 0.0f);
}

void QMUserManager::ApplyDisplaySettings() {
  if (TPlatform* platform = TPlatform::Get())
    platform->SetDisplayMode(800, 600, prefs_->GetInt("fullscreen", 1, kGlobal) == 1);
  ApplyVolumes();
}

void QMUserManager::StoreFullScreen() {
  TPlatform* platform = TPlatform::Get();
  if (platform) SetGlobalInt("fullscreen", platform->IsFullScreen() ? 1 : 0);
}
