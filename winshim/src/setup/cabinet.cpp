// Cabinet iteration over libmspack.
#include <fcntl.h>
#include <mspack.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "kernel/object.h"
#include "winshim/kernel.h"
#include "winshim/setupapi.h"

namespace {

constexpr DWORD kErrorCancelled = 1223;
constexpr DWORD kErrorInvalidData = 13;

// A name in the cabinet that stays below whatever folder it is unpacked into.
bool StaysInside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find(':') != std::string::npos) return false;
  size_t start = 0;
  for (;;) {
    size_t end = name.find('/', start);
    std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part == ".." || part.empty()) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

bool IsProgram(const std::string& path) {
  return path.size() >= 4 && strcasecmp(path.c_str() + path.size() - 4, ".exe") == 0;
}

// Makes the target a fresh regular file with its final mode before the library writes into it, so
// that it is never readable by others and never a link to somewhere else.
bool PrepareTarget(const std::string& path) {
  const mode_t mode = IsProgram(path) ? 0700 : 0600;
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return false;
  const bool ok = fchmod(fd, mode) == 0;
  close(fd);
  return ok;
}

struct Decompressor {
  mscab_decompressor* d = mspack_create_cab_decompressor(nullptr);
  mscabd_cabinet* cab = nullptr;
  ~Decompressor() {
    if (d && cab) d->close(d, cab);
    if (d) mspack_destroy_cab_decompressor(d);
  }
};

}  // namespace

BOOL SetupIterateCabinetA(LPCSTR cabinetFile, DWORD, PSP_FILE_CALLBACK_A callback, LPVOID context) {
  if (!cabinetFile || !callback) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Decompressor dec;
  if (!dec.d) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  const std::string cabPath = winshim::NativePath(cabinetFile);
  dec.cab = dec.d->open(dec.d, const_cast<char*>(cabPath.c_str()));
  if (!dec.cab) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  for (mscabd_file* f = dec.cab->files; f; f = f->next) {
    std::string name = winshim::NativePath(f->filename);
    if (!StaysInside(name)) continue;
    FILE_IN_CABINET_INFO_A info{};
    std::string wire = f->filename;  // the cabinet's own form, with backslashes
    for (char& c : wire)
      if (c == '/') c = '\\';
    info.NameInCabinet = wire.c_str();
    info.FileSize = f->length;
    info.DosDate = static_cast<WORD>(((f->date_y - 1980) << 9) | (f->date_m << 5) | f->date_d);
    info.DosTime = static_cast<WORD>((f->time_h << 11) | (f->time_m << 5) | (f->time_s / 2));
    info.DosAttribs = static_cast<WORD>(f->attribs & 0x27);
    const UINT op = callback(context, SPFILENOTIFY_FILEINCABINET, reinterpret_cast<UINT_PTR>(&info),
                             reinterpret_cast<UINT_PTR>(cabinetFile));
    if (op == FILEOP_ABORT) {
      SetLastError(kErrorCancelled);
      return FALSE;
    }
    if (op != FILEOP_DOCOPY) continue;
    info.FullTargetName[MAX_PATH - 1] = 0;
    const std::string target = winshim::NativePath(info.FullTargetName);
    if (target.empty() || !PrepareTarget(target)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (dec.d->extract(dec.d, f, const_cast<char*>(target.c_str())) != MSPACK_ERR_OK) {
      unlink(target.c_str());  // never leave a partial file behind, least of all a program
      SetLastError(kErrorInvalidData);
      return FALSE;
    }
  }
  return TRUE;
}
