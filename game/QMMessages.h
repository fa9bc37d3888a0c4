// The game's message classes: structured data that scripts hand to game windows and to other
// scripts through the window manager's queue. Receivers tell them apart by type and IsKindOf.
#pragma once
#include <memory>

#include "scripting/TMessage.h"

class TLuaTable;

// An item-found report; every field comes from the script table under its own name.
class QMItemFoundMessage : public TMessage {
 public:
  // A missing table (null) leaves every field at its default.
  QMItemFoundMessage(int type, const str& text, const TLuaTable* fields);
  const char* GetClassName() const override { return "QMItemFoundMessage"; }
  bool IsKindOf(TClassId id) const override;
  static TClassId ClassId();

  str itemIconPath;
  str multipleLabel;
  str itemLabel;
  int oldScore = 0;
  int newScore = 0;
  int oldBonus = 0;
  int newBonus = 0;
  int playOffsetX = 0;
  int playOffsetY = 0;
  bool searchSolved = false;
  bool isMultiple = false;
  bool newFind = false;
  bool multipleSolved = false;
  bool specialFind = false;
};

// A hint request (type 1006) carrying a script table that it keeps alive while it lives.
class QMHintMessage : public TMessage {
 public:
  // Takes ownership of the table handle (may be null).
  explicit QMHintMessage(TLuaTable* table);
  ~QMHintMessage() override;
  const char* GetClassName() const override { return "QMHintMessage"; }
  bool IsKindOf(TClassId id) const override;
  static TClassId ClassId();
  TLuaTable* GetTable() const { return table_.get(); }

 private:
  std::unique_ptr<TLuaTable> table_;
};

// Window properties (type 1024): the text is the window's name.
class QMWindowPropsMessage : public TMessage {
 public:
  explicit QMWindowPropsMessage(const TLuaTable* fields);
  const char* GetClassName() const override { return "QMWindowPropsMessage"; }
  bool IsKindOf(TClassId id) const override;
  static TClassId ClassId();

  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

namespace qmdetail {
template <int Type>
struct TwoIntTraits;
template <>
struct TwoIntTraits<1006> {
  static constexpr const char* kName = "QMSearchHintMessage";
};
template <>
struct TwoIntTraits<1012> {
  static constexpr const char* kName = "QMAwardBonusMessage";
};
}  // namespace qmdetail

// A message of a fixed type with two integers: 1006 a search hint, 1012 a bonus award.
template <int Type>
class QMTwoIntMessage : public TMessage {
 public:
  QMTwoIntMessage(const str& text, int first, int second) : TMessage(Type, text, nullptr), first(first), second(second) {}
  const char* GetClassName() const override { return qmdetail::TwoIntTraits<Type>::kName; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TMessage::IsKindOf(id); }
  static TClassId ClassId() {
    static const char tag = 0;
    return &tag;
  }
  // The message when it is of this class, else null.
  static QMTwoIntMessage* Cast(TMessage* message) {
    return message && message->IsKindOf(ClassId()) ? static_cast<QMTwoIntMessage*>(message) : nullptr;
  }

  int first;
  int second;
};

using QMSearchHintMessage = QMTwoIntMessage<1006>;
using QMAwardBonusMessage = QMTwoIntMessage<1012>;

// The message numbers the game's windows act on.
enum : int {
  kQMSearchHint = 1006,
  kQMHideHint = 1007,
  kQMStartPuzzle = 1010,
  kQMAwardBonus = 1012,
  kQMRunLuaCommand = 1017,
  kQMWindowProps = 1024,
};
