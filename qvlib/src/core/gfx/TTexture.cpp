/*
 * Implements the plain texture asset over a device texture store. Each factory builds an asset key
 * from the file name and flags and returns the cached texture through Find. Otherwise Register
 * makes a new texture and enters it in the asset table, under the key or under its own address
 * when the key is empty. Its store is then filled by loading a file or creating a blank surface.
 * Draw turns a render state into one textured quad, Lock and Unlock pair through mLocked, and the
 * device-data methods follow device loss.
 */
#include "gfx/TTexture.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "assets/TAssetMap.h"
#include "display/TDxDisplayHandler.h"
#include "display/TDxTextureData.h"
#include "display/TRenderer.h"
#include "files/TFile.h"
#include "gfx/TAnimatedTexture.h"

namespace {

const char kTextureTag = 0;

// Backslashes become forward slashes, so "ui\btn.png" and "ui/btn.png" share one key.
str Slashed(const str& name) {
  str s(name);
  s.Replace("\\", "/", str::kReplaceAll);
  return s;
}

// The asset table's loader for "jpg" and "png": plain textures keyed by the given name.
str TextureAssetKey(const str& givenName, const str&) { return TTexture::MakeAssetKey(givenName, 0); }
// Flags 0: alpha comes from the image.
std::shared_ptr<TAsset> LoadTextureAsset(const str& loadName) { return TTexture::Get(loadName, 0); }

// Runs once at static initialisation of this file and registers the image, animation and mesh
// loaders; the value itself is never read.
[[maybe_unused]] const bool kLoadersRegistered = [] {
  for (const char* extension : {"jpg", "png"})
    RegisterAssetLoader(extension, TAssetLoader{TTexture::ClassId(), TextureAssetKey, LoadTextureAsset});
  RegisterAnimationAssetLoaders();
  return true;
}();

}  // namespace

TClassId TTexture::ClassId() { return &kTextureTag; }

TTexture::TTexture(TTextureData* data) : mData(data) {}

TTexture::~TTexture() {
  // Only textures without a file live under their address key.
  if (mData && mData->fileName.IsEmpty())
    if (TAssetManager* manager = GetAssetManager()) manager->RemoveAsset(AddressKey());
  // Any outstanding lock is ended before the store goes.
  Unlock();
}

