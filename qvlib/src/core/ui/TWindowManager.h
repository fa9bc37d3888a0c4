// The window manager: owner of the window system at run time. It keeps the modal stack (the root
// screen at the bottom, dialogs above it), routes platform events to windows, queues messages and
// dispatches them after each event, deletes windows at the start of the next event, tracks the
// keyboard focus and the windows that capture the mouse, runs the top modal window's tasks and
// redraws the window tree at most once per frame interval and only after something changed.
#pragma once
#include <atomic>
#include <list>

#include "base/str.h"
#include "ui/TWindow.h"

class TLuaFunction;
class TMessage;
class TWindowScript;
struct TPlatformEvent;

// Receives messages that have no target window.
class TMessageListener {
 public:
  virtual ~TMessageListener() = default;
  virtual bool OnMessage(TMessage* message) = 0;
};

class TWindowManager {
 public:
  TWindowManager();
  virtual ~TWindowManager();
  TWindowManager(const TWindowManager&) = delete;
  TWindowManager& operator=(const TWindowManager&) = delete;

  TWindowScript* GetScript() const { return script_; }
  TWindow* GetTopModal() const { return modalStack_.empty() ? nullptr : modalStack_.front(); }
  // The TScreen at the bottom of the stack; null until the display is first set up.
  TWindow* GetRootWindow() const { return root_; }
  TWindow* GetFocus() const { return focus_; }

  // ---- drawing ----
  // Safe from any thread (the cursor thread raises it).
  void Invalidate() {
    redrawNeeded_ = true;
    ++invalidations_;
  }
  // Invalidations since construction.
  unsigned GetInvalidationCount() const { return invalidations_; }
  bool IsRedrawNeeded() const { return redrawNeeded_; }
  void SetTopModalOnly(bool on) { topModalOnly_ = on; }
  void Redraw();
  // pass 0 draws the visible part of the modal stack, 2 the top modal window only.
  void DrawModals(int pass);
  // Frames drawn since construction.
  unsigned GetFrameCount() const { return frameCount_; }

  // ---- modal stack ----
  void SetRootWindow(TWindow* window);
  void PushModal(TWindow* window);
  void PopModal();
  // Pops down to and including the window named by name or id string.
  void DoPopModal(const str& name);
  bool IsModal(const TWindow* window) const;

  // ---- windows ----
  void DeleteWindow(TWindow* window);
  void DeleteDeferred();
  void OnWindowDestroyed(TWindow* window);
  void TrackMouse(TWindow* window);
  void UntrackMouse(TWindow* window);
  bool IsTracked(const TWindow* window) const;
  // focus = window, then window->OnFocus (the previous focus, or the given previous window).
  void SetFocus(TWindow* window);
  void SetFocus(TWindow* window, TWindow* previous);

  // ---- messages ----
  // Takes ownership.
  void PostMessage(TMessage* message);
  void ProcessMessages();
  void DispatchMessage(TMessage* message);
  // Takes ownership.
  void AddMessageListener(TMessageListener* listener);
  // Hands the listener back (not deleted); false when it was not registered.
  bool RemoveMessageListener(TMessageListener* listener);
  // Hands the message (owned from here on) and an optional command to the window script.
  void ForwardToScript(TMessage* message, TLuaFunction* command);

  // ---- events ----
  void HandleEvent(const TPlatformEvent& event);

  // ---- script ----
  // Takes ownership of the window script.
  void SetScript(TWindowScript* script);
  void RunScriptFile(TWindow* parent, const char* file);
  void RunScriptString(TWindow* parent, const str& code);
  void RegisterWindowType(const str& typeName, TWindowCreator creator);
  // Answers the previous value.
  bool SetTranslateLabels(bool on);

  std::atomic<bool> movieShowing{false};  // a Flash movie covers the game: nothing is drawn (the cursor thread reads it)
  bool movieInput = false;    // an interactive movie takes the mouse

 private:
  void RouteMouse(const TPlatformEvent& event);
  void SendMouseLeave();

  TWindow* root_ = nullptr;
  bool poppedDuringDraw_ = false;
  uint32_t lastFrameTime_ = 0;
  std::list<TWindow*> modalStack_;
  std::list<TWindow*> deleteQueue_;
  bool topModalOnly_ = false;
  std::atomic<bool> redrawNeeded_{true};
  std::atomic<unsigned> invalidations_{0};
  std::list<TWindow*> tracked_;
  TWindow* focus_ = nullptr;
  TWindowScript* script_ = nullptr;
  bool ownsScript_ = false;
  std::list<TMessage*> messages_;
  std::list<TMessageListener*> listeners_;
  unsigned frameCount_ = 0;
};

// The platform's window manager; null before the platform made it.
TWindowManager* GetWindowManager();
