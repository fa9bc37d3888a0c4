// The program entry of marrowbycode: stores the game's identity, then hands over to the engine.
#include <cstring>
#include <string>

#include "app/EngineMain.h"
#include "app/TPlatform.h"
#include "base/ConfigMap.h"
#include "display/TRenderer.h"
#include "display/saveframe.h"
#include "files/TStringTable.h"
#include "sound/TSound.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "winshim/windows.h"

namespace {

// Until the game's own start-up lands: title the window, run the main script, then run the main
// loop over the window manager. "--saveframe=<file>" writes the fifth
// frame the manager draws as PNG and ends the program.
int MinimalGameMain(TPlatform* platform, const char* commandLine) {
  str title = platform->GetProductName();
  if (TStringTable* strings = platform->GetStringTable())
    if (strings->Has("GAME_TITLE")) title = strings->GetString("GAME_TITLE");
  platform->SetWindowTitle(title);
  platform->SetDisplayMode(800, 600, false);
  if (!IsEnabled("activex")) ShowWindow(platform->GetMainWindow(), SW_SHOWNORMAL);
  // The sample content's music loops while the window is open.
  std::shared_ptr<TSoundInstance> music;
  if (std::shared_ptr<TSound> sound = TSound::Get("sounds/music.ogg", false, 0)) music = sound->Play(true);
  std::string saveTo;
  if (const char* s = commandLine ? std::strstr(commandLine, "--saveframe=") : nullptr) {
    saveTo = s + std::strlen("--saveframe=");
    saveTo = saveTo.substr(0, saveTo.find(' '));
  }
  if (!saveTo.empty()) {
    // The pointer over the middle of the window, so that the saved frame shows the cursor.
    POINT middle{400, 300};
    ClientToScreen(platform->GetMainWindow(), &middle);
    SetCursorPos(middle.x, middle.y);
  }
  TWindowManager* windows = platform->GetWindowManager();
  // The game's main script opens the first screen and runs in the window script's coroutine; a
  // bad script is logged and the program goes on.
  if (TWindowScript* script = windows->GetScript()) script->DoLuaFile("scripts/mainloop.lua");
  for (;;) {
    TPlatformEvent event{};
    platform->GetEvent(&event);
    if (event.type == kEventClose || event.type == kEventQuit) break;
    if (event.type == kEventActivate) {
      // The game clock of the screen on top stops while the program is inactive.
      TWindow* top = windows->GetTopModal();
      if (top && top->IsKindOf(TModalWindow::ClassId())) {
        if (event.key == 1) static_cast<TModalWindow*>(top)->GetClock().Start();
        if (event.key == 0) static_cast<TModalWindow*>(top)->GetClock().Pause();
      }
    }
    // An unchanged screen is not redrawn: keep asking for frames until the one to save is drawn.
    if (!saveTo.empty()) windows->Invalidate();
    windows->HandleEvent(event);
    if (!saveTo.empty() && windows->GetFrameCount() >= 5) return SaveFrontBuffer(saveTo.c_str()) ? 0 : 1;
    // The pump answers at once when idle: rest a little instead of spinning between frames.
    if (event.type == kEventIdle) platform->Sleep(1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  winshim::SetVersionBlock({"Marrowby", "marrowbycode", {1, 0, 0, 0}});
  SetConfig("gamename", "Marrowby");
  SetConfig("publisher", "Quillmark");

  // The engine reads one command line without the program's name, as Windows hands it over.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) line += ' ';
    line += argv[i];
  }
  EngineMain(GetModuleHandleA(nullptr), nullptr, line.c_str(), SW_SHOWNORMAL, &MinimalGameMain, false);
  return 0;
}
