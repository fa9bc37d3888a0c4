// The portal bridge: the game side of the conversation with an MSN, AOL or Zylom game page. Event
// texts (calls in the page's script language) go to the host window as WM_USER messages of eight
// bytes each; the host's command codes 1 to 10 come back through the game-state key
// "windowmessage". The bridge holds the play clock while the host pauses the game and mutes sound
// while the host or the game wants silence.
#pragma once
#include <cstdint>
#include <string>

#include "portal/TGameStateHandler.h"

// The game-state handler through which the game and the host reach the bridge. One per process.
class TMsnZylomHandler : public TGameStateHandler {
 public:
  TMsnZylomHandler() = default;
  ~TMsnZylomHandler() override;
  bool OnSetState(const char* key, const char* value) override;
  const char* FilterState(const char* key, const char* value) override;
  bool QueryRestartMode() override;
  bool QueryJumpToMenu() override;
  bool QueryMuteGame() override;
  bool QueryWait() override;

  bool IsAol() const { return mAol; }

 private:
  bool mAol = false;
  std::string mFiltered;  // the last FilterState result
};

// Set-up. Each switches its mode on; the first one installs the bridge's handler, so a command
// line with several portal switches still sends every event once.
void EnableMsnMode();
void EnableZylomMode();
bool IsMsnMode();
bool IsZylomMode();

// Game-side events, each sent only when its mode and condition hold.
void MsnZoneScoreSubmit(int score);
void MsnZoneGameEnd();
void MsnZoneScoreBroadcast(int score);
void MsnZoneMaxLevelReached();
void MsnZoneGameBreak();
void MsnZoneGameReady(const char* mode);
void MsnZoneLoadBroadcast(int percent);
void MsnZoneSessionReady();
void MsnZoneDeluxeDownload();

void MsnZoneSetLevel(int level, int sublevel);
void MsnZoneGamePaused(bool paused);
void MsnZoneSetMute(bool mute);
bool MsnZoneQueryMute();
// Each request is answered once: the answer clears it.
bool MsnZoneQueryJumpToMenu();
bool MsnZoneQueryRestart();
bool MsnZoneIsHostPaused();
// Milliseconds of all ended host pauses; the game timer leaves them out.
uint32_t MsnZoneGetPausedTime();
void MsnZoneSetRestartTime(int seconds);
bool MsnZoneRestartTimeReached();
void MsnZoneCheckRestart();
void MsnZoneSetUpsellLevels(int levels);
int MsnZoneGetUpsellLevels();
// A host command code 1 to 10 (menu, mute on, mute off, pause on, pause off, continue, start,
// restart, session start, custom return); other codes do nothing.
void MsnZoneHostCommand(int code);
// The transport: the text and its terminating NUL in pieces of eight bytes to the host window.
void MsnZonePostEvent(const std::string& text, bool startPause);
void MsnZoneApplyMute();

// The bridge back in its start state with no handler installed (tests).
void ResetPortalForTesting();
// Inspection for tests.
struct MsnZoneSnapshot {
  bool sessionReadySent, menuRequest, restartRequest, cameFromMenu, hostMute, gameMute, mutedByBridge;
  bool hostPaused, gameRunning, gamePaused, scoreSubmitted;
  int breakCount, level, sublevel, upsellLevels, restartTimeLimit, gameClockMs;
  float savedMasterVolume;
};
MsnZoneSnapshot MsnZoneGetSnapshot();
