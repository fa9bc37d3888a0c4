// The text sprite of a nested overlay entry.
#include "anim/QMOverlayParser.h"
#include "anim/QMTextSprite.h"

std::shared_ptr<TSprite> CreateOverlayTextSprite(const QMOverlayText& t) {
  auto sprite = QMTextSprite::Create(0);
  sprite->Setup(t.text, t.box, t.inset, t.align, t.color, t.fontSize, t.font.CStr(), t.background, t.borderSize,
                t.borderColor);
  return sprite;
}
