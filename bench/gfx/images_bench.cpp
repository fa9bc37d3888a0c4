// The image readers against their libraries: each benchmark decodes the same 1024 x 1024 file
// with the engine's reader (through the file layer, from a memory file) and with the library
// reading the bytes straight from memory with the same settings, interleaved in the same run.
// Counter "ratio" is the engine's rate over the library's (the target is at least 0.9).
// TextureGet reports TTexture::Get of the PNG: decode plus upload to the software device.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "display/TDXContext.h"
#include "display/TDxDisplayHandler.h"
#include "files/TFile.h"
#include "gfx/TTexture.h"
#include "gfx/imagecodec.h"
#include "gfx/images.h"
#include "winshim/windows.h"

namespace {

using imagetest::Bytes;
// Every test image is a square of this side, and the PNG and JPEG library paths allocate kSide *
// kSide * 4 bytes for their output, four bytes per pixel.
constexpr int kSide = 1024;

// Runs during static initialisation, before any benchmark creates a window; an overwrite flag of 0
// keeps a WINSHIM_VIDEO already set in the environment, and the value is true only when setenv
// succeeded.
[[maybe_unused]] const bool kHeadless = [] { return setenv("WINSHIM_VIDEO", "headless", 0) == 0; }();

// CPU time of the calling thread only, so time spent in other threads or while blocked is not
// counted in either side of a comparison.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Smooth colour fields with a little noise: compresses like artwork, not like a flat fill.
uint8_t Field(int x, int y, int k) {
  // Shifting the hash right by 28 keeps its top four bits, so the noise is 0 to 15 added to a
  // smooth gradient.
  const unsigned noise = (unsigned(x) * 2654435761u ^ unsigned(y) * 40503u ^ unsigned(k) * 977u) >> 28;
  // For x = 10, y = 4, k = 0 the gradient is (10 * 1 + 4 * 3) / 6 = 3, plus the noise, then
  // wrapped to a byte; for k = 3 the y term drops out and the channel varies only with x.
  return uint8_t(((x * (k + 1) + y * (3 - k)) / 6 + int(noise)) & 0xFF);
}

// Built and encoded on the first call only; later calls, including the one in every library-side
// iteration, return the same cached bytes.
const Bytes& PngFile() {
  static const Bytes file = [] {
    imagetest::PngSpec s;
    s.width = s.height = kSide;
    // Interleaved rows of four channels per pixel, so channel k of pixel (x, y) is at index (y *
    // kSide + x) * 4 + k.
    s.rows.resize(size_t(kSide) * kSide * 4);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        for (int k = 0; k < 4; ++k) s.rows[(size_t(y) * kSide + size_t(x)) * 4 + size_t(k)] = Field(x, y, k);
    return imagetest::EncodePng(s);
  }();
  return file;
}

const Bytes& JpegFile() {
  static const Bytes file = [] {
    Bytes samples(size_t(kSide) * kSide * 3);
    for (int y = 0; y < kSide; ++y)
      for (int x = 0; x < kSide; ++x)
        for (int k = 0; k < 3; ++k) samples[(size_t(y) * kSide + size_t(x)) * 3 + size_t(k)] = Field(x, y, k);
    return imagetest::EncodeJpeg(kSide, kSide, 3, samples, 90);
  }();
  return file;
}

// Unlike the interleaved PNG and JPEG inputs, JPEG 2000 samples are planar: one vector per
// component, each filled row by row.
const Bytes& Jp2File() {
  static const Bytes file = [] {
    imagetest::Jp2Spec s;
    s.width = s.height = kSide;
    s.samples.resize(3);
    for (int k = 0; k < 3; ++k)
      for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x) s.samples[size_t(k)].push_back(Field(x, y, k));
    return imagetest::EncodeJp2(s);
  }();
  return file;
}

// Registers the bytes under a name so the engine's reader can open them through the file layer;
// the bytes are not owned here, which is why they come from the static encoders above.
str Mount(const char* name, const Bytes& bytes) {
  RegisterMemoryFile(name, bytes.data(), int(bytes.size()));
  return str(name);
}

// ---- the libraries alone, from memory ----

struct MemoryReader {
  // Shared cursor for the libpng and openjpeg read callbacks; position is the next byte to hand
  // out.
  const Bytes* bytes;
  size_t position;
};

void PngFromMemory(png_structp png, png_bytep out, size_t n) {
  auto* m = static_cast<MemoryReader*>(png_get_io_ptr(png));
  // png_error does not return; it jumps back to the setjmp in LibraryPng, so a read past the end
  // never reaches the memcpy.
  if (m->position + n > m->bytes->size()) png_error(png, "short");
  std::memcpy(out, m->bytes->data() + m->position, n);
  m->position += n;
}

