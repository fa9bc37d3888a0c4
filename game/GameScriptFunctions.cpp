// The game's global script functions: leaving and restarting a game, sounds, files, portal
// flags, the game's message objects, run-time switches, string tables split into characters,
// player names shown as text.
#include <cstring>
#include <map>
#include <memory>

#include "GameMain.h"
#include "QMMessages.h"
#include "QMUserManager.h"
#include "anim/AnimScriptFunctions.h"
#include "anim/BAnimSound.h"
#include "app/TPlatform.h"
#include "files/TFile.h"
#include "files/TStringTable.h"
#include "playername.h"
#include "portal/TMsnZylomHandler.h"
#include "scripting/TLuaBinding.h"
#include "sound/TSound.h"
#include "sound/TSoundManager.h"
#include "ui/TModalWindow.h"
#include "ui/TText.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"

namespace {

// The state ToggleSound flips; the stored per-player mute is apart from it.
bool gSoundOn = true;

// This is the sound group that KillAllBAnimSounds stops and that QMSoundFader fades.
constexpr int kAnimSoundGroup = 1003;

// Returns null when there is no platform, and every sound function below then does nothing.
TSoundManager* SoundManager() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetSoundManager() : nullptr;
}

TWindowManager* Windows() { return GetWindowManager(); }

// The clock of the top modal window, null when there is none.
TClock* TopModalClock() {
  TWindowManager* windows = Windows();
  TWindow* top = windows ? windows->GetTopModal() : nullptr;
  // A top window that is not a modal window also gives null.
  if (!top || !top->IsKindOf(TModalWindow::ClassId())) return nullptr;
  return &static_cast<TModalWindow*>(top)->GetClock();
}

// Fades the animation framework's sound group to silence, then stops it and puts the group's
// volume back for the sounds that come later.
class QMSoundFader : public TAnimTask {
 public:
  // durationMs is measured on the task's clock, which is the top modal window's clock or the
  // platform timer.
  explicit QMSoundFader(float durationMs) : duration_(durationMs) {}
  // The first call only records the start time and volume; each later call scales the volume by
  // the part still left, and the task ends by returning false. For example, with 500 ms and a
  // start volume of 0.8, 250 ms later the progress is 0.5 and the volume is 0.4; at progress 1 or
  // more the group stops and is set back to 0.8.
  bool Animate() override {
    TSoundManager* sound = SoundManager();
    if (!sound) return false;
    const float now = static_cast<float>(GetTime());
    if (!started_) {
      startTime_ = now;
      startVolume_ = sound->GetGroupVolume(group_);
      // Testing !(v > 0) also ends the task on NaN; a group that is already silent is neither
      // stopped nor changed.
      if (!(startVolume_ > 0.0f)) return false;
      started_ = true;
      return true;
    }
    // A duration of zero or less makes the second call finish the fade at once.
    progress_ = duration_ > 0.0f ? (now - startTime_) / duration_ : 1.0f;
    if (progress_ < 1.0f) {
      sound->SetGroupVolume(group_, startVolume_ * (1.0f - progress_));
      return true;
    }
    sound->StopGroup(group_);
    sound->SetGroupVolume(group_, startVolume_);
    return false;
  }

 protected:
  // When the time base shifts, moving the start time by the same amount keeps the elapsed time,
  // and so the fade, unchanged.
  void OnTimeBaseChanged(int shift) override { startTime_ += static_cast<float>(shift); }

 private:
  int group_ = kAnimSoundGroup;
  float progress_ = 0.0f;
  float startVolume_ = 0.0f;
  float duration_;
  float startTime_ = 0.0f;
  bool started_ = false;
};

void KillAllBAnimSounds() {
  if (TSoundManager* sound = SoundManager()) sound->StopGroup(kAnimSoundGroup);
}

