/*
 * Draws formatted text in a window through a TTextLayout that Init builds from the style table:
 * font face, size and colour, label, layout flags, padding and an optional rotation. The setters
 * forward to that layout and ask the window manager to redraw only when what is shown changes. The
 * layout stays null until Init meets a window of non-zero size, and each method other than the
 * destructor tests it before use. A press on link markup is remembered, and a release over the
 * same link runs the button of that name in the enclosing modal window.
 */
#include "ui/TText.h"

#include <cstring>
#include <memory>
#include <string>

#include "app/TPlatform.h"
#include "base/log.h"
#include "files/TStringTable.h"
#include "scripting/TLuaObjectWrapper.h"
#include "text/TTextLayout.h"
#include "ui/TBegin2dScope.h"
#include "ui/TButton.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "ui/TWindowStyle.h"

namespace {
// Only its address matters: it serves as TText's class id, distinct from every other class's tag.
char gTextTag;

void InvalidateManager() {
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
}

bool TranslateLabelsOn() {
  TWindowManager* wm = GetWindowManager();
  TWindowScript* script = wm ? wm->GetScript() : nullptr;
  return script && script->GetTranslateLabels();
}
}  // namespace

// Copies byte by byte up to the first NUL: a<b becomes a\<b, and a\b becomes a\\b.
str EscapeMarkup(const str& text) {
  std::string out;
  for (const char* p = text.CStr(); *p; ++p) {
    if (*p == '<' || *p == '\\') out += '\\';
    out += *p;
  }
  return str(out.c_str());
}

// A cacheable window carries kWindowTargetPass, the flag DrawTree's pass 1 looks for.
TText::TText(bool cacheable) {
  if (cacheable) AddFixedFlags(kWindowTargetPass);
}

TText::~TText() { TTextLayout::Delete(layout_); }

const char* TText::GetClassName() const { return "TText"; }
bool TText::IsKindOf(TClassId id) const { return id == ClassId() || id == TWindow::ClassId(); }
TClassId TText::ClassId() { return &gTextTag; }
TWindow* TText::Creator() { return new TText(false); }

// Worked cases: "#Play" gives "Play" untranslated; "12", "3.5" and even "1.2.3" pass through, as
// strspn covers the whole string; with no platform or string table the label comes back as given.
str TText::TranslateLabel(const str& label, bool translate) {
  if (!translate || label.IsEmpty()) return label;
  const char* s = label.CStr();
  if (s[0] == '#') return label.Substr(1);
  if (std::strspn(s, "0123456789.") == std::strlen(s)) return label;
  TPlatform* p = TPlatform::Get();
  TStringTable* strings = p ? p->GetStringTable() : nullptr;
  return strings ? strings->GetString(label) : label;
}

// The font table holds face, size and colour at numeric keys 1, 2 and 3, each falling back to the
// default above it; "flags" falls back to "defflags", then 0. Only a font table giving size 0 gets
// 12.
void TText::Init(const TWindowStyle& style) {
  str face = "__DEFAULT";
  int size = 16;
  TColor colour(0, 1, 0, 1);
  if (std::unique_ptr<TLuaTable> font{style.GetTable("font")}; font && font->IsTable()) {
    face = font->GetString(1.0, face);
    size = static_cast<int>(font->GetNumber(2.0, size));
    colour = font->GetColor(3.0, colour);
  }
  if (size == 0) size = 12;
  const str name = style.GetString("name", "");
  const str label = style.GetString("label", "");
  const str text = TranslateLabel(label, TranslateLabelsOn());
  const int flags = style.GetInt("flags", style.GetInt("defflags", 0));
  const int padding = style.GetInt("padding", 0);
  const float rotation = static_cast<float>(style.GetNumber("rotation", 0.0));
  int originX = style.GetInt("rotationOriginX", 0);
  int originY = style.GetInt("rotationOriginY", 0);
  const int rotationAlign = style.GetInt("rotationAlign", 0);

  TWindow::Init(style);
  const int w = GetWidth(), h = GetHeight();
  // Returns before the layout is touched, so a first Init of zero size leaves it null and the text
  // methods do nothing.
  if (w == 0 || h == 0) {
    LogPrintf("ERROR: Attempting to create text window of size(0,0): named '%s', label '%s'", name.CStr(),
              label.CStr());
    return;
  }
  padding_ = padding;
  TTextLayout::Delete(layout_);
  layout_ = TTextLayout::Create(str(), w, h, flags, face.CStr(), size, colour);
  SetSize(w, h);
  SetText(text);
  if (rotation != 0.0f) {
    TWindow* parent = GetParent();
    const bool hasParent = parent != nullptr;
    int ownW = w, ownH = h;
    // An origin given negative counts from the parent's far edge, with alignment bits too; one
    // that only the alignment offset makes negative stays where it is.
    const bool nearX = originX >= 0, nearY = originY >= 0;
    // Worked case: originX -10, no alignment bits, parent width 200: nearX is false, so
    // ResolveAxis counts it from the far edge and the origin becomes 190. The resolved widths left
    // in ownW and ownH are not used.
    TWindow::ResolveAxis(originX, ownW, hasParent ? parent->GetWidth() : 0, hasParent, rotationAlign & 1,
                         rotationAlign & 2, nearX);
    TWindow::ResolveAxis(originY, ownH, hasParent ? parent->GetHeight() : 0, hasParent, rotationAlign & 4,
                         rotationAlign & 8, nearY);
    SetRotation(rotation, originX, originY);
  }
}

