/*
 * Keeps a name-to-sprite map beside the ordinary child list. Adding links the child and records
 * its name, lookups read only the map, and removals unlink the child before forgetting its name.
 * Because the map holds shared pointers, a named child stays alive for as long as it is named.
 */
#include "anim/QMSearchableSprite.h"

namespace {
// Only the address of this byte matters; it gives the class an identity distinct from every other
// tag.
const char kSearchableSpriteTag = 0;
}

TClassId QMSearchableSprite::ClassId() { return &kSearchableSpriteTag; }

void QMSearchableSprite::AddNamedChild(const std::shared_ptr<TSprite>& child, const str& name) {
  if (!child) return;
  AddChild(child);
  namedChildren_.emplace(name, child);
}

std::shared_ptr<TSprite> QMSearchableSprite::FindNamedChild(const str& name) const {
  auto it = namedChildren_.find(name);
  return it == namedChildren_.end() ? nullptr : it->second;
}

bool QMSearchableSprite::RemoveNamedChild(const str& name) {
  auto it = namedChildren_.find(name);
  if (it == namedChildren_.end()) return false;
  // The entry may hold the last reference while the child is unlinked.
  std::shared_ptr<TSprite> child = it->second;
  RemoveChild(child);
  namedChildren_.erase(it);
  return true;
}

bool QMSearchableSprite::RemoveChildSprite(const std::shared_ptr<TSprite>& child) {
  // Copied first because child may refer to the map's own entry, and erasing that entry would
  // otherwise drop the sprite mid-call.
  std::shared_ptr<TSprite> keep = child;
  for (auto it = namedChildren_.begin(); it != namedChildren_.end(); ++it)
    if (it->second == child) {
      namedChildren_.erase(it);
      break;
    }
  return RemoveChild(keep);
}