void FadeAllBAnimSounds(float durationMs) {
  TPlatform* platform = TPlatform::Get();
  if (!platform) return;
  auto* fader = new QMSoundFader(durationMs);
  fader->Start(10, true, true, false);
  // With no modal window the fade runs on the platform timer.
  if (TClock* clock = TopModalClock()) fader->SetClock(clock);
  platform->AddTask(fader);
}

// Without a sound manager the state does not flip; with the msn switch the portal mute is used
// instead of the master volume.
void ToggleSound() {
  TSoundManager* sound = SoundManager();
  if (!sound) return;
  gSoundOn = !gSoundOn;
  if (GameSettings().msn)
    MsnZoneSetMute(!gSoundOn);
  else
    sound->SetMasterVolume(gSoundOn ? 1.0f : 0.0f);
}

// Returns the cached table for a label that was asked for before; otherwise it splits the text and
// caches a wrapper for the table PushCharacterWords left on the stack. A missing string table
// gives empty text, which yields one empty word.
TLuaTable* CreateStringTable(lua_State* L, const str& label) {
  auto& cache = GameSettings().stringTables;
  auto found = cache.find(label);
  if (found != cache.end()) return found->second.get();
  str text;
  if (TPlatform* platform = TPlatform::Get())
    if (TStringTable* strings = platform->GetStringTable()) text = strings->GetString(label);
  PushCharacterWords(L, text);
  auto* table = new TLuaTable(L);
  // The cache owns the table until GameSettings().stringTables is cleared.
  cache[label].reset(table);
  return table;
}

// Argument 1 is the label; the table is pushed as the single result.
int CreateStringTableRaw(lua_State* L) {
  TLuaTable* table = CreateStringTable(L, GetLuaStringArg(L, 1));
  table->PushOnto(L);
  return 1;
}

// Pops every modal window above the root of the stack.
void PopToRoot() {
  TWindowManager* windows = Windows();
  if (!windows) return;
  while (TWindow* top = windows->GetTopModal()) {
    // The window without a parent is the root, and it always stays.
    if (!top->GetParent()) break;
    windows->DoPopModal(top->GetIdString());
    if (windows->GetTopModal() == top) break;  // refused to leave: no endless loop
  }
}

// After popping to the root, this pushes the game window and queues a function on gCommandQueue
// that later swaps to a fresh copy of it; the tab runs are only whitespace inside the Lua text.
void QuitToRestart() {
  PopToRoot();
  TWindowManager* windows = Windows();
  TWindowScript* script = windows ? windows->GetScript() : nullptr;
  if (!script) return;
  script->DoLuaString("PushModal('scripts/qmgamewindow.lua')");
  const std::string tabs(11, '\t');
  script->DoLuaString(str(("gTemporaryFunction = function() " + tabs + "SwapToModal('scripts/qmgamewindow.lua')" + tabs +
                           "end table.insert(gCommandQueue,gTemporaryFunction) ")
                              .c_str()));
}

bool FileExistsScript(const str& path) { return GameFileExists(path); }

// Without a table no message is made and nothing is returned.
int MakeItemFoundMessage(lua_State* L) {
  // Arguments: 1 is the message type (saturated to an int), 2 is the text and 3 is the field
  // table, copied to the top for the TLuaTable wrapper.
  if (!lua_istable(L, 3)) return 0;
  const int type = luadispatch::SaturatingCast<int>(lua_tonumber(L, 1));
  const str text = GetLuaStringArg(L, 2);
  lua_pushvalue(L, 3);
  const TLuaTable fields(L);
  PushLuaMessage(L, new QMItemFoundMessage(type, text, &fields));
  return 1;
}

int MakeHintMessage(lua_State* L) {
  // Trimming the stack to argument 1 leaves that value (nil if none was given) on top for the
  // table wrapper.
  lua_settop(L, 1);
  PushLuaMessage(L, new QMHintMessage(new TLuaTable(L)));
  return 1;
}

TMessage* MakeSearchHintMessage(const str& text, int first, int second) {
  return new QMSearchHintMessage(text, first, second);
}

