// Synthetic MVC4 fonts with known metrics for the layout and drawing tests: every glyph is a box
// from the ascent (12 units) down to the baseline, the descent is 4 units, so a size of 20 pixels
// gives one pixel per font unit and a baseline of (3 + 12) x 4 = 60 quarter pixels.
#pragma once
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "text/mvec.h"

namespace textfonts {

inline std::vector<uint8_t> MakeFont(const std::vector<std::pair<unsigned, int>>& widths) {
  std::vector<mvec::Glyph> glyphs;
  for (auto [code, width] : widths) {
    mvec::Glyph g;
    g.code = code;
    const auto u = [](int units) { return int16_t(units * int(mvec::kUnitDivisor)); };
    g.xmin = 0;
    g.xmax = u(width);
    g.ymin = u(-12);
    g.ymax = u(4);
    g.advance = u(width);
    mvec::OutlineWriter w(g.outline);
    w.Point(mvec::kMoveTo, 0, u(-12));
    w.Byte(mvec::kFill);
    w.Byte(1);
    w.Point(mvec::kLineTo, u(width), u(-12));
    w.Point(mvec::kLineTo, u(width), 0);
    w.Point(mvec::kLineTo, 0, 0);
    w.Point(mvec::kLineTo, 0, u(-12));
    w.Byte(mvec::kEnd);
    glyphs.push_back(std::move(g));
  }
  std::sort(glyphs.begin(), glyphs.end(), [](const auto& a, const auto& b) { return a.code < b.code; });
  return mvec::Write(glyphs);
}

// The face: letters 10 units wide, space 5, 'W' 10, 'é' 10, '<' 10. The default file adds 'x'.
inline const std::vector<uint8_t>& FaceFont() {
  static const std::vector<uint8_t> f = MakeFont({{' ', 5}, {'<', 10}, {'W', 10}, {'a', 10}, {'b', 10}, {'c', 10},
                                                  {'d', 10}, {'e', 10}, {'f', 10}, {0xE9, 10}});
  return f;
}
inline const std::vector<uint8_t>& DefaultFont() {
  static const std::vector<uint8_t> f = MakeFont({{' ', 5}, {'W', 10}, {'x', 20}});
  return f;
}
inline const std::vector<uint8_t>& GlyphlessFont() {
  static const std::vector<uint8_t> f = MakeFont({});
  return f;
}

constexpr const char* kFace = "fonts/face.mvec";

}  // namespace textfonts
