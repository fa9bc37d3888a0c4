#include "gfx/images.h"

bool LoadJpeg2000Image(const str&, TDecodedImage& out, int) {
  out = TDecodedImage();
  return false;
}
void FreeJpeg2000Pixels(uint8_t*) {}
