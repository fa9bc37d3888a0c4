#include "files/savefile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/log.h"
#include "files/TFile.h"
#include "files/paths.h"

namespace {

bool WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Temporaries are "<file>.tmp.<pid>.XXXXXX": each save has its own, so processes saving the same
// file at once never write into each other's, and the pid tells whose a leftover one was.
const char kTempMark[] = ".tmp.";

// Writes the bytes to a new temporary beside path; its name goes to *temp.
bool WriteTemporary(const std::string& path, const void* bytes, size_t size, std::string* temp) {
  std::string name = path + kTempMark + std::to_string(::getpid()) + ".XXXXXX";
  std::vector<char> tmpl(name.begin(), name.end());
  tmpl.push_back('\0');
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  *temp = tmpl.data();
  ::fchmod(fd, 0644);
  bool ok = WriteAll(fd, static_cast<const unsigned char*>(bytes), size) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

bool ReadBackEquals(const std::string& path, const void* bytes, size_t size) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> back(size + 1);  // one more byte to notice a longer file
  size_t got = 0;
  for (;;) {
    ssize_t r = ::read(fd, back.data() + got, back.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
    if (got == back.size()) break;
  }
  ::close(fd);
  return got == size && (size == 0 || std::memcmp(back.data(), bytes, size) == 0);
}

// Disk path of a file-layer name that saves may write, or empty.
std::string WritableLocation(const str& name) {
  str location = TranslatePath(name, false);
  // '@' and '&' mark places inside packs, which are never written.
  if (location.IsEmpty() || location.CharAt(0) == '@' || location.CharAt(0) == '&') return std::string();
  return location.CStr();
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// Keeps the file about to be replaced as the previous generation: a hard link, so the old bytes
// stay exactly as they were and nothing is copied.
void KeepPreviousGeneration(const std::string& path) {
  std::string bak = path + ".bak";
  if (::access(path.c_str(), F_OK) != 0) return;  // nothing to keep: the old .bak stays
  ::unlink(bak.c_str());
  if (::link(path.c_str(), bak.c_str()) != 0 && errno != EEXIST)
    LogPrintf("Could not keep %s as the previous generation", path.c_str());
}

// Makes the rename itself durable.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool SaveFileReplacing(const str& name, const void* bytes, size_t size, const char* what) {
  std::string path = WritableLocation(name);
  if (path.empty()) {
    LogPrintf("Cannot save %s: no writable location", name.CStr());
    return false;
  }
  MakeParentFolders(str(path.c_str()));
  std::string folder = FolderOf(path);
  std::string temp;

  if (!WriteTemporary(path, bytes, size, &temp) || !ReadBackEquals(temp, bytes, size)) {
    LogPrintf("Failed to write %s; the previous %s are kept", temp.empty() ? (path + kTempMark).c_str() : temp.c_str(),
              what);
    if (!temp.empty()) ::unlink(temp.c_str());
    return false;
  }
  KeepPreviousGeneration(path);
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    LogPrintf("Failed to replace %s; the previous %s are kept", path.c_str(), what);
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}

str BackupFileName(const str& name) { return name + ".bak"; }

bool SetDamagedFileAside(const str& name, const char* what) {
  std::string path = WritableLocation(name);
  if (path.empty() || ::access(path.c_str(), F_OK) != 0) return false;
  for (int n = 0; n < 10; ++n) {
    std::string bad = path + ".bad" + (n ? std::to_string(n) : std::string());
    // link, not rename: it never replaces an earlier damaged file, except the last one when all
    // ten are taken, so that the damaged file never becomes the previous generation of a save.
    bool moved = n < 9 ? ::link(path.c_str(), bad.c_str()) == 0 && ::unlink(path.c_str()) == 0
                       : std::rename(path.c_str(), bad.c_str()) == 0;
    if (!moved) {
      if (n < 9 && errno == EEXIST) continue;
      break;
    }
    LogPrintf("The damaged %s are kept as %s", what, bad.c_str());
    return true;
  }
  LogPrintf("The damaged %s could not be kept aside; they stay in %s", what, path.c_str());
  return false;
}

void RemoveLeftoverTemporaries(const str& name) {
  std::string path = WritableLocation(name);
  if (path.empty()) return;
  std::string folder = FolderOf(path);
  size_t slash = path.rfind('/');
  std::string prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + kTempMark;
  // "<file>.tmp" is the one name all saves shared before each had its own.
  std::string shared = prefix.substr(0, prefix.size() - 1);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    if (shared != e->d_name) {
      if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) != 0) continue;
      char* end = nullptr;
      long pid = std::strtol(e->d_name + prefix.size(), &end, 10);
      if (end == e->d_name + prefix.size() || *end != '.' || pid <= 0) continue;
      // A live process (another copy of the game saving right now) keeps its temporary.
      if (pid == ::getpid() || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH) continue;
    }
    std::string leftover = folder + "/" + e->d_name;
    if (::unlink(leftover.c_str()) == 0) LogPrintf("Removed the leftover temporary file %s", leftover.c_str());
  }
  ::closedir(dir);
}
