// The image readers on files the real encoders wrote, read through the engine's file layer from
// memory: pixel layout, alpha answers, padding, size limits and damaged input.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <functional>
#include <string>
#include <vector>

#include "base/log.h"
#include "files/TFile.h"
#include "files/paths.h"
#include "gfx/imagecodec.h"
#include "gfx/images.h"

namespace {

using imagetest::Bytes;
using imagetest::PngSpec;

// Routes log lines into log_ for each test and mounts byte buffers as engine files under mem/;
// TearDown unregisters each mounted name by registering it with null data and size 0, then removes
// the listener.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda captures nothing, so it converts to a plain function pointer; the context pointer
    // is log_.
    SetLogListener([](const char* m, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(m); }, &log_);
  }
  void TearDown() override {
    for (const std::string& name : names_) RegisterMemoryFile(name.c_str(), nullptr, 0);
    SetLogListener(nullptr, nullptr);
  }
  // The bytes as an engine file; the test keeps them alive.
  str Mount(const std::string& name, Bytes bytes) {
    // When files_ reallocates, its Bytes elements are moved and keep their heap buffers, so
    // pointers registered for earlier files stay valid.
    files_.push_back(std::move(bytes));
    names_.push_back("mem/" + name);
    RegisterMemoryFile(names_.back().c_str(), files_.back().data(), int(files_.back().size()));
    return str(names_.back().c_str());
  }
  std::vector<std::string> log_;
  std::vector<Bytes> files_;
  std::vector<std::string> names_;
};

// B, G, R, A of pixel (x, y).
uint32_t At(const TDecodedImage& image, int x, int y) {
  // Rows are side pixels apart, not width; memcpy reads the four bytes as one native word, which
  // on a little-endian machine is the value Bgra builds.
  uint32_t v;
  std::memcpy(&v, image.pixels + (size_t(y) * size_t(image.side) + size_t(x)) * 4, 4);
  return v;
}
// Packs as 0xAARRGGBB: Bgra(1, 2, 3, 4) is 0x04010203.
uint32_t Bgra(int r, int g, int b, int a) { return uint32_t(b) | uint32_t(g) << 8 | uint32_t(r) << 16 | uint32_t(a) << 24; }

// ---- PNG ----

struct PngCase {
  const char* name;
  std::function<PngSpec()> make;
  int side;
  bool alpha;
  std::function<uint32_t(int x, int y)> expected;  // as B, G, R, A
};

// Neighbouring pixels and channels get different values: Ramp(1, 0, 0) = 31, Ramp(0, 1, 0) = 17,
// Ramp(0, 0, 1) = 67; the mask keeps the value in a byte.
uint8_t Ramp(int x, int y, int k) { return uint8_t((x * 31 + y * 17 + k * 67) & 0xFF); }

// Packs channels k = 0 to 3 as R, G, B, A for each pixel, row by row.
PngSpec Rgba(int w, int h, bool interlaced = false) {
  PngSpec s;
  s.width = w;
  s.height = h;
  s.interlaced = interlaced;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 4; ++k) s.rows.push_back(Ramp(x, y, k));
  return s;
}
// The expected reading of a Rgba pixel, in the same channel order.
uint32_t RgbaPixel(int x, int y) { return Bgra(Ramp(x, y, 0), Ramp(x, y, 1), Ramp(x, y, 2), Ramp(x, y, 3)); }

