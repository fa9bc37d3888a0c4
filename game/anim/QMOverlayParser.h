// Overlay descriptions: script tables that describe a sprite (found or created under a parent),
// its static properties, a nested list of child sprites, static pixel filters, animated filters and
// a list of animation steps. The parser turns one description into live objects and collects one
// QMOverlay entry per animated sprite; the owner of the collection starts the queues.
//
// Keys are applied in the table's traversal order: descriptions whose meaning depends on an order
// between hash keys must give those parts as a sequence. Top-level "rotation" is in radians;
// nested and step rotations are in degrees.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "base/TVec.h"
#include "base/str.h"

class BAnimFilterStack;
class QMFilterStack;
class QMOverlay;
class QMOverlays;
class TAnimTask;
class TClock;
class TLuaObjectWrapper;
class TLuaTable;
class TSprite;

// Start values of animated properties, by property name. A two-component value (x, y) is kept as
// {x, y, 0, 0}, a one-component value v as {v, v, v, v}.
class QMStartValues {
 public:
  void Set(const str& name, std::vector<float> value) { values_[name] = std::move(value); }
  void Set(const str& name, const TVec2& value) { Set(name, std::vector<float>{value.x, value.y, 0, 0}); }
  void Set(const str& name, float value) { Set(name, std::vector<float>{value, value, value, value}); }
  // The stored value, or null.
  const std::vector<float>* Find(const str& name) const;
  // The stored value of name (or def), overwritten from element 0 on by the numbers under field of
  // step; stored as the new value of name and returned.
  std::vector<float> Resolve(const TLuaTable& step, const char* field, const str& name, const std::vector<float>& def);

 private:
  std::map<str, std::vector<float>> values_;
};

// Overwrites v from element 0 on with the numbers of value: a number (or numeric string) is one, a
// table gives its numeric entries in traversal order (others skipped). v grows by 4 zeros at a time
// when the numbers outnumber its elements; elements that get no number keep what they had.
void ReadFloats(const TLuaObjectWrapper& value, std::vector<float>& v);
// The same for table[key]; false (v untouched) when the key is missing.
bool ReadFloats(const TLuaTable& table, const char* key, std::vector<float>& v);
TVec2 ReadVec2(const TLuaTable& table, const char* key, const TVec2& def = TVec2());
// Boxes: (x, y, w, h).
TVec4 ReadVec4(const TLuaTable& table, const char* key, const TVec4& def = TVec4());
TColor ReadColor(const TLuaTable& table, const char* key, const TColor& def);

// (int) of a script number, saturated at the int range (0 for NaN).
int TruncateToInt(double v);

// A text entry of a nested sprite list, with its defaults applied and its text localized.
struct QMOverlayText {
  str text;
  TVec4 box;  // x, y, w, h
  float inset = 0;
  int fontSize = 20;
  int align = 5;
  str font = "arial";
  TColor color{1, 1, 1, 1};
  TColor background{0, 0, 0, 0};
  float borderSize = 0;
  TColor borderColor{0, 0, 0, 0};
};
// Reads the text keys of a nested entry ("text", "localize", "fontSize", "align", "font", "inset",
// "color", "background", "border", "box").
QMOverlayText ReadOverlayText(const TLuaTable& entry);
// The text sprite of a nested "text" entry, on layer 0 (overlaytext.cpp).
std::shared_ptr<TSprite> CreateOverlayTextSprite(const QMOverlayText& text);

// Parses descriptions under one parent sprite into one collection.
class QMOverlayParser {
 public:
  // clockOwner: the task whose clock the animations use (the owning window's animation task);
  // parent: where descriptions are placed; out: receives the entries. None is owned.
  QMOverlayParser(TAnimTask* clockOwner, std::shared_ptr<TSprite> parent, QMOverlays* out);
  virtual ~QMOverlayParser() = default;

  // One top-level description; layer is the layer of a sprite that has to be created.
  void ParseSprite(const TLuaTable& description, int layer);

 private:
  TAnimTask* clockOwner_;
  std::shared_ptr<TSprite> parent_;
  QMOverlays* out_;
};

// The working state of one top-level description.
class QMOverlaySpriteReader {
 public:
  QMOverlaySpriteReader(QMOverlays* out, std::shared_ptr<TSprite> sprite, QMOverlay* entry, TClock* clock);
  ~QMOverlaySpriteReader();
  QMOverlaySpriteReader(const QMOverlaySpriteReader&) = delete;
  QMOverlaySpriteReader& operator=(const QMOverlaySpriteReader&) = delete;

  void ApplyKey(const TLuaObjectWrapper& key, const TLuaObjectWrapper& value);
  void Finish();

 private:
  TVec2 ReadVec2Key(const str& key, const TLuaObjectWrapper& value);
  float ReadFloatKey(const str& key, const TLuaObjectWrapper& value);
  void SetImage(const str& source);
  QMFilterStack* Filters();

  std::shared_ptr<TSprite> sprite_;
  QMOverlay* entry_;
  TClock* clock_;
  QMStartValues startValues_;
  std::unique_ptr<TLuaTable> nested_;
  std::unique_ptr<TLuaTable> steps_;
  QMFilterStack* filters_ = nullptr;  // the entry holds it
  BAnimFilterStack* animFilters_;     // one reference
  QMOverlays* out_;
  TVec2 anchorFraction_;
};

// The working state of one nested sprite list.
class QMOverlayChildReader {
 public:
  // outer: the reader of the list this one is nested in, if any.
  QMOverlayChildReader(std::shared_ptr<TSprite> parent, TClock* clock, QMOverlays* out,
                       const QMOverlayChildReader* outer = nullptr);
  // Reads the list's last "BAnim" entry as the animation of the parent.
  ~QMOverlayChildReader();
  QMOverlayChildReader(const QMOverlayChildReader&) = delete;
  QMOverlayChildReader& operator=(const QMOverlayChildReader&) = delete;

  // Every table value of list, in traversal order, is one entry.
  void ReadList(const TLuaTable& list);
  void ReadChild(const TLuaTable& entry);
  void ReadAnimation(const TLuaTable& steps, const std::shared_ptr<TSprite>& sprite);

 private:
  void ApplyBox(const TLuaTable& entry);

  std::shared_ptr<TSprite> parent_;
  std::shared_ptr<TSprite> current_;
  TVec2 boxPosition_;  // x, y of the current entry's box; its default position
  TClock* clock_;
  std::unique_ptr<TLuaTable> parentSteps_;
  QMStartValues startValues_;
  QMOverlays* out_;
  // The list being read and the readers around it: a list that contains itself is read once.
  const void* list_ = nullptr;
  const QMOverlayChildReader* outer_;
};

// The identity of a script table (its address in the script state).
const void* GetTableId(const TLuaTable& table);

// Applies a fraction of the texture size as the sprite's anchor (and sets the anchor flag); a
// sprite without a texture is left alone.
void ApplyAnchorFraction(const std::shared_ptr<TSprite>& sprite, const TVec2& fraction);
