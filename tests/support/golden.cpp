/*
 * Reads and writes PNG files through libpng's simplified png_image API and compares a frame with a
 * golden file. MatchesGolden either rewrites the golden file when QV_UPDATE_GOLDEN is "1", or it
 * reads the file, checks the size and compares each pixel channel by channel within the tolerance
 * while building a diff image. Failures save the actual frame, and for pixel mismatches the diff
 * as well, in the output folder, and report where to find them.
 */
#include "support/golden.h"

#include <png.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace golden {

namespace {

// The name is cut after the last '/' and before the last '.', so "out/frame.png" gives "frame" and
// "a.b.png" gives "a.b"; the actual and diff files are named from it.
std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// The four bytes are printed as eight hex digits in memory order, so the RGBA bytes 20 40 60 FF
// print as "204060FF".
std::string Hex(const uint8_t* p) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X", p[0], p[1], p[2], p[3]);
  return text;
}

}  // namespace

bool ReadPng(const std::string& path, Image* image, std::string* error) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  // The simplified API needs a zeroed struct with the version set before begin_read.
  png.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&png, path.c_str())) {
    if (error) *error = std::string("cannot read ") + path + ": " + png.message;
    return false;
  }
  // Setting the format after begin_read has libpng convert whatever the file holds to 8-bit RGBA,
  // so PNG_IMAGE_SIZE is width * height * 4.
  png.format = PNG_FORMAT_RGBA;
  Image out;
  out.width = static_cast<int>(png.width);
  out.height = static_cast<int>(png.height);
  out.rgba.resize(PNG_IMAGE_SIZE(png));
  // A row stride of 0 means tightly packed rows, top-down, which matches Image::At.
  if (!png_image_finish_read(&png, nullptr, out.rgba.data(), 0, nullptr)) {
    if (error) *error = std::string("cannot decode ") + path + ": " + png.message;
    png_image_free(&png);
    return false;
  }
  *image = std::move(out);
  return true;
}

bool WritePng(const std::string& path, const Image& image) {
  png_image png;
  std::memset(&png, 0, sizeof png);
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  return png_image_write_to_file(&png, path.c_str(), 0, image.rgba.data(), 0, nullptr) != 0;
}

// Each word is split by shifts, so 0xFF204060 gives R 0x20, G 0x40, B 0x60. Alpha is always set to
// 0xFF whatever the top byte holds.
Image FromArgb(int width, int height, const uint32_t* argb) {
  Image image;
  image.width = width;
  image.height = height;
  image.rgba.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i) {
    image.rgba[i * 4 + 0] = static_cast<uint8_t>(argb[i] >> 16);
    image.rgba[i * 4 + 1] = static_cast<uint8_t>(argb[i] >> 8);
    image.rgba[i * 4 + 2] = static_cast<uint8_t>(argb[i]);
    image.rgba[i * 4 + 3] = 0xFF;
  }
  return image;
}

::testing::AssertionResult MatchesGolden(const Image& actual, const std::string& goldenPath, const Options& options) {
  const char* update = std::getenv("QV_UPDATE_GOLDEN");
  // Update mode skips the comparison entirely and reports success naming the rewritten file.
  if (update && std::strcmp(update, "1") == 0) {
    if (!WritePng(goldenPath, actual)) return ::testing::AssertionFailure() << "cannot write " << goldenPath;
    return ::testing::AssertionSuccess() << "rewrote " << goldenPath;
  }
  const std::string folder = options.outputFolder.empty() ? std::string(".") : options.outputFolder;
  const std::string actualPath = folder + "/" + BaseName(goldenPath) + ".actual.png";
  const std::string diffPath = folder + "/" + BaseName(goldenPath) + ".diff.png";

  Image expected;
  std::string error;
  if (!ReadPng(goldenPath, &expected, &error)) {
    // The frame is saved even when the golden file is missing, so it can be inspected or made the
    // golden image.
    WritePng(actualPath, actual);
    return ::testing::AssertionFailure() << error << " (the actual frame is in " << actualPath
                                         << "; QV_UPDATE_GOLDEN=1 makes it the golden image)";
  }
  if (expected.width != actual.width || expected.height != actual.height) {
    WritePng(actualPath, actual);
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height << ", golden "
                                         << expected.width << "x" << expected.height << " (" << goldenPath
                                         << "); actual frame in " << actualPath;
  }

  // With three channels, alpha never counts toward a mismatch.
  const int channels = options.compareAlpha ? 4 : 3;
  Image diff = actual;
  int bad = 0;
  int firstX = -1, firstY = -1;
  for (int y = 0; y < actual.height; ++y) {
    for (int x = 0; x < actual.width; ++x) {
      const uint8_t* a = actual.At(x, y);
      const uint8_t* e = expected.At(x, y);
      bool differs = false;
      // A pixel differs when any compared channel is off by more than the tolerance, e.g. 0x45
      // against 0x40 is 5, which exceeds the default of 4.
      for (int c = 0; c < channels; ++c) differs |= std::abs(int(a[c]) - int(e[c])) > options.tolerance;
      uint8_t* d = diff.At(x, y);
      if (differs) {
        // Pixels are visited row by row, so the first bad pixel is the top-most, then the
        // left-most.
        if (bad++ == 0) {
          firstX = x;
          firstY = y;
        }
        d[0] = 0xFF;
        d[1] = 0;
        d[2] = 0;
      } else {
        // Dividing the sum by 12 is a quarter of the average, giving a dim grey under the red
        // marks, e.g. (0x20 + 0x40 + 0x60) / 12 = 16; the sum is at most 765, so the result fits a
        // byte.
        const uint8_t grey = static_cast<uint8_t>((a[0] + a[1] + a[2]) / 12);
        d[0] = d[1] = d[2] = grey;
      }
      d[3] = 0xFF;
    }
  }
  // With the default maxBadPixels of 0, one differing pixel fails; a pass writes no files.
  if (bad <= options.maxBadPixels) return ::testing::AssertionSuccess();
  WritePng(actualPath, actual);
  WritePng(diffPath, diff);
  std::ostringstream out;
  out << bad << " pixels differ from " << goldenPath << " by more than " << options.tolerance << " per channel (first at "
      << firstX << "," << firstY << ": RGBA " << Hex(actual.At(firstX, firstY)) << ", golden "
      << Hex(expected.At(firstX, firstY)) << "); actual frame " << actualPath << ", diff " << diffPath;
  return ::testing::AssertionFailure() << out.str();
}

}  // namespace golden
