// Inline text markup: tags in angle brackets that switch styles, push fonts, open links, change the
// alignment of the following lines, break lines, set a tab stop, outline glyphs and place the caret.
// A text layout owns one state, resets it before each pass and hands it the text at every '<'.
#pragma once
#include "base/TVec.h"
#include "base/str.h"

// One entry of the font stack.
struct TMarkupFont {
  str face;  // a font file name or "__DEFAULT"
  int size = 0;  // pixels
  TColor colour;
};

// What one tag asks of the layout besides the state it changes. Every field is written by each
// HandleTag call.
struct TMarkupTag {
  int consumed = 0;  // bytes of the tag, '<' to '>'
  bool lineBreak = false;
  int pad = 0;  // extra pixels for the height of the line a break ends
  bool cursor = false;  // the caret stands here
  bool alignChanged = false;
  int tabPosition = 0;  // quarter pixels from the line start; 0 = no tab
};

class TMarkupState {
 public:
  static constexpr int kStackSize = 32;
  // A normalised tag holds at most kTagBufferSize - 1 characters and its terminator.
  static constexpr int kTagBufferSize = 128;
  // Alignments on the alignment stack; the layout's own alignment is kAlignDefault.
  enum : int { kAlignDefault = -1, kAlignLeft = 0, kAlignCentre = 1, kAlignRight = 2 };

  TMarkupState();
  void Reset();

  // Recognises and applies the tag at text (NUL-terminated, starting with '<'). False, with nothing
  // changed, when the text there is no complete tag and so reads as ordinary characters.
  bool HandleTag(const char* text, TMarkupTag& tag);

  // Copies the tag at text into buffer with names lower-cased and spaces between attributes
  // dropped; the bytes consumed, or 0 when text holds no complete tag.
  static int NormaliseTag(const char* text, char (&buffer)[kTagBufferSize]);
  // Whether the name of a normalised tag starts with name.
  static bool TagIs(const char* tag, const char* name);
  // The quoted value following the first occurrence of name in a normalised tag.
  static bool GetAttribute(const char* tag, const char* name, char (&value)[kTagBufferSize]);

  void PushAlign(int alignment);
  void PopAlign();

  // Nesting deeper than the stacks leaves the deepest stored entry in force.
  TMarkupFont& CurrentFont() { return fonts[Stored(fontTop)]; }
  const TMarkupFont& CurrentFont() const { return fonts[Stored(fontTop)]; }
  int CurrentAlign() const { return alignStack[Stored(alignTop)]; }

  TMarkupFont fonts[kStackSize];
  int fontTop = 0;
  bool bold = false, italic = false, underline = false;
  int alignStack[kStackSize] = {};
  int alignTop = 0;
  str linkId;
  TColor linkColour;
  float outlineSize = 0;
  TColor outlineColour;

 private:
  static int Stored(int top) { return top < kStackSize ? top : kStackSize - 1; }
  void PushFont(const char* tag);
};
