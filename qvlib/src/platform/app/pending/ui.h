// Placeholders for the graphics and UI toolkit pieces the platform owns (window manager, window
// script, vector drawer) until the toolkit lands. They keep the flags and calls the shell uses.
#pragma once
#include <atomic>
#include "scripting/TScript.h"
#include "text/TQvMiniVecDraw.h"

// The window script's host: its state holds the global script functions.
class TWindowScript : public TScript {
 public:
  void FinishMovie() {}
};

class TWindowManager {
 public:
  ~TWindowManager();
  void Invalidate() { ++invalidations; }
  TWindowScript* GetScript() const { return mScript; }
  void SetScript(TWindowScript* script);
  void SetTranslateLabels(bool on) { translateLabels = on; }
  bool HasRootWindow() const { return rootWidth >= 0; }
  // Stands for making a TScreen the root window and sizing it.
  void SetRootWindow(int width, int height) {
    rootWidth = width;
    rootHeight = height;
  }

  bool movieShowing = false;  // a Flash movie covers the game
  bool movieInput = false;    // an interactive movie takes the mouse
  bool translateLabels = false;
  // Also raised by the cursor thread.
  std::atomic<int> invalidations{0};
  int rootWidth = -1;
  int rootHeight = -1;
  unsigned rootColor = 0xFF000000;

 private:
  TWindowScript* mScript = nullptr;
};
