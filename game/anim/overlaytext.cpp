// The text sprite of a nested overlay entry. Until the text sprite class is connected here, the
// entry is an empty sprite that keeps its place in the tree, so positions, names and animations
// of text entries still work.
#include "anim/QMOverlayParser.h"
#include "gfx/TSprite.h"

std::shared_ptr<TSprite> CreateOverlayTextSprite(const QMOverlayText& text) {
  (void)text;
  return TSprite::Create(0);
}
