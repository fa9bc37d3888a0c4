// The 2D pipeline's vertex, the vertex-stream handle and the quad builder shared by textures,
// sliders, particles, the vector rasteriser and the display's rectangle fill.
#pragma once
#include <cstdint>

#include "base/TColor32.h"
#include "base/TVec.h"

class TRenderState;

// Laid out for the device (32 bytes): position, a reserved word (reciprocal w in format 3),
// diffuse, specular, texture coordinates.
struct TLitVertex {
  float x = 0, y = 0, z = 0;
  uint32_t reserved = 0;
  TColor32 diffuse;
  TColor32 specular;
  float u = 0, v = 0;
};
static_assert(sizeof(TLitVertex) == 32);

// Describes vertices the caller owns. Formats 1 and 2: lit vertices in world space; 3:
// pre-transformed lit vertices; any other: unlit vertices with normals.
struct TVertexArray {
  int format = 2;
  void* vertices = nullptr;
  int count = 0;

  static TVertexArray CreateLit(TLitVertex* vertices, int count) { return TVertexArray{2, vertices, count}; }
  static TVertexArray CreateTransformedLit(TLitVertex* vertices, int count) {
    return TVertexArray{3, vertices, count};
  }
  void SetCount(int n) { count = n; }
};

// Four vertices of a quad: each corner is transformed in place by state.transform, then placed at
// corner + offset. Corner i takes texture coordinates (uv[0].x, uv[0].y), (uv[1].x, uv[0].y),
// (uv[1].x, uv[1].y), (uv[0].x, uv[1].y) for i = 0..3. Diffuse is the tint with alpha = opacity,
// every channel clamped to 0..255.
void FillQuadVertices(const TVec2& offset, TLitVertex out[4], TVec2 corners[4], const TVec2 uv[2],
                      const TRenderState& state, float opacity, const TColor& tint);
