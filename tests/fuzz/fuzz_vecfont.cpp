// MVC4 vector fonts: the input is loaded as a font, then every glyph is looked up, measured and
// its outline walked command by command.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "text/TVecFont.h"
#include "text/mvec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TVecFont font(std::vector<uint8_t>(data, data + size));
  float sum = font.GetAscent() + font.GetDescent() + font.GetPadding(true) + font.GetPadding(false);
  for (int g = 0; g < font.GetGlyphCount(); ++g) {
    sum += font.GetAdvance(g) + font.GetXMin(g) + font.GetXMax(g) + font.GetGlyphScale(g);
    const uint8_t* outline = font.GetOutline(g);
    const size_t length = font.GetOutlineSize(g);
    if (outline == nullptr) continue;
    for (size_t at = 0; at < length; at += static_cast<size_t>(mvec::CommandSize(outline[at])))
      if (mvec::CommandSize(outline[at]) == 0) __builtin_trap();
    if (outline[length - 1] != mvec::kEnd) __builtin_trap();
  }
  volatile float sink = sum;
  (void)sink;
  return 0;
}
