/*
 * Bridges the game and a host page: game events become script-call texts posted to the host window
 * as eight-byte WM_USER messages, and host command codes arrive through the "windowmessage"
 * game-state key into MsnZoneHostCommand. All state lives in the single file-wide gZone record,
 * shared by the free functions and by the handler's methods, which only forward to them. Host
 * pauses and game pauses both stop gameClock, and MsnZoneApplyMute runs after each state change so
 * master volume follows the combined silence conditions. EnableMsnMode or EnableZylomMode must run
 * first: with neither mode set, most entry points return at once.
 */
#include "portal/TMsnZylomHandler.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "app/TPlatform.h"
#include "app/cmdline.h"
#include "app/switches.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "base/TClock.h"
#include "portal/TGameState.h"
#include "sound/TSoundManager.h"
#include "winshim/windows.h"

namespace {

// The bridge's whole state. ResetPortalForTesting restores these defaults by assigning a fresh
// value.
struct MsnZoneState {
  bool msnMode = false;
  bool zylomMode = false;
  bool sessionReadySent = false;
  bool menuRequest = false;
  bool restartRequest = false;
  // Starts true so the first start command (code 7) counts as a fresh game, not a restart.
  bool cameFromMenu = true;
  bool hostMute = false;
  bool gameMute = false;
  bool mutedByBridge = false;
  // The volume to restore when the bridge lifts its mute; meaningful only while mutedByBridge is
  // set.
  float savedMasterVolume = 0.0f;
  bool hostPaused = false;
  // Tick count at which the current host pause began, and the sum in milliseconds of all ended
  // host pauses; both use unsigned GetTickCount arithmetic, so a tick wrap still gives the right
  // difference.
  uint32_t hostPauseStart = 0;
  uint32_t hostPausedTotal = 0;
  bool gameRunning = false;
  bool gamePaused = false;
  bool scoreSubmitted = false;
  int breakCount = 0;
  // Tick of the last ScoreBroadcast, for the five-second throttle; a start command resets it to 0.
  uint32_t lastScoreBroadcast = 0;
  int level = 0;
  int sublevel = 0;
  int upsellLevels = 0;
  // -1 means no restart time limit, so MsnZoneRestartTimeReached stays false.
  int restartTimeLimit = -1;
  TClock gameClock;
};

MsnZoneState gZone;
// Not owned here: the handler list owns the object, and the destructor clears this pointer.
TMsnZylomHandler* gHandler = nullptr;

bool PortalMode() { return gZone.msnMode || gZone.zylomMode; }

// The one handler of the process, installed with the first portal switch.
void InstallHandler() {
  // Later portal switches find the handler in place, so events are never handled twice.
  if (gHandler) return;
  gHandler = new TMsnZylomHandler();
  // Makes the store now, when the platform exists, before the handler joins the list.
  TGameState::Get();
  TGameState::AddHandler(gHandler);
}

// printf into a text of whatever length the arguments need.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // A measuring pass on a copy of the arguments, since a va_list cannot be walked twice; n
  // excludes the NUL.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  // A zero or negative count (empty result or a format error) leaves the text empty.
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    // The size passed is n + 1 so vsnprintf has room for its NUL, which lands in the terminator
    // slot std::string already keeps.
    std::vsnprintf(text.data(), text.size() + 1, format, args);
  }
  va_end(args);
  return text;
}

// Whole seconds of the play clock; for example 65432 ms gives 65.
long PlaySeconds() { return static_cast<long>(static_cast<uint32_t>(gZone.gameClock.GetTime()) / 1000u); }

TSoundManager* Sound() {
  TPlatform* platform = TPlatform::Get();
  return platform ? platform->GetSoundManager() : nullptr;
}

// A null window (no platform, no impl, or no parent) only stops the posting; pause and mute
// handling still run.
HWND HostWindow() {
  TPlatform* platform = TPlatform::Get();
  return platform && platform->GetImpl() ? platform->GetImpl()->mExternalWindowParent : nullptr;
}

// Repeated pause commands keep the first start time. When the game has already paused itself, the
// clock is already stopped and the cursor is left as it is.
void HostPause() {
  if (gZone.hostPaused) return;
  gZone.hostPaused = true;
  gZone.hostPauseStart = GetTickCount();
  if (gZone.gamePaused) return;
  gZone.gameClock.Pause();
  if (TPlatform* platform = TPlatform::Get()) platform->ShowCursor(false);
  // The engine cursor is hidden and the system arrow shown while the host holds the game.
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
}