TMessage* MakeAwardBonusMessage(int first, int second) { return new QMAwardBonusMessage(str(), first, second); }

TMessage* MakeWindowPropsMessage(TLuaTable* fields) {
  // Fields that are missing or not a table reach the message as null.
  return new QMWindowPropsMessage(fields && fields->IsTable() ? fields : nullptr);
}

// Each call sets both switches: a call without a table, or a missing key, sets them false.
void RuntimeSettings(TLuaTable* switches) {
  TGameSettings& s = GameSettings();
  const bool table = switches && switches->IsTable();
  s.disableSave = table && switches->GetBool("DisableSave", false);
  s.searchSprites = table && switches->GetBool("SearchSprites", false);
}

void ResetUser() {
  if (QMUserManager* users = QMUserManager::Instance()) users->ResetUser();
}

// Posts a quit message, so the main loop's quit handling (the quit script and then the end of the
// loop) follows.
void Exit() {
  if (TPlatform* platform = TPlatform::Get()) platform->PostQuitMessage(0);
}

// A sound dies with its last owner and stops its instances then, so every global sound played
// stays loaded for the rest of the game.
std::map<const TSound*, std::shared_ptr<TSound>>& GlobalSounds() {
  static std::map<const TSound*, std::shared_ptr<TSound>> sounds;
  return sounds;
}

void PlayGlobalSound(const str& name) {
  std::shared_ptr<TSound> sound = TSound::Get(name, false, 1000);
  // A sound that fails to load plays nothing and is not kept.
  if (!sound) return;
  sound->Play(false);
  KeepGlobalSound(sound);
}

void SetArrowCursor() { SetGameCursor(&kGameCursor); }

// With the msn switch the portal's download is used; otherwise the link comes from the download
// switch of the command line.
void LaunchDownloadLink() {
  if (GameSettings().msn) {
    MsnZoneDeluxeDownload();
    return;
  }
  // The platform opens only http: and https: links.
  if (TPlatform* platform = TPlatform::Get()) platform->OpenBrowser(GameSettings().downloadLink.CStr());
}

// A player's name in a text window of the top screen, as every screen of the game shows one.
void SetNameLabel(const str& window, const str& name) {
  TWindowManager* windows = Windows();
  TWindow* top = windows ? windows->GetTopModal() : nullptr;
  if (top) ShowPlayerName(TText::Cast(top->FindChild(window, -1)), name);
}

str EscapeMarkupScript(const str& text) { return EscapeMarkup(text); }

bool IsAOL() { return GameSettings().aol; }
bool IsMSN() { return GameSettings().msn; }
void GameEnd() { MsnZoneGameEnd(); }
void GamePaused(bool paused) { MsnZoneGamePaused(paused); }

}  // namespace

// Clearing the map drops its owners, so sounds that nothing else holds are released.
void ReleaseGlobalSounds() { GlobalSounds().clear(); }

// The game is saved before the windows are popped.
void QuitToMainMenu() {
  if (QMUserManager* users = QMUserManager::Instance()) users->SaveGame();
  PopToRoot();
}

void KeepGlobalSound(const std::shared_ptr<TSound>& sound) {
  // Keyed by address: keeping the same sound again leaves the existing entry, and a null sound is
  // ignored.
  if (sound) GlobalSounds().emplace(sound.get(), sound);
}

bool GameFileExists(const str& path) {
  TFile file;
  return file.Open(path, 1);
}

