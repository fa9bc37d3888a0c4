// CPU pixel filters over 32-bit ARGB textures (alpha in the top byte, pitches in pixels). They are
// reference counted so that filter stacks can share them; run through ApplyFilterToCopy they leave
// their source untouched and fill a fresh copy.
#pragma once
#include <cstdint>
#include <memory>

#include "anim/BRefCounted.h"
#include "base/TVec.h"
#include "base/str.h"

class TTexture;

class BFilter : public virtual BRefCountedObject {
 public:
  // Filters width x height pixels of src into dst; the base writes nothing.
  virtual void Filter(const uint32_t* src, int srcPitch, int dstPitch, int width, int height, uint32_t* dst);
  // Locks both textures and filters src into dst (in place when they are the same texture). False
  // when a texture cannot be locked or dst is too small for what the filter writes.
  virtual bool Apply(const std::shared_ptr<TTexture>& src, const std::shared_ptr<TTexture>& dst);

 protected:
  ~BFilter() override = default;
  // The size Filter writes for a width x height source.
  virtual void GetOutputSize(int width, int height, int* outWidth, int* outHeight) const;
};

// Stack Blur over all four channels: a triangle kernel of weights r + 1 - |i|, edges repeated,
// horizontal then vertical, each pass rounding down. Exact integer results.
class BBlur : public BFilter {
 public:
  // Radii whose weighted sums would leave 32 bits are refused (the copy stays unchanged).
  static constexpr int kMaxRadius = 2900;

  explicit BBlur(float radius);
  void Filter(const uint32_t* src, int srcPitch, int dstPitch, int width, int height, uint32_t* dst) override;
  int GetRadius() const { return radius_; }

 private:
  int radius_;
};

// A filter that maps each pixel on its own; may run in place.
class BSimpleFilter : public BFilter {
 public:
  void Filter(const uint32_t* src, int srcPitch, int dstPitch, int width, int height, uint32_t* dst) override;
  virtual void FilterPixel(const uint32_t* s, uint32_t* d) = 0;
};

// Scales red, green and blue by the factor (low 8 bits kept, so factors above 1 wrap); alpha is
// not written, and fully transparent pixels are left alone.
class BDarken : public BSimpleFilter {
 public:
  explicit BDarken(float factor) : factor_(factor) {}
  void FilterPixel(const uint32_t* s, uint32_t* d) override;

 private:
  float factor_;
};

// Resampling: modes 0 and 1 nearest, 2 cubic B-spline (float arithmetic); other modes write nothing.
class BScale : public BFilter {
 public:
  BScale(float factor, int mode) : factor_(factor, factor), mode_(mode) {}
  void Filter(const uint32_t* src, int srcPitch, int dstPitch, int width, int height, uint32_t* dst) override;
  // src itself at factor (1, 1); otherwise a new scaled texture (null when it cannot be made).
  virtual std::shared_ptr<TTexture> Scale(const std::shared_ptr<TTexture>& src);

 protected:
  void GetOutputSize(int width, int height, int* outWidth, int* outHeight) const override;

 private:
  TVec2 factor_;
  int mode_;
};

// Draws src into dst and then the mask texture in the renderer's alpha-replacing target mode, so
// dst keeps src's colour with the mask's alpha.
class BMask : public BFilter {
 public:
  explicit BMask(const str& maskFile) : maskFile_(maskFile) {}
  // False when a render-target block cannot be opened (for example inside a frame).
  bool Apply(const std::shared_ptr<TTexture>& src, const std::shared_ptr<TTexture>& dst) override;

 private:
  str maskFile_;
};

// A new blank texture of src's size and alpha flag holding a copy of its image; null when src is
// null or the texture cannot be made.
std::shared_ptr<TTexture> CloneTexture(const std::shared_ptr<TTexture>& src);
// A filtered copy of src (the plain copy when the filter cannot run); null as CloneTexture.
std::shared_ptr<TTexture> ApplyFilterToCopy(BFilter* filter, const std::shared_ptr<TTexture>& src);
