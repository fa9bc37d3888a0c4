// Screen tests compare frames with stored golden PNG images: every channel of every pixel within a
// small tolerance. A mismatch writes the actual frame and a diff image beside each other, so the
// change can be looked at, and QV_UPDATE_GOLDEN=1 in the environment rewrites the golden file.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace golden {

// 8-bit RGBA, rows top-down.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;

  const uint8_t* At(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
  uint8_t* At(int x, int y) { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

// Any PNG the library reads, converted to RGBA; false with a reason on failure.
bool ReadPng(const std::string& path, Image* image, std::string* error = nullptr);
bool WritePng(const std::string& path, const Image& image);
// From top-down 32-bit ARGB words (the display's format), alpha taken as opaque.
Image FromArgb(int width, int height, const uint32_t* argb);

struct Options {
  int tolerance = 4;      // largest allowed difference of one channel
  int maxBadPixels = 0;   // pixels allowed beyond it (for edges of anti-aliased drawing)
  bool compareAlpha = false;
  // Where the actual frame and the diff image go on a mismatch; empty: the current folder.
  std::string outputFolder;
};

// Passes when actual matches the golden file. On failure the message names the size or the number
// of differing pixels, the first one with both colours, and the paths of
// "<name>.actual.png" and "<name>.diff.png" (differing pixels red over a dimmed grey copy).
::testing::AssertionResult MatchesGolden(const Image& actual, const std::string& goldenPath,
                                         const Options& options = Options());

}  // namespace golden
