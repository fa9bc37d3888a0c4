// Drawing into textures through the back buffer, screen copies and the texel-offset self-test.
#include <algorithm>
#include <cstring>

#include "app/TPlatform.h"
#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "display/dxerror.h"
#include "gfx/TTexture.h"

namespace {

// Pulls one 8-bit channel out of a packed pixel. The mask isolates the channel and the shift moves
// its top bit to bit 7: right for a positive shift, left for a negative one.
struct ChannelShift {
  DWORD mask;
  int shift;
  uint32_t Get(uint32_t p) const {
    const uint32_t v = p & mask;
    return (shift >= 0 ? v >> shift : v << -shift) & 0xFF;
  }
};

// The shift is the lowest set bit plus the count of set bits, minus 8. For 565 red (0xF800) that
// is 11 + 5 − 8 = 8, so the five bits land in bits 3–7 and full red reads as 0xF8. For 565 green
// (0x07E0) it is 5 + 6 − 8 = 3. A zero mask gives −8, and Get returns 0.
ChannelShift ShiftOf(DWORD mask) {
  int low = 0, count = 0;
  if (mask) {
    DWORD m = mask;
    while (!(m & 1)) m >>= 1, ++low;
    for (; m; m &= m - 1) ++count;
  }
  return ChannelShift{mask, low + count - 8};
}

// Returns the raw packed value of pixel x in a row. Pixels of 15 and 16 bits take two bytes and
// 32-bit pixels four; any other depth reads as 0. memcpy avoids an unaligned read through a cast
// pointer.
uint32_t ReadPixel(const uint8_t* row, int x, int bits) {
  switch (bits) {
    case 15:
    case 16: {
      uint16_t v;
      std::memcpy(&v, row + x * 2, 2);
      return v;
    }
    case 24: {
      // Three bytes: a 32-bit read would run past the last pixel of the surface.
      const uint8_t* p = row + x * 3;
      return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    }
    case 32: {
      uint32_t v;
      std::memcpy(&v, row + x * 4, 4);
      return v;
    }
    default: return 0;
  }
}

// Does nothing when there is no platform or no implementation.
void SetScaleOf(float s) {
  if (TPlatform* p = TPlatform::Get())
    if (p->GetImpl()) p->GetImpl()->mScale = s;
}

}  // namespace

void TDxDisplayHandler::SetScale(float s) { SetScaleOf(s); }

// Redirects drawing into the target. The display scale is saved and set to 1, and the viewport is
// pushed to the texture's size and recorded in targetRect. In modes 2 and 3 the texture's pixels
// are first copied onto the render target, and mode 4 fills the area with TColor(0, 0, 0, 0). If
// BeginDraw fails, the target, viewport and scale are undone.
bool TDxDisplayHandler::BeginRenderTarget(const std::shared_ptr<TTexture>& target, int mode) {
  TPlatformData& d = *mData;
  if (!d.device || d.broken || !target) return false;
  // A target without a surface is handled as device loss: MarkBroken makes IsReady fail until
  // Restore.
  if (!target->GetSurface()) {
    MarkBroken();
    return false;
  }
  d.targetMode = mode;
  d.targetTexture = target;
  WaitForFlip();
  d.savedScale = GetDisplayScale();
  d.scaleSaved = true;
  SetScale(1.0f);
  PushViewport(0, 0, target->GetWidth(), target->GetHeight());
  d.targetRect = d.viewport;
  InvalidateWindowManager();
  if (mode == 2 || mode == 3) {
    // The copy is clipped to both texture and screen; a 1024×512 target on an 800×600 screen
    // copies 800×512.
    RECT r{0, 0, std::min(d.targetRect.right, d.screenRect.right), std::min(d.targetRect.bottom, d.screenRect.bottom)};
    const HRESULT hr = d.renderTarget->Blt(&r, target->GetSurface(), &r, DDBLT_WAIT, nullptr);
    if (FAILED(hr)) QV_DX_REPORT(hr);
  }
  if (mode == 4) FillRect(0, 0, target->GetWidth(), target->GetHeight(), TColor(0, 0, 0, 0), nullptr);
  WaitForFlip();
  if (!BeginDraw(false)) {
    d.targetTexture.reset();
    PopViewport();
    SetScale(d.savedScale);
    d.scaleSaved = false;
    return false;
  }
  return true;
}

