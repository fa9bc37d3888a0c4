// The 2-D particle renderer on the software device: quad geometry, colours, animated frames and
// batches that keep 16-bit indices valid.
#include <algorithm>

#include "gfx/TAnimatedTexture.h"
#include "gfx/TTexture.h"
#include "gfx/TVertexArray.h"
#include "particle_fixture.h"
#include "particles/TParticleRenderer.h"

const std::vector<TLitVertex>& ParticleVertexBufferForTesting();
const std::vector<unsigned short>& ParticleIndexBufferForTesting();

namespace {

using particletest::ParticleFixture;

// One particle record: position, up, scale, colour, frame.
struct Record {
  float f[10] = {0, 0, 0, -1, 1, 1, 1, 1, 1, 0};
};

class RendererTest : public ParticleFixture {
 protected:
  // Draws the records (the first of them drawn first) and returns the vertices written.
  std::vector<TLitVertex> Draw(T2dParticleRenderer& r, std::vector<Record> records, float alpha = 1) {
    TParticleCollection c;
    EXPECT_TRUE(c.Init(int(records.size()), 10, records[0].f));
    // Live lists run newest first: add in reverse so record 0 leads.
    for (size_t i = records.size(); i-- > 0;) c.AddLive(c.TakeFree() ? records[i].f : nullptr);
    BeginFrame();
    r.Render(TVec3(0, 0, 0), alpha, c, c.GetCount());
    EndFrame();
    const auto& v = ParticleVertexBufferForTesting();
    return std::vector<TLitVertex>(v.begin(), v.begin() + std::min(v.size(), records.size() * 6));
  }
  // A 128 x 32 sheet of four 32-wide bands (red, green, blue, white) with the frames given.
  std::shared_ptr<TAnimatedTexture> Sheet(const std::string& frames) {
    WriteSheet("sheet.png", 128, 32, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF}, 32);
    WriteText("sheet.xml", "<sequence><img name=\"sheet.png\"/><framelist>" + frames + "</framelist></sequence>");
    return TAnimatedTexture::Get(Name("sheet.xml").c_str());
  }
  std::shared_ptr<TTexture> Square(int side) {
    std::vector<uint32_t> px(size_t(side * side), 0xFFFFFFFFu);
    return TTexture::CreateFromPixels(side, side, px.data(), true);
  }
};

struct Extent {
  float x0, x1, y0, y1;
};
Extent Bounds(const std::vector<TLitVertex>& v, int first, int n) {
  Extent e{1e9f, -1e9f, 1e9f, -1e9f};
  for (int i = first; i < first + n; ++i) {
    e.x0 = std::min(e.x0, v[size_t(i)].x), e.x1 = std::max(e.x1, v[size_t(i)].x);
    e.y0 = std::min(e.y0, v[size_t(i)].y), e.y1 = std::max(e.y1, v[size_t(i)].y);
  }
  return e;
}

TEST_F(RendererTest, QuadGeometryAndColour) {
  T2dParticleRenderer r;
  r.SetTexture(Square(16));
  Record upright;  // position (10, 20), scale 2
  upright.f[0] = 10, upright.f[1] = 20, upright.f[4] = 2;
  Record turned = upright;  // up (1, 0)
  turned.f[2] = 1, turned.f[3] = 0;
  Record faded;  // half alpha, a negative red
  faded.f[5] = -0.25f, faded.f[8] = 0.5f;
  const auto v = Draw(r, {upright, turned, faded});
  const Extent e = Bounds(v, 0, 4);
  EXPECT_EQ(e.x0, -6.5f);
  EXPECT_EQ(e.x1, 25.5f);
  EXPECT_EQ(e.y0, 3.5f);
  EXPECT_EQ(e.y1, 35.5f);
  // Corner (0.5, -0.5) of the turned quad lands at c + (0.5 sy, 0.5 sx).
  EXPECT_EQ(v[5].x, 9.5f + 16);
  EXPECT_EQ(v[5].y, 19.5f + 16);
  EXPECT_EQ(v[0].diffuse.argb, 0xFFFFFFFFu);
  EXPECT_EQ(v[8].diffuse.GetAlpha(), 127);
  EXPECT_EQ(v[8].diffuse.GetRed(), 0);
  EXPECT_EQ(v[8].diffuse.GetGreen(), 255);
  EXPECT_EQ(v[3].specular.argb, 0xFFFFFFFFu);
  EXPECT_EQ(v[3].u, 1.0f);
  EXPECT_EQ(v[3].v, 1.0f);
  const auto& idx = ParticleIndexBufferForTesting();
  ASSERT_GE(idx.size(), 12u);
  EXPECT_EQ(std::vector<unsigned short>(idx.begin() + 6, idx.begin() + 12),
            (std::vector<unsigned short>{4, 5, 6, 5, 7, 6}));
  // The system alpha scales the vertex alpha.
  EXPECT_EQ(Draw(r, {upright}, 0.5f)[0].diffuse.GetAlpha(), 127);
}

