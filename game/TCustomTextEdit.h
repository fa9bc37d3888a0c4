// The game's text entry field: can clear its initial text on first use, plays a random typing
// sound for every character typed and shows a companion window (an OK button, say) only while the
// text is not empty.
#pragma once
#include "assets/TAssetMap.h"
#include "base/TRandom.h"
#include "ui/TTextEdit.h"

class TCustomTextEdit : public TTextEdit {
 public:
  TCustomTextEdit();
  ~TCustomTextEdit() override;

  const char* GetClassName() const override { return "TCustomTextEdit"; }
  bool IsKindOf(TClassId id) const override;
  void Init(const TWindowStyle& style) override;
  bool OnMouseUp(const TPoint& p) override;
  bool AllowEdit(int kind, int character) override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  // The typing sound played last ("" before the first), as the sound map names it.
  const str& GetLastTypingSound() const { return lastTypingSound_; }

 private:
  // Clears the initial text once, on the first click or edit.
  void ClearInitialText();
  // Shows the companion window when the text will be lengthAfter bytes long and that is not 0.
  void UpdateCompanion(int lengthAfter);

  TAssetMap typingSounds_;
  TRandom random_;
  bool cleared_ = true;
  str enableWindow_;
  str lastTypingSound_;
};
