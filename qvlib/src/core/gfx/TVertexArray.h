// Vertex data handed to the display: a format number, the vertices (32 bytes each) and their count.
#pragma once
#include <cstdint>

#include "base/TVec.h"

struct TVertexArray {
  int format = 2;
  void* vertices = nullptr;
  int count = 0;
};

// Lit vertex, formats 1 and 2.
struct TLitVertex {
  float x, y, z;
  uint32_t reserved;
  uint32_t diffuse, specular;
  float u, v;
};
static_assert(sizeof(TLitVertex) == 32);

// Four lit vertices of an axis-aligned quad (corners in order top-left, top-right, bottom-right,
// bottom-left), uv from uv0 to uv1, diffuse = colour with alpha = opacity.
void FillQuadVertices(TLitVertex out[4], float left, float top, float right, float bottom, const TVec2& uv0,
                      const TVec2& uv1, const TColor& colour, float opacity);
