// Animation step tables: each table of an overlay's "BAnim" list becomes one process (a property
// tween, a timer, a message wait, a script command, a sound cue, a sprite animation, a sprite
// removal, a window clear or a parallel group) appended to the overlay's queue. "blur" and
// "darken" steps become tweens of the overlay's animated filter stack instead, which runs beside
// the queue from the moment the overlay is parsed; the last filter step's duration applies to all,
// and filter steps of nested sprites have no effect.
//
// Ease names ("ease"): "sin" (in-out), "sinIn", "sinOut", "powerIn", "powerOut", compared exactly;
// any other name is linear. "from" and "to" default to where the description or the previous step
// of the same property left it. A "scale" step multiplies the current scale by from, then by to.
// A "multiple" group with no step never completes.
#pragma once
#include <memory>

#include "base/str.h"

class BAnimBias;
class BAnimFilterStack;
class BAnimMultiple;
class BAnimProcess;
class IBAnimManager;
class QMStartValues;
class TAssetMap;
class TClock;
class TLuaTable;
class TSprite;

// The context of step reading, copied into every call.
struct QMAnimStepReader {
  IBAnimManager* target = nullptr;  // where ReadSteps adds the steps
  std::shared_ptr<TSprite> sprite;  // what the steps animate
  TClock* clock = nullptr;          // time base of tweens, timers and the filter stack
  QMStartValues* startValues = nullptr;
  BAnimFilterStack* filters = nullptr;  // receives "blur" and "darken" tweens; may be null
  TAssetMap* assets = nullptr;          // keeps the sounds of "sound" steps loaded; may be null
  // The "multiple" tables being read around this step, innermost first: a group that contains
  // itself is not read again.
  struct OpenGroup {
    const void* table;
    const OpenGroup* outer;
  };
  const OpenGroup* openGroups = nullptr;

  // A new process (the caller owns its creating reference), or null when the step builds none.
  BAnimProcess* ReadStep(const TLuaTable& step) const;
  // A new group of the steps of every table value of step, or null when it has no table value.
  BAnimProcess* ReadGroup(const TLuaTable& step) const;
  // Reads every table value of list as a step and adds the results to target, in traversal order.
  void ReadSteps(const TLuaTable& list) const;
};

// The step tables' ease curve of name (count 1, owned by the caller), or null for linear.
BAnimBias* CreateStepEase(const str& name);
