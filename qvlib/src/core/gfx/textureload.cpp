// Loading a texture store from an image file: options, extension and mask fallbacks, the mask
// merge, surface sizes and the upload.
#include <cstdint>
#include <cstdlib>

#include "base/ConfigMap.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "display/TTextureData.h"
#include "files/paths.h"
#include "gfx/images.h"

namespace {

// Matches anywhere in the text, so an extension is recognised even in the middle of a name.
bool Contains(const str& text, const char* part) { return text.Find(part) >= 0; }

// Smallest power of two not below v; 0 and 1 both give 1, and 300 gives 512.
unsigned PowerOfTwoAtLeast(unsigned v) {
  unsigned p = 1;
  while (p < v) p <<= 1;
  return p;
}

// The renderer's answer wins when one exists; with neither a renderer nor a display handler,
// square textures are not required.
bool DeviceNeedsSquareTextures() {
  if (TRenderer* renderer = TRenderer::Peek()) return renderer->NeedsSquareTextures();
  TDxDisplayHandler* handler = TDxDisplayHandler::Get();
  return handler && handler->NeedsSquareTextures();
}

// A decoded image and the free function of the reader that made it.
struct Decoded {
  TDecodedImage image;
  void (*release)(uint8_t*) = nullptr;
  Decoded() = default;
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  ~Decoded() {
    if (release) release(image.pixels);
  }
  // The release function is set only when the reader succeeds, so a failed read frees nothing.
  bool Read(bool (*reader)(const str&, TDecodedImage&, int), void (*free)(uint8_t*), const str& path, int maxSide) {
    if (!reader(path, image, maxSide)) return false;
    release = free;
    return true;
  }
};

}  // namespace

// Options follow the last '?': "fire.png?alpha" gives name "fire.png" and options "?alpha"; "slow"
// also sets kSimple, and "alpha" forces alpha on by replacing kAlphaFromImage.
bool TTextureData::LoadFile(const str& file, const str& mask) {
  str name = file, options;
  const int question = file.FindChar('?', str::kBackward);
  if (question >= 0) {
    name = file.Substr(0, question);
    options = file.Substr(unsigned(question));
    if (Contains(options, "slow")) flags |= kSimple | kSlow;
    if (Contains(options, "simple")) flags |= kSimple;
    if (Contains(options, "alpha")) flags = uint8_t((flags & ~kAlphaFromImage) | kAlpha);
    if (Contains(options, "mipmap")) flags |= kMipmap;
  }

  if (!FileExists(name)) {
    // A name that already carries an extension stops here, so the retries below cannot recurse
    // again; otherwise .png, .jpg and .jp2 are tried in that order with the options kept.
    if (Contains(name, ".png") || Contains(name, ".jpg") || Contains(name, ".jp2")) return false;
    bool loaded = false;
    for (const char* extension : {".png", ".jpg", ".jp2"})
      if ((loaded = LoadFile(name + extension + options, mask))) break;
    return loaded;
  }
  str maskFile = mask;
  if (!maskFile.IsEmpty() && !FileExists(maskFile)) {
    // A missing mask without an extension is retried as .jpg, then .png.
    if (Contains(maskFile, ".png") || Contains(maskFile, ".jpg")) return false;
    return LoadFile(file, maskFile + ".jpg") || LoadFile(file, maskFile + ".png");
  }

  // The "slow" option raises the side limit for decoding and for the check before upload.
  const int maxSide = (flags & kSlow) ? kImageSideHardLimit : kImageSideLimit;
  Decoded image;
  if (Contains(name, ".png")) {
    if (!image.Read(LoadPngImage, FreeImagePixels, name, maxSide)) return false;
    if (flags & kAlphaFromImage) flags = uint8_t(image.image.alpha ? (flags | kAlpha) : (flags & ~kAlpha));
  } else if (Contains(name, ".jpg")) {
    if (IsEnabled(ConfigKeyName(kCfgAutoMergeMask))) {
      const str sibling = name.Substr(0, name.Find(".jpg")) + ".mask.png";
      if (FileExists(sibling)) {
        // Auto-alpha textures take the sibling's alpha; a forced alpha stays forced.
        if (flags & kAlphaFromImage) flags |= kAlpha;
        maskFile = sibling;
      }
    }
    if (!image.Read(LoadJpegImage, FreeJpegPixels, name, maxSide)) return false;
  } else if (Contains(name, ".jp2")) {
    if (!image.Read(LoadJpeg2000Image, FreeJpeg2000Pixels, name, maxSide)) return false;
    if (flags & kAlphaFromImage) flags = uint8_t(image.image.alpha ? (flags | kAlpha) : (flags & ~kAlpha));
  } else {
    return false;
  }
  const TDecodedImage& pixels = image.image;

  // A mask with neither extension leaves used true and no pixels, so it is skipped without failing
  // the load.
  if (!maskFile.IsEmpty()) {
    Decoded maskImage;
    bool used = true;
    if (Contains(maskFile, ".png"))
      used = maskImage.Read(LoadPngImage, FreeImagePixels, maskFile, maxSide);
    else if (Contains(maskFile, ".jpg"))
      used = maskImage.Read(LoadJpegImage, FreeJpegPixels, maskFile, maxSide);
    if (!used) return false;
    // A mask of another side does not line up with the image: it is ignored.
    if (maskImage.release && maskImage.image.side == pixels.side) {
      const size_t count = size_t(pixels.side) * size_t(pixels.side);
      const uint8_t* from = maskImage.image.pixels;
      uint8_t* to = pixels.pixels;
      // Byte 2 of each 4-byte mask pixel becomes byte 3 of the image pixel, over the whole
      // side-by-side square, padding included.
      for (size_t i = 0; i < count; ++i) to[i * 4 + 3] = from[i * 4 + 2];
    }
  }

  const unsigned side = unsigned(pixels.side);
  // Simple textures, and devices that accept non-square textures, get the height rounded up to a
  // power of two: height 300 gives 512 rows; otherwise rows equals side.
  const unsigned rows =
      ((flags & kSimple) || !DeviceNeedsSquareTextures()) ? PowerOfTwoAtLeast(unsigned(pixels.height)) : side;
  if ((side > unsigned(kImageSideLimit) || rows > unsigned(kImageSideLimit)) && !(flags & kSlow)) return false;

  fileName = file;
  maskName = maskFile;
  // Names, offsets and sizes are stored whether or not Create succeeds, and the load reports true
  // either way; pixels are uploaded only when it succeeds.
  const bool created = Create(side, rows, false);
  // Centres the image in the surface: side 512 and width 300 give offsetX 106.
  offsetX = (side - unsigned(pixels.width)) / 2;
  offsetY = (rows - unsigned(pixels.height)) / 2;
  imageWidth = unsigned(pixels.width);
  imageHeight = unsigned(pixels.height);
  if (created) SetPixels(side, rows, reinterpret_cast<const uint32_t*>(pixels.pixels));
  return true;
}
