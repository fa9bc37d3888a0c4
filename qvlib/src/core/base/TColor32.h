// A colour packed into one 32-bit ARGB word: alpha 24-31, red 16-23, green 8-15, blue 0-7.
#pragma once
#include <cstdint>

#include "base/TVec.h"

struct TColor32 {
  uint32_t argb = 0;

  TColor32() = default;
  TColor32(uint32_t raw) : argb(raw) {}  // NOLINT: a raw word is a colour
  TColor32(int r, int g, int b, int a)
      : argb((static_cast<uint32_t>(a & 0xFF) << 24) | (static_cast<uint32_t>(r & 0xFF) << 16) |
             (static_cast<uint32_t>(g & 0xFF) << 8) | static_cast<uint32_t>(b & 0xFF)) {}
  // Channels times 255, truncated; expects 0..1 and neither clamps nor masks.
  explicit TColor32(const TColor& c);

  int GetAlpha() const { return static_cast<int>(argb >> 24); }
  int GetRed() const { return static_cast<int>((argb >> 16) & 0xFF); }
  int GetGreen() const { return static_cast<int>((argb >> 8) & 0xFF); }
  int GetBlue() const { return static_cast<int>(argb & 0xFF); }
  void SetAlpha(int v) { SetChannel(24, v); }
  void SetRed(int v) { SetChannel(16, v); }
  void SetGreen(int v) { SetChannel(8, v); }
  void SetBlue(int v) { SetChannel(0, v); }

  bool operator==(const TColor32& o) const { return argb == o.argb; }

 private:
  void SetChannel(int shift, int v) {
    argb = (argb & ~(0xFFu << shift)) | (static_cast<uint32_t>(v & 0xFF) << shift);
  }
};
