// The slider: a rail of three texture segments (top, stretched middle, bottom) along its axis and a
// thumb image that moves with a value from 0 to 1. Dragging reports every change to the parent;
// pressing the rail beside the thumb asks for a page up or down.
#pragma once
#include <memory>

#include "gfx/TVertexArray.h"
#include "ui/TWindow.h"

class TImage;
class TTexture;

class TSlider : public TWindow {
 public:
  enum : int { kSliderValChanged = 9, kSliderMouseUp = 10, kSliderPageUp = 11, kSliderPageDown = 12 };

  TSlider();
  ~TSlider() override;

  const char* GetClassName() const override;
  bool IsKindOf(TClassId id) const override;
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  bool OnMouseDown(const TPoint& p) override;
  bool OnMouseUp(const TPoint& p) override;
  bool OnMouseMove(const TPoint& p) override;
  bool OnMouseLeave() override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  float GetValue() const { return value_; }
  // Clamped to 0..1; unless silent the parent hears kSliderValChanged.
  void SetValue(float value, bool silent);
  void SetRails(std::shared_ptr<TTexture> top, std::shared_ptr<TTexture> middle, std::shared_ptr<TTexture> bottom);
  void SetThumbImages(std::shared_ptr<TTexture> normal, std::shared_ptr<TTexture> rollover);
  void PositionThumb();
  void UpdateThickness();
  bool IsHorizontal() const { return horizontal_; }
  TImage* GetThumb() const { return thumb_; }
  // Six vertices (two triangles) of one rail segment at `offset` along the axis; answers the
  // segment's length along the axis, 0 without a texture.
  int BuildRailQuad(const std::shared_ptr<TTexture>& texture, int offset, bool stretch, TLitVertex* out) const;

 private:
  void Send(int type);
  bool InThumb(const TPoint& p) const;
  bool InSlider(const TPoint& p) const;
  void ShowThumb(bool rollover);
  void AttachThumb();

  int dragging_ = 0;
  bool initialised_ = false;
  TImage* thumb_;  // owned until attached, then one of the children
  bool thumbAttached_ = false;
  std::shared_ptr<TTexture> thumbNormal_, thumbRollover_;
  std::shared_ptr<TTexture> railTop_, railMiddle_, railBottom_;
  float value_ = 0;
  float scale_ = 1.0f;
  float railOpacity_ = 1.0f;
  int yoffset_ = 0;
  int thickness_ = 0;
  bool horizontal_ = false;
};
