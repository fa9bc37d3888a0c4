// Encoders for test images: PNG through libpng, JPEG through libjpeg, JPEG 2000 through OpenJPEG,
// so the readers are tested against files the real libraries wrote.
#pragma once
#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <openjpeg.h>

namespace imagetest {

using Bytes = std::vector<uint8_t>;

// A PNG as libpng would write it from raw rows (packed as the colour type and depth say).
struct PngSpec {
  // Defaults describe a 1 x 1, 8-bit RGBA, non-interlaced image with no palette, transparency or
  // gamma chunk; EncodePng needs rows to hold at least height times the packed row size.
  int width = 1, height = 1;
  int colourType = PNG_COLOR_TYPE_RGBA;
  int depth = 8;
  bool interlaced = false;
  Bytes rows;                      // height rows of packed samples, big-endian for 16 bits
  std::vector<png_color> palette;  // palette images
  Bytes paletteAlpha;              // tRNS of a palette image
  bool colourKey = false;          // tRNS of a grey or RGB image
  png_color_16 key{};
  double gamma = 0;                // a gAMA chunk when not 0
};

namespace detail {
// libpng write callback: png_get_io_ptr returns the Bytes given to png_set_write_fn, and each
// block of output is appended to it, so the whole file builds up in memory.
inline void PngWrite(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
// Output goes straight into the vector, so a flush has nothing to do; png_set_write_fn is still
// given this function.
inline void PngFlush(png_structp) {}
// libpng reports errors by longjmp to png_jmpbuf, which lands on this setjmp with a nonzero result
// and returns false; the caller then drops the partial output.
inline bool WritePng(png_structp png, png_infop info, const PngSpec* s, Bytes* out, png_bytep* rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, out, PngWrite, PngFlush);
  png_set_IHDR(png, info, png_uint_32(s->width), png_uint_32(s->height), s->depth, s->colourType,
               s->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Optional chunks are set on info before png_write_info, which writes them ahead of the image
  // data.
  if (!s->palette.empty()) png_set_PLTE(png, info, s->palette.data(), int(s->palette.size()));
  if (!s->paletteAlpha.empty())
    png_set_tRNS(png, info, s->paletteAlpha.data(), int(s->paletteAlpha.size()), nullptr);
  // A colour-key tRNS passes no alpha table, only the key colour.
  if (s->colourKey) png_set_tRNS(png, info, nullptr, 0, &s->key);
  if (s->gamma > 0) png_set_gAMA(png, info, s->gamma);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  return true;
}
}  // namespace detail

// Returns an empty vector when rows are too short or libpng fails.
inline Bytes EncodePng(const PngSpec& s) {
  Bytes out;
  // Palette and grey images fall through to one sample per pixel.
  const size_t channels = s.colourType == PNG_COLOR_TYPE_RGBA         ? 4
                          : s.colourType == PNG_COLOR_TYPE_RGB        ? 3
                          : s.colourType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                      : 1;
  // Row size in bytes, rounded up to whole bytes: width 3 at one channel and depth 8 gives 3;
  // width 2 RGBA at depth 16 gives (2 * 4 * 16 + 7) / 8 = 16.
  const size_t pitch = (size_t(s.width) * channels * size_t(s.depth) + 7) / 8;
  // Too few sample bytes give an empty result instead of a read past the end of rows.
  if (s.rows.size() < pitch * size_t(s.height)) return out;
  std::vector<png_bytep> rows(size_t(s.height));
  // One row pointer per image row, pitch bytes apart, as png_write_image expects; the const_cast
  // only satisfies the png_bytep type.
  for (int y = 0; y < s.height; ++y) rows[size_t(y)] = const_cast<uint8_t*>(s.rows.data()) + size_t(y) * pitch;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (!detail::WritePng(png, info, &s, &out, rows.data())) out.clear();
  // Both structures are destroyed whether or not the write succeeded.
  png_destroy_write_struct(&png, &info);
  return out;
}

// An 8-bit RGBA PNG of top-down ARGB words.
inline Bytes EncodePngArgb(int width, int height, const uint32_t* argb) {
  // Each ARGB word is split into R, G, B, A bytes, the order RGBA rows use: 0xFF0000FF gives 0, 0,
  // 255, 255.
  PngSpec s;
  s.width = width;
  s.height = height;
  s.rows.resize(size_t(width) * size_t(height) * 4);
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    s.rows[i * 4 + 0] = uint8_t(argb[i] >> 16);
    s.rows[i * 4 + 1] = uint8_t(argb[i] >> 8);
    s.rows[i * 4 + 2] = uint8_t(argb[i]);
    s.rows[i * 4 + 3] = uint8_t(argb[i] >> 24);
  }
  return EncodePng(s);
}

// A baseline JPEG of width x height samples, 1 (grey) or 3 (R, G, B) per pixel.
inline Bytes EncodeJpeg(int width, int height, int components, const Bytes& samples, int quality = 95) {
  // jpeg_mem_dest lets libjpeg allocate the output buffer and report its size; the bytes are
  // copied into the result before the buffer is freed.
  jpeg_compress_struct c;
  jpeg_error_mgr error;
  c.err = jpeg_std_error(&error);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = JDIMENSION(width);
  c.image_height = JDIMENSION(height);
  c.input_components = components;
  // The input colour space is set before jpeg_set_defaults, which reads it when choosing defaults.
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // Rows go in one at a time and next_scanline advances with each write, so samples must hold
  // width * components bytes for every row.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<uint8_t*>(samples.data()) + size_t(c.next_scanline) * size_t(width) * size_t(components);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  Bytes out(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return out;
}

// Flat-coloured 8 x 8 blocks survive JPEG nearly unchanged: colour of block (bx, by).
inline void BlockColour(int bx, int by, uint8_t rgb[3]) {
  static const uint8_t kColours[4][3] = {{230, 20, 20}, {20, 220, 30}, {25, 30, 225}, {240, 240, 40}};
  // Index (bx + 2 * by) % 4 makes neighbouring blocks differ both across and down: block (1, 1)
  // takes entry 3, block (2, 0) entry 2.
  const uint8_t* c = kColours[(bx + 2 * by) % 4];
  rgb[0] = c[0];
  rgb[1] = c[1];
  rgb[2] = c[2];
}

// Interleaved R, G, B bytes, row by row, each pixel coloured by its 8 x 8 block: pixel (12, 3)
// lies in block (1, 0).
inline Bytes BlockSamples(int width, int height) {
  Bytes s;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t rgb[3];
      BlockColour(x / 8, y / 8, rgb);
      s.insert(s.end(), rgb, rgb + 3);
    }
  return s;
}

