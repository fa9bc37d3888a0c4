/*
 * Implements a read-only part of the Win32 file API over POSIX: opening existing files for
 * reading, mapping them through mmap and listing folders through readdir. Every path first goes
 * through NativePath. Handles are kernel objects from NewHandle, looked up by type, and each
 * object closes its descriptor or directory when its last reference goes. A mapping duplicates the
 * file's descriptor so its views stay valid after the file handle closes, and each view's length
 * is kept in a table so UnmapViewOfFile can hand it to munmap. Failures set the last error from
 * errno through one translation.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/object.h"
#include "winshim/fileapi.h"
#include "winshim/kernel.h"

namespace {

using winshim::KernelObject;

// Unlisted errno values fall back to ERROR_INVALID_FUNCTION; callers that know ENOENT means a
// missing folder map it to ERROR_PATH_NOT_FOUND themselves.
DWORD ErrorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG:
    case EINVAL: return ERROR_INVALID_PARAMETER;
    default: return ERROR_INVALID_FUNCTION;
  }
}

struct FileObject : KernelObject {
  int fd = -1;
  ~FileObject() override {
    if (fd >= 0) ::close(fd);
  }
};

// The mapping keeps its own descriptor so that it outlives a closed file handle, as on Windows.
struct MappingObject : KernelObject {
  int fd = -1;
  // Bytes the mapping covers, at most the file's size when the mapping was created.
  size_t size = 0;
  ~MappingObject() override {
    if (fd >= 0) ::close(fd);
  }
};

struct FindObject : KernelObject {
  DIR* dir = nullptr;
  // The folder as opened, joined with each entry's name to stat it.
  std::string folder;
  ~FindObject() override {
    if (dir) ::closedir(dir);
  }
};

// Mapped views and their lengths, for UnmapViewOfFile.
std::mutex gViewMutex;
// Start address of each view to its length, guarded by gViewMutex; never destroyed.
std::map<const void*, size_t>& Views() {
  static auto* views = new std::map<const void*, size_t>();
  return *views;
}

// Reads entries until one fits the record; false at the end of the folder or on a read error.
// Entries come in readdir's order, including any dot entries it gives.
bool FillFindData(FindObject& f, LPWIN32_FIND_DATAA data) {
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(f.dir);
    if (!e) return false;
    size_t len = std::strlen(e->d_name);
    // A name of MAX_PATH bytes or more would overflow cFileName once its terminator is added, so
    // it is skipped.
    if (len >= MAX_PATH) continue;  // not representable in the record
    std::memset(data, 0, sizeof *data);
    std::memcpy(data->cFileName, e->d_name, len + 1);
    std::string full = f.folder;
    full += '/';
    full += e->d_name;
    struct stat st {};
    // Symbolic links are reported as what they point to, and marked as reparse points so that
    // folder walkers can decline to follow them.
    bool isDir = false;
    // When lstat fails the entry is still returned, with zero size and only the normal attribute.
    if (::lstat(full.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        struct stat target {};
        // A dangling link keeps lstat's own result: not a folder, the link's own size, still
        // marked as a reparse point.
        if (::stat(full.c_str(), &target) == 0) {
          isDir = S_ISDIR(target.st_mode);
          st = target;
        }
        data->dwReserved0 = 0xA000000Cu;  // IO_REPARSE_TAG_SYMLINK
        data->dwFileAttributes |= 0x400;   // FILE_ATTRIBUTE_REPARSE_POINT
      } else {
        isDir = S_ISDIR(st.st_mode);
      }
      // The size is split into 32-bit halves: 5 GiB (0x140000000) gives high 1 and low 0x40000000;
      // folders report 0.
      uint64_t size = isDir ? 0 : static_cast<uint64_t>(st.st_size);
      data->nFileSizeLow = static_cast<DWORD>(size);
      data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    }
    data->dwFileAttributes |= isDir ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
    return true;
  }
}

}  // namespace

HANDLE CreateFileA(LPCSTR fileName, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD creationDisposition,
                   DWORD, HANDLE) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  // Any access bit besides GENERIC_READ or any disposition but OPEN_EXISTING is refused before the
  // file system is touched; share mode, flags and template are ignored.
  if ((access & ~GENERIC_READ) != 0 || creationDisposition != OPEN_EXISTING) {
    // Only what the engine needs: reading existing files.
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = winshim::NativePath(fileName);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);  // a folder cannot be opened as a file
    return INVALID_HANDLE_VALUE;
  }
  auto obj = std::make_shared<FileObject>();
  obj->fd = fd;
  // Success clears the last error explicitly.
  SetLastError(ERROR_SUCCESS);
  return winshim::NewHandle(obj);
}

// Returns the low 32 bits and stores the high ones only when sizeHigh is given, so a file of 4 GiB
// plus 1 byte reads as 1 without it.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  auto f = winshim::LookupHandleAs<FileObject>(file);
  struct stat st {};
  if (!f || ::fstat(f->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  return static_cast<DWORD>(size);
}

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maxSizeHigh, DWORD maxSizeLow,
                          LPCSTR name) {
  auto f = winshim::LookupHandleAs<FileObject>(file);
  if (!f) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Only the low protection byte is checked, so flags in the higher bits pass; named mappings are
  // refused.
  if ((protect & 0xFF) != PAGE_READONLY || name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(f->fd, &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  uint64_t fileSize = static_cast<uint64_t>(st.st_size);
  // A requested size of 0 means the whole file, so an empty file with no size given reaches the
  // check below.
  uint64_t want = (static_cast<uint64_t>(maxSizeHigh) << 32) | maxSizeLow;
  if (want == 0) want = fileSize;
  if (want == 0) {
    SetLastError(ERROR_FILE_INVALID);  // an empty file cannot be mapped
    return nullptr;
  }
  if (want > fileSize) {
    SetLastError(ERROR_ACCESS_DENIED);  // a read-only mapping cannot grow the file
    return nullptr;
  }
  // Duplicated so that closing the file handle leaves the descriptor this mapping maps from open.
  int fd = ::dup(f->fd);
  if (fd < 0) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  auto m = std::make_shared<MappingObject>();
  m->fd = fd;
  m->size = static_cast<size_t>(want);
  SetLastError(ERROR_SUCCESS);
  return winshim::NewHandle(m);
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto m = winshim::LookupHandleAs<MappingObject>(mapping);
  if (!m) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (access != FILE_MAP_READ) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  long page = ::sysconf(_SC_PAGESIZE);
  // The offset must be a multiple of the page size (4096 when sysconf gives none) and lie inside
  // the mapping.
  if (offset % static_cast<uint64_t>(page > 0 ? page : 4096) != 0 || offset >= m->size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Zero bytes means the rest of the mapping: a mapping of 10000 bytes viewed at offset 4096 gives
  // 5904 bytes.
  size_t len = bytes ? bytes : static_cast<size_t>(m->size - offset);
  if (len > m->size - offset) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  void* view = ::mmap(nullptr, len, PROT_READ, MAP_PRIVATE, m->fd, static_cast<off_t>(offset));
  if (view == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gViewMutex);
  // Keyed by the start address, so only the exact pointer returned here can be unmapped.
  Views()[view] = len;
  SetLastError(ERROR_SUCCESS);
  return view;
}

BOOL UnmapViewOfFile(LPCVOID view) {
  size_t len = 0;
  {
    std::lock_guard<std::mutex> lock(gViewMutex);
    auto it = Views().find(view);
    if (it == Views().end()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    // The entry leaves the table under the lock; munmap runs after the lock is released.
    len = it->second;
    Views().erase(it);
  }
  ::munmap(const_cast<void*>(view), len);
  return TRUE;
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern || !data) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string p = winshim::NativePath(pattern);
  // Only "everything in a folder" patterns: "dir/*", "dir/*.*" or "*".
  std::string folder;
  // A bare "*" or "*.*" lists the current folder; any other pattern needs a folder part followed
  // by one of those two masks.
  if (p == "*" || p == "*.*") {
    folder = ".";
  } else {
    size_t slash = p.rfind('/');
    std::string mask = slash == std::string::npos ? p : p.substr(slash + 1);
    if (slash == std::string::npos || (mask != "*" && mask != "*.*")) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
    }
    folder = p.substr(0, slash);
    if (folder.empty()) folder.push_back('/');
  }
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto f = std::make_shared<FindObject>();
  f->dir = dir;
  f->folder = folder;
  // When the folder yields no entry the handle is never made and the directory closes with the
  // object.
  if (!FillFindData(*f, data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return winshim::NewHandle(f);
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  auto f = winshim::LookupHandleAs<FindObject>(find);
  if (!f || !data) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!FillFindData(*f, data)) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  // The type check keeps a handle of another kind from being closed as a search.
  if (!winshim::LookupHandleAs<FindObject>(find)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return CloseHandle(find);
}

DWORD GetFullPathNameA(LPCSTR fileName, DWORD bufferLength, LPSTR buffer, LPSTR* filePart) {
  if (!fileName || !*fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string p = winshim::NativePath(fileName);
  std::string full;
  if (p[0] != '/') {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) {
      SetLastError(ErrorFromErrno(errno));
      return 0;
    }
    full = cwd;
    full += '/';
    full += p;
  } else {
    full = p;
  }
  // Resolve "." and ".." lexically, collapse repeated separators, keep a trailing one.
  bool trailing = full.size() > 1 && full.back() == '/';
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < full.size()) {
    size_t j = full.find('/', i);
    if (j == std::string::npos) j = full.size();
    std::string part = full.substr(i, j - i);
    // A ".." at the root stays at the root.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& part : parts) {
    out += '/';
    out += part;
  }
  if (out.empty()) out.push_back('/');
  else if (trailing) out.push_back('/');
  // With a null or too small buffer nothing is written and the size needed including the
  // terminator is returned; on success the length without it: "/tmp" needs 5, and with a buffer of
  // 5 it copies and returns 4.
  if (out.size() + 1 > bufferLength || !buffer) return static_cast<DWORD>(out.size() + 1);
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  // filePart points at the last component in buffer; it is null for a trailing separator or the
  // bare root.
  if (filePart) {
    size_t slash = out.rfind('/');
    *filePart = (trailing || slash + 1 >= out.size()) ? nullptr : buffer + slash + 1;
  }
  return static_cast<DWORD>(out.size());
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  std::string p = winshim::NativePath(path);
  // Created with mode 0755 before the process umask applies; an existing path fails with
  // ERROR_ALREADY_EXISTS.
  if (::mkdir(p.c_str(), 0755) != 0) {
    SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetFileAttributesA(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string p = winshim::NativePath(fileName);
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) {
    SetLastError(ErrorFromErrno(errno));
    return INVALID_FILE_ATTRIBUTES;
  }
  // A writable file reads as FILE_ATTRIBUTE_NORMAL; a folder the process cannot write reads as
  // directory plus read-only.
  DWORD attrs = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : 0;
  if (::access(p.c_str(), W_OK) != 0) attrs |= FILE_ATTRIBUTE_READONLY;
  return attrs ? attrs : FILE_ATTRIBUTE_NORMAL;
}
