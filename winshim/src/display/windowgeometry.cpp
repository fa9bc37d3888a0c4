#include "display/windowgeometry.h"

#include "common/backend.h"
#include "display/core.h"

namespace winshim::display {

namespace {
// Without a window system the screen is the size of the CI's virtual one and a window's client
// area is the classic 800 x 600 at the origin.
constexpr int kHeadlessScreenWidth = 1280, kHeadlessScreenHeight = 1024;
constexpr int kHeadlessClientWidth = 800, kHeadlessClientHeight = 600;
}  // namespace

bool GetClientAreaOnScreen(HWND window, RECT* out) {
  if (GetVideoBackend() == VideoBackend::X11 && X11ClientArea(window, out)) return true;
  if (!window) return false;
  *out = RECT{0, 0, kHeadlessClientWidth, kHeadlessClientHeight};
  return true;
}

void GetScreenSize(int* width, int* height) {
  if (GetVideoBackend() == VideoBackend::X11 && X11ScreenSize(width, height)) return;
  *width = kHeadlessScreenWidth;
  *height = kHeadlessScreenHeight;
}

}  // namespace winshim::display
