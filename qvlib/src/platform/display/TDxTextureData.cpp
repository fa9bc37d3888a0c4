/*
 * Wraps one DirectDraw surface as texture storage for the DirectX display handler. Create builds
 * the surface: render targets and plain offscreen surfaces are built by hand through DirectDraw,
 * and everything else goes through D3DX, each with fallbacks over formats and memory types.
 * SetPixels and GetPixels convert between 32-bit B,G,R,A memory and the surface's own channel
 * masks, and Lock and Unlock build on them when the layout differs. CopyRect blits onto a texture
 * or the screen, and Restore rebuilds after device loss. A shared alpha-format cache and the
 * madeByD3DX flag carry state between these calls, and failures that point at the device go to the
 * handler's throttled MarkBroken.
 */
#include "display/TDxTextureData.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/dxerror.h"
#include "files/paths.h"
#include "gfx/TTexture.h"

namespace {

// Both the result a driver gives for a format it cannot make and the "make it at restore" marker.
constexpr HRESULT kUnsupported = HRESULT(0x8876024E);

// The alpha-capable texture format found for the current bit depth. A dwSize of zero means empty.
// EnumAlphaFormat fills it, ClearAlphaFormatCache empties it, and Create reuses it while its
// dwRGBBitCount matches the depth wanted.
DDPIXELFORMAT gAlphaFormat{};

// The smallest power of two at or above v, but never below 2, and the doubling stops at
// 0x80000000. For example, 100 gives 128, and both 1 and 0 give 2.
unsigned NextPow2(unsigned v) {
  unsigned p = 2;
  while (p < v && p < 0x80000000u) p <<= 1;
  return p;
}

// DirectDraw reads dwSize to check the structure, so every descriptor passed to it starts zeroed
// with that field set.
DDSURFACEDESC2 EmptyDesc() {
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof d;
  return d;
}

unsigned MaskBits(DWORD m) { return unsigned(std::popcount(m)); }
// Two's complement trick that keeps only the lowest set bit, e.g. 0x07E0 gives 0x0020, so Place
// can shift by multiplying.
DWORD LowBit(DWORD m) { return m & (~m + 1); }
// Places v into mask m: scaled to the mask's lowest bit, cut to the mask.
DWORD Place(DWORD v, DWORD m) { return (v * LowBit(m)) & m; }
// The top 8 bits of a channel field, from the pixel.
uint32_t Extract(uint32_t px, DWORD m) {
  if (!m) return 0;
  // Shifts the field so its top bit lands on bit 7. For the mask 0xF800, shift is 11+5-8=8, giving
  // 8 bits whose low 3 are zero. For the 4-bit mask 0x000F, shift is -4, so the value moves left
  // by 4.
  const int shift = std::countr_zero(m) + int(MaskBits(m)) - 8;
  const uint32_t v = px & m;
  return (shift >= 0 ? v >> shift : v << -shift) & 0xFF;
}

// Callback for EnumTextureFormats, with context pointing at the wanted bit depth. It only accepts
// RGB formats with alpha pixels, without luminance, at exactly that depth.
HRESULT EnumAlphaFormat(LPDDPIXELFORMAT f, void* context) {
  const DWORD depth = *static_cast<DWORD*>(context);
  if ((f->dwFlags & DDPF_ALPHAPIXELS) && (f->dwFlags & DDPF_RGB) && !(f->dwFlags & DDPF_LUMINANCE) &&
      f->dwRGBBitCount == depth) {
    // The first match is kept. A later match replaces it only if it has more alpha bits and more
    // than 2 blue bits.
    if (gAlphaFormat.dwSize == 0)
      gAlphaFormat = *f;
    else if (MaskBits(f->dwRGBAlphaBitMask) > MaskBits(gAlphaFormat.dwRGBAlphaBitMask) && MaskBits(f->dwBBitMask) > 2)
      gAlphaFormat = *f;
  }
  // Returning DDENUMRET_OK lets the enumeration go on, so every format gets compared.
  return DDENUMRET_OK;
}

// Fills d from the surface and reports a failure. On failure d is left as an empty descriptor.
bool ReadDesc(IDirectDrawSurface7* s, DDSURFACEDESC2& d) {
  d = EmptyDesc();
  const HRESULT hr = s->GetSurfaceDesc(&d);
  if (FAILED(hr)) QV_DX_REPORT(hr);
  return SUCCEEDED(hr);
}

// Does nothing when no handler exists. Otherwise it uses the throttled variant, so repeated
// texture failures do not retry the display on every call.
void MarkDisplayBroken() {
  if (TDxDisplayHandler* h = TDxDisplayHandler::Get()) h->MarkBrokenThrottled();
}

// Drops everything from the last '?', then also tries the .png and .jpg forms. For example,
// "pics/a?x" checks "pics/a", "pics/a.png" and "pics/a.jpg".
bool SourceExists(const str& name) {
  const int q = name.FindChar('?', str::kBackward);
  const str path = q >= 0 ? name.Substr(0, q) : name;
  return FileExists(path) || FileExists(path + ".png") || FileExists(path + ".jpg");
}

}  // namespace

