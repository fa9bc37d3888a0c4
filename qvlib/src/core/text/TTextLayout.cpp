/*
 * Lays out marked-up text into lines of items, then draws those items through the shared vector
 * rasteriser. Layout walks the text once and lets the markup state consume tags. It starts a new
 * item whenever a tag, a font fallback or a wrap closes the current one, measures in quarter
 * pixels, and stores each line's height, baseline and alignment offsets. Draw replays the stored
 * items, setting colours, stroke widths, scale and rotation on the rasteriser before each outline,
 * and ends the run once. The query methods read the laid-out lines from the first line the scroll
 * position shows.
 */
#include "text/TTextLayout.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "app/TPlatform.h"
#include "app/TPlatformImpl.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TRenderer.h"
#include "text/TFontCache.h"
#include "text/TMarkupState.h"
#include "text/TQvMiniVecDraw.h"
#include "text/TVecFont.h"
#include "text/mvec.h"
#include "ui/TWindow.h"

namespace {

// Quarter pixels to whole pixels: round half away from zero, then toward zero.
int QuarterToPixels(float quarters) { return int(std::lround(quarters)) / 4; }

// One character at p (NUL-terminated): its code and byte length. A damaged sequence reads as one
// byte with a code no font has; nothing past the NUL is read.
struct Char {
  unsigned code;
  int length;
};
// The lead byte sets the length and the mask 0x7F >> len keeps its payload bits. For example C3
// A9: len 2, 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 = 0xE9. A lead byte from 0x80 to 0xBF gives len 0
// and is rejected.
Char DecodeChar(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned b = p[0];
  if (b < 0x80) return {b, 1};
  int len = b >= 0xF0 && b < 0xF8 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  if (len == 0) return {0xFFFFFFFFu, 1};
  unsigned v = b & (0x7Fu >> len);
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return {0xFFFFFFFFu, 1};
    v = v << 6 | (p[i] & 0x3Fu);
  }
  return {v, len};
}

// The character at pos: a backslash takes the next one literally. Returns the code and moves pos
// past it.
unsigned ReadChar(const char* text, int length, int& pos) {
  // A backslash as the last character has nothing to escape, so it is read as itself.
  if (text[pos] == '\\' && pos + 1 < length) ++pos;
  const Char c = DecodeChar(text + pos);
  pos += c.length;
  return c.code;
}

// Gives quarter pixels per font unit. With a body of 1,000 units and size 20, the result is the
// body fraction times 0.08.
float ItemScale(const TVecFont* font, int size) {
  if (!font) return 0;
  const float body = font->GetAscent() + font->GetDescent();
  // A font without a body (no glyphs, or flat ones) takes no room rather than an infinite one.
  return body > 0 ? TVecFont::GetBodyFraction() * float(size) * 4.0f / body : 0.0f;
}

// Null when the platform or its implementation is absent; Draw then returns without drawing.
TQvMiniVecDraw* VectorDraw() {
  TPlatform* p = TPlatform::Get();
  return p && p->GetImpl() ? p->GetImpl()->mVectorDraw : nullptr;
}

}  // namespace

// With a default font, the item draws in it and keeps the markup's face as fallbackFont, so that
// Layout can switch back as soon as the face has a glyph.
TTextItem::TTextItem(const TMarkupState& markup, int start_, TVecFont* defaultFont, TFontCache& cache)
    : start(start_) {
  const TMarkupFont& entry = markup.CurrentFont();
  TVecFont* face = cache.Get(entry.face);
  if (defaultFont) {
    font = defaultFont;
    fallbackFont = face;
  } else {
    font = face;
  }
  size = entry.size;
  scale = ItemScale(font, size);
  // The baseline is in quarter pixels, because scale is quarter pixels per font unit; the
  // fractional part is truncated.
  if (font) baseline = int((font->GetPadding(true) + font->GetAscent()) * scale);
  colour = entry.colour;
  bold = markup.bold;
  italic = markup.italic;
  underline = markup.underline;
  linkId = markup.linkId;
  linkColour = markup.linkColour;
  outlineSize = markup.outlineSize;
  outlineColour = markup.outlineColour;
}

TTextLayout::TTextLayout() : markup(std::make_unique<TMarkupState>()) {
  textSpriteRender = GetConfig(ConfigKeyName(kCfgTextSpriteRender)).ToInt() > 0;
}

TTextLayout::~TTextLayout() = default;

