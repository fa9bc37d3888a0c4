#include "ui/TTextEdit.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "app/TPlatform.h"
#include "app/TPlatformEvent.h"
#include "scripting/TMessage.h"
#include "text/TFontCache.h"
#include "text/TTextLayout.h"
#include "text/TVecFont.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "ui/TWindowStyle.h"

namespace {
char gTextEditTag;
constexpr int kTextEditChanged = 7;
constexpr int kBlinkPeriodMs = 800;
constexpr int kCaretHiddenMs = 400;

constexpr int kShift = 1, kCtrl = 2, kAlt = 4, kExtended = 8;

unsigned Len(const str& s) { return static_cast<unsigned>(s.Length()); }

const unsigned char* Bytes(const str& s) { return reinterpret_cast<const unsigned char*>(s.CStr()); }

// One whole, well-formed UTF-8 character and nothing more. Overlong forms, surrogates and code
// points past U+10FFFF are refused: decoded leniently they would pass for other characters.
bool IsOneCharacter(const str& c) {
  const unsigned char* p = Bytes(c);
  const int n = Utf8SequenceLength(p);
  if (n == 0 || n != c.Length()) return false;
  if (n == 1) return p[0] < 0x80;
  for (int i = 1; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return false;
  // The lead byte bounds the second byte where the shortest form or the range is at stake.
  const unsigned lead = p[0], second = p[1];
  switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second < 0xA0;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second < 0x90;
    default: return lead >= 0xC2 && lead <= 0xF4;
  }
}

str Stars(int n) { return str(std::string(static_cast<size_t>(std::max(0, n)), '*').c_str()); }

// The first edit field below w (front children first), other than self.
TTextEdit* FindOtherEdit(TWindow* w, const TTextEdit* self) {
  for (TWindow* child : w->GetChildren()) {
    TTextEdit* edit = TTextEdit::Cast(child);
    if (edit && edit != self) return edit;
    if (TTextEdit* found = FindOtherEdit(child, self)) return found;
  }
  return nullptr;
}
}  // namespace

bool IsAsciiOnly(const str& text) {
  for (int i = 0; i < text.Length(); ++i) {
    const unsigned char b = Bytes(text)[i];
    if (b == 0 || b >= 192) return false;
  }
  return true;
}

TTextEdit::TTextEdit() : TText(false) {
  AddFixedFlags(kWindowFocusable);
  clock_.Reset();
  clock_.Start();
}

TTextEdit::~TTextEdit() { LeaveTabChain(); }

const char* TTextEdit::GetClassName() const { return "TTextEdit"; }
bool TTextEdit::IsKindOf(TClassId id) const { return id == ClassId() || TText::IsKindOf(id); }
TClassId TTextEdit::ClassId() { return &gTextEditTag; }
TWindow* TTextEdit::Creator() { return new TTextEdit(); }

bool TTextEdit::OnAttached() {
  JoinTabChain();
  return true;
}

void TTextEdit::Init(const TWindowStyle& style) {
  SetPassword(style.GetBool("password", false));
  maxLength_ = style.GetInt("length", 10);
  SetIgnore(style.GetString("ignore", ""));
  SetUtf8(style.GetBool("utf8", false));
  // The initial text of a field is never a string-table key.
  TWindowManager* wm = GetWindowManager();
  const bool translate = wm && wm->SetTranslateLabels(false);
  TText::Init(style);
  if (wm) wm->SetTranslateLabels(translate);
}

void TTextEdit::Draw() {
  JoinTabChain();
  TText::Draw();
}

bool TTextEdit::OnAnimTick() {
  Refresh();
  return true;
}

void TTextEdit::SetPassword(bool on) {
  password_ = on;
  Refresh();
}

void TTextEdit::SetText(const str& text) {
  text_ = text;
  caret_ = Len(text_);
  Refresh();
}

void TTextEdit::Refresh() {
  TWindowManager* wm = GetWindowManager();
  const bool focused = wm && wm->GetFocus() == this;
  // Player text is shown as typed, never read as markup; the whole of it and the caret stay in
  // sight, on the field's one line.
  // A password shows a star for each character, however many bytes it takes, and the caret
  // stands between the same characters there as in the text.
  const str shown = password_ ? Stars(Utf8Length(text_.CStr())) : text_;
  const unsigned shownCaret =
      password_ ? static_cast<unsigned>(Utf8Length(text_.Substr(0, static_cast<int>(caret_)).CStr())) : caret_;
  if (!focused) {
    SetTextOnOneLine(password_ ? shown : EscapeMarkup(shown));
    return;
  }
  const bool visible = clock_.GetTime() % kBlinkPeriodMs > kCaretHiddenMs;
  if (visible != caretShown_) {
    caretShown_ = visible;
    if (wm) wm->Invalidate();
  }
  if (!visible) {
    SetTextOnOneLine(password_ ? shown : EscapeMarkup(shown));
    return;
  }
  const str before = shown.Substr(0, static_cast<int>(shownCaret)), after = shown.Substr(shownCaret);
  const str display = (password_ ? before : EscapeMarkup(before)) + (editable_ ? "<cursor>" : "") +
                      (password_ ? after : EscapeMarkup(after));
  SetTextOnOneLine(display);
}

