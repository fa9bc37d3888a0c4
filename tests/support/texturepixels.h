// A texture's pixels read back for checks. Header only: the suites that include it link the
// engine themselves.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "gfx/TTexture.h"

namespace testsupport {

// Rows top-down without the pitch's padding, words as stored (ARGB); empty when it does not lock.
inline std::vector<uint32_t> TexturePixels(const std::shared_ptr<TTexture>& t) {
  uint32_t* p = nullptr;
  int pitch = 0;
  std::vector<uint32_t> out;
  if (!t->Lock(&p, &pitch)) return out;
  for (int y = 0; y < t->GetHeight(); ++y)
    out.insert(out.end(), p + size_t(y) * size_t(pitch), p + size_t(y) * size_t(pitch) + t->GetWidth());
  t->Unlock();
  return out;
}

}  // namespace testsupport