void HostResume() {
  if (!gZone.hostPaused) return;
  gZone.hostPaused = false;
  // Example: a pause begun at tick 1000 and ended at 4500 adds 3500 ms.
  gZone.hostPausedTotal += GetTickCount() - gZone.hostPauseStart;
  gZone.hostPauseStart = 0;
  // A game pause still in force keeps the clock stopped and the cursor unchanged.
  if (gZone.gamePaused) return;
  gZone.gameClock.Start();
  if (TPlatform* platform = TPlatform::Get()) {
    TPlatformImpl* impl = platform->GetImpl();
    // Restores the engine's own cursor texture and hot spot that HostPause replaced.
    platform->SetCursor(impl->mCursorTexture, impl->mCursorHotX, impl->mCursorHotY, false);
    platform->ShowCursor(true);
  }
  if (TDxDisplayHandler* display = GetDisplayHandler()) display->ApplySystemCursor();
}

}  // namespace

// ---- set-up ----

void EnableMsnMode() {
  // Both modes may be set together; InstallHandler installs the handler only once.
  gZone.msnMode = true;
  InstallHandler();
}

void EnableZylomMode() {
  gZone.zylomMode = true;
  InstallHandler();
}

bool IsMsnMode() { return gZone.msnMode; }
bool IsZylomMode() { return gZone.zylomMode; }

// ---- transport ----

void MsnZonePostEvent(const std::string& text, bool startPause) {
  // In this mode nothing is posted and no pause or mute change is made; only gameRunning is set.
  if (IsPqMode()) {
    gZone.gameRunning = true;
    return;
  }
  // zylomMode never pauses on posting, whatever the caller asks.
  if (gZone.zylomMode) startPause = false;
  // The text's bytes, then its NUL, then zeros up to the end of the last piece.
  const HWND host = HostWindow();
  // Example: "Restart" (7 bytes) makes one piece of 8; "GoDeluxe" (8 bytes) makes two, the second
  // all zeros.
  const size_t total = text.size() + 1;
  for (size_t at = 0; at < total; at += 8) {
    unsigned char piece[8] = {};
    // Bytes past the text stay zero, giving the NUL and the padding.
    for (size_t i = 0; i < 8 && at + i < text.size(); ++i) piece[i] = static_cast<unsigned char>(text[at + i]);
    // Little-endian packing: bytes 0 to 3 fill wParam and bytes 4 to 7 fill lParam; the byte
    // shifted by 24 is widened first so its top bit does not overflow a signed int.
    const uint32_t w = piece[0] | piece[1] << 8 | piece[2] << 16 | static_cast<uint32_t>(piece[3]) << 24;
    const uint32_t l = piece[4] | piece[5] << 8 | piece[6] << 16 | static_cast<uint32_t>(piece[7]) << 24;
    if (host) PostMessageA(host, WM_USER, static_cast<WPARAM>(w), static_cast<LPARAM>(l));
  }
  // The pause starts only after every piece is posted.
  if (startPause) HostPause();
  MsnZoneApplyMute();
}

// ---- events ----

void MsnZoneScoreSubmit(int score) {
  // zylomMode is checked first, so it wins when both modes are set; scoreSubmitted is what
  // MsnZoneCheckRestart later requires. Only this text carries level and sublevel.
  if (gZone.zylomMode) {
    gZone.scoreSubmitted = true;
    MsnZonePostEvent(FormatText("ScoreSubmit(\"<game><score>%ld</score><time>%ld</time><level>%d</level>"
                                "<sublevel>%d</sublevel></game>\")",
                                static_cast<long>(score), PlaySeconds(), gZone.level, gZone.sublevel),
                     false);
  } else if (gZone.msnMode) {
    MsnZonePostEvent(FormatText("ScoreSubmit(\"<game><score>%ld</score><time>%ld</time></game>\")",
                                static_cast<long>(score), PlaySeconds()),
                     false);
  }
}

void MsnZoneGameEnd() {
  if (!PortalMode()) return;
  // Cleared before posting, so the mute applied at the end of the posting silences sound outside
  // zylomMode.
  gZone.gameRunning = false;
  MsnZonePostEvent("GameEnd(\"<gamedata></gamedata>\")", true);
}

