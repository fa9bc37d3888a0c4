/*
 * Walks outlines command by command using each command's operand size, and writes header, records
 * and outlines in the order the reader expects.
 */
#include "text/mvec.h"

namespace mvec {

int CommandSize(uint8_t command) {
  switch (command) {
    case kLayer:
    case kEnd:
      return 1;
    case kFill:
    case kSecondColour:
      return 2;
    case kPaletteColour:
      return 4;
    case kMoveTo:
    case kLineTo:
      return 5;
    case kCurveTo:
      return 9;
    default:
      return 0;
  }
}

size_t OutlineLength(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at < size) {
    int n = CommandSize(data[at]);
    // An unknown byte, or a command whose operands would run past size, rejects the whole outline
    // rather than giving a partial length.
    if (n == 0 || static_cast<size_t>(n) > size - at) return 0;
    if (data[at] == kEnd) return at + 1;
    at += static_cast<size_t>(n);
  }
  return 0;
}

namespace {
void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v & 0xFF));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>((v >> (8 * i)) & 0xFF));
}
}  // namespace

std::vector<uint8_t> Write(const std::vector<Glyph>& glyphs) {
  std::vector<uint8_t> out(kMagic, kMagic + 4);
  PutU16(out, static_cast<uint16_t>(glyphs.size()));
  out.resize(kHeaderSize, 0);
  // Outlines follow the record table back to back, so each offset is the table end plus all
  // earlier outline lengths; two glyphs with outlines of 10 and 5 bytes get offsets 48 and 58.
  size_t offset = kHeaderSize + kRecordSize * glyphs.size();
  for (const Glyph& g : glyphs) {
    PutU32(out, g.code);
    for (int16_t v : {g.xmin, g.xmax, g.ymin, g.ymax, g.advance}) PutU16(out, static_cast<uint16_t>(v));
    PutU32(out, static_cast<uint32_t>(offset));
    offset += g.outline.size();
  }
  for (const Glyph& g : glyphs) out.insert(out.end(), g.outline.begin(), g.outline.end());
  return out;
}

}  // namespace mvec
