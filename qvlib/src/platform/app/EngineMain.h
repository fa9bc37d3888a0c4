// The engine's entry point: reads the command line, builds the platform, runs the game main and
// tears everything down when it returns.
#pragma once
#include <cstdint>

#include "winshim/windows.h"

class TPlatform;
class TPlatformImpl;

// The game's main function; its result is ignored and its return ends the program.
using GameMainFunction = int (*)(TPlatform* platform, const char* commandLine);

void EngineMain(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine, int showCommand,
                GameMainFunction gameMain, bool allowMultiple);

// Seeds the runtime's rand from the millisecond clock, then builds the implementation object.
TPlatformImpl* CreatePlatformImpl(HINSTANCE instance, HINSTANCE previousInstance, const char* commandLine,
                                  int showCommand, bool allowMultiple);

// The test harness ("qvHarness" beside the program, test builds only) may replace the command line
// and names a window that hears WM_QUIT when the program ends.
extern "C" {
using TestHookFunction = HWND (*)(const char** commandLine);
}
extern HWND gHarnessWindow;
void LoadTestHarness(const char** commandLine);
void NotifyHarnessQuit();

// Tells standard error and the log why the "-wnd=" host window cannot be used (id 0: the switch
// gives no usable id).
void RefuseHostWindow(const char* commandLine, uintptr_t id);

// Loads every game-state module (".qvmod" in the program's assets folder) as a handler.
void LoadGameStateModules();
