// The program entry of marrowbycode: stores the game's identity, then hands over to the engine.
#include <string>

#include "app/EngineMain.h"
#include "app/TPlatform.h"
#include "base/ConfigMap.h"
#include "files/TStringTable.h"
#include "winshim/windows.h"

namespace {

// Until the game's own start-up lands: title the window and keep it alive until it is closed.
int MinimalGameMain(TPlatform* platform, const char*) {
  str title = platform->GetProductName();
  if (TStringTable* strings = platform->GetStringTable())
    if (strings->Has("GAME_TITLE")) title = strings->GetString("GAME_TITLE");
  platform->SetWindowTitle(title);
  platform->SetDisplayMode(800, 600, false);
  if (!IsEnabled("activex")) ShowWindow(platform->GetMainWindow(), SW_SHOWNORMAL);
  for (;;) {
    TPlatformEvent event{};
    platform->GetEvent(&event);
    if (event.type == kEventClose || event.type == kEventQuit) break;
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
