// Headless presentation: every window's last presented image is kept for tests to read back.
#include <map>
#include <mutex>

#include "display/core.h"
#include "winshim/testing.h"

namespace winshim::display {

namespace {

// Holds the last frame per window under one mutex; allocated once and never freed, so it outlives
// static destruction.
struct Frames {
  std::mutex mutex;
  std::map<HWND, testing::PresentedFrame> byWindow;
};
Frames& GetFrames() {
  static Frames* f = new Frames;
  return *f;
}

class HeadlessPresenter final : public Presenter {
 public:
  void Present(HWND window, const FrameView& frame, const RECT& damage) override {
    Frames& fr = GetFrames();
    std::lock_guard lock(fr.mutex);
    testing::PresentedFrame& out = fr.byWindow[window];
    // A size change reallocates the picture as opaque black; at the same size, pixels outside the
    // damage keep what earlier presents left.
    if (out.width != frame.width || out.height != frame.height) {
      out.width = frame.width;
      out.height = frame.height;
      out.pixels.assign(size_t(frame.width) * frame.height, 0xFF000000u);
    }
    const int bpp = BytesPerPixel(frame.format);
    // Damage is clipped to the frame, e.g. a right of 900 on a 640-wide frame copies columns up to
    // 639; damage wholly outside gives empty loops.
    const LONG right = std::min<LONG>(damage.right, frame.width), bottom = std::min<LONG>(damage.bottom, frame.height);
    const LONG left = std::max<LONG>(0, damage.left);
    // 32-bit frames (what the game draws) are their own ARGB: whole rows at a time.
    const bool argb = frame.format == Format::X8R8G8B8 || frame.format == Format::A8R8G8B8;
    for (LONG y = std::max<LONG>(0, damage.top); y < bottom; ++y) {
      const uint8_t* s = frame.pixels + size_t(y) * frame.pitch;
      uint32_t* d = out.pixels.data() + size_t(y) * frame.width;
      if (argb) {
        const uint32_t* src = reinterpret_cast<const uint32_t*>(s);
        // The top byte is forced to 0xFF so X8R8G8B8's unused byte reads as opaque.
        for (LONG x = left; x < right; ++x) d[x] = src[x] | 0xFF000000u;
        continue;
      }
      for (LONG x = left; x < right; ++x) d[x] = ReadARGB(frame.format, s + x * bpp) | 0xFF000000u;
    }
    // Counted on every call, including ones whose damage copied nothing.
    ++out.presentCount;
  }
};

}  // namespace

Presenter* CreateHeadlessPresenter() { return new HeadlessPresenter; }

void ResetPresentedFrames() {
  Frames& fr = GetFrames();
  std::lock_guard lock(fr.mutex);
  fr.byWindow.clear();
}

}  // namespace winshim::display

namespace winshim::testing {

// Returns a copy, so tests read it without the lock; an unknown window gives a default frame.
PresentedFrame GetPresentedFrame(HWND window) {
  auto& fr = display::GetFrames();
  std::lock_guard lock(fr.mutex);
  auto it = fr.byWindow.find(window);
  return it == fr.byWindow.end() ? PresentedFrame{} : it->second;
}

}  // namespace winshim::testing
