#include "text/TQvMiniVecDraw.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "base/TRect.h"
#include "display/TDXContext.h"
#include "display/TRenderer.h"
#include "gfx/TTexture.h"
#include "text/mvec.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Coverage levels of one sub-row run, for 1..4 covered quarters (calibration runs).
constexpr int kRunRamp[4] = {17, 40, 73, 128};
// Sub-rows kept above and below the pen: 8,192 pixels each way, so span rows fit in 16 bits.
constexpr int kRowLimit = 32768;
constexpr int kQuarterOrigin = TQvMiniVecDraw::kCellOrigin * 4;
constexpr int kQuarterCells = TQvMiniVecDraw::kCells * 4;
// Bit-row words (8 bytes each) a one-colour outline may take in the parity walk.
constexpr size_t kMaxParityWords = size_t(1) << 16;

// Float to int for values that may be huge or not a number: clamped, NaN becomes 0.
int ClampToInt(float v) { return static_cast<int>(v == v ? std::clamp(v, -1e9f, 1e9f) : 0.0f); }

// floor for floats without a library call; values past 2^23 are whole already.
inline float FloorF(float v) {
#if defined(__SSE2__)
  // Below 2^22, adding and taking away 1.5 * 2^23 rounds to a whole number, all in float registers
  // (the round trip through an integer register is the slow part); one less where it went up.
  if (std::fabs(v) < 4194304.0f) {
    const __m128 x = _mm_set_ss(v), magic = _mm_set_ss(12582912.0f);
    const __m128 r = _mm_sub_ss(_mm_add_ss(x, magic), magic);
    return _mm_cvtss_f32(_mm_sub_ss(r, _mm_and_ps(_mm_cmpgt_ss(r, x), _mm_set_ss(1.0f))));
  }
#endif
  if (!(std::fabs(v) < 8388608.0f)) return v;
  const int i = static_cast<int>(v);
  return float(i - (float(i) > v));
}

// One channel pair mixed as WriteRun does: red and blue side by side in 16-bit lanes (no lane
// exceeds 255 * 255), x / 255 computed as (x + 1 + (x >> 8)) >> 8, exact for every such x (so alpha
// 0 leaves the pixel and alpha 255 gives the colour).
inline uint32_t Blend(uint32_t d, uint32_t rb, uint32_t g, uint32_t inverse) {
  const uint32_t mixRb = rb + (d & 0xFF00FFu) * inverse, mixG = g + ((d >> 8) & 255) * inverse;
  const uint32_t outRb = ((mixRb + 0x10001u + ((mixRb >> 8) & 0xFF00FFu)) >> 8) & 0xFF00FFu;
  const uint32_t outG = (mixG + 1 + (mixG >> 8)) >> 8;
  return (d & 0xFF000000u) | outRb | (outG << 8);
}

// Pixels x0..x1 (end exclusive) of a locked row (B, G, R, A) in one colour. Copy mode replaces
// colour and alpha; blending mixes the colour and keeps the target's alpha.
inline void WriteRun(uint32_t* p, int x0, int x1, uint32_t src, bool copy) {
  if (x0 >= x1) return;
  if (copy) {
    std::fill(p + x0, p + x1, src);
    return;
  }
  const uint32_t alpha = src >> 24, inverse = 255 - alpha;
  if (alpha == 0) return;  // (dst * 255) / 255 leaves every channel as it is
  if (alpha == 255) {
    for (int x = x0; x < x1; ++x) p[x] = (p[x] & 0xFF000000u) | (src & 0xFFFFFFu);
    return;
  }
  const uint32_t rb = (src & 0xFF00FFu) * alpha, g = ((src >> 8) & 255) * alpha;
  for (int x = x0; x < x1; ++x) p[x] = Blend(p[x], rb, g, inverse);
}

// Blends pixels i0..i1 of counts into row[offset + i] in colour rgb at alpha (fullAlpha * count) >> 4,
// the alpha of the count's ramp entry, keeping the target's alpha: the pixels WriteRun gives span by
// span, without a branch per span.
inline void BlendCounts(uint32_t* row, int offset, const uint8_t* counts, int i0, int i1, uint32_t rgb,
                        uint32_t fullAlpha) {
  int i = i0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i src = _mm_unpacklo_epi8(_mm_set1_epi32(int(rgb)), zero);
  const __m128i full = _mm_set1_epi16(int16_t(fullAlpha)), ones = _mm_set1_epi16(1), max = _mm_set1_epi16(255);
  const __m128i keepAlpha = _mm_set1_epi32(int(0xFF000000u));
  auto mix = [&](__m128i d, __m128i c) {  // two pixels, their counts in all four lanes of each
    const __m128i a = _mm_srli_epi16(_mm_mullo_epi16(c, full), 4);
    const __m128i x = _mm_add_epi16(_mm_mullo_epi16(src, a), _mm_mullo_epi16(d, _mm_sub_epi16(max, a)));
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, ones), _mm_srli_epi16(x, 8)), 8);
  };
  for (; i + 4 <= i1; i += 4) {
    uint32_t four;
    std::memcpy(&four, counts + i, sizeof four);
    __m128i c = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(four)), zero);
    c = _mm_unpacklo_epi16(c, c);
    uint32_t* const p = row + (offset + i);
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i out = _mm_packus_epi16(mix(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi32(c, c)),
                                         mix(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi32(c, c)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                     _mm_or_si128(_mm_andnot_si128(keepAlpha, out), _mm_and_si128(d, keepAlpha)));
  }
#endif
  for (; i < i1; ++i) {
    const uint32_t alpha = (fullAlpha * counts[i]) >> 4;
    uint32_t& p = row[offset + i];
    p = Blend(p, (rgb & 0xFF00FFu) * alpha, ((rgb >> 8) & 255) * alpha, 255 - alpha);
  }
}

// Rounds half away from zero, as the scan converter places edge crossings.
int RoundCrossing(float x) { return ClampToInt(x + std::copysign(0.5f, x)); }

int Channel(float v) {
  const float c = v * 255.0f;
  if (!(c > 0)) return 0;
  return c >= 255.0f ? 255 : static_cast<int>(c);
}

TColor32 WithAlpha(const TColor& c, int alpha) {
  return TColor32(Channel(c.r), Channel(c.g), Channel(c.b), std::clamp(alpha, 0, 255));
}

