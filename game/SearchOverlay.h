// The window that holds the arcade game's list of things to find. While the pointer is over the
// list, the game does not treat it as being over the scene.
#pragma once
#include "ui/TWindow.h"

class SearchOverlay : public TWindow {
 public:
  const char* GetClassName() const override { return "SearchOverlay"; }
  bool IsKindOf(TClassId id) const override;
  bool OnMouseMove(const TPoint& p) override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }
};
