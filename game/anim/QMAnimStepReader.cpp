/*
 * Turns Lua step tables into animation processes. ReadSteps walks a list and hands each table
 * value to ReadStep, which switches on the "type" string and builds a timer, message waiter,
 * script command, sound, sprite animation, remover, window clear, parallel group or property
 * tween. Tweens and filter steps get their start and end values through the shared QMStartValues,
 * so a step without "from" goes on from where the last step of that property ended. Groups recurse
 * through ReadGroup on a copy of the reader whose openGroups chain lists the enclosing group
 * tables. Each process handed back carries its creating reference, which the caller releases after
 * adding it.
 */
#include "anim/QMAnimStepReader.h"

#include <algorithm>
#include <vector>

#include "anim/BAnimBias.h"
#include "anim/BAnimDriver.h"
#include "anim/BAnimFilter.h"
#include "anim/BAnimQueue.h"
#include "anim/BAnimSound.h"
#include "anim/BAnimSteps.h"
#include "anim/QMOverlay.h"
#include "anim/QMOverlayParser.h"
#include "assets/TAssetMap.h"
#include "base/log.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TSprite.h"
#include "scripting/TLuaObjectWrapper.h"
#include "sound/TSound.h"
#include "ui/TAnimTask.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"

namespace {

// Degrees to radians as the float of the double product with the float value of pi.
float Radians(float degrees) { return static_cast<float>(static_cast<double>(degrees) * 3.1415927410125732 / 180.0); }

// Reads elements 0 and 1 only; every vector passed here starts from a four-element default and
// ReadFloats only grows it, so both exist.
TVec2 Vec2(const std::vector<float>& v) { return TVec2(v[0], v[1]); }

// Padded to four elements like Single, so every default has the same length.
std::vector<float> Pair(const TVec2& v) { return {v.x, v.y, 0, 0}; }
// The value fills all four slots, so element 0 holds it whether "from" came as a number or as a
// table.
std::vector<float> Single(float v) { return {v, v, v, v}; }

template <class Fn>
void ForEachTableValue(const TLuaTable& table, Fn fn) {
  // A null key makes Next start at the first entry; the loop ends when Next returns null, and
  // values that are not tables are skipped.
  TLuaObjectWrapper* key = nullptr;
  while (std::unique_ptr<TLuaObjectWrapper> value{table.Next(key)})
    if (value->IsTable()) fn(TLuaTable(*value));
}

}  // namespace

// Names are compared exactly, so "Sin" or an empty name gives null, which leaves the tween's bias
// as built.
BAnimBias* CreateStepEase(const str& name) {
  if (name == "sin") return new BEaseInEaseOutSineBias;
  if (name == "sinIn" || name == "sinOut" || name == "powerIn" || name == "powerOut") return CreateEase(name);
  return nullptr;
}

// A step that builds nothing is skipped. A built process is released even when there is no target,
// so it is then dropped at once; the Release balances its creating reference after target's Add.
void QMAnimStepReader::ReadSteps(const TLuaTable& list) const {
  ForEachTableValue(list, [&](const TLuaTable& step) {
    BAnimProcess* process = ReadStep(step);
    if (!process) return;
    if (target) target->Add(process);
    process->Release();
  });
}

BAnimProcess* QMAnimStepReader::ReadGroup(const TLuaTable& step) const {
  // The frame lives on this call's stack and the inner copy points at it, so the chain only exists
  // while this group is read. Tables are matched by identity: for group A holding group B holding
  // A, the inner A finds A in the chain, logs and yields null, and B keeps its other children.
  const OpenGroup frame{GetTableId(step), openGroups};
  for (const OpenGroup* g = openGroups; g; g = g->outer)
    if (g->table == frame.table) {
      LogPrintf("QMAnimStepReader: a group that contains itself is read once");
      return nullptr;
    }
  QMAnimStepReader inner = *this;
  inner.openGroups = &frame;
  // Made at the first table value, so a step with no table value gives null instead of an empty
  // group.
  BAnimMultiple* group = nullptr;
  ForEachTableValue(step, [&](const TLuaTable& child) {
    if (!group) group = new BAnimMultiple;
    if (BAnimProcess* process = inner.ReadStep(child)) {
      group->Add(process);
      process->Release();
    }
  });
  return group;
}

