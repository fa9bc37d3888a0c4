// A loaded MVC4 vector font (format: text/mvec.h): glyph lookup by code point, the metrics text
// layout works with and the outlines the rasteriser fills. Metrics are in font units.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class TVecFont {
 public:
  // Takes the whole file. Data that are not MVC4, or too short for their glyph records, give a
  // font without glyphs. A glyph whose outline lies outside the data or does not end properly keeps
  // its metrics but has no outline. Damage is logged once, with the name when one is given.
  explicit TVecFont(std::vector<uint8_t> data, const char* name = "");
  TVecFont(const TVecFont&) = delete;
  TVecFont& operator=(const TVecFont&) = delete;

  int GetGlyphCount() const { return glyphCount_; }
  // The glyph index of a code point, or -1.
  int FindGlyph(unsigned code) const;
  // The outline command stream, ending with the end command; null for an index out of range or a
  // damaged outline. GetOutlineSize gives its length in bytes (0 when there is none).
  const uint8_t* GetOutline(int glyph) const;
  size_t GetOutlineSize(int glyph) const;

  // 0 for an index out of range.
  float GetAdvance(int glyph) const { return Metric(glyph, kAdvance); }
  float GetXMin(int glyph) const { return Metric(glyph, kXMin); }
  float GetXMax(int glyph) const { return Metric(glyph, kXMax); }
  float GetYMin(int glyph) const { return Metric(glyph, kYMin); }
  float GetYMax(int glyph) const { return Metric(glyph, kYMax); }
  // The vertical squeeze that keeps the glyph inside the padded line box; 1 out of range.
  float GetGlyphScale(int glyph) const;

  float GetAscent() const { return ascent_; }
  float GetDescent() const { return descent_; }
  // A line of nominal size S is S high: the body (ascent + descent) takes 0.8 of it, with 0.15
  // above and 0.05 below.
  static float GetBodyFraction() { return 1.0f - kTopPadding - kBottomPadding; }
  float GetPadding(bool top) const;
  bool IsBold() const { return bold_; }
  float GetBoldFactor() const { return boldFactor_; }

 private:
  static constexpr float kTopPadding = 0.15f;
  static constexpr float kBottomPadding = 0.05f;
  // Byte offsets of the s16 metrics inside a record.
  enum Field { kXMin = 4, kXMax = 6, kYMin = 8, kYMax = 10, kAdvance = 12 };

  float Metric(int glyph, Field field) const;
  const uint8_t* Record(int glyph) const;
  bool InRange(int glyph) const { return glyph >= 0 && glyph < glyphCount_; }

  std::vector<uint8_t> data_;
  int glyphCount_ = 0;
  std::vector<unsigned> codes_;
  std::vector<float> glyphScales_;
  // Per glyph: offset and length of a checked outline; length 0 when it has none.
  std::vector<uint32_t> outlineOffsets_;
  std::vector<uint32_t> outlineSizes_;
  float ascent_ = 0;
  float descent_ = 0;
  bool bold_ = false;
  float boldFactor_ = 1.0f;
};