bool TTextEdit::IsFull(const str& text) const {
  return utf8_ ? Utf8Length(text.CStr()) >= maxLength_ : static_cast<int>(text.Length()) + 1 >= maxLength_;
}

bool TTextEdit::TakesCharacter(const str& ch) const {
  const unsigned char first = Bytes(ch)[0];
  if (first < 32) return false;
  if (first >= 128 && !password_ && !utf8_) return false;
  // Only whole characters go in: the caret then always stands between characters.
  return IsOneCharacter(ch);
}

bool TTextEdit::IsIgnored(const str& ch) const { return !ignore_.IsEmpty() && std::strstr(ignore_.CStr(), ch.CStr()); }

bool TTextEdit::FontLacks(unsigned codePoint) const {
  if (!GetLayout()) return false;
  TFontCache& cache = TFontCache::Current();
  TVecFont* font = cache.Get(GetLayout()->GetFontName());
  TVecFont* fallback = cache.Get(TFontCache::kDefaultFile);
  return font && font->FindGlyph(codePoint) < 0 && (!fallback || fallback->FindGlyph(codePoint) < 0);
}

bool TTextEdit::AllowEdit(int kind, int) {
  switch (kind) {
    case kInsert:
      if (utf8_ || !IsFull(text_)) return true;
      AllowEdit(kRefused, 0);
      return false;
    case kMove:
    case kPaste:
      return true;
    default:
      return false;
  }
}

bool TTextEdit::AllowEditCodePoint(int kind, unsigned codePoint) {
  if (kind == kInsert) {
    if ((utf8_ && IsFull(text_)) || FontLacks(codePoint)) {
      if (codePoint > 127)
        AllowEditCodePoint(kRefused, codePoint);
      else
        AllowEdit(kRefused, static_cast<int>(codePoint));
      return false;
    }
  }
  return AllowEdit(kind, codePoint < 128 ? static_cast<int>(codePoint) : ' ');
}

bool TTextEdit::AllowEditString(int kind, const str& character) {
  return AllowEditCodePoint(kind, static_cast<unsigned>(Utf8Decode(Bytes(character))));
}

void TTextEdit::PostChanged() {
  if (TWindowManager* wm = GetWindowManager()) wm->PostMessage(new TMessage(kTextEditChanged, GetName(), nullptr));
}

void TTextEdit::DeleteBackward() {
  if (caret_ == 0) return;
  unsigned n = static_cast<unsigned>(Utf8PrevCharSize(static_cast<int>(caret_), text_.CStr()));
  if (n > caret_ || n == 0) n = caret_ == 0 ? 0 : 1;
  text_ = text_.Substr(0, static_cast<int>(caret_ - n)) + text_.Substr(caret_);
  caret_ -= n;
  Refresh();
}

bool TTextEdit::OnChar(uint8_t c) {
  // Without Unicode mode a character beyond ASCII comes a byte at a time (the byte code page is
  // UTF-8): where such characters may go in, its bytes gather until it is whole.
  const bool gathers = editable_ && (utf8_ || password_);
  if (gathers && c >= 0xC0 && c < 0xF8) {
    partial_.assign(1, static_cast<char>(c));
    return true;
  }
  if (gathers && c >= 0x80 && c < 0xC0 && !partial_.empty()) {
    partial_ += static_cast<char>(c);
    const int whole = Utf8SequenceLength(reinterpret_cast<const unsigned char*>(partial_.data()));
    if (partial_.size() < static_cast<size_t>(whole)) return true;
    const str character(partial_.c_str());
    partial_.clear();
    return OnUnicodeChar(character);
  }
  partial_.clear();
  const char s[2] = {static_cast<char>(c), 0};
  return OnUnicodeChar(str(s));
}

bool TTextEdit::OnUnicodeChar(const str& ch) {
  if (!editable_ || ch.IsEmpty()) return false;
  const unsigned char first = Bytes(ch)[0];
  if (first == 8) {
    if (caret_ == 0) {
      AllowEdit(kRefused, 8);
      return false;
    }
    if (!AllowEdit(kMove, 8)) return false;
    DeleteBackward();
    PostChanged();
    return true;
  }
  if (first == 9) {
    if (AllowEdit(kTab, 9)) {
      PostChanged();
      return true;
    }
    if (tabRing_ && !tabRing_->empty()) {
      auto it = std::find(tabRing_->begin(), tabRing_->end(), this);
      if (it != tabRing_->end() && ++it == tabRing_->end()) it = tabRing_->begin();
      if (it != tabRing_->end())
        if (TWindowManager* wm = GetWindowManager()) wm->SetFocus(*it);
    }
    return false;
  }
  if (first == 13) {
    if (!AllowEdit(kEnter, 13)) return false;
    PostChanged();
    return true;
  }
  if (!TakesCharacter(ch)) return false;
  if (IsIgnored(ch)) {
    PostChanged();
    return true;
  }
  if (!AllowEditString(kInsert, ch)) return false;
  text_ = text_.Substr(0, static_cast<int>(caret_)) + ch + text_.Substr(caret_);
  caret_ += Len(ch);
  Refresh();
  PostChanged();
  return true;
}

