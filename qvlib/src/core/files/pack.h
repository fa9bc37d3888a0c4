// QVPK asset packs: an entry table registered in the path table as "@slot:offset,size" and the
// whole pack mapped read-only, so entries are read in place.
//
// Format (little-endian): "QVPK", u32 count, count x {u8 name length, name, u32 offset, u32 size},
// then the data. Offsets count from the start of the file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/str.h"
#include "files/paths.h"

// One read-only mapping of a whole file.
class TFileMapData {
 public:
  TFileMapData() = default;
  ~TFileMapData();
  TFileMapData(const TFileMapData&) = delete;
  TFileMapData& operator=(const TFileMapData&) = delete;

  // name is a disk path, optionally behind "::"; no other translation.
  bool Open(const str& name);
  void Close();
  const uint8_t* GetView() const { return view_; }
  size_t GetSize() const { return size_; }
  // Whether the file on disk still holds the bytes [offset, offset + count): past the end of a pack
  // truncated while mapped, the view reads as zeros or raises a bus error.
  bool StillHolds(size_t offset, size_t count) const;

 private:
  void* fileHandle_ = nullptr;
  void* mappingHandle_ = nullptr;
  const uint8_t* view_ = nullptr;
  size_t size_ = 0;
};

// One slot of the pack table. Copies share the mapping.
class TFileMapHandler {
 public:
  TFileMapHandler();
  virtual ~TFileMapHandler() = default;
  TFileMapHandler(const TFileMapHandler&) = default;
  TFileMapHandler& operator=(const TFileMapHandler&) = default;

  bool Open(const str& name);
  void Close();
  const uint8_t* GetData() const { return mapping_ ? mapping_->GetView() : nullptr; }
  size_t GetSize() const { return mapping_ ? mapping_->GetSize() : 0; }
  const str& GetPackName() const { return packName_; }
  // Keeps the view alive for a reader even if the slot is remounted meanwhile.
  std::shared_ptr<TFileMapData> GetMapping() const { return mapping_; }

 private:
  std::shared_ptr<TFileMapData> mapping_;
  str packName_;
};

std::vector<TFileMapHandler>& GetPackTable();

// Whether a pack may register this entry name: names that reach outside the pack's own name
// space (a root such as "user:" or "::", a ".." element, a NUL byte) are refused.
bool IsPackEntryName(const char* name, size_t length);

// Mounts one pack (a virtual name, in practice "::assets/<file>"). Remounting a name reuses its slot.
// Refused names are skipped and logged; of two entries with the same name the first is kept.
void MountPack(TPathTable& table, const str& packName);
// Mounts every "*.qvp*" file of folder, in byte order of their names, as "::assets/<file>".
void MountPacks(const str& folder, TPathTable& table);