// The expected sides are the smallest power of two at least the longer edge: 13 x 9 gives 16, 2 x
// 3 gives 4, 513 x 10 gives 1024.
const PngCase kPngCases[] = {
    {"PaletteWithTransparencyHasAlpha",
     [] {
       PngSpec s;
       s.width = 3;
       s.height = 2;
       s.colourType = PNG_COLOR_TYPE_PALETTE;
       s.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
       // The alpha table is shorter than the palette: entries 0 and 1 get alpha 0 and 128, and
       // entry 2 stays opaque, as the expected colours show.
       s.paletteAlpha = {0, 128};
       // Three palette indices per row; the second row reverses the first.
       s.rows = {0, 1, 2, 2, 1, 0};
       return s;
     },
     4, true,
     [](int x, int y) {
       // Row 0 reads indices 0, 1, 2 from the left, row 1 reads 2, 1, 0.
       const int index = y == 0 ? x : 2 - x;
       const uint32_t colours[3] = {Bgra(255, 0, 0, 0), Bgra(0, 255, 0, 128), Bgra(0, 0, 255, 255)};
       return colours[index];
     }},
    {"RgbWithTransparencyAnswersNoAlphaButKeysItsBytes",
     [] {
       PngSpec s;
       s.width = 2;
       s.height = 1;
       s.colourType = PNG_COLOR_TYPE_RGB;
       s.rows = {10, 20, 30, 40, 50, 60};
       // The key matches pixel 0, which is expected with alpha 0 although the image as a whole
       // reports no alpha.
       s.colourKey = true;
       s.key.red = 10;
       s.key.green = 20;
       s.key.blue = 30;
       return s;
     },
     2, false, [](int x, int) { return x == 0 ? Bgra(10, 20, 30, 0) : Bgra(40, 50, 60, 255); }},
    {"GreyBecomesEqualChannelsAndOpaque",
     [] {
       PngSpec s;
       s.width = 4;
       s.height = 1;
       s.colourType = PNG_COLOR_TYPE_GRAY;
       // Each grey sample is expected copied to R, G and B with alpha 255.
       s.rows = {0, 90, 180, 255};
       return s;
     },
     4, false, [](int x, int) { const int g = x == 3 ? 255 : x * 90; return Bgra(g, g, g, 255); }},
    {"SixteenBitsAreReducedToEight",
     [] {
       PngSpec s;
       s.width = 2;
       s.height = 1;
       s.depth = 16;
       // Big-endian 16-bit samples keep their high byte: 0x1234 becomes 0x12 and alpha 0x7FFF
       // becomes 0x7F, not rounded up to 0x80.
       s.rows = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x7F, 0xFF};
       return s;
     },
     2, true, [](int x, int) { return x == 0 ? Bgra(0x12, 0x56, 0x9A, 0xDE) : Bgra(0xFF, 0x00, 0x80, 0x7F); }},
    {"InterlacedReadsAsPlain", [] { return Rgba(13, 9, true); }, 16, true, RgbaPixel},
    {"OnePixelHasSideOne", [] { return Rgba(1, 1); }, 1, true, RgbaPixel},
    {"TwoByThreeHasSideFour", [] { return Rgba(2, 3); }, 4, true, RgbaPixel},
    {"WideImageHasTheSideOfItsLongerEdge", [] { return Rgba(513, 10); }, 1024, true, RgbaPixel},
};

class PngRead : public ImageTest, public ::testing::WithParamInterface<PngCase> {};

// Every pixel of the side x side square is checked; outside width and height it must be 0, and a
// good file logs nothing.
TEST_P(PngRead, PixelsAlphaAndZeroPadding) {
  const PngCase& c = GetParam();
  const PngSpec spec = c.make();
  const Bytes file = imagetest::EncodePng(spec);
  ASSERT_FALSE(file.empty());
  TDecodedImage image;
  ASSERT_TRUE(LoadPngImage(Mount("a.png", file), image));
  EXPECT_EQ(image.width, spec.width);
  EXPECT_EQ(image.height, spec.height);
  EXPECT_EQ(image.side, c.side);
  EXPECT_EQ(image.alpha, c.alpha);
  for (int y = 0; y < image.side; ++y)
    for (int x = 0; x < image.side; ++x) {
      const uint32_t want = x < spec.width && y < spec.height ? c.expected(x, y) : 0u;
      ASSERT_EQ(At(image, x, y), want) << "pixel " << x << "," << y;
    }
  // PNG pixels go back through FreeImagePixels; the JPEG and JPEG 2000 tests use their own free
  // functions.
  FreeImagePixels(image.pixels);
  EXPECT_TRUE(log_.empty());
}

