#include "anim/BFilter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "anim/TTextureLock.h"
#include "display/TRenderer.h"
#include "gfx/TTexture.h"

namespace {

// Four channels side by side, in the byte order of a pixel (blue, green, red, alpha).
typedef int32_t V4i __attribute__((vector_size(16)));
typedef float V4f __attribute__((vector_size(16)));

inline V4i Unpack(uint32_t p) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  return V4i(_mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(p)), zero), zero));
#else
  return V4i{int32_t(p & 0xFF), int32_t((p >> 8) & 0xFF), int32_t((p >> 16) & 0xFF), int32_t(p >> 24)};
#endif
}

inline uint32_t Pack(uint32_t b, uint32_t g, uint32_t r, uint32_t a) { return b | g << 8 | r << 16 | a << 24; }

// Exact floor(s / d) for 0 <= s <= 255 d and d <= (kMaxRadius + 1)^2, by one multiply and shift:
// with m = floor(2^55 / d) + 1 the error s (m - 2^55 / d) / 2^55 stays below 1 / d, so it never
// carries past the next multiple of d.
class Divider {
 public:
  explicit Divider(uint32_t d) : m_((uint64_t(1) << kShift) / d + 1) {}
  uint32_t operator()(int32_t s) const { return uint32_t((uint64_t(uint32_t(s)) * m_) >> kShift); }
  uint32_t Pack(V4i s) const { return ::Pack((*this)(s[0]), (*this)(s[1]), (*this)(s[2]), (*this)(s[3])); }

 private:
  static constexpr int kShift = 55;
  uint64_t m_;
};

template <class T>
std::unique_ptr<T[]> TryAllocate(size_t n) {
  return std::unique_ptr<T[]>(new (std::nothrow) T[n]);
}

// (int) of a product that may be out of range: the products that size an image are refused
// beyond INT_MAX, and below zero nothing is written.
int TruncatedSize(double v) {
  if (!(v > 0)) return 0;
  if (v >= double(INT_MAX)) return -1;
  return int(v);
}

// Low 8 bits of the integer part of v, for any float.
uint32_t LowByteOfIntegerPart(float v) {
  if (v > -2147483648.0f && v < 2147483648.0f) return uint32_t(int32_t(v)) & 0xFF;
  if (!std::isfinite(v)) return 0;
  double m = std::fmod(double(v), 256.0);  // exact; v is an integer at this size
  if (m < 0) m += 256;
  return uint32_t(m);
}

inline float Cube(float t) {
  const float p = t > 0 ? t : 0;
  return p * p * p;
}

// Cubic B-spline weight.
inline float SplineWeight(float x) {
  return (Cube(x + 2) - 4 * Cube(x + 1) + 6 * Cube(x) - 4 * Cube(x - 1)) * 0.16666667f;
}

}  // namespace

// ---- BFilter -------------------------------------------------------------------------------

void BFilter::Filter(const uint32_t*, int, int, int, int, uint32_t*) {}

void BFilter::GetOutputSize(int width, int height, int* outWidth, int* outHeight) const {
  *outWidth = width;
  *outHeight = height;
}

bool BFilter::Apply(const std::shared_ptr<TTexture>& src, const std::shared_ptr<TTexture>& dst) {
  if (!src || !dst) return false;
  TTextureLock srcLock;
  uint32_t* srcPixels = nullptr;
  int srcPitch = 0;
  if (!srcLock.Lock(src, &srcPixels, &srcPitch)) return false;
  const int width = src->GetWidth(), height = src->GetHeight();
  // A destination smaller than what the filter writes would be overrun.
  int outWidth = 0, outHeight = 0;
  GetOutputSize(width, height, &outWidth, &outHeight);
  if (outWidth < 0 || outHeight < 0 || outWidth > dst->GetWidth() || outHeight > dst->GetHeight()) return false;
  if (dst == src) {
    Filter(srcPixels, srcPitch, srcPitch, width, height, srcPixels);
    return true;
  }
  TTextureLock dstLock;
  uint32_t* dstPixels = nullptr;
  int dstPitch = 0;
  if (!dstLock.Lock(dst, &dstPixels, &dstPitch)) return false;
  Filter(srcPixels, srcPitch, dstPitch, width, height, dstPixels);
  return true;
}

// ---- BBlur ---------------------------------------------------------------------------------

BBlur::BBlur(float radius) {
  // Truncated toward zero; radii outside int are refused like any radius too large to sum.
  if (std::isnan(radius) || radius <= -1.0f)
    radius_ = 0;
  else if (radius >= float(kMaxRadius + 1))
    radius_ = kMaxRadius + 1;
  else
    radius_ = int(radius);
}

