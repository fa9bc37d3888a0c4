// The text window: formatted text (markup, font, colour, word wrap) inside its rectangle, whose
// link markup presses a named button of the dialog. The window type "Text", the base of text edit
// fields and the label of buttons.
#pragma once
#include "base/TVec.h"
#include "ui/TWindow.h"

class TTextLayout;

// Player or remote text made safe to show as markup: '<' and '\\' get a backslash, so a typed tag
// or link is shown as typed and does nothing.
str EscapeMarkup(const str& text);

class TText : public TWindow {
 public:
  explicit TText(bool cacheable);
  ~TText() override;

  const char* GetClassName() const override;
  bool IsKindOf(TClassId id) const override;
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  void ApplyScale(float scale, int unused) override;
  bool OnMouseDown(const TPoint& p) override;
  bool OnMouseUp(const TPoint& p) override;
  bool OnMouseMove(const TPoint& p) override;
  bool OnMouseLeave() override;
  virtual void SetText(const str& text);
  virtual str GetText() const;
  // Shows the markup on one line: text wider than the window, which would wrap and leave its line,
  // is drawn smaller until it fits.
  void SetTextOnOneLine(const str& markup);

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }
  static TText* Cast(TWindow* w) { return w && w->IsKindOf(ClassId()) ? static_cast<TText*>(w) : nullptr; }

  void SetColor(const TColor& colour);
  void GetTextBounds(TRect& out) const;
  void SetRotation(float angle, int originX, int originY);
  void SetOpacity(float opacity) { opacity_ = opacity; }
  void SetScale(float scale) { scale_ = scale; }
  // Null until Init made a window of non-zero size.
  TTextLayout* GetLayout() const { return layout_; }
  const str& GetPressedLink() const { return pressedLink_; }

  // A label as the table gives it, as shown: "#" marks a literal, numbers stay as they are, any
  // other label is looked up in the string table when translation is on.
  static str TranslateLabel(const str& label, bool translate);

 private:
  TTextLayout* layout_ = nullptr;
  float scale_ = 1.0f;
  float opacity_ = 1.0f;
  int padding_ = 0;  // line spacing, also the offset of link hit tests
  float scaleBias_ = 0.5f;
  str pressedLink_;
};