void MsnZoneScoreBroadcast(int score) {
  if (!PortalMode() || !gZone.gameRunning) return;
  const uint32_t now = GetTickCount();
  // Example: last sent at tick 10000, now 13000, difference 3000 under 5000, so dropped.
  if (now - gZone.lastScoreBroadcast < 5000u) return;
  gZone.lastScoreBroadcast = now;
  MsnZonePostEvent(FormatText("ScoreBroadcast(\"<game><score>%ld</score><time>%ld</time></game>\")",
                              static_cast<long>(score), PlaySeconds()),
                   false);
}

void MsnZoneMaxLevelReached() {
  if (gZone.zylomMode) MsnZonePostEvent("MaxLevelReached", false);
}

void MsnZoneGameBreak() {
  if (!PortalMode()) return;
  // Incremented before sending, so the first breakpoint sent is 1; a start command sets it back to
  // 0.
  ++gZone.breakCount;
  MsnZonePostEvent(FormatText("GameBreak(\"<data><breakpoint>%d</breakpoint></data>\")", gZone.breakCount), true);
}

void MsnZoneGameReady(const char* mode) {
  if (!PortalMode()) return;
  // A null mode is sent as an empty mode element.
  MsnZonePostEvent(FormatText("GameReady(\"<data><mode>%s</mode></data>\")", mode ? mode : ""), true);
}

void MsnZoneLoadBroadcast(int percent) {
  // Sent only in msnMode and only until SessionReady has gone out; the percent is clamped, so 130
  // is sent as 100.
  if (!gZone.msnMode || gZone.sessionReadySent) return;
  if (percent < 0) percent = 0;
  if (percent > 100) percent = 100;
  MsnZonePostEvent(FormatText("LoadBroadcast(\"<data><percentcomplete>%d</percentcomplete></data>\")", percent),
                   true);
}

void MsnZoneSessionReady() {
  // Sent once; the flag also stops further load broadcasts.
  if (!PortalMode() || gZone.sessionReadySent) return;
  gZone.sessionReadySent = true;
  MsnZonePostEvent("SessionReady(\"<data></data>\")", true);
}

void MsnZoneDeluxeDownload() {
  // zylomMode is checked first, as in MsnZoneScoreSubmit.
  if (gZone.zylomMode)
    MsnZonePostEvent("GoDeluxe", false);
  else if (gZone.msnMode)
    MsnZonePostEvent("CustomEvent(\"<gamedata>DeluxeDownload</gamedata>\")", false);
}

// ---- game-side state ----

void MsnZoneSetLevel(int level, int sublevel) {
  // No mode check: the values are only stored, for the zylomMode score text.
  gZone.level = level;
  gZone.sublevel = sublevel;
}

void MsnZoneGamePaused(bool paused) {
  // Outside portal mode, or when the value is unchanged, nothing happens and no event is sent.
  if (!PortalMode() || paused == gZone.gamePaused) return;
  gZone.gamePaused = paused;
  // During a host pause the clock is already stopped; the new flag is only stored, no GamePause
  // event goes out, and HostResume then reads it to decide whether to restart the clock.
  if (!gZone.hostPaused) {
    if (paused)
      gZone.gameClock.Pause();
    else
      gZone.gameClock.Start();
    if (gZone.zylomMode)
      MsnZonePostEvent(paused ? "GamePause(\"<data>true</data>\")" : "GamePause(\"<data>false</data>\")", false);
  }
  MsnZoneApplyMute();
}

void MsnZoneSetMute(bool mute) {
  if (!PortalMode()) return;
  gZone.gameMute = mute;
  MsnZoneApplyMute();
}

// Only the game's own mute, not the host's mute command.
bool MsnZoneQueryMute() { return gZone.gameMute; }

bool MsnZoneQueryJumpToMenu() {
  if (!PortalMode() || !gZone.menuRequest) return false;
  gZone.menuRequest = false;
  // The next start command then counts as a fresh game rather than a restart.
  gZone.cameFromMenu = true;
  gZone.gameRunning = false;
  MsnZoneApplyMute();
  return true;
}

bool MsnZoneQueryRestart() {
  if (!PortalMode() || !gZone.restartRequest) return false;
  gZone.restartRequest = false;
  // The game is running again after a restart, so sound outside zylomMode may come back.
  gZone.gameRunning = true;
  MsnZoneApplyMute();
  return true;
}

bool MsnZoneIsHostPaused() { return PortalMode() && gZone.hostPaused; }

uint32_t MsnZoneGetPausedTime() { return PortalMode() ? gZone.hostPausedTotal : 0; }