bool LibraryPng(png_structp png, png_infop info, MemoryReader* reader, uint8_t** pixels, png_bytep** rows) {
  // setjmp returns nonzero when libpng reports an error; then any buffers already allocated are
  // left for the caller to free.
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_read_fn(png, reader, PngFromMemory);
  png_read_info(png, info);
  png_uint_32 w, h;
  int depth, colour;
  png_get_IHDR(png, info, &w, &h, &depth, &colour, nullptr, nullptr, nullptr);
  if (depth == 16) png_set_strip_16(png);
  // Together with the strip, gray-to-RGB, filler and BGR settings below, every input ends up as B,
  // G, R, A bytes with alpha 255 where the file has none.
  if (colour == PNG_COLOR_TYPE_PALETTE || depth < 8 || png_get_valid(png, info, PNG_INFO_tRNS)) png_set_expand(png);
  if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
  png_set_filler(png, 255, PNG_FILLER_AFTER);
  png_set_bgr(png);
  png_set_interlace_handling(png);
  // Must come after all transform settings so libpng recomputes the output row size from them.
  png_read_update_info(png, info);
  *pixels = static_cast<uint8_t*>(std::calloc(size_t(kSide) * kSide, 4));
  *rows = static_cast<png_bytep*>(std::malloc(h * sizeof(png_bytep)));
  // All row pointers index one block with a stride of kSide * 4 bytes.
  for (png_uint_32 y = 0; y < h; ++y) (*rows)[y] = *pixels + size_t(y) * kSide * 4;
  png_read_image(png, *rows);
  png_read_end(png, nullptr);
  return true;
}

void DecodePngFromMemory(const Bytes& file) {
  MemoryReader reader{&file, 0};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  uint8_t* pixels = nullptr;
  png_bytep* rows = nullptr;
  LibraryPng(png, info, &reader, &pixels, &rows);
  // Keeps the compiler from discarding the decode as unused work.
  benchmark::DoNotOptimize(pixels);
  png_destroy_read_struct(&png, &info, nullptr);
  std::free(rows);
  std::free(pixels);
}

void DecodeJpegFromMemory(const Bytes& file) {
  jpeg_decompress_struct c;
  jpeg_error_mgr error;
  c.err = jpeg_std_error(&error);
  jpeg_create_decompress(&c);
  c.mem->max_memory_to_use = 16777216;
  jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
  // Output settings must be changed between reading the header and starting decompression, or
  // libjpeg ignores them.
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_EXT_BGRA;
  c.dct_method = JDCT_FLOAT;
  auto* pixels = static_cast<uint8_t*>(std::calloc(size_t(kSide) * kSide, 4));
  jpeg_start_decompress(&c);
  // One scanline per call, written at output_scanline times the row stride, giving the same
  // four-byte layout as the PNG path.
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = pixels + size_t(c.output_scanline) * kSide * 4;
    jpeg_read_scanlines(&c, &row, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  benchmark::DoNotOptimize(pixels);
  std::free(pixels);
}

OPJ_SIZE_T Jp2Read(void* out, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<MemoryReader*>(user);
  const size_t left = m->bytes->size() - m->position;
  // Returning (OPJ_SIZE_T)-1 is openjpeg's end-of-stream signal; shorter requests near the end are
  // clipped to the bytes left.
  if (left == 0) return OPJ_SIZE_T(-1);
  n = std::min(n, left);
  std::memcpy(out, m->bytes->data() + m->position, n);
  m->position += n;
  return n;
}
OPJ_OFF_T Jp2Skip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<MemoryReader*>(user);
  m->position = size_t(OPJ_OFF_T(m->position) + n);
  return n;
}
OPJ_BOOL Jp2Seek(OPJ_OFF_T n, void* user) {
  static_cast<MemoryReader*>(user)->position = size_t(n);
  return OPJ_TRUE;
}

void DecodeJp2FromMemory(const Bytes& file) {
  MemoryReader reader{&file, 0};
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_JP2);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  opj_setup_decoder(codec, &p);
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_stream_set_user_data(stream, &reader, nullptr);
  // Telling openjpeg the total length lets it bound its reads and seeks.
  opj_stream_set_user_data_length(stream, file.size());
  opj_stream_set_read_function(stream, Jp2Read);
  opj_stream_set_skip_function(stream, Jp2Skip);
  opj_stream_set_seek_function(stream, Jp2Seek);
  opj_image_t* image = nullptr;
  // When the header cannot be read, no decode is attempted and only the cleanup below runs.
  if (opj_read_header(stream, codec, &image)) {
    opj_decode(codec, stream, image);
    opj_end_decompress(codec, stream);
  }
  auto* pixels = static_cast<uint8_t*>(std::calloc(size_t(kSide) * kSide, 4));
  benchmark::DoNotOptimize(pixels);
  std::free(pixels);
  opj_image_destroy(image);
  opj_stream_destroy(stream);
  opj_destroy_codec(codec);
}

