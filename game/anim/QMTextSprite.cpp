#include "anim/QMTextSprite.h"

#include "anim/QMOverlayParser.h"
#include "anim/spriteutil.h"
#include "app/TPlatform.h"
#include "display/TRenderer.h"
#include "files/TStringTable.h"
#include "gfx/TTexture.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TLuaObjectWrapper.h"
#include "text/TTextLayout.h"

namespace {
const char kTextSpriteTag = 0;

// Below this background alpha the glyphs replace the pixels under them, so that text over a
// clear background keeps its own coverage as alpha instead of blending into nothing.
constexpr float kCopyModeAlpha = 0.7f;

}  // namespace

// ---- QMTextSpriteRefresher ------------------------------------------------------------------

QMTextSpriteRefresher::~QMTextSpriteRefresher() {
  if (sprite_) sprite_->refresher_ = nullptr;
}

bool QMTextSpriteRefresher::DoTask() {
  if (sprite_) sprite_->Render();
  return true;
}

// ---- QMTextSprite ---------------------------------------------------------------------------

TClassId QMTextSprite::ClassId() { return &kTextSpriteTag; }

QMTextSprite::QMTextSprite(int layer) : TSprite(layer) {
  // Without a platform there is no device to restore.
  if (TPlatform* platform = TPlatform::Get()) {
    refresher_ = new QMTextSpriteRefresher(this);
    platform->AddRestoreTask(refresher_);
  }
}

QMTextSprite::~QMTextSprite() {
  // A refresher that is still here is registered with the platform's list (the list clears the
  // pointer when it deletes it).
  QMTextSpriteRefresher* refresher = refresher_;
  if (!refresher) return;
  refresher->sprite_ = nullptr;
  TPlatform* platform = TPlatform::Get();
  if (platform && platform->RemoveRestoreTask(refresher)) delete refresher;
}

void QMTextSprite::Setup(const str& text, const TVec4& box, float inset, int align, const TColor& color,
                         int fontSize, const char* font, const TColor& background, float borderSize,
                         const TColor& borderColor) {
  text_ = text;
  width_ = luadispatch::SaturatingCast<int>(box.z);
  height_ = luadispatch::SaturatingCast<int>(box.w);
  inset_ = inset;
  align_ = align;
  textColor_ = color;
  fontSize_ = fontSize;
  background_ = background;
  borderSize_ = luadispatch::SaturatingCast<int>(borderSize);
  borderColor_ = borderColor;
  fontPath_ = str("fonts/") + str(font ? font : "") + ".mvec";
  SetTexture(TTexture::CreateBlank(width_, height_, true));
  Render();
}

void QMTextSprite::Render() {
  const std::shared_ptr<TTexture> texture = GetTexture();
  if (!texture) return;
  const int w = width_, h = height_, b = borderSize_;
  if (TRenderer* renderer = TRenderer::Peek()) {
    if (b != 0) FillFrame(texture, borderColor_, b);
    renderer->FillRect(TRect(b, b, w - b, h - b), background_, texture);
  }
  if (text_.IsEmpty()) return;
  TTextLayout* layout = TTextLayout::Create(text_, w, h, align_, fontPath_.CStr(), fontSize_, textColor_);
  const float scale = (float(w) - inset_) / float(w);
  if (background_.a < kCopyModeAlpha) layout->SetCopyMode();
  // The layout's colour carries the text alpha already: a further opacity would apply it twice.
  layout->DrawInRect(TRect(0, 0, w, h), scale, 0, 1.0f, texture);
  TTextLayout::Delete(layout);
}

std::shared_ptr<QMTextSprite> QMTextSprite::CreateFromTable(const TLuaTable* table) {
  const QMOverlayText t = table ? ReadOverlayText(*table) : QMOverlayText{};
  std::shared_ptr<QMTextSprite> sprite = Create(0);
  sprite->Setup(t.text, t.box, t.inset, t.align, t.color, t.fontSize, t.font.CStr(), t.background, t.borderSize,
                t.borderColor);
  const TVec2 position = table ? ReadVec2(*table, "position", TVec2(t.box.x, t.box.y)) : TVec2(t.box.x, t.box.y);
  SetSpritePosition(sprite, position.x, position.y);
  SetSpriteAnchorPoint(sprite, 0, 0);
  return sprite;
}
