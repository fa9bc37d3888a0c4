#include "display/TTextureData.h"

#include <cstring>

#include "base/log.h"
#include "files/paths.h"

namespace {
TImageDecoder gDecoder = nullptr;
constexpr unsigned kMaxFastSide = 1024;

bool HasOption(const str& options, const char* name) { return options.Find(name, 1) >= 0; }

// The name itself, or the same name with another image extension, whichever exists.
str ResolveImage(const str& path) {
  if (FileExists(path)) return path;
  const char* c = path.CStr();
  int dot = -1;
  for (int i = 0; i < path.Length(); ++i) {
    if (c[i] == '.') dot = i;
    if (c[i] == '/' || c[i] == '\\') dot = -1;
  }
  const str stem = dot >= 0 ? path.Substr(0, dot) : path;
  for (const char* ext : {".png", ".jpg", ".jp2"}) {
    const str candidate = stem + ext;
    if (FileExists(candidate)) return candidate;
  }
  return str();
}
}  // namespace

void SetImageDecoder(TImageDecoder decoder) { gDecoder = decoder; }

TTextureData::~TTextureData() = default;

bool TTextureData::LoadFile(const str& name, const str& mask) {
  const int q = name.FindChar('?');
  const str path = q >= 0 ? name.Substr(0, q) : name;
  if (q >= 0) {
    const str options = name.Substr(unsigned(q) + 1);
    if (HasOption(options, "slow")) flags |= kSimple | kSlow;
    if (HasOption(options, "simple")) flags |= kSimple;
    if (HasOption(options, "alpha")) flags = uint8_t((flags | kAlpha) & ~kAlphaFromImage);
    if (HasOption(options, "mipmap")) flags |= kMipmap;
  }
  const str found = ResolveImage(path);
  TDecodedImage image;
  if (found.IsEmpty() || !gDecoder || !gDecoder(found, mask, image) || image.width == 0 || image.height == 0 ||
      image.pixels.size() < size_t(image.width) * image.height) {
    LogPrintf("TTextureData::LoadFile: cannot decode %s", name.CStr());
    return false;
  }
  // Surfaces get even sides; the image sits at the top left, the padding is transparent black.
  const unsigned w = (image.width + 1) & ~1u, h = (image.height + 1) & ~1u;
  if ((w > kMaxFastSide || h > kMaxFastSide) && !(flags & kSlow)) {
    LogPrintf("TTextureData::LoadFile: %s is too large (%ux%u)", name.CStr(), image.width, image.height);
    return false;
  }
  if (flags & kAlphaFromImage) flags = uint8_t(image.hasAlpha ? (flags | kAlpha) : (flags & ~kAlpha));
  fileName = name;
  maskName = mask;
  std::vector<uint32_t> padded(size_t(w) * h, 0);
  for (unsigned y = 0; y < image.height; ++y)
    std::memcpy(&padded[size_t(y) * w], &image.pixels[size_t(y) * image.width], size_t(image.width) * 4);
  if (Create(w, h, false)) SetPixels(w, h, padded.data());
  return true;
}