// RoundCrossing of four values at once.
void RoundCrossings(const float x[4], int out[4]) {
#if defined(__SSE2__)
  const __m128 v = _mm_loadu_ps(x);
  const __m128 half = _mm_or_ps(_mm_and_ps(v, _mm_set1_ps(-0.0f)), _mm_set1_ps(0.5f));  // copysign
  const __m128 r = _mm_add_ps(v, half);
  const __m128 clamped = _mm_min_ps(_mm_max_ps(r, _mm_set1_ps(-1e9f)), _mm_set1_ps(1e9f));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_cvttps_epi32(_mm_and_ps(clamped, _mm_cmpord_ps(r, r))));
#else
  for (int i = 0; i < 4; ++i) out[i] = RoundCrossing(x[i]);
#endif
}

// Insertion sort by a key: the lists are short and nearly in order.
template <class T, class K>
void SortByX(T* v, int n, K T::*key) {
  for (int i = 1; i < n; ++i) {
    if (!(v[i - 1].*key > v[i].*key)) continue;
    const T t = v[i];
    int j = i;
    for (; j > 0 && v[j - 1].*key > t.*key; --j) v[j] = v[j - 1];
    v[j] = t;
  }
}

// The low bit of each byte set where the byte is not zero.
inline uint64_t NonZeroBytes(uint64_t v) {
  v |= v >> 4;
  v |= v >> 2;
  v |= v >> 1;
  return v & 0x0101010101010101u;
}

float ReadCoord(const uint8_t* p) { return float(mvec::GetS16(p)) / mvec::kUnitDivisor; }

// Adds the run of quarter pixels a..b (inclusive, from the pen pixel) to a coverage row and widens
// lo..hi to the cells it changes; false when the run misses the window. Each end of the run changes
// two cells; the part for the cell past the window is written as 0 into the last cell instead, so
// that no branch depends on where the run ends in its pixel.
inline bool AddRun(int8_t* row, int a, int b, int& lo, int& hi) {
  constexpr int kCells = TQvMiniVecDraw::kCells;
  const int start = std::max(a + kQuarterOrigin, 0);
  const int end = b + 1 + kQuarterOrigin;  // exclusive
  if (start >= kQuarterCells || end <= start) return false;
  const int s = start >> 2;
  row[s] = int8_t(row[s] + 4 - (start & 3));
  row[std::min(s + 1, kCells - 1)] += int8_t(s + 1 < kCells ? start & 3 : 0);
  int last = kCells - 1;
  if (end < kQuarterCells) {
    const int e = end >> 2;
    row[e] = int8_t(row[e] + (end & 3) - 4);
    last = std::min(e + 1, kCells - 1);
    row[last] -= int8_t(e + 1 < kCells ? end & 3 : 0);
  }
  // Otherwise the run reaches past the window: it stays open to the last cell.
  lo = std::min(lo, s);
  hi = std::max(hi, last);
  return true;
}

}  // namespace

struct TQvMiniVecDraw::ParseState {
  int layer = 2;
  int paletteBase = 0, paletteSize = 0;
  int fill = 0, second = 0;
  float x = 0, y = 0;  // current point, font units
  Point placed{};      // and placed
  int maxLayer = 0;
  int uniformColour = -1;  // the colour of every edge when all share one fill layer; else -1
};

bool TQvMiniVecDraw::CacheKey::operator==(const CacheKey& o) const {
  return outline == o.outline && phaseX == o.phaseX && phaseY == o.phaseY && scaleX == o.scaleX &&
         scaleY == o.scaleY && stroke0 == o.stroke0 && stroke1 == o.stroke1 && italic == o.italic &&
         cosine == o.cosine && sine == o.sine;
}

TQvMiniVecDraw::TQvMiniVecDraw() : edges_(kInitialEdges), rowHeads_(4096, -1), cacheHeads_(kCacheBuckets, -1) {
  std::memset(runRamps_, 0, sizeof runRamps_);
  std::memset(slotRamps_, 0, sizeof slotRamps_);
  for (auto& row : coverage_) row = std::make_unique<int8_t[]>(kCells);
  for (int i = 0; i < 256; ++i) slotOfColour_[i] = 2;
  slotOfColour_[255] = 0;
  slotOfColour_[254] = 1;
  slotOfColour_[1] = 3;
  const float rhw = 0.5f;
  for (TLitVertex& v : batch_) {
    v.z = 0.1f;
    std::memcpy(&v.reserved, &rhw, sizeof rhw);
  }
}

TQvMiniVecDraw::~TQvMiniVecDraw() { UnlockTarget(); }

void TQvMiniVecDraw::SetColor(int index, const TColor& colour, float opacity) {
  if (index < 0 || index > 255) return;
  // Colour 0 and the palette colours share slot 2.
  if (slotOfColour_[index] == 2) colourZeroClear_ = false;
  const float a = float(Channel(colour.a)) * opacity;
  const int alpha = a > 0 ? (a >= 255.0f ? 255 : static_cast<int>(a)) : 0;
  for (int k = 0; k < 4; ++k) runRamps_[index][k] = WithAlpha(colour, (alpha * kRunRamp[k]) >> 8);
  TColor32* ramp = slotRamps_[slotOfColour_[index]];
  for (int k = 0; k < 32; ++k) ramp[k] = WithAlpha(colour, (alpha * (k < 16 ? 16 * (k + 1) : 255)) >> 8);
}

bool TQvMiniVecDraw::BeginText(float x, float y, std::shared_ptr<TTexture> target) {
  originX_ = ClampToInt(x);
  originY_ = ClampToInt(y);
  // The remainder keeps the sign of the value, as C's % does.
  phaseX_ = ClampToInt(x * 4.0f) % 4;
  phaseY_ = ClampToInt(y * 4.0f) % 4;
  if (!target) {
    if (TRenderer* r = TRenderer::Peek()) r->SetTexture(nullptr);
  }
  if (target != target_) {
    EndText();
    target_ = std::move(target);
    if (target_) LockTarget();
  }
  return true;
}

void TQvMiniVecDraw::EndText() {
  Flush();
  if (!target_) return;
  if (targetLocked_) {
    UnlockTarget();
    InvalidateWindowManager();
  }
  target_.reset();
}

bool TQvMiniVecDraw::LockTarget() {
  uint32_t* pixels = nullptr;
  int pitch = 0;
  if (!target_ || !target_->Lock(&pixels, &pitch)) return false;
  targetLocked_ = true;
  pixels_ = pixels;
  pitch_ = pitch;
  width_ = std::min(target_->GetWidth(), pitch);
  height_ = target_->GetHeight();
  return true;
}

void TQvMiniVecDraw::UnlockTarget() {
  if (targetLocked_ && target_) target_->Unlock();
  targetLocked_ = false;
  pixels_ = nullptr;
  width_ = height_ = pitch_ = 0;
}

