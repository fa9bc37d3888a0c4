// The game program's start-up, main loop and shutdown: the entry point, the game main that the
// engine main calls back, the registration of the game's window types and script functions, and
// the process-wide switches they share.
#pragma once
#include <map>
#include <memory>
#include <string>

#include "base/TClock.h"
#include "base/str.h"
#include "ui/TAnimTask.h"
#include "winshim/windows.h"

class QMUserManager;
class TLuaTable;
class TPlatform;
class TWindowManager;
struct lua_State;

// Switches of the command line (set once by ParseGameCommandLine) and of the scripts
// (RuntimeSettings), and the string tables scripts asked for, by label.
struct TGameSettings {
  bool aol = false;
  bool msn = false;
  str downloadLink;
  bool disableSave = false;
  bool searchSprites = false;
  std::map<str, std::unique_ptr<TLuaTable>> stringTables;
  // Where the program's own "--saveframe=" switch writes the fifth drawn frame (empty: nowhere),
  // and the program's exit code (non-zero when that frame could not be written).
  std::string saveFrameTo;
  int exitCode = 0;
};
TGameSettings& GameSettings();
// Everything back to the start state (tests).
void ResetGameSettings();

// The cursor image the game shows.
extern const str kGameCursor;

int WinMain(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine, int showCommand);
int GameMain(TPlatform* platform, const char* commandLine);
void ParseGameCommandLine(const str& commandLine);
void RegisterGameTypes(TWindowManager* windows, QMUserManager* users);
void RunMainLoop(TPlatform* platform, TWindowManager* windows, QMUserManager* users);
// Where the main loop and the shutdown take their events: the platform's pump unless a test
// installed a source of its own (null restores the pump).
using GameEventSource = void (*)(TPlatform* platform, struct TPlatformEvent* out);
void SetGameEventSource(GameEventSource source);
void CloseAllWindows(TPlatform* platform, TWindowManager* windows);
// Sets the cursor image when the name constant is not the one set last (compared by address).
void SetGameCursor(const str* name);
// The cursor set last is forgotten (tests, a new platform).
void ForgetGameCursor();

// True when the virtual file opens for reading in text mode (the script function fileExists).
bool GameFileExists(const str& path);
// The sound-on state that the script function ToggleSound flips (true at start).
bool IsGameSoundOn();
void SetGameSoundOn(bool on);
// Lets go of the sounds PlayGlobalSound keeps loaded.
void ReleaseGlobalSounds();
// Saves the player's game and pops every modal window above the bottom one (the script function
// QuitToMainMenu).
void QuitToMainMenu();
// Keeps a sound loaded (and so playing) until ReleaseGlobalSounds, for a player that does not
// outlive its sound.
void KeepGlobalSound(const std::shared_ptr<class TSound>& sound);
// The game's global script functions (GameScriptFunctions.cpp).
void RegisterGameScriptFunctions(lua_State* L);
// The words of a text, each a table of its UTF-8 characters (see CreateStringTable); the table is
// left on L's stack.
void PushCharacterWords(lua_State* L, const str& text);

namespace detail {

// The shutdown's wait: done once its own clock passed the wait length. Lives on the stack of
// CloseAllWindows; the task list only borrows it.
class CleanupWait : public TAnimTask {
 public:
  explicit CleanupWait(int waitMs);
  ~CleanupWait() override;
  // Always true: the wait stays in the list until its owner removes it.
  bool Animate() override;

  TClock clock;
  int due;
  int passes = 0;
  bool done = false;
};

}  // namespace detail