// Hex address plus ":tex:r", e.g. a texture at 0x1a2b gets "1a2b:tex:r"; distinct among live
// textures.
str TTexture::AddressKey() const {
  return str::Format("%llx:tex:r", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
}

// E.g. "ui\btn.png" with kAlpha | kMipmap gives "ui/btn.png:a:m:tex".
str TTexture::MakeAssetKey(const str& file, int flags) {
  str key = Slashed(file);
  if (flags & kAlpha) key += ":a";
  if (flags & kMipmap) key += ":m";
  return key + ":tex";
}

// The names are joined without slash conversion, and kAlpha is not marked because masked textures
// always get alpha.
str TTexture::MakeMaskedAssetKey(const str& file, const str& mask, int flags) {
  str key = file + ":" + mask;
  if (flags & kMipmap) key += ":m";
  return key + ":tex";
}

std::shared_ptr<TTexture> TTexture::Register(const str& key) {
  TDxDisplayHandler* handler = TDxDisplayHandler::Get();
  // Null without a display handler; the texture is in the asset table before its store is filled.
  if (!handler) return nullptr;
  std::shared_ptr<TTexture> texture(new TTexture(handler->CreateTextureData()));
  if (TAssetManager* manager = GetAssetManager())
    manager->SetAsset(key.IsEmpty() ? texture->AddressKey() : key, texture);
  return texture;
}

std::shared_ptr<TTexture> TTexture::Find(const str& key) {
  TAssetManager* manager = GetAssetManager();
  return manager ? AssetCast<TTexture>(manager->GetAsset(key)) : nullptr;
}

std::shared_ptr<TTexture> TTexture::Load(const str& key, const str& file, const str& mask, uint8_t flags) {
  std::shared_ptr<TTexture> texture = Register(key);
  if (!texture) return nullptr;
  texture->mData->flags = flags;
  if (!texture->mData->LoadFile(file, mask)) return nullptr;
  return texture;
}

std::shared_ptr<TTexture> TTexture::Get(const str& file, int flags) {
  const str key = MakeAssetKey(file, flags);
  if (std::shared_ptr<TTexture> cached = Find(key)) return cached;
  // kAlpha wins over kNoAlpha, and with neither the alpha is taken from the image; e.g. kAlpha |
  // kNoAlpha gives TTextureData::kAlpha.
  uint8_t dataFlags = (flags & kAlpha)     ? TTextureData::kAlpha
                      : (flags & kNoAlpha) ? 0
                                           : TTextureData::kAlphaFromImage;
  if (flags & kMipmap) dataFlags |= TTextureData::kMipmap;
  return Load(key, file, str(), dataFlags);
}

std::shared_ptr<TTexture> TTexture::GetMasked(const str& file, const str& mask, int flags) {
  const str key = MakeMaskedAssetKey(file, mask, flags);
  if (std::shared_ptr<TTexture> cached = Find(key)) return cached;
  return Load(key, file, mask, uint8_t(TTextureData::kAlpha | ((flags & kMipmap) ? TTextureData::kMipmap : 0)));
}

std::shared_ptr<TTexture> TTexture::GetSimple(const str& file) {
  const str key = Slashed(file) + ":s:tex";
  if (std::shared_ptr<TTexture> cached = Find(key)) return cached;
  // kSimple textures are never drawn by Draw below.
  return Load(key, file, str(), TTextureData::kSimple | TTextureData::kAlphaFromImage);
}

std::shared_ptr<TTexture> TTexture::CreateBlank(int width, int height, bool alpha) {
  // Non-positive sizes give null before anything is registered.
  if (width <= 0 || height <= 0) return nullptr;
  std::shared_ptr<TTexture> texture = Register(str());
  if (!texture) return nullptr;
  texture->mData->flags = uint8_t(TTextureData::kBlank | (alpha ? TTextureData::kAlpha : 0));
  if (!texture->mData->Create(unsigned(width), unsigned(height), true)) return nullptr;
  return texture;
}

std::shared_ptr<TTexture> TTexture::CreateFromPixels(int width, int height, const uint32_t* argb, bool alpha,
                                                     bool simple) {
  if (width <= 0 || height <= 0 || !argb) return nullptr;
  std::shared_ptr<TTexture> texture = Register(str());
  if (!texture) return nullptr;
  texture->mData->flags = uint8_t(TTextureData::kBlank | (alpha ? TTextureData::kAlpha : 0) |
                                  (simple ? TTextureData::kSimple : 0));
  if (!texture->mData->Create(unsigned(width), unsigned(height), true)) return nullptr;
  uint32_t* texels = nullptr;
  int pitch = 0;
  if (!texture->Lock(&texels, &pitch)) return nullptr;
  // Source rows lie width pixels apart and destination rows pitch pixels apart: width 3 with pitch
  // 4 copies 12 bytes from argb + 3y to texels + 4y.
  for (int y = 0; y < height; ++y)
    std::memcpy(texels + size_t(y) * size_t(pitch), argb + size_t(y) * size_t(width), size_t(width) * 4);
  texture->Unlock();
  return texture;
}

int TTexture::GetWidth() const { return int(mData->imageWidth); }
int TTexture::GetHeight() const { return int(mData->imageHeight); }

// Image size plus the offset on both sides, rounded up to even, e.g. width 13 with offsetX 1 gives
// 15 and then 16.
void TTexture::GetSurfaceSize(int* width, int* height) const {
  *width = int((mData->imageWidth + 2 * mData->offsetX + 1) & ~1u);
  *height = int((mData->imageHeight + 2 * mData->offsetY + 1) & ~1u);
}

bool TTexture::IsSimple() const { return (mData->flags & TTextureData::kSimple) != 0; }
bool TTexture::HasAlpha() const { return (mData->flags & TTextureData::kAlpha) != 0; }
str TTexture::GetSourceName() const { return mData->fileName + "." + mData->maskName; }

bool TTexture::Lock(uint32_t** pixels, int* pitch) {
  // A second Lock fails while the texture is locked. mLocked is set only after the store locks, so
  // Unlock never unlocks a store that refused.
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
  // A lost surface counts as none.
  if (s && s->IsLost() != DD_OK) return nullptr;
  return s;
}

void TTexture::ReleaseDeviceData() {
  if (!mData) return;
  // A held lock is ended before the store lets its surface go.
  Unlock();
  mData->Release();
}

void TTexture::RestoreDeviceData() {
  if (mData) mData->Restore();
}

void TTexture::Draw(const TRenderState& s) {
  TRenderer* renderer = TRenderer::Peek();
  // Nothing is drawn outside a 2D pass or for a kSimple store.
  if (!mData || !renderer || !renderer->IsIn2d() || (mData->flags & TTextureData::kSimple)) return;
  // A store without a surface (not created yet, released or lost) has nothing to sample.
  if (mData->surfaceWidth == 0 || mData->surfaceHeight == 0 || !GetSurface()) return;
  int l = 0, t = 0, r = GetWidth(), b = GetHeight();
  if (s.flags & TRenderState::kSourceRect) {
    l = s.sourceRect.left;
    t = s.sourceRect.top;
    r = s.sourceRect.right;
    b = s.sourceRect.bottom;
  }
  const float w = float(r - l), h = float(b - t);
  // Without an anchor the quad is centred on the origin: for l 0 and r 40 the corners start at x
  // -20.
  const TVec2 o = (s.flags & TRenderState::kAnchorSet) ? -s.anchor : TVec2(float(l - r) * 0.5f, float(t - b) * 0.5f);
  TVec2 corners[4] = {o, o + TVec2(w, 0), o + TVec2(w, h), o + TVec2(0, h)};
  // Flips swap corner positions, not texture coordinates, so the image mirrors inside the same
  // quad.
  if (s.flags & TRenderState::kFlipY) {
    std::swap(corners[0].y, corners[2].y);
    std::swap(corners[1].y, corners[3].y);
  }
  if (s.flags & TRenderState::kFlipX) {
    std::swap(corners[0].x, corners[1].x);
    std::swap(corners[2].x, corners[3].x);
  }
  const float sw = float(mData->surfaceWidth), sh = float(mData->surfaceHeight);
  // Texture coordinates are image pixels over the surface size, e.g. r 13 on a 16-wide surface
  // gives u 0.8125.
  const TVec2 uv[2] = {TVec2(float(l) / sw, float(t) / sh), TVec2(float(r) / sw, float(b) / sh)};
  TLitVertex quad[4];
  FillQuadVertices(TVec2(0, 0), quad, corners, uv, s, s.opacity, s.tint);
  renderer->SetTexture(std::static_pointer_cast<TTexture>(GetSharedPtr()));
  // With -1 the renderer's blend mode is left as it is.
  if (s.blendMode != -1) renderer->SetBlendMode(s.blendMode);
  // The four corners in order form a fan of two triangles.
  renderer->DrawVertices(D3DPT_TRIANGLEFAN, TVertexArray::CreateLit(quad, 4));
}

// Builds a render state from position, opacity, scale and flags, rotates its transform and draws
// it; nothing happens outside a 2D pass.
void TTexture::DrawAt(float x, float y, float opacity, float scale, float rotation, int flags) {
  TRenderer* renderer = TRenderer::Peek();
  if (!mData || !renderer || !renderer->IsIn2d()) return;
  TRenderState s(TVec2(x, y), opacity, scale, flags);
  s.transform.Rotate(rotation);
  Draw(s);
}

void TTexture::CopyRect(int x, int y, const TRect* src, std::shared_ptr<TTexture> destination) {
  TRenderer* renderer = TRenderer::Peek();
  // Refused while the renderer is drawing.
  if (!mData || (renderer && renderer->IsDrawing())) return;
  if (!src) {
    mData->CopyRect(x, y, nullptr, std::move(destination));
    return;
  }
  // src is clipped to the image, e.g. (-5, 0, 20, 10) on a 16 x 16 image gives (0, 0, 16, 10). A
  // null src is passed on as is.
  TRect clamped(std::max(src->left, 0), std::max(src->top, 0), std::min(src->right, GetWidth()),
                std::min(src->bottom, GetHeight()));
  // Nothing of this image lies inside the rectangle.
  if (clamped.right <= clamped.left || clamped.bottom <= clamped.top) return;
  mData->CopyRect(x, y, &clamped, std::move(destination));
}

std::shared_ptr<TTexture> MakeArrowCursorTexture() {
  // A 12 x 20 palette PNG of this arrow: X black, . white, blank magenta (the colour key).
  //   |X           |
  //   |XX          |
  //   |X.X         |
  //   |X..X        |
  //   |X...X       |
  //   |X....X      |
  //   |X.....X     |
  //   |X......X    |
  //   |X.......X   |
  //   |X........X  |
  //   |X.........X |
  //   |X......XXXXX|
  //   |X...X..X    |
  //   |X..XX..X    |
  //   |X.X  X..X   |
  //   |XX   X..X   |
  //   |X     X..X  |
  //   |      X..X  |
  //   |       XX   |
  //   |            |
  // Loaded from a memory file, a lost device restores it like any other image.
  static const unsigned char kArrowPng[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 0x14, 0x08, 0x03, 0x00, 0x00, 0x00, 0x8e, 0x2e, 0x2c,
    0x23, 0x00, 0x00, 0x00, 0x09, 0x50, 0x4c, 0x54, 0x45, 0xff, 0x00, 0xff, 0x00, 0x00, 0x00, 0xff,
    0xff, 0xff, 0x58, 0xa4, 0x89, 0xa9, 0x00, 0x00, 0x00, 0x3e, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda,
    0x75, 0xcf, 0x39, 0x02, 0x00, 0x20, 0x08, 0x03, 0x41, 0xd7, 0xff, 0x3f, 0x5a, 0xb9, 0x53, 0x68,
    0xba, 0x29, 0x80, 0xb0, 0x58, 0x12, 0x54, 0x6c, 0x14, 0xa2, 0x8b, 0x91, 0xa1, 0xe5, 0x28, 0x05,
    0x52, 0x89, 0x50, 0xc1, 0xd5, 0x30, 0xd5, 0x8c, 0x25, 0xee, 0xc8, 0x02, 0x04, 0x4c, 0x27, 0x90,
    0x82, 0x3c, 0xeb, 0xf2, 0xf9, 0xd1, 0x73, 0x00, 0x60, 0x64, 0x00, 0xbc, 0x1c, 0xa0, 0x70, 0x4b,
    0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  // Registered under a fixed name and then loaded through GetSimple, so it is keyed
  // "__systemcursor__.png:s:tex" like any simple texture.
  RegisterMemoryFile("__systemcursor__.png", kArrowPng, int(sizeof kArrowPng));
  return TTexture::GetSimple("__systemcursor__.png");
}