TEST_F(RendererTest, BrokenIndexedVertsDrawsSixVerticesPerParticle) {
  SetConfig("brokenindexedverts", "1");
  T2dParticleRenderer r;
  r.SetTexture(Square(16));
  Record a;
  a.f[0] = 100, a.f[1] = 100;
  Record b;
  b.f[0] = 200, b.f[1] = 100;
  const auto v = Draw(r, {a, b});
  EXPECT_TRUE(ParticleIndexBufferForTesting().empty());
  const float expectedU[6] = {0, 1, 0, 1, 1, 0}, expectedV[6] = {0, 0, 1, 0, 1, 1};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(v[size_t(6 + i)].u, expectedU[i]) << i;
    EXPECT_EQ(v[size_t(6 + i)].v, expectedV[i]) << i;
  }
  const Extent e = Bounds(v, 6, 6);
  EXPECT_EQ(e.x0, 191.5f);
  EXPECT_EQ(e.x1, 207.5f);
  EXPECT_NE(BackPixel(200, 100), 0u);
  EXPECT_NE(BackPixel(100, 100), 0u);
}

TEST_F(RendererTest, AnimatedTextureFramesChooseTheCoordinates) {
  auto anim = Sheet(
      "<frame x=\"0\" y=\"0\" w=\"32\" h=\"32\"/><frame x=\"16\" y=\"0\" w=\"16\" h=\"32\"/>"
      "<frame x=\"32\" y=\"0\" w=\"32\" h=\"32\"/>");
  ASSERT_TRUE(anim);
  int w = 0, h = 0;
  anim->GetSurfaceSize(&w, &h);
  ASSERT_EQ(w, 128);
  T2dParticleRenderer r;
  r.SetTexture(anim);
  Record p;
  p.f[0] = 50, p.f[1] = 50, p.f[9] = 2.9f;
  const auto v = Draw(r, {p});
  EXPECT_EQ(v[0].u, 0.25f);
  EXPECT_EQ(v[1].u, 0.5f);
  EXPECT_EQ(v[3].v, 32.0f / float(h));
  // The frame's colour is what is drawn (the green band).
  EXPECT_EQ(BackPixel(50, 50), 0x00FF00u);

  // Registered on frame 0: frame 1 is half as wide and shifted by half the difference.
  SetConfig("animatedparticles", "1");
  p.f[9] = 1, p.f[4] = 2;
  const auto shifted = Draw(r, {p});
  const Extent e = Bounds(shifted, 0, 4);
  EXPECT_EQ(e.x1 - e.x0, 32.0f);
  EXPECT_EQ((e.x0 + e.x1) / 2, 49.5f + 2 * (16 - 32) / 2);
}

// Registered frames: a frame whose registration point differs from frame 0's moves by the
// difference, scaled with the particle, so that its registration point lands where frame 0's does.
TEST_F(RendererTest, AnimatedFramesKeepTheirRegistrationPointsOnFrameZeros) {
  auto anim = Sheet(
      "<frame x=\"0\" y=\"0\" w=\"32\" h=\"32\" regx=\"8\" regy=\"4\"/>"
      "<frame x=\"32\" y=\"0\" w=\"16\" h=\"32\" regx=\"2\" regy=\"10\"/>");
  ASSERT_TRUE(anim);
  SetConfig("animatedparticles", "1");
  T2dParticleRenderer r;
  r.SetTexture(anim);
  Record first;  // frame 0 at (50, 50): centred where it is
  first.f[0] = 50, first.f[1] = 50;
  Record second;  // frame 1 at (200, 100), scale 2
  second.f[0] = 200, second.f[1] = 100, second.f[4] = 2, second.f[9] = 1;
  const auto v = Draw(r, {first, second});
  const Extent a = Bounds(v, 0, 4);
  EXPECT_EQ(a.x0, 33.5f);
  EXPECT_EQ(a.y0, 33.5f);
  EXPECT_EQ(a.x1, 65.5f);
  // Centre 199.5 + 2 * ((8 - 2) + (16 - 32) / 2) across, 99.5 + 2 * (4 - 10) down; 32 x 64.
  const Extent b = Bounds(v, 4, 4);
  EXPECT_EQ(b.x0, 179.5f);
  EXPECT_EQ(b.x1, 211.5f);
  EXPECT_EQ(b.y0, 55.5f);
  EXPECT_EQ(b.y1, 119.5f);
  EXPECT_EQ(BackPixel(195, 60), 0x00FF00u);
  EXPECT_EQ(BackPixel(195, 122), 0u);
}

// More particles than 16-bit indices can reach in one draw: the last ones still land where
// they belong.
TEST_F(RendererTest, LargePoolsDrawInBatches) {
  T2dParticleRenderer r;
  r.SetTexture(Square(8));
  std::vector<Record> records(20000);
  for (size_t i = 0; i < records.size(); ++i) {
    records[i].f[0] = 100, records[i].f[1] = 100;
    records[i].f[5] = 0, records[i].f[6] = 0;  // blue
  }
  for (size_t i = 19990; i < records.size(); ++i) {
    records[i].f[0] = 300, records[i].f[1] = 200;
    records[i].f[6] = 1, records[i].f[7] = 0;  // green
  }
  Draw(r, records);
  EXPECT_EQ(BackPixel(300, 200), 0x00FF00u);
  EXPECT_EQ(BackPixel(100, 100), 0x0000FFu);
  EXPECT_LE(ParticleIndexBufferForTesting().size(), size_t(T2dParticleRenderer::kMaxBatch) * 6);
}

}  // namespace
