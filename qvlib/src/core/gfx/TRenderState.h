// How a texture is drawn: position, scale, opacity, anchor and flags.
#pragma once
#include "base/TVec.h"

class TRenderState {
 public:
  TRenderState(const TVec2& position, float opacity, float scale, int flags)
      : position(position), opacity(opacity), scale(scale), flags(flags) {}
  static constexpr int kAnchorSet = 8;
  TVec2 position;
  TVec2 anchor{0, 0};
  float opacity;
  float scale;
  int flags;
  int blendMode = -1;
};
