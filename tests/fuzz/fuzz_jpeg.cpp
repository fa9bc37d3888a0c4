// JPEG images through their reader.
#include "fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageReader(LoadJpegImage, FreeJpegPixels, data, size);
}
