// JPEG 2000 (JP2 files and raw J2K codestreams) through OpenJPEG, read from the engine's file
// layer. Samples map to B, G, R, A as follows: grey images (grey colour space, or one or two
// components without one) fill B, G and R from component 0; colour images take R, G, B from
// components 0, 1, 2. Alpha is the component the file marks as alpha, else component 1 of a
// two-component grey image or component 3 of a colour one. A missing component, or one
// subsampled against the image grid, fills its bytes with 0 (alpha: 255, no alpha).
#include <openjpeg.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "files/TFile.h"
#include "gfx/images.h"

namespace {

struct StreamFile {
  TFile* file;
  int64_t size;
};

OPJ_SIZE_T StreamRead(void* buffer, OPJ_SIZE_T count, void* user) {
  auto* s = static_cast<StreamFile*>(user);
  const int got = s->file->Read(buffer, int(std::min<OPJ_SIZE_T>(count, OPJ_SIZE_T(INT32_MAX))));
  return got > 0 ? OPJ_SIZE_T(got) : OPJ_SIZE_T(-1);
}

OPJ_BOOL StreamSeek(OPJ_OFF_T position, void* user) {
  auto* s = static_cast<StreamFile*>(user);
  if (position < 0 || position > s->size) return OPJ_FALSE;
  s->file->Seek(int(position), 1);
  return OPJ_TRUE;
}

OPJ_OFF_T StreamSkip(OPJ_OFF_T count, void* user) {
  auto* s = static_cast<StreamFile*>(user);
  const int64_t target = int64_t(s->file->Tell()) + count;
  if (target < 0 || target > s->size) return -1;
  s->file->Seek(int(target), 1);
  return count;
}

void KeepMessage(const char* message, void* user) {
  auto* text = static_cast<char*>(user);
  if (!text[0]) std::snprintf(text, 160, "%s", message);
}
void IgnoreMessage(const char*, void*) {}

bool SameGrid(const opj_image_comp_t& c, int width, int height) {
  return c.data && c.dx == 1 && c.dy == 1 && int(c.w) == width && int(c.h) == height && c.prec >= 1 && c.prec <= 31;
}

// One source of a pixel byte: a component's samples, or a constant.
struct ChannelSource {
  const OPJ_INT32* samples = nullptr;  // null: the constant
  int precision = 8;
  uint8_t constant = 0;
};

// A sample as 8 bits: deeper samples are shifted down, shallower ones up; samples outside the
// component's range (signed ones below 0) are clamped.
inline uint32_t Eight(OPJ_INT32 v, int precision) {
  const int64_t top = (int64_t(1) << precision) - 1;
  const int64_t c = v < 0 ? 0 : (v > top ? top : v);
  return uint32_t(precision > 8 ? c >> (precision - 8) : c << (8 - precision));
}

// Fills the image pixels from four byte sources (B, G, R, A), one pass over the image.
void FillPixels(const ChannelSource (&bytes)[4], uint8_t* pixels, int side, int width, int height) {
  for (int y = 0; y < height; ++y) {
    uint32_t* out = reinterpret_cast<uint32_t*>(pixels + size_t(y) * size_t(side) * 4);
    const size_t row = size_t(y) * size_t(width);
    for (int x = 0; x < width; ++x) {
      uint32_t p = 0;
      for (int k = 0; k < 4; ++k) {
        const ChannelSource& c = bytes[k];
        p |= (c.samples ? Eight(c.samples[row + size_t(x)], c.precision) : c.constant) << (8 * k);
      }
      out[x] = p;
    }
  }
}

// Repeats the last pixel of each row to the right and the last row downwards, so scaled draws
// that sample past the edge see the edge.
void ReplicateEdges(uint8_t* pixels, int side, int width, int height) {
  const size_t pitch = size_t(side) * 4;
  for (int y = 0; y < height; ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(pixels + size_t(y) * pitch);
    std::fill(row + width, row + side, row[width - 1]);
  }
  for (int y = height; y < side; ++y) std::memcpy(pixels + size_t(y) * pitch, pixels + size_t(height - 1) * pitch, pitch);
}

void Convert(const opj_image_t& image, uint8_t* pixels, int side, int width, int height, bool* alpha) {
  const int count = int(image.numcomps);
  int alphaIndex = -1;
  for (int i = 0; i < count; ++i)
    if (image.comps[i].alpha) alphaIndex = i;
  const bool grey = image.color_space == OPJ_CLRSPC_GRAY ||
                    ((image.color_space == OPJ_CLRSPC_UNKNOWN || image.color_space == OPJ_CLRSPC_UNSPECIFIED) &&
                     count <= 2);
  if (alphaIndex < 0) alphaIndex = grey ? (count == 2 ? 1 : -1) : (count >= 4 ? 3 : -1);
  auto usable = [&](int i) { return i >= 0 && i < count && SameGrid(image.comps[i], width, height); };
  auto from = [&](int i) {
    ChannelSource c;
    if (usable(i)) {
      c.samples = image.comps[i].data;
      c.precision = int(image.comps[i].prec);
    }
    return c;
  };
  ChannelSource bytes[4];
  *alpha = usable(alphaIndex);
  if (*alpha) bytes[3] = from(alphaIndex);
  if (grey) {
    const int lum = alphaIndex == 0 ? 1 : 0;
    // Without its grey component the image stays black and transparent (unless it has alpha).
    if (usable(lum)) {
      bytes[0] = bytes[1] = bytes[2] = from(lum);
      if (!*alpha) bytes[3].constant = 255;
    }
  } else {
    for (int channel = 0; channel < 3; ++channel) {
      const int component = 2 - channel;  // byte 0 blue from component 2
      if (component != alphaIndex) bytes[channel] = from(component);
    }
    if (!*alpha) bytes[3].constant = 255;
  }
  FillPixels(bytes, pixels, side, width, height);
}

}  // namespace

