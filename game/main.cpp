// The program entry of marrowbycode: joins the arguments into the command line Windows would hand
// over and calls WinMain, which stores the game's identity and runs the engine with the game main.
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>

#include "GameMain.h"
#include "base/ConfigMap.h"
#include "winshim/windows.h"

int main(int argc, char** argv) {
  winshim::SetVersionBlock({"Marrowby", "marrowbycode", {1, 0, 0, 0}});
  SetConfig("publisher", "Quillmark");

  // "--saveframe=<file>" is the program's own switch (the fifth drawn frame is written as PNG and
  // the program ends); it is read from its own argument, so its path may hold spaces.
  constexpr char kSaveFrame[] = "--saveframe=";
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kSaveFrame, sizeof kSaveFrame - 1) == 0) {
      // Made absolute: the engine moves to the program's folder before the frame is written.
      std::string path = argv[i] + sizeof kSaveFrame - 1;
      char cwd[PATH_MAX];
      if (!path.empty() && path[0] != '/' && getcwd(cwd, sizeof cwd)) path = std::string(cwd) + "/" + path;
      GameSettings().saveFrameTo = path;
      continue;
    }
    if (!line.empty()) line += ' ';
    line += argv[i];
  }
  WinMain(GetModuleHandleA(nullptr), nullptr, line.c_str(), SW_SHOWNORMAL);
  return GameSettings().exitCode;
}
