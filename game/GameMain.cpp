/*
 * Stores the game's identity, then hands GameMain to the engine, which calls it back with the
 * platform. GameMain parses the command line, creates the user manager, registers the game's
 * window types and script functions, and runs the script main loop until a close or quit event
 * arrives, or until the frame to save has been written. It then clears the cached string tables
 * and held sounds, saves the game unless a script disabled saving, closes every window while
 * pumping events for a short wait, and destroys the user manager. The pieces share the
 * GameSettings singleton, the address of the cursor set last and the event source, which tests can
 * replace.
 */
#include "GameMain.h"

#include <cstdio>

#include "GameIdentity.h"
#include "QMArcadeGame.h"
#include "QMGameOver.h"
#include "QMInfoWindow.h"
#include "QMPopupNav.h"
#include "QMUserManager.h"
#include "SearchOverlay.h"
#include "TChoosePlayer.h"
#include "TCredits.h"
#include "TCustomTextEdit.h"
#include "THiscore.h"
#include "TMainMenu.h"
#include "TOptions.h"
#include "anim/AnimOverBSpriteWindow.h"
#include "anim/BSpriteWindow.h"
#include "anim/BAnimSound.h"
#include "app/EngineMain.h"
#include "app/TPlatform.h"
#include "app/switches.h"
#include "base/ConfigMap.h"
#include "display/saveframe.h"
#include "files/TStringTable.h"
#include "gfx/TTexture.h"
#include "lualib.h"
#include "portal/TMsnZylomHandler.h"
#include "scripting/TLuaObjectWrapper.h"
#include "ui/TModalWindow.h"
#include "ui/TSlider.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"

// SetGameCursor compares names by address, so callers pass &kGameCursor; a different str with the
// same text would load the cursor again.
const str kGameCursor = "cursor/cursor";

namespace {

// Holds the address of the cursor name set last; while it is null, the next SetGameCursor call
// always sets the cursor.
const str* gCursorSet = nullptr;

void PumpEvent(TPlatform* platform, TPlatformEvent* out) { platform->GetEvent(out); }
// The main loop and the shutdown both read events through this pointer; it starts as the platform
// pump.
GameEventSource gEventSource = &PumpEvent;

// The frames the "--saveframe=" switch waits for before it writes one.
constexpr unsigned kSaveFrameNumber = 5;

}  // namespace

// The settings object is a function-local static, built on the first call and shared by the game
// and its script functions.
TGameSettings& GameSettings() {
  static TGameSettings settings;
  return settings;
}

void ResetGameSettings() {
  TGameSettings& s = GameSettings();
  // Clearing the string table map destroys the cached tables it owns, and the held sounds are
  // released with it.
  s.aol = s.msn = s.disableSave = s.searchSprites = false;
  s.downloadLink = str();
  s.stringTables.clear();
  ReleaseGlobalSounds();
  s.saveFrameTo.clear();
  s.exitCode = 0;
  gCursorSet = nullptr;
}

void ForgetGameCursor() { gCursorSet = nullptr; }

// Passing null puts the platform pump back.
void SetGameEventSource(GameEventSource source) { gEventSource = source ? source : &PumpEvent; }

void SetGameIdentity() {
  SetConfig("gamename", kGameHandle);
  // The preference and score cipher key is the setting's built-in default; it is stored again
  // here, in its place in the identity, without ever being written out in the program's code twice.
  SetConfig("encryptionkey", GetConfig("encryptionkey"));
  SetConfig("qvgamehandle", kGameHandle);
  // The mode names take table names 0 and 1 (story, arcade); the medal loop maps qvgamemedalname1
  // to index 2 (the story medal) and qvgamemedalname7 to index 8 (chapter 6).
  for (int i = 1; i <= 2; ++i) SetConfig(str::Format("%s%d", "qvgamemodename", i), kGameTableNames[i - 1]);
  for (int i = 1; i <= 7; ++i) SetConfig(str::Format("%s%d", "qvgamemedalname", i), kGameTableNames[i + 1]);
}

// Returns 0 whatever EngineMain and GameMain return.
int WinMain(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine, int showCommand) {
  SetGameIdentity();
  EngineMain(instance, previousInstance, commandLine, showCommand, &GameMain, false);
  return 0;
}

