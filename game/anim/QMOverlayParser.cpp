/*
 * Builds overlay sprites from Lua description tables. ParseSprite finds or creates the sprite,
 * appends an entry to the collection, then hands every key of the description to a
 * QMOverlaySpriteReader, whose Finish does the deferred work in a fixed order: nested children,
 * the step list, the static filter stack, then the animated filter stack. Nested "BText" and
 * "BSprite" lists go through QMOverlayChildReader, which makes one sprite per entry, recurses into
 * sprite lists and gives each child with steps an entry of its own. The value readers copy numbers
 * from a Lua number or table over float defaults, and QMStartValues keeps the last value of each
 * property so that step tweens go on from it.
 */
#include "anim/QMOverlayParser.h"

#include <climits>
#include <cmath>

#include "anim/BAnimDriver.h"
#include "anim/BAnimFilter.h"
#include "anim/BAnimQueue.h"
#include "anim/BFilter.h"
#include "anim/QMAnimStepReader.h"
#include "anim/QMOverlay.h"
#include "anim/QMSearchableSprite.h"
#include "scripting/TLuaBinding.h"
#include "anim/spriteutil.h"
#include "app/TPlatform.h"
#include "base/log.h"
#include "files/TStringTable.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TAnimatedTexture.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "lua.h"
#include "scripting/TLuaObjectWrapper.h"
#include "ui/TAnimTask.h"
#include "ui/TImage.h"
#include "ui/TWindowManager.h"

namespace {

// Degrees to radians as the float of the double product with the float value of pi.
float DegreesToRadians(double degrees) { return static_cast<float>(degrees * 3.1415927410125732 / 180.0); }

QMSearchableSprite* AsSearchable(const std::shared_ptr<TSprite>& sprite) {
  // Null for a null sprite or one of another kind; the IsKindOf check is what makes the static
  // cast valid.
  return sprite && sprite->IsKindOf(QMSearchableSprite::ClassId()) ? static_cast<QMSearchableSprite*>(sprite.get())
                                                                     : nullptr;
}

bool Has(const TLuaTable& table, const char* key) {
  // True when PushField pushed a value, which is popped again so the stack is left as it was.
  if (!table.PushField(key)) return false;
  lua_pop(table.GetState(), 1);
  return true;
}

// Reads the numbers of the value at index idx of L's stack into v from element 0 on.
void ReadFloatsAt(lua_State* L, int idx, std::vector<float>& v) {
  // Values overwrite v from element 0 on; elements not written keep their defaults, and v grows by
  // four zeros whenever needed. With the default {1, 1, 0, 0}, the value {3} gives {3, 1, 0, 0},
  // so a single-number scale only changes x.
  size_t next = 0;
  auto put = [&](lua_Number n) {
    while (next >= v.size()) v.resize(v.size() + 4, 0.0f);
    v[next++] = luadispatch::NarrowToFloat(n);
  };
  // A plain number fills element 0 only; a numeric string at this level is neither a number type
  // nor a table and changes nothing.
  if (lua_type(L, idx) == LUA_TNUMBER) {
    put(lua_tonumber(L, idx));
    return;
  }
  if (!lua_istable(L, idx)) return;
  lua_pushnil(L);
  // idx is absolute, so it stays right while lua_next pushes key and value; values are taken in
  // lua_next order.
  while (lua_next(L, idx) != 0) {
    // A numeric string reads as its number; lua_tonumber leaves the value (and so the walk) alone.
    if (lua_isnumber(L, -1)) put(lua_tonumber(L, -1));
    lua_pop(L, 1);
  }
}

}  // namespace

int TruncateToInt(double v) {
  // NaN fails the self-comparison and gives 0; values beyond the int range clamp to INT_MAX or
  // INT_MIN, and the rest truncate toward zero, so -2.7 gives -2.
  if (!(v == v)) return 0;
  if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(v);
}

// The table's address identifies it while it lives; the guard restores the stack after the push,
// and the group and sprite-list readers compare these values to stop at a table that contains
// itself.
const void* GetTableId(const TLuaTable& table) {
  lua_State* L = table.GetState();
  TLuaStackGuard guard(L);
  table.Push();
  return lua_topointer(L, -1);
}

// ---- value readers -------------------------------------------------------------------------

