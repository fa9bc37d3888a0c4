// The engine's image asset: a named, shared texture that owns one device store and draws itself
// as a transformed, tinted quad. Loaded textures are cached in the asset manager under a key made
// of the file name and the load options; blank textures serve as render targets.
#pragma once
#include <cstdint>
#include <memory>

#include "assets/TAsset.h"
#include "base/TRect.h"
#include "gfx/TRenderState.h"
#include "gfx/TVertexArray.h"
#include "winshim/windows.h"

class TTextureData;

class TTexture : public TAsset {
 public:
  // Flags of Get and GetMasked.
  enum : int { kMipmap = 1, kAlpha = 2, kNoAlpha = 4 };

  const char* GetClassName() const override { return "TTexture"; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TAsset::IsKindOf(id); }
  ~TTexture() override;
  void ReleaseDeviceData() override;
  void RestoreDeviceData() override;
  virtual void Draw(const TRenderState& state);
  // Draws at (x, y), scaled and rotated (radians) about that point.
  virtual void DrawAt(float x, float y, float opacity, float scale, float rotation, int flags);
  // Copies src (clamped to this image; null: all of it) to (x, y) of destination, or of the
  // screen when destination is null. Not inside a draw block.
  virtual void CopyRect(int x, int y, const TRect* src, std::shared_ptr<TTexture> destination);
  virtual int GetWidth() const;
  virtual int GetHeight() const;
  static TClassId ClassId();

  // The cached texture of the file, or a newly loaded one; null when it cannot be loaded.
  static std::shared_ptr<TTexture> Get(const str& file, int flags = 0);
  // The image with the red channel of mask as its alpha.
  static std::shared_ptr<TTexture> GetMasked(const str& file, const str& mask, int flags = 0);
  // A plain off-screen surface (never drawn as a texture), for the mouse cursor.
  static std::shared_ptr<TTexture> GetSimple(const str& file);
  // An empty (transparent black) render target; null when it cannot be made.
  static std::shared_ptr<TTexture> CreateBlank(int width, int height, bool alpha);
  // A new texture stored in the asset manager under key (empty: the texture's own address key).
  static std::shared_ptr<TTexture> Register(const str& key);
  static std::shared_ptr<TTexture> Find(const str& key);
  static str MakeAssetKey(const str& file, int flags);
  static str MakeMaskedAssetKey(const str& file, const str& mask, int flags);
  // A blank texture holding the given top-down ARGB pixels (width x height); null on failure.
  static std::shared_ptr<TTexture> CreateFromPixels(int width, int height, const uint32_t* argb, bool alpha,
                                                    bool simple = false);

  // Each side: image side plus both paddings, rounded down to even after adding one.
  void GetSurfaceSize(int* width, int* height) const;
  bool IsSimple() const;
  bool HasAlpha() const;
  // The source file and mask, joined by '.'.
  str GetSourceName() const;
  // 32-bit ARGB texels (bytes blue, green, red, alpha); the pitch counts texels.
  bool Lock(uint32_t** pixels, int* pitch);
  void Unlock();
  TTextureData* GetTextureData() const { return mData.get(); }
  // The device surface; null while the device data is released or lost.
  IDirectDrawSurface7* GetSurface() const;

 protected:
  explicit TTexture(TTextureData* data);

 private:
  static std::shared_ptr<TTexture> Load(const str& key, const str& file, const str& mask, uint8_t flags);
  str AddressKey() const;

  std::unique_ptr<TTextureData> mData;
  bool mLocked = false;
};

// The built-in arrow cursor: a colour-keyed image (magenta is transparent), hot spot (0, 0).
std::shared_ptr<TTexture> MakeArrowCursorTexture();
