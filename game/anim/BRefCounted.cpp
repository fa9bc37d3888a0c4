/*
 * Keeps a process-wide list of live objects: constructors append their address, destructors erase
 * it, and both queries search linearly.
 */
#include "anim/BRefCounted.h"

#include <algorithm>
#include <vector>

namespace {
// A function-local static, built on first use, so objects made during static initialisation find
// it ready.
std::vector<const BRefCountedObject*>& Live() {
  static std::vector<const BRefCountedObject*> live;
  return live;
}
}  // namespace

BRefCountedObject::BRefCountedObject() { Live().push_back(this); }

BRefCountedObject::~BRefCountedObject() {
  auto& live = Live();
  auto it = std::find(live.begin(), live.end(), this);
  if (it != live.end()) live.erase(it);
}

size_t BRefCountedObject::GetLiveCount() { return Live().size(); }

bool BRefCountedObject::IsLive(const BRefCountedObject* object) {
  const auto& live = Live();
  return std::find(live.begin(), live.end(), object) != live.end();
}
