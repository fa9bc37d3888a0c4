/*
 * Starts the engine from the process entry point. EngineMain lets the optional test harness
 * rewrite the command line, then reads the host-window, cheat-code and mode switches and builds a
 * TPlatformImpl. It then builds the TPlatform, whose constructor initialises the engine core, and
 * fills config and game-state values. Next it loads the ".qvmod" game-state modules and runs the
 * game's main function. When that returns, it tells the harness window to quit and deletes the
 * platform, which runs the shutdown sequence.
 */
#include "app/EngineMain.h"

#include "app/TDllGameState.h"
#include "portal/TGameState.h"
#include "app/TPlatform.h"
#include "app/cmdline.h"
#include "app/switches.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "portal/TMsnZylomHandler.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "files/paths.h"
#include "winshim/crt.h"

#include <cstdio>
#include <cstring>

// Stays null unless the harness hook returned a window, so NotifyHarnessQuit does nothing without
// a harness.
HWND gHarnessWindow = nullptr;

TPlatformImpl* CreatePlatformImpl(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine,
                                  int showCommand, bool allowMultiple) {
  // The seed is the clock scaled and reduced modulo 104729, so it always lies in [0, 104729);
  // TPlatform's constructor later draws its random key from this stream.
  winshim::crt_srand((timeGetTime() * 8627u) % 104729u);
  return new TPlatformImpl(instance, previousInstance, commandLine, showCommand, allowMultiple);
}

void LoadTestHarness(const char** commandLine) {
#ifdef QV_TEST_HARNESS
  // A bare name loads from the program's own folder only.
  HMODULE harness = LoadLibraryA("qvHarness.dll");
  if (!harness) return;
  // A harness without a "TestHook" export is loaded but leaves the command line and gHarnessWindow
  // untouched.
  auto hook = reinterpret_cast<TestHookFunction>(GetProcAddress(harness, "TestHook"));
  if (hook) gHarnessWindow = hook(commandLine);
#else
  (void)commandLine;
#endif
}

void NotifyHarnessQuit() {
  if (gHarnessWindow) PostMessageA(gHarnessWindow, WM_QUIT, 0, 0);
}

void RefuseHostWindow(const char* commandLine, uintptr_t id) {
  str why;
  if (id == 0) {
    const char* value = FindSwitch(commandLine, programswitches::kHostWindow);
    // Quotes the switch value only up to the first space or tab, e.g. "-wnd=abc -x" gives "abc";
    // an absent switch gives an empty string.
    const str given(value ? value : "", value ? static_cast<int>(std::strcspn(value, " \t")) : 0);
    why = str::Format("\"-wnd=%s\" does not give a window id (a hexadecimal number, such as -wnd=0x200001)",
                      given.CStr());
  } else {
    why = str::Format("there is no window 0x%llx (the id after -wnd= is read as hexadecimal)",
                      static_cast<unsigned long long>(id));
  }
  LogPrintf("Cannot run inside a host window: %s", why.CStr());
  // Reported to both the log and standard error.
  std::fprintf(stderr, "Cannot run inside a host window: %s\n", why.CStr());
}

void LoadGameStateModules() {
  str name;
  // Takes one name from FileFindNext per call until it returns false.
  while (FileFindNext(str(), name, false)) {
    const int at = name.Find(".qvmod");
    // Keeps only names that end in ".qvmod": for "x.qvmod", at is 1 and the length is 7, so 1 + 6
    // matches.
    if (at < 0 || at + 6 != name.Length()) continue;
    auto* module = new TDllGameState();
    if (module->Load(name)) {
      TGameState::Get();
      TGameState::AddHandler(module);
    } else {
      // The destructor releases whatever a partial Load acquired (library, handler).
      delete module;
    }
  }
}

void EngineMain(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine, int showCommand,
                GameMainFunction gameMain, bool allowMultiple) {
  const char* line = commandLine ? commandLine : "";
  LoadTestHarness(&line);
  // The harness may have set the line to null through the pointer.
  if (!line) line = "";

  const auto hostWindow = ParseHostWindow(line);
  const auto cheatCode = ParseCheatCode(line);
  // Embedding in a host window always permits multiple instances, as does the explicit switch.
  if (hostWindow || HasSwitch(line, programswitches::kMultiple)) allowMultiple = true;

  TPlatformImpl* impl = CreatePlatformImpl(instance, previousInstance, line, showCommand, allowMultiple);

  if (hostWindow) {
    const HWND host = reinterpret_cast<HWND>(*hostWindow);
    // A zero id means the switch could not be parsed; either way the process ends at once with
    // exit code -1.
    if (*hostWindow == 0 || !IsWindow(host)) {
      RefuseHostWindow(line, *hostWindow);
      ExitProcess(static_cast<UINT>(-1));
    }
    impl->mExternalWindowParent = host;
    impl->mEmbedded = true;
    SetConfig("activex", "1");
  }
  if (HasSwitch(line, programswitches::kMsn)) EnableMsnMode();
  if (HasSwitch(line, programswitches::kZylom)) EnableZylomMode();
  if (HasSwitch(line, programswitches::kTestControl)) {
    impl->mTestControlMode = true;
    // Test-control mode counts as embedded too, which decides below whether the log goes to the
    // user folder.
    impl->mEmbedded = true;
  }
  impl->SetupFolders(impl->mProductName);
  // Must follow SetupFolders, which fills mUserFolder.
  if (!impl->mEmbedded || IsPqMode()) SetLogDirectory(impl->mUserFolder.CStr());

  auto* platform = new TPlatform(impl);
  platform->CreateMainWindow();
  if (impl->mTestControlMode) {
    // Only possible after CreateMainWindow has set mWindow: the program's own window then serves
    // as the external parent.
    impl->mExternalWindowParent = impl->mWindow;
    SetConfig("activex", "1");
  }
  platform->InitSound();
  TRenderer::Get();

  char shortPath[MAX_PATH] = {};
  if (GetShortPathNameA(impl->mProgramFolder.CStr(), shortPath, sizeof shortPath) == 0)
    std::snprintf(shortPath, sizeof shortPath, "%s", impl->mProgramFolder.CStr());
  SetConfig("installkey", shortPath);
  SetConfig("startupdir", impl->mStartupFolder);
  if (cheatCode) SetConfig("cheatcode", *cheatCode);
  // Inside a host page the pairs may be the page's: only what a page may set is taken.
  ApplyOptions(gCommandLine, RunsForHostPage(gCommandLine));
  // Checked after ApplyOptions, so options set on the command line can switch it on.
  if (IsPqMode()) EnableMsnMode();
  LoadGameStateModules();
  // The store may not exist (Get can return null), so the values are set only when it does.
  if (TGameState* state = TGameState::Get()) {
    state->SetState("cmdline", gCommandLine);
    state->SetState("commondatadir", impl->mCommonFolder);
    state->SetState("userdatadir", impl->mUserFolder);
  }
  if (gameMain) gameMain(platform, gCommandLine);

  // The harness is told before the platform is deleted, so it hears WM_QUIT even if the shutdown
  // runs long.
  NotifyHarnessQuit();
  delete platform;
}
