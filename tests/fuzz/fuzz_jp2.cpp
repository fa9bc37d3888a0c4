// JPEG 2000 (JP2 and J2K) images through their reader.
#include "fuzz_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return FuzzImageReader(LoadJpeg2000Image, FreeJpeg2000Pixels, data, size);
}
