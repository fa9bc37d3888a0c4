/*
 * Parses inline markup tags and applies them to a layout's state. HandleTag copies the tag into a
 * fixed buffer with names lower-cased and spaces outside quotes dropped. It then matches the name
 * by prefix in a fixed order and reads quoted attributes with GetAttribute. Each tag either
 * changes the state (styles, link, outline, the font and alignment stacks) or reports in the
 * TMarkupTag what the layout must do. The stack tops count pushes past capacity, so that pops stay
 * paired, but only the first kStackSize entries are stored.
 */
#include "text/TMarkupState.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

using Buffer = char[TMarkupState::kTagBufferSize];

// An optional sign, then decimal digits; anything else reads as 0. Clamped to the int range.
int ParseInt(const char* s) {
  bool negative = *s == '-';
  if (*s == '-' || *s == '+') ++s;
  long long v = 0;
  // Capping v at 2^32 each step keeps long digit strings from overflowing. For example,
  // "-99999999999" ends at -2^32 and clamps to INT_MIN.
  for (; *s >= '0' && *s <= '9'; ++s) v = std::min<long long>(v * 10 + (*s - '0'), 1LL << 32);
  if (negative) v = -v;
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

float Channel(uint32_t v, int shift) { return static_cast<float>((v >> shift) & 0xFF) / 255.0f; }

// "#RRGGBB" or "RRGGBB" (the '#' is optional); with allowAlpha, exactly eight digits are RRGGBBAA.
// Other lengths keep the low 24 bits as RRGGBB with full alpha.
TColor ParseColour(const char* s, bool allowAlpha) {
  if (*s == '#') ++s;
  uint32_t v = 0;
  int digits = 0;
  // Digits past eight shift the first ones out of 32 bits. "123456789" keeps 0x23456789, whose low
  // 24 bits give the colour 0x456789.
  for (int d; (d = HexDigit(s[digits])) >= 0; ++digits) v = (v << 4) | static_cast<uint32_t>(d);
  // For example, "#FF000080" with alpha gives red at alpha 128/255, while "FF0000" gives red at
  // full alpha.
  if (allowAlpha && digits == 8) return TColor(Channel(v, 24), Channel(v, 16), Channel(v, 8), Channel(v, 0));
  return TColor(Channel(v, 16), Channel(v, 8), Channel(v, 0), 1.0f);
}

}  // namespace

TMarkupState::TMarkupState() { Reset(); }

void TMarkupState::Reset() {
  fontTop = 0;
  bold = italic = underline = false;
  // The bottom entry holds the layout's own alignment, and pushes store above it.
  alignStack[0] = kAlignDefault;
  alignTop = 0;
  linkId = str();
  linkColour = TColor();
  outlineSize = 0;
  outlineColour = TColor();
}

int TMarkupState::NormaliseTag(const char* text, Buffer& buffer) {
  // The buffer is emptied first, so a failed call leaves an empty tag.
  buffer[0] = '\0';
  if (text == nullptr || text[0] != '<') return 0;
  bool value = false, quoted = false;
  int copied = 0;
  for (int i = 0;; ++i) {
    const char c = text[i];
    // A tag cut off by the end of the text is no tag.
    if (c == '\0') {
      buffer[0] = '\0';
      return 0;
    }
    if (c == '=') value = true;
    if (c == ' ') value = false;
    // Either quote kind toggles quoting. For example, <Font Face="A B"> becomes <fontface="A b">:
    // the space ends the value, so B is lower-cased, and the space is kept because it is quoted.
    if (c == '"' || c == '\'') quoted = !quoted;
    // Values keep their case up to their first space; names are lower-cased.
    if (c != ' ' || quoted)
      buffer[copied++] = value ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // A tag longer than the buffer is cut at kTagBufferSize - 1 characters, and only the bytes
    // read up to there count as consumed.
    if (c == '>' || copied == kTagBufferSize - 1) {
      buffer[copied] = '\0';
      return i + 1;
    }
  }
}

bool TMarkupState::TagIs(const char* tag, const char* name) {
  // This is a prefix test only, so the order of the tests in HandleTag decides between names that
  // share a start.
  return tag[0] == '<' && std::strncmp(tag + 1, name, std::strlen(name)) == 0;
}

