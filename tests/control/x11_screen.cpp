/*
 * Test-side X11 helpers that read what the server shows of a window and act on it as a user or
 * another client would. Each public function opens its own Xlib connection (a null display name
 * means the environment's DISPLAY), does one job and closes it, either explicitly or through
 * Connection. Read-backs and clicks first raise the window's top-level window through RaiseLocked,
 * so windows of other tests on the same server cannot get in the way. Requests that change server
 * state are followed by XSync, so they have taken effect before the connection closes.
 */
#include "x11_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

#include "support/xgrab.h"

namespace {

// Windows of other tests on the same server may cover the window: a read-back, or a click,
// would meet what is on top.
void RaiseLocked(Display* dpy, uintptr_t window) {
  // The raise targets the window returned by xgrab::TopLevel rather than the given one. XSync then
  // waits until the server has handled the raise, so a following read or click sees the new
  // stacking.
  XRaiseWindow(dpy, xgrab::TopLevel(dpy, static_cast<Window>(window)));
  XSync(dpy, False);
}

}  // namespace

void RaiseToTop(uintptr_t window, const char* display) {
  // The connection exists only for this raise; when no server can be reached, nothing happens.
  Display* dpy = XOpenDisplay(display);
  if (!dpy) return;
  RaiseLocked(dpy, window);
  XCloseDisplay(dpy);
}

Shown ReadWindow(uintptr_t window, int width, int height) {
  Shown shown;
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return shown;
  RaiseLocked(dpy, window);
  // Reads a ZPixmap image of the window from its origin at the size the caller passes. A null
  // image leaves shown.ok false and every count at zero.
  XImage* image = XGetImage(dpy, static_cast<Window>(window), 0, 0, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image) {
    shown.ok = true;
    // Masking with 0xFFFFFF keeps only the 24 colour bits, so the values compare as plain RGB.
    shown.topLeft = XGetPixel(image, 0, 0) & 0xFFFFFF;
    shown.inside = XGetPixel(image, 10, 10) & 0xFFFFFF;
    // The band runs 20 rows, from 15 above the centre to 4 below it, across the middle half of the
    // width. For a 400x300 window that is rows 135 to 154 and columns 100 to 299, at most 4000
    // pixels. Only exact black counts.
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
  // Opening may fail and leave dpy null. Every user checks dpy before using it, and the destructor
  // closes only a real connection, on every return path.
  explicit Connection(const char* display) : dpy(XOpenDisplay(display)) {}
  Display* dpy;
  ~Connection() {
    if (dpy) XCloseDisplay(dpy);
  }
};

}  // namespace

golden::Image GrabWindow(uintptr_t window, const char* display) {
  golden::Image shot;
  Connection c(display);
  XWindowAttributes a{};
  // A window that is unmapped or not on screen yields an empty image instead of a read. The size
  // to read comes from the server's own attributes.
  if (!c.dpy || !XGetWindowAttributes(c.dpy, static_cast<Window>(window), &a) || a.map_state != IsViewable) return shot;
  RaiseLocked(c.dpy, window);
  return xgrab::Read(c.dpy, static_cast<Window>(window), a.width, a.height);
}

bool WindowPlacement(uintptr_t window, int* x, int* y, int* width, int* height, const char* display) {
  Connection c(display);
  XWindowAttributes a{};
  Window child = 0;
  // XTranslateCoordinates maps the window's own (0, 0) into root coordinates, which is its place
  // on the screen whatever its parents are. Width and height are written only once both calls
  // succeed.
  if (!c.dpy || !XGetWindowAttributes(c.dpy, static_cast<Window>(window), &a) ||
      !XTranslateCoordinates(c.dpy, static_cast<Window>(window), a.root, 0, 0, x, y, &child))
    return false;
  *width = a.width;
  *height = a.height;
  return true;
}

void ScreenSize(int* width, int* height, const char* display) {
  Connection c(display);
  *width = c.dpy ? DisplayWidth(c.dpy, DefaultScreen(c.dpy)) : 0;
  *height = c.dpy ? DisplayHeight(c.dpy, DefaultScreen(c.dpy)) : 0;
}

