// The device-side pixel store of a texture. The toolkit's texture owns exactly one and drives it
// through the virtual operations; the platform makes the implementation (TDxDisplayHandler::
// CreateTextureData), so the toolkit never names it. Pixels cross this interface as 32-bit ARGB
// (bytes blue, green, red, alpha).
#pragma once
#include <cstdint>
#include <memory>

#include "base/TRect.h"
#include "base/str.h"

class TTexture;

class TTextureData {
 public:
  // Option bits, set by the toolkit before Create.
  enum : uint8_t {
    kRenderTarget = 0x01,
    kAlpha = 0x02,
    kAlphaFromImage = 0x04,  // the loader sets kAlpha when the image has an alpha channel
    kMipmap = 0x08,
    kSimple = 0x10,  // a plain off-screen surface, never bound for drawing
    kSlow = 0x20,    // with kSimple: system memory; the loader also accepts large images
    kBlank = 0x80,   // made in memory without a file
  };

  TTextureData() = default;
  virtual ~TTextureData();
  TTextureData(const TTextureData&) = delete;
  TTextureData& operator=(const TTextureData&) = delete;

  virtual void Release() = 0;
  virtual bool Restore() = 0;
  virtual bool SetPixels(unsigned rowPixels, unsigned rows, const uint32_t* pixels) = 0;
  virtual bool Create(unsigned width, unsigned height, bool clear) = 0;
  // Copies a rectangle (null: the whole image) to (x, y) of the target's surface, or of the screen.
  virtual void CopyRect(int x, int y, const TRect* source, std::shared_ptr<TTexture> target) = 0;
  virtual void Clear() = 0;
  virtual bool Lock(uint32_t** pixels, int* pitch) = 0;
  virtual void Unlock() = 0;

  // Decodes the named image (options after the last '?') and optional mask into this object
  // through Create and SetPixels. The toolkit's texture loader defines it.
  bool LoadFile(const str& fileName, const str& maskName);

  str fileName;
  str maskName;
  unsigned imageWidth = 0, imageHeight = 0;
  unsigned surfaceWidth = 0, surfaceHeight = 0;
  unsigned offsetX = 0, offsetY = 0;
  uint8_t flags = 0;
};
