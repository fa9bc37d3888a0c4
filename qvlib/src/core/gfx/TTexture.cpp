#include "gfx/TTexture.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/TDxTextureData.h"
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
  if (!h) return false;
  mData.reset(h->CreateTextureData());
  mData->flags = TTextureData::kBlank | (mAlpha ? TTextureData::kAlpha : 0) | (mSimple ? TTextureData::kSimple : 0);
  int w, hgt;
  GetSurfaceSize(&w, &hgt);
  if (!mData->Create(unsigned(w), unsigned(hgt), true) || !GetSurface()) {
    mData.reset();
    return false;
  }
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
  if (mData && mData->imageWidth) {
    *width = int((mData->imageWidth + 2 * mData->offsetX + 1) & ~1u);
    *height = int((mData->imageHeight + 2 * mData->offsetY + 1) & ~1u);
    return;
  }
  *width = (mWidth + 1) & ~1;
  *height = (mHeight + 1) & ~1;
}

bool TTexture::IsSimple() const { return mData ? (mData->flags & TTextureData::kSimple) != 0 : mSimple; }
bool TTexture::HasAlpha() const { return mData ? (mData->flags & TTextureData::kAlpha) != 0 : mAlpha; }

bool TTexture::Lock(uint32_t** pixels, int* pitch) {
  if (!mData || mLocked) return false;
  if (!mData->Lock(pixels, pitch)) return false;
  mLocked = true;
  return true;
}

void TTexture::Unlock() {
  if (!mLocked) return;
  mLocked = false;
  mData->Unlock();
}

IDirectDrawSurface7* TTexture::GetSurface() const {
  auto* data = static_cast<TDxTextureData*>(mData.get());
  IDirectDrawSurface7* s = data ? data->surface : nullptr;
  if (s && s->IsLost() != DD_OK) return nullptr;
  return s;
}

void TTexture::Draw(const TRenderState& state) {
  TRenderer* r = TRenderer::Peek();
  if (!r || IsSimple()) return;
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
  if (!mData) return;
  Unlock();
  mData->Release();
}

void TTexture::RestoreDeviceData() {
  if (mData) mData->Restore();
}

std::shared_ptr<TTexture> MakeArrowCursorTexture() {
  static const char* const kArrow[] = {
      "X           ", "XX          ", "X.X         ", "X..X        ", "X...X       ", "X....X      ",
      "X.....X     ", "X......X    ", "X.......X   ", "X........X  ", "X.........X ", "X......XXXXX",
      "X...X..X    ", "X..XX..X    ", "X.X  X..X   ", "XX   X..X   ", "X     X..X  ", "      X..X  ",
      "       XX   ", "            ",
  };
  const int w = 12, h = 20;
  std::vector<uint32_t> px(size_t(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const char c = kArrow[y][x];
      px[size_t(y * w + x)] = c == 'X' ? 0xFF000000u : c == '.' ? 0xFFFFFFFFu : 0xFFFF00FFu;
    }
  return TTexture::CreateFromPixels(w, h, px.data(), false);
}
