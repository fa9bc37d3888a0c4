/*
 * Fills the path table at start-up. ScanAssets loads the exclusion list from a text file in the
 * current folder, then walks the assets folder and the user and common data roots. ScanFolder sets
 * up one visited-folder set per top-level walk, shared through gVisited, and ScanFolderImpl
 * recurses through it. In each folder the packs are mounted before the loose files are entered, so
 * loose files overwrite pack entries that have the same key. Keys are lower-cased and skipped when
 * excluded; values keep the real disk path.
 */
#include "files/scan.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "base/ConfigMap.h"
#include "files/TFolderIterator.h"
#include "files/pack.h"
#include "files/paths.h"

bool gFirstPeek = false;

namespace {

// A list file that is empty, or this size or larger, is ignored, and the exclusion set stays as it
// was.
constexpr long kMaxListSize = 100000;

// Folders already entered by the current top-level scan: a folder reached twice (through a
// symbolic link, possibly a loop) is entered once.
std::set<std::pair<dev_t, ino_t>>* gVisited = nullptr;

void ScanFolderImpl(const str& folder, const str& prefix) {
  struct stat st {};
  // Missing paths and plain files are skipped. The device/inode pair catches a folder reached a
  // second time, for example through a symbolic-link loop, and ends the recursion there. gVisited
  // must be set, which ScanFolder guarantees.
  if (::stat(folder.CStr(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!gVisited->insert({st.st_dev, st.st_ino}).second) return;

  MountPacks(folder, GetPathTable());

  str lowerFolder = PathKey(folder);
  str relative;
  str lowerPrefix = prefix;
  lowerPrefix.ToLower();
  // Only the unprefixed assets walk builds keys from the folder path, and it recomputes that path
  // at each level because the prefix stays empty. For example, the folder "assets/gfx" yields
  // "gfx/". Prefixed walks carry the path in the prefix instead.
  if (prefix.IsEmpty()) {
    relative = std::strncmp(lowerFolder.CStr(), "assets", 6) == 0 ? lowerFolder.Substr(7) : lowerFolder;
    if (!relative.IsEmpty()) relative += "/";
  }

  TFolderIterator it(folder.CStr());
  str name;
  bool isFolder = false;
  TPathTable& table = GetPathTable();
  while (it.Next(name, &isFolder)) {
    str lowerName(name);
    lowerName.ToLower();
    str key = lowerPrefix + relative + lowerName;
    // The check uses the full key, so excluding a folder's key skips its whole subtree.
    if (!IsNotExcluded(key)) continue;
    if (isFolder) {
      if (lowerName == ".svn") continue;
      // For prefixed walks the folder name is appended to the prefix, for example "user:" becomes
      // "user:saves/".
      ScanFolderImpl(folder + "/" + name, prefix.IsEmpty() ? str() : lowerPrefix + lowerName + "/");
    } else {
      table[key] = folder + "/" + name;
    }
  }
}

}  // namespace

std::set<str>& GetExcludedNames() {
  static auto* names = new std::set<str>();
  return *names;
}

// Tokens apply in order. For example, "foo -* Bar" with add set inserts foo, clears the set,
// inserts "bar", and returns true.
bool LoadExclusionList(const char* text, bool add) {
  bool cleared = false;
  std::set<str>& names = GetExcludedNames();
  const char* p = text ? text : "";
  const char* seps = " \t\n\r";
  while (*p) {
    p += std::strspn(p, seps);
    size_t n = std::strcspn(p, seps);
    if (n == 0) break;
    str token(p, static_cast<int>(n));
    token.ToLower();
    p += n;
    if (token == "-*") {
      names.clear();
      cleared = true;
    } else if (add) {
      names.insert(token);
    } else {
      names.erase(token);
    }
  }
  return cleared;
}

bool IsNotExcluded(const str& name) { return GetExcludedNames().count(name) == 0; }

void ScanFolder(const str& folder, const str& prefix) {
  std::set<std::pair<dev_t, ino_t>> visited;
  // Only the outermost call owns the visited set, which is a local. It resets gVisited before
  // returning so that no dangling pointer is left behind.
  bool outer = gVisited == nullptr;
  if (outer) gVisited = &visited;
  ScanFolderImpl(folder, prefix);
  if (outer) gVisited = nullptr;
}

void ScanAssets() {
  const char* listName = gFirstPeek ? "firstpeek.txt" : "final.txt";
  if (FILE* f = std::fopen(listName, "rb")) {
    if (std::fseek(f, 0, SEEK_END) == 0) {
      long size = std::ftell(f);
      if (size > 0 && size < kMaxListSize) {
        std::fseek(f, 0, SEEK_SET);
        // The zero-filled extra byte, together with text[got], ends the string even after a short
        // read.
        std::vector<char> text(static_cast<size_t>(size) + 1, 0);
        size_t got = std::fread(text.data(), 1, static_cast<size_t>(size), f);
        text[got] = 0;
        LoadExclusionList(text.data(), true);
      }
    }
    std::fclose(f);
  }
  ScanFolder("assets", str());
  // When the config value "activex" is "1", only the assets folder is scanned.
  if (GetConfig("activex", str()) == "1") return;
  if (!GetUserDataRoot().IsEmpty()) ScanFolder(GetUserDataRoot(), "user:");
  if (!GetCommonDataRoot().IsEmpty()) ScanFolder(GetCommonDataRoot(), "common:");
}