void TQvMiniVecDraw::SetPixelOffsets(int a, int b, int c) {
  offsetX0_ = float(a) * 0.25f - 1.0f;
  offsetX1_ = float(b) * 0.25f - 1.0f;
  offsetY_ = float(c) * 0.25f;
}

TColor32 TQvMiniVecDraw::ReadPixel(int x, int y) const {
  if (!pixels_ || x < 0 || y < 0 || x >= width_ || y >= height_) return TColor32(0u);
  return TColor32(pixels_[size_t(y) * size_t(pitch_) + size_t(x)] & 0xFFFFFFu);
}

// ---- outlines ----

void TQvMiniVecDraw::DrawOutline(const uint8_t* outline, int penX, int penY, bool cacheable) {
  if (!outline) return;
  penX += phaseX_;
  penY += phaseY_;
  penPixelX_ = penX >> 2;
  penPixelY_ = penY >> 2;
  const int phaseX = penX & 3, phaseY = penY & 3;

  if (cacheable) {
    if (GetSpanStorageBytes() > cacheLimit_) {
      ClearCache();
      ++stats_.cacheClears;
    }
    CacheKey key;
    key.outline = outline;
    key.phaseX = uint8_t(phaseX);
    key.phaseY = uint8_t(phaseY);
    key.scaleX = scaleX;
    key.scaleY = scaleY;
    key.stroke0 = strokeWidth[0];
    key.stroke1 = strokeWidth[1];
    key.italic = italic;
    key.cosine = cosine;
    key.sine = sine;
    const size_t bucket = reinterpret_cast<uintptr_t>(outline) % kCacheBuckets;
    for (int e = cacheHeads_[bucket]; e >= 0; e = cacheEntries_[size_t(e)].next) {
      if (cacheEntries_[size_t(e)].key == key) {
        ++stats_.replayed;
        ReplaySpans(cacheEntries_[size_t(e)]);
        return;
      }
    }
    cacheEntries_.push_back(CacheEntry{key, writeBlock_, writeIndex_, cacheHeads_[bucket]});
    cacheHeads_[bucket] = int(cacheEntries_.size() - 1);
    recording_ = true;
  }

  ParseState st;
  for (;;) {
    st = ParseState();
    edgeCount_ = 0;
    if (!colourZeroClear_) {
      SetColor(0, TColor(0, 0, 0, 0), 1.0f);
      colourZeroClear_ = true;
    }
    if (Parse(outline, st)) break;
    edges_.resize(edges_.size() * 2);
    ++stats_.restarts;
  }
  ScanConvert(st, phaseX, phaseY);
  if (recording_) Record(Span{0, 0, 0, kEndOfGlyph, 0});
  recording_ = false;
  ++stats_.rasterised;
}

bool TQvMiniVecDraw::Parse(const uint8_t* p, ParseState& st) {
  st.placed = Place(st.x, st.y);
  for (;;) {
    switch (p[0]) {
      case mvec::kLayer:
        st.layer = std::min(st.layer + 1, 255);
        st.paletteBase = st.paletteSize;
        st.fill = st.second = 0;
        p += 1;
        break;
      case mvec::kFill:
      case mvec::kSecondColour: {
        const int c = p[1] ? std::min(st.paletteBase + p[1], 255) : 0;
        (p[0] == mvec::kFill ? st.fill : st.second) = c;
        p += 2;
        break;
      }
      case mvec::kMoveTo:
        st.x = ReadCoord(p + 1);
        st.y = ReadCoord(p + 3);
        st.placed = Place(st.x, st.y);
        p += 5;
        break;
      case mvec::kLineTo: {
        const float x = ReadCoord(p + 1), y = ReadCoord(p + 3);
        const Point placed = Place(x, y);
        if (!AddSegment(st, st.x, st.y, x, y, st.placed, placed)) return false;
        st.x = x;
        st.y = y;
        st.placed = placed;
        p += 5;
        break;
      }
      case mvec::kCurveTo: {
        const float cx = ReadCoord(p + 1), cy = ReadCoord(p + 3);
        const float ex = ReadCoord(p + 5), ey = ReadCoord(p + 7);
        const float x0 = st.x, y0 = st.y;
        for (int i = 1; i <= 3; ++i) {
          const float t = float(i) / 3.0f;
          const float x = x0 + 2 * t * (cx - x0) + t * t * (x0 - 2 * cx + ex);
          const float y = y0 + 2 * t * (cy - y0) + t * t * (y0 - 2 * cy + ey);
          const Point placed = Place(x, y);
          if (!AddSegment(st, st.x, st.y, x, y, st.placed, placed)) return false;
          st.x = x;
          st.y = y;
          st.placed = placed;
        }
        p += 9;
        break;
      }
      case mvec::kPaletteColour:
        // Indices 254 and 255 belong to the strokes.
        if (st.paletteSize < 253) {
          ++st.paletteSize;
          SetColor(st.paletteSize, TColor(p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f, 1.0f), 1.0f);
        }
        p += 4;
        break;
      default:  // the end command, or a byte that is no command
        return true;
    }
  }
}

inline bool TQvMiniVecDraw::AddSegment(ParseState& st, float x0, float y0, float x1, float y1, Point a, Point b) {
  for (int k = 0; k < 2 && strokeWidth[k] != 0; ++k)
    if (!AddStroke(st, x0, y0, x1, y1, strokeWidth[k], k)) return false;
  return AddEdge(a, b, st.layer, st.fill ? st.fill : st.second);
}

bool TQvMiniVecDraw::AddStroke(ParseState& st, float x0, float y0, float x1, float y1, float w, int layer) {
  const float len = std::hypot(x1 - x0, y1 - y0);
  if (!(len > 0) || scaleX == 0 || scaleY == 0) return true;
  const float u = (4 * w / scaleX) * (x1 - x0) / len;
  const float v = (4 * w / scaleY) * (y1 - y0) / len;
  const float px[6] = {x0 + v, x0 - u, x0 - v, x1 - v, x1 + u, x1 + v};
  const float py[6] = {y0 - u, y0 - v, y0 + u, y1 + u, y1 + v, y1 - u};
  const int colour = st.fill ? st.fill : st.second;
  Point placed[6];
  for (int i = 0; i < 6; ++i) placed[i] = Place(px[i], py[i]);
  for (int i = 0; i < 6; ++i)
    if (!AddEdge(placed[i], placed[(i + 1) % 6], layer, colour)) return false;
  return true;
}