// The triangle sums run incrementally: the in-sum holds the pixels entering on the right, the
// out-sum those leaving on the left, so each step costs the same whatever the radius. The
// horizontal pass rounds into a byte image; the vertical pass walks it row by row with one set
// of sums per column, so both passes read memory in order.
void BBlur::Filter(const uint32_t* src, int srcPitch, int dstPitch, int width, int height, uint32_t* dst) {
  const int r = radius_;
  if (r <= 0 || r > kMaxRadius || width <= 0 || height <= 0) return;
  const int r1 = r + 1;
  const Divider div(uint32_t(r1) * uint32_t(r1));
  const size_t w = size_t(width);

  auto plane = TryAllocate<uint32_t>(w * size_t(height));
  auto sums = TryAllocate<V4i>(3 * w);
  if (!plane || !sums) return;

  // Horizontal: src -> plane.
  for (int y = 0; y < height; ++y) {
    const uint32_t* s = src + ptrdiff_t(y) * srcPitch;
    uint32_t* out = plane.get() + size_t(y) * w;
    const int last = width - 1;
    V4i sum = {}, in = {}, outSum = {};
    for (int i = -r; i <= r; ++i) {
      const V4i c = Unpack(s[std::clamp(i, 0, last)]);
      sum += c * (r1 - std::abs(i));
      if (i > 0)
        in += c;
      else
        outSum += c;
    }
    for (int x = 0; x < width; ++x) {
      out[x] = div.Pack(sum);
      const V4i leaving = Unpack(s[std::max(x - r, 0)]);
      const V4i entering = Unpack(s[std::min(x + r1, last)]);
      const V4i centre = Unpack(s[std::min(x + 1, last)]);
      in += entering;
      sum += in - outSum;
      outSum += centre - leaving;
      in -= centre;
    }
  }

  // Vertical: plane -> dst, one row at a time.
  V4i* sum = sums.get();
  V4i* in = sum + w;
  V4i* outSum = in + w;
  std::fill(sum, sum + 3 * w, V4i{});
  const int last = height - 1;
  const uint32_t* p = plane.get();
  for (int i = -r; i <= r; ++i) {
    const uint32_t* row = p + size_t(std::clamp(i, 0, last)) * w;
    const int weight = r1 - std::abs(i);
    for (size_t x = 0; x < w; ++x) {
      const V4i c = Unpack(row[x]);
      sum[x] += c * weight;
      if (i > 0)
        in[x] += c;
      else
        outSum[x] += c;
    }
  }
  for (int y = 0; y < height; ++y) {
    uint32_t* d = dst + ptrdiff_t(y) * dstPitch;
    const uint32_t* leaving = p + size_t(std::max(y - r, 0)) * w;
    const uint32_t* entering = p + size_t(std::min(y + r1, last)) * w;
    const uint32_t* centre = p + size_t(std::min(y + 1, last)) * w;
    for (size_t x = 0; x < w; ++x) {
      d[x] = div.Pack(sum[x]);
      const V4i c = Unpack(centre[x]);
      in[x] += Unpack(entering[x]);
      sum[x] += in[x] - outSum[x];
      outSum[x] += c - Unpack(leaving[x]);
      in[x] -= c;
    }
  }
}

// ---- BSimpleFilter, BDarken ----------------------------------------------------------------

void BSimpleFilter::Filter(const uint32_t* src, int srcPitch, int dstPitch, int width, int height, uint32_t* dst) {
  for (int y = 0; y < height; ++y) {
    const uint32_t* s = src + ptrdiff_t(y) * srcPitch;
    uint32_t* d = dst + ptrdiff_t(y) * dstPitch;
    for (int x = 0; x < width; ++x) FilterPixel(s + x, d + x);
  }
}

void BDarken::FilterPixel(const uint32_t* s, uint32_t* d) {
  const uint32_t p = *s;
  if ((p >> 24) == 0) return;
  const uint32_t red = LowByteOfIntegerPart(factor_ * float((p >> 16) & 0xFF));
  const uint32_t green = LowByteOfIntegerPart(factor_ * float((p >> 8) & 0xFF));
  const uint32_t blue = LowByteOfIntegerPart(factor_ * float(p & 0xFF));
  *d = (*d & 0xFF000000u) | red << 16 | green << 8 | blue;
}

// ---- BScale --------------------------------------------------------------------------------

void BScale::GetOutputSize(int width, int height, int* outWidth, int* outHeight) const {
  if (mode_ < 0 || mode_ > 2) {
    *outWidth = *outHeight = 0;
    return;
  }
  *outWidth = TruncatedSize(double(factor_.x) * width);
  *outHeight = TruncatedSize(double(factor_.y) * height);
}