INSTANTIATE_TEST_SUITE_P(Png, PngRead, ::testing::ValuesIn(kPngCases),
                         [](const auto& info) { return std::string(info.param.name); });

// 1025 pixels wide needs side 2048; the default limit refuses it, while kImageSideHardLimit allows
// it.
TEST_F(ImageTest, PngSidesAboveTheLimitAreRefusedUnlessLifted) {
  const str name = Mount("wide.png", imagetest::EncodePng(Rgba(1025, 2)));
  TDecodedImage image;
  EXPECT_FALSE(LoadPngImage(name, image));
  EXPECT_EQ(image.pixels, nullptr);
  EXPECT_TRUE(log_.empty()) << "a plain refusal is not damage";
  // The same TDecodedImage is reused after the refusal, which left its pixels null.
  ASSERT_TRUE(LoadPngImage(name, image, kImageSideHardLimit));
  EXPECT_EQ(image.side, 2048);
  FreeImagePixels(image.pixels);
}

// ---- JPEG ----

::testing::AssertionResult NearRgb(uint32_t bgra, const uint8_t rgb[3], int tolerance = 10) {
  // Takes R, G, B out of the 0xAARRGGBB word and allows each channel to differ by tolerance, for
  // JPEG's loss.
  const int got[3] = {int((bgra >> 16) & 0xFF), int((bgra >> 8) & 0xFF), int(bgra & 0xFF)};
  for (int k = 0; k < 3; ++k)
    if (std::abs(got[k] - rgb[k]) > tolerance)
      return ::testing::AssertionFailure() << "channel " << k << ": " << got[k] << " vs " << int(rgb[k]);
  return ::testing::AssertionSuccess();
}

// A 40 x 24 image gets side 64; each block is probed at its centre, (bx * 8 + 4, by * 8 + 4), away
// from its edges.
TEST_F(ImageTest, JpegComesOutBlueGreenRedOpaqueWithZeroPadding) {
  const int w = 40, h = 24;
  TDecodedImage image;
  ASSERT_TRUE(LoadJpegImage(Mount("a.jpg", imagetest::EncodeJpeg(w, h, 3, imagetest::BlockSamples(w, h))), image));
  EXPECT_EQ(image.width, w);
  EXPECT_EQ(image.height, h);
  EXPECT_EQ(image.side, 64);
  for (int by = 0; by < h / 8; ++by)
    for (int bx = 0; bx < w / 8; ++bx) {
      uint8_t rgb[3];
      imagetest::BlockColour(bx, by, rgb);
      const uint32_t px = At(image, bx * 8 + 4, by * 8 + 4);
      EXPECT_TRUE(NearRgb(px, rgb)) << bx << "," << by;
      EXPECT_EQ(px >> 24, 0xFFu);
    }
  // Rows inside the image are checked from x = w, rows from h down across the full side.
  for (int y = 0; y < 64; ++y)
    for (int x = (y < h ? w : 0); x < 64; ++x) ASSERT_EQ(At(image, x, y), 0u) << x << "," << y;
  FreeJpegPixels(image.pixels);
  EXPECT_TRUE(log_.empty());
}

TEST_F(ImageTest, GreyJpegHasEqualChannels) {
  imagetest::Bytes samples;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) samples.push_back(uint8_t(x < 8 ? 40 : 200));
  TDecodedImage image;
  ASSERT_TRUE(LoadJpegImage(Mount("g.jpg", imagetest::EncodeJpeg(16, 16, 1, samples)), image));
  for (int x : {3, 12}) {
    const uint32_t px = At(image, x, 5);
    EXPECT_EQ(px & 0xFF, (px >> 8) & 0xFF);
    EXPECT_EQ(px & 0xFF, (px >> 16) & 0xFF);
    EXPECT_NEAR(int(px & 0xFF), x < 8 ? 40 : 200, 6);
    EXPECT_EQ(px >> 24, 0xFFu);
  }
  FreeJpegPixels(image.pixels);
}

