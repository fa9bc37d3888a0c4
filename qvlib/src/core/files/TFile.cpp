/*
 * Opens a name as one of three backends and forwards every handle call to it. TFile::Open
 * translates the name, then its first character picks a pack entry ('@'), a registered memory
 * block ('&') or a disk file; a disk file opened for writing gets its parent folders made first.
 * TFile owns the backend and deletes it on Close. TFile and the flat File* functions answer 0, -1
 * or end-of-file when nothing is open. The memory and pack backends copy through CopyOut from a
 * pointer, a size and a clamped position, and the pack backend runs that copy under a guard
 * against pages lost from its mapping.
 */
#include "files/TFile.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "files/mapguard.h"
#include "files/pack.h"
#include "files/paths.h"
#include "winshim/fileapi.h"

namespace {

// Indexed by open mode; disk opens use only the first letter of each.
const char* const kModeStrings[6] = {"rb", "rt", "wb", "wt", "ab", "at"};

// Copies up to count bytes from src (avail bytes) to out; text mode drops CR bytes. Returns the
// bytes stored; *consumed gets the bytes taken from src.
int CopyOut(char* out, int count, const char* src, int avail, bool text, int* consumed) {
  if (!text) {
    int n = count < avail ? count : avail;
    if (n > 0) std::memcpy(out, src, static_cast<size_t>(n));
    *consumed = n;
    return n;
  }
  // Text mode skips CR bytes but still consumes them, so consumed can exceed the bytes stored. For
  // example, src "a\r\nb" with count 3 stores "a\nb" and consumes 4; callers advance their
  // position by consumed.
  int o = 0, i = 0;
  while (o < count && i < avail) {
    char c = src[i++];
    if (c != '\r') out[o++] = c;
  }
  *consumed = i;
  return o;
}

// CopyOut's arguments and results, for a copy run under a guard.
struct CopyJob {
  char* out;
  int count;
  const char* src;
  int avail;
  bool text;
  int consumed;
  int stored;
};

// Adapts CopyOut to the void* callback that RunGuardedMappedRead takes; the results come back
// through the job.
void RunCopyJob(void* job) {
  CopyJob* j = static_cast<CopyJob*>(job);
  j->stored = CopyOut(j->out, j->count, j->src, j->avail, j->text, &j->consumed);
}

// Decimal number behind the given marker character, or false.
bool NumberAfter(const char* s, char marker, unsigned long long* value) {
  const char* p = std::strchr(s, marker);
  if (!p) return false;
  // errno is cleared so that an out-of-range number (ERANGE) fails; no digits after the marker
  // give 0 and true.
  errno = 0;
  *value = std::strtoull(p + 1, nullptr, 10);
  return errno == 0;
}

// Takes a 64-bit position so that base plus offset cannot overflow, then pins it into [0, size].
int ClampPosition(long long pos, int size) {
  if (pos < 0) return 0;
  if (pos > size) return size;
  return static_cast<int>(pos);
}

}  // namespace

void MakeParentFolders(const str& path) {
  // Only the first data root the path lies below (the root text followed by '/') is used; a path
  // below neither root gets no folders.
  for (const str* root : {&GetUserDataRoot(), &GetCommonDataRoot()}) {
    if (root->IsEmpty()) continue;
    int rl = root->Length();
    if (std::strncmp(path.CStr(), root->CStr(), static_cast<size_t>(rl)) != 0 || path.CharAt(static_cast<unsigned>(rl)) != '/')
      continue;
    // Each '/' after the root's separator ends a folder prefix. With root "/d" and path
    // "/d/a/b/f.txt" this tries "/d/a", then "/d/a/b"; the last component is never created, and a
    // failed create is ignored.
    for (int i = path.FindChar('/', 0, static_cast<unsigned>(rl + 1)); i >= 0; i = path.FindChar('/', 0, static_cast<unsigned>(i + 1))) {
      str folder = path.Substr(0, i);
      if (::access(folder.CStr(), R_OK | W_OK) != 0) CreateDirectoryA(folder.CStr(), nullptr);
    }
    return;
  }
}

// ---- TDiskFileData ------------------------------------------------------------------------------

TDiskFileData::~TDiskFileData() { Close(); }

