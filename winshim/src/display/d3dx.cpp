/*
 * Provides the D3DX helpers the display needs: texture creation with a mip chain, loading pixels
 * into one level or into the top level with regenerated lower levels, and a few matrix builders.
 * Textures are built through CreateSurfaceFromDesc, and loading writes straight into Surface rows
 * under the shared mutex, converting through ARGB when the formats differ. The matrix helpers use
 * the row-vector layout whose translation sits in _41.._43.
 */
#include "winshim/d3dx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "display/core.h"

using namespace winshim::display;

namespace {

Format FromD3DX(D3DX_SURFACEFORMAT f) {
  switch (f) {
    case D3DX_SF_R8G8B8: return Format::R8G8B8;
    case D3DX_SF_A8R8G8B8: return Format::A8R8G8B8;
    case D3DX_SF_X8R8G8B8: return Format::X8R8G8B8;
    case D3DX_SF_R5G6B5: return Format::R5G6B5;
    case D3DX_SF_R5G5B5: return Format::X1R5G5B5;
    case D3DX_SF_A1R5G5B5: return Format::A1R5G5B5;
    // Both 4-4-4-4 variants map to one format, so a texture requested as X4R4G4B4 reports back as
    // A4R4G4B4.
    case D3DX_SF_X4R4G4B4:
    case D3DX_SF_A4R4G4B4: return Format::A4R4G4B4;
    default: return Format::Unknown;
  }
}

D3DX_SURFACEFORMAT ToD3DX(Format f) {
  switch (f) {
    case Format::R8G8B8: return D3DX_SF_R8G8B8;
    case Format::A8R8G8B8: return D3DX_SF_A8R8G8B8;
    case Format::X8R8G8B8: return D3DX_SF_X8R8G8B8;
    case Format::R5G6B5: return D3DX_SF_R5G6B5;
    case Format::X1R5G5B5: return D3DX_SF_R5G5B5;
    case Format::A1R5G5B5: return D3DX_SF_A1R5G5B5;
    case Format::A4R4G4B4: return D3DX_SF_A4R4G4B4;
    default: return D3DX_SF_UNKNOWN;
  }
}

// Rebuilds a lower mip level from the one above it with a 2x2 box filter.
void Downsample(Surface* from, Surface* to) {
  const Format ff = from->format(), tf = to->format();
  const int fb = BytesPerPixel(ff), tb = BytesPerPixel(tf);
  for (int y = 0; y < to->height(); ++y) {
    // Indices are clamped to the last row and column, so an odd or 1-pixel-wide source repeats its
    // edge pixel.
    const int y0 = std::min(2 * y, from->height() - 1), y1 = std::min(2 * y + 1, from->height() - 1);
    for (int x = 0; x < to->width(); ++x) {
      const int x0 = std::min(2 * x, from->width() - 1), x1 = std::min(2 * x + 1, from->width() - 1);
      const uint32_t p[4] = {ReadARGB(ff, from->row(y0) + x0 * fb), ReadARGB(ff, from->row(y0) + x1 * fb),
                             ReadARGB(ff, from->row(y1) + x0 * fb), ReadARGB(ff, from->row(y1) + x1 * fb)};
      uint32_t out = 0;
      // Each channel is averaged on its own. The starting 2 rounds the sum of four to the nearest
      // value, e.g. 1+2+2+2 = 7 gives (7+2)/4 = 2.
      for (int sh = 0; sh < 32; sh += 8) {
        uint32_t s = 2;
        for (uint32_t v : p) s += (v >> sh) & 255;
        out |= (s / 4) << sh;
      }
      WriteARGB(tf, to->row(y) + x * tb, out);
    }
  }
  to->Touch();
}

}  // namespace

HRESULT D3DXInitialize() { return S_OK; }
HRESULT D3DXUninitialize() { return S_OK; }

HRESULT D3DXCreateTexture(IDirect3DDevice7* device, LPDWORD flags, LPDWORD width, LPDWORD height,
                          D3DX_SURFACEFORMAT* format, void*, IDirectDrawSurface7** texture, LPDWORD mipLevels) {
  if (!device || !texture) return E_INVALIDARG;
  *texture = nullptr;
  // A missing or zero size defaults to 256, and the chosen values are written back on success.
  DWORD w = width && *width ? *width : 256;
  DWORD h = height && *height ? *height : 256;
  if (w > 4096 || h > 4096) return E_INVALIDARG;
  Format f = format ? FromD3DX(*format) : Format::A8R8G8B8;
  // An unknown requested format silently becomes A8R8G8B8 instead of failing.
  if (f == Format::Unknown) f = Format::A8R8G8B8;
  const bool noMip = flags && (*flags & D3DX_TEXTURE_NOMIPMAP);
  int full = 1;
  // Counts levels down to 1x1, halving each side but never below 1. For example, 256x64 passes
  // through 128x32, ..., 2x1, 1x1 and gives 9 levels.
  for (DWORD a = w, b = h; a > 1 || b > 1; a = std::max<DWORD>(1, a / 2), b = std::max<DWORD>(1, b / 2)) ++full;
  // A requested count larger than the full chain is capped, and zero means the full chain.
  int levels = noMip ? 1 : (mipLevels && *mipLevels ? std::min<int>(full, int(*mipLevels)) : full);

  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = w;
  desc.dwHeight = h;
  desc.ddpfPixelFormat = PixelFormatOf(f);
  desc.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
  if (levels > 1) {
    desc.dwFlags |= DDSD_MIPMAPCOUNT;
    desc.dwMipMapCount = DWORD(levels);
    desc.ddsCaps.dwCaps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
  }
  const HRESULT hr = CreateSurfaceFromDesc(&desc, texture);
  if (FAILED(hr)) return hr;
  if (width) *width = w;
  if (height) *height = h;
  if (format) *format = ToD3DX(f);
  if (mipLevels) *mipLevels = DWORD(levels);
  return S_OK;
}

