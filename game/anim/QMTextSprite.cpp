#include "anim/QMTextSprite.h"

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

// The numbers under key, written over out[0..n): a number fills element 0; a table gives its
// numbers (numeric strings included) in traversal order, other entries skipped. Elements that
// get no number keep their value.
void ReadFloats(const TLuaTable& table, const char* key, float* out, int n) {
  lua_State* L = table.GetState();
  TLuaStackGuard guard(L);
  if (!table.PushField(key)) return;
  const int value = lua_gettop(L);
  if (lua_type(L, value) == LUA_TNUMBER) {
    out[0] = luadispatch::NarrowToFloat(lua_tonumber(L, value));
    return;
  }
  if (!lua_istable(L, value)) return;
  int next = 0;
  lua_pushnil(L);
  while (lua_next(L, value) != 0) {
    if (next < n && lua_isnumber(L, -1)) out[next++] = luadispatch::NarrowToFloat(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
}

TColor ReadColor(const TLuaTable& table, const char* key, const TColor& def) {
  float c[4] = {def.r, def.g, def.b, def.a};
  ReadFloats(table, key, c, 4);
  return TColor(c[0], c[1], c[2], c[3]);
}

int ReadInt(const TLuaTable& table, const char* key, int def) {
  return luadispatch::SaturatingCast<int>(table.GetNumber(key, def));
}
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
  float opacity = textColor_.a;
  if (background_.a < kCopyModeAlpha) {
    layout->SetCopyMode();
    opacity = 1.0f;
  }
  layout->DrawInRect(TRect(0, 0, w, h), scale, 0, opacity, texture);
  TTextLayout::Delete(layout);
}

std::shared_ptr<QMTextSprite> QMTextSprite::CreateFromTable(const TLuaTable* table) {
  str text;
  int fontSize = 20, align = 5;
  str font = "arial";
  float inset = 0, borderSize = 0;
  TColor color(1, 1, 1, 1), background(0, 0, 0, 0), borderColor(0, 0, 0, 0);
  float box[4] = {0, 0, 0, 0};
  if (table) {
    text = table->GetString("text", str());
    if (table->GetBool("localize", true) && !text.IsEmpty()) {
      TPlatform* platform = TPlatform::Get();
      if (TStringTable* strings = platform ? platform->GetStringTable() : nullptr) text = strings->GetString(text);
    }
    fontSize = ReadInt(*table, "fontSize", fontSize);
    align = ReadInt(*table, "align", align);
    font = table->GetString("font", font);
    inset = luadispatch::NarrowToFloat(table->GetNumber("inset", 0));
    color = ReadColor(*table, "color", color);
    background = ReadColor(*table, "background", background);
    if (std::unique_ptr<TLuaTable> border{table->GetTable("border")}) {
      borderSize = luadispatch::NarrowToFloat(border->GetNumber("size", 0));
      if (borderSize != 0) borderColor = ReadColor(*border, "color", borderColor);
    }
    ReadFloats(*table, "box", box, 4);
  }
  std::shared_ptr<QMTextSprite> sprite = Create(0);
  sprite->Setup(text, TVec4(box[0], box[1], box[2], box[3]), inset, align, color, fontSize, font.CStr(), background,
                borderSize, borderColor);
  float position[2] = {box[0], box[1]};
  if (table) ReadFloats(*table, "position", position, 2);
  SetSpritePosition(sprite, position[0], position[1]);
  SetSpriteAnchorPoint(sprite, 0, 0);
  return sprite;
}