TEST_F(ImageTest, ATruncatedJpegStillLoads) {
  imagetest::Bytes file = imagetest::EncodeJpeg(64, 64, 3, imagetest::BlockSamples(64, 64));
  // Keeps the first 60 percent of the bytes: 1000 bytes become 600.
  file.resize(file.size() * 6 / 10);
  TDecodedImage image;
  // The reader still succeeds, and the first block, ahead of the cut, must have its colour.
  ASSERT_TRUE(LoadJpegImage(Mount("cut.jpg", file), image));
  EXPECT_EQ(image.width, 64);
  uint8_t rgb[3];
  imagetest::BlockColour(0, 0, rgb);
  EXPECT_TRUE(NearRgb(At(image, 4, 4), rgb)) << "the rows before the cut are there";
  FreeJpegPixels(image.pixels);
  EXPECT_TRUE(log_.empty()) << "a warning, not a failure";
}

// ---- JPEG 2000 ----

struct Jp2Case {
  const char* name;
  OPJ_CODEC_FORMAT codec;
  OPJ_COLOR_SPACE colourSpace;
  int components;
  int precision;
  int alphaComponent;
  int width, height;
  bool alpha;
};

// Unsigned arithmetic wraps before the modulus, which keeps each value below 2 to the precision: 0
// to 15 at precision 4.
int32_t Sample(int x, int y, int k, int precision) {
  return int32_t((x * 2654435761u + y * 40503u + unsigned(k) * 977u) % (1u << precision));
}
// Scales to 8 bits: 16-bit 0xABCD becomes 0xAB, 4-bit 0xF becomes 0xF0, 8-bit values stay.
uint8_t Eight(int32_t v, int precision) { return uint8_t(precision > 8 ? v >> (precision - 8) : v << (8 - precision)); }

// The four-component codestream marks no alpha component (-1), yet alpha is expected true.
const Jp2Case kJp2Cases[] = {
    {"Grey", OPJ_CODEC_JP2, OPJ_CLRSPC_GRAY, 1, 8, -1, 7, 5, false},
    {"Rgb", OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, 3, 8, -1, 9, 6, false},
    {"RgbaMarked", OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, 4, 8, 3, 6, 6, true},
    {"GreyWithAlpha", OPJ_CODEC_JP2, OPJ_CLRSPC_GRAY, 2, 8, 1, 5, 7, true},
    {"SixteenBitRgb", OPJ_CODEC_JP2, OPJ_CLRSPC_SRGB, 3, 16, -1, 5, 3, false},
    {"FourBitGrey", OPJ_CODEC_JP2, OPJ_CLRSPC_GRAY, 1, 4, -1, 3, 3, false},
    {"CodestreamRgb", OPJ_CODEC_J2K, OPJ_CLRSPC_UNSPECIFIED, 3, 8, -1, 10, 4, false},
    {"CodestreamFourComponentsTakesTheFourthAsAlpha", OPJ_CODEC_J2K, OPJ_CLRSPC_UNSPECIFIED, 4, 8, -1, 4, 4, true},
};

class Jp2Read : public ImageTest, public ::testing::WithParamInterface<Jp2Case> {};

