// A script file compiled once into a precompiled chunk, shared through the asset manager.
#pragma once
#include <memory>
#include <vector>

#include "assets/TAsset.h"
#include "base/str.h"
#include "lua.h"

class TScriptCode : public TAsset {
 public:
  TScriptCode(const void* bytes, int size);
  const char* GetClassName() const override { return "TScriptCode"; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TAsset::IsKindOf(id); }
  static TClassId ClassId();

  // The chunk's bytes (binary: they hold NULs) and their count.
  const char* GetCode() const { return code_.data(); }
  int GetSize() const { return static_cast<int>(code_.size()); }

  // The live compiled chunk of the file, or a new one compiled with searchPath as LUA_PATH
  // ("assets/?;../?;?" when empty); null on failure, with the compiler's message in *error.
  static std::shared_ptr<TScriptCode> Get(const str& name, const str& searchPath, str* error);

 private:
  std::vector<char> code_;
};

// The growing buffer that a compiled chunk is written into.
struct TChunkBuffer {
  char* data = nullptr;
  size_t size = 0;
  bool failed = false;  // a piece could not be stored: the chunk is incomplete
};
// The chunk writer: appends the piece; 0 (and the failed flag) when memory ran out.
int ChunkWriterToBuffer(lua_State* L, const void* data, size_t size, void* buffer);
