// Textures as the display code uses them: a device surface of 32-bit ARGB texels that can be
// locked, drawn, filled and used as a render target. Only the operations the platform calls are
// here; images, animation and the rest of the toolkit's texture come with the toolkit.
#pragma once
#include <cstdint>
#include <memory>

#include "assets/TAsset.h"
#include "gfx/TRenderState.h"
#include "winshim/windows.h"

class TTextureData;

class TTexture : public TAsset {
 public:
  ~TTexture() override;
  const char* GetClassName() const override { return "TTexture"; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TAsset::IsKindOf(id); }
  static TClassId ClassId();

  // A new texture with an empty (transparent black) surface; null when it cannot be made.
  static std::shared_ptr<TTexture> CreateBlank(int width, int height, bool alpha);
  // A texture holding the given top-down ARGB pixels (width x height); null on failure.
  static std::shared_ptr<TTexture> CreateFromPixels(int width, int height, const uint32_t* argb, bool alpha,
                                                    bool simple = false);

  virtual int GetWidth() const { return mWidth; }
  virtual int GetHeight() const { return mHeight; }
  // Each side is the image side rounded up to an even number.
  void GetSurfaceSize(int* width, int* height) const;
  bool IsSimple() const;
  bool HasAlpha() const;
  // 32-bit ARGB texels (bytes blue, green, red, alpha); the pitch counts texels.
  bool Lock(uint32_t** pixels, int* pitch);
  void Unlock();
  virtual void Draw(const TRenderState& state);
  TTextureData* GetTextureData() const { return mData.get(); }
  // The device surface; null while the device data is released or lost.
  IDirectDrawSurface7* GetSurface() const;

  void ReleaseDeviceData() override;
  void RestoreDeviceData() override;

 private:
  TTexture(int width, int height, bool alpha, bool simple);
  bool CreateSurface();
  int mWidth, mHeight;
  bool mAlpha, mSimple;
  std::unique_ptr<TTextureData> mData;
  bool mLocked = false;
};

// The built-in arrow cursor: a colour-keyed image (magenta is transparent), hot spot (0, 0).
std::shared_ptr<TTexture> MakeArrowCursorTexture();
