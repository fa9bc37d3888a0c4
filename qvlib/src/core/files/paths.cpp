/*
 * Resolves virtual file names to disk paths. Keys are lowercase with forward slashes;
 * TranslatePath looks in the process-wide path table first (pack entries and cached root
 * translations), then handles "::" literal paths, the "user:", "common:" and "desktop:" roots, and
 * an "assets/" prefix. Roots are set through the setters without trailing separators; an empty
 * root means it is not set up and its names translate to nothing. FileFindNext walks the sorted
 * keys of the same table, and the remaining functions ask the platform for folders.
 */
#include "files/paths.h"

#include <unistd.h>

#include <cstring>

#include "base/ConfigMap.h"
#include "files/scan.h"
#include "winshim/fileapi.h"
#include "winshim/shlobj.h"

namespace {

// Allocated once and never freed, so the roots stay usable during static destruction.
str& UserRoot() {
  static auto* s = new str();
  return *s;
}
str& CommonRoot() {
  static auto* s = new str();
  return *s;
}
str& DesktopRoot() {
  static auto* s = new str();
  return *s;
}

bool StartsWith(const str& s, const char* prefix) {
  return std::strncmp(s.CStr(), prefix, std::strlen(prefix)) == 0;
}

str Slashes(const str& s) {
  str out(s);
  if (out.FindChar('\\') >= 0) out.Replace("\\", "/", str::kReplaceAll);
  return out;
}

// "C:\\data\\" becomes "C:/data"; a lone "/" is kept because the loop stops at length 1.
str StripTrailingSeparators(const str& folder) {
  str f = Slashes(folder);
  while (f.Length() > 1 && f.CharAt(static_cast<unsigned>(f.Length() - 1)) == '/') f.Erase(static_cast<unsigned>(f.Length() - 1), 1);
  return f;
}

bool HasUnsafeElement(const char* name) {
  // Any "..", even inside "a..b", is refused, as is either separator.
  return std::strchr(name, '/') || std::strchr(name, '\\') || std::strstr(name, "..");
}

}  // namespace

TPathTable& GetPathTable() {
  static auto* table = new TPathTable();
  return *table;
}

const str& GetUserDataRoot() { return UserRoot(); }
const str& GetCommonDataRoot() { return CommonRoot(); }
const str& GetDesktopRoot() { return DesktopRoot(); }
void SetUserDataRoot(const str& folder) { UserRoot() = StripTrailingSeparators(folder); }
void SetCommonDataRoot(const str& folder) { CommonRoot() = StripTrailingSeparators(folder); }
void SetDesktopRoot(const str& folder) { DesktopRoot() = StripTrailingSeparators(folder); }

str PathKey(const str& name) {
  str key = Slashes(name);
  key.ToLower();
  return key;
}

str TranslatePath(const str& name, bool forReading) {
  str key = PathKey(name);
  TPathTable& table = GetPathTable();
  auto it = table.find(key);
  // A table hit wins, pack entries included; an empty value counts as a miss.
  if (it != table.end() && !it->second.IsEmpty()) return it->second;

  if (StartsWith(key, "::")) {
    // A literal path: its letter case is the file system's business.
    str path = Slashes(name).Substr(2);
    return ::access(path.CStr(), R_OK) == 0 ? path : str();
  }
  if (forReading && !IsNotExcluded(key)) return str();

  static const struct {
    const char* prefix;
    const str& (*root)();
  } kRoots[] = {{"user:", GetUserDataRoot}, {"common:", GetCommonDataRoot}, {"desktop:", GetDesktopRoot}};
  for (const auto& r : kRoots) {
    if (!StartsWith(key, r.prefix)) continue;
    const str& root = r.root();
    if (root.IsEmpty()) return str();  // not set up yet: never fall back to the file system's root
    // Root "/home/u/data" and key "user:saves/a.sav" give "/home/u/data/saves/a.sav"; the part
    // after the prefix is already lowercased.
    str path = root + "/" + key.Substr(static_cast<unsigned>(std::strlen(r.prefix)));
    // Reads need read and write access; translations for writing are cached even when the file
    // does not exist yet.
    if (forReading && ::access(path.CStr(), R_OK | W_OK) != 0) return str();
    table[key] = path;
    return path;
  }

  // "assets/user:cfg.ini" retries as "user:cfg.ini" for writing, so no access check is made on the
  // result.
  if (StartsWith(key, "assets/")) return TranslatePath(key.Substr(7), false);
  return str();
}