// Returns a reference, so callers can read or overwrite the shared cache directly.
DDPIXELFORMAT& AlphaFormatCache() { return gAlphaFormat; }

void ClearAlphaFormatCache() { std::memset(&gAlphaFormat, 0, sizeof gAlphaFormat); }

TTextureData* TDxDisplayHandler::CreateTextureData() { return new TDxTextureData(); }

// Frees any outstanding lock copy. It also detaches and releases a depth buffer that Create
// attached for a render target before releasing the surface itself.
TDxTextureData::~TDxTextureData() {
  delete[] lockCopy;
  lockCopy = nullptr;
  if (surface) {
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_ZBUFFER;
    IDirectDrawSurface7* z = nullptr;
    if (SUCCEEDED(surface->GetAttachedSurface(&caps, &z)) && z) {
      surface->DeleteAttachedSurface(0, z);
      z->Release();
    }
    surface->Release();
    surface = nullptr;
  }
}

// Drops only the surface reference. It neither detaches a depth buffer nor frees a lock copy.
void TDxTextureData::Release() {
  if (surface) surface->Release();
  surface = nullptr;
}

// Returns true when a surface exists or will be made at restore. imageWidth and imageHeight always
// end as the asked size, except on the no-device path.
bool TDxTextureData::Create(unsigned width, unsigned height, bool clear) {
  const unsigned askedW = width, askedH = height;
  offsetX = offsetY = 0;
  // A re-creation replaces the surface rather than leaking it.
  Release();
  madeByD3DX = false;
  TDxDisplayHandler* handler = TDxDisplayHandler::Get();
  // Pads to a square power of two and centres the image. For 100x60 the side is max(128, 64) =
  // 128, giving offsetX 14 and offsetY 34.
  if (!(flags & kSimple) && handler && handler->NeedsSquareTextures() && width != height) {
    const unsigned side = std::max(NextPow2(width), NextPow2(height));
    offsetX = (side - width) / 2;
    offsetY = (side - height) / 2;
    width = height = side;
  }
  TDXContext* ctx = handler ? handler->GetContext() : nullptr;
  IDirect3DDevice7* device = ctx ? ctx->GetDevice() : nullptr;
  IDirectDraw7* dd = ctx ? ctx->GetDirectDraw() : nullptr;
  IDirectDrawSurface7* back = ctx ? ctx->GetBackBuffer() : nullptr;
  // Without a device no surface is made. The image size becomes the padded power of two, e.g. 100
  // gives 128, and the call only counts as a success for kBlank textures.
  auto noDevice = [&] {
    imageWidth = NextPow2(askedW);
    imageHeight = NextPow2(askedH);
    return (flags & kBlank) != 0;
  };
  if (!device || !dd || !back) return noDevice();

  DDSURFACEDESC2 backDesc;
  ReadDesc(back, backDesc);
  const DDPIXELFORMAT& backFormat = backDesc.ddpfPixelFormat;
  HRESULT code = DD_OK;

  // Hand-built surface in the back buffer's format. kSimple gives an offscreen plain surface,
  // otherwise a texture, and kRenderTarget adds 3D-device use.
  if (flags & (kRenderTarget | kSimple)) {
    DDSURFACEDESC2 sd = EmptyDesc();
    sd.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PIXELFORMAT;
    if (handler->GetData()->separateTextureMemories) {
      sd.dwFlags |= DDSD_TEXTURESTAGE;
      sd.dwTextureStage = 0;
    }
    sd.dwWidth = width;
    sd.dwHeight = height;
    sd.ddpfPixelFormat = backFormat;
    DWORD caps = (flags & kSimple) ? DDSCAPS_OFFSCREENPLAIN : DDSCAPS_TEXTURE;
    if (flags & kRenderTarget) caps |= DDSCAPS_3DDEVICE;
    // A surface goes to system memory only when the device is not hardware, or when both kSimple
    // and kSlow are set.
    const bool systemOnly = (flags & (kSimple | kSlow)) == (kSimple | kSlow);
    caps |= (ctx->hardwareDevice && !systemOnly) ? DDSCAPS_VIDEOMEMORY : DDSCAPS_SYSTEMMEMORY;
    sd.ddsCaps.dwCaps = caps;

    if (flags & kAlpha) {
      DWORD depth = backFormat.dwRGBBitCount;
      // After a 16-bit render target failed, alpha render targets are asked at 32 bits. The cache
      // is emptied so it gets enumerated again at that depth.
      if ((flags & kRenderTarget) && ctx->renderTarget16Failed) {
        depth = 32;
        ClearAlphaFormatCache();
      }
      if (gAlphaFormat.dwSize == 0 || gAlphaFormat.dwRGBBitCount != depth)
        device->EnumTextureFormats(EnumAlphaFormat, &depth);
      if (gAlphaFormat.dwSize != 0) {
        sd.ddpfPixelFormat = gAlphaFormat;
        code = dd->CreateSurface(&sd, &surface, nullptr);
        if (FAILED(code)) {
          QV_DX_REPORT(code);
          surface = nullptr;
        }
      }
      // Hand-built alpha layout: 4-4-4-4 at 16 bits, otherwise 32 bits with alpha in the top byte
      // and the back buffer's colour masks.
      if (!surface) {
        DDPIXELFORMAT pf = backFormat;
        pf.dwFlags |= DDPF_ALPHAPIXELS;
        if (depth == 16) {
          pf.dwRGBBitCount = 16;
          pf.dwRGBAlphaBitMask = 0xF000;
          pf.dwRBitMask = 0x0F00;
          pf.dwGBitMask = 0x00F0;
          pf.dwBBitMask = 0x000F;
        } else {
          pf.dwRGBBitCount = 32;
          pf.dwRGBAlphaBitMask = 0xFF000000u;
        }
        sd.ddpfPixelFormat = pf;
        code = dd->CreateSurface(&sd, &surface, nullptr);
        if (FAILED(code)) {
          surface = nullptr;
          // Second try in video memory with the same format.
          sd.ddsCaps.dwCaps = (sd.ddsCaps.dwCaps & ~DDSCAPS_SYSTEMMEMORY) | DDSCAPS_VIDEOMEMORY;
          code = dd->CreateSurface(&sd, &surface, nullptr);
          if (FAILED(code)) surface = nullptr;
        }
      }
      if (!surface) {
        // The flag change is kept on the object, so the retry and any later Create build a plain
        // alpha texture through the D3DX path. A cleared surface is asked for.
        if (flags & kRenderTarget) {
          flags &= uint8_t(~kRenderTarget);
          return Create(askedW, askedH, true);
        }
        // Last resort: a texture in the back buffer format without alpha. The message below is
        // logged when it lands.
        sd.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
        sd.ddpfPixelFormat = backFormat;
        code = dd->CreateSurface(&sd, &surface, nullptr);
        if (FAILED(code)) surface = nullptr;
      }
      if (surface) {
        DDSURFACEDESC2 got;
        if (ReadDesc(surface, got)) {
          surfaceWidth = got.dwWidth;
          surfaceHeight = got.dwHeight;
          if (!(got.ddpfPixelFormat.dwFlags & DDPF_ALPHAPIXELS)) LogPrintf("SURFACE request FAILED to get DDPF_ALPHAPIXELS.");
        }
      }
    } else {
      // kUnsupported skips both the retry and D3DX and takes the no-device result.
      code = dd->CreateSurface(&sd, &surface, nullptr);
      if (code == kUnsupported) {
        surface = nullptr;
        return noDevice();
      }
      if (FAILED(code)) {
        surface = nullptr;
        QV_DX_REPORT(code);
        // Exactly one of the two memory flags is set, so the XOR swaps video memory for system
        // memory or the reverse.
        sd.ddsCaps.dwCaps ^= DDSCAPS_VIDEOMEMORY | DDSCAPS_SYSTEMMEMORY;
        code = dd->CreateSurface(&sd, &surface, nullptr);
        if (FAILED(code)) {
          surface = nullptr;
          QV_DX_REPORT(code);
        }
      }
      // The size is recorded for the first attempt too: the toolkit reads it for every surface.
      DDSURFACEDESC2 got;
      if (surface && ReadDesc(surface, got)) {
        surfaceWidth = got.dwWidth;
        surfaceHeight = got.dwHeight;
      }
    }
    if (surface && clear) Clear();
    if (surface && (flags & kRenderTarget)) {
      // The new target needs a depth buffer like the current one's.
      code = E_FAIL;
      // code stays E_FAIL unless a depth buffer is made and attached. A render target without a
      // current target or depth buffer therefore reaches the failure handling below.
      IDirectDrawSurface7* current = nullptr;
      IDirectDrawSurface7* z = nullptr;
      DDSCAPS2 zcaps{};
      zcaps.dwCaps = DDSCAPS_ZBUFFER;
      if (SUCCEEDED(device->GetRenderTarget(&current)) && current) {
        if (SUCCEEDED(current->GetAttachedSurface(&zcaps, &z)) && z) {
          DDSURFACEDESC2 zd;
          ReadDesc(z, zd);
          DDSURFACEDESC2 nd = EmptyDesc();
          nd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
          nd.dwWidth = width;
          nd.dwHeight = height;
          nd.ddpfPixelFormat = zd.ddpfPixelFormat;
          // Copies the current depth buffer's caps and format, so the new one lives in the same
          // memory kind. Only the size follows the new target.
          nd.ddsCaps = zd.ddsCaps;
          IDirectDrawSurface7* nz = nullptr;
          code = dd->CreateSurface(&nd, &nz, nullptr);
          if (FAILED(code)) {
            QV_DX_REPORT(code);
            LogPrintf("FAILED to create z-buffer for render surface!");
          } else {
            code = surface->AddAttachedSurface(nz);
            if (FAILED(code)) {
              QV_DX_REPORT(code);
              LogPrintf("FAILED to attach z-buffer for render surface!");
            }
            // Only this function's reference is dropped here; the surface it was attached to keeps
            // the depth buffer.
            nz->Release();
          }
          z->Release();
        }
        current->Release();
      }
    }
  }

  // Ordinary textures, and surfaces the hand-built path could not make, come from D3DX. A mipLevel
  // of -1 with flags 0 asks for a mip chain.
  if (!surface) {
    DWORD d3dxFlags;
    if (flags & kMipmap) {
      mipLevel = -1;
      d3dxFlags = 0;
    } else {
      mipLevel = 0;
      d3dxFlags = D3DX_TEXTURE_NOMIPMAP;
    }
    const bool alpha = flags & kAlpha;
    const D3DX_SURFACEFORMAT wanted = backFormat.dwRGBBitCount == 16 ? (alpha ? D3DX_SF_A4R4G4B4 : D3DX_SF_R5G6B5)
                                                                     : (alpha ? D3DX_SF_A8R8G8B8 : D3DX_SF_X8R8G8B8);
    D3DX_SURFACEFORMAT format = wanted;
    DWORD w = width, h = height;
    // D3DX may change w, h and format to what the device supports.
    code = D3DXCreateTexture(device, &d3dxFlags, &w, &h, &format, nullptr, &surface, nullptr);
    if (FAILED(code)) {
      surface = nullptr;
    } else {
      // Centres the asked image in the size D3DX returned, replacing any square padding offsets.
      // For example, asked 100 with w 128 gives 14.
      offsetX = (w - askedW) / 2;
      offsetY = (h - askedH) / 2;
      surfaceWidth = w;
      surfaceHeight = h;
      madeByD3DX = true;
      // A 16-bit result for a 32-bit display switches the handler to its low-memory mode.
      if (backFormat.dwRGBBitCount == 32 && format != wanted) {
        LogPrintf(
            "D3DXCreateTexture::CreateSurface: Created a 16 bit texture when requesting 32 bits. Switching to 16 "
            "bit mode");
        handler->OnOutOfVideoMemory();
      }
    }
  }

  imageWidth = askedW;
  imageHeight = askedH;
  // On failure the surface stays null but true is returned while the handler is not ready or the
  // driver said kUnsupported, so Restore can build it later.
  if (FAILED(code)) {
    QV_DX_REPORT(code);
    // While the display is down the restore pass makes the surface again.
    if (!handler->IsReady() || code == kUnsupported) return true;
    Release();
    return false;
  }
  // Switches the device to the new surface and straight back to the previous target. The switch
  // back only runs if the first switch succeeded.
  if ((flags & kRenderTarget) && (flags & kAlpha)) {
    TPlatformData* d = handler->GetData();
    IDirectDrawSurface7* previous = d->renderTarget;
    if (previous && d->SwitchRenderTarget(previous, surface)) d->SwitchRenderTarget(surface, previous);
  }
  return true;
}