// The caller owns the result and frees it with Delete. The layout is computed before the method
// returns.
TTextLayout* TTextLayout::Create(const str& text, int boxWidth, int boxHeight, int flags, const char* fontName,
                                 int fontSize, const TColor& colour) {
  auto* layout = new TTextLayout();
  layout->flags = flags;
  layout->fontName = fontName && *fontName ? str(fontName) : str(TFontCache::kBuiltinName);
  layout->fontSize = fontSize;
  layout->colour = colour;
  layout->boxWidth = boxWidth;
  layout->boxHeight = boxHeight;
  layout->text = text;
  layout->Layout();
  return layout;
}

void TTextLayout::Delete(TTextLayout* layout) { delete layout; }

// Like the font, colour and wrap-width setters, this lays out again only when the value actually
// changes.
void TTextLayout::SetText(const str& t) {
  if (t == text) return;
  text = t;
  Layout();
}

void TTextLayout::SetFont(const char* name) {
  const str n = name && *name ? str(name) : str(TFontCache::kBuiltinName);
  if (n == fontName) return;
  fontName = n;
  Layout();
}

void TTextLayout::SetColor(const TColor& c) {
  if (c == colour) return;
  colour = c;
  Layout();
}

void TTextLayout::SetWrapWidth(int width) {
  if (width == boxWidth) return;
  boxWidth = width;
  Layout();
}

// Angles within 0.0001 of no rotation, such as 360 degrees, snap to exactly cos 1 and sin 0, so
// Draw's sin != 0 test skips the rotation. This setter always lays out again.
void TTextLayout::SetRotation(float degrees, int originX, int originY) {
  const double radians = double(degrees) * M_PI / 180.0;
  cos = float(std::cos(radians));
  sin = float(std::sin(radians));
  if (std::fabs(cos - 1.0f) < 0.0001f && std::fabs(sin) < 0.0001f) {
    cos = 1;
    sin = 0;
  }
  rotationOriginX = originX;
  rotationOriginY = originY;
  Layout();
}

