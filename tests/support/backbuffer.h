// Frames on the display's 800 x 600 screen and reading its surfaces back: the back buffer as an
// image for golden comparisons, single pixels and blocks of any 32-bit surface. Header only: the
// suites that include it link the engine themselves.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "support/golden.h"

namespace golden {

// Opens a frame on the whole screen cleared to the colour, in the 2D state with blending off;
// false when the device does not begin it. EndScreenFrame closes it without presenting.
inline bool BeginScreenFrame(const TColor& clear = TColor(0, 0, 0, 1)) {
  TRenderer* r = TRenderer::Get();
  if (!r->BeginDraw(false)) return false;
  r->PushClipRect(TRect(0, 0, 800, 600));
  r->FillRect(TRect(0, 0, 800, 600), clear, nullptr);
  if (!r->Begin2d()) return false;
  r->SetBlendMode(0);
  return true;
}

inline void EndScreenFrame() {
  TRenderer* r = TRenderer::Get();
  r->End2d();
  r->PopClipRect();
  r->EndDraw(false);
}

inline IDirectDrawSurface7* BackBuffer() { return TRenderer::Get()->GetDisplayHandler()->GetContext()->GetBackBuffer(); }

// A 32-bit surface locked for the scope; a lock that fails is a test failure.
class SurfaceLock {
 public:
  explicit SurfaceLock(IDirectDrawSurface7* surface) : surface_(surface) {
    std::memset(&d_, 0, sizeof d_);
    d_.dwSize = sizeof d_;
    ok_ = surface_->Lock(nullptr, &d_, DDLOCK_WAIT, nullptr) == DD_OK;
    EXPECT_TRUE(ok_) << "the surface does not lock";
    // Words of another format read back as nonsense (a 16-bit screen as black): say so instead.
    if (ok_ && d_.ddpfPixelFormat.dwRGBBitCount != 32) {
      ADD_FAILURE() << "the surface has " << d_.ddpfPixelFormat.dwRGBBitCount << "-bit pixels, not 32";
      surface_->Unlock(nullptr);
      ok_ = false;
    }
  }
  ~SurfaceLock() {
    if (ok_) surface_->Unlock(nullptr);
  }
  SurfaceLock(const SurfaceLock&) = delete;
  SurfaceLock& operator=(const SurfaceLock&) = delete;

  explicit operator bool() const { return ok_; }
  const uint8_t* Row(int y) const { return static_cast<const uint8_t*>(d_.lpSurface) + size_t(y) * size_t(d_.lPitch); }
  // The word as stored (ARGB).
  uint32_t At(int x, int y) const {
    uint32_t v = 0;
    std::memcpy(&v, Row(y) + size_t(x) * 4, 4);
    return v;
  }

 private:
  IDirectDrawSurface7* surface_;
  DDSURFACEDESC2 d_;
  bool ok_ = false;
};

// The w x h block at (x0, y0) of a 32-bit surface, rows top-down, words as stored (ARGB); empty
// when the surface does not lock.
inline std::vector<uint32_t> SurfaceWords(IDirectDrawSurface7* surface, int x0, int y0, int w, int h) {
  const SurfaceLock lock(surface);
  std::vector<uint32_t> out;
  if (!lock) return out;
  out.resize(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y) std::memcpy(&out[size_t(y) * size_t(w)], lock.Row(y0 + y) + size_t(x0) * 4, size_t(w) * 4);
  return out;
}

// Pixel (x, y) of a 32-bit surface as RGB; 0 when the surface does not lock.
inline uint32_t SurfacePixel(IDirectDrawSurface7* surface, int x, int y) {
  const SurfaceLock lock(surface);
  return lock ? lock.At(x, y) & 0xFFFFFF : 0;
}

inline uint32_t BackBufferPixel(int x, int y) { return SurfacePixel(BackBuffer(), x, y); }

// The w x h block at (x0, y0) of the back buffer as an opaque image; empty when it does not lock.
inline Image BackBufferImage(int x0, int y0, int w, int h) {
  const std::vector<uint32_t> px = SurfaceWords(BackBuffer(), x0, y0, w, h);
  if (px.empty()) return Image{};
  return FromArgb(w, h, px.data());
}

inline Image BackBufferFrame() { return BackBufferImage(0, 0, 800, 600); }

}  // namespace golden
