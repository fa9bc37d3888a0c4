// X11 presentation of the software display: damaged areas of a frame are converted to the window's
// 32-bit visual and put with XShm when the server offers it, else with XPutImage. The presenter uses
// its own connection, so it never disturbs the event handling of the window code.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "display/core.h"
#include "display/windowgeometry.h"
#include "x11/X11Shared.h"

namespace winshim::display {

namespace {

Display* g_display = nullptr;
XErrorHandler g_previousHandler = nullptr;
bool g_errorSeen = false;

int OnXError(Display* d, XErrorEvent* e) {
  if (d == g_display) {
    g_errorSeen = true;
    return 0;
  }
  return g_previousHandler ? g_previousHandler(d, e) : 0;
}

Display* Connection() {
  static std::once_flag once;
  std::call_once(once, [] {
    XInitThreads();
    winshim::x11::HandleLostDisplay();
    g_display = XOpenDisplay(nullptr);
    if (g_display) g_previousHandler = XSetErrorHandler(OnXError);
  });
  return g_display;
}

Window ToWindow(HWND h) { return static_cast<Window>(reinterpret_cast<uintptr_t>(h)); }

class X11Presenter final : public Presenter {
 public:
  explicit X11Presenter(Display* d) : d_(d) {
    int major, minor;
    Bool pixmaps;
    useShm_ = XShmQueryVersion(d_, &major, &minor, &pixmaps) == True;
  }

