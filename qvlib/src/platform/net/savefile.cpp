/*
 * Implements SaveFileReplacing with POSIX calls. The bytes go to "<path>.tmp" through WriteAll
 * with fsync, are read back with ReadBackEquals, and the file is renamed over the target only if
 * it matches. The folder is then synced so the rename itself survives a crash. The test hook in
 * netseam can stop the sequence just before the rename.
 */
#include "net/savefile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "net/netseams.h"

namespace {

bool WriteAll(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    // A signal interruption is retried; a write of 0 bytes counts as failure so the loop cannot
    // spin.
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReadBackEquals(const std::string& path, const void* bytes, size_t size) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte more than expected is read, so a file longer than size shows up as a mismatch.
  std::vector<unsigned char> back(size + 1);
  size_t got = 0;
  for (;;) {
    ssize_t r = read(fd, back.data() + got, back.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
    if (got == back.size()) break;
  }
  close(fd);
  return got == size && (size == 0 || memcmp(back.data(), bytes, size) == 0);
}

void SyncFolder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool SaveFileReplacing(const str& name, const void* bytes, size_t size) {
  str location = TranslatePath(name, false);
  if (location.IsEmpty()) return false;
  std::string path = location.CStr();
  size_t slash = path.rfind('/');
  // "/a/b.dat" gives "/a", "/b.dat" gives "/", and a bare name gives ".".
  std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  mkdir(folder.c_str(), 0700);  // missing folder: one level is created, as for any write
  std::string temp = path + ".tmp";

  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, static_cast<const unsigned char*>(bytes), size) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  ok = ok && ReadBackEquals(temp, bytes, size);
  // The temporary is kept on purpose, so tests see what LoadScores' cleanup must handle.
  if (ok && netseam::WriteInterrupted("before-rename")) return false;  // left as a crash would leave it
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // On any failure the temporary is removed and the old file is left untouched.
    unlink(temp.c_str());
    return false;
  }
  SyncFolder(folder);
  return true;
}