// Source rows are rowPixels wide, 4 bytes per pixel.
bool TDxTextureData::SetPixels(unsigned rowPixels, unsigned rows, const uint32_t* pixels) {
  if (!surface || !pixels) return false;
  // D3DX textures are loaded by D3DX from A8R8G8B8 memory: linear filtering when mipmapped, point
  // otherwise. A load failure is only reported, and the result stays true.
  if (madeByD3DX) {
    TDxDisplayHandler* handler = TDxDisplayHandler::Get();
    IDirect3DDevice7* device = handler ? handler->GetContext()->GetDevice() : nullptr;
    RECT r{0, 0, LONG(rowPixels), LONG(rows)};
    const HRESULT hr = D3DXLoadTextureFromMemory(device, surface, DWORD(mipLevel), const_cast<uint32_t*>(pixels),
                                                 nullptr, D3DX_SF_A8R8G8B8, 0, &r,
                                                 (flags & kMipmap) ? D3DX_FT_LINEAR : D3DX_FT_POINT);
    if (FAILED(hr)) QV_DX_REPORT(hr);
    return true;
  }
  DDSURFACEDESC2 d = EmptyDesc();
  HRESULT hr = surface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr);
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return false;
  }
  const DDPIXELFORMAT& pf = d.ddpfPixelFormat;
  const bool alpha = flags & kAlpha;
  // Never write past the surface or read past the source rows.
  const unsigned w = std::min({imageWidth, unsigned(d.dwWidth), rowPixels});
  const unsigned h = std::min({imageHeight, unsigned(d.dwHeight), rows});
  // Bytes in memory order are B, G, R, A, which is A8R8G8B8 read as a little-endian word.
  const auto* src = reinterpret_cast<const uint8_t*>(pixels);
  auto* dst = static_cast<uint8_t*>(d.lpSurface);
  const DWORD bits = pf.dwRGBBitCount;
  for (unsigned y = 0; y < h; ++y) {
    const uint8_t* s = src + size_t(y) * rowPixels * 4;
    uint8_t* row = dst + ptrdiff_t(y) * d.lPitch;
    for (unsigned x = 0; x < w; ++x, s += 4) {
      const DWORD b = s[0], g = s[1], r = s[2], a = s[3];
      if (bits == 15 || bits == 16) {
        // Cuts each 8-bit channel to its mask width before placing it. For a 0x07E0 green mask:
        // 0xFF>>2 = 0x3F, times 0x20 gives 0x07E0.
        auto sh = [](DWORD v, DWORD m) { return Place(v >> (8 - std::min(8u, MaskBits(m))), m); };
        // Without kAlpha the whole alpha mask is set, so the pixel is opaque.
        const DWORD px = sh(r, pf.dwRBitMask) | sh(g, pf.dwGBitMask) | sh(b, pf.dwBBitMask) |
                         (alpha ? sh(a, pf.dwRGBAlphaBitMask) : pf.dwRGBAlphaBitMask);
        const uint16_t word = uint16_t(px);
        std::memcpy(row + size_t(x) * 2, &word, 2);
      } else if (bits == 24) {
        // 24-bit pixels carry no alpha and are written as three little-endian bytes.
        const DWORD px = Place(r, pf.dwRBitMask) | Place(g, pf.dwGBitMask) | Place(b, pf.dwBBitMask);
        row[size_t(x) * 3] = uint8_t(px);
        row[size_t(x) * 3 + 1] = uint8_t(px >> 8);
        row[size_t(x) * 3 + 2] = uint8_t(px >> 16);
      } else if (bits == 32) {
        // Place shifts without scaling, so the channels are only correct for 8-bit masks. Other
        // bit depths leave the row untouched.
        const DWORD px = Place(r, pf.dwRBitMask) | Place(g, pf.dwGBitMask) | Place(b, pf.dwBBitMask) |
                         (alpha ? Place(a, pf.dwRGBAlphaBitMask) : pf.dwRGBAlphaBitMask);
        std::memcpy(row + size_t(x) * 4, &px, 4);
      }
    }
  }
  hr = surface->Unlock(nullptr);
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return false;
  }
  return true;
}