// Italic shear, scale and rotation.
inline TQvMiniVecDraw::Point TQvMiniVecDraw::Place(float x, float y) const {
  if (italic) x -= y / 3;
  x *= scaleX;
  y *= scaleY;
  if (sine != 0) {
    const float turnedY = x * sine + y * cosine;
    return Point{x * cosine - y * sine, turnedY, FloorF(turnedY)};
  }
  return Point{x, y, FloorF(y)};
}

// No branch depends on the edge itself: edges are stored top to bottom with the winding keeping
// their direction, and one that crosses no sub-row is written but not counted.
inline bool TQvMiniVecDraw::AddEdge(Point a, Point b, int layer, int colour) {
  // x - x is 0 for a finite x and NaN otherwise: one test for the four coordinates.
  if ((a.x - a.x) + (a.y - a.y) + (b.x - b.x) + (b.y - b.y) != 0) return true;
  const bool up = a.y > b.y;
  const float floorA = a.floorY, floorB = b.floorY;
  const bool crosses = floorA != floorB;
  if (edgeCount_ == int(edges_.size())) return !crosses;  // only an edge that is kept needs room
  Edge& e = edges_[size_t(edgeCount_)];
  e.x0 = up ? b.x : a.x;
  e.y0 = std::min(a.y, b.y);
  e.x1 = up ? a.x : b.x;
  e.y1 = std::max(a.y, b.y);
  e.floor0 = std::min(floorA, floorB);
  e.floor1 = std::max(floorA, floorB);
  e.colour = uint8_t(colour);
  e.layer = uint8_t(layer);
  e.winding = int8_t(up ? 1 : -1);
  edgeCount_ += crosses;
  return true;
}

struct TQvMiniVecDraw::Extent {
  int yLo, yHi;  // sub-rows of the row table
  int firstPixelRow, lastPixelRow;
  int phaseY;
  float minX, maxX;  // quarter pixels from the pen, before the phase
};

inline bool TQvMiniVecDraw::StartWalk(const Edge& e, int yLo, int yHi, int phaseX, Active& a) const {
  if (e.y1 < float(yLo) || e.y0 >= float(yHi)) return false;
  // x is placed on the edge's first table row and stepped from there, also past a first row that
  // it does not cross (y0 on the row itself).
  const float first = e.floor0;
  a.row = first < float(yLo) ? yLo : int(first);
  a.slope = (e.x1 - e.x0) / (e.y1 - e.y0);
  a.x = a.slope * (float(a.row) - e.y0) + e.x0 + float(phaseX);
  if (!(e.y0 < float(a.row))) {
    a.x += a.slope;
    ++a.row;
  }
  const float last = e.floor1;
  a.last = last >= float(yHi) ? yHi : int(last);
  return a.row <= a.last;
}