void BScale::Filter(const uint32_t* src, int srcPitch, int dstPitch, int width, int height, uint32_t* dst) {
  int dstW = 0, dstH = 0;
  GetOutputSize(width, height, &dstW, &dstH);
  if (dstW <= 0 || dstH <= 0 || width <= 0 || height <= 0) return;

  if (mode_ <= 1) {
    const float ry = float(height) / float(dstH), rx = float(width) / float(dstW);
    for (int i = 0; i < dstH; ++i) {
      const uint32_t* s = src + ptrdiff_t(std::min(int(ry * float(i)), height - 1)) * srcPitch;
      uint32_t* d = dst + ptrdiff_t(i) * dstPitch;
      for (int j = 0; j < dstW; ++j) d[j] = s[std::min(int(rx * float(j)), width - 1)];
    }
    return;
  }

  // Mode 2: the four column taps and weights of every destination column are the same on every
  // row, so they are computed once; the products and sums keep the float order of the kernel.
  struct Taps {
    int at[4];
    float weight[4];
  };
  auto columns = TryAllocate<Taps>(size_t(dstW));
  if (!columns) return;
  const float m = float(width) / float(dstW), o = float(height) / float(dstH);
  for (int j = 0; j < dstW; ++j) {
    const float xr = m * float(j) - 0.5f;
    const float v = std::floor(xr);
    const float dx = xr - v;
    for (int l = -1; l <= 2; ++l) {
      columns[j].at[l + 1] = std::clamp(int(v) + l, 0, width - 1);
      columns[j].weight[l + 1] = SplineWeight(dx - float(l));
    }
  }
  for (int i = 0; i < dstH; ++i) {
    const float yr = o * float(i) - 0.5f;
    const float t = std::floor(yr);
    const float dy = yr - t;
    const uint32_t* rows[4];
    float wy[4];
    for (int k = -1; k <= 2; ++k) {
      rows[k + 1] = src + ptrdiff_t(std::clamp(int(t) + k, 0, height - 1)) * srcPitch;
      wy[k + 1] = SplineWeight(float(k) - dy);
    }
    uint32_t* d = dst + ptrdiff_t(i) * dstPitch;
    for (int j = 0; j < dstW; ++j) {
      const Taps& c = columns[j];
      V4f sum = {};
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) {
          const float weight = wy[k] * c.weight[l];
          sum += __builtin_convertvector(Unpack(rows[k][c.at[l]]), V4f) * weight;
        }
      // Weights sum to 1, so every channel stays near 0-255; the low 8 bits are kept.
      const V4i q = __builtin_convertvector(sum, V4i) & 0xFF;
      d[j] = Pack(uint32_t(q[0]), uint32_t(q[1]), uint32_t(q[2]), uint32_t(q[3]));
    }
  }
}

std::shared_ptr<TTexture> BScale::Scale(const std::shared_ptr<TTexture>& src) {
  if (factor_.x == 1.0f && factor_.y == 1.0f) return src;
  if (!src) return nullptr;
  const int w = TruncatedSize(double(factor_.x) * src->GetWidth());
  const int h = TruncatedSize(double(factor_.y) * src->GetHeight());
  if (w <= 0 || h <= 0) return nullptr;
  std::shared_ptr<TTexture> out = TTexture::CreateBlank(w, h, src->HasAlpha());
  if (out) Apply(src, out);
  return out;
}

// ---- BMask ---------------------------------------------------------------------------------

bool BMask::Apply(const std::shared_ptr<TTexture>& src, const std::shared_ptr<TTexture>& dst) {
  std::shared_ptr<TTexture> mask = TTexture::Get(maskFile_, 0);
  TRenderer* renderer = TRenderer::Peek();
  if (!renderer || !dst) return false;
  auto half = [](int size) { return float(unsigned(size)) * 0.5f; };
  auto drawInto = [&](int mode, const std::shared_ptr<TTexture>& image, float x, float y) {
    // The target's clearing in mode 4 goes through the clip rectangle, empty outside a frame.
    renderer->PushClipRect(TRect(0, 0, dst->GetWidth(), dst->GetHeight()));
    const bool opened = renderer->BeginRenderTarget(dst, mode);
    if (opened) {
      const bool began = renderer->Begin2d();
      if (image) image->DrawAt(x, y, 1, 1, 0, 0);
      if (began) renderer->End2d();
      renderer->EndRenderTarget();
    }
    renderer->PopClipRect();
    return opened;
  };
  // Mode 4 replaces only the target's alpha, from the mask drawn at the top-left corner.
  return drawInto(0, src, half(dst->GetWidth()), half(dst->GetHeight())) &&
         drawInto(4, mask, mask ? half(mask->GetWidth()) : 0, mask ? half(mask->GetHeight()) : 0);
}

// ---- Copies --------------------------------------------------------------------------------

std::shared_ptr<TTexture> CloneTexture(const std::shared_ptr<TTexture>& src) {
  if (!src) return nullptr;
  std::shared_ptr<TTexture> out = TTexture::CreateBlank(src->GetWidth(), src->GetHeight(), src->HasAlpha());
  if (out) src->CopyRect(0, 0, nullptr, out);
  return out;
}

std::shared_ptr<TTexture> ApplyFilterToCopy(BFilter* filter, const std::shared_ptr<TTexture>& src) {
  std::shared_ptr<TTexture> out = CloneTexture(src);
  if (out && filter) filter->Apply(src, out);
  return out;
}