void ReadFloats(const TLuaObjectWrapper& value, std::vector<float>& v) {
  lua_State* L = value.GetState();
  TLuaStackGuard guard(L);
  value.Push();
  // The top index is absolute, as ReadFloatsAt needs.
  ReadFloatsAt(L, lua_gettop(L), v);
}

bool ReadFloats(const TLuaTable& table, const char* key, std::vector<float>& v) {
  lua_State* L = table.GetState();
  TLuaStackGuard guard(L);
  // An absent field returns false and leaves v as it was.
  if (!table.PushField(key)) return false;
  ReadFloatsAt(L, lua_gettop(L), v);
  return true;
}

TVec2 ReadVec2(const TLuaTable& table, const char* key, const TVec2& def) {
  // An absent key gives def; a single number replaces x only.
  std::vector<float> v{def.x, def.y};
  ReadFloats(table, key, v);
  return TVec2(v[0], v[1]);
}

TVec4 ReadVec4(const TLuaTable& table, const char* key, const TVec4& def) {
  std::vector<float> v{def.x, def.y, def.z, def.w};
  ReadFloats(table, key, v);
  return TVec4(v[0], v[1], v[2], v[3]);
}

TColor ReadColor(const TLuaTable& table, const char* key, const TColor& def) {
  // The four channels map to r, g, b and a in that order.
  const TVec4 c = ReadVec4(table, key, TVec4(def.r, def.g, def.b, def.a));
  return TColor(c.x, c.y, c.z, c.w);
}

// ---- QMStartValues -------------------------------------------------------------------------

