// Modal windows (dialogs and game screens on the manager's modal stack), the screen at the bottom
// of that stack, and layered windows whose children form layers shown one at a time.
#pragma once
#include <map>
#include <set>
#include <vector>

#include "base/TClock.h"
#include "base/TVec.h"
#include "ui/TTaskList.h"
#include "ui/TWindow.h"

// A window that stops the bubbling of events and messages, owns the task list and the clock its
// animations and scripts run on, remembers its focus child, tracks whether a descendant covers it
// completely, answers Enter and Escape and maps hot keys to named buttons.
class TModalWindow : public TWindow {
 public:
  TModalWindow();
  ~TModalWindow() override;

  const char* GetClassName() const override;
  bool IsKindOf(TClassId id) const override;
  bool OnAttached() override;
  void PostCreate(const TWindowStyle& style) override;
  bool OnMessage(TMessage* message) override;
  bool OnChar(uint8_t c) override;
  bool OnKeyDown(uint8_t key, int modifiers) override;
  void OnFocus(TWindow* previous) override;
  // An empty button name removes the binding.
  virtual void SetHotKey(const str& key, const str& buttonName);

  static TClassId ClassId();
  // Canonical hot-key text: "@K" for any modifiers, else "shift-", "ctrl-", "alt-" in this order
  // before the upper-cased key.
  static str NormalizeHotKey(const str& spec);
  // The button name bound to the canonical key, or empty.
  str GetHotKey(const str& canonical) const;

  void AddTask(TTask* task) { tasks_->Add(task); }
  bool RemoveTask(TTask* task) { return tasks_->Remove(task); }
  void DeleteAllTasks() { tasks_->DeleteAll(); }
  void UpdateTasks(int pass) { tasks_->Update(pass); }
  TTaskList* GetTaskList() const { return tasks_; }

  TWindow* GetFocusChild() const { return focusChild_; }
  void SetFocusChild(TWindow* child);
  void SetCoveringChild(TWindow* child, bool covers);
  TClock& GetClock() { return clock_; }

 private:
  TTaskList* tasks_;
  TWindow* focusChild_ = nullptr;
  std::set<TWindow*> covering_;
  TClock clock_;
  std::map<str, str> hotKeys_;
};

// The root modal window of the display: fills the viewport with its colour when on top.
class TScreen : public TModalWindow {
 public:
  TScreen();
  ~TScreen() override;
  const char* GetClassName() const override;
  bool IsKindOf(TClassId id) const override;
  void Draw() override;
  static TClassId ClassId();

  TColor color;
};

class TLayeredWindow : public TWindow {
 public:
  static constexpr int kAllLayers = -1;

  explicit TLayeredWindow(int layerCount);
  ~TLayeredWindow() override;
  const char* GetClassName() const override;
  bool IsKindOf(TClassId id) const override;
  // New children join the current layer, or every layer while the current one is kAllLayers.
  bool AddChild(TWindow* child, bool notify) override;
  void RemoveChild(TWindow* child) override;
  static TClassId ClassId();

  // Shows the children of one layer (layer 0 for kAllLayers) and hides every other child.
  void SelectLayer(int layer);
  int GetCurrentLayer() const { return currentLayer_; }
  int GetLayerCount() const { return layerCount_; }

 private:
  int currentLayer_ = 0;
  int layerCount_;
  std::vector<std::list<TWindow*>> layers_;  // not owned: the children belong to the child list
};

// Finds the visible default and cancel buttons below a modal window.
class FindDefault : public TWindowSpider {
 public:
  bool Process(TWindow* w) override;
  TWindow* defaultButton = nullptr;
  TWindow* cancelButton = nullptr;
};
