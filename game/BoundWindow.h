// Script globals that act on a window of one class: the newest window of the class takes them
// over when it is constructed, and once it is destroyed they do nothing until another one exists.
#pragma once
#include "scripting/TLuaBinding.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"

template <class W>
class BoundWindow {
 public:
  // Null when no window of the class is alive.
  static W* Get() { return bound_; }
  static void Bind(W* window) { bound_ = window; }
  static void Unbind(W* window) {
    if (bound_ == window) bound_ = nullptr;
  }

 private:
  static inline W* bound_ = nullptr;
};

// Makes a global of the window script call the function; nothing without a window script.
template <class Fn>
void RegisterWindowGlobal(const char* name, Fn fn) {
  TWindowManager* wm = GetWindowManager();
  if (TWindowScript* script = wm ? wm->GetScript() : nullptr) RegisterLuaFunction(script->GetState(), name, fn);
}