TEST_P(Jp2Read, ChannelsAlphaAndEdgeReplication) {
  const Jp2Case& c = GetParam();
  imagetest::Jp2Spec spec;
  spec.width = c.width;
  spec.height = c.height;
  spec.codec = c.codec;
  spec.colourSpace = c.colourSpace;
  spec.precision = c.precision;
  spec.alphaComponent = c.alphaComponent;
  spec.samples.resize(size_t(c.components));
  for (int k = 0; k < c.components; ++k)
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) spec.samples[size_t(k)].push_back(Sample(x, y, k, c.precision));
  const Bytes file = imagetest::EncodeJp2(spec);
  ASSERT_FALSE(file.empty());
  TDecodedImage image;
  ASSERT_TRUE(LoadJpeg2000Image(Mount("a.jp2", file), image));
  EXPECT_EQ(image.width, c.width);
  EXPECT_EQ(image.height, c.height);
  // The expected side is the smallest power of two at least the longer edge: 9 x 6 gives 16.
  int side = 1;
  while (side < std::max(c.width, c.height)) side *= 2;
  EXPECT_EQ(image.side, side);
  EXPECT_EQ(image.alpha, c.alpha);
  // One or two components read as grey; alpha comes from component 1 for grey and component 3 for
  // colour.
  const bool grey = c.components <= 2;
  for (int y = 0; y < image.side; ++y)
    for (int x = 0; x < image.side; ++x) {
      // Outside the image: the nearest edge pixel.
      const int sx = std::min(x, c.width - 1), sy = std::min(y, c.height - 1);
      // Reads component k at the clamped position and scales it to 8 bits.
      auto s = [&](int k) { return Eight(Sample(sx, sy, k, c.precision), c.precision); };
      const int a = c.alpha ? s(grey ? 1 : 3) : 255;
      const uint32_t want = grey ? Bgra(s(0), s(0), s(0), a) : Bgra(s(0), s(1), s(2), a);
      ASSERT_EQ(At(image, x, y), want) << x << "," << y;
    }
  FreeJpeg2000Pixels(image.pixels);
  EXPECT_TRUE(log_.empty());
}