void TTextLayout::Layout() {
  lines.clear();
  minX = INT_MAX;
  totalHeight = 0;
  markup->Reset();
  markup->fonts[0].face = fontName;
  markup->fonts[0].size = fontSize;
  markup->fonts[0].colour = colour;
  TFontCache& cache = TFontCache::Current();
  // The face for characters the markup's face lacks.
  TVecFont* defaultFont = cache.Get(TFontCache::kDefaultFile);
  bool useDefault = false;
  // Set by an align tag and used from the next line on; an align tag always ends the current line.
  int alignOverride = TMarkupState::kAlignDefault;

  const char* t = text.CStr();
  const int length = text.Length();
  int pos = 0;
  while (pos < length) {
    auto line = std::make_shared<TTextLine>();
    float pen = 0;
    // When a glyph's xmax passes its advance, the pen moves to xmax and the negative difference is
    // paid back before the next glyph. For example, advance 500, xmax 560 and scale 0.05 move the
    // pen by 28 and set carry to -3.
    float carry = 0;  // advance owed by the previous glyph
    bool firstGlyph = true;
    bool italicState = false;
    int pad = 0;
    bool lineBreak = false;
    bool alignTag = false;
    float bearing = 0, firstOutline = 0, currentOutline = 0;
    int charsOnLine = 0;
    // The last space of the line: where it starts and ends, the pen before it and the state to
    // resume from, so that tags after it are not applied twice when the line breaks there.
    int spaceStart = -1, spaceEnd = -1;
    float spacePen = 0;
    bool spaceUseDefault = false;
    std::unique_ptr<TMarkupState> spaceMarkup;

    while (!lineBreak && pos < length) {
      // Each item snapshots the markup as it stands here; useDefault decides whether the default
      // font draws it.
      TTextItem item(*markup, pos, useDefault ? defaultFont : nullptr, cache);
      item.x = QuarterToPixels(pen);
      if (item.italic != italicState) {
        // Entering italic adds a third of the scaled descent and leaving it adds a third of the
        // ascent; Draw repeats the same shift so that the pens agree.
        if (item.font) pen += item.scale / 3 * (italicState ? item.font->GetAscent() : item.font->GetDescent());
        italicState = item.italic;
      }
      int glyphs = 0;
      // An end of -2 marks the item as open. Each closing branch sets end, and the tag branch also
      // leaves pos on the next unread byte.
      while (item.end == -2 && pos < length) {
        if (t[pos] == '<') {
          TMarkupTag tag;
          // A '<' that HandleTag rejects falls through and is measured as an ordinary character.
          if (markup->HandleTag(t + pos, tag)) {
            // Cursors and tag line breaks count as glyphs so that the item keeps its size and
            // baseline.
            if (tag.cursor) {
              ++glyphs;
              item.cursor = true;
            }
            if (tag.lineBreak) {
              ++glyphs;
              lineBreak = true;
              pad = std::max(pad, tag.pad);
            }
            if (tag.alignChanged) {
              lineBreak = true;
              alignTag = true;
            }
            if (tag.tabPosition) {
              pen = float(tag.tabPosition);
              item.tab = tag.tabPosition;
            }
            item.end = pos - 1;
            pos += tag.consumed;
            continue;
          }
        }
        const int charStart = pos;
        // Saved so that a character wrapped to the next line leaves the pen, carry and bearing as
        // if it had never been read.
        const float penBefore = pen, carryBefore = carry, bearingBefore = bearing;
        const bool firstGlyphBefore = firstGlyph;
        const unsigned code = ReadChar(t, length, pos);
        ++glyphs;
        ++charsOnLine;
        if (code == '\n') {
          item.end = pos - 1;
          lineBreak = true;
          break;
        }
        if (code == ' ') {
          spaceStart = charStart;
          spaceEnd = pos;
          spacePen = pen;
          spaceUseDefault = useDefault;
          // A full copy of the markup, restored on a break at this space so that tags after it are
          // applied again on the next line and not twice.
          spaceMarkup = std::make_unique<TMarkupState>(*markup);
        }
        // With no font the character takes no width but still counts toward the wrap test.
        if (!item.font) {
          LogPrintf("ERROR: FONT missing in text when attempting to render string %s.", t);
        } else if (item.fallbackFont && item.fallbackFont != item.font && item.fallbackFont->FindGlyph(code) >= 0) {
          // Back to the face: the next item reads the character again.
          item.end = charStart - 1;
          pos = charStart;
          --glyphs;
          --charsOnLine;
          useDefault = false;
          break;
        } else if (const int g = item.font->FindGlyph(code); g < 0) {
          // If neither font has the glyph, the character takes no width and stays in the item.
          if (!item.fallbackFont && defaultFont && defaultFont != item.font && defaultFont->FindGlyph(code) >= 0) {
            item.end = charStart - 1;
            pos = charStart;
            --glyphs;
            --charsOnLine;
            useDefault = true;
            break;
          }
        } else {
          pen += carry;
          const float advance = item.font->GetAdvance(g), xmax = item.font->GetXMax(g);
          if (advance < xmax) {
            pen += xmax * item.scale;
            carry = (advance - xmax) * item.scale;
          } else {
            pen += advance * item.scale;
            carry = 0;
          }
          if (firstGlyph) {
            // Shifts the pen so the first glyph's ink starts 4 quarters, one pixel, in. For
            // example, xmin -20 at scale 0.1 gives a bearing of 6.
            bearing = 4 - item.font->GetXMin(g) * item.scale;
            pen += bearing;
            firstOutline = item.outlineSize;
            firstGlyph = false;
          }
        }
        currentOutline = item.outlineSize;
        // All terms are in quarter pixels: both outline widths plus one pixel, plus the pen. With
        // boxWidth 100 and no outlines, the line breaks once lround(4 + pen) exceeds 400.
        if (std::lround((firstOutline + 1 + currentOutline) * 4 + pen) > long(boxWidth) * 4) {
          lineBreak = true;
          // A space at pen 0 gives no break point.
          if (spaceStart >= 0 && spacePen != 0) {
            // Break at the space, which the break consumes.
            pen = spacePen;
            pos = spaceEnd;
            useDefault = spaceUseDefault;
            *markup = *spaceMarkup;
            auto& items = line->items;
            // Items that began after the space are dropped and read again on the next line. Items
            // that reached past it end just before it, and the space itself is skipped via
            // spaceEnd.
            items.erase(std::remove_if(items.begin(), items.end(),
                                       [&](const TTextItem& i) { return i.start > spaceStart; }),
                        items.end());
            for (TTextItem& i : items) {
              if (i.end >= spaceStart) {
                i.end = spaceStart - 1;
                i.right = QuarterToPixels(spacePen);
              }
            }
            // If the current item began after the space, its range becomes empty and zero glyphs
            // give it no height.
            item.end = item.start > spaceStart ? item.start - 1 : spaceStart - 1;
            if (item.start > spaceStart) glyphs = 0;
          } else if (charsOnLine > 1 && !gLegacyLineWrap) {
            // The character opens the next line, from its first byte (an escaping backslash
            // included).
            pos = charStart;
            pen = penBefore;
            carry = carryBefore;
            bearing = bearingBefore;
            firstGlyph = firstGlyphBefore;
            item.end = charStart - 1;
            if (item.end < item.start) glyphs = 0;
          } else {
            item.end = pos - 1;
          }
          break;
        }
        // Closes the item at the last byte when the text runs out.
        if (pos >= length) item.end = length - 1;
      }
      if (item.end == -2) item.end = pos - 1;
      item.right = QuarterToPixels(pen);
      // An item of tags alone adds neither height nor baseline to its line.
      if (glyphs == 0) {
        item.size = 0;
        item.baseline = 0;
      }
      line->items.push_back(std::move(item));
    }

    for (const TTextItem& i : line->items) {
      line->height = std::max(line->height, i.size);
      line->baseline = std::max(line->baseline, i.baseline);
    }
    // pad is the largest pad of the line's break tags.
    line->height += pad;
    int align = alignOverride;
    if (align == TMarkupState::kAlignDefault)
      align = flags & kHAlignCenter ? TMarkupState::kAlignCentre
              : flags & kHAlignRight ? TMarkupState::kAlignRight
                                     : TMarkupState::kAlignLeft;
    // Line width in pixels. x is an unscaled position in the box, while fx is scaled by Draw, so
    // centring and right alignment shift by the scaled width.
    const int w = QuarterToPixels(pen);
    if (align == TMarkupState::kAlignCentre) {
      line->x = boxWidth / 2;
      line->fx = -float(w) / 2;
    } else if (align == TMarkupState::kAlignRight) {
      line->x = boxWidth - int(std::lround(currentOutline)) - 1;
      line->fx = -float(w);
    } else {
      line->x = int(std::lround(firstOutline));
      line->fx = 0;
    }
    // The bearing converts from quarters to pixels, and the half pixel centres the run on pixels.
    line->fx += bearing * 0.25f + 0.5f;
    // Read after the line closes, so the new alignment starts with the next line.
    if (alignTag) alignOverride = markup->CurrentAlign();
    minX = std::min(minX, line->x);
    totalHeight += line->height;
    lines.push_back(std::move(line));
  }
  if (flags & kVAlignCenter) {
    top = boxHeight / 2;
    verticalOffset = -float(totalHeight) / 2;
  } else if (flags & kVAlignBottom) {
    top = boxHeight;
    verticalOffset = -float(totalHeight);
  } else {
    top = 0;
    verticalOffset = 0;
  }
  // Without lines minX would stay INT_MAX.
  if (lines.empty()) minX = 0;
}

