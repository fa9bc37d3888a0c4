// The tests' game: the fake game's cabinet in place of the one the control carries.
#pragma once
#include <string>
#include <vector>

namespace controltest {

// While alive, FindResourceA answers the fake game's cabinet (or the bytes given) for the
// control's "DATA" of type "GAME".
class GameCabinetOverride {
 public:
  GameCabinetOverride();
  explicit GameCabinetOverride(std::string bytes);
  ~GameCabinetOverride();
  GameCabinetOverride(const GameCabinetOverride&) = delete;
  GameCabinetOverride& operator=(const GameCabinetOverride&) = delete;
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

std::string ReadWholeFile(const std::string& path);
// The lines of a text file (none when it is missing).
std::vector<std::string> ReadLines(const std::string& path);
// The user's temporary folder as the stand-in makes it (with its trailing separator).
std::string UserTempFolder();
// The unpack folders (qv_MarrowbyWeb.1.0.0.9.*) in the user's temporary folder now.
std::vector<std::string> UnpackFolders();
bool Exists(const std::string& path);

}  // namespace controltest
