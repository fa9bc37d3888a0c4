/*
 * Draws a particle collection as flat textured quads, one per live particle, in batches of at most
 * kMaxBatch. All renderers share one vertex buffer and one index buffer: PrepareBuffers sizes them
 * and presets texture corners and constant fields, and Render then overwrites position, colour and
 * texture range per particle before each draw. The init script fixes each record's layout, since
 * Allocate hands out bases in call order: position 0-1, up 2-3, scale 4, colour 5-8, frame 9,
 * which are the offsets Render reads. A counter of live renderers frees the shared buffers when
 * the last one goes.
 */
#include <algorithm>
#include <cstring>
#include <vector>

#include "base/ConfigMap.h"
#include "base/TColor32.h"
#include "display/TRenderer.h"
#include "gfx/TAnimatedTexture.h"
#include "gfx/TTexture.h"
#include "gfx/TVertexArray.h"
#include "particles/TParticleCollection.h"
#include "particles/TParticleRenderer.h"
#include "scripting/TLuaBinding.h"

namespace {

// tx and ty place a corner in units of the particle's size; u and v, each 0 or 1, pick the low or
// high end of the texture range.
struct TCorner {
  float tx, ty, u, v;
};
// Four corners per quad, joined by the shared indices into two triangles.
constexpr TCorner kIndexedCorners[4] = {{-0.5f, -0.5f, 0, 0}, {0.5f, -0.5f, 1, 0}, {-0.5f, 0.5f, 0, 1}, {0.5f, 0.5f, 1, 1}};
// Six vertices per quad, two triangles with two corners repeated, drawn without indices.
constexpr TCorner kBrokenCorners[6] = {{-0.5f, -0.5f, 0, 0}, {0.5f, -0.5f, 1, 0}, {-0.5f, 0.5f, 0, 1},
                                       {0.5f, -0.5f, 1, 0},  {0.5f, 0.5f, 1, 1},  {-0.5f, 0.5f, 0, 1}};

// Shared by all 2-D renderers: they grow to twice the need and never shrink while one exists.
std::vector<TLitVertex> gVertices;
std::vector<unsigned short> gIndices;
// Counts live renderers, so the destructor knows when to free the buffers.
int gRenderers = 0;

// The bit pattern of the float 0.5, stored as an integer in each vertex's reserved field.
uint32_t ReservedHalf() {
  const float half = 0.5f;
  uint32_t bits;
  std::memcpy(&bits, &half, sizeof bits);
  return bits;
}

// Returns early while the buffers already hold count quads; otherwise rebuilds them for twice the
// need, capped at kMaxBatch: count 100 with four vertices gives room for 200 quads, 800 vertices
// and 1200 indices.
void PrepareBuffers(int count, int perParticle, bool indexed) {
  const size_t need = size_t(count) * size_t(perParticle);
  if (gVertices.size() >= need && (!indexed || gIndices.size() >= size_t(count) * 6)) return;
  const int particles = std::min(2 * count, T2dParticleRenderer::kMaxBatch);
  gVertices.assign(size_t(particles) * size_t(perParticle), TLitVertex());
  const TCorner* corners = indexed ? kIndexedCorners : kBrokenCorners;
  const uint32_t half = ReservedHalf();
  for (size_t i = 0; i < gVertices.size(); ++i) {
    TLitVertex& v = gVertices[i];
    v.reserved = half;
    v.specular = TColor32(0xFFFFFFFFu);
    // A vertex's corner is its position within its quad, i % perParticle.
    v.u = corners[i % size_t(perParticle)].u;
    v.v = corners[i % size_t(perParticle)].v;
  }
  gIndices.clear();
  // The six-vertex layout uses no indices, so the index buffer stays empty.
  if (!indexed) return;
  gIndices.resize(size_t(particles) * 6);
  for (int k = 0; k < particles; ++k) {
    const auto c = static_cast<unsigned short>(4 * k);
    unsigned short* out = &gIndices[size_t(k) * 6];
    // Quad k uses vertices 4k to 4k+3 as the triangles (0,1,2) and (1,3,2).
    out[0] = c, out[1] = c + 1, out[2] = c + 2, out[3] = c + 1, out[4] = c + 3, out[5] = c + 2;
  }
}

// NaN fails the first test and becomes 0.
float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// TColor32(TColor) of channels already in 0..1: the product lies in 0..255, where the conversion
// truncates as TColor32's trunc does, without its range checks and calls (four per particle).
uint32_t PackClamped(float r, float g, float b, float a) {
  // 0.5 gives 127.5, truncated to 127; 1 gives 255.
  auto channel = [](float v) { return static_cast<uint32_t>(static_cast<double>(Clamp01(v)) * 255.0); };
  // Alpha in the top byte, then red, green and blue.
  return channel(a) << 24 | channel(r) << 16 | channel(g) << 8 | channel(b);
}

}  // namespace

// Test builds read the shared buffers back.
const std::vector<TLitVertex>& ParticleVertexBufferForTesting() { return gVertices; }
const std::vector<unsigned short>& ParticleIndexBufferForTesting() { return gIndices; }

// A nonzero "brokenindexedverts" setting selects the six-vertex path without indices.
T2dParticleRenderer::T2dParticleRenderer()
    : brokenIndexedVerts_(luadispatch::SaturatingCast<int>(GetConfig("brokenindexedverts").ToInt()) != 0) {
  ++gRenderers;
}

T2dParticleRenderer::~T2dParticleRenderer() {
  if (--gRenderers == 0) {
    // Swapping with an empty vector releases the memory, which clear would keep.
    std::vector<TLitVertex>().swap(gVertices);
    std::vector<unsigned short>().swap(gIndices);
  }
}

