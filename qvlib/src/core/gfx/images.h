// The image readers: PNG (libpng), JPEG (libjpeg-turbo) and JPEG 2000 (OpenJPEG), reading through
// the engine's file layer, so loose files, pack entries and memory files load alike. Main thread.
//
// Each fills one buffer of side x side pixels, 4 bytes each in the order B, G, R, A, the image in
// its top-left corner, rows side * 4 bytes apart; side is the smallest power of two not below the
// larger image side. What lies outside the image: PNG and JPEG zero, JPEG 2000 the edge pixels
// repeated. Each buffer goes back through the free function of the reader that made it.
#pragma once
#include <cstdint>

#include "base/str.h"

struct TDecodedImage {
  uint8_t* pixels = nullptr;
  int width = 0, height = 0;
  int side = 0;
  bool alpha = false;  // PNG and JPEG 2000: the image carries an alpha channel of its own
};

// Sides up to this load only where the caller lifts the usual limit; larger ones never.
constexpr int kImageSideLimit = 1024;
constexpr int kImageSideHardLimit = 8192;

// Each answers false, with nothing allocated or left open, for a missing file, a side above
// maxSide (checked before anything is allocated), or a damaged file (also logged, one line).
bool LoadPngImage(const str& path, TDecodedImage& out, int maxSide = kImageSideLimit);
bool LoadJpegImage(const str& path, TDecodedImage& out, int maxSide = kImageSideLimit);
bool LoadJpeg2000Image(const str& path, TDecodedImage& out, int maxSide = kImageSideLimit);
void FreeImagePixels(uint8_t* pixels);
void FreeJpegPixels(uint8_t* pixels);
void FreeJpeg2000Pixels(uint8_t* pixels);

// The square side for an image, or 0 when either side is not positive or the side would pass
// maxSide.
int ImageSide(int width, int height, int maxSide);