void TDxDisplayHandler::EndRenderTarget() {
  TPlatformData& d = *mData;
  // The scale is restored before the target check, so it comes back even when no target is active.
  if (d.scaleSaved) {
    SetScale(d.savedScale);
    d.scaleSaved = false;
  }
  if (!d.targetTexture) return;
  std::shared_ptr<TTexture> target = d.targetTexture;
  EndDraw(false);
  PopViewport();
  // The copy area is the target clipped to the screen, taken before targetRect is reset to the
  // screen.
  const TRect r(0, 0, std::min(d.targetRect.right, d.screenRect.right), std::min(d.targetRect.bottom, d.screenRect.bottom));
  d.targetRect = d.screenRect;
  const int mode = d.targetMode;
  // Mode 4 takes only alpha from the screen and keeps the texture's colours. Modes 0–3 copy
  // colour, and any other mode copies nothing.
  if (mode == 4) {
    CopyScreenAlphaToTexture(target);
  } else if (mode >= 0 && mode <= 3) {
    // At a 32-bit display depth a direct Blt is tried first, with the per-pixel copy used when it
    // fails. Other depths always use the per-pixel copy, which converts through the channel masks.
    if (d.context->GetDisplayMode().ddpfPixelFormat.dwRGBBitCount == 32) {
      IDirectDrawSurface7* s = target->GetSurface();
      if (!s) {
        MarkBroken();
        d.targetTexture.reset();
        return;
      }
      RECT rc{r.left, r.top, r.right, r.bottom};
      if (FAILED(s->Blt(&rc, d.renderTarget, &rc, DDBLT_WAIT, nullptr))) CopyScreenToTexture(target, r);
    } else {
      CopyScreenToTexture(target, r);
    }
    // Every mode except 1 then forces the texture's alpha to opaque.
    if (mode != 1) MakeOpaque(target);
  }
  d.targetTexture.reset();
}

// Converts each pixel of the locked render target to opaque ARGB through the surface's masks.
// Copying starts at the origin of both buffers. The width and height are the smallest of the
// rectangle, the surface and the texture, so neither buffer is overrun.
void TDxDisplayHandler::CopyScreenToTexture(const std::shared_ptr<TTexture>& target, const TRect& rect) {
  TPlatformData& d = *mData;
  IDirectDrawSurface7* src = d.renderTarget;
  IDirectDrawSurface7* dst = target ? target->GetSurface() : nullptr;
  if (!src || !dst) return;
  HDC a = nullptr, b = nullptr;
  const bool gotA = SUCCEEDED(src->GetDC(&a)) && a;
  const bool gotB = SUCCEEDED(dst->GetDC(&b)) && b;
  if (gotA) src->ReleaseDC(a);
  if (gotB) dst->ReleaseDC(b);
  // No GDI drawing on the stand-in's surfaces: the locked copy below does the work.
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  HRESULT hr = src->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr);
  if (FAILED(hr)) {
    QV_DX_REPORT(hr);
    return;
  }
  uint32_t* texels = nullptr;
  int pitch = 0;
  // If the texture cannot be locked, the surface is unlocked first so it is not left locked.
  if (!target->Lock(&texels, &pitch)) {
    src->Unlock(nullptr);
    return;
  }
  const int bits = int(desc.ddpfPixelFormat.dwRGBBitCount);
  // Any other bit depth leaves the texture unchanged, but both locks are still released.
  if (bits == 15 || bits == 16 || bits == 24 || bits == 32) {
    const ChannelShift rs = ShiftOf(desc.ddpfPixelFormat.dwRBitMask), gs = ShiftOf(desc.ddpfPixelFormat.dwGBitMask),
                       bs = ShiftOf(desc.ddpfPixelFormat.dwBBitMask);
    const int w = std::min({rect.Width(), int(desc.dwWidth), target->GetWidth()});
    const int h = std::min({rect.Height(), int(desc.dwHeight), target->GetHeight()});
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + size_t(y) * size_t(desc.lPitch);
      for (int x = 0; x < w; ++x) {
        const uint32_t p = ReadPixel(row, x, bits);
        // The texture's pitch is used as a count of 32-bit texels, while the surface's lPitch is
        // in bytes.
        texels[size_t(y) * size_t(pitch) + size_t(x)] = 0xFF000000u | (rs.Get(p) << 16) | (gs.Get(p) << 8) | bs.Get(p);
      }
    }
  }
  target->Unlock();
  src->Unlock(nullptr);
}