// Sub-row y samples the edges with y0 < y <= y1, at integer quarter-pixel rows from the pen.
// One-colour outlines of glyph size take ScanParity. Otherwise the outline is converted a pixel row
// (four sub-rows) at a time: each edge crossing the band lays its crossings on the sub-rows in one
// pass, stepping x by its slope per sub-row, and each sub-row turns its crossings, in x order, into
// runs of coverage.
void TQvMiniVecDraw::ScanConvert(ParseState& st, int phaseX, int phaseY) {
  if (edgeCount_ == 0) {
    EmitRow(0);
    return;
  }
  // The outline's extent and layers, in one pass after parsing so that adding an edge stays short.
  float minY = edges_[0].y0, maxY = edges_[0].y1;
  float minX = edges_[0].x0, maxX = edges_[0].x0;
  bool mixed = false;  // more than one colour or layer
  for (int i = 0; i < edgeCount_; ++i) {
    const Edge& e = edges_[size_t(i)];
    minY = std::min(minY, e.y0);
    maxY = std::max(maxY, e.y1);
    minX = std::min(minX, std::min(e.x0, e.x1));
    maxX = std::max(maxX, std::max(e.x0, e.x1));
    st.maxLayer = std::max(st.maxLayer, int(e.layer));
    mixed |= (e.colour != edges_[0].colour) | (e.layer != edges_[0].layer);
  }
  // One colour on one fill layer allows the parity walk.
  st.uniformColour = !mixed && edges_[0].layer >= 2 ? edges_[0].colour : -1;
  // The row table spans the outline's own extent (within the row limit), so tall or rotated paths
  // never index outside it.
  Extent ex;
  ex.yLo = int(std::clamp(std::floor(minY), float(-kRowLimit), float(kRowLimit)));
  ex.yHi = int(std::clamp(std::floor(maxY), float(-kRowLimit), float(kRowLimit)));
  ex.firstPixelRow = (ex.yLo + phaseY) >> 2;
  ex.lastPixelRow = (ex.yHi + phaseY) >> 2;
  ex.phaseY = phaseY;
  ex.minX = minX;
  ex.maxX = maxX;
  const int simpleSlot = st.uniformColour > 0 ? slotOfColour_[st.uniformColour] : -1;
  if (simpleSlot >= 0 && ScanParity(ex, simpleSlot, phaseX)) return;

  const int yLo = ex.yLo, yHi = ex.yHi;
  const int firstPixelRow = ex.firstPixelRow, lastPixelRow = ex.lastPixelRow;
  const size_t rows = size_t(lastPixelRow - firstPixelRow + 1);
  if (rowHeads_.size() < rows) {
    size_t n = rowHeads_.size();
    while (n < rows) n *= 2;
    rowHeads_.assign(n, -1);
  }
  if (walks_.size() < edges_.size()) walks_.resize(edges_.size());
  for (int i = 0; i < edgeCount_; ++i) {
    Active a;
    if (!StartWalk(edges_[size_t(i)], yLo, yHi, phaseX, a)) continue;
    a.edge = i;
    int& head = rowHeads_[size_t(((a.row + phaseY) >> 2) - firstPixelRow)];
    a.next = head;
    head = i;
    walks_[size_t(i)] = a;
  }

  const size_t stride = size_t(edgeCount_);  // room for every edge on each of the four sub-rows
  if (crossings_.size() < 4 * stride) crossings_.resize(4 * stride);
  Crossing* const rowCrossings[4] = {crossings_.data(), crossings_.data() + stride, crossings_.data() + 2 * stride,
                                     crossings_.data() + 3 * stride};
  if (activeEdges_.size() < size_t(edgeCount_)) activeEdges_.resize(size_t(edgeCount_));
  Active* const active = activeEdges_.data();
  int activeCount = 0;
  for (int pixelRow = firstPixelRow; pixelRow <= lastPixelRow; ++pixelRow) {
    int& head = rowHeads_[size_t(pixelRow - firstPixelRow)];
    for (int i = head; i >= 0; i = walks_[size_t(i)].next) active[activeCount++] = walks_[size_t(i)];
    head = -1;
    // In x order the edges lay their crossings down nearly sorted (edges seldom cross).
    SortByX(active, activeCount, &Active::x);
    const int band = 4 * pixelRow - phaseY;  // the pixel row's first sub-row
    int count[4] = {0, 0, 0, 0};
    int lastX[4] = {INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    bool unsorted[4] = {false, false, false, false};  // a sub-row whose crossings came out of order
    auto cross = [&](int sub, const Active& a) {
      const int x = RoundCrossing(a.x);
      rowCrossings[sub][count[sub]++] = Crossing{x, a.edge};
      unsorted[sub] |= x < lastX[sub];
      lastX[sub] = x;
    };
    bool retired = false;
    for (int k = 0; k < activeCount; ++k) {
      Active& a = active[k];
      if (a.row == band && a.last >= band + 3) {  // through the whole pixel row: the common case
        float xs[4];
        for (float& x : xs) {
          x = a.x;
          a.x += a.slope;
        }
        int rounded[4];
        RoundCrossings(xs, rounded);
        for (int sub = 0; sub < 4; ++sub) {
          rowCrossings[sub][count[sub]++] = Crossing{rounded[sub], a.edge};
          unsorted[sub] |= rounded[sub] < lastX[sub];
          lastX[sub] = rounded[sub];
        }
        a.row += 4;
      } else {
        for (const int end = std::min(a.last, band + 3); a.row <= end; ++a.row) {
          cross(a.row - band, a);
          a.x += a.slope;
        }
      }
      retired |= a.row > a.last;
    }
    if (retired) activeCount = int(std::remove_if(active, active + activeCount, [](const Active& a) { return a.row > a.last; }) - active);
    if (simpleSlot >= 0) {
      // One fill colour on one layer is plain parity: a run from each entry to the next exit.
      int8_t* const row = coverage_[simpleSlot].get();
      int lo = minCell_, hi = maxCell_;  // in registers: the cell writes may alias any member
      bool added = false;
      for (int sub = 0; sub < 4; ++sub) {
        Crossing* const c = rowCrossings[sub];
        const int n = count[sub];
        if (unsorted[sub]) SortByX(c, n, &Crossing::x);
        if (n < 2) continue;
        const int first = c[0].x + kQuarterOrigin, last = c[n - 1].x + kQuarterOrigin;
        if (first >= 0 && last < kQuarterCells - 4) {
          // Every run lies inside the window, with a cell after its end: each end changes its
          // cell and the next (an empty run's ends cancel).
          for (int i = 0; i + 1 < n; i += 2) {
            const int start = c[i].x + kQuarterOrigin, end = c[i + 1].x + kQuarterOrigin;
            row[start >> 2] = int8_t(row[start >> 2] + 4 - (start & 3));
            row[(start >> 2) + 1] = int8_t(row[(start >> 2) + 1] + (start & 3));
            row[end >> 2] = int8_t(row[end >> 2] + (end & 3) - 4);
            row[(end >> 2) + 1] = int8_t(row[(end >> 2) + 1] - (end & 3));
          }
          lo = std::min(lo, first >> 2);
          hi = std::max(hi, (last >> 2) + 1);
          added = true;
        } else {
          for (int i = 0; i + 1 < n; i += 2)
            if (c[i + 1].x > c[i].x) added |= AddRun(row, c[i].x, c[i + 1].x - 1, lo, hi);
        }
      }
      minCell_ = lo;
      maxCell_ = hi;
      dirtySlots_ |= unsigned(added) << simpleSlot;
    } else {
      for (int sub = 0; sub < 4; ++sub) {
        if (unsorted[sub]) SortByX(rowCrossings[sub], count[sub], &Crossing::x);
        if (count[sub] > 0) WalkLayers(st, rowCrossings[sub], count[sub]);
      }
    }
    EmitRow(pixelRow);
  }
}

// The crossings of one sub-row left to right, turning the stretches between them into runs in the
// colour of the topmost layer that covers them. Crossings at one x leave the same state in any
// order, and the stretches between them are empty.
void TQvMiniVecDraw::WalkLayers(const ParseState& st, const Crossing* crossings, int count) {
  uint8_t layerColour[256];
  int windingCount[2] = {0, 0};
  for (int l = 0; l <= st.maxLayer; ++l) layerColour[l] = 0;
  int runStart = 0, runEnd = 0, runColour = 0;
  auto addPending = [&] {
    if (runColour != 0 && runEnd > runStart) AddCoverage(runStart, runEnd - 1, slotOfColour_[runColour]);
  };
  for (int i = 0; i < count; ++i) {
    const Edge& e = edges_[size_t(crossings[i].edge)];
    int left = 0;
    for (int l = st.maxLayer; l >= 0; --l)
      if (layerColour[l]) {
        left = layerColour[l];
        break;
      }
    const int x = crossings[i].x;
    if (left != 0) {
      if (left != runColour) {
        addPending();
        runStart = runEnd;
        runColour = left;
      }
      runEnd = x;
    } else {
      addPending();
      runStart = runEnd = x;
    }
    if (e.layer < 2) {
      windingCount[e.layer] += e.winding;
      layerColour[e.layer] = windingCount[e.layer] ? uint8_t(255 - e.layer) : 0;
    } else {
      layerColour[e.layer] = layerColour[e.layer] ? 0 : e.colour;
    }
  }
  addPending();
}

void TQvMiniVecDraw::AddCoverage(int a, int b, int slot) {
  if (AddRun(coverage_[slot].get(), a, b, minCell_, maxCell_)) dirtySlots_ |= 1u << slot;
}

// What every span of a pixel row shares, kept in locals: the cell and pixel writes may alias any
// member.
struct TQvMiniVecDraw::RowOutput {
  TQvMiniVecDraw& d;
  const int row;  // from the pen row
  const int y, xBase;
  uint32_t* pixels;  // null: the spans' pixels are written elsewhere or not at all
  const int width;
  const bool toScreen, recording, copy;
  long spans = 0;

  // The span records' cursor, kept here while the row runs and written back at its end.
  Span* records = nullptr;
  int index = 0;

  RowOutput(TQvMiniVecDraw& draw, int rowFromPen)
      : d(draw),
        row(rowFromPen),
        y(draw.originY_ + draw.penPixelY_ + rowFromPen),
        xBase(draw.originX_ + draw.penPixelX_),
        pixels(draw.target_ && draw.pixels_ && y >= 0 && y < draw.height_ ? draw.pixels_ + size_t(y) * size_t(draw.pitch_)
                                                                           : nullptr),
        width(draw.width_),
        toScreen(!draw.target_),
        recording(draw.recording_),
        copy(draw.copyMode) {
    if (recording) {
      d.EnsureWriteBlock();
      records = d.writeRecords_;
      index = d.writeIndex_;
    }
  }
  ~RowOutput() {
    d.stats_.spans += spans;
    if (recording) d.SetWriteIndex(index);
  }

  // Pixels x0..x1 (from the pen pixel, end exclusive) at a level of the slot's ramp.
  void Add(int x0, int x1, int level, int slot) {
    // Levels past the ramp only come from coverage that went negative: nothing to draw.
    if (level >= 32) return;
    ++spans;
    if (recording) {
      Store(records[index], x0, x1, row, level, slot);
      if (++index == kSpanBlockRecords) {
        d.SetWriteIndex(index);
        d.EnsureWriteBlock();
        records = d.writeRecords_;
        index = 0;
      }
    }
    if (pixels)
      WriteRun(pixels, std::max(xBase + x0, 0), std::min(xBase + x1, width), d.slotRamps_[slot][level].argb, copy);
    else if (toScreen)
      d.PushSpanVertices(float(xBase + x0) + d.offsetX0_, float(xBase + x1) + d.offsetX1_, float(y) + d.offsetY_,
                         d.slotRamps_[slot][level]);
  }
};

void TQvMiniVecDraw::EmitRow(int rowFromPen) {
  if (minCell_ <= maxCell_) {
    RowOutput out(*this, rowFromPen);
    for (unsigned slots = dirtySlots_; slots; slots &= slots - 1) {
      const int slot = std::countr_zero(slots);
      int8_t* const row = coverage_[slot].get();
      uint8_t level = 0xFF;
      int start = minCell_;
      // Only a non-zero delta changes the level: cells inside a run hold none.
      auto change = [&](int i, int8_t delta) {
        const uint8_t next = uint8_t(level + uint8_t(delta));
        if (level != 0xFF) out.Add(start - kCellOrigin, i - kCellOrigin, level, slot);
        start = i;
        level = next;
      };
      // Eight cells at a time; cells past maxCell_ hold no delta.
      int i = minCell_;
      const int last = maxCell_;
      for (; i <= last && i + 8 <= kCells; i += 8) {
        uint64_t deltas;
        std::memcpy(&deltas, row + i, sizeof deltas);
        if (!deltas) continue;
        std::memset(row + i, 0, sizeof deltas);
        for (uint64_t word = NonZeroBytes(deltas); word; word &= word - 1) {
          const int bit = std::countr_zero(word);
          change(i + (bit >> 3), int8_t(deltas >> bit));
        }
      }
      for (; i <= last; ++i)
        if (row[i]) {
          change(i, row[i]);
          row[i] = 0;
        }
      if (level != 0xFF) out.Add(start - kCellOrigin, last + 1 - kCellOrigin, level, slot);
    }
  }
  dirtySlots_ = 0;
  minCell_ = kCells - 1;
  maxCell_ = 0;
}

// Even-odd fill in one colour without ordering the crossings: each crossing toggles its quarter
// pixel's bit in its sub-row, a prefix XOR along the row turns the toggles into covered quarters,
// and the bits of a pixel row's four sub-rows counted per pixel are the coverage levels. The
// spans are the same as the sorted walk's. False, with nothing drawn, for an outline too large for
// the bit rows or with a sub-row of odd crossings (an open path, whose last crossing the sorted
// walk leaves unpaired).
bool TQvMiniVecDraw::ScanParity(const Extent& ex, int slot, int phaseX) {
  // A margin of two quarters either side for the rounding and stepping of crossings; a crossing
  // that still falls outside sends the outline to the sorted walk.
  const float lo = ex.minX + float(phaseX) - 2.0f, hi = ex.maxX + float(phaseX) + 2.0f;
  constexpr float kReach = 4096.0f;  // quarter pixels: well inside the coverage window
  if (!(lo >= -kReach && hi <= kReach) || ex.yHi - ex.yLo > 8192) return false;
  const int qBase = int(std::floor(lo)) & ~3;  // a whole pixel
  const int words = (int(hi) - qBase) / 64 + 1;
  const int pixelRows = ex.lastPixelRow - ex.firstPixelRow + 1;
  const size_t total = size_t(4 * pixelRows) * size_t(words);
  // Past glyph sizes the bit rows grow with the area while the sorted walk grows with the edges.
  if (total > kMaxParityWords) return false;
  if (parityBits_.size() < total) parityBits_.resize(total);
  uint64_t* const bits = parityBits_.data();
  std::memset(bits, 0, total * sizeof *bits);

  // Word k of sub-row r is bits[k * subRows + r]: a word's neighbouring sub-rows lie side by side,
  // so two rows are prefixed, and a pixel row's four sub-rows counted, a 128-bit load at a time.
  const size_t subRows = size_t(4 * pixelRows);
  const int bandStart = 4 * ex.firstPixelRow - ex.phaseY;
  const unsigned limit = unsigned(64 * words - 1);
  unsigned outside = 0;
  for (int i = 0; i < edgeCount_; ++i) {
    Active a;
    if (!StartWalk(edges_[size_t(i)], ex.yLo, ex.yHi, phaseX, a)) continue;
    uint64_t* w = bits + (a.row - bandStart);
    float x = a.x;
    for (int r = a.row; r <= a.last; ++r, ++w) {
      // RoundCrossing for values this small.
      const unsigned q = unsigned(static_cast<int>(x + std::copysign(0.5f, x)) - qBase);
      outside |= unsigned(q > limit);
      const unsigned b = std::min(q, limit);
      w[(b >> 6) * subRows] ^= uint64_t(1) << (b & 63);
      x += a.slope;
    }
  }
#if defined(__SSE2__) && defined(__x86_64__)
  __m128i oddRows = _mm_setzero_si128();
  for (size_t r = 0; r < subRows; r += 2) {
    __m128i carry = _mm_setzero_si128();
    for (size_t k = r; k < total; k += subRows) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + k));
      v = _mm_xor_si128(v, _mm_slli_epi64(v, 1));
      v = _mm_xor_si128(v, _mm_slli_epi64(v, 2));
      v = _mm_xor_si128(v, _mm_slli_epi64(v, 4));
      v = _mm_xor_si128(v, _mm_slli_epi64(v, 8));
      v = _mm_xor_si128(v, _mm_slli_epi64(v, 16));
      v = _mm_xor_si128(v, _mm_slli_epi64(v, 32));
      v = _mm_xor_si128(v, carry);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(bits + k), v);
      // Each lane's top bit over the whole lane.
      carry = _mm_shuffle_epi32(_mm_srai_epi32(v, 31), _MM_SHUFFLE(3, 3, 1, 1));
    }
    oddRows = _mm_or_si128(oddRows, carry);
  }
  const bool odd = _mm_movemask_epi8(oddRows) != 0;