HRESULT D3DXLoadTextureFromMemory(IDirect3DDevice7*, IDirectDrawSurface7* texture, DWORD level, void* source,
                                  void*, D3DX_SURFACEFORMAT sourceFormat, DWORD sourcePitch, const RECT* destRect,
                                  D3DX_FILTERTYPE) {
  if (!texture || !source) return E_INVALIDARG;
  const Format sf = FromD3DX(sourceFormat);
  if (sf == Format::Unknown) return E_INVALIDARG;
  std::lock_guard lock(GetShared().mutex);
  Surface* top = Surface::From(texture);
  if (top->lost()) return DDERR_SURFACELOST;
  // D3DX_DEFAULT loads the top level and then rebuilds every lower level from it; any other value
  // walks the chain, and a level past its end is an error.
  const bool all = level == D3DX_DEFAULT;
  Surface* dst = top;
  for (DWORD i = 0; !all && i < level; ++i) {
    dst = dst->nextMip();
    if (!dst) return E_INVALIDARG;
  }
  const RECT r = destRect ? *destRect : RECT{0, 0, dst->width(), dst->height()};
  if (r.left < 0 || r.top < 0 || r.right > dst->width() || r.bottom > dst->height() || r.left > r.right ||
      r.top > r.bottom)
    return E_INVALIDARG;
  const int w = r.right - r.left, h = r.bottom - r.top;
  const int sb = BytesPerPixel(sf), db = BytesPerPixel(dst->format());
  // A zero source pitch means tightly packed rows of the source format.
  const size_t pitch = sourcePitch ? sourcePitch : size_t(w) * sb;
  const uint8_t* src = static_cast<const uint8_t*>(source);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src + y * pitch;
    uint8_t* d = dst->row(r.top + y) + size_t(r.left) * db;
    if (sf == dst->format()) {
      // Equal formats mean equal pixel sizes, so the destination byte size is also the source's.
      std::memcpy(d, s, size_t(w) * db);
    } else {
      for (int x = 0; x < w; ++x) WriteARGB(dst->format(), d + x * db, ReadARGB(sf, s + x * sb));
    }
  }
  dst->Touch();
  if (all)
    for (Surface* a = top; a->nextMip(); a = a->nextMip()) Downsample(a, a->nextMip());
  return S_OK;
}

D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out) {
  std::memset(out, 0, sizeof *out);
  out->_11 = out->_22 = out->_33 = out->_44 = 1.0f;
  return out;
}

D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* a, const D3DXMATRIX* b) {
  // Both matrices are read as 16 consecutive floats in row order starting at _11.
  const float* pa = &a->_11;
  const float* pb = &b->_11;
  // The product goes into a temporary first, so out may be the same matrix as a or b.
  float r[16];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      float s = 0;
      for (int k = 0; k < 4; ++k) s += pa[i * 4 + k] * pb[k * 4 + j];
      r[i * 4 + j] = s;
    }
  std::memcpy(&out->_11, r, sizeof r);
  return out;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenterLH(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
  D3DXMatrixIdentity(out);
  out->_11 = 2.0f / (r - l);
  out->_22 = 2.0f / (t - b);
  out->_33 = 1.0f / (zf - zn);
  // x = l maps to -1 and x = r to +1, because 2l/(r-l) + (l+r)/(l-r) = -1.
  out->_41 = (l + r) / (l - r);
  out->_42 = (t + b) / (b - t);
  // Depth zn maps to 0 and zf to 1: zf/(zf-zn) + zn/(zn-zf) = 1.
  out->_43 = zn / (zn - zf);
  return out;
}

D3DXMATRIX* D3DXMatrixOrthoOffCenter(D3DXMATRIX* out, float l, float r, float b, float t, float zn, float zf) {
  return D3DXMatrixOrthoOffCenterLH(out, l, r, b, t, zn, zf);
}

D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zn, float zf) {
  std::memset(out, 0, sizeof *out);
  // For fovY = pi/2, tan(pi/4) = 1, so yscale is 1.
  const float yscale = 1.0f / std::tan(fovY / 2.0f);
  out->_11 = yscale / aspect;
  out->_22 = yscale;
  out->_33 = zf / (zf - zn);
  // Copying view z into w makes the divide perspective-correct. With _43, depth zn maps to 0 and
  // zf to zf/zf = 1.
  out->_34 = 1.0f;
  out->_43 = -zn * zf / (zf - zn);
  return out;
}
