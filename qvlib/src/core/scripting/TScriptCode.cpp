/*
 * Compiles a script file into a precompiled chunk and keeps it as an asset. Get first asks the
 * asset manager for a chunk already stored under the name. Otherwise it compiles the file in a
 * throwaway state that reads through the engine's file layer, and dumps the chunk through
 * ChunkWriterToBuffer into a growing buffer. The result, null included, is stored back under the
 * name.
 */
#include "scripting/TScriptCode.h"

#include <cstdlib>
#include <cstring>

#include "lauxlib.h"
#include "scripting/TScript.h"

namespace {
// Only the address of this byte is used, as the class id that ClassId returns.
char gScriptCodeTag;
}

TScriptCode::TScriptCode(const void* bytes, int size)
    : code_(static_cast<const char*>(bytes), static_cast<const char*>(bytes) + (size > 0 ? size : 0)) {}

TClassId TScriptCode::ClassId() { return &gScriptCodeTag; }

int ChunkWriterToBuffer(lua_State*, const void* data, size_t size, void* buffer) {
  TChunkBuffer* b = static_cast<TChunkBuffer*>(buffer);
  // Once a piece has failed, each later call stores nothing and returns 0.
  if (size == 0 || b->failed) return b->failed ? 0 : 1;
  // On the first piece data is null, so realloc allocates. On failure the old block stays in
  // b->data for the caller to free.
  char* grown = static_cast<char*>(std::realloc(b->data, b->size + size));
  if (!grown) {
    b->failed = true;
    return 0;
  }
  std::memcpy(grown + b->size, data, size);
  b->data = grown;
  b->size += size;
  return 1;
}

std::shared_ptr<TScriptCode> TScriptCode::Get(const str& name, const str& searchPath, str* error) {
  if (name.IsEmpty()) return nullptr;
  TAssetManager* manager = GetAssetManager();
  if (manager) {
    if (auto code = AssetCast<TScriptCode>(manager->GetAsset(name))) return code;
  }

  InstallScriptFileLayer();
  lua_State* L = lua_open();
  lua_pushstring(L, "LUA_PATH");
  lua_pushstring(L, searchPath.IsEmpty() ? "assets/?;../?;?" : searchPath.CStr());
  lua_settable(L, LUA_GLOBALSINDEX);

  std::shared_ptr<TScriptCode> result;
  if (luaL_loadfile(L, name.CStr()) != 0) {
    if (error) {
      const char* s = lua_tostring(L, -1);
      *error = s ? str(s) : str();
    }
  } else {
    TChunkBuffer buffer;
    lua_dump(L, ChunkWriterToBuffer, &buffer);
    // The chunk must fit the int size the asset keeps. A failed or larger dump leaves result null.
    if (!buffer.failed && buffer.size <= 0x7FFFFFFF) result = std::make_shared<TScriptCode>(buffer.data, static_cast<int>(buffer.size));
    std::free(buffer.data);
    if (!result && error) *error = str::Format("%s: not enough memory to keep the compiled chunk", name.CStr());
  }
  lua_close(L);
  if (manager) manager->SetAsset(name, result);
  return result;
}
