// Meshes: the fixed-point file, caching by path, files that must not load, restore after a loss.
#include <gtest/gtest.h>

#include "anim_fixture.h"
#include "assets/TAssetMap.h"
#include "gfx/TAnimatedTexture.h"
#include "gfx/TModel.h"

#include <array>

namespace {

using animtest::AnimFixture;
using animtest::Bytes;

class Model : public AnimFixture {
 protected:
  // Writes a mesh file: the "TRIS" tag, the vertex count, the triangle count, then eight 16-bit
  // fields per vertex, then every index as 16 bits. Signed fields are cast to uint16_t, so
  // negative values are stored in two's complement. Passing a non-negative `triangles` writes that
  // count whatever the index data holds, which lets a test build a header that disagrees with its
  // body.
  static Bytes Mesh(const std::vector<std::array<int16_t, 8>>& vertices, const std::vector<uint16_t>& indices,
                    int triangles = -1) {
    Bytes b;
    // With the default -1 the triangle count is indices / 3, so six indices write 2; integer
    // division drops a partial triangle.
    b.Tag("TRIS").U16(uint16_t(vertices.size())).U16(uint16_t(triangles >= 0 ? triangles : int(indices.size() / 3)));
    for (const auto& v : vertices)
      for (int16_t x : v) b.U16(uint16_t(x));
    for (uint16_t i : indices) b.U16(i);
    return b;
  }
};

TEST_F(Model, FixedPointVerticesAndIndices) {
  // The third vertex `{}` is eight zeros. The expectations below show fields divided by 1000: 1000
  // becomes x = 1, -2000 becomes y = -2, field 5 (1000) becomes nz = 1, and fields 6 and 7 (500,
  // 250) become u = 0.5 and v = 0.25.
  WriteBytes("m.mesh", Mesh({{1000, -2000, 0, 0, 0, 1000, 500, 250}, {-32768, 32767, 1, 0, 0, 0, 0, 0}, {}},
                            {0, 1, 2, 2, 1, 0}));
  auto m = TModel::Get(Name("m.mesh").c_str());
  ASSERT_TRUE(m);
  const TMeshData* d = m->GetMesh();
  ASSERT_EQ(d->vertexCount, 3);
  ASSERT_EQ(d->indexCount, 6);
  const TMeshVertex& v = d->vertices[0];
  EXPECT_FLOAT_EQ(v.x, 1);
  EXPECT_FLOAT_EQ(v.y, -2);
  EXPECT_FLOAT_EQ(v.nz, 1);
  EXPECT_FLOAT_EQ(v.u, 0.5f);
  EXPECT_FLOAT_EQ(v.v, 0.25f);
  // The int16 extremes survive the sign: -32768 / 1000 = -32.768 and 32767 / 1000 = 32.767, and z
  // = 1 gives 0.001.
  EXPECT_FLOAT_EQ(d->vertices[1].x, -32.768f);
  EXPECT_FLOAT_EQ(d->vertices[1].y, 32.767f);
  EXPECT_FLOAT_EQ(d->vertices[1].z, 0.001f);
  EXPECT_EQ(d->indices[3], 2);
  // A second Get with the same path returns the same object, so meshes are cached by path and not
  // loaded again.
  EXPECT_EQ(TModel::Get(Name("m.mesh").c_str()), m);

  // A file that declares zero vertices and zero triangles still loads, as an empty mesh rather
  // than a failure.
  WriteBytes("empty.mesh", Mesh({}, {}));
  auto e = TModel::Get(Name("empty.mesh").c_str());
  ASSERT_TRUE(e);
  EXPECT_EQ(e->GetMesh()->vertexCount, 0);
  EXPECT_EQ(e->GetMesh()->indexCount, 0);
}

TEST_F(Model, BadFilesLoadNothingAndCacheNothing) {
  struct Case {
    const char* file;
    Bytes bytes;
  };
  // One all-zero vertex and no indices; the tag is then overwritten, so only the magic is wrong.
  Bytes wrongMagic = Mesh({{}}, {});
  std::memcpy(wrongMagic.b.data(), "TRIX", 4);
  Bytes shortFile = Mesh({{1, 2, 3, 4, 5, 6, 7, 8}}, {0, 0, 0});
  // Dropping the last byte cuts the final index in half, so the body is shorter than the header
  // promises.
  shortFile.b.resize(shortFile.b.size() - 1);
  // index.mesh refers to vertex 2 when only two vertices exist; counts.mesh claims 400 triangles
  // with no index data; header.mesh stops after the vertex count.
  const Case cases[] = {
      {"magic.mesh", wrongMagic},
      {"short.mesh", shortFile},
      {"index.mesh", Mesh({{}, {}}, {0, 1, 2})},
      {"counts.mesh", Mesh({{}}, {}, 400)},
      {"header.mesh", Bytes().Tag("TRIS").U16(1)},
  };
  TAssetManager* manager = (*platform_)->GetAssetManager();
  for (const Case& c : cases) {
    WriteBytes(c.file, c.bytes);
    EXPECT_FALSE(TModel::Get(Name(c.file).c_str())) << c.file;
    // A failed load must also leave no entry in the asset manager under that name, so a later Get
    // tries the file again.
    EXPECT_FALSE(manager->GetAsset(Name(c.file).c_str())) << c.file;
  }
  EXPECT_FALSE(TModel::Get(Name("missing.mesh").c_str()));
  // A file that is absent is reported through the log with the engine's name for it.
  EXPECT_TRUE(Logged("TModel::Init: Failed to load " + Name("missing.mesh")));
  WriteBytes("m.obj", Mesh({}, {}));
  // The contents are a valid mesh, yet the .obj name is not loaded, so the extension decides
  // whether TModel accepts a file.
  EXPECT_FALSE(TModel::Get(Name("m.obj").c_str()));
}

TEST_F(Model, RestoreReloadsFromItsOwnPath) {
  WriteBytes("r.mesh", Mesh({{1000, 0, 0, 0, 0, 0, 0, 0}}, {0, 0, 0}));
  auto m = TModel::Get(Name("r.mesh").c_str());
  ASSERT_TRUE(m);
  // The file is rewritten with two vertices before the release and restore cycle, so the test can
  // tell a reload from a kept copy.
  WriteBytes("r.mesh", Mesh({{3000, 0, 0, 0, 0, 0, 0, 0}, {}}, {1, 0, 1}));
  TAssetManager* manager = (*platform_)->GetAssetManager();
  manager->ReleaseAll();
  // RestoreAll reloads the same TModel object in place: `m` now shows the new contents (two
  // vertices, x = 3000 / 1000 = 3) and keeps its own path.
  manager->RestoreAll();
  ASSERT_EQ(m->GetMesh()->vertexCount, 2);
  EXPECT_FLOAT_EQ(m->GetMesh()->vertices[0].x, 3);
  EXPECT_EQ(std::string(m->GetMesh()->path.CStr()), Name("r.mesh"));
}

TEST_F(Model, AssetMapLoadsMeshesAndAnimations) {
  WriteBytes("asset.mesh", Mesh({}, {}));
  WriteText("anim/foo.xml",
            "<sequence><img name=\"sheet.png\"/><framelist><frame w=\"4\" h=\"4\"/></framelist></sequence>");
  WriteSheet("anim/sheet.png", 4, 4, {0xFFFFFFFFu}, 4);
  TAssetMap map;
  // The name has no extension; the map resolves "asset" to asset.mesh on disk.
  map.AddAsset(Name("asset").c_str(), nullptr);
  // Added with a backslash separator, then looked up below with a forward slash, so the map treats
  // both separators as the same path.
  map.AddAsset((Name("anim") + "\\foo").c_str(), nullptr);
  EXPECT_TRUE(map.HasAsset(Name("asset").c_str()));
  EXPECT_TRUE(map.HasAsset((Name("anim") + "\\foo").c_str()));
  EXPECT_TRUE(map.GetTexture<TAnimatedTexture>((Name("anim") + "/foo").c_str()));
}

}  // namespace
