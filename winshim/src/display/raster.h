// The triangle rasteriser behind the Direct3D device: D3D7 rules (pixel centres at integer
// coordinates, top-left fill rule, texel centres at (i + 0.5) / size) and the fixed-function pixel
// pipeline (two texture stages, specular add, alpha test, z-buffer, blending).
#pragma once
#include <cstddef>
#include <cstdint>

#include "display/pixelformat.h"

namespace winshim::display {

// A vertex in screen space. Colours are 0..255 floats.
struct RVertex {
  float x, y, z, rhw;
  float r, g, b, a;
  float sr, sg, sb;
  float u[2], v[2];
};

struct Sampler {
  const uint32_t* texels = nullptr;  // null: no texture bound (reads as opaque white)
  int width = 0, height = 0, pitch = 0;  // pitch in texels
  uint32_t orMask = 0;                   // forced alpha for formats without one
  bool opaque = false;                   // every texel of every level has alpha 255
  // Mip levels below the first (same layout); level 0 is the fields above.
  struct Level {
    const uint32_t* texels;
    int width, height, pitch;
  };
  Level levels[14];
  int levelCount = 1;
  uint32_t addressU = 1, addressV = 1;  // D3DTADDRESS_*
  uint32_t magFilter = 1, minFilter = 1, mipFilter = 1;
};

struct Stage {
  uint32_t colorOp, colorArg1, colorArg2;
  uint32_t alphaOp, alphaArg1, alphaArg2;
  int coordIndex;
  Sampler sampler;
};

struct RasterTarget {
  uint8_t* pixels = nullptr;
  int pitch = 0, width = 0, height = 0;
  Format format = Format::Unknown;
  uint8_t* depth = nullptr;  // z-buffer (16 or 32 bits), null when none
  int depthPitch = 0;
  Format depthFormat = Format::Unknown;
};

struct RasterState {
  RasterTarget target;
  int clipLeft = 0, clipTop = 0, clipRight = 0, clipBottom = 0;  // scissor, right/bottom exclusive
  bool zEnable = false, zWrite = true;
  uint32_t zFunc = 4;
  bool alphaTest = false;
  uint32_t alphaRef = 0, alphaFunc = 8;
  bool blend = false;
  uint32_t srcBlend = 2, dstBlend = 1;
  bool flat = false;
  bool specular = false;
  uint32_t textureFactor = 0xFFFFFFFFu;
  Stage stages[2];
  int stageCount = 1;  // stages before the first disabled one
};

// Limits the instruction sets of the pixel loops (0 scalar, 1 SSE2, 2 AVX2, 3 AVX-512 = all the CPU has).
void SetSimdLimit(int level);

void DrawTriangle(const RasterState& st, const RVertex& a, const RVertex& b, const RVertex& c);
// Draws an axis-aligned rectangle given as a fan a, b, c, d in one pass; false (nothing drawn) when the
// quad is not such a rectangle with attributes on one plane.
bool DrawQuad(const RasterState& st, const RVertex& a, const RVertex& b, const RVertex& c, const RVertex& d);
void DrawLine(const RasterState& st, const RVertex& a, const RVertex& b);
// Two triangles that together cover an axis-aligned rectangle split along a diagonal (the quads of
// particles and sprites drawn as triangle lists): lights exactly the pixels, in the same colours,
// that DrawTriangle(a...) then DrawTriangle(b...) would, a row of both at a time and in one run
// where both triangles give the same pixels. False, drawing nothing, for any other shape.
bool DrawTrianglePair(const RasterState& st, const RVertex& a0, const RVertex& a1, const RVertex& a2,
                      const RVertex& b0, const RVertex& b1, const RVertex& b2);

// A horizontal line of one colour: ARGB and specular RGB as the vertices give them.
struct FlatLine {
  float x0, x1, y;
  uint32_t color, specular;
};
// True when such lines need nothing but their colours: no depth test, no texture bound.
bool FlatLinesSupported(const RasterState& st);
// The colours planned for flat lines, kept between batches drawn with the same state.
struct FlatLinePlans {
  struct Entry {
    uint32_t color = 0, specular = 0, combined = 0;
    uint8_t outcome = 0;
    bool valid = false;
  };
  RasterState state;
  bool haveState = false;
  Entry entries[64];
};
// Draws the lines in order, each lighting the pixels DrawLine gives it in the same colour, without
// setting up triangles (the text rasteriser's spans). Needs FlatLinesSupported.
void DrawFlatLines(const RasterState& st, const FlatLine* lines, size_t count, FlatLinePlans& plans);
void DrawPoint(const RasterState& st, const RVertex& a);

// Exact rounding of x / 255 for 0 <= x <= 65535 * 2.
inline uint32_t Div255(uint32_t x) {
  x += 128;
  return (x + (x >> 8)) >> 8;
}

}  // namespace winshim::display
