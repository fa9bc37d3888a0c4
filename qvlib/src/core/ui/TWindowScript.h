// The script host of the window system: the main script state that windows, dialogs and the game
// share, run by the platform as a per-frame task. It keeps the stack of parent windows under which
// scripts create windows (the top modal window at its bottom), the window types scripts can
// create by name, and the label-translation switch of text windows.
#pragma once
#include <map>
#include <vector>

#include "scripting/TScript.h"
#include "ui/TWindow.h"

class TMessage;
class TLuaFunction;

class TWindowScript : public TScript {
 public:
  explicit TWindowScript(lua_State* L = nullptr);
  ~TWindowScript() override;

  // ---- parent windows for new windows ----
  void PushParent(TWindow* window) { parentStack_.push_back(window); }
  // Removes the current parent, but never the last remaining one.
  void PopWindow();
  // The stack becomes this window alone (empty for null); follows the top modal window.
  void SetModalParent(TWindow* window);
  TWindow* GetParentWindow() const { return parentStack_.empty() ? nullptr : parentStack_.back(); }
  int GetParentDepth() const { return static_cast<int>(parentStack_.size()); }
  // True when the window is on the parent stack.
  bool IsParent(const TWindow* window) const;

  // ---- window types ----
  // A later registration of the same name replaces the creator.
  void RegisterType(const str& typeName, TWindowCreator creator);
  TWindowCreator GetCreator(const str& typeName) const;

  // ---- messages ----
  // Takes the message (owned from here on) and an optional command for the script. Messages are
  // dropped until script-side delivery exists.
  virtual void ForwardMessage(TMessage* message, TLuaFunction* command);

  bool GetTranslateLabels() const { return translateLabels_; }
  void SetTranslateLabels(bool on) { translateLabels_ = on; }

  // A Flash movie ended; none plays on this platform.
  void FinishMovie() {}

 private:
  std::vector<TWindow*> parentStack_;
  std::map<str, TWindowCreator> windowTypes_;
  bool translateLabels_ = false;
};
