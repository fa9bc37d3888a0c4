/*
 * Mounts QVPK packs and serves their bytes from read-only mappings. MountPack reads the header and
 * entry table through TFile, checks each entry's name, bounds and uniqueness, and writes
 * "@slot:offset,size" into the path table. It then maps the whole pack with a fresh
 * TFileMapHandler and stores it in that slot of the process-wide pack table. Copies of a handler
 * share one TFileMapData through a shared_ptr, so remounting swaps the slot's mapping while
 * readers that took GetMapping keep the old view alive.
 */
#include "files/pack.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "base/log.h"
#include "files/TFile.h"
#include "files/TFolderIterator.h"
#include "winshim/fileapi.h"

TFileMapData::~TFileMapData() { Close(); }

// Releases in reverse order of acquisition and nulls every member, so a second Close does nothing
// and Open can start with one.
void TFileMapData::Close() {
  if (view_) UnmapViewOfFile(view_);
  if (mappingHandle_) CloseHandle(mappingHandle_);
  if (fileHandle_) CloseHandle(fileHandle_);
  view_ = nullptr;
  mappingHandle_ = nullptr;
  fileHandle_ = nullptr;
  size_ = 0;
}

bool TFileMapData::Open(const str& name) {
  Close();
  // A leading "::" is dropped, so "::assets/a.qvp" opens "assets/a.qvp" resolved against the
  // current directory.
  str path = std::strncmp(name.CStr(), "::", 2) == 0 ? name.Substr(2) : name;
  str full = GetFullPath(path.CStr());
  if (full.IsEmpty()) return false;
  HANDLE file = CreateFileA(full.CStr(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  fileHandle_ = file;
  DWORD high = 0;
  DWORD low = GetFileSize(file, &high);
  // Sizes 0, 0 map the file at its current length; the size read above is only checked below, so
  // one Close covers every failure.
  mappingHandle_ = CreateFileMappingA(file, nullptr, PAGE_READONLY | SEC_COMMIT, 0, 0, nullptr);
  if (mappingHandle_) view_ = static_cast<const uint8_t*>(MapViewOfFile(mappingHandle_, FILE_MAP_READ, 0, 0, 0));
  if (!view_ || low == INVALID_FILE_SIZE) {
    Close();
    return false;
  }
  // The two words combine as high * 2^32 + low, e.g. high 1 and low 16 give 4294967312.
  size_ = static_cast<size_t>((static_cast<uint64_t>(high) << 32) | low);
  return true;
}

bool TFileMapData::StillHolds(size_t offset, size_t count) const {
  // Written as count > size_ - offset so the sum cannot wrap: size 100, offset 90, count 20 fails
  // since 20 > 10. Only then is the file's current size asked for, as it may have shrunk since
  // mapping.
  if (!fileHandle_ || offset > size_ || count > size_ - offset) return false;
  DWORD high = 0;
  DWORD low = GetFileSize(fileHandle_, &high);
  if (low == INVALID_FILE_SIZE) return false;
  uint64_t now = (static_cast<uint64_t>(high) << 32) | low;
  return offset + count <= now;
}

TFileMapHandler::TFileMapHandler() : mapping_(std::make_shared<TFileMapData>()) {}

bool TFileMapHandler::Open(const str& name) {
  packName_ = name;
  if (!mapping_) mapping_ = std::make_shared<TFileMapData>();
  return mapping_->Open(name);
}

void TFileMapHandler::Close() {
  // A reader holding the old mapping keeps it; the slot starts afresh.
  mapping_ = std::make_shared<TFileMapData>();
}

// Allocated once and never freed, so the table outlives static destruction.
std::vector<TFileMapHandler>& GetPackTable() {
  static auto* table = new std::vector<TFileMapHandler>();
  return *table;
}

namespace {

// Little-endian: bytes 01 02 00 00 give 513.
bool ReadU32(TFile& f, uint32_t& v) {
  uint8_t b[4];
  if (f.Read(b, 4) != 4) return false;
  v = b[0] | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

}  // namespace

bool IsPackEntryName(const char* name, size_t length) {
  // Checked before PathKey, which lowercases and turns backslashes into '/', so "USER:x" and
  // "..\\x" are caught below.
  if (std::memchr(name, 0, length)) return false;
  str key = PathKey(str(name, static_cast<int>(length)));
  for (const char* root : {"::", "user:", "common:", "desktop:"})
    if (std::strncmp(key.CStr(), root, std::strlen(root)) == 0) return false;
  const char* part = key.CStr();
  for (;;) {
    const char* end = std::strchr(part, '/');
    size_t n = end ? static_cast<size_t>(end - part) : std::strlen(part);
    // Only an element exactly ".." is refused; "a..b" or "..a" pass, while "maps/../x" fails.
    if (n == 2 && part[0] == '.' && part[1] == '.') return false;
    if (!end) return true;
    part = end + 1;
  }
}

void MountPack(TPathTable& table, const str& packName) {
  std::vector<TFileMapHandler>& packs = GetPackTable();
  int slot = static_cast<int>(packs.size());
  bool reused = false;
  for (size_t i = 0; i < packs.size(); ++i) {
    if (packs[i].GetPackName() == packName) {
      slot = static_cast<int>(i);
      reused = true;
      // If the pack then fails to open or has the wrong magic, the function returns with this slot
      // holding an empty mapping.
      packs[i].Close();
      break;
    }
  }

  TFile file;
  if (!file.Open(packName, 0)) return;
  // Prefilled so a short read fails the comparison instead of testing unread bytes.
  char magic[4] = {'X', 'X', 'X', 'X'};
  file.Read(magic, 4);
  if (std::memcmp(magic, "QVPK", 4) != 0) return;
  uint64_t fileSize = static_cast<uint64_t>(file.GetSize());

  uint32_t count = 0;
  std::set<str> seen;
  if (!ReadU32(file, count)) {
    LogPrintf("Pack %s: entry table is truncated", packName.CStr());
  } else {
    for (uint32_t i = 0; i < count; ++i) {
      uint8_t nameLength = 0;
      // 256 bytes hold any u8 length.
      char name[256];
      uint32_t offset = 0, size = 0;
      if (file.Read(&nameLength, 1) != 1 || file.Read(name, nameLength) != nameLength || !ReadU32(file, offset) ||
          !ReadU32(file, size)) {
        LogPrintf("Pack %s: entry table is truncated after %u of %u entries", packName.CStr(), i, count);
        break;
      }
      str entry(name, nameLength);
      if (!IsPackEntryName(name, nameLength)) {
        LogPrintf("Pack %s: entry name %s leaves the pack, refused", packName.CStr(), entry.CStr());
        continue;
      }
      // Widened so the sum cannot wrap: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32
      // bits.
      if (static_cast<uint64_t>(offset) + size > fileSize) {
        LogPrintf("Pack %s: entry %s lies outside the pack, skipped", packName.CStr(), entry.CStr());
        continue;
      }
      str key = PathKey(entry);
      // seen covers only this pack; a key written by an earlier pack is overwritten at the
      // assignment below.
      if (!seen.insert(key).second) {
        LogPrintf("Pack %s: entry %s appears twice, the first one is kept", packName.CStr(), entry.CStr());
        continue;
      }
      // Slot 2, offset 1024, size 300 give "@2:1024,300".
      table[key] = str::Format("@%d:%ld,%ld", slot, static_cast<long>(offset), static_cast<long>(size));
    }
  }

  TFileMapHandler handler;
  // The slot is stored even when mapping fails, so the entries written above still name this slot;
  // GetData then returns null.
  if (!handler.Open(packName)) LogPrintf("Failed to open flat file %s", packName.CStr());
  if (reused)
    packs[static_cast<size_t>(slot)] = handler;
  else
    packs.push_back(handler);
  file.Close();
}

void MountPacks(const str& folder, TPathTable& table) {
  std::vector<str> names;
  TFolderIterator it(folder.CStr());
  str name;
  while (it.Next(name, nullptr))
    if (name.Find(".qvp") >= 0) names.push_back(name);
  // A fixed order makes later-sorted packs win for names that several packs share.
  std::sort(names.begin(), names.end());
  for (const str& n : names) MountPack(table, "::assets/" + n);
}
