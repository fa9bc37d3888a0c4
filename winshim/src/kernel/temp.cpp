// The temporary folder: one per user, private to that user, never the shared temporary folder
// itself (where another user could prepare files for us).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winshim/fileapi.h"
#include "winshim/kernel.h"

namespace {

// True when path is a real folder (not a link) of this user that no one else may enter.
bool PrivateFolder(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  const char* base = std::getenv("TMPDIR");
  std::string folder = base && base[0] == '/' ? base : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  folder += "/winshim-" + std::to_string(geteuid());
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return 0;
  }
  if (!PrivateFolder(folder)) {  // made by someone else, or opened up: not ours to use
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  folder += '/';
  if (!buffer || size <= folder.size()) return static_cast<DWORD>(folder.size() + 1);
  std::memcpy(buffer, folder.c_str(), folder.size() + 1);
  return static_cast<DWORD>(folder.size());
}