bool FileExists(const str& name) { return !TranslatePath(name, true).IsEmpty(); }

bool FileFindNext(const str& prefixIn, str& current, bool recurse) {
  str prefix(prefixIn);
  prefix.ToLower();
  const TPathTable& table = GetPathTable();
  // An empty current starts at the prefix; otherwise the walk resumes just after current.
  auto it = table.lower_bound(current.IsEmpty() ? prefix : current);
  if (it != table.end() && !current.IsEmpty() && it->first == current) ++it;
  if (!recurse) {
    unsigned from = static_cast<unsigned>(prefix.Length() + 1);
    while (it != table.end() && it->first.FindChar('/', 0, from) >= 0) ++it;
  }
  // The prefix is lowercased but its backslashes are not converted, unlike the keys.
  if (it == table.end() || std::strncmp(it->first.CStr(), prefix.CStr(), static_cast<size_t>(prefix.Length())) != 0)
    return false;
  current = it->first;
  return true;
}

str GetFullPath(const char* name) {
  char buf[MAX_PATH];
  DWORD n = GetFullPathNameA(name, sizeof buf, buf, nullptr);
  // A result of size or more is the buffer size the call needs, so paths longer than MAX_PATH give
  // an empty string.
  if (n == 0 || n >= sizeof buf) return str();
  return str(buf);
}

int GetDesktopFolder(char* buffer, int size) {
  if (!buffer) return -1;
  char path[MAX_PATH];
  if (!SHGetSpecialFolderPathA(nullptr, path, CSIDL_DESKTOP, TRUE)) return -1;
  str full = GetFullPath(path);
  if (full.IsEmpty()) full = path;
  int len = full.Length();
  if (size > 0) {
    // Copies are truncated with a NUL: length 20 into size 10 writes 9 bytes and returns 21; size
    // 0 writes nothing.
    int n = len < size ? len : size - 1;
    std::memcpy(buffer, full.CStr(), static_cast<size_t>(n));
    buffer[n] = 0;
  }
  return len + 1 > size ? len + 1 : 0;
}

int GetAppDataFolder(bool common, const char* gameName, char* buffer, int size) {
  str publisher = GetConfig(ConfigKeyName(kCfgPublisher), "Orvandel");
  if (!gameName || !buffer) return -1;
  // Both names become folder names: neither may climb out of the application-data folder.
  if (HasUnsafeElement(publisher.CStr()) || HasUnsafeElement(gameName)) return -1;
  publisher += "/";
  char path[MAX_PATH];
  if (!SHGetSpecialFolderPathA(nullptr, path, common ? CSIDL_COMMON_APPDATA : CSIDL_APPDATA, TRUE)) return -1;
  str base = GetFullPath(path);
  if (base.IsEmpty()) return -1;
  if (base.CharAt(static_cast<unsigned>(base.Length() - 1)) != '/') base += "/";
  str folder = base + publisher + gameName + "/";
  // Returns the folder's length when the buffer is too small and writes nothing, not even the
  // folders.
  if (folder.Length() + 1 > size) return folder.Length();
  // The publisher folder is made first since each call creates one level; results are ignored, so
  // existing folders pass.
  CreateDirectoryA((base + publisher).CStr(), nullptr);
  CreateDirectoryA(folder.CStr(), nullptr);
  std::memcpy(buffer, folder.CStr(), static_cast<size_t>(folder.Length()) + 1);
  return 0;
}

// Afterwards every root name translates to an empty path until the setters run again.
void ResetPathsForTesting() {
  GetPathTable().clear();
  UserRoot() = str();
  CommonRoot() = str();
  DesktopRoot() = str();
}
