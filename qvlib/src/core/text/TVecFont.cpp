/*
 * Parses an MVC4 font buffer that it owns. The constructor checks the header and the record table,
 * validates each glyph's outline once and stores its offset and length, then derives ascent,
 * descent and a per-glyph vertical squeeze from the metrics. Later lookups read records straight
 * from the buffer by index, so every accessor first checks the index against the glyph count,
 * which stays 0 when the header or table is rejected.
 */
#include "text/TVecFont.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/log.h"
#include "text/mvec.h"

namespace {
constexpr unsigned kAscentGlyph = 'W';
constexpr unsigned kIgnoredForDescent = '_';
constexpr unsigned kAsciiEnd = 128;
}  // namespace

TVecFont::TVecFont(std::vector<uint8_t> data, const char* name) : data_(std::move(data)) {
  const size_t size = data_.size();
  if (size < sizeof mvec::kMagic || std::memcmp(data_.data(), mvec::kMagic, sizeof mvec::kMagic) != 0) return;
  // Below the header size the count is forced to -1, so the check that follows rejects the data
  // and logs it.
  const int count = size < mvec::kHeaderSize ? -1 : mvec::GetU16(data_.data() + 4);
  if (count < 0 || size < mvec::kHeaderSize + mvec::kRecordSize * static_cast<size_t>(count)) {
    LogPrintf("Font %s is damaged: its glyph table runs past its %zu bytes", name, size);
    return;
  }
  glyphCount_ = count;
  codes_.resize(count);
  outlineOffsets_.assign(count, 0);
  outlineSizes_.assign(count, 0);
  int badOutlines = 0;
  for (int g = 0; g < count; ++g) {
    const uint8_t* r = Record(g);
    codes_[g] = mvec::GetU32(r);
    uint32_t offset = mvec::GetU32(r + 14);
    // An offset at or past the end gives length 0 without walking; length 0 leaves the glyph with
    // metrics only and counts it as damaged.
    size_t length = offset < size ? mvec::OutlineLength(data_.data() + offset, size - offset) : 0;
    if (length == 0) {
      ++badOutlines;
      continue;
    }
    outlineOffsets_[g] = offset;
    outlineSizes_[g] = static_cast<uint32_t>(length);
  }
  if (badOutlines > 0) LogPrintf("Font %s is damaged: %d glyph outlines are unusable", name, badOutlines);

  // The body of a line runs from the top of 'W' to the lowest descender of the ASCII glyphs; the
  // underscore sits below the line box on purpose. Without 'W' the tallest ASCII glyph stands in.
  int w = FindGlyph(kAscentGlyph);
  float descent = 0, tallest = 0;
  for (int g = 0; g < count; ++g) {
    if (codes_[g] >= kAsciiEnd) continue;
    // Y points down, so a negative ymin is height above the baseline and ymax is depth below it.
    tallest = std::max(tallest, -GetYMin(g));
    if (codes_[g] != kIgnoredForDescent) descent = std::max(descent, GetYMax(g));
  }
  ascent_ = w >= 0 ? -GetYMin(w) : tallest;
  descent_ = descent;

  const float topRoom = ascent_ + GetPadding(true);
  const float bottomRoom = descent_ + GetPadding(false);
  glyphScales_.assign(count, 1.0f);
  if (topRoom <= 0 || bottomRoom <= 0) return;
  for (int g = 0; g < count; ++g) {
    // Example: ascent 8 and descent 2 give top padding 1.875, so topRoom is 9.875; a glyph with
    // ymin -11.85 gives a = 1.2 and a scale of about 0.833.
    float a = -GetYMin(g) / topRoom;
    float b = GetYMax(g) / bottomRoom;
    if (a > 1 || b > 1) glyphScales_[g] = 1.0f / std::max(a, b);
  }
}

// Binary search, which works only because the records are sorted by code point.
int TVecFont::FindGlyph(unsigned code) const {
  int lo = 0, hi = glyphCount_ - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    if (codes_[mid] == code) return mid;
    if (code < codes_[mid])
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

const uint8_t* TVecFont::Record(int glyph) const {
  return data_.data() + mvec::kHeaderSize + mvec::kRecordSize * static_cast<size_t>(glyph);
}

const uint8_t* TVecFont::GetOutline(int glyph) const {
  if (!InRange(glyph) || outlineSizes_[glyph] == 0) return nullptr;
  return data_.data() + outlineOffsets_[glyph];
}

size_t TVecFont::GetOutlineSize(int glyph) const { return InRange(glyph) ? outlineSizes_[glyph] : 0; }

float TVecFont::Metric(int glyph, Field field) const {
  if (!InRange(glyph)) return 0;
  return mvec::GetS16(Record(glyph) + field) / mvec::kUnitDivisor;
}

float TVecFont::GetGlyphScale(int glyph) const { return InRange(glyph) ? glyphScales_[glyph] : 1.0f; }

float TVecFont::GetPadding(bool top) const {
  return (top ? kTopPadding : kBottomPadding) * (ascent_ + descent_) / GetBodyFraction();
}