// The switches are matched in a lowercase copy, so they are found in any case; when both portal
// switches are present, only aol is set.
void ParseGameCommandLine(const str& commandLine) {
  TGameSettings& s = GameSettings();
  str lower = commandLine;
  lower.ToLower();
  if (lower.Find(programswitches::kAol) >= 0)
    s.aol = true;
  else if (lower.Find(programswitches::kMsn) >= 0)
    s.msn = true;
  const int at = lower.Find(programswitches::kDownloadUrl);
  if (at >= 0) {
    // sizeof counts the array's terminating null, so subtracting 1 places start on the first
    // character after the switch text.
    const int start = at + static_cast<int>(sizeof programswitches::kDownloadUrl - 1);
    const int blank = commandLine.FindChar(' ', 0, static_cast<unsigned>(at));
    const int end = blank >= 0 ? blank : commandLine.Length();
    // The link is cut from the original command line rather than the lowercase copy, so it keeps
    // its case.
    s.downloadLink = str(commandLine.CStr() + start, end - start);
  }
}

void SetGameCursor(const str* name) {
  // A null name, or the name already set, changes nothing; otherwise the name is recorded even
  // when there is no platform to show it.
  if (!name || name == gCursorSet) return;
  gCursorSet = name;
  if (TPlatform* platform = TPlatform::Get()) platform->SetCursor(TTexture::GetSimple(*name), 1, 1, false);
}

void RegisterGameTypes(TWindowManager* windows, QMUserManager* users) {
  TWindowScript* script = windows->GetScript();
  lua_State* L = script->GetState();
  // luaopen_math and luaopen_io leave their library tables on the stack; restoring the saved top
  // removes them.
  const int top = lua_gettop(L);
  luaopen_math(L);
  luaopen_io(L);
  lua_settop(L, top);

  // The display settings and the cursor are applied before any window type exists or any script
  // runs.
  users->ApplyDisplaySettings();
  SetGameCursor(&kGameCursor);

  // The game's window types, in this order. The game's text edit replaces the engine's.
  windows->RegisterWindowType("MainMenu", TMainMenu::GetCreator());
  windows->RegisterWindowType("ArcadeGame", QMArcadeGame::GetCreator());
  windows->RegisterWindowType("ArcadeSearchOverlay", SearchOverlay::GetCreator());
  windows->RegisterWindowType("GameOver", QMGameOver::GetCreator());
  windows->RegisterWindowType("HiscoreWindow", THiscore::GetCreator());
  windows->RegisterWindowType("Slider", TSlider::GetCreator());
  windows->RegisterWindowType("ChoosePlayerWindow", TChoosePlayer::GetCreator());
  windows->RegisterWindowType("CreditsWindow", TCredits::GetCreator());
  windows->RegisterWindowType("TextEdit", TCustomTextEdit::GetCreator());
  windows->RegisterWindowType("OptionsWindow", TOptions::GetCreator());
  windows->RegisterWindowType("IntroWindow", QMIntro::GetCreator());
  windows->RegisterWindowType("InfoWindow", QMInfoWindow::GetCreator());
  windows->RegisterWindowType("PopUpNavWindow", QMPopupNav::GetCreator());
  windows->RegisterWindowType("SpriteWindow", BSpriteWindow::GetCreator());
  windows->RegisterWindowType("AnimOverSpriteWindow", AnimOverBSpriteWindow::GetCreator());

  // The script functions are registered before the user's game is restored and before any game
  // script runs, because those scripts call them.
  RegisterGameScriptFunctions(L);

  users->ResetUser();
  users->RestoreGame();

  if (IsEnabled("cheatmode")) {
    if (GameFileExists("scripts/debug.lua")) script->DoLuaFile("scripts/debug.lua");
  } else {
    // Without cheat mode, kQMDebug is still defined as an empty table, so scripts that read its
    // fields find a table.
    script->DoLuaString("kQMDebug = {}");
  }
  // The two style scripts are optional and load only if present, before the main script.
  for (const char* styles : {"scripts/ui/mapstyles.lua", "scripts/panels/common/panelstyles.lua"})
    if (GameFileExists(styles)) script->DoLuaFile(styles);
  // A failing main script is logged by the host; the loop still runs and quit events end it.
  script->DoLuaFile("scripts/mainloop.lua");
}

