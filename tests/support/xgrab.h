// Reading back what windows of an X server show, for the tests that play programs under one.
#pragma once
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>

#include "support/golden.h"

namespace xgrab {

// The child of the root that holds the window: the window manager's frame around it, or itself.
inline Window TopLevel(Display* dpy, Window window) {
  for (int depth = 0; depth < 16; ++depth) {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, window, &root, &parent, &children, &count)) return window;
    if (children) XFree(children);
    if (parent == root || parent == None) return window;
    window = parent;
  }
  return window;
}

// The window's pixels from its top-left corner, opaque; empty when the server cannot read them.
inline golden::Image Read(Display* dpy, Window window, int width, int height) {
  golden::Image shot;
  XImage* image =
      XGetImage(dpy, window, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (!image) return shot;
  shot.width = width;
  shot.height = height;
  shot.rgba.resize(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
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

}  // namespace xgrab