#else
  uint64_t oddRows = 0;
  for (size_t r = 0; r < subRows; ++r) {
    uint64_t carry = 0;
    for (size_t k = r; k < total; k += subRows) {
      uint64_t v = bits[k];
      v ^= v << 1;
      v ^= v << 2;
      v ^= v << 4;
      v ^= v << 8;
      v ^= v << 16;
      v ^= v << 32;
      v ^= carry;
      bits[k] = v;
      carry = uint64_t(0) - (v >> 63);
    }
    oddRows |= carry;
  }
  const bool odd = oddRows != 0;
#endif
  if (odd || outside) return false;

  // Covered sub-samples per pixel, 16 pixels a word, after eight zero bytes for the first pixel's
  // left neighbour.
  const int cells = 16 * words;
  if (pixelCounts_.size() < size_t(cells) + 8) pixelCounts_.assign(size_t(cells) + 8, 0);
  uint8_t* const counts = pixelCounts_.data() + 8;
  const int pixelBase = qBase >> 2;
  // Blending into a locked target goes straight from the counts when the slot's ramp is one colour
  // whose alpha is (full alpha * count) >> 4, as SetColor builds it.
  const TColor32* const ramp = slotRamps_[slot];
  const uint32_t rgb = ramp[0].argb & 0xFFFFFFu, fullAlpha = ramp[15].argb >> 24;
  bool direct = target_ && pixels_ && !copyMode;
  for (uint32_t c = 1; c <= 16 && direct; ++c) direct = ramp[c - 1].argb == (rgb | ((fullAlpha * c) >> 4) << 24);
  for (int pixelRow = ex.firstPixelRow; pixelRow <= ex.lastPixelRow; ++pixelRow) {
    const uint64_t* sub = bits + size_t(4 * (pixelRow - ex.firstPixelRow));
    // Bits per nibble (0..4), two sub-rows summed per nibble (0..8), then even and odd pixels
    // apart in bytes (0..16).
#if defined(__SSE2__) && defined(__x86_64__)
    for (int k = 0; k < words; ++k, sub += subRows) {
      auto nibbles = [](__m128i v) {
        v = _mm_sub_epi8(v, _mm_and_si128(_mm_srli_epi64(v, 1), _mm_set1_epi8(0x55)));
        return _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x33)), _mm_and_si128(_mm_srli_epi64(v, 2), _mm_set1_epi8(0x33)));
      };
      // Lanes: sub-rows 0 + 2 and 1 + 3.
      const __m128i sum = _mm_add_epi8(nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sub))),
                                       nibbles(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sub + 2))));
      const __m128i m = _mm_set1_epi8(0x0F);
      __m128i even = _mm_and_si128(sum, m), oddPixels = _mm_and_si128(_mm_srli_epi64(sum, 4), m);
      even = _mm_add_epi8(even, _mm_srli_si128(even, 8));
      oddPixels = _mm_add_epi8(oddPixels, _mm_srli_si128(oddPixels, 8));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(counts + 16 * k), _mm_unpacklo_epi8(even, oddPixels));
    }