bool TMarkupState::GetAttribute(const char* tag, const char* name, Buffer& value) {
  value[0] = '\0';
  // The first occurrence anywhere in the tag counts, even inside the tag's name or another
  // attribute's value.
  const char* at = std::strstr(tag, name);
  if (at == nullptr) return false;
  at += std::strlen(name);
  // The value runs from the first double quote after the name (else the first single quote) to the
  // next double quote (else the next single quote).
  const char* open = std::strchr(at, '"');
  if (open == nullptr) open = std::strchr(at, '\'');
  if (open == nullptr) return false;
  const char* start = open + 1;
  const char* end = std::strchr(start, '"');
  if (end == nullptr) end = std::strchr(start, '\'');
  if (end == nullptr) return false;
  // A longer value is cut to kTagBufferSize - 1 bytes.
  size_t n = std::min<size_t>(static_cast<size_t>(end - start), kTagBufferSize - 1);
  std::memcpy(value, start, n);
  value[n] = '\0';
  return true;
}

void TMarkupState::PushAlign(int alignment) {
  // The top keeps counting past the stack (up to INT_MAX), so each pop matches its push. Entries
  // above kStackSize - 1 are not stored, and CurrentAlign reads the deepest stored one.
  if (alignTop < INT_MAX) ++alignTop;
  if (alignTop < kStackSize) alignStack[alignTop] = alignment;
}

void TMarkupState::PopAlign() {
  // A pop with nothing pushed leaves the layout's own alignment in force.
  if (alignTop > 0) --alignTop;
}

void TMarkupState::PushFont(const char* tag) {
  if (fontTop < INT_MAX) ++fontTop;
  // Past the stack no entry is written, but the raised count lets the matching /font return to the
  // right level.
  if (fontTop >= kStackSize) return;
  TMarkupFont& font = fonts[fontTop];
  // The new entry starts as a copy of the one below, so only the attributes the tag gives change.
  font = fonts[fontTop - 1];
  Buffer value;
  if (GetAttribute(tag, "size", value)) font.size = ParseInt(value);
  if (GetAttribute(tag, "color", value)) font.colour = ParseColour(value, true);
  if (GetAttribute(tag, "face", value)) font.face = value;
}

bool TMarkupState::HandleTag(const char* text, TMarkupTag& out) {
  out = TMarkupTag();
  Buffer tag, value;
  out.consumed = NormaliseTag(text, tag);
  if (out.consumed == 0) return false;

  // The first name the tag starts with decides, so "br" is no bold and "bold" is "b".
  if (TagIs(tag, "br")) {
    out.lineBreak = true;
    if (GetAttribute(tag, "pad", value)) out.pad = ParseInt(value);
  } else if (TagIs(tag, "/p")) {
    out.lineBreak = true;
  } else if (TagIs(tag, "a")) {
    if (GetAttribute(tag, "id", value)) linkId = value;
    // Without a colour attribute, the link takes the current font's colour.
    linkColour = GetAttribute(tag, "color", value) ? ParseColour(value, false) : CurrentFont().colour;
  } else if (TagIs(tag, "/a")) {
    linkId = str();
    linkColour = CurrentFont().colour;
  } else if (TagIs(tag, "b")) {
    bold = true;
  } else if (TagIs(tag, "/b")) {
    bold = false;
  } else if (TagIs(tag, "i")) {
    italic = true;
  } else if (TagIs(tag, "/i")) {
    italic = false;
  } else if (TagIs(tag, "u")) {
    underline = true;
  } else if (TagIs(tag, "/u")) {
    underline = false;
  } else if (TagIs(tag, "cursor")) {
    out.cursor = true;
  } else if (TagIs(tag, "center")) {
    PushAlign(kAlignCentre);
    out.alignChanged = true;
  } else if (TagIs(tag, "/center") || TagIs(tag, "/left") || TagIs(tag, "/right")) {
    PopAlign();
    out.alignChanged = true;
  } else if (TagIs(tag, "left")) {
    PushAlign(kAlignLeft);
    out.alignChanged = true;
  } else if (TagIs(tag, "right")) {
    PushAlign(kAlignRight);
    out.alignChanged = true;
  } else if (TagIs(tag, "font")) {
    PushFont(tag);
  } else if (TagIs(tag, "/font")) {
    if (fontTop > 0) --fontTop;
  } else if (TagIs(tag, "outline")) {
    if (GetAttribute(tag, "color", value)) outlineColour = ParseColour(value, false);
    // The size defaults to 2 when the tag gives none.
    outlineSize = GetAttribute(tag, "size", value) ? static_cast<float>(ParseInt(value)) : 2.0f;
  } else if (TagIs(tag, "/outline")) {
    outlineSize = 0;
    outlineColour = TColor();
  } else if (TagIs(tag, "tab")) {
    if (GetAttribute(tag, "pos", value))
      out.tabPosition = static_cast<int>(std::clamp<long long>(4LL * ParseInt(value), INT_MIN, INT_MAX));
  }
  // A tag with no known name is still consumed, with nothing changed.
  return true;
}
