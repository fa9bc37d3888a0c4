/*
 * Builds draw records from a position and joins a child record to its parent's.
 */
#include "gfx/TRenderState.h"

TRenderState::TRenderState(const TVec2& position, float opacity, float scale, int flags)
    : opacity(opacity), flags(flags) {
  if (scale != 1.0f) transform.Scale(scale);
  transform[2] = TVec3(position.x, position.y, 1.0f);
}

TRenderState TRenderState::Combine(const TRenderState& parent) const {
  TRenderState c(*this);
  c.transform = transform * parent.transform;
  c.opacity = opacity * parent.opacity;
  // XOR makes flips toggle: a flipped child under a flipped parent draws unflipped.
  c.flags = flags ^ (parent.flags & (kFlipX | kFlipY));
  if (blendMode == -1) c.blendMode = parent.blendMode;
  return c;
}