// A lossless JPEG 2000 image (JP2 file or raw J2K codestream): samples[k] holds component k,
// width x height values of the given precision.
struct Jp2Spec {
  // samples needs one vector per component, each holding at least width * height values, since
  // EncodeJp2 copies that many.
  int width = 1, height = 1;
  OPJ_CODEC_FORMAT codec = OPJ_CODEC_JP2;
  OPJ_COLOR_SPACE colourSpace = OPJ_CLRSPC_SRGB;
  int precision = 8;
  int alphaComponent = -1;  // marked as alpha (JP2 only)
  std::vector<std::vector<int32_t>> samples;
};

namespace detail {
// The write position in out; writes, skips and seeks move it and grow out when it passes the end,
// so the encoder can return and overwrite earlier bytes.
struct MemoryStream {
  Bytes* out;
  size_t position = 0;
};
// Writes at the current position, growing the vector when needed, and always reports all n bytes
// written.
inline OPJ_SIZE_T Jp2Write(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  if (m->out->size() < m->position + n) m->out->resize(m->position + n);
  std::memcpy(m->out->data() + m->position, buffer, n);
  m->position += n;
  return n;
}
// Moves the position by n; growing the vector fills the skipped bytes with zeros.
inline OPJ_OFF_T Jp2Skip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  m->position = size_t(OPJ_OFF_T(m->position) + n);
  if (m->out->size() < m->position) m->out->resize(m->position);
  return n;
}
// Absolute seek to byte n, growing the vector if n lies past its end.
inline OPJ_BOOL Jp2Seek(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryStream*>(user);
  m->position = size_t(n);
  if (m->out->size() < m->position) m->out->resize(m->position);
  return OPJ_TRUE;
}
}  // namespace detail

// Returns an empty vector when any encoding step fails.
inline Bytes EncodeJp2(const Jp2Spec& s) {
  const int count = int(s.samples.size());
  std::vector<opj_image_cmptparm_t> parts(static_cast<size_t>(count));
  for (opj_image_cmptparm_t& p : parts) {
    // Each parameter block is zeroed first, so fields not set here, such as signedness and
    // offsets, are 0.
    std::memset(&p, 0, sizeof p);
    p.dx = p.dy = 1;
    p.w = OPJ_UINT32(s.width);
    p.h = OPJ_UINT32(s.height);
    p.prec = OPJ_UINT32(s.precision);
  }
  opj_image_t* image = opj_image_create(OPJ_UINT32(count), parts.data(), s.colourSpace);
  image->x1 = OPJ_UINT32(s.width);
  image->y1 = OPJ_UINT32(s.height);
  for (int k = 0; k < count; ++k) {
    // Copies width * height 32-bit samples into each component; 4 is the size of int32_t.
    std::memcpy(image->comps[k].data, s.samples[size_t(k)].data(), size_t(s.width) * size_t(s.height) * 4);
    image->comps[k].alpha = OPJ_UINT16(k == s.alphaComponent ? 1 : 0);
  }
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  // Resolution levels grow while 2 to that power fits in the shorter side, capped at 6: a 5 x 7
  // image gives 3 (2 and 4 fit in 5, 8 does not), a 1 x 1 image 1.
  int resolutions = 1;
  while (resolutions < 6 && (1 << resolutions) <= std::min(s.width, s.height)) ++resolutions;
  p.numresolution = resolutions;
  opj_codec_t* codec = opj_create_compress(s.codec);
  Bytes out;
  detail::MemoryStream memory{&out};
  // An output stream (OPJ_FALSE) with a 64 KiB buffer.
  opj_stream_t* stream = opj_stream_create(1 << 16, OPJ_FALSE);
  opj_stream_set_user_data(stream, &memory, nullptr);
  opj_stream_set_write_function(stream, detail::Jp2Write);
  opj_stream_set_skip_function(stream, detail::Jp2Skip);
  opj_stream_set_seek_function(stream, detail::Jp2Seek);
  // The && chain stops at the first failing step; stream, codec and image are destroyed on every
  // path afterwards.
  const bool ok = opj_setup_encoder(codec, &p, image) && opj_start_compress(codec, image, stream) &&
                  opj_encode(codec, stream) && opj_end_compress(codec, stream);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  if (!ok) out.clear();
  return out;
}

// True only when every byte is written and the file also closes without error.
inline bool WriteFile(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace imagetest
