/*
 * Captures the display's front buffer and writes it to disk as a PNG. SaveFrontBuffer locks the
 * front surface, copies each row (stepping by lPitch) into packed 32-bit pixels with red in bits
 * 16 to 23, unlocks, and only then hands the array to WritePng. WritePng drops the top byte and
 * encodes plain RGB through libpng's simplified write interface.
 */
#include "display/saveframe.h"

#include <png.h>

#include <cstring>
#include <vector>

#include "base/log.h"
#include "display/TDxDisplayHandler.h"

bool WritePng(const str& path, int width, int height, const uint32_t* argb) {
  if (width <= 0 || height <= 0 || !argb) return false;
  std::vector<png_byte> rgb(size_t(width) * size_t(height) * 3);
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    // The top byte is dropped: 0x80FF2040 becomes the bytes FF, 20, 40.
    rgb[i * 3] = png_byte(argb[i] >> 16);
    rgb[i * 3 + 1] = png_byte(argb[i] >> 8);
    rgb[i * 3 + 2] = png_byte(argb[i]);
  }
  // The simplified interface handles libpng's errors itself (no setjmp here).
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = png_uint_32(width);
  image.height = png_uint_32(height);
  image.format = PNG_FORMAT_RGB;
  const int ok = png_image_write_to_file(&image, path.CStr(), 0, rgb.data(), 0, nullptr);
  png_image_free(&image);
  return ok != 0;
}

bool SaveFrontBuffer(const str& path) {
  TDxDisplayHandler* h = TDxDisplayHandler::Get();
  IDirectDrawSurface7* front = h ? h->GetContext()->GetFrontBuffer() : nullptr;
  // False when there is no display handler or no front buffer yet.
  if (!front) return false;
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof d;
  if (FAILED(front->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) return false;
  const int w = int(d.dwWidth), hgt = int(d.dwHeight), bits = int(d.ddpfPixelFormat.dwRGBBitCount);
  std::vector<uint32_t> px(size_t(w) * size_t(hgt));
  for (int y = 0; y < hgt; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(d.lpSurface) + size_t(y) * size_t(d.lPitch);
    for (int x = 0; x < w; ++x) {
      uint32_t v = 0;
      // Depths other than 32 and 16 leave the pixel black.
      if (bits == 32) {
        std::memcpy(&v, row + x * 4, 4);
      } else if (bits == 16) {
        uint16_t p;
        std::memcpy(&p, row + x * 2, 2);
        // RGB565 is widened by shifting each field to the top of its byte: 0xFFFF gives 0xF8FCF8.
        v = ((p & 0xF800u) << 8) | ((p & 0x07E0u) << 5) | ((p & 0x001Fu) << 3);
      }
      px[size_t(y) * size_t(w) + size_t(x)] = v;
    }
  }
  // The surface is unlocked before encoding, so the lock lasts only as long as the copy.
  front->Unlock(nullptr);
  const bool ok = WritePng(path, w, hgt, px.data());
  if (!ok) LogPrintf("Could not save the frame to %s", path.CStr());
  return ok;
}
