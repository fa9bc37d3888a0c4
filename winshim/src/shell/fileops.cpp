// Shell file operations: deleting folder trees. Links are removed, never followed.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>

#include "kernel/object.h"
#include "winshim/kernel.h"
#include "winshim/shellapi.h"
#include "winshim/testing.h"

namespace {

// Number of upcoming SHFileOperationA calls to refuse, set through FailFileOperations; a negative
// value refuses every call until it is reset.
std::atomic<int> gFailures{0};

// Removes the entry name inside the folder dirFd, with everything below it.
bool RemoveAt(int dirFd, const char* name, int depth) {
  // With flags 0, unlinkat removes any non-folder entry, a symbolic link included, without
  // touching its target, and a name that is already gone counts as removed. A folder makes it fail
  // with EISDIR or EPERM, which leads on to emptying the folder; the depth cap of 256 bounds the
  // recursion.
  if (unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return true;
  if ((errno != EISDIR && errno != EPERM) || depth > 256) return false;
  // O_NOFOLLOW makes this fail if the name is now a link, so the walk never descends into a link's
  // target.
  int fd = openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = fdopendir(fd);
  if (!dir) {
    close(fd);
    return false;
  }
  bool ok = true;
  while (dirent* e = readdir(dir)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // The call comes before "&& ok" so that one failed child still lets its siblings be removed.
    ok = RemoveAt(fd, e->d_name, depth + 1) && ok;
  }
  closedir(dir);
  return ok && (unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

}  // namespace

namespace winshim::testing {
void FailFileOperations(int count) { gFailures = count; }
}  // namespace winshim::testing

int SHFileOperationA(SHFILEOPSTRUCTA* op) {
  if (!op || !op->pFrom) return ERROR_INVALID_PARAMETER;
  op->fAnyOperationsAborted = FALSE;
  if (op->wFunc != FO_DELETE) return ERROR_NOT_SUPPORTED;
  // A positive count is lowered by one before the call is refused, and a failed compare-exchange
  // reloads n and retries. With a count of 2, the first two calls fail and the third runs.
  for (int n = gFailures.load(); n != 0;) {
    if (n < 0 || gFailures.compare_exchange_weak(n, n - 1)) return ERROR_ACCESS_DENIED;
  }
  int result = 0;
  // The source list: NUL-terminated paths, ended by an empty one.
  for (const char* from = op->pFrom; *from; from += std::strlen(from) + 1) {
    std::string path = winshim::NativePath(from);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Trailing slashes are trimmed first, so "/tmp/x//" becomes "/tmp/x", and a path made only of
    // slashes becomes "/" and is refused. The loop goes on, and result ends as the last error
    // seen.
    if (path.empty() || path == "/") {
      result = ERROR_ACCESS_DENIED;
      continue;
    }
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) {
      result = ERROR_FILE_NOT_FOUND;
      continue;
    }
    if (!RemoveAt(AT_FDCWD, path.c_str(), 0)) result = ERROR_ACCESS_DENIED;
  }
  return result;
}
