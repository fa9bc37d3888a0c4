/*
 * Turns a quad's corners, texture rectangle, tint and opacity into four lit device vertices, with
 * every colour channel clamped into a byte.
 */
#include "gfx/TVertexArray.h"

#include <algorithm>
#include <cstring>

#include "base/TMat.h"
#include "gfx/TRenderState.h"

namespace {
// Scripts drive tints and opacities past 0..1 (fades, flashes): clamp rather than wrap.
int Channel(float v) {
  const float scaled = v * 255.0f;
  if (!(scaled > 0.0f)) return 0;  // also NaN
  // Truncates toward zero: an opacity of 0.5 gives 127.5, so 127; 1.3 gives 331.5, clamped to 255.
  return scaled >= 255.0f ? 255 : int(scaled);
}
}  // namespace

void FillQuadVertices(const TVec2& offset, TLitVertex out[4], TVec2 corners[4], const TVec2 uv[2],
                      const TRenderState& state, float opacity, const TColor& tint) {
  const TColor32 diffuse(Channel(tint.r), Channel(tint.g), Channel(tint.b), Channel(opacity));
  const float half = 0.5f;
  uint32_t reserved;
  // The reserved word takes the bit pattern of 0.5f, copied with memcpy rather than through a
  // pointer cast.
  std::memcpy(&reserved, &half, sizeof reserved);
  const float us[4] = {uv[0].x, uv[1].x, uv[1].x, uv[0].x};
  const float vs[4] = {uv[0].y, uv[0].y, uv[1].y, uv[1].y};
  for (int i = 0; i < 4; ++i) {
    corners[i] = corners[i] * state.transform;
    TLitVertex& v = out[i];
    v = TLitVertex();
    v.x = corners[i].x + offset.x;
    v.y = corners[i].y + offset.y;
    v.z = 0.1f;
    v.reserved = reserved;
    v.diffuse = diffuse;
    v.specular = TColor32(0xFF000000u);
    v.u = us[i];
    v.v = vs[i];
  }
}
