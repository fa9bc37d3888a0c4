// Test controls of the stand-in. Product code never includes this header.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

namespace winshim::testing {

// Replaces the millisecond clock behind GetTickCount/timeGetTime; an empty function restores it.
void SetClock(std::function<uint32_t()> clock);

// A hand-driven clock: installs itself while alive.
class VirtualClock {
 public:
  explicit VirtualClock(uint32_t start = 0);
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;
  void Set(uint32_t ms);
  void Advance(uint32_t ms);
  uint32_t Now() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace winshim::testing

// ---- Windows, messages, input, processes ----
#include "winshim/winuser.h"
#include <string>
#include <vector>

namespace winshim::testing {

// Input for the headless window backend. Positions are client coordinates of the given window;
// input goes to the capture window when there is one. Keys go to the focus window.
// `ch` is the character the key produces (0: none); TranslateMessage turns it into WM_CHAR units.
void InjectKey(UINT vk, bool down, char32_t ch = 0, bool extended = false);
// A character without a key (as an input method would give it): key down/up of VK_PACKET.
void InjectChar(char32_t ch);
void InjectMouseMove(HWND hwnd, int x, int y);
enum class MouseButton { Left, Right, Middle, X1, X2 };
void InjectMouseButton(HWND hwnd, MouseButton button, bool down, int x, int y);
void InjectWheel(HWND hwnd, int delta, int x, int y);
// The pointer leaves every window.
void InjectMouseLeave();
// The application gains or loses activation (another program taking the foreground).
void InjectActivation(HWND hwnd, bool active);
// "x11" or "headless": the window backend in use (X11 falls back to headless without a display).
const char* WindowBackendName();
// Screen size of the headless backend (default 1280 x 1024).
void SetHeadlessScreenSize(int width, int height);

struct MessageBoxRecord {
  HWND owner;
  std::string text;
  std::string caption;
  UINT type;
};
std::vector<MessageBoxRecord> GetMessageBoxes();
void ClearMessageBoxes();

// Replaces what ExitProcess does; an empty function restores the real exit. The replacement must
// not return (a test throws from it to leave the code under test); if it does, the process exits.
void SetExitProcessHandler(std::function<void(UINT)> handler);

}  // namespace winshim::testing