void PointerTo(int x, int y, bool click, const char* display) {
  Connection c(display);
  if (!c.dpy) return;
  // XTest moves the pointer inside the server as a device would, so the motion goes to whichever
  // window is under it.
  XTestFakeMotionEvent(c.dpy, DefaultScreen(c.dpy), x, y, CurrentTime);
  XSync(c.dpy, False);
  if (!click) return;
  // The pauses space the move, the press and the release apart in time. Each XSync makes one fake
  // event reach the server before the next step or before the connection closes.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  // Button 1 is the left button; True presses it and False releases it.
  XTestFakeButtonEvent(c.dpy, 1, True, CurrentTime);
  XSync(c.dpy, False);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  XTestFakeButtonEvent(c.dpy, 1, False, CurrentTime);
  XSync(c.dpy, False);
}

namespace {

// The largest window of the process below w (w itself included), down to a few levels.
void FindWindowsOf(Display* dpy, Window w, Atom pidAtom, long pid, int depth, Window* best, long* area) {
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  // The property is read as at most one 32-bit CARDINAL. A missing property, another type, format
  // or length, or a different pid all leave ours false.
  const bool ours = XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after,
                                       &data) == Success &&
                    data && n == 1 && format == 32 && *reinterpret_cast<long*>(data) == pid;
  if (data) XFree(data);
  XWindowAttributes a{};
  // Areas are computed in long. The strict comparison keeps the first-found window on ties, and a
  // matching window of zero area never beats the starting area of 0.
  if (ours && XGetWindowAttributes(dpy, w, &a) && long(a.width) * a.height > *area) {
    *best = w;
    *area = long(a.width) * a.height;
  }
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  // Depth is 0 at the root, so windows down to five levels below the root are examined. The
  // children list is freed only after the recursion is done with it.
  if (depth < 5 && XQueryTree(dpy, w, &root, &parent, &children, &count))
    for (unsigned i = 0; i < count; ++i) FindWindowsOf(dpy, children[i], pidAtom, pid, depth + 1, best, area);
  if (children) XFree(children);
}

}  // namespace

uintptr_t WindowOfProcess(int pid, const char* display) {
  Connection c(display);
  if (!c.dpy) return 0;
  Window best = 0;
  long area = 0;
  // Returns 0 when no window within reach carries this pid and has a nonzero area.
  FindWindowsOf(c.dpy, DefaultRootWindow(c.dpy), XInternAtom(c.dpy, "_NET_WM_PID", False), pid, 0, &best, &area);
  return best;
}

uintptr_t FirstChild(uintptr_t window, const char* display) {
  Connection c(display);
  Window root = 0, parent = 0, *children = nullptr, first = 0;
  unsigned count = 0;
  // XQueryTree lists children in stacking order, bottom-most first, so this is the lowest child in
  // the stack.
  if (c.dpy && XQueryTree(c.dpy, static_cast<Window>(window), &root, &parent, &children, &count) && count > 0)
    first = children[0];
  if (children) XFree(children);
  return first;
}

void CloseFromOutside(uintptr_t window, bool destroy, const char* display) {
  Connection c(display);
  if (!c.dpy) return;
  const Window w = static_cast<Window>(window);
  if (destroy) {
    XDestroyWindow(c.dpy, w);
  } else {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    // A WM_PROTOCOLS client message whose first datum is WM_DELETE_WINDOW is how a window manager
    // asks a client to close. With an empty event mask, XSendEvent delivers it to the client that
    // created the window.
    ev.xclient.message_type = XInternAtom(c.dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(c.dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(c.dpy, w, False, NoEventMask, &ev);
  }
  // Syncs so the destroy or the message has been processed before the connection closes.
  XSync(c.dpy, False);
}

void KillClientOf(uintptr_t window, const char* display) {
  Connection c(display);
  if (!c.dpy) return;
  // XKillClient ends the connection of the client that owns the resource with this id, and with it
  // all of that client's windows.
  XKillClient(c.dpy, static_cast<XID>(window));
  XSync(c.dpy, False);
}

bool HasAtom(uintptr_t window, const char* property, const char* atom, const char* display) {
  Connection c(display);
  if (!c.dpy) return false;
  const Atom wanted = XInternAtom(c.dpy, atom, False);
  Atom type = 0;
  int format = 0;
  unsigned long n = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  // Asks for at most 64 items of type ATOM, so only the first 64 entries of the list are searched.
  // Any other type or format gives false.
  if (XGetWindowProperty(c.dpy, static_cast<Window>(window), XInternAtom(c.dpy, property, False), 0, 64, False,
                         XA_ATOM, &type, &format, &n, &after, &data) == Success &&
      data && format == 32)
    for (unsigned long i = 0; i < n && !found; ++i) found = reinterpret_cast<Atom*>(data)[i] == wanted;
  if (data) XFree(data);
  return found;
}
