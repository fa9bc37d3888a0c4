// The single-line text entry field: a text window whose markup is rebuilt from the edited text on
// every change and caret blink. Every edit is offered to AllowEdit first; the fields of one modal
// window form a ring that Tab walks. The window type "TextEdit".
#pragma once
#include <list>
#include <memory>
#include <string>

#include "base/TClock.h"
#include "ui/TText.h"

// True when no byte is zero or a multi-byte lead byte (192..255).
bool IsAsciiOnly(const str& text);

class TTextEdit : public TText {
 public:
  // Edit kinds offered to the filters.
  enum : int { kInsert = 0, kMove = 1, kEnter = 2, kTab = 3, kPaste = 4, kRefused = 5 };

  TTextEdit();
  ~TTextEdit() override;

  const char* GetClassName() const override;
  bool IsKindOf(TClassId id) const override;
  bool OnAttached() override;
  void Init(const TWindowStyle& style) override;
  void Draw() override;
  bool OnAnimTick() override;
  bool OnChar(uint8_t c) override;
  bool OnUnicodeChar(const str& utf8) override;
  bool OnKeyDown(uint8_t key, int modifiers) override;
  void SetText(const str& text) override;
  str GetText() const override { return text_; }
  virtual bool AllowEdit(int kind, int character);
  virtual bool AllowEditCodePoint(int kind, unsigned codePoint);

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }
  static TTextEdit* Cast(TWindow* w) {
    return w && w->IsKindOf(ClassId()) ? static_cast<TTextEdit*>(w) : nullptr;
  }

  void SetUtf8(bool on) { utf8_ = on; }
  void SetPassword(bool on);
  void SetIgnore(const str& ignore) { ignore_ = ignore; }
  void SetEditable(bool on) { editable_ = on; }
  void SetMaxLength(int n) { maxLength_ = n; }
  unsigned GetCaret() const { return caret_; }
  bool AllowEditString(int kind, const str& character);
  void DeleteBackward();
  void Refresh();
  void JoinTabChain();
  void LeaveTabChain();
  const std::shared_ptr<std::list<TTextEdit*>>& GetTabRing() const { return tabRing_; }
  TClock& GetClock() { return clock_; }

 private:
  void PostChanged();
  bool Paste();
  // The tests a typed character meets, shared with the paste so that it keeps what typing would.
  bool IsFull(const str& text) const;
  bool TakesCharacter(const str& ch) const;
  bool IsIgnored(const str& ch) const;
  bool FontLacks(unsigned codePoint) const;

  int maxLength_ = 10;
  std::shared_ptr<std::list<TTextEdit*>> tabRing_;
  str text_;
  unsigned caret_ = 0;
  bool editable_ = true;
  bool utf8_ = false;
  bool password_ = false;
  bool caretShown_ = false;
  str ignore_;
  TClock clock_;
  std::string partial_;  // the bytes so far of a character that arrives a byte at a time
};