void RunMainLoop(TPlatform* platform, TWindowManager* windows, QMUserManager* users) {
  TGameSettings& settings = GameSettings();
  for (;;) {
    TPlatformEvent event{};
    gEventSource(platform, &event);
    // A close or a quit runs the quit script and then always ends the loop, whatever that script
    // does.
    if (event.type == kEventClose || event.type == kEventQuit) {
      windows->GetScript()->DoLuaFile("scripts/quitverify.lua");
      return;
    }
    // A full-screen switch is only stored for the user and is not passed on to the windows.
    if (event.type == kEventFullScreen) {
      users->StoreFullScreen();
      continue;
    }
    // Only key values 1 (start) and 0 (pause) act on the clock; the event still goes on to the
    // windows below.
    if (event.type == kEventActivate) {
      // The game clock of the screen on top stops while the program is inactive.
      TWindow* top = windows->GetTopModal();
      if (top && top->IsKindOf(TModalWindow::ClassId())) {
        TClock& clock = static_cast<TModalWindow*>(top)->GetClock();
        if (event.key == 1) clock.Start();
        if (event.key == 0) clock.Pause();
      }
    }
    // An unchanged screen is not redrawn: keep asking for frames until the one to save is drawn.
    if (!settings.saveFrameTo.empty()) windows->Invalidate();
    windows->HandleEvent(event);
    // Once at least five frames have been drawn, the front buffer is written; the loop ends
    // whether or not the write worked, and a failure sets exit code 1.
    if (!settings.saveFrameTo.empty() && windows->GetFrameCount() >= kSaveFrameNumber) {
      if (!SaveFrontBuffer(settings.saveFrameTo.c_str())) {
        std::fprintf(stderr, "marrowbycode: could not write the frame to \"%s\"\n", settings.saveFrameTo.c_str());
        settings.exitCode = 1;
      }
      return;
    }
  }
}

// The wait starts its own clock and runs on it, so due is measured on that clock; for example,
// starting at time 0 with 100 ms gives due = 100, and done is set the first time the clock reads
// more than 100.
detail::CleanupWait::CleanupWait(int waitMs) : TAnimTask(nullptr) {
  clock.Start();
  SetClock(&clock);
  due = clock.GetTime() + waitMs;
}

// The clock pointer is cleared before the member clock is destroyed.
detail::CleanupWait::~CleanupWait() { SetClock(nullptr); }

// Animate only raises the done flag; the wait leaves the task list when CloseAllWindows removes
// it.
bool detail::CleanupWait::Animate() {
  if (clock.GetTime() > due) done = true;
  return true;
}

// With no modal window, it returns at once and skips the wait.
void CloseAllWindows(TPlatform* platform, TWindowManager* windows) {
  if (!windows->GetTopModal()) return;
  // The root screen, which has no parent, goes too. A window that refuses to leave the stack
  // ends the popping rather than the program.
  while (TWindow* top = windows->GetTopModal()) {
    windows->DoPopModal(top->GetIdString());
    // A pop that leaves the same window on top ends the loop.
    if (windows->GetTopModal() == top) break;
  }
  // The loop ends when the 100 ms wait is done or on the 21st pass, so at most 20 events are
  // handled while the closed windows finish.
  detail::CleanupWait wait(100);
  platform->AddTask(&wait);
  for (;;) {
    ++wait.passes;
    if (wait.done || wait.passes > 20) break;
    TPlatformEvent event{};
    gEventSource(platform, &event);
    windows->HandleEvent(event);
  }
  // The wait must leave the task list here, before it goes out of scope at the end of this
  // function.
  platform->RemoveTask(&wait);
}

// Returns 0 even when the saved frame could not be written; that outcome is kept in
// GameSettings().exitCode.
int GameMain(TPlatform* platform, const char* commandLine) {
  TGameSettings& settings = GameSettings();
  ParseGameCommandLine(commandLine ? commandLine : "");
  QMUserManager::Create();
  QMUserManager* users = QMUserManager::Instance();
  // The title is set only when the platform has a string table.
  if (TStringTable* strings = platform->GetStringTable()) platform->SetWindowTitle(strings->GetString("windowtitle"));
  TWindowManager* windows = platform->GetWindowManager();
  RegisterGameTypes(windows, users);
  // The main window is shown here only when the activex switch is off.
  if (!IsEnabled("activex")) ShowWindow(platform->GetMainWindow(), SW_SHOWNORMAL);
  if (settings.msn) {
    MsnZoneLoadBroadcast(100);
    MsnZoneSessionReady();
  }
  // The cursor is placed only when a frame is to be saved.
  if (!settings.saveFrameTo.empty()) {
    // The pointer over the middle of the window, so that the saved frame shows the cursor.
    POINT middle{400, 300};
    ClientToScreen(platform->GetMainWindow(), &middle);
    SetCursorPos(middle.x, middle.y);
  }
  RunMainLoop(platform, windows, users);
  // String tables and held sounds are released before the game is saved and the windows are
  // closed.
  settings.stringTables.clear();
  ReleaseGlobalSounds();
  // Saving is skipped when a script's RuntimeSettings set DisableSave.
  if (!settings.disableSave) users->SaveGame();
  CloseAllWindows(platform, windows);
  QMUserManager::Destroy();
  BAnimSoundHolder::Shutdown();
  return 0;
}
