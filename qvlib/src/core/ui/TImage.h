// The image window: one texture, scaled, flipped or turned by a quarter turn. The window type
// "Bitmap", and the state images of buttons and the thumb of sliders.
#pragma once
#include <memory>

#include "ui/TWindow.h"

class TTexture;

class TImage : public TWindow {
 public:
  explicit TImage(bool cacheable);
  ~TImage() override;

  const char* GetClassName() const override;
  bool IsKindOf(TClassId id) const override;
  void Init(const TWindowStyle& style) override;
  void Draw() override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }
  static TImage* Cast(TWindow* w) { return w && w->IsKindOf(ClassId()) ? static_cast<TImage*>(w) : nullptr; }

  // Sizes the window to the scaled texture (halves round up), width and height swapped when
  // turned; an empty texture keeps the size.
  void SetTexture(std::shared_ptr<TTexture> texture, float scale);
  std::shared_ptr<TTexture> GetTexture() const { return texture_; }
  void SetDrawFlags(int flags);
  int GetDrawFlags() const { return drawFlags_; }
  void SetRotate(bool rotate);
  bool GetRotate() const { return rotate_; }
  void SetOpacity(float opacity) { opacity_ = opacity; }

 private:
  void SizeToTexture();

  std::shared_ptr<TTexture> texture_;
  float scale_ = 1.0f;
  float opacity_ = 1.0f;
  int drawFlags_ = 0;  // TRenderState flip bits
  bool rotate_ = false;
};