bool TDiskFileData::Open(const str& name, int mode) {
  Close();
  if (name.IsEmpty()) return false;
  // An out-of-range mode falls back to 1, text read. Only that mode sets text_, so "wt" and "at"
  // write bytes unchanged.
  if (mode < 0 || mode > 5) mode = 1;
  text_ = mode == 1;
  // Text reads are done in binary and drop CR bytes here, as the pack and memory backends do.
  const char* m = kModeStrings[mode];
  // Every mode opens with its first letter plus 'b', so stdio never translates line ends.
  char binary[3] = {m[0], 'b', 0};
  file_ = std::fopen(name.CStr(), binary);
  lastChar_ = -1;
  return file_ != nullptr;
}

void TDiskFileData::Close() {
  if (file_) std::fclose(file_);
  file_ = nullptr;
}

// Only the last byte of the latest Read can be pushed back, and only once, because lastChar_ is
// cleared.
void TDiskFileData::UngetChar() {
  if (file_ && lastChar_ >= 0) std::ungetc(lastChar_, file_);
  lastChar_ = -1;
}

void TDiskFileData::Seek(int offset, int origin) {
  if (!file_) return;
  // Origin 1 maps to the start and 2 to the end; any other value seeks from the current position.
  int whence = origin == 1 ? SEEK_SET : (origin == 2 ? SEEK_END : SEEK_CUR);
  std::fseek(file_, offset, whence);
}

int TDiskFileData::GetSize() {
  if (!file_) return 0;
  // Measures by seeking to the end and back, so the position is kept; sizes above INT_MAX clamp.
  long pos = std::ftell(file_);
  std::fseek(file_, 0, SEEK_END);
  long size = std::ftell(file_);
  std::fseek(file_, pos, SEEK_SET);
  return size < 0 ? 0 : (size > INT_MAX ? INT_MAX : static_cast<int>(size));
}

int TDiskFileData::Tell() {
  if (!file_) return -1;
  long pos = std::ftell(file_);
  return pos > INT_MAX ? INT_MAX : static_cast<int>(pos);
}

int TDiskFileData::Read(void* buffer, int count) {
  if (!file_ || count <= 0) return 0;
  char* out = static_cast<char*>(buffer);
  int got = 0;
  if (!text_) {
    got = static_cast<int>(std::fread(out, 1, static_cast<size_t>(count), file_));
  } else {
    // Text reads go byte by byte, so CR bytes are dropped while count bytes are still filled when
    // the file has them.
    while (got < count) {
      int c = std::fgetc(file_);
      if (c == EOF) break;
      if (c != '\r') out[got++] = static_cast<char>(c);
    }
  }
  if (got > 0) lastChar_ = static_cast<unsigned char>(out[got - 1]);
  return got;
}

int TDiskFileData::Write(const void* buffer, int count) {
  if (!file_ || count <= 0) return 0;
  return static_cast<int>(std::fwrite(buffer, 1, static_cast<size_t>(count), file_));
}

bool TDiskFileData::Eof() { return !file_ || std::feof(file_); }

// ---- TMemoryFile --------------------------------------------------------------------------------

bool TMemoryFile::Open(const str& name, int mode) {
  Close();
  mode_ = mode;
  // Read-only: modes 2 to 5 fail. The address is the decimal number after '&', and parsing stops
  // at the comma. A zero or overflowing address, a missing size after ',' or a size above INT_MAX
  // also fail.
  if (mode >= 2) return false;
  const char* s = name.CStr();
  if (s[0] != '&') return false;
  errno = 0;
  unsigned long long address = std::strtoull(s + 1, nullptr, 10);
  unsigned long long size = 0;
  if (errno != 0 || address == 0 || !NumberAfter(s, ',', &size) || size > INT_MAX) return false;
  data_ = reinterpret_cast<const char*>(static_cast<uintptr_t>(address));
  size_ = static_cast<int>(size);
  position_ = 0;
  return true;
}

void TMemoryFile::Close() {
  data_ = nullptr;
  size_ = 0;
  position_ = 0;
}

// Steps the position back one byte; at 0 it stays at 0.
void TMemoryFile::UngetChar() { Seek(-1, 0); }