bool LoadJpeg2000Image(const str& path, TDecodedImage& out, int maxSide) {
  out = TDecodedImage();
  TFile file;
  if (!file.Open(path, 0)) return false;
  StreamFile source{&file, file.GetSize()};
  char message[160] = {};

  static const uint8_t kJp2Signature[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  static const uint8_t kCodestream[4] = {0xFF, 0x4F, 0xFF, 0x51};
  uint8_t magic[12] = {};
  const int got = file.Read(magic, sizeof magic);
  file.Seek(0, 1);
  OPJ_CODEC_FORMAT format = OPJ_CODEC_UNKNOWN;
  if (got == 12 && std::memcmp(magic, kJp2Signature, 12) == 0)
    format = OPJ_CODEC_JP2;
  else if (got >= 4 && std::memcmp(magic, kCodestream, 4) == 0)
    format = OPJ_CODEC_J2K;
  if (format == OPJ_CODEC_UNKNOWN) {
    LogPrintf("LoadJpeg2000Image: %s: not a JPEG 2000 file", path.CStr());
    return false;
  }

  opj_codec_t* codec = opj_create_decompress(format);
  opj_stream_t* stream = opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_TRUE);
  opj_image_t* image = nullptr;
  uint8_t* pixels = nullptr;
  bool ok = false;
  int width = 0, height = 0, side = 0;
  if (codec && stream) {
    opj_set_error_handler(codec, KeepMessage, message);
    opj_set_warning_handler(codec, IgnoreMessage, nullptr);
    opj_set_info_handler(codec, IgnoreMessage, nullptr);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_stream_set_user_data(stream, &source, nullptr);
    opj_stream_set_user_data_length(stream, OPJ_UINT64(source.size));
    opj_stream_set_read_function(stream, StreamRead);
    opj_stream_set_skip_function(stream, StreamSkip);
    opj_stream_set_seek_function(stream, StreamSeek);
    ok = opj_setup_decoder(codec, &parameters) && opj_read_header(stream, codec, &image) && image;
    if (ok) {
      // Sizes come from the header: refuse before decoding or allocating anything.
      const int64_t w = int64_t(image->x1) - int64_t(image->x0), h = int64_t(image->y1) - int64_t(image->y0);
      width = int(std::clamp<int64_t>(w, 0, INT32_MAX));
      height = int(std::clamp<int64_t>(h, 0, INT32_MAX));
      side = ImageSide(width, height, maxSide);
      if (side == 0) {
        ok = false;
        if (width == 0 || height == 0 || width > kImageSideHardLimit || height > kImageSideHardLimit)
          std::snprintf(message, sizeof message, width && height ? "image too large" : "empty image");
      }
    }
    ok = ok && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream);
    if (ok) {
      pixels = static_cast<uint8_t*>(std::calloc(size_t(side) * size_t(side), 4));
      if (!pixels) {
        ok = false;
        std::snprintf(message, sizeof message, "out of memory");
      }
    }
  } else {
    std::snprintf(message, sizeof message, "out of memory");
  }
  bool alpha = false;
  if (ok) {
    Convert(*image, pixels, side, width, height, &alpha);
    ReplicateEdges(pixels, side, width, height);
  }
  if (image) opj_image_destroy(image);
  if (stream) opj_stream_destroy(stream);
  if (codec) opj_destroy_codec(codec);
  file.Close();
  if (!ok) {
    if (message[0] || side) LogPrintf("LoadJpeg2000Image: %s: %s", path.CStr(), message[0] ? message : "cannot decode");
    return false;
  }
  out.pixels = pixels;
  out.width = width;
  out.height = height;
  out.side = side;
  out.alpha = alpha;
  return true;
}

void FreeJpeg2000Pixels(uint8_t* pixels) { std::free(pixels); }