// The whole part of scroll picks the first line; Draw applies the fraction as a vertical shift.
int TTextLayout::FirstDrawnLine() const { return std::max(0, int(scroll)); }

// s scales the item positions and fx but not line.x, matching the run position in Draw. Left comes
// from each line's first item and right from its last item. With no items the bounds are 0 to 0.
void TTextLayout::GetBounds(TRect& out, float s) const {
  int left = INT_MAX, right = INT_MIN;
  for (size_t i = size_t(FirstDrawnLine()); i < lines.size(); ++i) {
    const TTextLine& line = *lines[i];
    if (line.items.empty()) continue;
    left = std::min(left, int(s * float(line.items.front().x) + float(line.x) + s * line.fx));
    right = std::max(right, int(s * float(line.items.back().right) + float(line.x) + s * line.fx));
  }
  if (left == INT_MAX) left = right = 0;
  out.left = left;
  out.right = right;
  out.top = int(s * verticalOffset) + top;
  out.bottom = int(s * float(totalHeight) + float(out.top));
}

// The point's y is matched from lineSpacing above each line top down to the line's bottom, and the
// first item whose x range holds it is returned. With no match the result is an empty str.
str TTextLayout::GetLinkAt(const TPoint& point, int lineSpacing) const {
  float y = float(top) + verticalOffset;
  const float px = float(point.x), py = float(point.y);
  for (size_t i = size_t(FirstDrawnLine()); i < lines.size(); ++i) {
    const TTextLine& line = *lines[i];
    if (y - float(lineSpacing) <= py && py < y + float(line.height)) {
      for (const TTextItem& item : line.items) {
        if (float(line.x + item.x) + line.fx <= px && px < float(line.x + item.right) + line.fx) return item.linkId;
      }
    }
    y += float(line.height + lineSpacing);
  }
  return str();
}

