#include "x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

Shown ReadWindow(uintptr_t window, int width, int height) {
  Shown shown;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return shown;
  XImage* image = XGetImage(dpy, static_cast<Window>(window), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image) {
    shown.ok = true;
    shown.topLeft = XGetPixel(image, 0, 0) & 0xFFFFFF;
    shown.inside = XGetPixel(image, 10, 10) & 0xFFFFFF;
    for (int y = height / 2 - 15; y < height / 2 + 5; ++y)
      for (int x = width / 4; x < width * 3 / 4; ++x)
        if ((XGetPixel(image, x, y) & 0xFFFFFF) == 0) ++shown.darkInTextBand;
    XDestroyImage(image);
  }
  XCloseDisplay(dpy);
  return shown;
}

namespace {

// A connection for one question; closed with the object.
struct Connection {
  Display* dpy = XOpenDisplay(nullptr);
  ~Connection() {
    if (dpy) XCloseDisplay(dpy);
  }
};

}  // namespace

golden::Image GrabWindow(uintptr_t window) {
  golden::Image shot;
  Connection c;
  XWindowAttributes a{};
  if (!c.dpy || !XGetWindowAttributes(c.dpy, static_cast<Window>(window), &a) || a.map_state != IsViewable) return shot;
  XImage* image = XGetImage(c.dpy, static_cast<Window>(window), 0, 0, static_cast<unsigned>(a.width),
                            static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!image) return shot;
  shot.width = a.width;
  shot.height = a.height;
  shot.rgba.resize(static_cast<size_t>(a.width) * a.height * 4);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      uint8_t* out = shot.At(x, y);
      out[0] = static_cast<uint8_t>(p >> 16);
      out[1] = static_cast<uint8_t>(p >> 8);
      out[2] = static_cast<uint8_t>(p);
      out[3] = 255;
    }
  XDestroyImage(image);
  return shot;
}

bool WindowPlacement(uintptr_t window, int* x, int* y, int* width, int* height) {
  Connection c;
  XWindowAttributes a{};
  Window child = 0;
  if (!c.dpy || !XGetWindowAttributes(c.dpy, static_cast<Window>(window), &a) ||
      !XTranslateCoordinates(c.dpy, static_cast<Window>(window), a.root, 0, 0, x, y, &child))
    return false;
  *width = a.width;
  *height = a.height;
  return true;
}

void ScreenSize(int* width, int* height) {
  Connection c;
  *width = c.dpy ? DisplayWidth(c.dpy, DefaultScreen(c.dpy)) : 0;
  *height = c.dpy ? DisplayHeight(c.dpy, DefaultScreen(c.dpy)) : 0;
}

void PointerTo(int x, int y, bool click) {
  Connection c;
  if (!c.dpy) return;
  XTestFakeMotionEvent(c.dpy, DefaultScreen(c.dpy), x, y, CurrentTime);
  XSync(c.dpy, False);
  if (!click) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  XTestFakeButtonEvent(c.dpy, 1, True, CurrentTime);
  XSync(c.dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  XTestFakeButtonEvent(c.dpy, 1, False, CurrentTime);
  XSync(c.dpy, False);
}

namespace {

bool HasWindowOf(Display* dpy, Window w, Atom pidAtom, long pid, int depth) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) ==
                   Success &&
               data && n == 1 && format == 32 && *reinterpret_cast<long*>(data) == pid;
  if (data) XFree(data);
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  if (!found && depth < 4 && XQueryTree(dpy, w, &root, &parent, &children, &count))
    for (unsigned i = 0; i < count && !found; ++i) found = HasWindowOf(dpy, children[i], pidAtom, pid, depth + 1);
  if (children) XFree(children);
  return found;
}

}  // namespace

bool ProcessHasWindow(int pid) {
  Connection c;
  return c.dpy && HasWindowOf(c.dpy, DefaultRootWindow(c.dpy), XInternAtom(c.dpy, "_NET_WM_PID", False), pid, 0);
}
