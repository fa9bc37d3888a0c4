// The step-by-step information panel (help, story and tutorial pages) and the intro screen.
//
// QMInfoWindow plays the overlay descriptions of its "overlay" style table one step at a time, the
// last-traversed first: each step is one overlay entry with its own animation queue. A step whose
// queue ends in a message waiter waits for the game's "next" messages; the panel can go back,
// takes window-property messages for its children, opens the pause dialog on Escape and closes its
// modal window "infoPanel" after the last step. QMIntro starts a looping background sound.
#pragma once
#include <deque>
#include <memory>

#include "TStopwatch.h"
#include "anim/BAnimProcess.h"
#include "anim/QMOverlay.h"
#include "assets/TAssetMap.h"
#include "ui/TWindow.h"

class BAnimMessageWaiter;
class QMSearchableSprite;
class TLuaTable;

class QMInfoWindow : public TWindow, public IBAnimListener {
 public:
  QMInfoWindow();
  ~QMInfoWindow() override;

  const char* GetClassName() const override { return "QMInfoWindow"; }
  bool IsKindOf(TClassId id) const override;
  void PostCreate(const TWindowStyle& style) override;
  void Draw() override;
  bool OnMessage(TMessage* message) override;
  bool OnAnimTick() override;
  bool OnKeyDown(uint8_t key, int modifiers) override;
  void OnAnimDone(BAnimProcess* process) override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  void ShowNextStep();

  // The number of steps started so far (a step shown again after going back is not counted).
  unsigned GetShownCount() const { return shown_; }
  // The playing step, or null.
  const QMOverlay* GetCurrent() const { return current_.get(); }
  const std::shared_ptr<QMSearchableSprite>& GetRoot() const { return root_; }
  size_t GetWaitingCount() const { return overlays_.Size(); }

 private:
  // The message waiter the current step's queue stands in, or null.
  BAnimMessageWaiter* CurrentWaiter() const;
  bool PassToWaiter(int type);
  bool GoBack();
  bool ApplyWindowProps(TMessage* message);
  // The description of step k (1-based) parsed again; its last entry, when it made one, is
  // appended to into.
  void Reparse(unsigned step, QMOverlays& into);
  void HideStepButtons();
  void Play(std::unique_ptr<QMOverlay> step);
  void DropCurrent();

  TAssetMap assets_;
  std::shared_ptr<QMSearchableSprite> root_;
  QMOverlays overlays_;
  std::deque<std::unique_ptr<TLuaTable>> descriptions_;
  unsigned shown_ = 0;
  std::unique_ptr<QMOverlay> current_;
  TStopwatch keyTimer_;
  bool keyBusy_ = false;
};

class QMIntro : public TWindow {
 public:
  const char* GetClassName() const override { return "QMIntro"; }
  bool IsKindOf(TClassId id) const override;
  void PostCreate(const TWindowStyle& style) override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }
};
