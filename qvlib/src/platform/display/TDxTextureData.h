// The DirectDraw 7 implementation of the texture data: render targets and plain off-screen
// surfaces straight from DirectDraw, ordinary textures (with or without mipmaps) through D3DX.
#pragma once
#include "display/TTextureData.h"
#include "winshim/windows.h"

class TDxTextureData : public TTextureData {
 public:
  TDxTextureData() = default;
  ~TDxTextureData() override;

  void Release() override;
  bool Restore() override;
  bool SetPixels(unsigned rowPixels, unsigned rows, const uint32_t* pixels) override;
  bool Create(unsigned width, unsigned height, bool clear) override;
  void CopyRect(int x, int y, const TRect* source, std::shared_ptr<TTexture> target) override;
  void Clear() override;
  bool Lock(uint32_t** pixels, int* pitch) override;
  void Unlock() override;

  // Copies the image out of the surface as ARGB, rowPixels pixels per destination row.
  bool GetPixels(unsigned rowPixels, unsigned unused, uint32_t* destination);

  IDirectDrawSurface7* surface = nullptr;
  int mipLevel = 0;
  bool madeByD3DX = false;
  uint32_t* lockCopy = nullptr;
};

// The best alpha texture format found so far (empty when its first word is zero).
DDPIXELFORMAT& AlphaFormatCache();
// Empties the cache, so that the next alpha texture enumerates the device's formats again.
void ClearAlphaFormatCache();
