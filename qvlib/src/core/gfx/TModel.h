// The triangle-mesh asset: a .mesh file ("TRIS", 16-bit vertex and triangle counts, vertices as
// eight signed 16-bit thousandths, triangles as three 16-bit indices) read into vertices in the
// device's unlit-with-normals layout and 16-bit indices. Cached by path; reloaded after a device
// loss.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "assets/TAsset.h"
#include "base/str.h"

struct TMeshVertex {
  float x = 0, y = 0, z = 0;
  float nx = 0, ny = 0, nz = 0;
  float u = 0, v = 0;
};
static_assert(sizeof(TMeshVertex) == 32);

struct TMeshData {
  std::vector<TMeshVertex> vertices;
  int vertexCount = 0;
  std::vector<uint16_t> indices;  // three per triangle, each below vertexCount
  int indexCount = 0;
  str path;
};

class TModel : public TAsset {
 public:
  TModel() = default;
  const char* GetClassName() const override { return "TModel"; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TAsset::IsKindOf(id); }
  void ReleaseDeviceData() override {}
  void RestoreDeviceData() override;
  static TClassId ClassId();

  // The model cached under path, or a newly loaded one (cached only when it loads); null on failure.
  static std::shared_ptr<TModel> Get(const str& path);
  // Replaces the mesh with the file's. A path without ".mesh", a wrong magic, a short file or an
  // index past the vertices fails (an unopenable file and damage are logged).
  bool Init(const str& path);
  const TMeshData* GetMesh() const { return mesh_.get(); }

 private:
  std::unique_ptr<TMeshData> mesh_;
};