bool TTextEdit::Paste() {
  if (!AllowEditCodePoint(kPaste, 0)) return false;
  TPlatform* platform = TPlatform::Get();
  const str clip = platform ? platform->GetClipboardText() : str();
  if (clip.IsEmpty()) return false;
  // What typing the clipboard's characters one by one into an empty field would leave, without
  // the filters hearing of each: the paste is one edit. A field that takes only ASCII drops the
  // other characters one by one, as it does when they are typed.
  str kept;
  const unsigned char* p = Bytes(clip);
  const size_t total = Len(clip);
  for (size_t i = 0; i < total && p[i] != 0 && !IsFull(kept);) {
    const size_t n = std::max<size_t>(1, std::min<size_t>(Utf8SequenceLength(p + i), total - i));
    const str c(reinterpret_cast<const char*>(p + i), static_cast<int>(n));
    if (!TakesCharacter(c)) {
      ++i;  // a broken sequence costs only its first byte
      continue;
    }
    i += n;
    if (!IsIgnored(c) && !FontLacks(static_cast<unsigned>(Utf8Decode(Bytes(c))))) kept += c;
  }
  SetText("");
  if (!kept.IsEmpty()) {
    AllowEditCodePoint(kInsert, 32);
    SetText(kept);
  }
  // Whoever follows the typing (a dialog's OK button, a "name taken" note) must hear of the new
  // text, even when nothing of the clipboard was kept.
  PostChanged();
  return true;
}

bool TTextEdit::OnKeyDown(uint8_t key, int modifiers) {
  JoinTabChain();
  const int8_t k = static_cast<int8_t>(key);
  if (k == kKeyLeft) {
    if (caret_ == 0) {
      AllowEdit(kRefused, 0);
      return true;
    }
    if (AllowEdit(kMove, 0)) {
      const unsigned n = static_cast<unsigned>(Utf8PrevCharSize(static_cast<int>(caret_), text_.CStr()));
      caret_ -= n > caret_ || n == 0 ? 1 : n;
      Refresh();
      return true;
    }
  } else if (k == kKeyRight) {
    if (caret_ >= Len(text_)) {
      AllowEdit(kRefused, 0);
      return true;
    }
    if (AllowEdit(kMove, 0)) {
      const unsigned n = static_cast<unsigned>(Utf8SequenceLength(Bytes(text_) + caret_));
      caret_ = std::min<unsigned>(caret_ + (n ? n : 1), Len(text_));
      Refresh();
      return true;
    }
  } else if (k == kKeyDelete) {
    if (caret_ >= Len(text_)) {
      AllowEdit(kRefused, 0);
      return true;
    }
    const unsigned n = std::min<unsigned>(static_cast<unsigned>(Utf8SequenceLength(Bytes(text_) + caret_)),
                                          Len(text_) - caret_);
    text_ = text_.Substr(0, static_cast<int>(caret_)) + text_.Substr(caret_ + (n ? n : 1));
    Refresh();
    return true;
  } else if (k > 'Z') {
    return false;
  } else if ((k == 'V' && (modifiers & (kCtrl | kAlt)) == kCtrl) ||
             (k == kKeyInsert && (modifiers & (kShift | kCtrl | kAlt)) == kShift)) {
    // Control with Alt is AltGr, which types a letter of its own on many layouts: no paste. The
    // main Insert key is an extended key and the keypad's is not; Shift with either pastes.
    if (Paste()) return true;
  }
  return (modifiers & (kCtrl | kAlt | kExtended)) == 0;
}

void TTextEdit::JoinTabChain() {
  if (tabRing_) return;
  TModalWindow* modal = GetParentModal();
  if (!modal) return;
  StartAnimTask(200, true, true, false);
  TTextEdit* other = FindOtherEdit(modal, this);
  if (other && other->tabRing_) {
    tabRing_ = other->tabRing_;
    tabRing_->push_back(this);
  } else {
    // A field found without a ring of its own (attached outside a modal) cannot be joined.
    tabRing_ = std::make_shared<std::list<TTextEdit*>>(1, this);
  }
}

void TTextEdit::LeaveTabChain() {
  if (tabRing_) tabRing_->remove(this);
  tabRing_.reset();
  ReleaseAnimTask();
}
