/*
 * A text field whose first click or edit can wipe its initial text. Each inserted character plays
 * one of four typing sounds picked at random. The field works out how long the text will be once
 * an insert or a backspace is applied, and shows a named companion window in the parent modal only
 * while that length is not zero.
 */
#include "TCustomTextEdit.h"

#include <algorithm>

#include "sound/TSound.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowStyle.h"
#include "windowutil.h"

namespace {

// Registered up front so that GetSound can find each name AllowEdit formats. The formatted strings
// match these entries exactly.
const char* const kTypingSounds[] = {
    "audio/sfx/sfx_typing_01.ogg?group=1000", "audio/sfx/sfx_typing_02.ogg?group=1000",
    "audio/sfx/sfx_typing_03.ogg?group=1000", "audio/sfx/sfx_typing_04.ogg?group=1000", nullptr};

}  // namespace

TCustomTextEdit::TCustomTextEdit() { typingSounds_.AddAssets(kTypingSounds); }

TCustomTextEdit::~TCustomTextEdit() = default;

TClassId TCustomTextEdit::ClassId() {
  // The address of this per-class static is the class id. It is unique for each class and needs no
  // registry.
  static const char tag = 0;
  return &tag;
}

bool TCustomTextEdit::IsKindOf(TClassId id) const { return id == ClassId() || TTextEdit::IsKindOf(id); }

TWindow* TCustomTextEdit::Creator() { return new TCustomTextEdit(); }

void TCustomTextEdit::Init(const TWindowStyle& style) {
  // The style's "clearinitial" true leaves cleared_ false, so the first click or edit clears the
  // text. The default keeps the text.
  cleared_ = !style.GetBool("clearinitial", false);
  enableWindow_ = style.GetString("enablewindow", "");
  TTextEdit::Init(style);
}

void TCustomTextEdit::ClearInitialText() {
  cleared_ = true;
  SetText("");
}

bool TCustomTextEdit::OnMouseUp(const TPoint& p) {
  if (!cleared_) {
    ClearInitialText();
    // That first click is used up by clearing and is not passed on to the base field.
    return true;
  }
  return TTextEdit::OnMouseUp(p);
}

bool TCustomTextEdit::AllowEdit(int kind, int character) {
  if (!cleared_) ClearInitialText();
  if (!TTextEdit::AllowEdit(kind, character)) return false;
  const str text = GetText();
  if (kind == kInsert) {
    // The random real is scaled by 4 and 1 is added. For example, 0.6 gives 3 and so
    // "sfx_typing_03".
    const int i = static_cast<int>(random_.NextReal53() * 4) + 1;
    lastTypingSound_ = str::Format("audio/sfx/sfx_typing_%02d.ogg?group=1000", i);
    if (std::shared_ptr<TSound> sound = typingSounds_.GetSound(lastTypingSound_)) sound->Play(false);
    // The text is read before the insert, so its length plus one is the length after it. Only
    // whether that is zero matters here.
    UpdateCompanion(text.Length() + 1);
  } else if (kind == kMove && character == 8) {
    // A backspace takes the whole character before the caret, however many bytes it has.
    const int caret = static_cast<int>(GetCaret());
    // For example, with "aé" (3 bytes) and the caret at 3, the previous character is 2 bytes, so
    // the length after is 1. With the caret at 0 nothing is removed.
    const int size = caret > 0 ? std::clamp(Utf8PrevCharSize(caret, text.CStr()), 1, caret) : 0;
    UpdateCompanion(std::max(0, text.Length() - size));
  }
  return true;
}

void TCustomTextEdit::UpdateCompanion(int lengthAfter) {
  // No "enablewindow" in the style means no companion to update.
  if (enableWindow_.IsEmpty()) return;
  TModalWindow* modal = GetParentModal();
  // The companion is searched for in the whole parent modal, not only among this field's siblings.
  TWindow* companion = modal ? modal->FindChild(enableWindow_, -1) : nullptr;
  if (!companion) return;
  SetWindowShown(companion, lengthAfter != 0);
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
}