  void Present(HWND window, const FrameView& frame, const RECT& damage) override {
    std::lock_guard lock(mutex_);
    if (!window) return;
    const Window w = ToWindow(window);
    XWindowAttributes wa;
    g_errorSeen = false;
    if (!XGetWindowAttributes(d_, w, &wa) || g_errorSeen) return;
    if (wa.depth < 24 || wa.visual->red_mask != 0xFF0000 || wa.visual->green_mask != 0xFF00 ||
        wa.visual->blue_mask != 0xFF)
      return;
    const int ww = wa.width, wh = wa.height;
    if (ww <= 0 || wh <= 0) return;
    // An emulated display mode is scaled into the window with its shape kept; either way only the
    // window pixels that show the damage are sent, and of those only the rows whose frame pixels
    // differ from what the window shows (a round redraws the whole frame, most of it unchanged).
    const RECT pic = FitPicture(ww, wh, frame.width, frame.height);
    const int pw = pic.right - pic.left, ph = pic.bottom - pic.top;
    const bool scaled = pw != frame.width || ph != frame.height;
    RECT d{std::max<LONG>(0, damage.left), std::max<LONG>(0, damage.top), std::min<LONG>(frame.width, damage.right),
           std::min<LONG>(frame.height, damage.bottom)};
    if (d.right <= d.left || d.bottom <= d.top) return;
    const int bpp = BytesPerPixel(frame.format);
    // What the window shows is known until it changes size or is exposed: the events of its
    // exposures come to this connection too.
    const std::array<long, 6> shownFor{long(w), frame.width, frame.height, long(frame.format), ww, wh};
    bool fresh = shownFor_ != shownFor;
    if (watched_ != w) {
      XSelectInput(d_, w, ExposureMask);
      watched_ = w;
      fresh = true;
    }
    for (XEvent ev; XCheckWindowEvent(d_, w, ExposureMask, &ev);) fresh = true;
    if (fresh) {
      shown_.assign(size_t(frame.width) * size_t(bpp) * size_t(frame.height), 0);
      shownFor_ = shownFor;
    }
    GC gc = DefaultGC(d_, DefaultScreen(d_));
    if (fresh && (pw != ww || ph != wh)) {
      XSetForeground(d_, gc, BlackPixel(d_, DefaultScreen(d_)));
      if (pic.top > 0) XFillRectangle(d_, w, gc, 0, 0, unsigned(ww), unsigned(pic.top));
      if (pic.bottom < wh) XFillRectangle(d_, w, gc, 0, pic.bottom, unsigned(ww), unsigned(wh - pic.bottom));
      if (pic.left > 0) XFillRectangle(d_, w, gc, 0, pic.top, unsigned(pic.left), unsigned(ph));
      if (pic.right < ww) XFillRectangle(d_, w, gc, pic.right, pic.top, unsigned(ww - pic.right), unsigned(ph));
    }
    // Scaled, each window pixel shows the frame pixel under its centre: the byte offset of each
    // picture column's source is worked out once per size.
    const std::array<int, 3> size{frame.width, bpp, pw};
    if (scaled && columnsFor_ != size) {
      columns_.resize(size_t(pw));
      for (int x = 0; x < pw; ++x) columns_[size_t(x)] = size_t((int64_t(2 * x + 1) * frame.width) / (2 * pw)) * size_t(bpp);
      columnsFor_ = size;
    }
    auto sourceRow = [&](int py) { return scaled ? int((int64_t(2 * py + 1) * frame.height) / (2 * ph)) : py; };
    // The window pixels that show the damaged frame pixels, every one of them: the damage, scaled,
    // widened to whole frame pixels.
    RECT r{pic.left + d.left, pic.top + d.top, pic.left + d.right, pic.top + d.bottom};
    if (scaled) {
      r = RECT{pic.left + LONG(int64_t(d.left) * pw / frame.width), pic.top + LONG(int64_t(d.top) * ph / frame.height),
               pic.left + LONG(std::min<int64_t>(pw, (int64_t(d.right) * pw + frame.width - 1) / frame.width)),
               pic.top + LONG(std::min<int64_t>(ph, (int64_t(d.bottom) * ph + frame.height - 1) / frame.height))};
      auto column = [&](LONG x) { return columns_[size_t(x - pic.left)]; };
      while (r.left > pic.left && column(r.left - 1) == column(r.left)) --r.left;
      while (r.right < pic.right && column(r.right) == column(r.right - 1)) ++r.right;
      while (r.top > pic.top && sourceRow(r.top - 1 - pic.top) == sourceRow(r.top - pic.top)) --r.top;
      while (r.bottom < pic.bottom && sourceRow(r.bottom - pic.top) == sourceRow(r.bottom - 1 - pic.top)) ++r.bottom;
    }
    const int rw = r.right - r.left, rh = r.bottom - r.top;
    if (rw <= 0 || rh <= 0) return;
    uint32_t* px = Buffer(wa.visual, wa.depth, ww, wh);
    if (!px) return;
    const size_t stride = size_t(capW_);
    const size_t* columns = scaled ? columns_.data() + (r.left - pic.left) : nullptr;
    // The frame bytes of a row the rectangle shows.
    const size_t from = scaled ? columns[0] : size_t(d.left) * size_t(bpp);
    const size_t bytes = (scaled ? columns[rw - 1] + size_t(bpp) : size_t(d.right) * size_t(bpp)) - from;
    const size_t rowBytes = size_t(frame.width) * size_t(bpp);
    // Each frame row the rectangle shows is converted once, into the next row of the image; a
    // window row that repeats the row above is put again from the same image row, so the server
    // does the repeating. A row that shows what the window already has is not sent (-1).
    rowOf_.resize(size_t(rh));
    int previous = -1, filled = 0;
    for (int y = 0; y < rh; ++y) {
      const int sy = sourceRow(r.top - pic.top + y);
      if (sy == previous) {
        rowOf_[size_t(y)] = rowOf_[size_t(y - 1)];
        continue;
      }
      previous = sy;
      const uint8_t* s = frame.pixels + size_t(sy) * frame.pitch;
      uint8_t* known = shown_.data() + size_t(sy) * rowBytes;
      if (!fresh && std::memcmp(known + from, s + from, bytes) == 0) {
        rowOf_[size_t(y)] = -1;
        continue;
      }
      std::memcpy(known + from, s + from, bytes);
      rowOf_[size_t(y)] = filled;
      uint32_t* out = px + size_t(filled++) * stride;
      if (!scaled) {
        if (frame.format == Format::X8R8G8B8)
          std::memcpy(out, s + size_t(d.left) * 4, size_t(rw) * 4);
        else
          for (int x = 0; x < rw; ++x) out[x] = ReadARGB(frame.format, s + size_t(d.left + x) * size_t(bpp));
      } else if (frame.format == Format::X8R8G8B8) {
        for (int x = 0; x < rw; ++x) {
          uint32_t v;
          std::memcpy(&v, s + columns[x], 4);
          out[x] = v | 0xFF000000u;
        }
      } else {
        for (int x = 0; x < rw; ++x) out[x] = ReadARGB(frame.format, s + columns[x]);
      }
    }
    // Window rows whose image rows follow on one another go in one request.
    for (int y = 0; y < rh;) {
      int n = 1;
      if (rowOf_[size_t(y)] < 0) {
        ++y;
        continue;
      }
      while (y + n < rh && rowOf_[size_t(y + n)] == rowOf_[size_t(y)] + n) ++n;
      if (shmImage_)
        XShmPutImage(d_, w, gc, shmImage_, 0, rowOf_[size_t(y)], r.left, r.top + y, unsigned(rw), unsigned(n), False);
      else
        XPutImage(d_, w, gc, image_, 0, rowOf_[size_t(y)], r.left, r.top + y, unsigned(rw), unsigned(n));
      y += n;
    }
    XSync(d_, False);
  }

