// A sprite whose texture is a block of text rendered once into a blank texture, with an optional
// background and border. Render targets lose their pixels when the display device is lost, so the
// sprite renders again from the platform's display-restore list.
#pragma once
#include <memory>

#include "base/TVec.h"
#include "base/str.h"
#include "gfx/TSprite.h"
#include "ui/TTaskList.h"

class QMTextSprite;
class TLuaTable;

// The sprite's restore task. The restore list deletes what is still registered when the platform
// goes; the destructor then tells the sprite, so that nothing is deleted twice.
class QMTextSpriteRefresher : public TTask {
 public:
  explicit QMTextSpriteRefresher(QMTextSprite* sprite) : sprite_(sprite) {}
  ~QMTextSpriteRefresher() override;
  // Renders the sprite again and stays registered.
  bool DoTask() override;

 private:
  friend class QMTextSprite;
  QMTextSprite* sprite_;
};

class QMTextSprite : public TSprite {
 public:
  // Registers the refresher with the platform's display-restore list (when there is a platform).
  explicit QMTextSprite(int layer);
  ~QMTextSprite() override;
  static std::shared_ptr<QMTextSprite> Create(int layer) { return std::make_shared<QMTextSprite>(layer); }

  const char* GetClassName() const override { return "QMTextSprite"; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TSprite::IsKindOf(id); }
  static TClassId ClassId();

  // Stores the text and its look, makes a blank w x h texture with alpha (box = x, y, w, h) and
  // renders into it. The font file is "fonts/<font>.mvec".
  void Setup(const str& text, const TVec4& box, float inset, int align, const TColor& color, int fontSize,
             const char* font, const TColor& background, float borderSize, const TColor& borderColor);
  // Border, background, then the text, into the sprite's own texture; nothing without one.
  void Render();

  // A text sprite (layer 0) from a description table: text, localize, fontSize, align, font,
  // inset, color, background, border {size, color}, box {x, y, w, h}, position {x, y}. The
  // text block's top-left corner lies on the position (the box's x, y by default). A null table
  // gives the defaults.
  static std::shared_ptr<QMTextSprite> CreateFromTable(const TLuaTable* table);

  const str& GetText() const { return text_; }
  const str& GetFontPath() const { return fontPath_; }
  bool IsRefreshRegistered() const { return refresher_ != nullptr; }

 private:
  friend class QMTextSpriteRefresher;

  int width_ = 0, height_ = 0;
  str fontPath_;
  str text_;
  int borderSize_ = 0;
  int fontSize_ = 0;
  int align_ = 0;
  TColor borderColor_, textColor_, background_;
  float inset_ = 0;
  QMTextSpriteRefresher* refresher_ = nullptr;
};
