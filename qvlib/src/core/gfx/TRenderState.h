// The draw record a sprite or window hands to a texture draw: where (transform), which part of the
// image (source rectangle), pinned where (anchor), how (tint, opacity, flips, blend mode).
#pragma once
#include "base/TMat.h"
#include "base/TRect.h"
#include "base/TVec.h"

class TRenderState {
 public:
  enum : int {
    kFlipX = 1,       // horizontal flip
    kFlipY = 2,       // vertical flip
    kSourceRect = 4,  // sourceRect is set
    kAnchorSet = 8,   // anchor is set; otherwise the image is centred on the origin
  };

  // Identity transform, white tint, opacity 1, no flags, the renderer's blend mode.
  TRenderState() = default;
  // Identity scaled by scale (when not 1), then translated to position (the position is not
  // scaled); tint white, no source rectangle, anchor (0, 0).
  TRenderState(const TVec2& position, float opacity, float scale, int flags);
  TRenderState(const TRenderState&) = default;
  TRenderState& operator=(const TRenderState&) = default;

  // This (child) record joined with its parent's: the child's transform acts first, opacities
  // multiply, flips accumulate, a blend mode of -1 inherits the parent's; the rest stays the child's.
  TRenderState Combine(const TRenderState& parent) const;

  TMat3 transform;               // row vectors; row 2 is the translation
  TVec2 anchor;                  // pixels from the top-left of the drawn rectangle
  TColor tint{1, 1, 1, 1};       // r, g, b colour the quad
  float opacity = 1.0f;
  TRect sourceRect;              // image pixels
  int flags = 0;
  int blendMode = -1;            // -1 leaves the renderer's mode
};
