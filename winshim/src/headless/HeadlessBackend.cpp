// The in-memory window backend: windows exist only in the shared window table, input comes from
// tests, and there are no other processes' windows.
#include <poll.h>

#include "common/WindowBackend.h"
#include "common/wndstate.h"
#include "winshim/testing.h"

#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace winshim::win {
namespace {

// All headless backend state sits behind the one mutex: the handle counter, screen size,
// clipboard, the foreign windows tests register (with the messages posted and show commands sent
// to them), request records for own windows, and the pointer a test has placed.
struct HeadlessState {
  std::mutex mu;
  // Handles come from this counter in steps of 8, so each created native window gets a distinct
  // nonzero value and none is handed out twice.
  uintptr_t next = 0x00100000;
  int width = 1280;
  int height = 1024;
  std::string clipboard;
  bool hasClipboard = false;
  struct Foreign {
    winshim::testing::ForeignWindowInfo info;
    std::vector<winshim::testing::ForeignMessage> messages;
    std::vector<int> shows;
  };
  std::map<HWND, Foreign> foreign;
  // Entries appear through operator[] on the first request that records something, so a window
  // with no recorded request has none.
  std::map<HWND, winshim::testing::NativeRequests> own;
  HWND pointerWindow = nullptr;  // null: where the pointer is cannot be told
  POINT pointer{};               // in its client pixels
};

// Allocated once and never deleted, so the state stays usable during static destruction while
// other threads may still call the backend.
HeadlessState& H() {
  static HeadlessState* h = new HeadlessState;
  return *h;
}

class HeadlessBackend : public WindowBackend {
 public:
  // All arguments are ignored: creating only mints a handle and records nothing until a later
  // request does.
  HWND CreateNative(HWND, bool, const RECT&, bool, const std::string&, const std::string&) override {
    std::lock_guard<std::mutex> lock(H().mu);
    uintptr_t v = H().next;
    H().next += 8;
    return reinterpret_cast<HWND>(v);
  }
  void DestroyNative(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(H().mu);
    // Only the request record goes; foreign entries live until RemoveForeignWindow.
    H().own.erase(hwnd);
  }
  void ReparentNative(HWND, HWND, const RECT&, bool) override {}
  void SetNativeGeometry(HWND hwnd, const RECT& rc, bool moveToo) override {
    std::lock_guard<std::mutex> lock(H().mu);
    // Only moves of own windows are recorded; a size-only change and any geometry for a foreign
    // window leave no trace.
    if (!moveToo || H().foreign.count(hwnd)) return;
    auto& r = H().own[hwnd];
    ++r.moves;
    r.placedAt = rc;
  }
  const char* Name() const override { return "headless"; }
  void SetNativeVisible(HWND, bool, bool) override {}
  void SetNativeTitle(HWND, const std::string&) override {}
  // Each call counts as one frame change even when the flags are the same as before.
  void SetNativeFrame(HWND hwnd, const NativeFrame& f) override {
    std::lock_guard<std::mutex> lock(H().mu);
    auto& r = H().own[hwnd];
    ++r.frameChanges;
    r.framed = f.framed;
    r.sizable = f.sizable;
    r.minimizable = f.minimizable;
    r.maximizable = f.maximizable;
  }
  void SetNativeFullScreen(HWND hwnd, bool fullScreen) override {
    std::lock_guard<std::mutex> lock(H().mu);
    H().own[hwnd].fullScreen = fullScreen;
  }
  // For a foreign window, an activating raise is logged as -1 among its show commands and a plain
  // raise leaves nothing; own windows count raises and activations separately.
  void RaiseNative(HWND hwnd, bool activate) override {
    std::lock_guard<std::mutex> lock(H().mu);
    auto it = H().foreign.find(hwnd);
    if (it != H().foreign.end()) {
      if (activate) it->second.shows.push_back(-1);
      return;
    }
    auto& r = H().own[hwnd];
    ++r.raises;
    if (activate) ++r.activations;
  }
  bool IsForeignWindow(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(H().mu);
    return H().foreign.count(hwnd) != 0;
  }
  bool ForeignClientRect(HWND hwnd, RECT* rect) override {
    std::lock_guard<std::mutex> lock(H().mu);
    auto it = H().foreign.find(hwnd);
    if (it == H().foreign.end()) return false;
    const RECT& c = it->second.info.client;
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return true;
  }
  bool ForeignScreenOrigin(HWND hwnd, POINT* origin) override {
    std::lock_guard<std::mutex> lock(H().mu);
    auto it = H().foreign.find(hwnd);
    if (it == H().foreign.end()) return false;
    *origin = it->second.info.origin;
    return true;
  }
  HWND ForeignParent(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(H().mu);
    auto it = H().foreign.find(hwnd);
    return it == H().foreign.end() ? nullptr : it->second.info.parent;
  }
  HWND ForeignTopChild(HWND hwnd) override {
    std::lock_guard<std::mutex> lock(H().mu);
    // The first child found in the map's handle order, not by stacking order, since std::map
    // iterates by key.
    for (auto& [h, f] : H().foreign)
      if (f.info.parent == hwnd) return h;
    return nullptr;
  }
  bool PostForeign(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    std::lock_guard<std::mutex> lock(H().mu);
    auto it = H().foreign.find(hwnd);
    if (it == H().foreign.end()) return false;
    it->second.messages.push_back({msg, wParam, lParam});
    return true;
  }
  // Only top-level foreign windows match, with class names compared after Lower on both sides; the
  // second argument is ignored.
  HWND FindForeign(const std::string& className, const std::string*) override {
    std::lock_guard<std::mutex> lock(H().mu);
    for (auto& [h, f] : H().foreign)
      if (!f.info.parent && Lower(f.info.className) == Lower(className)) return h;
    return nullptr;
  }
  void ShowForeign(HWND hwnd, int cmd) override {
    std::lock_guard<std::mutex> lock(H().mu);
    auto it = H().foreign.find(hwnd);
    if (it != H().foreign.end()) it->second.shows.push_back(cmd);
  }
  // There is no native foreground window and nothing to pump: input arrives only through the
  // Inject functions below.
  HWND NativeForeground() override { return nullptr; }
  void Pump() override {}
  // Without a wake descriptor it sleeps the whole time; with one, poll returns early once the
  // descriptor is readable or a signal interrupts it. A negative ms waits forever in poll but
  // returns at once from sleep_for.
  void WaitNative(int ms, int wakeFd) override {
    if (wakeFd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      return;
    }
    pollfd p{wakeFd, POLLIN, 0};
    poll(&p, 1, ms);
  }
  void ScreenSize(int* width, int* height) override {
    std::lock_guard<std::mutex> lock(H().mu);
    *width = H().width;
    *height = H().height;
  }
  // The screen position of the pointer is never known here; PointerNow gives it only for the
  // window a test named.
  bool CursorPos(POINT*) override { return false; }
  bool PointerNow(HWND hwnd, POINT* client) override {
    std::lock_guard<std::mutex> lock(H().mu);
    // A null window, or any window but the one SetHeadlessPointer named, answers false.
    if (!hwnd || hwnd != H().pointerWindow) return false;
    *client = H().pointer;
    return true;
  }
  void WarpPointer(HWND hwnd, const RECT& from, POINT to) override {
    std::lock_guard<std::mutex> lock(H().mu);
    // The pointer moves only when it is over this window and inside from (right and bottom
    // exclusive under PtInRect); only then is the warp counted and its target kept.
    if (hwnd != H().pointerWindow || !PtInRect(&from, H().pointer)) return;
    H().pointer = to;
    auto& r = H().own[hwnd];
    ++r.warps;
    r.warpedTo = to;
  }
  void ApplyCursor(HWND, CursorData*) override {}
  void ReleaseCursor(CursorData*) override {}
  void SetClipboardText(const std::string& utf8) override {
    std::lock_guard<std::mutex> lock(H().mu);
    H().clipboard = utf8;
    H().hasClipboard = true;
  }
  // False until text is set once; setting an empty string still counts as text being present.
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
  NativeKey(nullptr, vk, down, ch ? std::u32string(1, ch) : std::u32string(), extended, 0);
}

// A typed character arrives as a VK_PACKET press carrying it, then a release with no text.
void InjectChar(char32_t ch) {
  NativeKey(nullptr, VK_PACKET, true, std::u32string(1, ch), false, 0);
  NativeKey(nullptr, VK_PACKET, false, {}, false, 0);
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

void InjectWindowPlacement(HWND hwnd, const RECT& clientOnScreen) { NativeConfigure(hwnd, clientOnScreen); }

void InjectWheel(HWND hwnd, int delta, int x, int y) {
  // The cast through int16_t keeps a negative delta's two's-complement bits in the low word: -120
  // becomes 0xFF88.
  NativeMouse(hwnd, WM_MOUSEWHEEL, x, y, static_cast<WORD>(static_cast<int16_t>(delta)));
}

// The window under the mouse is read from the shared window state under its lock, and
// NativeMouseLeave is called only after that lock is released; nothing happens when no window is
// under the mouse.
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

void AddForeignWindow(HWND hwnd, const ForeignWindowInfo& info) {
  std::lock_guard<std::mutex> lock(H().mu);
  // Registering a window again replaces its info but keeps the messages and show commands logged
  // so far.
  H().foreign[hwnd].info = info;
}

void RemoveForeignWindow(HWND hwnd) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().foreign.erase(hwnd);
}

std::vector<ForeignMessage> TakeForeignMessages(HWND hwnd) {
  std::lock_guard<std::mutex> lock(H().mu);
  auto it = H().foreign.find(hwnd);
  if (it == H().foreign.end()) return {};
  // The queue is handed back and left empty, so each message is taken exactly once.
  return std::exchange(it->second.messages, {});
}

std::vector<int> TakeForeignShowCommands(HWND hwnd) {
  std::lock_guard<std::mutex> lock(H().mu);
  auto it = H().foreign.find(hwnd);
  if (it == H().foreign.end()) return {};
  return std::exchange(it->second.shows, {});
}

NativeRequests GetNativeRequests(HWND hwnd) {
  std::lock_guard<std::mutex> lock(H().mu);
  auto it = H().own.find(hwnd);
  // An unknown window gives a default-constructed record with every count zero, without adding an
  // entry.
  return it == H().own.end() ? NativeRequests{} : it->second;
}

void SetHeadlessPointer(HWND hwnd, POINT client) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().pointerWindow = hwnd;
  H().pointer = client;
}

// Only the window is forgotten; the old position stays but is unused until SetHeadlessPointer
// names a window again.
void ForgetHeadlessPointer() {
  std::lock_guard<std::mutex> lock(H().mu);
  H().pointerWindow = nullptr;
}

void SetHeadlessScreenSize(int width, int height) {
  std::lock_guard<std::mutex> lock(H().mu);
  H().width = width;
  H().height = height;
}

}  // namespace winshim::testing