// Returns true only when the hovered link changes.
bool TTextLayout::UpdateHoverLink(const TPoint* point, int lineSpacing) {
  const str link = point ? GetLinkAt(*point, lineSpacing) : str();
  if (link == hoverLink) return false;
  hoverLink = link;
  return true;
}

// Sums the scaled line heights from the last line upward and returns the first line of the last
// page. For example, boxHeight 100, s 1, spacing 0 and three lines of 40 overflow at i = 0, giving
// 1. The result is 0 when everything fits.
int TTextLayout::GetLastPageLine(float s, int lineSpacing) const {
  float sum = 0;
  for (int i = int(lines.size()) - 1; i >= 0; --i) {
    sum += s * float(lineSpacing + lines[size_t(i)]->height);
    if (sum > float(boxHeight)) return i + 1;
  }
  return 0;
}

// A closed rectangle path that returns to its first corner. It lives in a local buffer whose
// address can repeat with other bytes, so it is drawn uncached.
void DrawPathRect(int top, int bottom, int left, int right, TQvMiniVecDraw& draw, float penX, float penY) {
  std::vector<uint8_t> path;
  path.reserve(32);
  mvec::OutlineWriter w(path);
  // Coordinates saturate at the int16 range instead of wrapping.
  const auto v = [](int units) { return int16_t(std::clamp(units * int(mvec::kUnitDivisor), -32768, 32767)); };
  w.Byte(mvec::kFill);
  w.Byte(1);
  w.Point(mvec::kMoveTo, v(left), v(top));
  w.Point(mvec::kLineTo, v(right), v(top));
  w.Point(mvec::kLineTo, v(right), v(bottom));
  w.Point(mvec::kLineTo, v(left), v(bottom));
  w.Point(mvec::kLineTo, v(left), v(top));
  w.Byte(mvec::kEnd);
  draw.DrawOutline(path.data(), int(std::lround(penX)), int(penY), false);
}

void TTextLayout::DrawInRect(const TRect& rect, float scale, int lineSpacing, float opacity,
                             std::shared_ptr<TTexture> target) {
  Draw(float(rect.left), float(rect.top), rect.bottom - rect.top, scale, lineSpacing, opacity, std::move(target));
}

