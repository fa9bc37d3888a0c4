// The pop-up navigation panel: an image with buttons that slides vertically between a closed and
// an open position when the game posts message 1005. Open, it follows the pointer and slides closed
// when the pointer leaves it, unless it was opened to stay. Closed, its buttons are hidden. Mouse
// input on its background passes through to the windows beneath, so the panel never blocks them.
// It hears untargeted messages through a listener of its own: the window manager owns and deletes
// its listeners, and a window must not be deleted by anyone but its tree.
#pragma once
#include <vector>

#include "anim/BRefCounted.h"
#include "base/str.h"
#include "ui/TImage.h"
#include "ui/TWindowManager.h"

class BAnimDriverT;

namespace detail {
// Flag functors applied to the panel's direct buttons.
class ButtonFlags {
 public:
  virtual ~ButtonFlags() = default;
  virtual int ApplyFlags(int flags) const = 0;
};
class SetButtonEnabled : public ButtonFlags {
 public:
  int ApplyFlags(int flags) const override { return flags | kWindowVisible; }
};
class SetButtonDisabled : public ButtonFlags {
 public:
  int ApplyFlags(int flags) const override { return flags & ~static_cast<int>(kWindowVisible); }
};
}  // namespace detail

class QMPopupNav : public TImage {
 public:
  QMPopupNav();
  ~QMPopupNav() override;

  const char* GetClassName() const override { return "QMPopupNav"; }
  bool IsKindOf(TClassId id) const override;
  void PostCreate(const TWindowStyle& style) override;
  bool OnMessage(TMessage* message) override;
  bool OnMouseDown(const TPoint& p) override;
  bool OnMouseUp(const TPoint& p) override;
  bool OnMouseMove(const TPoint& p) override;
  bool OnMouseLeave() override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  void Toggle();
  bool IsOpen() const { return open_; }
  bool IsStayOpen() const { return stayOpen_; }

 private:
  void ApplyToButtons(const detail::ButtonFlags& functor);
  // The window under the point (panel-local) that an event goes to, in its own coordinates;
  // null when there is none but the panel.
  TWindow* FindTarget(TPoint& p);
  bool PassOn(int type, const TPoint& p);
  void StopListening();

  class Listener;
  friend class Listener;
  Listener* listener_ = nullptr;  // the manager's while registered, then ours

  float duration_ = 500;
  float closedY_ = 0;
  float openY_ = 0;
  float x_ = 0;
  str slideInSound_;
  str slideOutSound_;
  bool open_ = false;
  bool passing_ = false;
  bool unlistened_ = false;
  bool stayOpen_ = false;
  // Slides still running: they move this window, so they end with it.
  std::vector<BRefPtr<BAnimDriverT>> slides_;
};
