// A UTF-8 text with markup laid out into lines of styled runs inside a box. Horizontal positions
// are accumulated in quarter pixels and rounded to pixels only where items and lines store them.
#pragma once
#include <memory>
#include <vector>

#include "base/TRect.h"
#include "base/TVec.h"
#include "base/str.h"

class TVecFont;
class TMarkupState;
class TTexture;
class TQvMiniVecDraw;
class TFontCache;
struct TPoint;

// A run of one style.
struct TTextItem {
  TTextItem() = default;
  // Takes the style at the current markup state; with a default font the run uses it and keeps
  // the face's font as fallback.
  TTextItem(const TMarkupState& markup, int start, TVecFont* defaultFont, TFontCache& cache);

  TVecFont* font = nullptr;
  TVecFont* fallbackFont = nullptr;
  float scale = 0;  // quarter pixels per font unit
  int size = 0;
  int baseline = 0;  // quarter pixels
  TColor colour;
  bool bold = false, italic = false, underline = false, cursor = false;
  int start = 0, end = -2;  // byte offsets, end inclusive; start - 1 for an empty run, -2 while open
  int x = 0, right = 0;     // pixels from the line start
  str linkId;
  TColor linkColour;
  float outlineSize = 0;
  TColor outlineColour;
  int tab = 0;  // quarter pixels, 0 = none
};

struct TTextLine {
  int height = 0;    // pixels
  int baseline = 0;  // quarter pixels from the line top
  int x = 0;
  float fx = 0;
  std::vector<TTextItem> items;
};

class TTextLayout {
 public:
  // Layout flags, also the script constants.
  enum : int {
    kHAlignLeft = 0,
    kHAlignCenter = 1,
    kHAlignRight = 2,
    kVAlignTop = 0,
    kVAlignCenter = 4,
    kVAlignBottom = 8
  };

  TTextLayout();
  ~TTextLayout();
  TTextLayout(const TTextLayout&) = delete;
  TTextLayout& operator=(const TTextLayout&) = delete;

  static TTextLayout* Create(const str& text, int boxWidth, int boxHeight, int flags, const char* fontName,
                             int fontSize, const TColor& colour);
  static void Delete(TTextLayout* layout);

  void SetText(const str& text);
  void SetFont(const char* fontName);
  void SetColor(const TColor& colour);
  void SetRotation(float degrees, int originX, int originY);
  void SetScroll(float firstLine) { scroll = firstLine; }
  // Lays the text out again for a new box width.
  void SetWrapWidth(int width);
  // Glyph pixels replace the target's colour and alpha (text rendered into a fresh texture).
  void SetCopyMode() { copyMode = true; }

  void GetBounds(TRect& out, float scale) const;
  str GetLinkAt(const TPoint& point, int lineSpacing) const;
  // True when the hovered link changed; no point clears it.
  bool UpdateHoverLink(const TPoint* point, int lineSpacing);
  int GetLastPageLine(float scale, int lineSpacing) const;
  int GetLineCount() const { return int(lines.size()); }
  const str& GetFontName() const { return fontName; }

  // An empty target draws on the screen. Nothing is drawn for a negative scale; a negative
  // available height is unlimited.
  void Draw(float x, float y, int availableHeight, float scale, int lineSpacing, float opacity,
            std::shared_ptr<TTexture> target = nullptr);
  void DrawInRect(const TRect& rect, float scale, int lineSpacing, float opacity,
                  std::shared_ptr<TTexture> target = nullptr);

  str text;
  std::unique_ptr<TMarkupState> markup;
  int minX = 0;
  int top = 0;
  int totalHeight = 0;
  int boxWidth = 0, boxHeight = 0;
  float cos = 1, sin = 0;
  int rotationOriginX = 0, rotationOriginY = 0;
  bool copyMode = false;
  std::vector<std::shared_ptr<TTextLine>> lines;
  str fontName = "__DEFAULT";
  int fontSize = 0;
  TColor colour;
  float scroll = 0;
  float verticalOffset = 0;
  str hoverLink;
  int flags = 0;
  bool textSpriteRender = false;

 private:
  void Layout();
  int FirstDrawnLine() const;
};

// The caret and underline: a filled rectangle in whole font units drawn at the pen (quarter
// pixels) with the rasteriser's current scale.
void DrawPathRect(int top, int bottom, int left, int right, TQvMiniVecDraw& draw, float penX, float penY);
