// The pixel formats of the software display and conversions through 32-bit ARGB.
#pragma once
#include <cstdint>

#include "winshim/ddraw.h"

namespace winshim::display {

enum class Format : uint8_t { Unknown, R5G6B5, X1R5G5B5, A1R5G5B5, A4R4G4B4, R8G8B8, X8R8G8B8, A8R8G8B8, D16, D32 };

int BytesPerPixel(Format f);
bool HasAlpha(Format f);
bool IsDepth(Format f);
Format FormatFromPixelFormat(const DDPIXELFORMAT& pf);
DDPIXELFORMAT PixelFormatOf(Format f);

// 8-bit channel expansion that maps the maximum of a field to 255.
inline uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }
inline uint32_t Expand6(uint32_t v) { return (v << 2) | (v >> 4); }
inline uint32_t Expand4(uint32_t v) { return v * 17; }

// Reads one pixel as ARGB (formats without alpha read as opaque).
inline uint32_t ReadARGB(Format f, const uint8_t* p) {
  switch (f) {
    case Format::R5G6B5: {
      uint32_t v = p[0] | (p[1] << 8);
      return 0xFF000000u | (Expand5(v >> 11) << 16) | (Expand6((v >> 5) & 63) << 8) | Expand5(v & 31);
    }
    case Format::X1R5G5B5:
    case Format::A1R5G5B5: {
      uint32_t v = p[0] | (p[1] << 8);
      uint32_t a = (f == Format::X1R5G5B5 || (v & 0x8000)) ? 0xFF000000u : 0;
      return a | (Expand5((v >> 10) & 31) << 16) | (Expand5((v >> 5) & 31) << 8) | Expand5(v & 31);
    }
    case Format::A4R4G4B4: {
      uint32_t v = p[0] | (p[1] << 8);
      return (Expand4(v >> 12) << 24) | (Expand4((v >> 8) & 15) << 16) | (Expand4((v >> 4) & 15) << 8) |
             Expand4(v & 15);
    }
    case Format::R8G8B8:
      return 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
    case Format::X8R8G8B8:
      return 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
    case Format::A8R8G8B8:
      return (static_cast<uint32_t>(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
    default:
      return 0;
  }
}

// Reads one pixel as ARGB keeping the stored byte of X8R8G8B8 (where blending leaves its alpha).
inline uint32_t ReadARGBRaw(Format f, const uint8_t* p) {
  if (f == Format::X8R8G8B8)
    return (static_cast<uint32_t>(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
  return ReadARGB(f, p);
}

// Packs ARGB by truncation (no dithering). X8R8G8B8 stores the alpha in its spare byte.
inline void WriteARGB(Format f, uint8_t* p, uint32_t c) {
  uint32_t a = c >> 24, r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
  uint32_t v;
  switch (f) {
    case Format::R5G6B5:
      v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      break;
    case Format::X1R5G5B5:
    case Format::A1R5G5B5:
      v = ((a >> 7) << 15) | ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      break;
    case Format::A4R4G4B4:
      v = ((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4);
      p[0] = static_cast<uint8_t>(v);
      p[1] = static_cast<uint8_t>(v >> 8);
      break;
    case Format::R8G8B8:
      p[0] = static_cast<uint8_t>(b);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(r);
      break;
    case Format::X8R8G8B8:
    case Format::A8R8G8B8:
      p[0] = static_cast<uint8_t>(b);
      p[1] = static_cast<uint8_t>(g);
      p[2] = static_cast<uint8_t>(r);
      p[3] = static_cast<uint8_t>(a);
      break;
    default:
      break;
  }
}

// Converts an ARGB colour to the raw value of a pixel (as used by colour fills).
uint32_t PackRaw(Format f, uint32_t argb);
// Stores a raw value (of BytesPerPixel bytes) at p.
inline void StoreRaw(int bpp, uint8_t* p, uint32_t v) {
  for (int i = 0; i < bpp; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace winshim::display
