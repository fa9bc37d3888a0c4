// PNG through libpng 1.6, read from the engine's file layer.
#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "files/TFile.h"
#include "gfx/images.h"

namespace {

// Everything a libpng error must find to clean up lives here, outside the frame it jumps to.
struct PngJob {
  TFile* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  uint8_t* pixels = nullptr;
  png_bytep* rows = nullptr;
  char error[128] = {};
};

void SetError(PngJob* job, const char* message) { std::snprintf(job->error, sizeof job->error, "%s", message); }

void PngReadCallback(png_structp png, png_bytep data, size_t length) {
  auto* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (length > size_t(INT_MAX) || FileRead(job->file, data, int(length)) != int(length)) png_error(png, "Read Error");
}

void PngErrorHandler(png_structp png, png_const_charp message) {
  // The message may live in the frame that raised it: copy it before jumping away.
  SetError(static_cast<PngJob*>(png_get_error_ptr(png)), message);
  png_longjmp(png, 1);
}

void PngWarningHandler(png_structp, png_const_charp) {}

// No C++ objects with destructors may live in this frame: libpng errors long-jump back into it.
// The caller frees what the job holds, on success and on failure.
bool ReadPng(PngJob* job, TDecodedImage* out, int maxSide) {
  job->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, job, PngErrorHandler, PngWarningHandler);
  if (job->png) job->info = png_create_info_struct(job->png);
  if (!job->png || !job->info) {
    SetError(job, "Visual PNG: out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(job->png))) return false;
  png_structp png = job->png;
  png_infop info = job->info;
  png_set_read_fn(png, job, PngReadCallback);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  png_uint_32 width = 0, height = 0;
  int depth = 0, colour = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &colour, nullptr, nullptr, nullptr);
  if (width > png_uint_32(INT_MAX) || height > png_uint_32(INT_MAX)) png_error(png, "image too large");
  const int side = ImageSide(int(width), int(height), maxSide);
  if (side == 0) {
    // Within the hard limit this is a plain refusal, not damage: stay quiet.
    if (int(std::max(width, height)) > kImageSideHardLimit) SetError(job, "image too large");
    return false;
  }

  if (depth == 16) png_set_strip_16(png);
  if (colour == PNG_COLOR_TYPE_PALETTE) png_set_expand(png);
  if (depth < 8) png_set_expand(png);
  if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  bool alpha = (colour & PNG_COLOR_MASK_ALPHA) != 0;
  png_set_filler(png, 255, PNG_FILLER_AFTER);
  png_set_bgr(png);
  double gamma = 0;
  if (png_get_gAMA(png, info, &gamma)) png_set_gamma(png, 2.2, gamma);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  int updated = 0;
  png_get_IHDR(png, info, &width, &height, &depth, &updated, nullptr, nullptr, nullptr);
  // A palette image has alpha when its transparency chunk became an alpha channel.
  if (colour == PNG_COLOR_TYPE_PALETTE) alpha = (updated & PNG_COLOR_MASK_ALPHA) != 0;
  const size_t pitch = size_t(side) * 4;
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row layout");

  // Zeroed, so the padding is transparent black.
  job->pixels = static_cast<uint8_t*>(std::calloc(size_t(side) * pitch, 1));
  job->rows = static_cast<png_bytep*>(std::malloc(size_t(height) * sizeof(png_bytep)));
  if (!job->pixels || !job->rows) png_error(png, "Visual PNG: out of memory");
  for (png_uint_32 y = 0; y < height; ++y) job->rows[y] = job->pixels + size_t(y) * pitch;
  png_read_image(png, job->rows);
  png_read_end(png, nullptr);

  out->pixels = job->pixels;
  out->width = int(width);
  out->height = int(height);
  out->side = side;
  out->alpha = alpha;
  job->pixels = nullptr;
  return true;
}

}  // namespace

bool LoadPngImage(const str& path, TDecodedImage& out, int maxSide) {
  out = TDecodedImage();
  TFile* file = FileOpen(path, 0);
  if (!file) return false;
  PngJob job;
  job.file = file;
  png_byte signature[8];
  bool ok = false;
  if (FileRead(file, signature, 8) != 8 || png_sig_cmp(signature, 0, 8) != 0)
    SetError(&job, "not a PNG file");
  else
    ok = ReadPng(&job, &out, maxSide);
  if (job.png) png_destroy_read_struct(&job.png, job.info ? &job.info : nullptr, nullptr);
  std::free(job.rows);
  std::free(job.pixels);
  FileClose(file);
  if (!ok && job.error[0]) LogPrintf("LoadPngImage: %s: %s", path.CStr(), job.error);
  return ok;
}

void FreeImagePixels(uint8_t* pixels) { std::free(pixels); }