void TText::SetText(const str& text) {
  if (!layout_ || text == layout_->text) return;
  // Also from empty: the first character typed into an empty field must show at once.
  InvalidateManager();
  layout_->SetText(text);
}

void TText::SetTextOnOneLine(const str& markup) {
  if (!layout_) return;
  // Laid out again at every size, but the screen is redrawn only when what it shows changed.
  const str before = layout_->text;
  layout_->SetText(markup);
  // Worked case: font size 16 and markup that wraps to three lines is laid out at 15, 14 and so
  // on, stopping at the first size that fits on one line; if none does, the size-1 attempt is what
  // remains.
  for (int size = layout_->fontSize - 1; size > 0 && layout_->GetLineCount() > 1; --size)
    layout_->SetText(str::Format("<font size='%d'>", size) + markup + "</font>");
  if (layout_->text != before) InvalidateManager();
}

str TText::GetText() const { return layout_ ? layout_->text : str(); }

void TText::SetColor(const TColor& colour) {
  if (!layout_ || colour == layout_->colour) return;
  layout_->SetColor(colour);
  InvalidateManager();
}

void TText::GetTextBounds(TRect& out) const {
  if (layout_)
    layout_->GetBounds(out, 1.0f);
  else
    out = TRect();
}

void TText::SetRotation(float angle, int originX, int originY) {
  if (layout_) layout_->SetRotation(angle, originX, originY);
}

void TText::ApplyScale(float scale, int) {
  if (!layout_) return;
  TRect bounds;
  layout_->GetBounds(bounds, 1.0f);
  // Unscaled bounds width plus scaleBias_, times scale, truncated: width 101 at scale 1.5 gives
  // (101 + 0.5) * 1.5 = 152.25, so 152. An unchanged width neither re-wraps nor redraws.
  const int wrap = static_cast<int>((scaleBias_ + static_cast<float>(bounds.Width())) * scale);
  if (wrap == layout_->boxWidth) return;
  layout_->SetWrapWidth(wrap);
  InvalidateManager();
}

void TText::Draw() {
  if (!layout_) return;
  TBegin2dScope scope;
  layout_->DrawInRect(TRect(0, 0, GetWidth(), GetHeight()), scale_, padding_, opacity_);
}

bool TText::OnMouseDown(const TPoint& p) {
  // Handled only over a link, so a press elsewhere goes on to other windows.
  pressedLink_ = layout_ ? layout_->GetLinkAt(p, padding_) : str();
  return !pressedLink_.IsEmpty();
}

// The pressed link is cleared first, so each press acts at most once. The release must land on the
// same link id, which names a window searched at any depth under the parent modal. The release
// counts as handled whenever a link was pressed, even if it lands elsewhere.
bool TText::OnMouseUp(const TPoint& p) {
  if (pressedLink_.IsEmpty()) return false;
  const str id = pressedLink_;
  pressedLink_ = str();
  if (layout_ && layout_->GetLinkAt(p, padding_) == id) {
    TModalWindow* modal = GetParentModal();
    TWindow* target = modal ? modal->FindChild(id, -1) : nullptr;
    if (TButton* button = TButton::Cast(target))
      button->DoCommand();
    else if (target)
      LogPrintf("ERROR: Command window %s not a derived class of TButton", id.CStr());
    else
      LogPrintf("ERROR: Command window %s not found", id.CStr());
  }
  return true;
}

bool TText::OnMouseMove(const TPoint& p) {
  // Handled only when UpdateHoverLink reports true; the window then registers with the manager's
  // TrackMouse, and OnMouseLeave calls UntrackMouse.
  if (!layout_ || !layout_->UpdateHoverLink(&p, padding_)) return false;
  InvalidateManager();
  if (TWindowManager* wm = GetWindowManager()) wm->TrackMouse(this);
  return true;
}

bool TText::OnMouseLeave() {
  if (layout_) {
    layout_->UpdateHoverLink(nullptr, padding_);
    InvalidateManager();
  }
  if (TWindowManager* wm = GetWindowManager()) wm->UntrackMouse(this);
  return true;
}