BAnimProcess* QMAnimStepReader::ReadStep(const TLuaTable& step) const {
  const str type = step.GetString("type", str());
  QMStartValues unshared;
  // Without shared start values a local store is used; it dies at return, so nothing carries over
  // to later steps.
  QMStartValues& values = startValues ? *startValues : unshared;

  if (type == "command") {
    TWindowManager* wm = GetWindowManager();
    // With no window manager the command gets a null script.
    return new BAnimLuaCommand(wm ? wm->GetScript() : nullptr, step.GetString("command", str()));
  }

  if (type == "wait") {
    // A nonzero message makes a waiter and "duration" is ignored; otherwise the duration is
    // truncated and clamped at zero, so 2.9 gives 2 and -5 gives 0.
    const int message = TruncateToInt(step.GetNumber("message", 0));
    if (message != 0) return new BAnimMessageWaiter(message);
    auto* timer = new BAnimTimer<TAnimTask>(static_cast<unsigned>(std::max(0, TruncateToInt(step.GetNumber("duration", 0)))));
    timer->SetClock(clock);
    return timer;
  }

  if (type == "sound") {
    const str name = step.GetString("sound", str());
    const str id = step.GetString("id", str());
    // Group used when "soundType" is absent.
    const int group = TruncateToInt(step.GetNumber("soundType", 1003));
    // An empty sound name builds a sound step from the id and command alone, with nothing loaded.
    if (name.IsEmpty()) return new BAnimSound(id, step.GetString("command", str()));
    // Asked only when it holds or loads the name: the map logs a sound it lacks, and this one is
    // loaded next all the same.
    const bool inMap = assets && (assets->HasAsset(name) || assets->GetAutoLoad());
    std::shared_ptr<TSound> sound = inMap ? assets->GetSound(name) : nullptr;
    if (!sound) {
      sound = TSound::Get(name, false, group);
      // Kept with the collection, so that later steps naming it find it loaded.
      if (assets) assets->AddAsset(name, sound);
    }
    // A sound that neither the map nor TSound::Get supplies builds no step.
    if (!sound) return nullptr;
    return new BAnimSound(sound, step.GetBool("loop", false), id);
  }

  if (type == "animation") {
    // Only an animated sprite qualifies; the IsKindOf check is what makes the static cast valid.
    if (!sprite || !sprite->IsKindOf(TAnimatedSprite::ClassId())) return nullptr;
    std::shared_ptr<TAnimatedSprite> animated = std::static_pointer_cast<TAnimatedSprite>(sprite);
    // Rewound when the step is read, not when the queue reaches it.
    animated->SetCurrentFrame(0);
    return new BAnimSprite(animated, "AnimDone");
  }

  if (type == "multiple") return ReadGroup(step);

  // Filter steps never enter the queue: they add a stream to the filter stack and always return
  // null. Blur starts from 0 and darken from 1 unless a start value is stored.
  if (type == "blur" || type == "darken") {
    const bool blur = type == "blur";
    IBAnimFilter* filter = blur ? static_cast<IBAnimFilter*>(new BAnimBlur) : new BAnimDarken;
    const std::vector<float> def = Single(blur ? 0.0f : 1.0f);
    std::vector<float> from = values.Resolve(step, "from", type, def);
    // "from" was stored just before, so Resolve finds it and the default passed here is not used.
    std::vector<float> to = values.Resolve(step, "to", type, from);
    if (filters) {
      // Every filter step sets the stack's duration: the last one decides for all.
      filters->SetClock(clock);
      filters->duration = static_cast<float>(step.GetNumber("duration", 0));
      BAnimFilterStream<float>& stream = filters->AddFilter(filter);
      // The stream runs from offset to offset plus scale: darken from 1 to 0.4 gives offset 1 and
      // scale -0.6.
      stream.offset = from[0];
      stream.current = from[0];
      stream.scale = to[0] - from[0];
    }
    // Drops the creating reference after AddFilter, whether or not a stack took the filter.
    filter->Release();
    return nullptr;
  }

  if (type == "remove") {
    // The parent is found through the raw pointer and promoted to a shared pointer; no sprite or
    // no parent gives a null parent, and then the remover removes nothing. A start count of 1
    // completes at the first Start.
    TSprite* parent = sprite ? sprite->GetParent() : nullptr;
    return new BSpriteRemover(parent ? parent->weak_from_this().lock() : nullptr, sprite, 1);
  }

  if (type == "window") {
    const str window = step.GetString("window", str());
    // Only the "clear" command with a nonempty window name builds a step.
    if (window.IsEmpty() || !(step.GetString("command", str()) == "clear")) return nullptr;
    return new QMClearWindow(window);
  }

  // Property tweens.
  if (!sprite) return nullptr;
  BAnimDriverT* tween = nullptr;
  if (type == "position") {
    // The default start is the translation part of the sprite's transform.
    const TVec3& t = sprite->GetState().transform[2];
    const std::vector<float> from = values.Resolve(step, "from", type, Pair(TVec2(t.x, t.y)));
    const std::vector<float> to = values.Resolve(step, "to", type, from);
    tween = new BAnimMove<BSpriteTarget>(sprite, Vec2(from), Vec2(to));
  } else if (type == "scale") {
    // Both ends go through NonZeroScale, so a zero in "from" or "to" is not passed on as is.
    const std::vector<float> from = values.Resolve(step, "from", type, Pair(TVec2(1, 1)));
    const std::vector<float> to = values.Resolve(step, "to", type, from);
    auto* scale = new BAnimScale<BSpriteTarget>(sprite, NonZeroScale(Vec2(from)), NonZeroScale(Vec2(to)));
    // Relative to an unscaled start: the sprite's own scale is multiplied by from, then by to.
    scale->current = TVec2(1, 1);
    tween = scale;
  } else if (type == "rotation") {
    // Values are in degrees and converted at the end; the default start is 0, not the sprite's
    // current rotation.
    const std::vector<float> from = values.Resolve(step, "from", type, Single(0));
    const std::vector<float> to = values.Resolve(step, "to", type, from);
    tween = new BAnimRotate<BSpriteTarget>(sprite, Radians(from[0]), Radians(to[0]));
  } else if (type == "opacity") {
    // Starts from the sprite's current opacity unless a value is stored.
    const std::vector<float> from = values.Resolve(step, "from", type, Single(sprite->GetState().opacity));
    const std::vector<float> to = values.Resolve(step, "to", type, from);
    tween = new BAnimOpacity<BSpriteTarget>(sprite, from[0], to[0]);
  } else if (type == "anchorPoint") {
    // Without a start value the pixel anchor is read as the fraction to start from.
    const std::vector<float> from = values.Resolve(step, "from", type, Pair(sprite->GetState().anchor));
    const std::vector<float> to = values.Resolve(step, "to", type, from);
    tween = new BAnimAnchorPoint<BSpriteTarget>(sprite, Vec2(from), Vec2(to));
  } else {
    // An unknown type builds nothing.
    return nullptr;
  }
  // Every tween shares the reader's clock; the ease, created with a count of one, is adopted
  // rather than referenced again.
  tween->SetClock(clock);
  tween->duration = static_cast<float>(step.GetNumber("duration", 0));
  if (BAnimBias* ease = CreateStepEase(step.GetString("ease", str()))) tween->bias = BRefPtr<BAnimBias>::Adopt(ease);
  return tween;
}