const std::vector<float>* QMStartValues::Find(const str& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

std::vector<float> QMStartValues::Resolve(const TLuaTable& step, const char* field, const str& name,
                                          const std::vector<float>& def) {
  const std::vector<float>* stored = Find(name);
  // The stored value wins over def; the step's field is written over it and the result stored back
  // under the property name. With position stored as {10, 20}, "from" absent gives {10, 20}, then
  // "to" = {50} gives {50, 20}, which the next position step starts from.
  std::vector<float> value = stored ? *stored : def;
  ReadFloats(step, field, value);
  values_[name] = value;
  return value;
}

void ApplyAnchorFraction(const std::shared_ptr<TSprite>& sprite, const TVec2& fraction) {
  // Without a sprite or texture nothing is set.
  if (!sprite) return;
  const std::shared_ptr<TTexture> texture = sprite->GetTexture();
  if (!texture) return;
  // The fraction is scaled to pixels: (0.5, 0.5) on a 200 by 100 texture sets the anchor to (100,
  // 50).
  SetSpriteAnchorPoint(sprite, fraction.x * static_cast<float>(texture->GetWidth()),
                       fraction.y * static_cast<float>(texture->GetHeight()));
}

// ---- text entries --------------------------------------------------------------------------

QMOverlayText ReadOverlayText(const TLuaTable& entry) {
  QMOverlayText t;
  t.text = entry.GetString("text", str());
  // Localizing is on unless "localize" is false; the text is then the key looked up in the
  // platform's string table.
  if (entry.GetBool("localize", true) && !t.text.IsEmpty()) {
    TPlatform* platform = TPlatform::Get();
    if (TStringTable* strings = platform ? platform->GetStringTable() : nullptr) t.text = strings->GetString(t.text);
  }
  // Defaults: size 20, align 5, font "arial", opaque white text, a fully zero background.
  t.fontSize = TruncateToInt(entry.GetNumber("fontSize", 20));
  t.align = TruncateToInt(entry.GetNumber("align", 5));
  t.font = entry.GetString("font", "arial");
  t.inset = luadispatch::NarrowToFloat(entry.GetNumber("inset", 0));
  t.color = ReadColor(entry, "color", TColor(1, 1, 1, 1));
  t.background = ReadColor(entry, "background", TColor(0, 0, 0, 0));
  if (std::unique_ptr<TLuaTable> border{entry.GetTable("border")}) {
    t.borderSize = luadispatch::NarrowToFloat(border->GetNumber("size", 0));
    // The border colour is read only when the border size is nonzero.
    if (t.borderSize != 0) t.borderColor = ReadColor(*border, "color", TColor(0, 0, 0, 0));
  }
  t.box = ReadVec4(entry, "box");
  return t;
}

// ---- QMOverlayParser -----------------------------------------------------------------------

QMOverlayParser::QMOverlayParser(TAnimTask* clockOwner, std::shared_ptr<TSprite> parent, QMOverlays* out)
    : clockOwner_(clockOwner), parent_(std::move(parent)), out_(out) {}

void QMOverlayParser::ParseSprite(const TLuaTable& description, int layer) {
  if (!out_) return;
  str name;
  std::shared_ptr<TSprite> sprite;
  QMSearchableSprite* searchable = AsSearchable(parent_);
  // Names are only looked up and given under a searchable parent.
  if (searchable) {
    if (Has(description, "sprite")) {
      name = description.GetString("sprite", str());
      sprite = searchable->FindNamedChild(name);
    }
    // A nonempty "sprite" value takes the place of "name" both for this lookup and as the name
    // given to a new sprite.
    if (!sprite && Has(description, "name")) {
      if (name.IsEmpty()) name = description.GetString("name", str());
      sprite = searchable->FindNamedChild(name);
    }
  }
  if (!sprite) {
    // A new sprite is named under a searchable parent, added plainly under any other parent, and
    // left unattached without one.
    sprite = TSprite::Create(layer);
    if (searchable && !name.IsEmpty())
      searchable->AddNamedChild(sprite, name);
    else if (parent_)
      parent_->AddChild(sprite);
  }
  // Added before any key is read, so the reader reaches this entry's queue and filter stack.
  QMOverlay* entry = out_->Add(sprite);
  // Without a clock owner, tweens get a null clock.
  QMOverlaySpriteReader reader(out_, sprite, entry, clockOwner_ ? clockOwner_->GetClock() : nullptr);
  TLuaObjectWrapper* key = nullptr;
  while (std::unique_ptr<TLuaObjectWrapper> value{description.Next(key)}) reader.ApplyKey(*key, *value);
  // Runs after every key, so nested children and steps see the finished sprite.
  reader.Finish();
}

// ---- QMOverlaySpriteReader -----------------------------------------------------------------

QMOverlaySpriteReader::QMOverlaySpriteReader(QMOverlays* out, std::shared_ptr<TSprite> sprite, QMOverlay* entry,
                                             TClock* clock)
    : sprite_(std::move(sprite)), entry_(entry), clock_(clock), animFilters_(new BAnimFilterStack), out_(out) {}

// Drops the creating reference; a stack that Finish started is held until done by its
// BAnimRelease.
QMOverlaySpriteReader::~QMOverlaySpriteReader() { animFilters_->Release(); }

QMFilterStack* QMOverlaySpriteReader::Filters() {
  // The entry's static stack is made and registered only when a filter key or window image needs
  // it.
  if (!filters_) filters_ = entry_->GetFilterStack();
  return filters_;
}

TVec2 QMOverlaySpriteReader::ReadVec2Key(const str& key, const TLuaObjectWrapper& value) {
  // Starts from four zeros, unlike ReadVec2, so a single number gives (x, 0).
  std::vector<float> v(4, 0.0f);
  ReadFloats(value, v);
  const TVec2 result(v[0], v[1]);
  // Stored under the key name so step tweens of that property start from it.
  startValues_.Set(key, result);
  return result;
}

float QMOverlaySpriteReader::ReadFloatKey(const str& key, const TLuaObjectWrapper& value) {
  std::vector<float> v(4, 0.0f);
  ReadFloats(value, v);
  startValues_.Set(key, v[0]);
  return v[0];
}

// Unknown keys are ignored; nested lists and steps are only kept here and read in Finish.
void QMOverlaySpriteReader::ApplyKey(const TLuaObjectWrapper& keyValue, const TLuaObjectWrapper& value) {
  const str key = keyValue.ToString();
  TRenderState& state = sprite_->GetState();
  if ((key == "BText" || key == "BSprite") && value.IsTable()) {
    nested_ = std::make_unique<TLuaTable>(value);
  } else if (key == "BAnim" && value.IsTable()) {
    steps_ = std::make_unique<TLuaTable>(value);
  } else if (key == "image") {
    SetImage(value.ToString());
  } else if (key == "position") {
    const TVec2 p = ReadVec2Key(key, value);
    SetSpritePosition(sprite_, p.x, p.y);
  } else if (key == "scale") {
    // The value is stored twice, the second time after NonZeroScale; the transform is scaled by it
    // rather than set.
    const TVec2 s = NonZeroScale(ReadVec2Key(key, value));
    startValues_.Set(key, s);
    state.transform.Scale(s.x, s.y);
  } else if (key == "rotation") {
    state.transform.Rotate(ReadFloatKey(key, value));
  } else if (key == "opacity") {
    state.opacity = ReadFloatKey(key, value);
  } else if (key == "anchorPoint") {
    anchorFraction_ = ReadVec2Key(key, value);
    // Applied here and again after an image is set, so the anchor takes effect whichever of the
    // two keys comes first.
    ApplyAnchorFraction(sprite_, anchorFraction_);
  } else if (key == "layer") {
    // The layer value is truncated toward zero.
    sprite_->SetLayer(TruncateToInt(value.ToNumber()));
  } else if (key == "blur") {
    // Each filter key adds one filter to the static stack, in key order.
    Filters()->AddFilter(new BBlur(ReadFloatKey(key, value)));
  } else if (key == "darken") {
    Filters()->AddFilter(new BDarken(ReadFloatKey(key, value)));
  } else if (key == "mask") {
    Filters()->AddFilter(new BMask(value.ToString()));
  }
}

void QMOverlaySpriteReader::SetImage(const str& source) {
  static const str kWindowPrefix = "window:";
  std::shared_ptr<TTexture> texture;
  // Only a source that begins with the prefix names a window; its image is looked up through the
  // whole window tree.
  if (source.Find(kWindowPrefix) == 0) {
    TWindowManager* wm = GetWindowManager();
    TWindow* root = wm ? wm->GetRootWindow() : nullptr;
    TImage* image = TImage::Cast(root ? root->FindChild(source.Substr(kWindowPrefix.Length()), -1) : nullptr);
    if (std::shared_ptr<TTexture> shown = image ? image->GetTexture() : nullptr) {
      str name = shown->GetSourceName();
      if (name == ".") {
        // No file of its own: the filter stack makes the copy.
        texture = shown;
        Filters()->AddFilter(new BScale(1.0f, 0));
      } else {
        // Cut at the first dot, so "photo.big.png" becomes "photo".
        const int dot = name.FindChar('.');
        if (dot >= 0) name = name.Substr(0, dot);
        // Either side above 1024 appends "?slow" to the name.
        if (shown->GetWidth() > 1024 || shown->GetHeight() > 1024) name += "?slow";
        texture = TTexture::Get(name, 2);
      }
    }
  } else {
    texture = TTexture::Get(source, 0);
  }
  // Set even when null, which clears the sprite's texture.
  sprite_->SetTexture(texture);
  // A texture may bring a size that anchorPoint needs, so the stored fraction is applied again.
  if (texture) ApplyAnchorFraction(sprite_, anchorFraction_);
}

void QMOverlaySpriteReader::Finish() {
  if (nested_) {
    // The container is named under a searchable sprite when the nested list has a name, otherwise
    // added plainly.
    std::shared_ptr<TSprite> container = TSprite::Create(0);
    const str name = nested_->GetString("name", str());
    if (QMSearchableSprite* searchable = !name.IsEmpty() ? AsSearchable(sprite_) : nullptr)
      searchable->AddNamedChild(container, name);
    else
      sprite_->AddChild(container);
    if (std::unique_ptr<TLuaTable> position{nested_->GetTable("position")}) {
      const TVec2 p = ReadVec2Key("position", *position);
      SetSpritePosition(container, p.x, p.y);
    }
    // Opacity defaults to fully opaque.
    container->SetOpacity(static_cast<float>(nested_->GetNumber("opacity", 1.0)));
    // This reader's destructor, at the end of this block, reads the list's "BAnim" entry for the
    // container once every child is read.
    QMOverlayChildReader children(container, clock_, out_);
    children.ReadList(*nested_);
  }
  if (steps_) {
    QMAnimStepReader reader;
    // Steps go to this entry's queue and their filter steps to the animated stack, which only
    // Finish starts.
    reader.target = entry_->GetQueue();
    reader.sprite = sprite_;
    reader.clock = clock_;
    reader.startValues = &startValues_;
    reader.filters = animFilters_;
    reader.assets = out_ ? out_->GetAssets() : nullptr;
    reader.ReadSteps(*steps_);
  }
  std::shared_ptr<TTexture> texture = sprite_->GetTexture();
  // Static filters run once on the texture in place at this point; with no texture they do not
  // run.
  if (filters_ && texture) {
    filters_->SetSource(texture);
    texture = filters_->Run();
  }
  sprite_->SetTexture(texture);
  // Started only when some filter step added a stream to it.
  if (animFilters_->GetFilterCount() > 0) {
    animFilters_->SetTarget(sprite_);
    // The keeper listens before the start: a stack that completes inside Start still lets go.
    auto* keeper = new BAnimRelease(animFilters_);
    animFilters_->AddListener(keeper);
    keeper->Release();
    animFilters_->Start();
  }
}

// ---- QMOverlayChildReader ------------------------------------------------------------------

QMOverlayChildReader::QMOverlayChildReader(std::shared_ptr<TSprite> parent, TClock* clock, QMOverlays* out,
                                           const QMOverlayChildReader* outer)
    : parent_(std::move(parent)), clock_(clock), out_(out), outer_(outer) {}

QMOverlayChildReader::~QMOverlayChildReader() {
  // Runs last, so the parent's steps are read after all its children; the entry is only kept when
  // there is a collection.
  if (out_ && parentSteps_) ReadAnimation(*parentSteps_, parent_);
}

void QMOverlayChildReader::ReadList(const TLuaTable& list) {
  // Recorded for the self-containment check of the nested sprite lists.
  list_ = GetTableId(list);
  TLuaObjectWrapper* key = nullptr;
  while (std::unique_ptr<TLuaObjectWrapper> value{list.Next(key)})
    if (value->IsTable()) ReadChild(TLuaTable(*value));
}

void QMOverlayChildReader::ApplyBox(const TLuaTable& entry) {
  // Without a texture no box applies and the position stays at zero.
  const std::shared_ptr<TTexture> texture = current_ ? current_->GetTexture() : nullptr;
  if (!texture) return;
  SetSpriteAnchorPoint(current_, 0, 0);
  const float w = static_cast<float>(texture->GetWidth());
  const float h = static_cast<float>(texture->GetHeight());
  // The box defaults to the texture's size; a given box scales the sprite by box size over texture
  // size. A 200 by 100 texture with box {10, 20, 100, 100} gets scale (0.5, 1) and position (10,
  // 20).
  TVec4 box(0, 0, w, h);
  if (Has(entry, "box")) {
    box = ReadVec4(entry, "box");
    const TVec2 factor(box.z / w, box.w / h);
    current_->GetState().transform.Scale(factor.x, factor.y);
    startValues_.Set("scale", factor);
  }
  boxPosition_ = TVec2(box.x, box.y);
}

void QMOverlayChildReader::ReadChild(const TLuaTable& entry) {
  const str type = entry.GetString("type", str());
  // Reset for each entry, so nothing from the previous entry's sprite or box carries over.
  current_.reset();
  boxPosition_ = TVec2();
  if (type == "BAnim") {
    // Not a sprite: its steps animate the parent and are read when this reader goes; a later
    // "BAnim" entry replaces an earlier one.
    if (out_) parentSteps_ = std::make_unique<TLuaTable>(entry);
    return;
  }
  if (type == "image") {
    const str file = entry.GetString("image", str());
    // An empty file name produces no sprite.
    if (!file.IsEmpty()) {
      current_ = TSprite::Create(0, TTexture::Get(file, 0));
      ApplyBox(entry);
    }
  } else if (type == "animation") {
    std::shared_ptr<TAnimatedTexture> texture = TAnimatedTexture::Get(entry.GetString("animation", str()));
    // The sprite is made even when the texture lookup gives null; ApplyBox then does nothing.
    current_ = TAnimatedSprite::Create(0);
    current_->SetTexture(texture);
    ApplyBox(entry);
  } else if (type == "sprite") {
    const str name = entry.GetString("name", str());
    if (std::unique_ptr<TLuaTable> sprites{entry.GetTable("sprites")}) {
      // A "sprites" table makes a searchable group whose children are read by a nested reader;
      // without one, a name looks up an existing child of the parent.
      std::shared_ptr<QMSearchableSprite> group = QMSearchableSprite::Create(0);
      current_ = group;
      const str image = entry.GetString("image", str());
      if (std::shared_ptr<TTexture> texture = image.IsEmpty() ? nullptr : TTexture::Get(image, 0)) {
        group->SetTexture(texture);
        ApplyBox(entry);
      }
      const void* id = GetTableId(*sprites);
      bool open = false;
      // The walk starts at this reader, so a list whose entry names that same list as its
      // "sprites" is caught at once.
      for (const QMOverlayChildReader* r = this; r && !open; r = r->outer_) open = r->list_ == id;
      if (open) {
        LogPrintf("QMOverlayParser: a sprite list that contains itself is read once");
      } else {
        // The nested reader's destructor, at the end of this block, reads the list's "BAnim" entry
        // for the group.
        QMOverlayChildReader children(group, clock_, out_, this);
        children.ReadList(*sprites);
      }
    } else if (QMSearchableSprite* searchable = !name.IsEmpty() ? AsSearchable(parent_) : nullptr) {
      current_ = searchable->FindNamedChild(name);
    }
  } else {
    // Any other type, an absent one included, is a text entry placed at its box's corner.
    const QMOverlayText text = ReadOverlayText(entry);
    boxPosition_ = TVec2(text.box.x, text.box.y);
    current_ = CreateOverlayTextSprite(text);
  }
  // An entry that produced no sprite has nothing to place; the previous entry's sprite is left alone.
  if (!current_) return;

  TRenderState& state = current_->GetState();
  // The layer is changed only when given; opacity defaults to 1.
  if (Has(entry, "layer")) current_->SetLayer(TruncateToInt(entry.GetNumber("layer", 0)));
  state.flags |= TRenderState::kAnchorSet;
  state.opacity = static_cast<float>(entry.GetNumber("opacity", 1.0));
  const TVec2 fraction = ReadVec2(entry, "anchorPoint");
  ApplyAnchorFraction(current_, fraction);
  startValues_.Set("anchorPoint", fraction);
  // An explicit position replaces the box position.
  const TVec2 position = Has(entry, "position") ? ReadVec2(entry, "position") : boxPosition_;
  SetSpritePosition(current_, position.x, position.y);
  const double rotation = entry.GetNumber("rotation", 0);
  if (rotation != 0) {
    // Given in degrees and stored in degrees, as the step reader expects.
    state.transform.Rotate(DegreesToRadians(rotation));
    startValues_.Set("rotation", static_cast<float>(rotation));
  }
  if (Has(entry, "scale")) {
    const TVec2 scale = NonZeroScale(ReadVec2(entry, "scale"));
    // Multiplies onto any box scale, and replaces the stored box factor as the start value.
    state.transform.Scale(scale.x, scale.y);
    startValues_.Set("scale", scale);
  }
  const str name = entry.GetString("name", str());
  // Named under a searchable parent, otherwise added plainly.
  if (QMSearchableSprite* searchable = !name.IsEmpty() ? AsSearchable(parent_) : nullptr)
    searchable->AddNamedChild(current_, name);
  else
    parent_->AddChild(current_);
  // Each child with steps gets its own entry; start values belong to this reader, so those set by
  // earlier entries of the list reach later ones unless overwritten.
  if (std::unique_ptr<TLuaTable> steps{entry.GetTable("BAnim")}) ReadAnimation(*steps, current_);
}

void QMOverlayChildReader::ReadAnimation(const TLuaTable& steps, const std::shared_ptr<TSprite>& sprite) {
  if (!out_) return;
  // A new entry and queue per animated sprite.
  QMOverlay* entry = out_->Add(sprite);
  // Filter steps of nested sprites have no effect: their stack is never started.
  BRefPtr<BAnimFilterStack> filters = BRefPtr<BAnimFilterStack>::Adopt(new BAnimFilterStack);
  // Stored first, so position steps without "from" start at (0, 0) rather than the sprite's
  // position.
  startValues_.Set("position", TVec2(0, 0));
  QMAnimStepReader reader;
  reader.target = entry->GetQueue();
  reader.sprite = sprite;
  reader.clock = clock_;
  reader.startValues = &startValues_;
  reader.filters = filters.get();
  reader.assets = out_->GetAssets();
  reader.ReadSteps(steps);
}
