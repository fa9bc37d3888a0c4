#include "files/savefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

bool WriteWhole(const std::string& path, const void* bytes, size_t size) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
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

// Makes the rename itself durable.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool SaveFileReplacing(const str& name, const void* bytes, size_t size, const char* what) {
  str location = TranslatePath(name, false);
  // '@' and '&' mark places inside packs, which are never written.
  if (location.IsEmpty() || location.CharAt(0) == '@' || location.CharAt(0) == '&') {
    LogPrintf("Cannot save %s: no writable location", name.CStr());
    return false;
  }
  MakeParentFolders(location);
  std::string path = location.CStr();
  size_t slash = path.rfind('/');
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string temp = path + ".tmp";

  if (!WriteWhole(temp, bytes, size) || !ReadBackEquals(temp, bytes, size)) {
    LogPrintf("Failed to write %s; the previous %s are kept", temp.c_str(), what);
    ::unlink(temp.c_str());
    return false;
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    LogPrintf("Failed to replace %s; the previous %s are kept", path.c_str(), what);
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}
