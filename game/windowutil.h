// Small helpers the game's windows share.
#pragma once
#include "ui/TWindow.h"

// Sets or clears the visible flag; nothing for a null window.
inline void SetWindowShown(TWindow* window, bool shown) {
  if (window) window->SetFlags(shown ? window->GetFlags() | kWindowVisible : window->GetFlags() & ~kWindowVisible);
}

// The window as a T when it is one (T has a static ClassId), else null.
template <class T>
T* WindowAs(TWindow* window) {
  return window && window->IsKindOf(T::ClassId()) ? static_cast<T*>(window) : nullptr;
}
