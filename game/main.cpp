// The program entry of marrowbycode: stores the game's identity, then hands over to the engine.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/EngineMain.h"
#include "app/TPlatform.h"
#include "base/ConfigMap.h"
#include "display/TRenderer.h"
#include "display/saveframe.h"
#include "files/TPrefs.h"
#include "files/TStringTable.h"
#include "sound/TSound.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "winshim/windows.h"

namespace {

// "--saveframe=<file>": where to write the fifth frame the window manager draws (absolute; empty
// without the switch).
std::string gSaveFrameTo;
int gExitCode = 0;

// Until the game's own start-up lands: title the window, run the main script, then run the main
// loop over the window manager, which draws when something asked for a redraw; in between, the
// event pump sleeps.
int MinimalGameMain(TPlatform* platform, const char*) {
  str title = platform->GetProductName();
  if (TStringTable* strings = platform->GetStringTable())
    if (strings->Has("GAME_TITLE")) title = strings->GetString("GAME_TITLE");
  platform->SetWindowTitle(title);
  platform->SetDisplayMode(800, 600, false);
  if (!IsEnabled("activex")) ShowWindow(platform->GetMainWindow(), SW_SHOWNORMAL);
  // The sample content's music loops while the window is open. An instance refers to its sound
  // weakly and a sound stops its instances when it dies, so the sound is held too.
  const std::shared_ptr<TSound> musicSound = TSound::Get("sounds/music.ogg", false, 0);
  const std::shared_ptr<TSoundInstance> music = musicSound ? musicSound->Play(true) : nullptr;
  // Until the game's player profiles arrive, the store only counts runs; it saves itself when it
  // goes, so every orderly end (the window closed, Ctrl-C, SIGTERM) keeps it.
  TPrefs prefs(true);
  prefs.SetInt("runs", prefs.GetInt("runs", 0, -1) + 1, -1, false);
  const bool saving = !gSaveFrameTo.empty();
  if (saving) {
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
    if (saving) windows->Invalidate();
    windows->HandleEvent(event);
    if (saving && windows->GetFrameCount() >= 5) {
      if (!SaveFrontBuffer(gSaveFrameTo.c_str())) {
        std::fprintf(stderr, "marrowbycode: could not write the frame to \"%s\"\n", gSaveFrameTo.c_str());
        gExitCode = 1;
      }
      break;
    }
  }
  return 0;
}

// The "--saveframe=" argument made absolute (the engine moves to the program's folder) and
// checked for being writable before anything starts. False, with the reason told, when it is not.
bool TakeSaveFrameArgument(const char* argument) {
  std::string path = argument;
  if (path.empty()) {
    std::fprintf(stderr, "marrowbycode: --saveframe= needs a file name\n");
    return false;
  }
  if (path[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) {
      std::fprintf(stderr, "marrowbycode: cannot resolve \"%s\": %s\n", path.c_str(), std::strerror(errno));
      return false;
    }
    path = std::string(cwd) + "/" + path;
  }
  const bool existed = access(path.c_str(), F_OK) == 0;
  FILE* probe = std::fopen(path.c_str(), "ab");
  if (!probe) {
    std::fprintf(stderr, "marrowbycode: cannot write the frame to \"%s\": %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  std::fclose(probe);
  if (!existed) std::remove(path.c_str());
  gSaveFrameTo = path;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  winshim::SetVersionBlock({"Marrowby", "marrowbycode", {1, 0, 0, 0}});
  SetConfig("gamename", "Marrowby");
  SetConfig("publisher", "Quillmark");

  // The engine reads one command line without the program's name, as Windows hands it over.
  // "--saveframe=" is the program's own and read from its argument, so its path may hold spaces.
  std::string line;
  for (int i = 1; i < argc; ++i) {
    constexpr const char kSaveFrame[] = "--saveframe=";
    if (std::strncmp(argv[i], kSaveFrame, sizeof kSaveFrame - 1) == 0) {
      if (!TakeSaveFrameArgument(argv[i] + sizeof kSaveFrame - 1)) return 1;
      continue;
    }
    if (!line.empty()) line += ' ';
    line += argv[i];
  }
  EngineMain(GetModuleHandleA(nullptr), nullptr, line.c_str(), SW_SHOWNORMAL, &MinimalGameMain, false);
  return gExitCode;
}