// The allocation order here fixes the record offsets that Render reads.
str T2dParticleRenderer::GetInitScript() const {
  return "pPosition = Allocate(2);\npUp = Allocate(2);\npScale = Allocate(1);\npColor = Allocate(4);\npFrame = "
         "Allocate(1);\n";
}

void T2dParticleRenderer::SetTexture(std::shared_ptr<TTexture> texture) {
  texture_ = std::move(texture);
  // A null texture keeps the previous size.
  if (texture_) size_ = TVec2(float(texture_->GetWidth()), float(texture_->GetHeight()));
}

void T2dParticleRenderer::SetOption(const str& name, const float* values) {
  // Only "blendmode" is recognised; other names are ignored.
  if (name == "blendmode" && values) blendMode_ = luadispatch::SaturatingCast<int>(values[0]);
}

// Draws at most count particles, taken in the collection's live order.
void T2dParticleRenderer::Render(const TVec3& origin, float alpha, const TParticleCollection& live, int count) {
  TRenderer* renderer = TRenderer::Peek();
  count = std::min(count, live.GetCount());
  if (count <= 0 || !renderer) return;
  const bool indexed = !brokenIndexedVerts_;
  const int per = indexed ? 4 : 6;
  const TCorner* corners = indexed ? kIndexedCorners : kBrokenCorners;
  // The buffers only need to hold one batch, since each batch reuses them from the start.
  PrepareBuffers(std::min(count, kMaxBatch), per, indexed);
  renderer->SetTexture(texture_);
  renderer->SetBlendMode(blendMode_);

  const std::shared_ptr<TAnimatedTexture> anim = CastToAnimatedTexture(texture_);
  float texW = 1, texH = 1;
  bool registered = false;
  TVec2 anchor0;
  TRect rect0;
  if (anim) {
    int w = 0, h = 0;
    anim->GetSurfaceSize(&w, &h);
    // A texture without a surface has nothing to draw from.
    if (w <= 0 || h <= 0) {
      renderer->SetBlendMode(0);
      return;
    }
    texW = float(w), texH = float(h);
    registered = IsEnabled("animatedparticles");
    anchor0 = anim->GetFrameAnchor(0);
    rect0 = anim->GetFrameRect(0);
  }
  // Half a pixel puts texel centres on pixel centres.
  const float ox = origin.x - 0.5f, oy = origin.y - 0.5f, oz = origin.z;

  int index = live.First();
  int left = count;
  while (left > 0 && index != TParticleCollection::kEnd) {
    const int batch = std::min(left, kMaxBatch);
    int drawn = 0;
    // Stops a batch early when the live list ends before the batch is full.
    for (; drawn < batch && index != TParticleCollection::kEnd; ++drawn, index = live.Next(index)) {
      const float* p = live.Record(index);
      const float ux = p[2], uy = p[3], scale = p[4];
      float sx = size_.x * scale, sy = size_.y * scale;
      float cx = p[0] + ox, cy = p[1] + oy;
      float uMin = 0, vMin = 0, uMax = 1, vMax = 1;
      if (anim) {
        const int frame = luadispatch::SaturatingCast<int>(p[9]);
        const TRect r = anim->GetFrameRect(frame);
        // Frame rectangles are in pixels: a rect from 64 to 128 on a 256-wide surface gives u from
        // 0.25 to 0.5.
        uMin = float(r.left) / texW, vMin = float(r.top) / texH;
        uMax = float(r.right) / texW, vMax = float(r.bottom) / texH;
        // With "animatedparticles" on, each frame is sized from its own rectangle and shifted so
        // that its anchor lands where frame 0's anchor does; the size difference is halved in
        // integer arithmetic, so widths 40 and 32 add 4.
        if (registered) {
          const TVec2 a = anim->GetFrameAnchor(frame);
          const int w = r.right - r.left, h = r.bottom - r.top;
          const int w0 = rect0.right - rect0.left, h0 = rect0.bottom - rect0.top;
          sx = float(w) * scale, sy = float(h) * scale;
          cx += scale * ((anchor0.x - a.x) + float((w - w0) / 2));
          cy += scale * ((anchor0.y - a.y) + float((h - h0) / 2));
        }
      }
      // Script arithmetic leaves colours outside 0..1 now and then; packing must not spill.
      TColor32 diffuse(PackClamped(p[5], p[6], p[7], p[8]));
      // Scales the particle's alpha by the system's: 200 at system alpha 0.5 gives 100.
      diffuse.SetAlpha(luadispatch::SaturatingCast<int>(float(diffuse.GetAlpha()) * Clamp01(alpha)));
      TLitVertex* out = &gVertices[size_t(drawn) * size_t(per)];
      for (int k = 0; k < per; ++k) {
        const TCorner& c = corners[k];
        TLitVertex& v = out[k];
        // The up vector turns the quad: with up (0, 1), corner (0.5, -0.5) lands at cx - 0.5·sx,
        // cy + 0.5·sy.
        v.x = cx - uy * sx * c.tx - ux * sy * c.ty;
        v.y = cy + ux * sx * c.tx - uy * sy * c.ty;
        v.z = oz;
        v.diffuse = diffuse;
        v.u = c.u == 0 ? uMin : uMax;
        v.v = c.v == 0 ? vMin : vMax;
      }
    }
    // No particle left to draw ends the loop even when left is still positive.
    if (drawn == 0) break;
    const TVertexArray vertices = TVertexArray::CreateLit(gVertices.data(), drawn * per);
    if (indexed)
      renderer->DrawIndexedVertices(4, vertices, gIndices.data(), drawn * 6);
    else
      renderer->DrawVertices(4, vertices);
    left -= drawn;
  }
  // Leaves the renderer in blend mode 0 for whatever draws next.
  renderer->SetBlendMode(0);
}