// Inverse of SetPixels, writing B, G, R, A. The row count argument is ignored; the height comes
// from the image and the surface.
bool TDxTextureData::GetPixels(unsigned rowPixels, unsigned, uint32_t* destination) {
  if (!surface || !destination) return false;
  DDSURFACEDESC2 d = EmptyDesc();
  HRESULT hr = surface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr);
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return false;
  }
  const DDPIXELFORMAT& pf = d.ddpfPixelFormat;
  const DWORD bits = pf.dwRGBBitCount;
  // At an unsupported depth nothing is written and false comes back, but the surface is still
  // unlocked.
  bool ok = bits == 16 || bits == 15 || bits == 24 || bits == 32;
  // Alpha is read only when asked for and the surface has an alpha mask. Otherwise every pixel
  // gets 255.
  const bool alpha = (flags & kAlpha) && bits != 24 && pf.dwRGBAlphaBitMask != 0;
  const unsigned w = std::min({imageWidth, unsigned(d.dwWidth), rowPixels});
  const unsigned h = std::min(imageHeight, unsigned(d.dwHeight));
  const size_t bytes = bits == 24 ? 3 : bits / 8;
  for (unsigned y = 0; ok && y < h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(d.lpSurface) + ptrdiff_t(y) * d.lPitch;
    uint8_t* out = reinterpret_cast<uint8_t*>(destination + size_t(y) * rowPixels);
    for (unsigned x = 0; x < w; ++x, out += 4) {
      uint32_t px = 0;
      // Only the pixel's bytes are copied into the low end of px, which relies on little-endian
      // order.
      std::memcpy(&px, row + size_t(x) * bytes, bytes);
      out[0] = uint8_t(Extract(px, pf.dwBBitMask));
      out[1] = uint8_t(Extract(px, pf.dwGBitMask));
      out[2] = uint8_t(Extract(px, pf.dwRBitMask));
      out[3] = alpha ? uint8_t(Extract(px, pf.dwRGBAlphaBitMask)) : 255;
    }
  }
  hr = surface->Unlock(nullptr);
  if (FAILED(hr)) QV_DX_REPORT(hr);
  return ok;
}

