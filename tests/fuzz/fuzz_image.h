// The image readers' common fuzz body: the input becomes a memory file that the reader decodes
// with the largest side allowed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "files/TFile.h"
#include "gfx/images.h"

inline int FuzzImageReader(bool (*reader)(const str&, TDecodedImage&, int), void (*release)(uint8_t*),
                           const uint8_t* data, size_t size) {
  static const uint8_t kEmpty = 0;
  RegisterMemoryFile("fuzz/image", size ? data : &kEmpty, static_cast<int>(size));
  TDecodedImage image;
  if (reader("fuzz/image", image, kImageSideHardLimit)) release(image.pixels);
  RegisterMemoryFile("fuzz/image", nullptr, 0);
  return 0;
}
