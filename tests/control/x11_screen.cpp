#include "x11_screen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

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
