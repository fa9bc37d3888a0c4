#include "gfx/images.h"

bool LoadJpegImage(const str&, TDecodedImage& out, int) {
  out = TDecodedImage();
  return false;
}
void FreeJpegPixels(uint8_t*) {}
