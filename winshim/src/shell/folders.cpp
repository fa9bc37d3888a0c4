/*
 * Maps a CSIDL code to a folder taken from environment variables, falling back to places under
 * HOME. It can create that folder and its parents, and copies the path into the caller's buffer.
 * Desktop and data locations accept only absolute values. Both per-user data codes share a single
 * folder, and the common one defaults to a "common" folder inside it.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "winshim/kernel.h"
#include "winshim/shlobj.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string Home() { return Env("HOME"); }

// Returns XDG_DATA_HOME if absolute, else HOME plus "/.local/share", else an empty string when
// HOME is unset.
std::string DataHome() {
  std::string d = Env("XDG_DATA_HOME");
  if (!d.empty() && d[0] == '/') return d;  // relative values are invalid per the XDG rules
  std::string home = Home();
  return home.empty() ? std::string() : home + "/.local/share";
}

// Creates each prefix in turn: "/a/b" tries "/a" and then "/a/b", and the leading empty prefix is
// skipped. EEXIST is accepted even when the entry is a file, so the final stat confirms a folder.
bool MakeFolders(const std::string& path) {
  std::string cur;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    if (!cur.empty() && ::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST) return false;
    i = j + 1;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

BOOL SHGetSpecialFolderPathA(HWND, LPSTR path, int csidl, BOOL create) {
  if (!path) return FALSE;
  std::string folder;
  switch (csidl) {
    case CSIDL_DESKTOP: {
      folder = Env("XDG_DESKTOP_DIR");
      if (folder.empty() || folder[0] != '/') {
        std::string home = Home();
        folder = home.empty() ? std::string() : home + "/Desktop";
      }
      break;
    }
    case CSIDL_PERSONAL:
      folder = Home();
      break;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA:
      folder = DataHome();
      break;
    case CSIDL_COMMON_APPDATA: {
      folder = Env("WINSHIM_COMMON_DIR");
      if (folder.empty()) {
        std::string d = DataHome();
        folder = d.empty() ? std::string() : d + "/common";
      }
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // The copy below writes the path and its NUL, size + 1 bytes, so this check keeps it within
  // MAX_PATH.
  if (folder.empty() || folder.size() + 1 > MAX_PATH) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  struct stat st {};
  bool exists = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  // A missing folder is an error unless create is set and every level could be made.
  if (!exists && (!create || !MakeFolders(folder))) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::memcpy(path, folder.c_str(), folder.size() + 1);
  return TRUE;
}
