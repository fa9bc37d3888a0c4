// Placeholders for the renderer, the DirectX display handler and the software cursor until the
// display code lands: the names and calls the application shell makes, with nothing behind them.
// Without a display there is no display handler, so every caller takes its "no display" path.
#pragma once
#include <memory>

#include "winshim/windows.h"

class TTexture;

class TDxDisplayHandler {
 public:
  bool IsReady() { return false; }
  void Restore() {}
  void ResetFrameCount() {}
  bool SetFullScreen(bool) { return false; }
  bool IsFullScreen() const { return false; }
  bool SetDisplay(int, int, bool, bool, bool, bool) { return false; }
  void TestTexelOffset() {}
  void ReadDesktopMode() {}
  void OnOutOfVideoMemory() {}
  bool IsDisplayBusy() const { return false; }
  bool IsBroken() const { return true; }
  bool IsSetUp() const { return false; }
  int GetViewportWidth() const { return 0; }
  int GetViewportHeight() const { return 0; }
  // Software cursor: redraw at a position (-1, -1: where the pointer is) and answer the position held.
  POINT RedrawCursor(int, int) { return POINT{-1, -1}; }
  POINT GetPointerPosition() const { return POINT{0, 0}; }
  void ApplyCursor() {}
  void PointerLeft() {}
  void ShowCursor(bool) {}
  void SetCursorImage(const std::shared_ptr<TTexture>&, int, int, bool) {}
  void SetVSync(bool) {}
  void FlipToGdi() {}
  void ResetCursor() {}
};

class TRenderer {
 public:
  // Made on first use; logs once that no display is available.
  static TRenderer* Get();
  static void Destroy();
  TDxDisplayHandler* GetDisplayHandler() { return nullptr; }
  void FillRect(int, int, int, int, unsigned) {}
  bool BeginDraw(int) { return false; }
  void EndDraw(int) {}
  void PushClipRect(int, int, int, int) {}
  void PopClipRect() {}
  void ToggleDebugOverlay() {}
};

// The display handler of the renderer, or null (always null here).
TDxDisplayHandler* GetDisplayHandler();
