/*
 * Loads triangle meshes from .mesh files into models cached by path. Get returns the cached model
 * or runs Init on a new one, caching it only on success. RestoreDeviceData re-reads the file whose
 * path the last successful Init stored.
 */
#include "gfx/TModel.h"

#include <cstring>

#include "base/log.h"
#include "files/TFile.h"

namespace {

const char kModelTag = 0;

// Reads count little-endian 16-bit values, e.g. bytes 0x34 0x12 give 0x1234; a count of zero reads
// nothing and succeeds.
bool ReadU16(TFile* file, int count, uint16_t* out) {
  const int bytes = count * 2;
  std::vector<uint8_t> raw(static_cast<size_t>(bytes));
  if (bytes && file->Read(raw.data(), bytes) != bytes) return false;
  for (int i = 0; i < count; ++i) out[i] = uint16_t(raw[size_t(i) * 2] | raw[size_t(i) * 2 + 1] << 8);
  return true;
}

}  // namespace

TClassId TModel::ClassId() { return &kModelTag; }

std::shared_ptr<TModel> TModel::Get(const str& path) {
  TAssetManager* manager = GetAssetManager();
  if (manager)
    if (std::shared_ptr<TModel> cached = AssetCast<TModel>(manager->GetAsset(path))) return cached;
  auto model = std::make_shared<TModel>();
  if (!model->Init(path)) return nullptr;
  if (manager) manager->SetAsset(path, model);
  return model;
}

bool TModel::Init(const str& pathIn) {
  // A copy first: the caller's text may be the path of the record freed below.
  const str path = pathIn;
  // The old mesh goes first: a bad path, an unopened file or a wrong magic leaves no mesh, and
  // damage leaves an empty one.
  mesh_.reset();
  if (path.Find(".mesh") < 0) return false;
  TFile* file = FileOpen(path, 0);
  if (!file) {
    LogPrintf("TModel::Init: Failed to load %s", path.CStr());
    return false;
  }
  mesh_ = std::make_unique<TMeshData>();
  char magic[4];
  uint16_t counts[2];
  bool ok = file->Read(magic, 4) == 4 && std::memcmp(magic, "TRIS", 4) == 0;
  if (!ok) {
    FileClose(file);
    return false;
  }
  ok = ReadU16(file, 2, counts);
  TMeshData& m = *mesh_;
  if (ok) {
    m.vertexCount = counts[0];
    m.indexCount = 3 * counts[1];
    std::vector<uint16_t> raw(static_cast<size_t>(m.vertexCount) * 8);
    ok = ReadU16(file, m.vertexCount * 8, raw.data());
    m.vertices.resize(size_t(m.vertexCount));
    for (size_t i = 0; ok && i < m.vertices.size(); ++i) {
      float v[8];
      // Each component is a signed thousandth, e.g. 1500 gives 1.5 and 0xFC18 (-1000) gives -1.0.
      for (int k = 0; k < 8; ++k) v[k] = float(int16_t(raw[i * 8 + size_t(k)])) / 1000.0f;
      m.vertices[i] = TMeshVertex{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    }
    m.indices.resize(size_t(m.indexCount));
    ok = ok && ReadU16(file, m.indexCount, m.indices.data());
    // Every index must name an existing vertex, so drawing with this mesh stays inside the vertex
    // array.
    for (size_t i = 0; ok && i < m.indices.size(); ++i) ok = m.indices[i] < m.vertexCount;
  }
  FileClose(file);
  if (!ok) {
    LogPrintf("TModel::Init: %s is damaged or cut short", path.CStr());
    mesh_ = std::make_unique<TMeshData>();
    return false;
  }
  m.path = path;
  return true;
}

// After a failed load the stored path is empty, so a restore fails the ".mesh" check and leaves no
// mesh.
void TModel::RestoreDeviceData() {
  if (mesh_) Init(mesh_->path);
}