// Screen drawing adds the viewport origin and the display scale; a texture target is drawn at the
// given coordinates with scale 1.
void TTextLayout::Draw(float x, float y, int availableHeight, float scale, int lineSpacing, float opacity,
                       std::shared_ptr<TTexture> target) {
  // A zero scale would draw nothing and divides the text-sprite line top.
  if (!(scale > 0)) return;
  TQvMiniVecDraw* draw = VectorDraw();
  if (!draw) return;
  float originX = x, originY = y;
  float displayScale = 1;
  bool scaled = false;
  if (!target) {
    if (TRenderer* renderer = TRenderer::Get()) {
      int viewport[4] = {};
      renderer->GetViewport(viewport);
      originX += float(viewport[0]);
      originY += float(viewport[1]);
    }
    TPlatform* platform = TPlatform::Get();
    if (platform && platform->GetImpl()) scaled = platform->GetImpl()->GetScale(&displayScale);
  }
  if (!scaled) displayScale = 1;
  const float effective = scale * displayScale;
  draw->copyMode = copyMode;
  draw->cosine = cos;
  draw->sine = sin;

  // With textSpriteRender, lineTop is kept in unscaled units, with top divided by scale, and
  // scaled when tested.
  float lineTop = textSpriteRender ? verticalOffset + float(top) / scale : scale * verticalOffset + float(top);
  const size_t first = size_t(FirstDrawnLine());
  // The fractional part of scroll moves the text up by that fraction of fontSize.
  originY -= scale * (scroll - float(int(scroll))) * float(fontSize);
  const float baseX = scaled ? std::floor(originX * displayScale + 0.5f) : originX;
  const float baseY = scaled ? std::floor(originY * displayScale + 0.5f) : originY;

  for (size_t li = first; li < lines.size(); ++li) {
    const TTextLine& line = *lines[li];
    float penX = 0, penY = 0;
    bool previousItalic = false;
    for (const TTextItem& item : line.items) {
      // The bottom of the line as drawn. Once it is above 0 or below availableHeight, the rest of
      // this line's items are skipped; a negative availableHeight means no limit.
      const float visible =
          textSpriteRender ? scale * (lineTop + float(fontSize)) : float(line.height) * scale + lineTop;
      if (visible < 0 || (availableHeight >= 0 && visible > float(availableHeight))) break;
      TVecFont* font = item.font;
      if (!font) continue;
      draw->italic = item.italic;
      draw->strokeWidth[0] = draw->strokeWidth[1] = 0;
      const bool hovered = !hoverLink.IsEmpty() && hoverLink == item.linkId;
      const TColor& fill = hovered ? item.linkColour : item.colour;
      const bool outlined = item.outlineSize != 0;
      // The outline stroke takes colour 255. With bold it also takes the wider half-width, and the
      // bold stroke moves to 254 drawn in the fill colour.
      if (outlined) {
        draw->strokeWidth[0] = item.outlineSize;
        draw->SetColor(255, item.outlineColour, opacity);
      }
      if (item.bold || font->IsBold()) {
        // For example, size 20, scale 1 and a bold factor of 1 give a half-width of 0.25 pixel.
        const float boldWidth = float(item.size) * scale * 0.0125f * font->GetBoldFactor();
        draw->SetColor(outlined ? 254 : 255, fill, opacity);
        if (outlined) {
          draw->strokeWidth[0] = item.outlineSize + boldWidth;
          draw->strokeWidth[1] = boldWidth;
        } else {
          draw->strokeWidth[0] = boldWidth;
        }
      }
      if (scaled) {
        draw->strokeWidth[0] *= displayScale;
        draw->strokeWidth[1] *= displayScale;
      }
      // The line origin, rotated about the rotation origin when there is a rotation.
      float runX = scale * line.fx + float(line.x);
      float runY = scale * (float(line.baseline) / 4 + lineTop);
      if (sin != 0) {
        const float dx = runX - float(rotationOriginX), dy = runY - float(rotationOriginY);
        runX = float(rotationOriginX) + dx * cos - dy * sin;
        runY = float(rotationOriginY) + dx * sin + dy * cos;
      }
      draw->BeginText(baseX + displayScale * runX, baseY + displayScale * runY, target);
      draw->SetColor(1, fill, opacity);
      if (item.italic != previousItalic) {
        const float shift = item.scale * effective / 3 * (previousItalic ? font->GetAscent() : font->GetDescent());
        penX += cos * shift;
        penY += sin * shift;
      }
      previousItalic = item.italic;

      const float itemPenX = penX, itemPenY = penY;
      float advanceSum = 0;
      const char* t = text.CStr();
      const int end = std::min(item.end + 1, text.Length());
      // Passing end as the length keeps a backslash at the item's end literal. A missing glyph
      // moves the pen by nothing, as in Layout.
      for (int pos = item.start; pos < end;) {
        const unsigned code = ReadChar(t, end, pos);
        const int g = font->FindGlyph(code);
        if (g < 0) continue;
        const float advance = font->GetAdvance(g);
        if (const uint8_t* outline = font->GetOutline(g)) {
          draw->scaleX = effective * item.scale;
          draw->scaleY = font->GetGlyphScale(g) * draw->scaleX;
          draw->DrawOutline(outline, int(std::lround(penX)), int(penY));
        }
        penX += cos * advance * item.scale * effective;
        penY += sin * advance * item.scale * effective;
        advanceSum += advance;
      }
      // The pen jumps to the tab position along the rotated baseline, measured from the line
      // start.
      if (item.tab) {
        penX = cos * float(item.tab);
        penY = sin * float(item.tab);
      }
      if (item.cursor) {
        // scaleX 1 keeps the cursor bar's width independent of the font size; its height runs from
        // ascent to descent.
        draw->scaleX = 1;
        draw->scaleY = item.scale * effective;
        DrawPathRect(int(std::lround(-font->GetAscent())), int(std::lround(font->GetDescent())), 0, 3, *draw, penX,
                     penY);
      }
      if (item.underline && advanceSum > 0) {
        draw->italic = false;
        draw->strokeWidth[0] = draw->strokeWidth[1] = 0;
        // The unit-wide rectangle stretched by the summed advances spans the item from its first
        // pen. Stroke and italic are off so that it stays a plain filled band.
        draw->scaleX = item.scale * effective * advanceSum;
        draw->scaleY = 1;
        DrawPathRect(8, 11, 0, 1, *draw, itemPenX, itemPenY);
      }
    }
    lineTop += float(line.height + lineSpacing);
  }
  // Finishes the run once, after every line.
  draw->EndText();
}