// An exact A8R8G8B8 surface is locked in place with its pitch given in pixels. Any other layout,
// or a failed direct lock, hands out a converted copy pitched at the surface width. While a copy
// is out, further locks are refused.
bool TDxTextureData::Lock(uint32_t** pixels, int* pitch) {
  if (!surface || lockCopy) return false;
  DDSURFACEDESC2 d;
  if (!ReadDesc(surface, d)) return false;
  const DDPIXELFORMAT& pf = d.ddpfPixelFormat;
  if (pf.dwRGBBitCount == 32 && pf.dwRBitMask == 0xFF0000 && pf.dwGBitMask == 0xFF00 && pf.dwBBitMask == 0xFF &&
      pf.dwRGBAlphaBitMask == 0xFF000000u) {
    DDSURFACEDESC2 locked = EmptyDesc();
    if (SUCCEEDED(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr))) {
      *pixels = static_cast<uint32_t*>(locked.lpSurface);
      *pitch = int(locked.lPitch / 4);
      return true;
    }
  }
  *pitch = int(d.dwWidth);
  // Zero-filled, so parts of the surface outside the image stay zero.
  lockCopy = new uint32_t[size_t(d.dwWidth) * d.dwHeight]();
  if (!GetPixels(d.dwWidth, d.dwHeight, lockCopy)) {
    // No unlock follows a failed lock: keeping the copy would refuse every later lock.
    delete[] lockCopy;
    lockCopy = nullptr;
    return false;
  }
  *pixels = lockCopy;
  return true;
}