INSTANTIATE_TEST_SUITE_P(Jp2, Jp2Read, ::testing::ValuesIn(kJp2Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A codestream whose size header claims another image and tile size.
Bytes WithCodestreamSize(uint32_t side) {
  // A J2K codestream starts with SOC, then the SIZ marker, its length and Rsiz, so Xsiz lies at 8,
  // Ysiz at 12, XTsiz at 24 and YTsiz at 28; each is written big-endian.
  imagetest::Jp2Spec spec;
  spec.width = spec.height = 4;
  spec.codec = OPJ_CODEC_J2K;
  spec.samples.assign(1, std::vector<int32_t>(16, 7));
  Bytes b = imagetest::EncodeJp2(spec);
  for (size_t field : {8, 12, 24, 28})
    for (int i = 0; i < 4; ++i) b[field + size_t(i)] = uint8_t(side >> (24 - 8 * i));
  return b;
}

// ---- damaged input ----

// The offset of the first byte after a JPEG frame header's marker (length, precision, height, width).
size_t JpegFrame(const Bytes& jpeg) {
  // Scans for the FF C0 frame marker from byte 2, after the start-of-image marker; returns 0 when
  // there is none.
  for (size_t i = 2; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return i + 2;
  return 0;
}
// at counts from just after the marker: 0 and 1 are the length, 2 the precision, 3 and 4 the
// height, 5 and 6 the width.
Bytes PatchedJpeg(size_t at, std::initializer_list<uint8_t> bytes) {
  Bytes b = imagetest::EncodeJpeg(16, 16, 3, imagetest::BlockSamples(16, 16));
  const size_t frame = JpegFrame(b);
  size_t i = frame + at;
  for (uint8_t v : bytes) b[i++] = v;
  return b;
}

// A PNG whose header claims another size (the chunk's checksum fixed up to match).
Bytes WithPngSize(Bytes png, uint32_t width, uint32_t height) {
  // After the 8-byte signature and 4-byte length, IHDR's type sits at 12, its width at 16 and its
  // height at 20, big-endian.
  for (int i = 0; i < 4; ++i) {
    png[16 + size_t(i)] = uint8_t(width >> (24 - 8 * i));
    png[20 + size_t(i)] = uint8_t(height >> (24 - 8 * i));
  }
  // The CRC covers the type and the 13 data bytes, 17 bytes from offset 12, and is stored at 29.
  const uLong crc = crc32(0, png.data() + 12, 17);
  for (int i = 0; i < 4; ++i) png[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
  return png;
}

struct BadCase {
  const char* name;
  // Matches the three loaders that take a side limit.
  bool (*reader)(const str&, TDecodedImage&, int);
  std::function<Bytes()> make;
};

const BadCase kBadCases[] = {
    {"TruncatedPng", LoadPngImage,
     [] {
       Bytes b = imagetest::EncodePng(Rgba(64, 64));
       b.resize(b.size() / 2);
       return b;
     }},
    {"PngWithABadSignature", LoadPngImage,
     [] {
       Bytes b = imagetest::EncodePng(Rgba(4, 4));
       b[1] = 'Q';
       return b;
     }},
    {"PngClaimingFortyThousandSquare", LoadPngImage,
     [] { return WithPngSize(imagetest::EncodePng(Rgba(4, 4)), 40000, 40000); }},
    {"PngWithACorruptChunk", LoadPngImage,
     [] {
       Bytes b = imagetest::EncodePng(Rgba(32, 32));
       // Flips bits in every seventh byte from offset 40 up to 20 bytes before the end, leaving
       // the signature and IHDR (bytes 0 to 32) untouched.
       for (size_t i = 40; i < b.size() - 20; i += 7) b[i] ^= 0x5A;
       return b;
     }},
    {"EmptyJpeg", LoadJpegImage,
     [] {
       Bytes b;
       b.reserve(1);  // an empty file still needs an address
       return b;
     }},
    {"NotAJpeg", LoadJpegImage, [] { return Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}; }},
    {"JpegWithAnUnsupportedPrecision", LoadJpegImage, [] { return PatchedJpeg(2, {12}); }},
    {"JpegClaimingFortyThousandSquare", LoadJpegImage, [] { return PatchedJpeg(3, {0x9C, 0x40, 0x9C, 0x40}); }},
    {"UnknownJpeg2000Magic", LoadJpeg2000Image, [] { return Bytes{0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 1, 2, 3, 4, 5}; }},
    {"CodestreamClaimingFortyThousandSquare", LoadJpeg2000Image, [] { return WithCodestreamSize(40000); }},
    {"TruncatedJp2", LoadJpeg2000Image,
     [] {
       imagetest::Jp2Spec spec;
       spec.width = spec.height = 4;
       spec.samples.assign(3, std::vector<int32_t>(16, 7));
       Bytes b = imagetest::EncodeJp2(spec);
       b.resize(60);
       return b;
     }},
};

class BadImage : public ImageTest, public ::testing::WithParamInterface<BadCase> {};

// Under the sanitizers: no crash, no over-read, nothing leaked, the failure logged once.
TEST_P(BadImage, FailsWithOneLogLineAndNothingHeld) {
  const BadCase& c = GetParam();
  TDecodedImage image;
  // Every case runs with the limit raised to kImageSideHardLimit.
  EXPECT_FALSE(c.reader(Mount("bad", c.make()), image, kImageSideHardLimit));
  EXPECT_EQ(image.pixels, nullptr);
  // Exactly one log line, and it names the mounted file.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("mem/bad"), std::string::npos) << log_[0];
}

INSTANTIATE_TEST_SUITE_P(Damaged, BadImage, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike damaged input, a name that was never mounted fails without any log line.
TEST_F(ImageTest, AMissingFileFailsQuietly) {
  TDecodedImage image;
  EXPECT_FALSE(LoadPngImage("mem/none.png", image));
  EXPECT_TRUE(log_.empty());
}

}  // namespace