// Runs the engine's reader and the library alone alternately; reports both rates and the ratio.
template <class Engine, class Library>
void Compare(benchmark::State& state, Engine engine, Library library) {
  double engineTime = 0, libraryTime = 0;
  bool engineFirst = true;
  // Times one call of either side with the thread CPU clock.
  auto timed = [](auto&& run) {
    const double t0 = ThreadSeconds();
    run();
    return ThreadSeconds() - t0;
  };
  for (auto _ : state) {
    // Alternating the order keeps warm caches and allocator state from favouring either side.
    if (engineFirst) {
      engineTime += timed(engine);
      libraryTime += timed(library);
    } else {
      libraryTime += timed(library);
      engineTime += timed(engine);
    }
    // Flipping the order each iteration means each side runs first in half of the iterations when
    // the count is even.
    engineFirst = !engineFirst;
  }
  const double n = double(state.iterations());
  state.counters["engine_ms"] = engineTime / n * 1e3;
  state.counters["library_ms"] = libraryTime / n * 1e3;
  // Library time over engine time equals engine rate over library rate: engine 10 ms and library 9
  // ms give 0.9, exactly the target.
  state.counters["ratio"] = libraryTime / engineTime;
}

// The reader and its matching free are template arguments, so each format's engine path is fixed
// at compile time; a failed read aborts the whole run rather than timing a failure.
template <bool (*Reader)(const str&, TDecodedImage&, int), void (*Free)(uint8_t*)>
void EngineRead(const str& name) {
  TDecodedImage image;
  if (!Reader(name, image, kImageSideLimit)) std::abort();
  benchmark::DoNotOptimize(image.pixels);
  Free(image.pixels);
}

void BM_Png(benchmark::State& state) {
  const str name = Mount("bench/image.png", PngFile());
  Compare(state, [&] { EngineRead<LoadPngImage, FreeImagePixels>(name); }, [] { DecodePngFromMemory(PngFile()); });
}
// Each of these benchmarks runs for at least two seconds; the JPEG 2000 one below runs for at
// least four.
BENCHMARK(BM_Png)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Jpeg(benchmark::State& state) {
  const str name = Mount("bench/image.jpg", JpegFile());
  Compare(state, [&] { EngineRead<LoadJpegImage, FreeJpegPixels>(name); }, [] { DecodeJpegFromMemory(JpegFile()); });
}
BENCHMARK(BM_Jpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Jp2(benchmark::State& state) {
  const str name = Mount("bench/image.jp2", Jp2File());
  Compare(state, [&] { EngineRead<LoadJpeg2000Image, FreeJpeg2000Pixels>(name); },
          [] { DecodeJp2FromMemory(Jp2File()); });
}
BENCHMARK(BM_Jp2)->Unit(benchmark::kMillisecond)->MinTime(4.0);

// ---- decode and upload ----

LRESULT CALLBACK WindowProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

// Sets up a 640 x 480 window and software display so that TTexture::Get has a device to upload to.
void BM_TextureGet(benchmark::State& state) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = WindowProc;
  wc.lpszClassName = "ImageBench";
  RegisterClassA(&wc);
  HWND window = CreateWindowExA(0, "ImageBench", "bench", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr, nullptr,
                                nullptr, nullptr);
  TDxDisplayHandler* handler = TDxDisplayHandler::Create();
  TDXContext* ctx = handler->GetContext();
  if (!ctx->Create(window, true, 640, 480, 32, 1)) {
    state.SkipWithError("no display");
    return;
  }
  TPlatformData* d = handler->GetData();
  d->directDraw = ctx->GetDirectDraw();
  d->frontBuffer = ctx->GetFrontBuffer();
  d->device = ctx->GetDevice();
  IDirectDrawSurface7* rt = nullptr;
  d->device->GetRenderTarget(&rt);
  rt->Release();
  // The render target and the screen target both point at the device's current render target.
  d->renderTarget = d->screenTarget = rt;
  d->displayValid = true;
  const str name = Mount("bench/image.png", PngFile());
  double decode = 0;
  for (auto _ : state) {
    // Without an asset manager nothing is cached: every Get decodes and uploads.
    std::shared_ptr<TTexture> t = TTexture::Get(name);
    if (!t) std::abort();
    benchmark::DoNotOptimize(t.get());
    // The engine decode alone is timed here, outside the measured region, so the reported time
    // minus decode_ms is the upload share: 12 ms with decode_ms 9 leaves about 3 ms.
    state.PauseTiming();
    const double t0 = ThreadSeconds();
    EngineRead<LoadPngImage, FreeImagePixels>(name);
    decode += ThreadSeconds() - t0;
    // Releasing the texture while timing is paused keeps its teardown out of the measured time.
    t.reset();
    state.ResumeTiming();
  }
  state.counters["decode_ms"] = decode / double(state.iterations()) * 1e3;
  // The display handler is deleted before the window it was created on is destroyed.
  delete handler;
  DestroyWindow(window);
}
BENCHMARK(BM_TextureGet)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