// Without a copy the lock was direct, so only the surface is unlocked.
void TDxTextureData::Unlock() {
  if (!lockCopy) {
    if (surface) surface->Unlock(nullptr);
    return;
  }
  DDSURFACEDESC2 d;
  if (surface && ReadDesc(surface, d)) {
    // madeByD3DX is cleared for the write-back, so SetPixels converts through Lock instead of a
    // D3DX load, then set back.
    const bool d3dx = madeByD3DX;
    madeByD3DX = false;
    SetPixels(d.dwWidth, d.dwHeight, lockCopy);
    madeByD3DX = d3dx;
  }
  delete[] lockCopy;
  lockCopy = nullptr;
}

// Fills the whole surface with the fill value 0. A lost surface is restored once and filled again.
void TDxTextureData::Clear() {
  if (!surface) return;
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0;
  HRESULT hr = surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  if (hr == DDERR_SURFACELOST) {
    const HRESULT r = surface->Restore();
    if (FAILED(r)) QV_DX_REPORT(r);
    hr = surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
  }
  if (FAILED(hr)) QV_DX_REPORT(hr);
}

// Blits the source rectangle, which defaults to the whole image, to (x, y) on the target texture,
// or on the handler's screen target when target is null.
void TDxTextureData::CopyRect(int x, int y, const TRect* source, std::shared_ptr<TTexture> target) {
  if (!surface) return;
  TDxDisplayHandler* handler = TDxDisplayHandler::Get();
  const bool toTexture = target != nullptr;
  IDirectDrawSurface7* dst = toTexture ? target->GetSurface() : (handler ? handler->GetData()->screenTarget : nullptr);
  // Only the raw surface pointer is used from here on.
  target.reset();
  if (!dst) {
    MarkDisplayBroken();
    return;
  }
  RECT src = source ? RECT{source->left, source->top, source->right, source->bottom}
                    : RECT{0, 0, LONG(imageWidth), LONG(imageHeight)};
  HRESULT hr;
  // Static flags, shared by all textures, so each blit kind reports only its first failure.
  static bool reportedFast = false, reportedScaled = false;
  bool* reported;
  if (toTexture || !IsControlMode()) {
    hr = dst->BltFast(DWORD(x), DWORD(y), surface, &src, DDBLTFAST_WAIT);
    reported = &reportedFast;
  } else {
    // Stretches to the display scale with rounding. At 1.5, the rectangle 0,0,100,50 becomes
    // 0,0,150,75.
    const float s = GetDisplayScale();
    RECT to{LONG(float(src.left) * s + 0.5f), LONG(float(src.top) * s + 0.5f), LONG(float(src.right) * s + 0.5f),
            LONG(float(src.bottom) * s + 0.5f)};
    hr = dst->Blt(&to, surface, &src, DDBLT_WAIT, nullptr);
    reported = &reportedScaled;
  }
  if (hr == DDERR_SURFACELOST) {
    MarkDisplayBroken();
    return;
  }
  if (FAILED(hr) && !*reported) {
    *reported = true;
    QV_DX_REPORT(hr);
  }
}

// A texture loaded from a file is reloaded from it. Any other texture is made again blank at its
// image size.
bool TDxTextureData::Restore() {
  if (!fileName.IsEmpty()) {
    if (LoadFile(fileName, maskName)) return true;
    if (!maskName.IsEmpty())
      LogPrintf("TDxTextureData::Restore: Failed to restore from file %s and %s.", fileName.CStr(), maskName.CStr());
    else
      LogPrintf("TDxTextureData::Restore: Failed to restore from file %s.", fileName.CStr());
    // A file that is still there but did not load points at the device, not at the file.
    if (SourceExists(fileName) && (maskName.IsEmpty() || SourceExists(maskName))) MarkDisplayBroken();
    return false;
  }
  // Create returns true even without a surface while the display is not ready, so the restore pass
  // counts as done and no device loss is flagged.
  if (Create(imageWidth, imageHeight, true)) return true;
  LogPrintf("TDxTextureData::Restore: Failed to restore %dx%d texture (%d,%d)", int(imageWidth), int(imageHeight),
            int(surfaceWidth), int(surfaceHeight));
  MarkDisplayBroken();
  return false;
}
