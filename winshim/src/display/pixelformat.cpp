/*
 * Maps DirectDraw pixel-format descriptions to the Format enum and back, reports size, alpha and
 * depth facts per format, and turns an ARGB colour into a pixel's raw value. For each Format,
 * PixelFormatOf builds a description that FormatFromPixelFormat maps back to the same Format.
 */
#include "display/pixelformat.h"

#include <cstring>

namespace winshim::display {

// Unknown gives 0, so StoreRaw with that size writes no bytes.
int BytesPerPixel(Format f) {
  switch (f) {
    case Format::R5G6B5:
    case Format::X1R5G5B5:
    case Format::A1R5G5B5:
    case Format::A4R4G4B4:
    case Format::D16:
      return 2;
    case Format::R8G8B8:
      return 3;
    case Format::X8R8G8B8:
    case Format::A8R8G8B8:
    case Format::D32:
      return 4;
    default:
      return 0;
  }
}

bool HasAlpha(Format f) { return f == Format::A1R5G5B5 || f == Format::A4R4G4B4 || f == Format::A8R8G8B8; }
bool IsDepth(Format f) { return f == Format::D16 || f == Format::D32; }

Format FormatFromPixelFormat(const DDPIXELFORMAT& pf) {
  if (pf.dwFlags & DDPF_ZBUFFER) {
    if (pf.dwZBufferBitDepth == 16) return Format::D16;
    // A 24-bit depth buffer is treated as D32 and stored in four bytes.
    if (pf.dwZBufferBitDepth == 32 || pf.dwZBufferBitDepth == 24) return Format::D32;
    return Format::Unknown;
  }
  if (!(pf.dwFlags & DDPF_RGB)) return Format::Unknown;
  const bool alpha = (pf.dwFlags & DDPF_ALPHAPIXELS) != 0;
  // The alpha mask counts only when DDPF_ALPHAPIXELS is set, so a stray mask without that flag
  // reads as no alpha.
  const DWORD r = pf.dwRBitMask, g = pf.dwGBitMask, b = pf.dwBBitMask, a = alpha ? pf.dwRGBAlphaBitMask : 0;
  switch (pf.dwRGBBitCount) {
    case 16:
      if (r == 0xF800 && g == 0x07E0 && b == 0x001F && !a) return Format::R5G6B5;
      // With the 555 colour masks, alpha 0x8000 gives A1R5G5B5, no alpha gives X1R5G5B5, and any
      // other alpha mask gives Unknown.
      if (r == 0x7C00 && g == 0x03E0 && b == 0x001F) return a == 0x8000 ? Format::A1R5G5B5 : a ? Format::Unknown : Format::X1R5G5B5;
      if (r == 0x0F00 && g == 0x00F0 && b == 0x000F && a == 0xF000) return Format::A4R4G4B4;
      return Format::Unknown;
    case 24:
      if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF && !a) return Format::R8G8B8;
      return Format::Unknown;
    case 32:
      if (r == 0xFF0000 && g == 0xFF00 && b == 0xFF) return a == 0xFF000000u ? Format::A8R8G8B8 : a ? Format::Unknown : Format::X8R8G8B8;
      return Format::Unknown;
    default:
      return Format::Unknown;
  }
}

DDPIXELFORMAT PixelFormatOf(Format f) {
  DDPIXELFORMAT pf;
  // Zeroing leaves every field a format does not set at 0; Unknown keeps only dwSize and no flags.
  std::memset(&pf, 0, sizeof pf);
  pf.dwSize = sizeof pf;
  auto rgb = [&](DWORD bits, DWORD r, DWORD g, DWORD b, DWORD a) {
    // DDPF_ALPHAPIXELS is set exactly when the alpha mask is nonzero, which is the rule
    // FormatFromPixelFormat checks.
    pf.dwFlags = DDPF_RGB | (a ? DDPF_ALPHAPIXELS : 0);
    pf.dwRGBBitCount = bits;
    pf.dwRBitMask = r;
    pf.dwGBitMask = g;
    pf.dwBBitMask = b;
    pf.dwRGBAlphaBitMask = a;
  };
  switch (f) {
    case Format::R5G6B5: rgb(16, 0xF800, 0x07E0, 0x001F, 0); break;
    case Format::X1R5G5B5: rgb(16, 0x7C00, 0x03E0, 0x001F, 0); break;
    case Format::A1R5G5B5: rgb(16, 0x7C00, 0x03E0, 0x001F, 0x8000); break;
    case Format::A4R4G4B4: rgb(16, 0x0F00, 0x00F0, 0x000F, 0xF000); break;
    case Format::R8G8B8: rgb(24, 0xFF0000, 0xFF00, 0xFF, 0); break;
    case Format::X8R8G8B8: rgb(32, 0xFF0000, 0xFF00, 0xFF, 0); break;
    case Format::A8R8G8B8: rgb(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u); break;
    case Format::D16:
      pf.dwFlags = DDPF_ZBUFFER;
      pf.dwZBufferBitDepth = 16;
      pf.dwZBitMask = 0xFFFF;
      break;
    case Format::D32:
      pf.dwFlags = DDPF_ZBUFFER;
      pf.dwZBufferBitDepth = 32;
      pf.dwZBitMask = 0xFFFFFFFFu;
      break;
    default: break;
  }
  return pf;
}

uint32_t PackRaw(Format f, uint32_t argb) {
  uint8_t b[4] = {0, 0, 0, 0};
  WriteARGB(f, b, argb);
  // The bytes are read little-endian, and bytes beyond the format's size stay 0. For example,
  // opaque red 0xFFFF0000 in R5G6B5 stores 0x00, 0xF8, giving 0xF800.
  return b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

}  // namespace winshim::display
