// The in-memory window backend: windows exist only in the shared window table, input comes from
// tests, and there are no other processes' windows.
#include "common/WindowBackend.h"
#include "common/wndstate.h"
#include "winshim/testing.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace winshim::win {
namespace {

struct HeadlessState {
  std::mutex mu;
  uintptr_t next = 0x00100000;
  int width = 1280;
  int height = 1024;
  std::string clipboard;
  bool hasClipboard = false;
};

HeadlessState& H() {
  static HeadlessState* h = new HeadlessState;
  return *h;
}

class HeadlessBackend : public WindowBackend {
 public:
  HWND CreateNative(HWND, bool, const RECT&, bool, const std::string&, const std::string&) override {
    std::lock_guard<std::mutex> lock(H().mu);
    uintptr_t v = H().next;
    H().next += 8;
    return reinterpret_cast<HWND>(v);
  }
  void DestroyNative(HWND) override {}
  void SetNativeGeometry(HWND, const RECT&, bool) override {}
  const char* Name() const override { return "headless"; }
  void SetNativeVisible(HWND, bool, bool) override {}
  void SetNativeTitle(HWND, const std::string&) override {}
  void RaiseNative(HWND, bool) override {}
  void FocusNative(HWND) override {}
  bool IsForeignWindow(HWND) override { return false; }
  bool ForeignClientRect(HWND, RECT*) override { return false; }
  bool ForeignScreenOrigin(HWND, POINT*) override { return false; }
  HWND ForeignParent(HWND) override { return nullptr; }
  HWND ForeignTopChild(HWND) override { return nullptr; }
  bool PostForeign(HWND, UINT, WPARAM, LPARAM) override { return false; }
  HWND FindForeign(const std::string&, const std::string*) override { return nullptr; }
  void ShowForeign(HWND, int) override {}
  HWND NativeForeground() override { return nullptr; }
  void Pump() override {}
  void WaitNative(int ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
  void ScreenSize(int* width, int* height) override {
    std::lock_guard<std::mutex> lock(H().mu);
    *width = H().width;
    *height = H().height;
  }
  bool CursorPos(POINT*) override { return false; }
  void ApplyCursor(HWND, CursorData*) override {}
  void ReleaseCursor(CursorData*) override {}
  void SetClipboardText(const std::string& utf8) override {
    std::lock_guard<std::mutex> lock(H().mu);
    H().clipboard = utf8;
    H().hasClipboard = true;
  }
  bool GetClipboardText(std::string* utf8) override {
    std::lock_guard<std::mutex> lock(H().mu);
    if (!H().hasClipboard) return false;
    *utf8 = H().clipboard;
    return true;
  }
  bool HasClipboardText() override {
    std::lock_guard<std::mutex> lock(H().mu);
    return H().hasClipboard;
  }
};

}  // namespace

std::unique_ptr<WindowBackend> MakeHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

}  // namespace winshim::win

namespace winshim::testing {

using namespace winshim::win;

void InjectKey(UINT vk, bool down, char32_t ch, bool extended) {
  // Scan codes are not modelled; the right Shift key is told apart by its usual code.
  NativeKey(nullptr, vk, down, ch, extended, 0);
}

void InjectChar(char32_t ch) {
  NativeKey(nullptr, VK_PACKET, true, ch, false, 0);
  NativeKey(nullptr, VK_PACKET, false, 0, false, 0);
}

void InjectMouseMove(HWND hwnd, int x, int y) { NativeMouse(hwnd, WM_MOUSEMOVE, x, y, 0); }

void InjectMouseButton(HWND hwnd, MouseButton button, bool down, int x, int y) {
  switch (button) {
    case MouseButton::Left: NativeMouse(hwnd, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, x, y, 0); break;
    case MouseButton::Right: NativeMouse(hwnd, down ? WM_RBUTTONDOWN : WM_RBUTTONUP, x, y, 0); break;
    case MouseButton::Middle: NativeMouse(hwnd, down ? WM_MBUTTONDOWN : WM_MBUTTONUP, x, y, 0); break;
    case MouseButton::X1: NativeMouse(hwnd, down ? WM_XBUTTONDOWN : WM_XBUTTONUP, x, y, XBUTTON1); break;
    case MouseButton::X2: NativeMouse(hwnd, down ? WM_XBUTTONDOWN : WM_XBUTTONUP, x, y, XBUTTON2); break;
  }
}

void InjectWheel(HWND hwnd, int delta, int x, int y) {
  NativeMouse(hwnd, WM_MOUSEWHEEL, x, y, static_cast<WORD>(static_cast<int16_t>(delta)));
}

void InjectMouseLeave() {
  HWND over;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    over = S().mouseWindow;
  }
  if (over) NativeMouseLeave(over);
}

void InjectActivation(HWND hwnd, bool active) { NativeActivate(hwnd, active); }

const char* WindowBackendName() { return Backend().Name(); }

void SetHeadlessScreenSize(int width, int height) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().width = width;
  H().height = height;
}

}  // namespace winshim::testing
