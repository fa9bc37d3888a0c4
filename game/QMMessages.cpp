/*
 * Builds the game's message objects from script tables. The field helpers read a named entry and
 * fall back to 0, an empty string or false, also when the table is null, so every message can be
 * built from a missing table. Each class uses the address of its own static char as its class id.
 * IsKindOf compares against that id before asking TMessage.
 */
#include "QMMessages.h"

#include "scripting/TLuaBinding.h"
#include "scripting/TLuaObjectWrapper.h"

namespace {

// These are separate objects, so their addresses differ even though each holds 0.
const char gItemFoundTag = 0;
const char gHintTag = 0;
const char gWindowPropsTag = 0;

// Script numbers become integers by truncation, saturating instead of overflowing.
int IntField(const TLuaTable* t, const char* key) {
  return t ? luadispatch::SaturatingCast<int>(t->GetNumber(key, 0.0)) : 0;
}
str StringField(const TLuaTable* t, const char* key) { return t ? t->GetString(key, str()) : str(); }
bool BoolField(const TLuaTable* t, const char* key) { return t && t->GetBool(key, false); }

}  // namespace

QMItemFoundMessage::QMItemFoundMessage(int type, const str& text, const TLuaTable* f)
    : TMessage(type, text, nullptr),
      itemIconPath(StringField(f, "itemIconPath")),
      multipleLabel(StringField(f, "multipleLabel")),
      itemLabel(StringField(f, "itemLabel")),
      oldScore(IntField(f, "oldScore")),
      newScore(IntField(f, "newScore")),
      oldBonus(IntField(f, "oldBonus")),
      newBonus(IntField(f, "newBonus")),
      playOffsetX(IntField(f, "playOffsetX")),
      playOffsetY(IntField(f, "playOffsetY")),
      searchSolved(BoolField(f, "searchSolved")),
      isMultiple(BoolField(f, "isMultiple")),
      newFind(BoolField(f, "newFind")),
      multipleSolved(BoolField(f, "multipleSolved")),
      specialFind(BoolField(f, "specialFind")) {}

bool QMItemFoundMessage::IsKindOf(TClassId id) const { return id == ClassId() || TMessage::IsKindOf(id); }
TClassId QMItemFoundMessage::ClassId() { return &gItemFoundTag; }

// A hint message always has type kQMSearchHint and an empty text.
QMHintMessage::QMHintMessage(TLuaTable* table) : TMessage(kQMSearchHint, str(), nullptr), table_(table) {}
QMHintMessage::~QMHintMessage() = default;
bool QMHintMessage::IsKindOf(TClassId id) const { return id == ClassId() || TMessage::IsKindOf(id); }
TClassId QMHintMessage::ClassId() { return &gHintTag; }

// The window name comes from the "name" field. Any missing coordinate or size reads as 0.
QMWindowPropsMessage::QMWindowPropsMessage(const TLuaTable* f)
    : TMessage(kQMWindowProps, StringField(f, "name"), nullptr),
      x(IntField(f, "x")),
      y(IntField(f, "y")),
      width(IntField(f, "width")),
      height(IntField(f, "height")) {}
bool QMWindowPropsMessage::IsKindOf(TClassId id) const { return id == ClassId() || TMessage::IsKindOf(id); }
TClassId QMWindowPropsMessage::ClassId() { return &gWindowPropsTag; }