void TMemoryFile::Seek(int offset, int origin) {
  long long base = origin == 1 ? 0 : (origin == 2 ? size_ : position_);
  position_ = ClampPosition(base + offset, size_);
}

int TMemoryFile::Read(void* buffer, int count) {
  if (!data_ || count <= 0) return 0;
  int consumed = 0;
  // At the end avail is 0 and nothing is copied; text mode is mode 1.
  int stored = CopyOut(static_cast<char*>(buffer), count, data_ + position_, size_ - position_, mode_ == 1, &consumed);
  position_ += consumed;
  return stored;
}

// ---- TFlatFileMap -------------------------------------------------------------------------------

bool TFlatFileMap::Open(const str& name, int mode) {
  Close();
  const char* s = name.CStr();
  if (s[0] != '@') return false;
  // The slot is the decimal number after '@'; parsing stops at ':'.
  long long slot = std::strtoll(s + 1, nullptr, 10);
  std::vector<TFileMapHandler>& packs = GetPackTable();
  if (slot < 0 || slot >= static_cast<long long>(packs.size())) return false;
  const TFileMapHandler& pack = packs[static_cast<size_t>(slot)];
  std::shared_ptr<TFileMapData> mapping = pack.GetMapping();
  if (!mapping || !mapping->GetView()) {
    LogPrintf("error reading %s from flat file", s);
    return false;
  }
  // Pack entries are read-only, like memory files.
  if (mode >= 2) return false;
  unsigned long long offset = 0, size = 0;
  if (!NumberAfter(s, ':', &offset) || !NumberAfter(s, ',', &size)) return false;
  // Written as a subtraction so that offset plus size cannot overflow. In a 100-byte mapping,
  // offset 90 and size 20 fail, since 20 > 100 - 90.
  if (size > INT_MAX || offset > mapping->GetSize() || size > mapping->GetSize() - offset) {
    LogPrintf("error reading %s from flat file", s);  // no read may leave the mapped view
    return false;
  }
  // Holding the shared mapping keeps data_ valid until Close resets it.
  mapping_ = mapping;
  name_ = name;
  data_ = reinterpret_cast<const char*>(mapping->GetView()) + offset;
  mode_ = mode;
  size_ = static_cast<int>(size);
  position_ = 0;
  eof_ = false;
  return true;
}

void TFlatFileMap::Close() {
  data_ = nullptr;
  size_ = 0;
  position_ = 0;
  eof_ = true;
  mapping_.reset();
}

void TFlatFileMap::UngetChar() {
  Seek(-1, 0);
  eof_ = false;
}

void TFlatFileMap::Seek(int offset, int origin) {
  long long base = origin == 1 ? 0 : (origin == 2 ? size_ : position_);
  long long want = base + offset;
  position_ = ClampPosition(want, size_);
  // A seek beyond the end is clamped to size but leaves eof_ as it was; a target inside the entry
  // clears it.
  if (want <= size_) eof_ = false;
}

int TFlatFileMap::Read(void* buffer, int count) {
  if (!data_ || count <= 0) return 0;
  // A request reaching past the end sets eof_ and is cut short: size 10, position 8 and count 5
  // read 2 bytes.
  if (static_cast<long long>(count) + position_ > size_) {
    eof_ = true;
    count = size_ - position_;
  }
  if (count <= 0) return 0;
  // A pack truncated under its mapping loses the pages behind its new end (touching one raises a
  // bus error, which the guard turns into a failed copy) and reads as zeros up to the end of its new
  // last page; so the bytes count only when the file still holds them after the copy.
  CopyJob job{static_cast<char*>(buffer), count, data_ + position_, size_ - position_, mode_ == 1, 0, 0};
  // The copy's offset within the mapped view, for StillHolds. The guard covers every remaining
  // byte of the entry, not just count.
  size_t at = static_cast<size_t>(job.src - reinterpret_cast<const char*>(mapping_->GetView()));
  if (!RunGuardedMappedRead(job.src, static_cast<size_t>(job.avail), RunCopyJob, &job) ||
      !mapping_->StillHolds(at, static_cast<size_t>(job.consumed))) {
    LogPrintf("error reading %s from flat file", name_.CStr());
    // On a failed or lost copy the position stays, nothing counts as read, and the entry reads as
    // ended.
    eof_ = true;
    return 0;
  }
  // Advances by the bytes consumed, which in text mode include dropped CR bytes.
  position_ += job.consumed;
  return job.stored;
}

