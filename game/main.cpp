// The program entry of marrowbycode: stores the game's identity, then hands over to the engine.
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
#include "winshim/windows.h"

namespace {

// One frame: the cleared screen (the toolkit's windows draw here once they exist); presenting it
// draws the cursor too.
void DrawFrame(int width, int height) {
  TRenderer* renderer = TRenderer::Get();
  if (!renderer->BeginDraw(false)) return;
  if (renderer->Begin2d()) {
    renderer->FillRect(TRect(0, 0, width, height), TColor(0, 0, 0, 1), nullptr);
    renderer->End2d();
  }
  renderer->EndDraw(true);
}

// Until the game's own start-up lands: title the window, draw frames until it is closed.
// "--saveframe=<file>" writes the fifth presented frame as PNG and ends the program.
int MinimalGameMain(TPlatform* platform, const char* commandLine) {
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
  std::string saveTo;
  if (const char* s = commandLine ? std::strstr(commandLine, "--saveframe=") : nullptr) {
    saveTo = s + std::strlen("--saveframe=");
    saveTo = saveTo.substr(0, saveTo.find(' '));
  }
  uint32_t lastFrame = platform->GetTimer() - 100;
  int frames = 0;
  for (;;) {
    TPlatformEvent event{};
    platform->GetEvent(&event);
    if (event.type == kEventClose || event.type == kEventQuit) break;
    const uint32_t now = platform->GetTimer();
    if (now - lastFrame < 12) {
      platform->Sleep(1);
      continue;
    }
    lastFrame = now;
    DrawFrame(800, 600);
    if (!saveTo.empty() && ++frames == 5) return SaveFrontBuffer(saveTo.c_str()) ? 0 : 1;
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
