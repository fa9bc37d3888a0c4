// The script host of the window system: the main script state that windows, dialogs and the game
// share, run by the platform as a per-frame task. It keeps the stack of parent windows under which
// scripts create windows (the top modal window at its bottom), the window types scripts can
// create by name, hands messages and button commands to the script (queued, or straight into the
// coroutine waiting for them) and plays the Flash movie a script starts. At construction it runs
// the built-in dialog library "gScreenInit".
#pragma once
#include <map>
#include <vector>

#include "scripting/TScript.h"
#include "ui/TWindow.h"

class TFlashMovie;
class TMessage;
class TLuaFunction;

class TWindowScript : public TScript {
 public:
  // The state a script waits in.
  enum : int { kWaitFailed = 0, kWaitNone = 1, kWaitForMessage = 3 };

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
  // Defines the script constructor function of the type; a later registration of the same name
  // replaces the creator.
  void RegisterType(const str& typeName, TWindowCreator creator);
  TWindowCreator GetCreator(const str& typeName) const;
  // Script function: creates a window of the description table's "typename" under the current
  // parent and makes it the current parent. Raw.
  int GenericCreate(lua_State* L);
  // Adds the window under the current parent, initialises it from the description table on top
  // of the stack and makes it the current parent; false (nothing done) when the parent refuses it.
  bool CreateWindow(TWindow* window);

  // ---- messages ----
  // Takes the message (owned from here on) and an optional command (not owned) for the script:
  // queued while the script runs, handed to its coroutine when it waits for a message, otherwise
  // the command runs at once and the message is dropped.
  virtual void ForwardMessage(TMessage* message, TLuaFunction* command);
  // Script function: the coroutine waits for a message, at most timeoutMs when one is given. Raw.
  int HandleGetMessage(lua_State* L);
  bool OfferClosure() override;
  int GetWaitState() const { return waitState_; }

  bool GetTranslateLabels() const { return translateLabels_; }
  void SetTranslateLabels(bool on) { translateLabels_ = on; }

  // ---- the movie ----
  // True when a movie of that name started (it is kept until it ends or is stopped).
  bool StartMovie(const str& name, bool translate, bool allowInput);
  bool IsMoviePlaying() const;
  void StopMovie();
  // The movie ended: it goes, and the script's coroutine goes on.
  void FinishMovie();

 private:
  // Pushes the script message of a message; a wrapper is deleted once its value is on the stack.
  void PushMessage(TMessage* message);

  std::vector<TWindow*> parentStack_;
  std::map<str, TWindowCreator> windowTypes_;
  int waitState_ = kWaitNone;
  bool translateLabels_ = false;
  TFlashMovie* movie_ = nullptr;
};

// Registers the window script functions in the script's state (WindowScriptFunctions.cpp).
void RegisterWindowScriptFunctions(TWindowScript* script);
// The byte length of the UTF-8 sequence starting at p: 0 at the terminating NUL.
int Utf8SequenceLength(const unsigned char* p);
// The compiled dialog library (generated at build time).
const unsigned char* GetScreenInitChunk(int* size);
