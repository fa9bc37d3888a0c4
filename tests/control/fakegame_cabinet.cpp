/*
 * Test helpers built around GameCabinetOverride, which for its lifetime makes the control's "DATA"
 * resource of type "GAME" answer with the bytes it holds (by default the fake game's cabinet file)
 * and ends that on destruction. Beside it are file helpers for the tests: whole files, lines, the
 * temporary folder and the unpack folders in it.
 */
#include "fakegame_cabinet.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "winshim/testing.h"
#include "winshim/windows.h"

namespace controltest {

GameCabinetOverride::GameCabinetOverride() : GameCabinetOverride(ReadWholeFile(QV_FAKEGAME_CAB)) {}

GameCabinetOverride::GameCabinetOverride(std::string bytes) : bytes_(std::move(bytes)) {
  // The override points into bytes_, so these bytes must stay alive and unmoved as long as the
  // object does.
  winshim::testing::OverrideResource("GAME", "DATA", bytes_.data(), bytes_.size());
}

GameCabinetOverride::~GameCabinetOverride() { winshim::testing::OverrideResource("GAME", "DATA", nullptr, 0); }

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string UserTempFolder() {
  char buffer[MAX_PATH];
  const DWORD n = GetTempPathA(MAX_PATH, buffer);
  // A result of 0, or one of MAX_PATH or more, gives an empty string rather than a partial path.
  return n > 0 && n < MAX_PATH ? std::string(buffer) : std::string();
}

std::vector<std::string> UnpackFolders() {
  std::vector<std::string> found;
  const std::string base = UserTempFolder();
  DIR* dir = opendir(base.c_str());
  if (!dir) return found;
  while (dirent* e = readdir(dir))
    if (std::strncmp(e->d_name, "qv_MarrowbyWeb.1.0.0.9.", 23) == 0) found.push_back(base + e->d_name);
  closedir(dir);
  return found;
}

bool Exists(const std::string& path) {
  struct stat st {};
  // lstat counts a symbolic link as existing even when its target is gone.
  return lstat(path.c_str(), &st) == 0;
}

}  // namespace controltest