// ---- TFile --------------------------------------------------------------------------------------

TFile::~TFile() { Close(); }

bool TFile::Open(const str& name, int mode) {
  Close();
  // The second argument is true for the read modes 0 and 1.
  str path = TranslatePath(name, mode < 2);
  if (path.IsEmpty()) return false;
  TFileData* data;
  char first = path.CharAt(0);
  if (first == '@') {
    data = new TFlatFileMap();
  } else if (first == '&') {
    data = new TMemoryFile();
  } else {
    if (mode >= 2 && mode <= 5) MakeParentFolders(path);
    data = new TDiskFileData();
  }
  // A backend that fails to open is deleted and data_ stays null, so IsOpen is false.
  if (!data->Open(path, mode)) {
    delete data;
    return false;
  }
  data_ = data;
  return true;
}

void TFile::Close() {
  delete data_;
  data_ = nullptr;
}

void TFile::Seek(int offset, int origin) {
  if (data_) data_->Seek(offset, origin);
}
int TFile::GetSize() { return data_ ? data_->GetSize() : 0; }
int TFile::Tell() { return data_ ? data_->Tell() : -1; }
int TFile::Read(void* buffer, int count) { return data_ ? data_->Read(buffer, count) : 0; }
int TFile::Write(const void* buffer, int count) { return data_ ? data_->Write(buffer, count) : 0; }
bool TFile::Eof() { return data_ ? data_->Eof() : true; }
void TFile::UngetChar() {
  if (data_) data_->UngetChar();
}

// ---- flat functions -----------------------------------------------------------------------------

TFile* FileOpen(const str& name, int mode) {
  // The caller owns the handle and releases it with FileClose; the result is null when the open
  // fails.
  TFile* f = new TFile();
  if (!f->Open(name, mode)) {
    delete f;
    return nullptr;
  }
  return f;
}

void FileClose(TFile* file) { delete file; }
void FileSeek(TFile* file, int offset, int origin) {
  if (file) file->Seek(offset, origin);
}
int FileTell(TFile* file) { return file ? file->Tell() : -1; }
int FileRead(TFile* file, void* buffer, int count) { return file ? file->Read(buffer, count) : 0; }
int FileWrite(TFile* file, const void* buffer, int count) { return file ? file->Write(buffer, count) : 0; }
int FileEof(TFile* file) { return !file || file->Eof() ? 1 : 0; }

int FileGetChar(TFile* file) {
  // Eof is checked first. A memory file reports it exactly at its size, so no read is tried there.
  if (FileEof(file)) return -1;
  unsigned char c;
  return file->Read(&c, 1) == 1 ? c : -1;
}

void FileUngetChar(TFile* file) {
  if (file) file->UngetChar();
}

// Reports only a null or unopened handle, not read or write failures.
int FileError(TFile* file) { return !file || !file->IsOpen() ? 1 : 0; }

char* FileGetLine(TFile* file, char* buffer, int size) {
  if (!buffer || size <= 0) return nullptr;
  int n = 0;
  // Stops after size - 1 bytes, after an LF or CR (which is kept), or when a read fails. With size
  // 8 and the line "abcdefghij\n", buffer gets "abcdefg".
  while (n < size - 1) {
    char c;
    if (FileRead(file, &c, 1) != 1) break;
    buffer[n++] = c;
    if (c == '\n' || c == '\r') break;
  }
  buffer[n] = 0;
  // Returns the address of the terminating NUL, not buffer. A memory file is at its end as soon as
  // its last byte is read, so even a last line ending in LF returns null there; a disk file
  // reports the end only after a read has failed.
  return FileEof(file) ? nullptr : buffer + n;
}

void RegisterMemoryFile(const str& name, const void* data, int size) {
  str key = PathKey(name);
  if (!data) {
    GetPathTable().erase(key);
    return;
  }
  // Address and size are written in decimal, a negative size as 0, in the form TMemoryFile::Open
  // parses.
  GetPathTable()[key] = str::Format("&%llu,%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)),
                                    static_cast<unsigned long long>(size < 0 ? 0 : size));
}