void MsnZoneSetRestartTime(int seconds) { gZone.restartTimeLimit = seconds; }

bool MsnZoneRestartTimeReached() {
  // Strictly greater: with a limit of 60 the result turns true once the clock reaches 61000 ms.
  return gZone.restartTimeLimit >= 0 && gZone.gameClock.GetTime() / 1000 > gZone.restartTimeLimit;
}

void MsnZoneCheckRestart() {
  // Needs zylomMode, the time limit passed and a score already submitted.
  if (gZone.zylomMode && MsnZoneRestartTimeReached() && gZone.scoreSubmitted) MsnZonePostEvent("Restart", false);
}

void MsnZoneSetUpsellLevels(int levels) { gZone.upsellLevels = levels; }
int MsnZoneGetUpsellLevels() { return gZone.upsellLevels; }

void MsnZoneHostCommand(int code) {
  if (!PortalMode()) return;
  switch (code) {
    case 1:
      gZone.menuRequest = true;
      break;
    case 2:
      gZone.hostMute = true;
      break;
    case 3:
      gZone.hostMute = false;
      break;
    case 4:
      // In PqMode a held mouse capture is released before pausing.
      if (IsPqMode() && GetCapture()) ReleaseCapture();
      HostPause();
      break;
    case 5:
    case 6:
    case 9:
    case 10:
      HostResume();
      break;
    case 7:
      // The start command: the host pause is lifted, the game pause cleared, and the play clock
      // restarted from zero.
      gZone.gameRunning = true;
      gZone.lastScoreBroadcast = 0;
      gZone.gamePaused = false;
      HostResume();
      gZone.gameClock.Reset();
      gZone.gameClock.Start();
      gZone.breakCount = 0;
      // A start that follows a jump to the menu (or is the first one) is a new game; any other
      // start is answered as a restart.
      if (gZone.cameFromMenu)
        gZone.cameFromMenu = false;
      else
        gZone.restartRequest = true;
      break;
    case 8:
      gZone.restartRequest = true;
      break;
    default:
      break;
  }
  // Every command, unknown codes included, re-applies the mute.
  MsnZoneApplyMute();
}

void MsnZoneApplyMute() {
  // Outside zylomMode a game that is not running is also kept silent.
  bool silence = gZone.hostMute || gZone.gamePaused || gZone.hostPaused || gZone.gameMute;
  if (!gZone.zylomMode && !gZone.gameRunning) silence = true;
  TSoundManager* sound = Sound();
  // Without a sound manager nothing changes, and mutedByBridge keeps its value.
  if (!sound) return;
  // The volume is saved only on the change to silence, so repeated calls never overwrite it with
  // the muted 0.
  if (silence && !gZone.mutedByBridge) {
    gZone.mutedByBridge = true;
    gZone.savedMasterVolume = sound->GetGroupVolume(-1);
    sound->SetMasterVolume(0.0f);
  } else if (!silence && gZone.mutedByBridge) {
    gZone.mutedByBridge = false;
    sound->SetMasterVolume(gZone.savedMasterVolume);
    gZone.savedMasterVolume = 0.0f;
  }
}

// ---- the handler ----

TMsnZylomHandler::~TMsnZylomHandler() {
  // Only the installed handler clears the pointer.
  if (gHandler == this) gHandler = nullptr;
}

