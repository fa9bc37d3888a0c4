// What a window backend (X11 or in-memory) does for the shared window and message layer.
#pragma once
#include "winshim/winuser.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace winshim::win {

struct CursorData {
  enum class Kind { Stock, Pixels, Invisible } kind = Kind::Stock;
  int stockId = 32512;
  int width = 0, height = 0, hotX = 0, hotY = 0;
  std::vector<uint32_t> argb;
  uintptr_t native = 0;  // backend's own object, made on first use
};

// What a top-level window's style asks of the window manager's frame.
struct NativeFrame {
  bool framed = true;       // a title bar and borders
  bool sizable = false;     // the user may resize it: otherwise it keeps the size it is given
  bool minimizable = false;
  bool maximizable = false;
  bool operator==(const NativeFrame&) const = default;
};

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;
  virtual const char* Name() const = 0;

  // Makes the native side of a window. parent is null (top level), one of ours, or a foreign window.
  // Answers the value that becomes the HWND, or null.
  virtual HWND CreateNative(HWND parent, bool parentIsOurs, const RECT& clientRect, bool visible,
                            const std::string& className, const std::string& title) = 0;
  virtual void DestroyNative(HWND hwnd) = 0;
  // Moves the native window under parent (null: the screen's root) at the client rectangle's
  // left-top, in the new parent's coordinates. askKeyboard: the window goes into another program's
  // window asking it for the keyboard in the same step.
  virtual void ReparentNative(HWND hwnd, HWND parent, const RECT& clientRect, bool askKeyboard) = 0;
  // clientRect: in the parent's client coordinates, or the screen's for a top-level window.
  // moveToo false: only the size changes (a window manager places top-level windows itself).
  virtual void SetNativeGeometry(HWND hwnd, const RECT& clientRect, bool moveToo) = 0;
  virtual void SetNativeVisible(HWND hwnd, bool visible, bool minimized) = 0;
  virtual void SetNativeTitle(HWND hwnd, const std::string& utf8) = 0;
  // Top-level windows: the frame the window system draws around it and what its user may do.
  virtual void SetNativeFrame(HWND hwnd, const NativeFrame& frame) = 0;
  // Top-level windows: shown over the whole screen, above panels and docks, without a frame.
  virtual void SetNativeFullScreen(HWND hwnd, bool fullScreen) = 0;
  // Callers ask only when the stacking or activation really changes: every call is a request.
  virtual void RaiseNative(HWND hwnd, bool activate) = 0;
  // The window system's keyboard focus is never moved by the program: a window manager gives it to
  // a top-level window (or, without one, it follows the pointer). A program embedding another's
  // window passes the keys on; the embedded program hears from it when it has the keyboard.
  // Ours, inside host (another program's window): asks the host for the keyboard.
  virtual void RequestKeyboard(HWND /*host*/, HWND /*hwnd*/) {}
  // Keys that reach our windows go on to this window of another program while it lies inside the
  // top-level window they reached (null: none).
  virtual void SetKeyTarget(HWND /*foreign*/) {}
  // Tells another program's window inside ours that it has the keyboard, or no longer has it.
  virtual void TellForeignKeyboard(HWND /*foreign*/, bool /*has*/) {}

  // Windows of other processes.
  virtual bool IsForeignWindow(HWND hwnd) = 0;
  virtual bool ForeignClientRect(HWND hwnd, RECT* rect) = 0;    // 0,0,w,h
  virtual bool ForeignScreenOrigin(HWND hwnd, POINT* origin) = 0;  // client origin on screen
  virtual HWND ForeignParent(HWND hwnd) = 0;  // null hwnd: the root window, if any
  virtual HWND ForeignTopChild(HWND hwnd) = 0;  // topmost native child made by another process
  virtual bool PostForeign(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) = 0;
  // Asks another process's window to repaint (rect null: all of it).
  virtual void InvalidateForeign(HWND, const RECT* /*rect*/) {}
  virtual HWND FindForeign(const std::string& className, const std::string* title) = 0;
  virtual void ShowForeign(HWND hwnd, int cmd) = 0;
  virtual HWND NativeForeground() = 0;

  // Reads pending native events and feeds them to the shared layer. Called by the thread that
  // looks at its message queue.
  virtual void Pump() = 0;
  // Waits at most ms for native events or for wakeFd (an eventfd, -1 for none) to become
  // readable; answers early when there may be events.
  virtual void WaitNative(int ms, int wakeFd) = 0;

  virtual void ScreenSize(int* width, int* height) = 0;
  virtual bool CursorPos(POINT* point) = 0;
  // Where the pointer is at the time of the call, asked of the window system (never a remembered
  // answer), in client pixels of the window; false when it cannot tell.
  virtual bool PointerNow(HWND, POINT* /*client*/) { return false; }
  // Moves the pointer to a point of the window's client area, provided that it is still inside
  // `from` (client pixels) when the window system moves it. A backend without one does nothing.
  virtual void WarpPointer(HWND, const RECT& /*from*/, POINT /*to*/) {}
  virtual void ApplyCursor(HWND hwnd, CursorData* cursor) = 0;  // null cursor: invisible
  // Over the window the pointer is the one of what lies around it (the desktop's), none of the program's.
  virtual void ApplyDesktopCursor(HWND) {}
  virtual void ReleaseCursor(CursorData* cursor) = 0;

  // GDI drawing into a window's client area, in client coordinates (clip null: none). A backend
  // without a screen draws nothing.
  virtual void DrawRectangle(HWND, const RECT&, const RECT* /*clip*/) {}
  virtual void DrawText(HWND, int /*x*/, int /*y*/, UINT /*align*/, const std::string&, const RECT* /*clip*/) {}

  virtual void SetClipboardText(const std::string& utf8) = 0;
  virtual bool GetClipboardText(std::string* utf8) = 0;
  virtual bool HasClipboardText() = 0;
};

WindowBackend& Backend();
std::unique_ptr<WindowBackend> MakeHeadlessBackend();
std::unique_ptr<WindowBackend> MakeX11Backend();  // null when no display opens

}  // namespace winshim::win