 private:
  // A 32-bit image of the window's size for its visual, reused between frames.
  uint32_t* Buffer(Visual* visual, int depth, int w, int h) {
    if (visual != visual_ || depth != depth_ || w != capW_ || h != capH_ || (!shmImage_ && !image_)) {
      Free();
      visual_ = visual;
      depth_ = depth;
      if (useShm_ && CreateShm(visual, depth, w, h)) return reinterpret_cast<uint32_t*>(shmImage_->data);
      useShm_ = false;
      pixels_.assign(size_t(w) * h, 0);
      image_ = XCreateImage(d_, visual, unsigned(depth), ZPixmap, 0, reinterpret_cast<char*>(pixels_.data()), unsigned(w),
                            unsigned(h), 32, w * 4);
      if (!image_) return nullptr;
      capW_ = w;
      capH_ = h;
    }
    return shmImage_ ? reinterpret_cast<uint32_t*>(shmImage_->data) : pixels_.data();
  }

  bool CreateShm(Visual* visual, int depth, int w, int h) {
    shmImage_ = XShmCreateImage(d_, visual, unsigned(depth), ZPixmap, nullptr, &shm_, unsigned(w), unsigned(h));
    if (!shmImage_) return false;
    shm_.shmid = shmget(IPC_PRIVATE, size_t(shmImage_->bytes_per_line) * h, IPC_CREAT | 0600);
    if (shm_.shmid < 0) {
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
      return false;
    }
    shm_.shmaddr = shmImage_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
    shm_.readOnly = False;
    g_errorSeen = false;
    const bool ok = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d_, &shm_);
    XSync(d_, False);
    shmctl(shm_.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    if (!ok || g_errorSeen) {
      if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
      shmImage_->data = nullptr;
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
      return false;
    }
    capW_ = w;
    capH_ = h;
    return true;
  }

  void Free() {
    if (shmImage_) {
      XShmDetach(d_, &shm_);
      XSync(d_, False);
      shmdt(shm_.shmaddr);
      shmImage_->data = nullptr;
      XDestroyImage(shmImage_);
      shmImage_ = nullptr;
    }
    if (image_) {
      image_->data = nullptr;  // owned by pixels_
      XDestroyImage(image_);
      image_ = nullptr;
    }
    capW_ = capH_ = 0;
  }

  std::mutex mutex_;
  Display* d_;
  bool useShm_ = false;
  Visual* visual_ = nullptr;
  int depth_ = 0;
  int capW_ = 0, capH_ = 0;
  XImage* image_ = nullptr;
  XImage* shmImage_ = nullptr;
  XShmSegmentInfo shm_{};
  std::vector<uint32_t> pixels_;
  std::vector<size_t> columns_;  // byte offset in a frame row of each column's source pixel
  std::array<int, 3> columnsFor_{};  // the frame width, its bytes a pixel and the picture width
  Window watched_ = 0;               // the window whose exposures this connection hears
  std::vector<uint8_t> shown_;       // the frame as the window shows it, where shownFor_ says
  std::array<long, 6> shownFor_{};   // the window, the frame's size and format, the window's size
  std::vector<int> rowOf_;           // for each window row being sent, the image row holding it
};

}  // namespace

Presenter* CreateX11Presenter() {
  Display* d = Connection();
  return d ? new X11Presenter(d) : nullptr;
}

}  // namespace winshim::display