bool TMsnZylomHandler::OnSetState(const char* key, const char* value) {
  // A null key is ignored; a null value is read as an empty text.
  if (!key) return false;
  const str k(key);
  const str v(value ? value : "");
  TGameState* state = TGameState::Get();
  // Another key's current value in the store as an integer, or 0 without a store.
  auto stateInt = [state](const char* name) { return state ? state->GetState(name).ToInt() : 0; };
  // Keys answered with true are taken here, and later handlers are not asked about them; the
  // others return false and go on down the chain.
  if (k == str("windowmessage")) {
    MsnZoneHostCommand(v.ToInt());
    return true;
  }
  if (k == str("loadbroadcast")) {
    // The value is ignored and 100 percent is reported; outside msnMode nothing is sent.
    MsnZoneLoadBroadcast(100);
    return true;
  }
  if (k == str("sessionready")) {
    MsnZoneSessionReady();
    return true;
  }
  // Passed on with false so later handlers also see the command line.
  if (k == str("cmdline")) {
    const char* line = v.CStr();
    if (gZone.zylomMode) {
      // A switch at the very end of the line has no value.
      gZone.restartTimeLimit = ParseSwitchInt(line, programswitches::kComInterval).value_or(-1);
      gZone.upsellLevels = ParseSwitchInt(line, programswitches::kUpsellLevels).value_or(-1);
    } else if (std::strstr(line, programswitches::kAol)) {
      mAol = true;
    }
    return false;
  }
  if (k == str("level")) {
    // A new level keeps the sublevel already stored, and a new sublevel keeps the stored level.
    MsnZoneSetLevel(v.ToInt(), stateInt("sublevel"));
  } else if (k == str("sublevel")) {
    MsnZoneSetLevel(stateInt("level"), v.ToInt());
  } else if (k == str("pause")) {
    MsnZoneGamePaused(v.ToInt() != 0);
  } else if (k == str("mute")) {
    MsnZoneSetMute(v.ToInt() != 0);
    return true;
  } else if (k == str("breaknow")) {
    MsnZoneGameBreak();
  } else if (k == str("score")) {
    MsnZoneScoreBroadcast(v.ToInt());
  } else if (k == str("gamemode")) {
    MsnZoneGameReady(v.CStr());
  } else if (k == str("gameover")) {
    // The score submission goes out before GameEnd, so the end event follows it and scoreSubmitted
    // is already set.
    MsnZoneScoreSubmit(stateInt("score"));
    MsnZoneGameEnd();
  } else if (k == str("nomorecontent")) {
    MsnZoneMaxLevelReached();
  } else if (k == str("downloadbutton")) {
    MsnZoneDeluxeDownload();
  } else if (k == str("restartbutton")) {
    MsnZoneCheckRestart();
  }
  return false;
}

// Three keys are rewritten and all others pass through unchanged; the text lives in mFiltered
// until the next call.
const char* TMsnZylomHandler::FilterState(const char* key, const char* value) {
  // The incoming value may be this handler's own previous result: copy before assigning.
  std::string result = value ? value : "";
  const std::string k = key ? key : "";
  if (k == "systemmode") {
    // Later lines override earlier ones: aol wins over msn, msn over zylom.
    if (gZone.zylomMode) result = "zylom";
    if (gZone.msnMode) result = "msn";
    if (mAol) result = "aol";
  } else if (k == "upsellfrequency") {
    // Without an upsell switch the stored -1 is reported as "-1".
    result = FormatText("%d", gZone.upsellLevels);
  } else if (k == "restartbutton") {
    result.assign(1, MsnZoneRestartTimeReached() ? '1' : '0');  // a literal trips a false g++ 12 -Wrestrict
  }
  mFiltered = std::move(result);
  return mFiltered.c_str();
}

// Restart and menu answers consume their request; QueryWait is true while the host holds the game
// paused.
bool TMsnZylomHandler::QueryRestartMode() { return MsnZoneQueryRestart(); }
bool TMsnZylomHandler::QueryJumpToMenu() { return MsnZoneQueryJumpToMenu(); }
bool TMsnZylomHandler::QueryMuteGame() { return MsnZoneQueryMute(); }
bool TMsnZylomHandler::QueryWait() { return MsnZoneIsHostPaused(); }

// ---- tests ----

void ResetPortalForTesting() {
  // The play clock is replaced along with the flags.
  gZone = MsnZoneState();
  // The handler itself belongs to the handler list; it is only forgotten here.
  gHandler = nullptr;
}

MsnZoneSnapshot MsnZoneGetSnapshot() {
  MsnZoneSnapshot s{};
  s.sessionReadySent = gZone.sessionReadySent;
  s.menuRequest = gZone.menuRequest;
  s.restartRequest = gZone.restartRequest;
  s.cameFromMenu = gZone.cameFromMenu;
  s.hostMute = gZone.hostMute;
  s.gameMute = gZone.gameMute;
  s.mutedByBridge = gZone.mutedByBridge;
  s.hostPaused = gZone.hostPaused;
  s.gameRunning = gZone.gameRunning;
  s.gamePaused = gZone.gamePaused;
  s.scoreSubmitted = gZone.scoreSubmitted;
  s.breakCount = gZone.breakCount;
  s.level = gZone.level;
  s.sublevel = gZone.sublevel;
  s.upsellLevels = gZone.upsellLevels;
  s.restartTimeLimit = gZone.restartTimeLimit;
  // The play clock's current milliseconds.
  s.gameClockMs = gZone.gameClock.GetTime();
  s.savedMasterVolume = gZone.savedMasterVolume;
  return s;
}
