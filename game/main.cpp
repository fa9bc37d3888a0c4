// The program entry of marrowbycode: joins the arguments into the command line Windows would hand
// over and calls WinMain, which stores the game's identity and runs the engine with the game main.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "GameMain.h"
#include "app/switches.h"
#include "base/ConfigMap.h"
#include "winshim/windows.h"

namespace {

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
  GameSettings().saveFrameTo = path;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  winshim::SetVersionBlock({"Marrowby", "marrowbycode", {1, 0, 0, 0}});
  SetConfig("publisher", "Quillmark");

  // "--saveframe=<file>" is the program's own switch (the fifth drawn frame is written as PNG and
  // the program ends); it is read from its own argument, so its path may hold spaces.
  const auto& kSaveFrame = programswitches::kSaveFrame;
  std::string line;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], kSaveFrame, sizeof kSaveFrame - 1) == 0) {
      if (!TakeSaveFrameArgument(argv[i] + sizeof kSaveFrame - 1)) return 1;
      continue;
    }
    if (!line.empty()) line += ' ';
    line += argv[i];
  }
  WinMain(GetModuleHandleA(nullptr), nullptr, line.c_str(), SW_SHOWNORMAL);
  return GameSettings().exitCode;
}