// Replaces only the alpha byte of each texel, keeping its colour. At 32 bits the screen pixel's
// lowest byte gives the alpha; at other depths its red channel does. A texture without alpha is
// left unchanged.
void TDxDisplayHandler::CopyScreenAlphaToTexture(const std::shared_ptr<TTexture>& target) {
  TPlatformData& d = *mData;
  if (!target || !target->HasAlpha() || !d.renderTarget) return;
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  // A failed lock returns without a report.
  if (FAILED(d.renderTarget->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return;
  uint32_t* texels = nullptr;
  int pitch = 0;
  if (!target->Lock(&texels, &pitch)) {
    d.renderTarget->Unlock(nullptr);
    return;
  }
  const int bits = int(desc.ddpfPixelFormat.dwRGBBitCount);
  const ChannelShift rs = ShiftOf(desc.ddpfPixelFormat.dwRBitMask);
  const int w = std::min(target->GetWidth(), int(desc.dwWidth)), h = std::min(target->GetHeight(), int(desc.dwHeight));
  if (bits == 15 || bits == 16 || bits == 24 || bits == 32) {
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(desc.lpSurface) + size_t(y) * size_t(desc.lPitch);
      for (int x = 0; x < w; ++x) {
        const uint32_t p = ReadPixel(row, x, bits);
        const uint32_t a = bits == 32 ? (p & 0xFF) : rs.Get(p);
        uint32_t& t = texels[size_t(y) * size_t(pitch) + size_t(x)];
        t = (t & 0x00FFFFFFu) | (a << 24);
      }
    }
  }
  target->Unlock();
  d.renderTarget->Unlock(nullptr);
}

// Sets alpha to 0xFF on every texel within width × height; a texture without alpha is skipped.
void TDxDisplayHandler::MakeOpaque(const std::shared_ptr<TTexture>& target) {
  if (!target || !target->HasAlpha()) return;
  uint32_t* texels = nullptr;
  int pitch = 0;
  if (!target->Lock(&texels, &pitch)) return;
  for (int y = 0; y < target->GetHeight(); ++y)
    for (int x = 0; x < target->GetWidth(); ++x) texels[size_t(y) * size_t(pitch) + size_t(x)] |= 0xFF000000u;
  target->Unlock();
}

// Binds to as the render target and sizes screenRect and viewport to its surface in unscaled
// units, rounded to the nearest unit; a 1600×1200 surface at scale 2 gives 800×600. If the
// viewport fails, the old screenRect is restored and applied once more. If that also fails with
// the checked code on a 16-bit surface, renderTarget16Failed is set and the device is marked
// broken; any other failure is logged at most once per process. Every path returns true.
bool TPlatformData::SwitchRenderTarget(IDirectDrawSurface7* from, IDirectDrawSurface7* to) {
  // The same surface, no device or a null destination counts as success with nothing done.
  if (from == to || !device || !to) return true;
  device->SetRenderTarget(to, 0);
  const TRect keep = screenRect;
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  to->GetSurfaceDesc(&desc);
  const float s = GetDisplayScale();
  screenRect = TRect(0, 0, int(float(desc.dwWidth) / s + 0.5f), int(float(desc.dwHeight) / s + 0.5f));
  viewport = screenRect;
  TDxDisplayHandler* h = TDxDisplayHandler::Get();
  // Without a handler the new sizes are kept but not applied.
  if (!h) return true;
  HRESULT hr = h->ApplyViewportRect(viewport, screenRect);
  if (SUCCEEDED(hr)) return true;
  screenRect = keep;
  QV_DX_REPORT(hr);
  LogPrintf("Bad viewport in switching render target!");
  viewport = screenRect;
  hr = h->ApplyViewportRect(viewport, screenRect);
  if (SUCCEEDED(hr)) return true;
  screenRect = keep;
  QV_DX_REPORT(hr);
  static bool loggedAlpha = false;
  if (hr == HRESULT(0x88760028) && desc.ddpfPixelFormat.dwRGBBitCount == 16) {
    LogPrintf("Failed to SetRenderTarget with bit depth 16");
    context->renderTarget16Failed = true;
    h->MarkBroken();
  } else if (!loggedAlpha) {
    loggedAlpha = true;
    LogPrintf("Failed to SetRenderTarget with alpha bit depth %d", int(desc.ddpfPixelFormat.dwRGBBitCount));
  }
  return true;
}

void TDxDisplayHandler::TestTexelOffset() {
  TPlatformData& d = *mData;
  // Runs once; the flag is cleared again only when the render target can't begin, so a later call
  // retries.
  if (d.texelTestDone) return;
  d.texelTestDone = true;
  TRenderer* r = TRenderer::Get();
  std::shared_ptr<TTexture> small = TTexture::CreateBlank(16, 16, false);
  if (!small) return;
  r->FillRect(TRect(0, 0, 16, 16), TColor(1, 1, 1, 1), small);
  uint32_t* texels = nullptr;
  int pitch = 0;
  if (small->Lock(&texels, &pitch)) {
    texels[0] &= 0xFF000000u;
    texels[size_t(15) * size_t(pitch) + 15] &= 0xFF000000u;
    small->Unlock();
  }
  std::shared_ptr<TTexture> big = TTexture::CreateBlank(1024, 512, true);
  if (big) {
    r->FillRect(TRect(0, 0, 512, 512), TColor(1, 0, 0, 1), big);
    if (!r->BeginRenderTarget(big, 0)) {
      d.texelTestDone = false;
      return;
    }
    r->Begin2d();
    r->SetTextureFilter(0);
    // Visits ten 16-pixel cells along the first row, at x = 0 to 144; the wrap at 784 and the stop
    // past 496 are never reached with ten cells. Drawing and reading share this walk, so both see
    // the same cells.
    auto walk = [](auto&& visit) {
      int x = 0, y = 0;
      for (int i = 0; i < 10; ++i) {
        if (visit(i, x, y)) return;
        x += 16;
        if (x > 784) {
          x = 0;
          y += 16;
          if (y > 496) return;
        }
      }
    };
    walk([&](int i, int x, int y) {
      // Sets the candidate offset for cell i just before that cell's copy is drawn.
      d.texelOffset = float(i * 0.1 - 0.5);
      TRenderState state(TVec2(float(x), float(y)), 1.0f, 1.0f, TRenderState::kAnchorSet);
      small->Draw(state);
      return false;
    });
    // The test draws use filter mode 0, and mode 1 is set afterwards.
    r->SetTextureFilter(1);
    r->End2d();
    r->EndRenderTarget();
    float found = -0.5f;
    if (big->Lock(&texels, &pitch)) {
      walk([&](int i, int x, int y) {
        const uint32_t a = texels[size_t(y) * size_t(pitch) + size_t(x)];
        const uint32_t b = texels[size_t(y + 15) * size_t(pitch) + size_t(x + 15)];
        // Only the RGB bits of both corners are checked; alpha is ignored.
        if ((a & 0xFFFFFF) == 0 && (b & 0xFFFFFF) == 0) {
          found = float(i * 0.1 - 0.5);
          return true;
        }
        return false;
      });
      big->Unlock();
    }
    d.texelOffset = found;
  }
  // Last, clears the whole screen with TColor(0, 0, 0, 1), even when the large texture could not
  // be made.
  r->PushClipRect(d.screenRect);
  r->FillRect(d.screenRect, TColor(0, 0, 0, 1), nullptr);
  r->PopClipRect();
}
