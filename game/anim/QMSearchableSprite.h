// A group sprite whose children can be found and removed by name (descriptions and scenes address
// their parts by name). The name map holds its sprites, so named children stay alive while named.
#pragma once
#include <map>
#include <memory>

#include "base/str.h"
#include "gfx/TSprite.h"

class QMSearchableSprite : public TSprite {
 public:
  explicit QMSearchableSprite(int layer) : TSprite(layer) {}
  static std::shared_ptr<QMSearchableSprite> Create(int layer) { return std::make_shared<QMSearchableSprite>(layer); }

  const char* GetClassName() const override { return "QMSearchableSprite"; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TSprite::IsKindOf(id); }
  static TClassId ClassId();

  // Adds the child; the name keeps the sprite it was first given.
  void AddNamedChild(const std::shared_ptr<TSprite>& child, const str& name);
  std::shared_ptr<TSprite> FindNamedChild(const str& name) const;
  bool RemoveNamedChild(const str& name);
  // Forgets the first name (in name order) of child, then removes it; false when not a child.
  bool RemoveChildSprite(const std::shared_ptr<TSprite>& child);

 private:
  // str orders bytes as unsigned values.
  std::map<str, std::shared_ptr<TSprite>> namedChildren_;
};
