// JPEG through libjpeg-turbo, read from the engine's file layer.
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstdlib>
#include <cstring>
#include <csetjmp>

#include <jpeglib.h>
#include <jerror.h>

#include "base/log.h"
#include "files/TFile.h"
#include "gfx/images.h"

namespace {

// libjpeg-turbo's fast Huffman path needs a few hundred bytes buffered; with small blocks it
// falls back to the slow path near every block end (4 KiB blocks cost about 8 %).
constexpr size_t kSourceBufferSize = 65536;

// The library's errors jump back to the reader instead of ending the program.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr cinfo) {
  auto* error = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings (a truncated stream) do not stop the load and are not printed.
void JpegOutputMessage(j_common_ptr) {}

struct JpegSource {
  jpeg_source_mgr manager;
  TFile* file;
  JOCTET* buffer;
  boolean startOfFile;
};

void JpegSourceInit(j_decompress_ptr cinfo) { reinterpret_cast<JpegSource*>(cinfo->src)->startOfFile = TRUE; }

boolean JpegSourceFill(j_decompress_ptr cinfo) {
  auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
  int got = FileRead(source->file, source->buffer, int(kSourceBufferSize));
  if (got <= 0) {
    if (source->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
    WARNMS(cinfo, JWRN_JPEG_EOF);
    // An end-of-image marker lets the library finish with what it has.
    source->buffer[0] = JOCTET(0xFF);
    source->buffer[1] = JOCTET(JPEG_EOI);
    got = 2;
  }
  source->manager.next_input_byte = source->buffer;
  source->manager.bytes_in_buffer = size_t(got);
  source->startOfFile = FALSE;
  return TRUE;
}

void JpegSourceSkip(j_decompress_ptr cinfo, long count) {
  if (count <= 0) return;
  jpeg_source_mgr* source = cinfo->src;
  while (size_t(count) > source->bytes_in_buffer) {
    count -= long(source->bytes_in_buffer);
    JpegSourceFill(cinfo);
  }
  source->next_input_byte += count;
  source->bytes_in_buffer -= size_t(count);
}

void JpegSourceTerm(j_decompress_ptr) {}

void SetJpegFileSource(j_decompress_ptr cinfo, TFile* file) {
  if (!cinfo->src) {
    auto* source = static_cast<JpegSource*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JpegSource)));
    source->buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, kSourceBufferSize));
    cinfo->src = &source->manager;
  }
  auto* source = reinterpret_cast<JpegSource*>(cinfo->src);
  source->manager.init_source = JpegSourceInit;
  source->manager.fill_input_buffer = JpegSourceFill;
  source->manager.skip_input_data = JpegSourceSkip;
  source->manager.resync_to_restart = jpeg_resync_to_restart;
  source->manager.term_source = JpegSourceTerm;
  source->manager.bytes_in_buffer = 0;
  source->manager.next_input_byte = nullptr;
  source->file = file;
}

// No C++ objects with destructors may live in this frame: library errors long-jump back into it.
// The caller destroys the decompressor and frees *pixels, on success and on failure.
bool ReadJpeg(jpeg_decompress_struct* cinfo, JpegError* error, TFile* file, TDecodedImage* out, int maxSide,
              uint8_t** pixels) {
  cinfo->err = jpeg_std_error(&error->manager);
  error->manager.error_exit = JpegErrorExit;
  error->manager.output_message = JpegOutputMessage;
  if (setjmp(error->jump)) return false;
  jpeg_create_decompress(cinfo);
  cinfo->mem->max_memory_to_use = 16777216;
  SetJpegFileSource(cinfo, file);
  jpeg_read_header(cinfo, TRUE);
  cinfo->out_color_space = JCS_EXT_BGRA;
  cinfo->dct_method = JDCT_FLOAT;
  const int width = int(cinfo->image_width), height = int(cinfo->image_height);
  const int side = ImageSide(width, height, maxSide);
  if (side == 0) {
    // Within the hard limit this is a plain refusal, not damage: stay quiet.
    if (width > kImageSideHardLimit || height > kImageSideHardLimit)
      std::snprintf(error->message, sizeof error->message, "image too large");
    return false;
  }
  // Zeroed: scaled draws sample past the image's edge.
  *pixels = static_cast<uint8_t*>(std::calloc(size_t(side) * size_t(side), 4));
  if (!*pixels) {
    std::snprintf(error->message, sizeof error->message, "out of memory");
    return false;
  }
  jpeg_start_decompress(cinfo);
  if (int(cinfo->output_width) != width || int(cinfo->output_height) != height || cinfo->output_components != 4) {
    std::snprintf(error->message, sizeof error->message, "unexpected output layout");
    return false;
  }
  const size_t pitch = size_t(side) * 4;
  while (cinfo->output_scanline < cinfo->output_height) {
    JSAMPROW row = *pixels + size_t(cinfo->output_scanline) * pitch;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_decompress(cinfo);
  out->pixels = *pixels;
  out->width = width;
  out->height = height;
  out->side = side;
  return true;
}

}  // namespace

bool LoadJpegImage(const str& path, TDecodedImage& out, int maxSide) {
  out = TDecodedImage();
  TFile* file = FileOpen(path, 0);
  if (!file) return false;
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof cinfo);
  JpegError error;
  std::memset(&error, 0, sizeof error);
  uint8_t* pixels = nullptr;
  const bool ok = ReadJpeg(&cinfo, &error, file, &out, maxSide, &pixels);
  jpeg_destroy_decompress(&cinfo);
  FileClose(file);
  if (!ok) {
    std::free(pixels);
    out = TDecodedImage();
    if (error.message[0]) LogPrintf("LoadJpegImage: %s: %s", path.CStr(), error.message);
  }
  return ok;
}

void FreeJpegPixels(uint8_t* pixels) { std::free(pixels); }
