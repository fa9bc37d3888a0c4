// Binary animation descriptions (.anm) through their reader: every count and length is checked
// against the bytes left, so no input may read past the end or allocate beyond its size.
#include <cstddef>
#include <cstdint>
#include <span>

#include "gfx/TAnimatedTexture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAnimSequence sequence("fuzz.anm");
  if (sequence.ReadAnm(std::span<const uint8_t>(data, size)))
    for (const TAnimFrame& f : sequence.frames) (void)f.anchors.size();
  return 0;
}
