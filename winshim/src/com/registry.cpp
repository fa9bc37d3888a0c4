// The registry as a file. Every call loads the file under a lock (a mutex in the process, flock
// between processes), works on the tree and, when it changed something, writes a new file and
// renames it over the old one, so a reader never sees half a file.
// The file holds a line "K<tab><key path>" per key, then the key's values: "S<tab><name><tab><text>"
// for a string, "V<tab><name><tab><type><tab><hex bytes>" for anything else; names and texts
// use %XX for bytes that would break the line.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "winshim/kernel.h"
#include "winshim/testing.h"
#include "winshim/winreg.h"

namespace {

// One named value. The data holds the raw bytes, and string types keep their trailing NUL in it.
struct Value {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};

// One node of the in-memory tree. The root of a Session is unnamed, and its subkeys carry the hive
// names such as HKEY_CURRENT_USER.
struct Key {
  std::string name;
  std::vector<Value> values;
  std::vector<std::unique_ptr<Key>> subkeys;  // in creation order
};

bool SameName(const std::string& a, const std::string& b) {
  // Case-insensitive in ASCII through strncasecmp, so "Software" and "SOFTWARE" name the same key
  // or value. The size check keeps a prefix from matching.
  return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

Key* Child(Key* key, const std::string& name) {
  for (auto& k : key->subkeys)
    if (SameName(k->name, name)) return k.get();
  return nullptr;
}

Value* FindValue(Key* key, const std::string& name) {
  for (auto& v : key->values)
    if (SameName(v.name, name)) return &v;
  return nullptr;
}

// A key path as a list of names, with the hive first, e.g. {"HKEY_CURRENT_USER", "Software",
// "App"}.
typedef std::vector<std::string> Path;

const char* const kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

// Open keys are heap objects known to this set, so a stale or made-up handle is refused.
struct Handle {
  Path path;
};
// Guards gHandles. Session holds it for a whole call, so RootPath, NewHandle and the handle set
// are only safe to use inside a Session.
std::mutex gMu;
std::set<Handle*> gHandles;

// The three values 0x80000000 to 0x80000002 map to kRoots in that order. Anything else must be a
// live Handle from NewHandle, whose stored path is copied out.
bool RootPath(HKEY key, Path* out) {
  for (uintptr_t i = 0; i < 3; ++i) {
    if (reinterpret_cast<uintptr_t>(key) == 0x80000000u + i) {
      *out = {kRoots[i]};
      return true;
    }
  }
  auto* h = reinterpret_cast<Handle*>(key);
  if (!gHandles.count(h)) return false;
  *out = h->path;
  return true;
}

// Splits "a\b\\c" into its names; empty names (doubled or outer separators) are dropped.
bool AppendSubPath(Path* path, LPCSTR subKey) {
  // A null sub key leaves the path as it is, which names the key itself.
  if (!subKey) return true;
  std::string part;
  // Example: "\Software\\App\" gives the two names "Software" and "App".
  for (const char* p = subKey;; ++p) {
    if (*p == '\\' || *p == 0) {
      if (!part.empty()) path->push_back(part);
      part.clear();
      if (*p == 0) break;
    } else {
      part.push_back(*p);
    }
  }
  return true;
}

// ---- the file ----

std::string Folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute XDG_CONFIG_HOME is used. Otherwise the folder is HOME/.config, or
  // /tmp/.config when HOME is unset or empty.
  if (config && *config == '/') {
    base = config;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : "/tmp") + "/.config";
  }
  return base + "/winshim";
}

