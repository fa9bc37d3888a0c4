// A window that draws one sprite tree above its siblings (by convention "map_animation"), and the
// visitor that puts a sparkle and a pointer on every visible button of a sprite window.
#pragma once
#include <memory>

#include "ui/TWindow.h"

class TSprite;

class AnimOverBSpriteWindow : public TWindow {
 public:
  ~AnimOverBSpriteWindow() override;
  const char* GetClassName() const override { return "AnimOverBSpriteWindow"; }
  bool IsKindOf(TClassId id) const override;
  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }
  static AnimOverBSpriteWindow* Cast(TWindow* w) {
    return w && w->IsKindOf(ClassId()) ? static_cast<AnimOverBSpriteWindow*>(w) : nullptr;
  }

  // Brings the window to the front and starts its tick; the base layout is not applied.
  void PostCreate(const TWindowStyle& style) override;
  void Draw() override;
  // The animated sprites run their own tasks.
  bool OnAnimTick() override { return true; }

  // Adds sprite under the root, which is made on first use.
  void SetSprite(const std::shared_ptr<TSprite>& sprite);
  const std::shared_ptr<TSprite>& GetRoot() const { return root_; }
  const std::shared_ptr<TSprite>& GetSprite() const { return sprite_; }

 private:
  std::shared_ptr<TSprite> root_;
  std::shared_ptr<TSprite> sprite_;
};

class MapButtonAnimSpider : public TWindowSpider {
 public:
  explicit MapButtonAnimSpider(std::shared_ptr<TSprite> holder) : holder_(std::move(holder)) {}
  // Always true: every child is visited.
  bool Process(TWindow* w) override;

 private:
  std::shared_ptr<TSprite> holder_;
};