#else
    for (int k = 0; k < words; ++k, sub += subRows) {
      auto nibbles = [](uint64_t v) {
        v -= (v >> 1) & 0x5555555555555555u;
        return (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
      };
      const uint64_t s01 = nibbles(sub[0]) + nibbles(sub[1]), s23 = nibbles(sub[2]) + nibbles(sub[3]);
      constexpr uint64_t m = 0x0F0F0F0F0F0F0F0Fu;
      const uint64_t even = (s01 & m) + (s23 & m), oddPixels = ((s01 >> 4) & m) + ((s23 >> 4) & m);
      for (int j = 0; j < 8; ++j) {
        counts[16 * k + 2 * j] = uint8_t(even >> (8 * j));
        counts[16 * k + 2 * j + 1] = uint8_t(oddPixels >> (8 * j));
      }
    }
#endif
    // Spans are the runs of one non-zero count: a change is a byte unlike its left neighbour.
    RowOutput out(*this, pixelRow);
    uint32_t* const pixels = out.pixels;
    if (direct) out.pixels = nullptr;
    uint8_t count = 0;
    int start = 0, first = -1;
    auto change = [&](int at) {
      if (count) out.Add(pixelBase + start, pixelBase + at, count - 1, slot);
      first = first < 0 ? at : first;
      start = at;
      count = counts[at];
    };
#if defined(__SSE2__) && defined(__x86_64__)
    for (int i = 0; i < cells; i += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i));
      const __m128i left = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counts + i - 1));
      for (unsigned bits16 = ~unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(here, left))) & 0xFFFFu; bits16;
           bits16 &= bits16 - 1)
        change(i + std::countr_zero(bits16));
    }
#else
    for (int i = 0; i < cells; i += 8) {
      uint64_t here, left;
      std::memcpy(&here, counts + i, sizeof here);
      std::memcpy(&left, counts + i - 1, sizeof left);
      for (uint64_t word = NonZeroBytes(here ^ left); word; word &= word - 1) change(i + (std::countr_zero(word) >> 3));
    }
#endif
    const int end = count ? cells : start;  // past the last covered pixel
    if (count) out.Add(pixelBase + start, pixelBase + cells, count - 1, slot);
    if (direct && pixels && first >= 0) {
      const int offset = out.xBase + pixelBase;
      BlendCounts(pixels, offset, counts, std::max(first, -offset), std::min(end, out.width - offset), rgb, fullAlpha);
    }
  }
  return true;
}

// Into the locked target the span is written at once; on the screen it becomes two vertices of
// the line-list batch, placed by the calibrated offsets.
inline void TQvMiniVecDraw::OutputSpan(int x0, int x1, int row, TColor32 colour) {
  if (target_) {
    if (pixels_) WritePixels(x0, x1, row, colour);
    return;
  }
  PushSpanVertices(float(x0) + offsetX0_, float(x1) + offsetX1_, float(row) + offsetY_, colour);
}

void TQvMiniVecDraw::PushSpanVertices(float x0, float x1, float y, TColor32 colour) {
  TLitVertex* v = batch_ + vertexCount_;
  v[0].x = x0;
  v[0].y = y;
  v[0].diffuse = colour;
  v[1].x = x1;
  v[1].y = y;
  v[1].diffuse = colour;
  vertexCount_ += 2;
  if (vertexCount_ >= batchSize_) Flush();
}

