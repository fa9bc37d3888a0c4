// The MVC4 vector font file: layout constants, the outline command set, a walker that checks one
// outline against the bytes it has, and a writer. Kept free of other engine code so that the font
// tool, which runs before the engine library exists, can compile it too.
//
// File: "MVC4", u16 glyph count N, 6 unused bytes, N records of 18 bytes sorted by code point,
// then the outlines. Record: u32 code, s16 xmin, xmax, ymin, ymax, advance, u32 outline offset
// from the start of the file. Metrics and coordinates are 1/128 font unit, y pointing down.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace mvec {

constexpr char kMagic[4] = {'M', 'V', 'C', '4'};
constexpr size_t kHeaderSize = 12;
constexpr size_t kRecordSize = 18;
constexpr int kMaxGlyphs = 65535;
// Stored values are this many per font unit.
constexpr float kUnitDivisor = 128.0f;

enum Command : uint8_t {
  kLayer = 1,
  kFill = 2,
  kSecondColour = 3,
  kMoveTo = 4,
  kLineTo = 5,
  kCurveTo = 6,
  kPaletteColour = 7,
  kEnd = 8,
};

// Bytes of a command with its operands; 0 for a byte that is no command.
int CommandSize(uint8_t command);

// Walks the outline at data[0..size): the length in bytes including the end command, or 0 when
// the stream runs past size or holds a byte that is no command.
size_t OutlineLength(const uint8_t* data, size_t size);

inline uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t GetS16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

struct Glyph {
  uint32_t code = 0;
  int16_t xmin = 0, xmax = 0, ymin = 0, ymax = 0, advance = 0;
  std::vector<uint8_t> outline;  // command stream, normally ending with kEnd
};

// Appends commands to an outline.
class OutlineWriter {
 public:
  explicit OutlineWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Byte(uint8_t b) { out_.push_back(b); }
  void Point(Command c, int16_t x, int16_t y) {
    out_.push_back(c);
    S16(x);
    S16(y);
  }
  void S16(int16_t v) {
    out_.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xFF));
    out_.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }

 private:
  std::vector<uint8_t>& out_;
};

// The whole file for glyphs already sorted by code point; outlines are stored in record order.
std::vector<uint8_t> Write(const std::vector<Glyph>& glyphs);

}  // namespace mvec