// Separators are the space and the UTF-8 no-break space; each character is one table entry. For
// example, "ab c" gives {{"a","b",n=2},{"c"},n=2}. The word count n always counts the last word;
// consecutive separators give empty words; empty text gives one empty word with n = 1.
void PushCharacterWords(lua_State* L, const str& text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text.CStr());
  const size_t size = static_cast<size_t>(text.Length());
  lua_newtable(L);  // the words
  int words = 0;
  lua_newtable(L);  // the current word
  int characters = 0;
  // Stores the current word, which is on top, into the words table below it and starts a new,
  // empty current word.
  auto storeWord = [&](bool withCount) {
    if (withCount) {
      lua_pushstring(L, "n");
      lua_pushnumber(L, characters);
      lua_settable(L, -3);
    }
    lua_rawseti(L, -2, ++words);
    lua_newtable(L);
    characters = 0;
  };
  size_t i = 0;
  while (i < size) {
    const unsigned char lead = p[i];
    if (lead == 0x20 || (lead == 0xC2 && i + 1 < size && p[i + 1] == 0xA0)) {
      storeWord(true);
      i += lead == 0x20 ? 1 : 2;
      continue;
    }
    // The byte length comes from the lead byte: below 0xC0 (ASCII or a stray continuation byte) is
    // 1, below 0xE0 is 2, below 0xF0 is 3, and anything higher is 4.
    size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (length > size - i) length = size - i;  // a sequence cut by the end is the bytes left
    lua_pushlstring(L, reinterpret_cast<const char*>(p + i), length);
    lua_rawseti(L, -2, ++characters);
    i += length;
  }
  // The last word is stored once the loop ends, leaving the words table on top.
  lua_rawseti(L, -2, ++words);  // the last word, without a count
  lua_pushstring(L, "n");
  lua_pushnumber(L, words);
  lua_settable(L, -3);
}

// These are the global script names; CreateStringTable and the two message functions that take
// lua_State work on the Lua stack directly.
void RegisterGameScriptFunctions(lua_State* L) {
  RegisterLuaFunction(L, "KillAllBAnimSounds", &KillAllBAnimSounds);
  RegisterLuaFunction(L, "FadeAllBAnimSounds", &FadeAllBAnimSounds);
  RegisterLuaFunction(L, "ToggleSound", &ToggleSound);
  RegisterLuaFunction(L, "CreateStringTable", &CreateStringTableRaw);
  RegisterLuaFunction(L, "QuitToMainMenu", &QuitToMainMenu);
  RegisterLuaFunction(L, "QuitToRestart", &QuitToRestart);
  RegisterLuaFunction(L, "fileExists", &FileExistsScript);
  RegisterLuaFunction(L, "QMItemFoundMessage", &MakeItemFoundMessage);
  RegisterLuaFunction(L, "QMHintMessage", &MakeHintMessage);
  RegisterLuaFunction(L, "QMSearchHintMessage", &MakeSearchHintMessage);
  RegisterLuaFunction(L, "QMAwardBonusMessage", &MakeAwardBonusMessage);
  RegisterLuaFunction(L, "CreateWindowPropsMessage", &MakeWindowPropsMessage);
  RegisterLuaFunction(L, "RuntimeSettings", &RuntimeSettings);
  RegisterLuaFunction(L, "ResetUser", &ResetUser);
  RegisterLuaFunction(L, "Exit", &Exit);
  RegisterLuaFunction(L, "PlayGlobalSound", &PlayGlobalSound);
  RegisterLuaFunction(L, "SetArrowCursor", &SetArrowCursor);
  RegisterLuaFunction(L, "LaunchDownloadLink", &LaunchDownloadLink);
  RegisterLuaFunction(L, "IsAOL", &IsAOL);
  RegisterLuaFunction(L, "IsMSN", &IsMSN);
  RegisterLuaFunction(L, "MsnZoneGameEnd", &GameEnd);
  RegisterLuaFunction(L, "MsnZoneGamePaused", &GamePaused);
  RegisterLuaFunction(L, "PauseSoundInstancebyID", &PauseSoundInstancebyID);
  RegisterLuaFunction(L, "SetNameLabel", &SetNameLabel);
  RegisterLuaFunction(L, "EscapeMarkup", &EscapeMarkupScript);
}

bool IsGameSoundOn() { return gSoundOn; }
void SetGameSoundOn(bool on) { gSoundOn = on; }