bool MakeFolders(const std::string& folder) {
  // Creates each prefix that ends before a '/' and then the full path, starting at 1 to skip the
  // bare root. For "/a/b" that is "/a" then "/a/b", and a folder that already exists is not an
  // error.
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at == folder.size() || folder[at] == '/') {
      std::string part = folder.substr(0, at);
      if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Names are written with %XX for '%', the separator and anything outside printable ASCII (and
// blanks, when they could be mistaken for the end of a key name).
std::string Escape(const std::string& s, bool keepBlanks = false) {
  std::string out;
  for (unsigned char c : s) {
    // Tab and newline fall under c < 0x20, so no name can split a line. A backslash is escaped
    // because it separates key names: "a\b" becomes "a%5Cb" and "50%" becomes "50%25".
    if ((c == ' ' && !keepBlanks) || c < 0x20 || c >= 0x7F || c == '%' || c == '\\') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reverses Escape. A '%' without two hex digits after it fails the whole string, and every other
// character is kept as is.
bool Unescape(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    // For "ab%4", i is 2 and i + 2 equals the size of 4, so the string is refused.
    if (i + 2 >= s.size()) return false;
    int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

// Two lowercase digits per byte, so bytes 0x0A 0xFF give "0aff". Unhex accepts either case.
std::string Hex(const std::string& data) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

bool Unhex(const std::string& s, std::string* out) {
  // An odd length cannot be whole bytes and is refused.
  if (s.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Always returns at least one part, an empty one for an empty line, so Load may read parts[0]. For
// example, "a\t\tb" gives "a", "" and "b".
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) break;
    start = tab + 1;
  }
  return parts;
}

// Descends one name at a time. With create, a missing key is appended at the end of its parent's
// list; without it, the first missing name yields null. An empty path returns the root itself.
Key* Walk(Key* root, const Path& path, bool create) {
  Key* key = root;
  for (const auto& name : path) {
    Key* next = Child(key, name);
    if (!next) {
      if (!create) return nullptr;
      key->subkeys.push_back(std::make_unique<Key>());
      next = key->subkeys.back().get();
      next->name = name;
    }
    key = next;
  }
  return key;
}

// A damaged line is skipped: the rest of the registry stays usable.
void Load(const std::string& file, Key* root) {
  // A missing or unreadable file reads as no lines, which leaves an empty tree.
  std::ifstream in(file, std::ios::binary);
  std::string line;
  Key* current = nullptr;
  while (std::getline(in, line)) {
    std::vector<std::string> parts = SplitTabs(line);
    // The header line written by Save matches none of the tags and is skipped.
    if (parts[0] == "K") {
      // Reset first, so values after a damaged K line are dropped rather than added to the
      // previous key.
      current = nullptr;
      if (parts.size() != 2) continue;
      Path path;
      std::string name;
      bool ok = true;
      const std::string& text = parts[1];
      size_t start = 0;
      for (;;) {
        // Splitting on the backslash before unescaping is sound because Escape wrote every
        // backslash inside a name as %5C.
        size_t sep = text.find('\\', start);
        std::string piece = text.substr(start, sep == std::string::npos ? std::string::npos : sep - start);
        if (piece.empty() || !Unescape(piece, &name)) ok = false;
        else path.push_back(name);
        if (sep == std::string::npos) break;
        start = sep + 1;
      }
      // A repeated K line reaches the same key through Walk, so its values merge into that key.
      current = ok ? Walk(root, path, true) : nullptr;
    } else if (parts[0] == "S" && parts.size() == 3 && current) {
      Value v;
      v.type = REG_SZ;
      if (!Unescape(parts[1], &v.name) || !Unescape(parts[2], &v.data)) continue;
      // Write stripped the NUL from the text, and pushing it back restores the bytes as they were
      // stored.
      v.data.push_back(0);
      // A later line for the same name replaces the earlier one.
      if (Value* old = FindValue(current, v.name)) *old = v;
      else current->values.push_back(v);
    } else if (parts[0] == "V" && parts.size() == 4 && current) {
      Value v;
      char* end = nullptr;
      unsigned long type = std::strtoul(parts[2].c_str(), &end, 10);
      // strtoul alone would accept a sign or leading blanks. This check keeps the type field to
      // plain decimal digits.
      const bool digits = !parts[2].empty() && parts[2].find_first_not_of("0123456789") == std::string::npos;
      if (!digits || !Unescape(parts[1], &v.name) || !end || *end || !Unhex(parts[3], &v.data)) continue;
      v.type = static_cast<DWORD>(type);
      if (Value* old = FindValue(current, v.name)) *old = v;
      else current->values.push_back(v);
    }
  }
}

// Recursion writes each key's line and values before its subkeys, in creation order, so the file
// keeps the enumeration order of the tree.
void Write(std::ostream& out, const Key& key, const std::string& prefix) {
  for (const auto& sub : key.subkeys) {
    std::string path = prefix.empty() ? Escape(sub->name) : prefix + "\\" + Escape(sub->name);
    out << "K\t" << path << "\n";
    for (const auto& v : sub->values) {
      // Strings as text (S), anything else as hex bytes (V).
      const bool text = v.type == REG_SZ && !v.data.empty() && v.data.find('\0') == v.data.size() - 1;
      if (text) out << "S\t" << Escape(v.name) << "\t" << Escape(v.data.substr(0, v.data.size() - 1), true) << "\n";
      else out << "V\t" << Escape(v.name) << "\t" << v.type << "\t" << Hex(v.data) << "\n";
    }
    Write(out, *sub, path);
  }
}

// The whole registry for the length of one call.
class Session {
 public:
  // Takes gMu, then the flock, then reads the file. If the folder or lock file cannot be made, the
  // call goes on under the in-process lock alone.
  Session() : lock_(gMu) {
    folder_ = Folder();
    file_ = folder_ + "/registry";
    if (MakeFolders(folder_)) {
      fd_ = ::open((folder_ + "/registry.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      if (fd_ >= 0) flock(fd_, LOCK_EX);
    }
    Load(file_, &root_);
  }
  ~Session() {
    if (fd_ >= 0) ::close(fd_);  // releases the flock
  }
  // Writes the changes, if any: ERROR_SUCCESS, or ERROR_ACCESS_DENIED when the file cannot be
  // written (the registry on disk is then unchanged).
  LONG Commit() {
    if (!changed_) return ERROR_SUCCESS;
    // Cleared before saving, so a failed save is not retried by a later Commit in the same
    // Session.
    changed_ = false;
    return Save() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
  }
  Key* Find(const Path& path) { return Walk(&root_, path, false); }
  Key* Create(const Path& path, bool* created) {
    *created = Find(path) == nullptr;
    changed_ = changed_ || *created;
    return Walk(&root_, path, true);
  }
  void Changed() { changed_ = true; }
  // Needs a path of at least one name. DeleteKey calls it only for paths of two or more.
  Key* Parent(const Path& path) {
    Path up(path.begin(), path.end() - 1);
    return Find(up);
  }

 private:
  // Writes registry.new in full, checks the stream after closing it, and renames it over the file.
  // On any failure the temporary file is removed and the old file stays as it was.
  bool Save() {
    std::string temp = file_ + ".new";
    {
      std::ofstream out(temp, std::ios::binary | std::ios::trunc);
      out << "winshim registry 1\n";
      Write(out, root_, "");
      out.close();
      if (!out) {
        std::remove(temp.c_str());
        return false;
      }
    }
    if (std::rename(temp.c_str(), file_.c_str()) != 0) {
      std::remove(temp.c_str());
      return false;
    }
    return true;
  }

  std::lock_guard<std::mutex> lock_;
  std::string folder_, file_;
  int fd_ = -1;
  Key root_;
  bool changed_ = false;
};

// Must be called with gMu held. The handle stays valid until RegCloseKey erases and deletes it.
HKEY NewHandle(const Path& path) {
  auto* h = new Handle{path};
  gHandles.insert(h);
  return reinterpret_cast<HKEY>(h);
}

// A path holding just a hive name counts as a root. A root always opens and can never be deleted.
bool IsRootName(const Path& path) { return path.size() <= 1; }

}  // namespace

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD, LPSTR, DWORD, REGSAM, SECURITY_ATTRIBUTES*, HKEY* result,
                     LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  // The Session comes before RootPath because gHandles may only be read under its lock.
  Session s;
  Path path;
  if (!RootPath(key, &path)) return ERROR_INVALID_HANDLE;
  AppendSubPath(&path, subKey);
  bool created = false;
  s.Create(path, &created);
  *result = nullptr;
  if (LONG rc = s.Commit()) return rc;
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = NewHandle(path);
  return ERROR_SUCCESS;
}

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD, REGSAM, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  Session s;
  Path path;
  if (!RootPath(key, &path)) return ERROR_INVALID_HANDLE;
  AppendSubPath(&path, subKey);
  // Hive roots open even when the file holds no keys under them.
  if (!IsRootName(path) && !s.Find(path)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(path);
  return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY key) {
  std::lock_guard<std::mutex> lock(gMu);
  // The unsigned subtraction wraps for values below 0x80000000. Only the three root values give 0,
  // 1 or 2, and they are accepted without being freed.
  if (reinterpret_cast<uintptr_t>(key) - 0x80000000u < 3) return ERROR_SUCCESS;
  auto* h = reinterpret_cast<Handle*>(key);
  if (!gHandles.erase(h)) return ERROR_INVALID_HANDLE;
  delete h;
  return ERROR_SUCCESS;
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  if (!data && size) return ERROR_INVALID_PARAMETER;
  Session s;
  Path path;
  if (!RootPath(key, &path)) return ERROR_INVALID_HANDLE;
  bool created;
  // Uses Create rather than Find, so setting a value on a handle whose key another call deleted
  // makes that key again.
  Key* k = s.Create(path, &created);
  std::string name = valueName ? valueName : "";
  std::string bytes(reinterpret_cast<const char*>(data), size);
  // A string value always ends with its NUL, as the system stores it.
  if ((type == REG_SZ || type == REG_EXPAND_SZ) && (bytes.empty() || bytes.back() != 0)) bytes.push_back(0);
  if (Value* v = FindValue(k, name)) {
    v->type = type;
    v->data = bytes;
  } else {
    k->values.push_back(Value{name, type, bytes});
  }
  s.Changed();
  return s.Commit();
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Session s;
  Path path;
  if (!RootPath(key, &path)) return ERROR_INVALID_HANDLE;
  // Only reads, so the Session never commits and the file is left untouched.
  Key* k = s.Find(path);
  Value* v = k ? FindValue(k, valueName ? valueName : "") : nullptr;
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (type) *type = v->type;
  const DWORD need = static_cast<DWORD>(v->data.size());
  LONG rc = ERROR_SUCCESS;
  // With data null, only the needed size is reported. A buffer too small gets ERROR_MORE_DATA and
  // no bytes, and *size is set to the need, e.g. 4 for a stored "abc\0".
  if (data) {
    if (*size < need) rc = ERROR_MORE_DATA;
    else std::memcpy(data, v->data.data(), need);
  }
  if (size) *size = need;
  return rc;
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
  Session s;
  Path path;
  if (!RootPath(key, &path)) return ERROR_INVALID_HANDLE;
  Key* k = s.Find(path);
  if (!k) return ERROR_FILE_NOT_FOUND;
  // A null name means the unnamed default value, which is stored under the empty name.
  std::string name = valueName ? valueName : "";
  auto it = std::find_if(k->values.begin(), k->values.end(), [&](const Value& v) { return SameName(v.name, name); });
  if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
  k->values.erase(it);
  s.Changed();
  return s.Commit();
}

namespace {

LONG DeleteKey(HKEY key, LPCSTR subKey, bool tree) {
  Session s;
  Path path;
  if (!RootPath(key, &path)) return ERROR_INVALID_HANDLE;
  AppendSubPath(&path, subKey);
  Key* k = s.Find(path);
  if (!k) return ERROR_FILE_NOT_FOUND;
  if (tree && !subKey) {  // everything below the key, the key itself kept
    if (!k->subkeys.empty() || !k->values.empty()) s.Changed();
    k->subkeys.clear();
    k->values.clear();
    return s.Commit();
  }
  // Hives cannot be removed, and a plain delete refuses a key that still has subkeys.
  if (IsRootName(path)) return ERROR_ACCESS_DENIED;
  if (!tree && !k->subkeys.empty()) return ERROR_ACCESS_DENIED;
  // k was found, so its parent exists and holds it. Erasing the unique_ptr frees k together with
  // its whole subtree.
  Key* parent = s.Parent(path);
  auto& list = parent->subkeys;
  list.erase(std::find_if(list.begin(), list.end(), [&](const auto& p) { return p.get() == k; }));
  s.Changed();
  return s.Commit();
}

}  // namespace

LONG RegDeleteKeyA(HKEY key, LPCSTR subKey) {
  if (!subKey) return ERROR_INVALID_PARAMETER;
  return DeleteKey(key, subKey, false);
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) { return DeleteKey(key, subKey, true); }

namespace {

// *size counts the buffer including the NUL. For "Run", a *size of 3 gets ERROR_MORE_DATA and 4; a
// *size of 4 copies the 4 bytes and sets *size to 3.
LONG CopyName(const std::string& name, LPSTR out, LPDWORD size) {
  if (!out || !size) return ERROR_INVALID_PARAMETER;
  if (*size <= name.size()) {
    *size = static_cast<DWORD>(name.size() + 1);
    return ERROR_MORE_DATA;
  }
  std::memcpy(out, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPSTR, LPDWORD, FILETIME*) {
  Session s;
  Path path;
  if (!RootPath(key, &path)) return ERROR_INVALID_HANDLE;
  Key* k = s.Find(path);
  if (!k) return ERROR_FILE_NOT_FOUND;
  // Indices follow creation order, which the file keeps. A loop from 0 therefore sees a stable
  // order as long as no other call changes the key between steps.
  if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  return CopyName(k->subkeys[index]->name, name, nameSize);
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize) {
  Session s;
  Path path;
  if (!RootPath(key, &path)) return ERROR_INVALID_HANDLE;
  Key* k = s.Find(path);
  if (!k) return ERROR_FILE_NOT_FOUND;
  if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& v = k->values[index];
  LONG rc = CopyName(v.name, name, nameSize);
  // A name that does not fit stops the call before the type or data are set.
  if (rc != ERROR_SUCCESS) return rc;
  if (type) *type = v.type;
  if (dataSize) {
    // Same size contract as RegQueryValueExA: without data, only the size is reported.
    if (data && *dataSize < v.data.size()) rc = ERROR_MORE_DATA;
    else if (data) std::memcpy(data, v.data.data(), v.data.size());
    *dataSize = static_cast<DWORD>(v.data.size());
  }
  return rc;
}

namespace winshim::testing {

namespace {
// Emits one line per value as "path | name = text", with the default value shown as "@" and the
// NUL of string types dropped. A key without values gets a bare path line, so empty keys still
// appear.
void Dump(const Key& key, const std::string& path, std::vector<std::string>* out) {
  for (const auto& v : key.values) {
    std::string text = v.data;
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && !text.empty() && text.back() == 0) text.pop_back();
    out->push_back(path + " | " + (v.name.empty() ? "@" : v.name) + " = " + text);
  }
  if (key.values.empty()) out->push_back(path);
  for (const auto& sub : key.subkeys) Dump(*sub, path + "\\" + sub->name, out);
}
}  // namespace

// keyPath is split like a sub key and looked up from the unnamed root, so it must begin with a
// hive name. An unknown path gives an empty list.
std::vector<std::string> DumpRegistry(const std::string& keyPath) {
  Session s;
  Path path;
  AppendSubPath(&path, keyPath.c_str());
  std::vector<std::string> out;
  if (Key* k = s.Find(path)) Dump(*k, keyPath, &out);
  return out;
}

}  // namespace winshim::testing