inline void TQvMiniVecDraw::EnsureWriteBlock() {
  if (writeRecords_) return;
  if (size_t(writeBlock_) >= spanBlocks_.size()) spanBlocks_.push_back(std::make_unique<SpanBlock>());
  writeRecords_ = spanBlocks_[size_t(writeBlock_)]->records;
}

inline void TQvMiniVecDraw::SetWriteIndex(int index) {
  writeIndex_ = index;
  if (writeIndex_ == kSpanBlockRecords) {
    ++writeBlock_;
    writeIndex_ = 0;
    writeRecords_ = nullptr;
  }
}

// Field by field: a record put together on the stack and copied whole stalls on its narrow parts.
inline void TQvMiniVecDraw::Store(Span& r, int x0, int x1, int y, int level, int slot) {
  r.x0 = int16_t(x0);
  r.x1 = int16_t(x1);
  r.y = int16_t(y);
  r.level = uint8_t(level);
  r.slot = uint8_t(slot);
}

inline void TQvMiniVecDraw::Record(const Span& s) {
  EnsureWriteBlock();
  Store(writeRecords_[writeIndex_], s.x0, s.x1, s.y, s.level, s.slot);
  SetWriteIndex(writeIndex_ + 1);
}

void TQvMiniVecDraw::ReplaySpans(const CacheEntry& entry) {
  int block = entry.block, index = entry.index;
  const int base = originX_ + penPixelX_;
  const int row = originY_ + penPixelY_;
  for (;;) {
    const Span& s = spanBlocks_[size_t(block)]->records[index];
    if (s.level == kEndOfGlyph) return;
    ++stats_.spans;
    OutputSpan(base + s.x0, base + s.x1, row + s.y, slotRamps_[s.slot][s.level]);
    if (++index == kSpanBlockRecords) {
      ++block;
      index = 0;
    }
  }
}

void TQvMiniVecDraw::ClearCache() {
  std::fill(cacheHeads_.begin(), cacheHeads_.end(), -1);
  cacheEntries_.clear();
  // The blocks stay allocated (at most the limit's worth) and are written again from the first.
  writeBlock_ = writeIndex_ = 0;
  writeRecords_ = nullptr;
}

// ---- output ----

void TQvMiniVecDraw::Flush() {
  const int count = vertexCount_;
  vertexCount_ = 0;
  if (count == 0) return;
  if (target_) return;  // spans for a target never wait in the batch
  if (TRenderer* r = TRenderer::Peek()) r->DrawVertices(2, TVertexArray::CreateTransformedLit(batch_, count));
}

// One span into the locked pixels: rows outside are skipped, x is cut to the width.
inline void TQvMiniVecDraw::WritePixels(int x0, int x1, int row, TColor32 colour) {
  if (row < 0 || row >= height_) return;
  WriteRun(pixels_ + size_t(row) * size_t(pitch_), std::max(x0, 0), std::min(x1, width_), colour.argb, copyMode);
}

// ---- calibration ----

// One run of quarter pixels x0..x1 on quarter row y, in the run ramp of colour 0, without the
// coverage rows: the probes see exactly the spans they ask for.
void TQvMiniVecDraw::DrawRun(int x0, int x1, int y) {
  const int s = x0 >> 2, e = x1 >> 2, a = x0 & 3, b = x1 & 3;
  const int row = (y >> 2) + originY_;
  auto span = [&](int from, int to, int entry) { OutputSpan(originX_ + from, originX_ + to, row, runRamps_[0][entry]); };
  if (s == e) {
    span(s, s + 1, b - a);
    return;
  }
  int from = s, entry = 3 - a;
  for (int px = s + 1; px <= e; ++px) {
    const int next = px == e ? b : 3;
    if (next != entry) {
      span(from, px, entry);
      from = px;
      entry = next;
    }
  }
  span(from, e + 1, entry);
}

void TQvMiniVecDraw::Calibrate() {
  for (;;) {
    RunCalibration();
    if (!calibrationRetry_) return;
  }
}

void TQvMiniVecDraw::RunCalibration() {
  calibrationRetry_ = false;
  ++stats_.calibrations;
  constexpr int kProbes = 128;
  TRenderer* renderer = TRenderer::Peek();
  std::shared_ptr<TTexture> canvas = renderer ? TTexture::CreateBlank(800, 512, false) : nullptr;
  EndText();
  bool drawn = false;
  if (canvas && renderer->BeginRenderTarget(canvas, 0)) {
    renderer->FillRect(TRect(0, 0, 800, 4), TColor(0, 0, 0, 1), nullptr);
    const bool began = renderer->Begin2d();
    SetColor(0, TColor(1, 1, 1, 1), 1.0f);
    BeginText(0, 0, nullptr);
    for (int m = 0; m < kProbes; ++m) {
      SetPixelOffsets((m >> 3) & 3, m & 7, m >> 5);
      DrawRun(4 + 16 * m, 7 + 16 * m, 4);
      DrawRun(8 + 16 * m, 11 + 16 * m, 8);
    }
    Flush();
    if (began) renderer->End2d();
    renderer->EndRenderTarget();
    drawn = true;
  }
  int failures = kProbes, best = -1;
  uint32_t bestSum = 0;
  if (drawn) {
    target_ = canvas;
    if (LockTarget()) {
      failures = 0;
      for (int m = 0; m < kProbes; ++m) {
        const int p = 1 + 4 * m;
        const uint32_t on[2] = {ReadPixel(p, 1).argb, ReadPixel(p + 1, 2).argb};
        const uint32_t off[6] = {ReadPixel(p - 1, 1).argb, ReadPixel(p + 1, 1).argb, ReadPixel(p, 0).argb,
                                 ReadPixel(p, 2).argb,     ReadPixel(p + 2, 2).argb, ReadPixel(p + 1, 3).argb};
        const bool anyOff = std::any_of(off, off + 6, [](uint32_t v) { return v != 0; });
        if (!anyOff && on[0] == 0 && on[1] == 0) {
          ++failures;
          continue;
        }
        if (anyOff || on[0] == 0 || on[1] == 0) continue;
        if (on[0] + on[1] >= bestSum) {
          bestSum = on[0] + on[1];
          best = m;
        }
      }
      UnlockTarget();
    }
    target_.reset();
  }
  if (best >= 0) {
    SetPixelOffsets((best >> 3) & 3, best & 7, best >> 5);
    return;
  }
  SetPixelOffsets(1, 1, 1);
  if (failures > 75 && batchSize_ != kFallbackBatch) {
    batchSize_ = kFallbackBatch;
    calibrationRetry_ = true;
  }
}
