#include "gfx/TTexture.h"

#include <cmath>
#include <cstring>

#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"

namespace {
const char kTextureTag = 0;
}

TClassId TTexture::ClassId() { return &kTextureTag; }

TTexture::TTexture(int width, int height, bool alpha, bool simple)
    : mWidth(width), mHeight(height), mAlpha(alpha), mSimple(simple) {}

TTexture::~TTexture() { ReleaseDeviceData(); }

bool TTexture::CreateSurface() {
  TDxDisplayHandler* h = TDxDisplayHandler::Get();
  IDirectDraw7* dd = h ? h->GetContext()->GetDirectDraw() : nullptr;
  if (!dd) return false;
  int w, hgt;
  GetSurfaceSize(&w, &hgt);
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  desc.dwWidth = DWORD(w);
  desc.dwHeight = DWORD(hgt);
  desc.ddsCaps.dwCaps = mSimple ? DDSCAPS_OFFSCREENPLAIN : DDSCAPS_TEXTURE;
  DDPIXELFORMAT& pf = desc.ddpfPixelFormat;
  pf.dwSize = sizeof pf;
  pf.dwFlags = DDPF_RGB | (mAlpha ? DDPF_ALPHAPIXELS : 0);
  pf.dwRGBBitCount = 32;
  pf.dwRBitMask = 0xFF0000;
  pf.dwGBitMask = 0xFF00;
  pf.dwBBitMask = 0xFF;
  pf.dwRGBAlphaBitMask = mAlpha ? 0xFF000000u : 0;
  if (FAILED(dd->CreateSurface(&desc, &mSurface, nullptr))) {
    mSurface = nullptr;
    return false;
  }
  DDBLTFX fx;
  std::memset(&fx, 0, sizeof fx);
  fx.dwSize = sizeof fx;
  mSurface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
  return true;
}

std::shared_ptr<TTexture> TTexture::CreateBlank(int width, int height, bool alpha) {
  if (width <= 0 || height <= 0) return nullptr;
  std::shared_ptr<TTexture> t(new TTexture(width, height, alpha, false));
  if (!t->CreateSurface()) return nullptr;
  return t;
}

std::shared_ptr<TTexture> TTexture::CreateFromPixels(int width, int height, const uint32_t* argb, bool alpha,
                                                     bool simple) {
  if (width <= 0 || height <= 0 || !argb) return nullptr;
  std::shared_ptr<TTexture> t(new TTexture(width, height, alpha, simple));
  if (!t->CreateSurface()) return nullptr;
  uint32_t* texels = nullptr;
  int pitch = 0;
  if (!t->Lock(&texels, &pitch)) return nullptr;
  for (int y = 0; y < height; ++y) std::memcpy(texels + size_t(y) * size_t(pitch), argb + size_t(y) * size_t(width), size_t(width) * 4);
  t->Unlock();
  return t;
}

void TTexture::GetSurfaceSize(int* width, int* height) const {
  *width = (mWidth + 1) & ~1;
  *height = (mHeight + 1) & ~1;
}

bool TTexture::Lock(uint32_t** pixels, int* pitch) {
  if (!mSurface || mLocked) return false;
  DDSURFACEDESC2 desc;
  std::memset(&desc, 0, sizeof desc);
  desc.dwSize = sizeof desc;
  if (FAILED(mSurface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr))) return false;
  mLocked = true;
  *pixels = static_cast<uint32_t*>(desc.lpSurface);
  *pitch = int(desc.lPitch / 4);
  return true;
}

void TTexture::Unlock() {
  if (!mLocked) return;
  mLocked = false;
  mSurface->Unlock(nullptr);
}

IDirectDrawSurface7* TTexture::GetSurface() const {
  if (mSurface && mSurface->IsLost() != DD_OK) return nullptr;
  return mSurface;
}

void TTexture::Draw(const TRenderState& state) {
  TRenderer* r = TRenderer::Peek();
  if (!r || mSimple) return;
  int sw, sh;
  GetSurfaceSize(&sw, &sh);
  const float w = float(mWidth) * state.scale, h = float(mHeight) * state.scale;
  const float x = state.position.x - ((state.flags & TRenderState::kAnchorSet) ? state.anchor.x * w : w / 2);
  const float y = state.position.y - ((state.flags & TRenderState::kAnchorSet) ? state.anchor.y * h : h / 2);
  TLitVertex quad[4];
  FillQuadVertices(quad, x, y, x + w, y + h, TVec2(0, 0), TVec2(float(mWidth) / float(sw), float(mHeight) / float(sh)),
                   TColor(1, 1, 1, 1), state.opacity);
  std::shared_ptr<TTexture> self = std::static_pointer_cast<TTexture>(GetSharedPtr());
  r->SetTexture(self);
  if (state.blendMode >= 0) r->SetBlendMode(state.blendMode);
  TVertexArray va;
  va.format = 2;
  va.vertices = quad;
  va.count = 4;
  r->DrawVertices(D3DPT_TRIANGLEFAN, va);
}

void TTexture::ReleaseDeviceData() {
  Unlock();
  if (mSurface) mSurface->Release();
  mSurface = nullptr;
}

void TTexture::RestoreDeviceData() {
  if (!mSurface) CreateSurface();
}
