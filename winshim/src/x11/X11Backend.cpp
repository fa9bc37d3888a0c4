// The X11 window backend: a window handle is the X window id. Windows of other processes are
// reached through the X server: a foreign parent is a real X parent, messages to another
// process's window travel as X client messages (ordered, never merged), and top-level windows
// carry their class name in a property so that other processes can find them.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "common/WindowBackend.h"
#include "common/wndstate.h"
#include "common/backend.h"
#include "x11/X11Shared.h"

namespace winshim::win {

// One lock for every use of the connection, shared with the frame presenter.
std::recursive_mutex& DisplayMutex() {
  static auto* mu = new std::recursive_mutex;
  return *mu;
}
Display* gDisplay = nullptr;

namespace {

using XWin = ::Window;  // not the window record of the shared layer

// The serial of the main connection's newest failed request. A window of another process may
// vanish at any time: never fatal.
std::atomic<unsigned long> gLastErrorSerial{0};

int OnXError(Display* dpy, XErrorEvent* error) {
  if (dpy == gDisplay) gLastErrorSerial = error->serial;
  return 0;
}

// Whether a request made after it on the main connection failed. An earlier request's error, read
// meanwhile (one sent to a window that has gone since, say), does not count.
class ErrorWatch {
 public:
  explicit ErrorWatch(Display* dpy) : first_(NextRequest(dpy)) {}
  bool Failed() const { return gLastErrorSerial.load() >= first_; }

 private:
  unsigned long first_;
};

HWND H(XWin w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }
XWin W(HWND h) { return static_cast<XWin>(reinterpret_cast<uintptr_t>(h)); }

struct KeyMap {
  KeySym sym;
  UINT vk;
  bool extended;
};

const KeyMap kKeys[] = {
    {XK_BackSpace, VK_BACK, false},     {XK_Tab, VK_TAB, false},           {XK_ISO_Left_Tab, VK_TAB, false},
    {XK_Return, VK_RETURN, false},      {XK_KP_Enter, VK_RETURN, true},    {XK_Escape, VK_ESCAPE, false},
    {XK_space, VK_SPACE, false},        {XK_Prior, VK_PRIOR, true},        {XK_Next, VK_NEXT, true},
    {XK_End, VK_END, true},             {XK_Home, VK_HOME, true},          {XK_Left, VK_LEFT, true},
    {XK_Up, VK_UP, true},               {XK_Right, VK_RIGHT, true},        {XK_Down, VK_DOWN, true},
    {XK_Insert, VK_INSERT, true},       {XK_Delete, VK_DELETE, true},      {XK_KP_Prior, VK_PRIOR, false},
    {XK_KP_Next, VK_NEXT, false},       {XK_KP_End, VK_END, false},        {XK_KP_Home, VK_HOME, false},
    {XK_KP_Left, VK_LEFT, false},       {XK_KP_Up, VK_UP, false},          {XK_KP_Right, VK_RIGHT, false},
    {XK_KP_Down, VK_DOWN, false},       {XK_KP_Insert, VK_INSERT, false},  {XK_KP_Delete, VK_DELETE, false},
    {XK_KP_Multiply, VK_MULTIPLY, false}, {XK_KP_Add, VK_ADD, false},      {XK_KP_Separator, VK_SEPARATOR, false},
    {XK_KP_Subtract, VK_SUBTRACT, false}, {XK_KP_Decimal, VK_DECIMAL, false}, {XK_KP_Divide, VK_DIVIDE, true},
    {XK_Shift_L, VK_SHIFT, false},      {XK_Shift_R, VK_SHIFT, false},     {XK_Control_L, VK_CONTROL, false},
    {XK_Control_R, VK_CONTROL, true},   {XK_Alt_L, VK_MENU, false},        {XK_Alt_R, VK_MENU, true},
    {XK_ISO_Level3_Shift, VK_MENU, true}, {XK_Super_L, VK_LWIN, true},     {XK_Super_R, VK_RWIN, true},
    {XK_Menu, VK_APPS, true},           {XK_Pause, VK_PAUSE, false},       {XK_Caps_Lock, VK_CAPITAL, false},
    {XK_Num_Lock, VK_NUMLOCK, true},    {XK_Scroll_Lock, VK_SCROLL, false}, {XK_Print, VK_SNAPSHOT, true},
    {XK_semicolon, VK_OEM_1, false},    {XK_equal, VK_OEM_PLUS, false},    {XK_comma, VK_OEM_COMMA, false},
    {XK_minus, VK_OEM_MINUS, false},    {XK_period, VK_OEM_PERIOD, false}, {XK_slash, VK_OEM_2, false},
    {XK_grave, VK_OEM_3, false},        {XK_bracketleft, VK_OEM_4, false}, {XK_backslash, VK_OEM_5, false},
    {XK_bracketright, VK_OEM_6, false}, {XK_apostrophe, VK_OEM_7, false},  {XK_less, VK_OEM_102, false},
    {XK_Mode_switch, VK_MENU, true},
};

void VirtualKey(KeySym sym, UINT* vk, bool* extended) {
  *vk = 0;
  *extended = false;
  if (sym >= XK_a && sym <= XK_z) *vk = static_cast<UINT>('A' + (sym - XK_a));
  else if (sym >= XK_A && sym <= XK_Z) *vk = static_cast<UINT>('A' + (sym - XK_A));
  else if (sym >= XK_0 && sym <= XK_9) *vk = static_cast<UINT>('0' + (sym - XK_0));
  else if (sym >= XK_KP_0 && sym <= XK_KP_9) *vk = VK_NUMPAD0 + static_cast<UINT>(sym - XK_KP_0);
  else if (sym >= XK_F1 && sym <= XK_F24) *vk = VK_F1 + static_cast<UINT>(sym - XK_F1);
  else
    for (const KeyMap& k : kKeys)
      if (k.sym == sym) {
        *vk = k.vk;
        *extended = k.extended;
        return;
      }
}

// The typing keys of a US keyboard by X key code (the evdev codes of XKB's rules): where Windows
// finds the Latin letter of a key whose layout has none.
constexpr struct {
  unsigned first;
  const char* syms;
} kUsRows[] = {{10, "1234567890-="}, {24, "qwertyuiop[]"}, {38, "asdfghjkl;'`"}, {51, "\\zxcvbnm,./"}, {94, "<"}};

KeySym UsKeySym(unsigned code) {
  for (const auto& row : kUsRows)
    if (code >= row.first && code - row.first < std::strlen(row.syms))
      return static_cast<unsigned char>(row.syms[code - row.first]);
  return NoSymbol;
}

// AltGr, and the group switch of older layouts: Windows makes the key left Control and right Alt
// together, so that what it types comes as ordinary characters and no key held with it is a
// system key. The right Alt key is VK_MENU's extended key in the table above.
bool IsAltGr(KeySym sym) { return sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch; }
constexpr NativeKeyId kAltGrControl{VK_CONTROL, false, 0x1D};  // the left Control key

// The character a key symbol stands for (Latin-1 and the Unicode range of key symbols).
char32_t KeysymChar(KeySym sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return static_cast<char32_t>(sym);
  if ((sym & 0xFF000000) == 0x01000000) return static_cast<char32_t>(sym & 0x00FFFFFF);
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return static_cast<char32_t>('0' + (sym - XK_KP_0));
  switch (sym) {
    case XK_BackSpace: return 8;
    case XK_Tab: return 9;
    case XK_Return:
    case XK_KP_Enter: return 13;
    case XK_Escape: return 27;
    case XK_KP_Multiply: return '*';
    case XK_KP_Add: return '+';
    case XK_KP_Subtract: return '-';
    case XK_KP_Decimal: return '.';
    case XK_KP_Divide: return '/';
    case XK_KP_Space: return ' ';
    case XK_EuroSign: return 0x20AC;
    default: return 0;
  }
}

// Server times are 32-bit milliseconds that wrap.
bool Later(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) > 0; }

// What one read of the main connection told of the pointer.
struct PointerNews {
  bool any = false;
  bool mustAsk = false;  // a button, a crossing or a sent event: nothing raw motion tells of
  bool motion = false;   // motion the server made, at newestMotion at the latest
  uint32_t newestMotion = 0;

  void Add(const XEvent& ev) {
    switch (ev.type) {
      case MotionNotify:
        any = true;
        if (ev.xmotion.send_event) {
          mustAsk = true;  // the sender's time, not the server's
        } else if (!motion || Later(static_cast<uint32_t>(ev.xmotion.time), newestMotion)) {
          motion = true;
          newestMotion = static_cast<uint32_t>(ev.xmotion.time);
        }
        return;
      case ButtonPress:
      case ButtonRelease:
      case EnterNotify:
      case LeaveNotify:
        any = mustAsk = true;
        return;
      default: return;
    }
  }
};

// Xlib's input method composes with the tables of the locale it is opened in, and the program
// keeps the C library in the C locale, whose table composes Latin-1 only. So the method is opened
// in the user's locale when that is a UTF-8 one, else in C.UTF-8, and the C locale comes back at
// once. The method the user named (XMODIFIERS) first; when it does not answer, Xlib's own. Only a
// method that needs no window of ours for what it shows will do. Null: none.
XIM OpenInputMethod(Display* dpy) {
  const char* was = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = was ? was : "C";
  bool utf8 = std::setlocale(LC_CTYPE, "") && std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  if (!utf8) utf8 = std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr;
  XIM im = nullptr;
  if (utf8 && XSupportsLocale()) {
    if (XSetLocaleModifiers("")) im = XOpenIM(dpy, nullptr, nullptr, nullptr);
    if (!im && XSetLocaleModifiers("@im=none")) im = XOpenIM(dpy, nullptr, nullptr, nullptr);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  XIMStyles* styles = nullptr;
  bool fits = false;
  if (im && !XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) && styles)
    for (unsigned short i = 0; i < styles->count_styles; ++i)
      fits = fits || styles->supported_styles[i] == (XIMPreeditNothing | XIMStatusNothing);
  if (styles) XFree(styles);
  if (im && !fits) {
    XCloseIM(im);
    im = nullptr;
  }
  return im;
}

// An event as it was read, with what the keyboard mapping and the input method made of it then:
// both may have changed by the time it is handled (a tool that types a character maps a spare key
// to it for a moment).
struct ReadEvent {
  XEvent ev;
  KeySym base = NoSymbol;         // a key event's unshifted symbol
  NativeKeyId key{0, false, 0};   // a key event's key
  std::u32string text;            // what a key press typed
  std::vector<NativeKeyId> held;  // KeymapNotify: the keys down
  bool keysFollowPointer = false;  // a crossing that takes the keyboard with the pointer
  XWin requester = 0;  // a keyboard request's window, checked to lie in the window it came to
  long hostTold = 0;   // the host's word of the keyboard to a window that lies in it (focus in or out)
};

// The embedding messages of the XEmbed protocol that we speak: the host tells the window it embeds
// when it has the keyboard, and the embedded window asks its host for it. data.l[3] of a request
// names the window that asks.
constexpr long kEmbedRequestFocus = 3, kEmbedFocusIn = 4, kEmbedFocusOut = 5;

class X11Backend : public WindowBackend {
 public:
  explicit X11Backend(Display* dpy) : dpy_(dpy) {
    screen_ = DefaultScreen(dpy_);
    root_ = RootWindow(dpy_, screen_);
    auto atom = [&](const char* n) { return XInternAtom(dpy_, n, False); };
    wmProtocols_ = atom("WM_PROTOCOLS");
    wmDelete_ = atom("WM_DELETE_WINDOW");
    wmState_ = atom("WM_STATE");
    msgAtom_ = atom("_WINSHIM_MESSAGE");
    classAtom_ = atom("_WINSHIM_CLASS");
    netWmName_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    text_ = atom("TEXT");
    for (size_t i = 0; i < clipRequests_.size(); ++i)
      clipRequests_[i].property = atom(("_WINSHIM_CLIP" + std::to_string(i)).c_str());
    clipTimeProp_ = atom("_WINSHIM_CLIP_TIME");
    incr_ = atom("INCR");
    netActive_ = atom("_NET_ACTIVE_WINDOW");
    netPid_ = atom("_NET_WM_PID");
    motifHints_ = atom("_MOTIF_WM_HINTS");
    netWmState_ = atom("_NET_WM_STATE");
    netFullScreen_ = atom("_NET_WM_STATE_FULLSCREEN");
    netSkipTaskbar_ = atom("_NET_WM_STATE_SKIP_TASKBAR");
    netSkipPager_ = atom("_NET_WM_STATE_SKIP_PAGER");
    xembed_ = atom("_XEMBED");
    XSetWindowAttributes a{};
    a.event_mask = PropertyChangeMask;
    utility_ = XCreateWindow(dpy_, root_, -10, -10, 1, 1, 0, 0, InputOnly, CopyFromParent, CWEventMask, &a);
    im_ = OpenInputMethod(dpy_);
    XFlush(dpy_);
  }
  ~X11Backend() override = default;  // the connection stays open until the process ends

  const char* Name() const override { return "x11"; }

  HWND CreateNative(HWND parent, bool, const RECT& rc, bool visible, const std::string& className,
                    const std::string& title) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    const ErrorWatch watch(dpy_);
    XSetWindowAttributes a{};
    // Property changes: the window manager's WM_STATE says whether a top-level window is minimised.
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   EnterWindowMask | LeaveWindowMask | ExposureMask | StructureNotifyMask | FocusChangeMask |
                   KeymapStateMask | PropertyChangeMask;
    a.background_pixmap = None;
    a.bit_gravity = NorthWestGravity;
    XWin p = parent ? W(parent) : root_;
    WatchForeignLocked(p);
    unsigned width = static_cast<unsigned>(std::max<LONG>(1, rc.right - rc.left));
    unsigned height = static_cast<unsigned>(std::max<LONG>(1, rc.bottom - rc.top));
    XWin w = XCreateWindow(dpy_, p, rc.left, rc.top, width, height, 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWEventMask | CWBackPixmap | CWBitGravity, &a);
    XSync(dpy_, False);
    if (!w || watch.Failed()) {
      if (w) XDestroyWindow(dpy_, w);
      return nullptr;
    }
    long pid = getpid();
    XChangeProperty(dpy_, w, netPid_, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    if (!parent) {
      tops_[w].client = tops_[w].windowed = rc;
      XChangeProperty(dpy_, w, classAtom_, XA_STRING, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(className.data()), static_cast<int>(className.size()));
      XSetWMProtocols(dpy_, w, &wmDelete_, 1);
      SetSizeHintsLocked(w, true);
      SetTitleLocked(w, title);
    }
    ours_.insert(w);
    if (parent && IsForeignParentLocked(p)) embedded_.insert(w);
    if (visible) MapLocked(w);
    XFlush(dpy_);
    return H(w);
  }

  void DestroyNative(HWND hwnd) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!ours_.erase(W(hwnd))) return;
    tops_.erase(W(hwnd));
    embedded_.erase(W(hwnd));
    DropInputContextLocked(W(hwnd));
    XDestroyWindow(dpy_, W(hwnd));
    XFlush(dpy_);
  }

  void ReparentNative(HWND hwnd, HWND parent, const RECT& rc, bool askKeyboard) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    const XWin w = W(hwnd);
    XWindowAttributes attr{};
    const bool shown = XGetWindowAttributes(dpy_, w, &attr) && attr.map_state != IsUnmapped;
    bool remap = false;
    if (parent) {
      // A window manager that manages the window hides it as it lets go: withdrawn first and
      // released, the window goes under its new parent and is shown there again.
      const bool wasTop = tops_.erase(w) != 0;
      if (wasTop && shown && HasProperty(w, wmState_)) {
        XWithdrawWindow(dpy_, w, screen_);
        AwaitReleaseLocked(w);
        remap = true;
      }
      // A task bar may read the window manager's news of the release (its state deleted) only
      // once the window is shown in its new parent, and take it for a task of its own again
      // (tint2 does): the window says it is none.
      if (wasTop) {
        const long skip[] = {static_cast<long>(netSkipTaskbar_), static_cast<long>(netSkipPager_)};
        XChangeProperty(dpy_, w, netWmState_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(skip),
                        2);
      }
    } else if (!tops_.count(w)) {
      Top& top = tops_[w];
      top.client = rc;
      top.mapped = shown;
      // What a window manager reads as it takes the window on, as for a window made top-level.
      XSetWMProtocols(dpy_, w, &wmDelete_, 1);
      SetSizeHintsLocked(w, true);
      SetClassHintLocked(w, StringProperty(w, netWmName_));
      WriteStateLocked(w);  // none of the state it had inside another window
    }
    if (parent) WatchForeignLocked(W(parent));
    if (parent && IsForeignParentLocked(W(parent))) embedded_.insert(w);
    else embedded_.erase(w);
    // The request for the keyboard goes with the move, the server held for both: no client sees
    // the window in its host before the host has the request, so a key typed at the sight of it
    // comes after the request.
    if (askKeyboard) XGrabServer(dpy_);
    XReparentWindow(dpy_, w, parent ? W(parent) : root_, rc.left, rc.top);
    if (askKeyboard) {
      SendEmbedLocked(W(parent), kEmbedRequestFocus, w);
      XUngrabServer(dpy_);
    }
    if (remap) XMapWindow(dpy_, w);
    XFlush(dpy_);
  }

  void SetNativeGeometry(HWND hwnd, const RECT& rc, bool moveToo) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    unsigned width = static_cast<unsigned>(std::max<LONG>(1, rc.right - rc.left));
    unsigned height = static_cast<unsigned>(std::max<LONG>(1, rc.bottom - rc.top));
    // The hints first: a window manager holds a fixed-size window to the size its hints name.
    if (auto it = tops_.find(W(hwnd)); it != tops_.end()) {
      it->second.client = rc;
      if (!it->second.fullScreen && it->second.frame.framed) it->second.windowed = rc;
      SetSizeHintsLocked(W(hwnd), moveToo);
    }
    if (moveToo) XMoveResizeWindow(dpy_, W(hwnd), rc.left, rc.top, width, height);
    else XResizeWindow(dpy_, W(hwnd), width, height);
    XFlush(dpy_);
  }

  void SetNativeVisible(HWND hwnd, bool visible, bool minimized) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (minimized) {
      if (auto it = tops_.find(W(hwnd)); it != tops_.end() && !it->second.mapped) MapLocked(W(hwnd));
      XIconifyWindow(dpy_, W(hwnd), screen_);
    } else if (visible) {
      MapLocked(W(hwnd));
    } else {
      XUnmapWindow(dpy_, W(hwnd));
      if (auto it = tops_.find(W(hwnd)); it != tops_.end()) it->second.mapped = false;
    }
    XFlush(dpy_);
  }

  void SetNativeTitle(HWND hwnd, const std::string& utf8) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    SetTitleLocked(W(hwnd), utf8);
    XFlush(dpy_);
  }

  void SetNativeFrame(HWND hwnd, const NativeFrame& frame) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = tops_.find(W(hwnd));
    if (it == tops_.end() || (it->second.frameSet && it->second.frame == frame)) return;
    it->second.frame = frame;
    it->second.frameSet = true;
    SetSizeHintsLocked(W(hwnd), false);
    SetMotifHintsLocked(W(hwnd));
    XFlush(dpy_);
  }

  void SetNativeFullScreen(HWND hwnd, bool fullScreen) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    auto it = tops_.find(W(hwnd));
    if (it == tops_.end() || it->second.fullScreen == fullScreen) return;
    it->second.fullScreen = fullScreen;
    // A full-screen window takes the size the window manager gives it: no limits while it lasts.
    // Leaving it for a frame, the window gets back its framed place and size, not the full-screen
    // size it still has until the program sizes it again.
    const RECT& windowed = it->second.windowed;
    const bool back = !fullScreen && it->second.frame.framed && windowed.right > windowed.left;
    if (back) it->second.client = windowed;
    SetSizeHintsLocked(W(hwnd), back);
    SetMotifHintsLocked(W(hwnd));
    if (it->second.mapped) {
      // A mapped window's state belongs to the window manager: asked for by a message to the root.
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = W(hwnd);
      ev.xclient.message_type = netWmState_;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = fullScreen ? 1 : 0;  // add or remove
      ev.xclient.data.l[1] = static_cast<long>(netFullScreen_);
      ev.xclient.data.l[3] = 1;  // from an application
      XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
      WriteStateLocked(W(hwnd));
    }
    XFlush(dpy_);
  }

  void RaiseNative(HWND hwnd, bool activate) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    XRaiseWindow(dpy_, W(hwnd));
    if (activate) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = W(hwnd);
      ev.xclient.message_type = netActive_;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 1;  // from an application
      // The time of the user's last key or button, which a window manager that guards against
      // focus stealing weighs against the active window's own.
      ev.xclient.data.l[1] = static_cast<long>(lastUserTime_.load());
      XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }
    XFlush(dpy_);
  }

  void RequestKeyboard(HWND host, HWND hwnd) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    SendEmbedLocked(W(host), kEmbedRequestFocus, W(hwnd));
  }

  void SetKeyTarget(HWND foreign) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    keyTarget_ = W(foreign);
  }

  void TellForeignKeyboard(HWND foreign, bool has) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    SendEmbedLocked(W(foreign), has ? kEmbedFocusIn : kEmbedFocusOut, 0);
  }

  bool IsForeignWindow(HWND hwnd) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    XWin w = W(hwnd);
    if (!w || ours_.count(w)) return false;
    if (w == root_ || watched_.count(w)) return true;
    XWindowAttributes attr{};
    const ErrorWatch watch(dpy_);
    Status ok = XGetWindowAttributes(dpy_, w, &attr);
    return ok && !watch.Failed();
  }

  bool ForeignClientRect(HWND hwnd, RECT* rect) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    XWindowAttributes attr{};
    const ErrorWatch watch(dpy_);
    if (!XGetWindowAttributes(dpy_, W(hwnd), &attr) || watch.Failed()) return false;
    *rect = RECT{0, 0, attr.width, attr.height};
    return true;
  }

  bool ForeignScreenOrigin(HWND hwnd, POINT* origin) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    int x = 0, y = 0;
    XWin child;
    const ErrorWatch watch(dpy_);
    if (!XTranslateCoordinates(dpy_, W(hwnd), root_, 0, 0, &x, &y, &child) || watch.Failed()) return false;
    *origin = POINT{x, y};
    return true;
  }

  HWND ForeignParent(HWND hwnd) override {
    if (!hwnd) return H(root_);
    std::lock_guard<std::recursive_mutex> lock(mu_);
    XWin w = W(hwnd);
    // A top-level window: a window manager's, or one made as one. A window manager may leave the
    // withdrawn state on a window that was top-level and is a child again (a game back in its page).
    if (w == root_ || HasProperty(w, classAtom_)) return nullptr;
    if (const long state = WindowState(w); state != -1 && state != WithdrawnState) return nullptr;
    XWin rootRet, parent;
    XWin* kids = nullptr;
    unsigned n = 0;
    const ErrorWatch watch(dpy_);
    if (!XQueryTree(dpy_, w, &rootRet, &parent, &kids, &n) || watch.Failed()) return nullptr;
    if (kids) XFree(kids);
    return parent == root_ ? nullptr : H(parent);
  }

  HWND ForeignTopChild(HWND hwnd) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    XWin rootRet, parent;
    XWin* kids = nullptr;
    unsigned n = 0;
    const ErrorWatch watch(dpy_);
    if (!XQueryTree(dpy_, W(hwnd), &rootRet, &parent, &kids, &n) || watch.Failed()) return nullptr;
    XWin top = n ? kids[n - 1] : 0;  // stacking order, bottom first
    if (kids) XFree(kids);
    return top ? H(top) : nullptr;
  }

  bool PostForeign(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = W(hwnd);
    ev.xclient.message_type = msgAtom_;
    ev.xclient.format = 32;
    uint64_t w = wParam, l = static_cast<uint64_t>(lParam);
    ev.xclient.data.l[0] = static_cast<long>(msg);
    ev.xclient.data.l[1] = static_cast<long>(w & 0xFFFFFFFFu);
    ev.xclient.data.l[2] = static_cast<long>(w >> 32);
    ev.xclient.data.l[3] = static_cast<long>(l & 0xFFFFFFFFu);
    ev.xclient.data.l[4] = static_cast<long>(l >> 32);
    // No event mask: the event goes to the process that made the window, in sending order.
    Status ok = XSendEvent(dpy_, W(hwnd), False, NoEventMask, &ev);
    XFlush(dpy_);
    return ok != 0;
  }

  void InvalidateForeign(HWND hwnd, const RECT* rect) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // An exposure for the owner; a width and height of 0 reach the window's edges.
    if (rect && (rect->right <= rect->left || rect->bottom <= rect->top)) return;
    if (rect)
      XClearArea(dpy_, W(hwnd), rect->left, rect->top, static_cast<unsigned>(std::max<LONG>(0, rect->right - rect->left)),
                 static_cast<unsigned>(std::max<LONG>(0, rect->bottom - rect->top)), True);
    else
      XClearArea(dpy_, W(hwnd), 0, 0, 0, 0, True);
    XFlush(dpy_);
  }

  HWND FindForeign(const std::string& className, const std::string* title) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return FindIn(root_, Lower(className), title, 0);
  }

  void ShowForeign(HWND hwnd, int cmd) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE) XIconifyWindow(dpy_, W(hwnd), screen_);
    else if (cmd == SW_HIDE) XUnmapWindow(dpy_, W(hwnd));
    else XMapRaised(dpy_, W(hwnd));
    XFlush(dpy_);
  }

  HWND NativeForeground() override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    Atom type;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    HWND result = nullptr;
    if (XGetWindowProperty(dpy_, root_, netActive_, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
            Success &&
        data && n == 1 && format == 32)
      result = H(static_cast<XWin>(*reinterpret_cast<unsigned long*>(data)));
    if (data) XFree(data);
    return result;
  }

  void Pump() override {
    std::vector<ReadEvent> events;
    PointerNews news;
    {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      while (XPending(dpy_)) {
        ReadEvent read;
        XEvent& ev = read.ev;
        XNextEvent(dpy_, &ev);
        // Before the input method: what it would compose is the embedded program's to compose.
        if ((ev.type == KeyPress || ev.type == KeyRelease) && ForwardKeyLocked(ev)) continue;
        // The input method takes what it composes from (a dead key, say) and later gives back a
        // press without a key that carries the result.
        if (XFilterEvent(&ev, None)) continue;
        if (ev.type == SelectionRequest) {
          AnswerSelection(ev.xselectionrequest);
          continue;
        }
        if (ev.type == SelectionClear) {
          ownClipboard_ = false;
          continue;
        }
        // What still comes for a paste given up: taken away, so that its owner gets to the next.
        if (IsClipNews(dpy_, &ev, reinterpret_cast<XPointer>(this))) {
          ClipNewsLocked(ev);
          continue;
        }
        ReadLocked(read);
        // A key read after an embedded window's request for the keyboard is that window's, though
        // the request is handled only after the whole batch is read: the focus it asks for is
        // given whatever the host's state.
        if (read.requester) keyTarget_ = read.requester;
        news.Add(ev);
        events.push_back(std::move(read));
      }
    }
    // Before any of them becomes a message: whoever reads the message and then the pointer must
    // not get a position from before the event.
    if (news.any) NotePointerNews(news);
    for (size_t i = 0; i < events.size(); ++i) Handle(events[i], i + 1 < events.size() ? &events[i + 1].ev : nullptr);
  }

  void WaitNative(int ms, int wakeFd) override {
    {
      std::lock_guard<std::recursive_mutex> lock(mu_);
      if (XPending(dpy_)) return;
    }
    pollfd p[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {wakeFd, POLLIN, 0}};
    poll(p, wakeFd >= 0 ? 2 : 1, ms);
  }

  void ScreenSize(int* width, int* height) override {
    *width = DisplayWidth(dpy_, screen_);
    *height = DisplayHeight(dpy_, screen_);
  }

  bool CursorPos(POINT* point) override {
    // The cursor thread asks many times a second. On a connection of its own, its replies never
    // wake the thread that waits for events on the main one.
    std::lock_guard<std::mutex> lock(queryMu_);
    if (!query_ && (query_ = XOpenDisplay(DisplayString(dpy_)))) rawMotion_ = SelectRawMotion(query_, &xiOpcode_);
    Display* d = query_ ? query_ : dpy_;
    // Raw motion reaches the root window whatever window or grab has the pointer: while none has
    // come, and the main connection has read no pointer event the last answer may lack
    // (NotePointerNews: a warp moves the pointer without raw motion, a button sends none), the
    // last answer holds and the server is not asked. It is renewed every kPointerRefresh all the
    // same. So the answer is never older than an event the program has already been given.
    const auto now = std::chrono::steady_clock::now();
    bool rawTimeKnown = false;
    uint32_t rawTime = 0;
    if (d == query_ && rawMotion_) {
      bool moved = false;
      while (XPending(query_)) {
        XEvent ev;
        XNextEvent(query_, &ev);
        moved = true;
        if (ev.xcookie.type == GenericEvent && ev.xcookie.extension == xiOpcode_ && XGetEventData(query_, &ev.xcookie)) {
          if (ev.xcookie.evtype == XI_RawMotion) {
            rawTime = static_cast<uint32_t>(static_cast<const XIRawEvent*>(ev.xcookie.data)->time);
            rawTimeKnown = true;
          }
          XFreeEventData(query_, &ev.xcookie);
        }
      }
      if (pointerKnown_ && !moved && !pointerStale_ && now - pointerAsked_ < kPointerRefresh) {
        *point = pointer_;
        return true;
      }
    }
    std::unique_lock<std::recursive_mutex> mainLock(mu_, std::defer_lock);
    if (d == dpy_) mainLock.lock();
    XWin r, c;
    int rx, ry, wx, wy;
    unsigned mask;
    if (!XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &mask)) {
      pointerKnown_ = false;
      return false;
    }
    *point = pointer_ = POINT{rx, ry};
    pointerKnown_ = true;
    pointerAsked_ = now;
    // Asked after those events were read: the answer is at least as new as they are.
    pointerStale_ = false;
    if (rawTimeKnown) {
      rawTime_ = rawTime;
      rawTimeKnown_ = true;
    }
    return true;
  }

  bool PointerNow(HWND hwnd, POINT* client) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    XWin r, c;
    int rx, ry, wx, wy;
    unsigned mask;
    const ErrorWatch watch(dpy_);
    if (!XQueryPointer(dpy_, W(hwnd), &r, &c, &rx, &ry, &wx, &wy, &mask) || watch.Failed()) return false;
    *client = POINT{wx, wy};
    return true;
  }

  void WarpPointer(HWND hwnd, const RECT& from, POINT to) override {
    if (from.right <= from.left || from.bottom <= from.top) return;  // an empty size would mean the whole window
    std::lock_guard<std::recursive_mutex> lock(mu_);
    // The server moves it only while it is inside `from`: it may have gone on since it was asked.
    XWarpPointer(dpy_, W(hwnd), W(hwnd), from.left, from.top, static_cast<unsigned>(from.right - from.left),
                 static_cast<unsigned>(from.bottom - from.top), to.x, to.y);
    XFlush(dpy_);
  }

  // The main connection read pointer events (before it turns them into messages). Motion that
  // raw motion already told of changes nothing; anything else makes the next answer ask.
  void NotePointerNews(const PointerNews& news) {
    std::lock_guard<std::mutex> lock(queryMu_);
    if (news.mustAsk || (news.motion && (!rawTimeKnown_ || Later(news.newestMotion, rawTime_)))) pointerStale_ = true;
  }

  // Asks for XInput 2 raw motion events of every pointer on the root window; false when the
  // server lacks the extension.
  static bool SelectRawMotion(Display* d, int* opcode) {
    int event, error, major = 2, minor = 0;
    if (!XQueryExtension(d, "XInputExtension", opcode, &event, &error)) return false;
    if (XIQueryVersion(d, &major, &minor) != Success) return false;
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XIEventMask m{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    if (XISelectEvents(d, DefaultRootWindow(d), &m, 1) != Success) return false;
    XSync(d, False);
    return true;
  }

  void ApplyCursor(HWND hwnd, CursorData* c) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    Cursor cursor = c ? NativeCursor(c) : Invisible();
    XDefineCursor(dpy_, W(hwnd), cursor);
    XFlush(dpy_);
  }

  void ApplyDesktopCursor(HWND hwnd) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    XUndefineCursor(dpy_, W(hwnd));
    XFlush(dpy_);
  }

  void ReleaseCursor(CursorData* c) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (c->native) XFreeCursor(dpy_, static_cast<Cursor>(c->native));
    c->native = 0;
  }

  // GDI: a black pen, a white brush and the server's default font, as a fresh device context has.
  void DrawRectangle(HWND hwnd, const RECT& r, const RECT* clip) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!ours_.count(W(hwnd)) || r.right - r.left < 1 || r.bottom - r.top < 1) return;
    GC gc = PaintGc(clip);
    unsigned w = static_cast<unsigned>(r.right - r.left), h = static_cast<unsigned>(r.bottom - r.top);
    XSetForeground(dpy_, gc, WhitePixel(dpy_, screen_));
    XFillRectangle(dpy_, W(hwnd), gc, r.left, r.top, w, h);
    XSetForeground(dpy_, gc, BlackPixel(dpy_, screen_));
    // GDI's rectangle covers right - 1 and bottom - 1; X's outline one pixel more than its size.
    XDrawRectangle(dpy_, W(hwnd), gc, r.left, r.top, w - 1, h - 1);
    XFlush(dpy_);
  }

  void DrawText(HWND hwnd, int x, int y, UINT align, const std::string& text, const RECT* clip) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (!ours_.count(W(hwnd)) || text.empty()) return;
    GC gc = PaintGc(clip);
    XSetForeground(dpy_, gc, BlackPixel(dpy_, screen_));
    const int n = static_cast<int>(std::min<size_t>(text.size(), 4096));
    int width = 0, ascent = 0, descent = 0;
    if (XFontStruct* font = XQueryFont(dpy_, XGContextFromGC(gc))) {
      width = XTextWidth(font, text.data(), n);
      ascent = font->ascent;
      descent = font->descent;
      XFreeFontInfo(nullptr, font, 1);
    }
    if ((align & 6) == 6) x -= width / 2;  // TA_CENTER
    else if (align & 2) x -= width;        // TA_RIGHT
    if ((align & 24) == 0) y += ascent;    // TA_TOP: y is the top of the cell
    else if ((align & 24) == 8) y -= descent;  // TA_BOTTOM
    XDrawString(dpy_, W(hwnd), gc, x, y, text.data(), n);
    XFlush(dpy_);
  }

  void SetClipboardText(const std::string& utf8) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    clipText_ = utf8;
    XSetSelectionOwner(dpy_, clipboard_, utility_, CurrentTime);
    ownClipboard_ = XGetSelectionOwner(dpy_, clipboard_) == utility_;
    XFlush(dpy_);
  }

  bool GetClipboardText(std::string* utf8) override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    if (ownClipboard_) {
      *utf8 = clipText_;
      return true;
    }
    if (XGetSelectionOwner(dpy_, clipboard_) == None) return false;
    // One bound for the whole paste, the answer and every piece: an owner that stalls or sends
    // slowly leaves the text that came by then, as a large clipboard leaves only its start.
    const auto until = std::chrono::steady_clock::now() + kClipboardWait;
    ClipRequest& request = FreeClipRequestLocked();
    XDeleteProperty(dpy_, utility_, request.property);
    request = ClipRequest{request.property};
    // A time of the server's for the request, which its answer carries back: a refusal names no
    // property, and only its time tells it from the refusal of a request given up before.
    clipTime_ = CurrentTime;
    const unsigned char nothing = 0;
    XChangeProperty(dpy_, utility_, clipTimeProp_, XA_STRING, 8, PropModeAppend, &nothing, 0);
    XFlush(dpy_);
    XEvent ev;
    while (clipTime_ == CurrentTime) {
      if (!WaitClipNewsLocked(until, &ev)) return false;
      ClipNewsLocked(ev);
    }
    request.time = clipTime_;
    request.stage = ClipRequest::kAsked;
    XConvertSelection(dpy_, clipboard_, utf8_, request.property, utility_, request.time);
    XFlush(dpy_);
    // Once the start that is kept has come, the rest of a transfer in pieces is not waited for: it
    // is taken away as it comes, as that of a request given up.
    while (request.stage != ClipRequest::kFree && request.text.size() < kClipboardKeep &&
           WaitClipNewsLocked(until, &ev))
      ClipNewsLocked(ev);
    if (request.stage != ClipRequest::kFree) {
      request.givenUp = ++clipGivenUp_;
      if (request.stage == ClipRequest::kAsked) return false;
    } else if (request.failed) {
      return false;
    }
    *utf8 = std::exchange(request.text, {});
    return true;
  }

  bool HasClipboardText() override {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return ownClipboard_ || XGetSelectionOwner(dpy_, clipboard_) != None;
  }

 private:
  bool HasProperty(XWin w, Atom prop) {
    Atom type = None;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    const ErrorWatch watch(dpy_);
    int rc = XGetWindowProperty(dpy_, w, prop, 0, 0, False, AnyPropertyType, &type, &format, &n, &after, &data);
    if (data) XFree(data);
    return rc == Success && !watch.Failed() && type != None;
  }

  // Under mu_: the window's parent, or 0.
  XWin ParentLocked(XWin w) {
    XWin rootRet = 0, parent = 0;
    XWin* kids = nullptr;
    unsigned n = 0;
    const ErrorWatch watch(dpy_);
    const Status ok = XQueryTree(dpy_, w, &rootRet, &parent, &kids, &n);
    if (kids) XFree(kids);
    return ok && !watch.Failed() ? parent : 0;
  }

  // Under mu_: inner is outer or lies inside it (below the root).
  bool Encloses(XWin outer, XWin inner) {
    for (int depth = 0; depth < 64 && inner && inner != root_; ++depth) {
      if (inner == outer) return true;
      inner = ParentLocked(inner);
    }
    return false;
  }

  // Under mu_: the outermost of our windows that w lies in.
  XWin OurTopLocked(XWin w) {
    for (int depth = 0; depth < 64; ++depth) {
      const XWin parent = ParentLocked(w);
      if (!parent || !ours_.count(parent)) return w;
      w = parent;
    }
    return w;
  }

  // Under mu_: a key that reached one of our windows goes on to the window of another program that
  // has our focus inside the same top-level window (a game in a page), as an embedder passes keys on.
  bool ForwardKeyLocked(const XEvent& ev) {
    if (!keyTarget_ || !ours_.count(ev.xkey.window) || !Encloses(OurTopLocked(ev.xkey.window), keyTarget_))
      return false;
    XEvent forward = ev;
    forward.xkey.window = keyTarget_;
    forward.xkey.subwindow = None;
    XSendEvent(dpy_, keyTarget_, False, NoEventMask, &forward);
    XFlush(dpy_);
    if (ev.type == KeyPress) lastUserTime_ = static_cast<uint32_t>(ev.xkey.time);
    return true;
  }

  // Under mu_: tells a window of the embedding (data: the window the message is about).
  void SendEmbedLocked(XWin to, long message, XWin about) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = to;
    ev.xclient.message_type = xembed_;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(lastUserTime_.load());
    ev.xclient.data.l[1] = message;
    ev.xclient.data.l[3] = static_cast<long>(about);
    XSendEvent(dpy_, to, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

  // Under mu_: the keys a keymap vector holds down, as the program knows them.
  void HeldLocked(const char* keys, std::vector<NativeKeyId>* held) {
    for (unsigned code = 8; code < 256; ++code) {
      if (!(keys[code / 8] & (1 << (code % 8)))) continue;
      XKeyEvent key{};
      key.display = dpy_;
      key.keycode = code;
      KeySym sym = NoSymbol;
      const NativeKeyId id = KeyLocked(key, &sym);
      if (id.vk) held->push_back(id);
      if (IsAltGr(sym)) held->push_back(kAltGrControl);
    }
  }

  // After a withdrawal: until the window manager has marked the window withdrawn (ICCCM 4.1.4),
  // a second or so at most.
  void AwaitReleaseLocked(XWin w) {
    for (int i = 0; i < 100; ++i) {
      XSync(dpy_, False);
      const long state = WindowState(w);
      if (state == -1 || state == WithdrawnState) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  long WindowState(XWin w) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    Atom type = None;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    long state = -1;
    if (XGetWindowProperty(dpy_, w, wmState_, 0, 2, False, wmState_, &type, &format, &n, &after, &data) == Success &&
        data && n >= 1 && format == 32)
      state = *reinterpret_cast<long*>(data);
    if (data) XFree(data);
    return state;
  }

  std::string StringProperty(XWin w, Atom prop) {
    Atom type = None;
    int format;
    unsigned long n, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy_, w, prop, 0, 1024, False, AnyPropertyType, &type, &format, &n, &after, &data) ==
            Success &&
        data && format == 8)
      out.assign(reinterpret_cast<char*>(data), n);
    if (data) XFree(data);
    return out;
  }

  HWND FindIn(XWin parent, const std::string& cls, const std::string* title, int depth) {
    XWin rootRet, par;
    XWin* kids = nullptr;
    unsigned n = 0;
    const ErrorWatch watch(dpy_);
    if (!XQueryTree(dpy_, parent, &rootRet, &par, &kids, &n) || watch.Failed()) return nullptr;
    HWND found = nullptr;
    for (unsigned i = n; i-- > 0 && !found;) {  // topmost first
      XWin w = kids[i];
      if (ours_.count(w)) continue;
      std::string c = StringProperty(w, classAtom_);
      if (!c.empty() && Lower(c) == cls) {
        if (!title || StringProperty(w, netWmName_) == *title) found = H(w);
        continue;
      }
      if (depth < 3) found = FindIn(w, cls, title, depth + 1);  // inside window-manager frames
    }
    if (kids) XFree(kids);
    return found;
  }

  void SetTitleLocked(XWin w, const std::string& utf8) {
    XChangeProperty(dpy_, w, netWmName_, utf8_, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(utf8.data()),
                    static_cast<int>(utf8.size()));
    XStoreName(dpy_, w, utf8.c_str());
    // Set while unmapped only, as window managers read it when the window appears.
    XWindowAttributes attr{};
    if (!IsTopLevelLocked(w) || !XGetWindowAttributes(dpy_, w, &attr) || attr.map_state != IsUnmapped) return;
    SetClassHintLocked(w, utf8);
  }

  // Desktops group and name windows by WM_CLASS: the program's file name and the application's
  // name (the title up to a " - " detail). The Win32 class name, a path, stays in a property of
  // its own.
  void SetClassHintLocked(XWin w, const std::string& utf8) {
    std::string name = ProgramFileName();
    std::string app = utf8.substr(0, utf8.find(" - "));
    if (app.empty()) app = name;
    XClassHint hint{};
    hint.res_name = name.data();
    hint.res_class = app.data();
    XSetClassHint(dpy_, w, &hint);
  }

  // The window's client size (and place, when it is given) as its normal hints; a window whose
  // user may not resize it names that size as its least and largest too. Every place is the client
  // area's own, as the program's coordinates are (static gravity): under the default gravity a
  // window manager takes it for its frame's corner and puts the client one frame further in.
  void SetSizeHintsLocked(XWin w, bool placed) {
    const Top& top = tops_[w];
    const RECT& rc = top.client;
    XSizeHints size{};
    size.flags = USSize | PSize | PWinGravity | (placed ? USPosition | PPosition : 0);
    size.win_gravity = StaticGravity;
    size.x = rc.left;
    size.y = rc.top;
    size.width = static_cast<int>(std::max<LONG>(1, rc.right - rc.left));
    size.height = static_cast<int>(std::max<LONG>(1, rc.bottom - rc.top));
    if (top.frameSet && !top.frame.sizable && !top.fullScreen) {
      size.flags |= PMinSize | PMaxSize;
      size.min_width = size.max_width = size.width;
      size.min_height = size.max_height = size.height;
    }
    if (!placed) {
      // Keep the place the hints gave before.
      XSizeHints old{};
      long supplied = 0;
      if (XGetWMNormalHints(dpy_, w, &old, &supplied) && (old.flags & USPosition)) {
        size.flags |= USPosition | PPosition;
        size.x = old.x;
        size.y = old.y;
      }
    }
    XSetWMNormalHints(dpy_, w, &size);
  }

  bool IsTopLevelLocked(XWin w) const { return tops_.count(w) != 0; }
  // A parent of one of ours that is another program's window (a page), not the screen's root.
  bool IsForeignParentLocked(XWin parent) const { return parent != root_ && !ours_.count(parent); }

  // Motif hints: the decorations and the functions the window manager offers.
  void SetMotifHintsLocked(XWin w) {
    const Top& top = tops_[w];
    constexpr long kFunctions = 1, kDecorations = 2;
    constexpr long kResize = 2, kMove = 4, kMinimize = 8, kMaximize = 16, kClose = 32;
    const NativeFrame& f = top.frame;
    // Players leave a full-screen game for the desktop: it keeps the minimise function.
    long functions = kMove | kClose | (f.minimizable || top.fullScreen ? kMinimize : 0);
    if (f.sizable || top.fullScreen) functions |= kResize;
    if (f.maximizable) functions |= kMaximize;
    long hints[5] = {kFunctions | kDecorations, functions, f.framed ? 1 : 0, 0, 0};
    XChangeProperty(dpy_, w, motifHints_, motifHints_, 32, PropModeReplace, reinterpret_cast<unsigned char*>(hints),
                    5);
  }

  // The state a window is mapped with (the window manager drops it when the window is withdrawn).
  void WriteStateLocked(XWin w) {
    if (tops_[w].fullScreen) {
      long state = static_cast<long>(netFullScreen_);
      XChangeProperty(dpy_, w, netWmState_, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&state), 1);
    } else {
      XDeleteProperty(dpy_, w, netWmState_);
    }
  }

  void MapLocked(XWin w) {
    if (auto it = tops_.find(w); it != tops_.end()) {
      if (!it->second.mapped) WriteStateLocked(w);
      it->second.mapped = true;
    }
    XMapWindow(dpy_, w);
  }

  static std::string ProgramFileName() {
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string p(path, n > 0 ? static_cast<size_t>(n) : 0);
    p = p.substr(p.find_last_of('/') + 1);
    return p.empty() ? std::string("winshim") : p;
  }

  Cursor Invisible() {
    if (!invisible_) {
      char bits = 0;
      Pixmap p = XCreateBitmapFromData(dpy_, root_, &bits, 1, 1);
      XColor black{};
      invisible_ = XCreatePixmapCursor(dpy_, p, p, &black, &black, 0, 0);
      XFreePixmap(dpy_, p);
    }
    return invisible_;
  }

  Cursor NativeCursor(CursorData* c) {
    if (c->native) return static_cast<Cursor>(c->native);
    switch (c->kind) {
      case CursorData::Kind::Invisible: return Invisible();
      case CursorData::Kind::Stock: {
        unsigned shape = XC_left_ptr;
        switch (c->stockId) {
          case 32513: shape = XC_xterm; break;
          case 32514: shape = XC_watch; break;
          case 32515: shape = XC_crosshair; break;
          case 32649: shape = XC_hand2; break;
          default: break;
        }
        c->native = XCreateFontCursor(dpy_, shape);
        break;
      }
      case CursorData::Kind::Pixels: {
        XcursorImage* image = XcursorImageCreate(c->width, c->height);
        if (!image) return Invisible();
        image->xhot = static_cast<XcursorDim>(c->hotX);
        image->yhot = static_cast<XcursorDim>(c->hotY);
        for (size_t i = 0; i < c->argb.size(); ++i) {
          // Xcursor wants premultiplied alpha.
          uint32_t p = c->argb[i];
          uint32_t a = p >> 24;
          uint32_t r = ((p >> 16) & 0xFF) * a / 255, g = ((p >> 8) & 0xFF) * a / 255, b = (p & 0xFF) * a / 255;
          image->pixels[i] = (a << 24) | (r << 16) | (g << 8) | b;
        }
        c->native = XcursorImageLoadCursor(dpy_, image);
        XcursorImageDestroy(image);
        break;
      }
    }
    return static_cast<Cursor>(c->native);
  }

  // What a paste takes of another program's clipboard at most: far more than a text field holds,
  // with room for what the field leaves out, while a huge clipboard costs no more memory than this.
  static constexpr size_t kClipboardKeep = 256 * 1024;

  // How long a paste waits for another program's clipboard at most.
  static constexpr auto kClipboardWait = std::chrono::seconds(1);

  // A request of ours for the clipboard's text, and the property of the utility window that its
  // answer comes in. An owner serves one transfer at a time, like xclip: one we gave up goes on
  // once the owner stirs again, and the owner answers the next request only after its end. So a
  // request takes a property that no request given up before still writes to, and what still
  // comes for one given up is taken away as it comes (see ClipNewsLocked) until it ends.
  struct ClipRequest {
    enum Stage { kFree, kAsked, kInPieces };
    Atom property = None;
    Stage stage = kFree;
    Time time = CurrentTime;  // the request's, which its answer carries back
    bool failed = false;      // refused, or not text
    uint64_t givenUp = 0;     // in the order they were given up; 0: not given up
    std::string text{};       // what came, up to what is kept; none once given up
  };

  // A free request; with none free (owners that never end a transfer), the one given up first.
  ClipRequest& FreeClipRequestLocked() {
    ClipRequest* oldest = &clipRequests_[0];
    for (ClipRequest& r : clipRequests_) {
      if (r.stage == ClipRequest::kFree) return r;
      if (r.givenUp < oldest->givenUp) oldest = &r;
    }
    return *oldest;
  }

  // An answer to a clipboard request of ours, a new value of a property one is answered in, or the
  // time asked for a request.
  static Bool IsClipNews(Display*, XEvent* ev, XPointer arg) {
    const auto* self = reinterpret_cast<const X11Backend*>(arg);
    if (ev->type == SelectionNotify)
      return ev->xselection.requestor == self->utility_ && ev->xselection.selection == self->clipboard_;
    if (ev->type != PropertyNotify || ev->xproperty.window != self->utility_ ||
        ev->xproperty.state != PropertyNewValue)
      return False;
    if (ev->xproperty.atom == self->clipTimeProp_) return True;
    for (const ClipRequest& r : self->clipRequests_)
      if (ev->xproperty.atom == r.property) return True;
    return False;
  }
  // Waits until the deadline for clipboard news, taken in the order the server sent it: an answer's
  // property changes before the answer tells of it, and must not pass for a piece.
  bool WaitClipNewsLocked(std::chrono::steady_clock::time_point until, XEvent* ev) {
    while (!XCheckIfEvent(dpy_, ev, &IsClipNews, reinterpret_cast<XPointer>(this))) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
      pollfd p{ConnectionNumber(dpy_), POLLIN, 0};
      poll(&p, 1, static_cast<int>(std::min<long long>(10, left + 1)));
    }
    return true;
  }
  // Whichever request the news is for, the one being made or one given up. Of a given-up one
  // nothing is kept, but each piece is taken all the same, so that its owner goes on to the end.
  void ClipNewsLocked(const XEvent& ev) {
    if (ev.type == PropertyNotify && ev.xproperty.atom == clipTimeProp_) {
      clipTime_ = ev.xproperty.time;
      return;
    }
    for (ClipRequest& r : clipRequests_) {
      if (ev.type == SelectionNotify) {
        const XSelectionEvent& answer = ev.xselection;
        if (r.stage != ClipRequest::kAsked ||
            (answer.property != None ? answer.property != r.property : answer.time != r.time))
          continue;
        const ClipPiece piece = answer.property != None ? TakeClipPieceLocked(&r) : ClipPiece{};
        // Sent in pieces (ICCCM INCR), as large selections are: taking the INCR property away
        // asked for the first; each piece taken asks for the next, and an empty one ends it.
        r.stage = piece.present && piece.type == incr_ ? ClipRequest::kInPieces : ClipRequest::kFree;
        r.failed = !piece.present || (piece.type != incr_ && piece.format != 8);
        return;
      }
      if (ev.xproperty.atom != r.property) continue;
      // The answer, before the SelectionNotify that tells of it.
      if (r.stage == ClipRequest::kAsked) return;
      // Else a piece, or something nobody asked for, which goes all the same.
      const ClipPiece piece = TakeClipPieceLocked(&r);
      if (r.stage == ClipRequest::kInPieces && piece.present && piece.empty) r.stage = ClipRequest::kFree;
      return;
    }
  }
  struct ClipPiece {
    bool present = false;  // false: the property is gone (its news was old)
    Atom type = None;
    int format = 0;
    bool empty = false;
  };
  // Appends the property's text to the request's, up to what is kept, and deletes the property,
  // which tells the owner that it was taken.
  ClipPiece TakeClipPieceLocked(ClipRequest* r) {
    const bool keep = r->stage != ClipRequest::kFree && !r->givenUp;
    const size_t room = keep ? kClipboardKeep - std::min(kClipboardKeep, r->text.size()) : 0;
    ClipPiece piece;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy_, utility_, r->property, 0, static_cast<long>((room + 3) / 4), False,
                           AnyPropertyType, &piece.type, &piece.format, &n, &after, &data) == Success &&
        piece.type != None) {
      piece.present = true;
      piece.empty = n == 0 && after == 0;
      if (piece.format == 8 && piece.type != incr_ && data)
        r->text.append(reinterpret_cast<const char*>(data), std::min<size_t>(n, room));
      XDeleteProperty(dpy_, utility_, r->property);
      XFlush(dpy_);
    }
    if (data) XFree(data);
    return piece;
  }

  void AnswerSelection(const XSelectionRequestEvent& req) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = req.requestor;
    reply.xselection.selection = req.selection;
    reply.xselection.target = req.target;
    reply.xselection.time = req.time;
    reply.xselection.property = None;
    Atom prop = req.property == None ? req.target : req.property;
    if (req.selection == clipboard_ && ownClipboard_) {
      if (req.target == targets_) {
        Atom list[] = {targets_, utf8_, XA_STRING, text_};
        XChangeProperty(dpy_, req.requestor, prop, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(list), 4);
        reply.xselection.property = prop;
      } else if (req.target == utf8_ || req.target == XA_STRING || req.target == text_) {
        XChangeProperty(dpy_, req.requestor, prop, req.target == XA_STRING ? XA_STRING : utf8_, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(clipText_.data()), static_cast<int>(clipText_.size()));
        reply.xselection.property = prop;
      }
    }
    XSendEvent(dpy_, req.requestor, False, NoEventMask, &reply);
    XFlush(dpy_);
  }

  bool IsOursNative(XWin w) {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return ours_.count(w) != 0;
  }

  // Under mu_, as the event is read: what the keyboard mapping and the input method make of it.
  void ReadLocked(ReadEvent& read) {
    XEvent& ev = read.ev;
    switch (ev.type) {
      case KeyPress:
      case KeyRelease:
        read.key = KeyLocked(ev.xkey, &read.base);
        if (ev.type == KeyPress) read.text = TypedTextLocked(ev.xkey);
        if (ev.type == KeyPress && (ev.xkey.state & ControlMask)) {
          // Control with a letter key is a shortcut on every layout, as on Windows: it types the
          // control character of the key's Latin letter, never the layout's letter. Not with AltGr
          // held, which types what the layout has on its third level.
          std::u32string& text = read.text;
          const UINT vk = read.key.vk;
          if (vk >= 'A' && vk <= 'Z' && !(ev.xkey.state & AltGrModifiersLocked()))
            text.assign(1, static_cast<char32_t>(vk & 0x1F));
          else if (text.size() == 1 && ((text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z')))
            text[0] &= 0x1F;
        }
        return;
      case KeymapNotify:
        HeldLocked(ev.xkeymap.key_vector, &read.held);
        return;
      case ClientMessage: {
        if (ev.xclient.message_type != xembed_ || ev.xclient.format != 32) return;
        const XWin w = ev.xclient.window;
        // A window that has left its host (full screen) has its own keyboard: a late word of the
        // host's changes nothing for it.
        const long message = ev.xclient.data.l[1];
        if ((message == kEmbedFocusIn || message == kEmbedFocusOut) && embedded_.count(w)) {
          read.hostTold = message;
          if (message == kEmbedFocusIn) {
            char keys[32] = {};
            XQueryKeymap(dpy_, keys);
            HeldLocked(keys, &read.held);
            if (XIC ic = InputContextLocked(w)) XSetICFocus(ic);
          } else if (auto it = ics_.find(w); it != ics_.end() && it->second) {
            XUnsetICFocus(it->second);
          }
        } else if (message == kEmbedRequestFocus && ours_.count(w)) {
          const XWin child = static_cast<XWin>(static_cast<unsigned long>(ev.xclient.data.l[3]));
          if (child && !ours_.count(child) && ParentLocked(child) == w) read.requester = child;
        }
        return;
      }
      case EnterNotify:
      case LeaveNotify: {
        // Keys go to the window under the pointer when the focus is an ancestor of it that is none
        // of ours (the root, PointerRoot without a window manager, a window manager's frame): the
        // program gets and loses the keyboard as the pointer crosses the edge of one of its
        // top-level windows, and the server tells of it only by the crossing. While the focus is
        // one of our windows, the keys are ours wherever the pointer is.
        const XCrossingEvent& c = ev.xcrossing;
        if (c.focus && c.mode == NotifyNormal && c.detail != NotifyInferior && IsTopLevelLocked(c.window)) {
          XWin focus = 0;
          int revert = 0;
          XGetInputFocus(dpy_, &focus, &revert);
          read.keysFollowPointer = !ours_.count(focus);
        }
        return;
      }
      case FocusIn:
      case FocusOut:
        // The input method composes for the window that gets the keys.
        if (ev.type == FocusIn) {
          if (XIC ic = InputContextLocked(ev.xfocus.window)) XSetICFocus(ic);
        } else if (auto it = ics_.find(ev.xfocus.window); it != ics_.end() && it->second) {
          XUnsetICFocus(it->second);
        }
        return;
      default: return;
    }
  }

  // Under mu_: a key as Windows knows it on every layout. Its key code is that of its first group's
  // symbol (kept in *first); a key whose symbol has none (a Cyrillic or Greek letter) takes that of
  // its Latin letter: from another group of the keymap, else from its place on a US keyboard.
  NativeKeyId KeyLocked(XKeyEvent& key, KeySym* first) {
    NativeKeyId id{0, false, key.keycode >= 8 ? key.keycode - 8 : 0};
    *first = XLookupKeysym(&key, 0);
    VirtualKey(*first, &id.vk, &id.extended);
    if (id.vk || *first == NoSymbol) return id;  // a key the keymap leaves empty is none
    for (int group = 1; group < XkbNumKbdGroups && !id.vk; ++group)
      VirtualKey(XkbKeycodeToKeysym(dpy_, static_cast<KeyCode>(key.keycode), group, 0), &id.vk, &id.extended);
    if (!id.vk) VirtualKey(UsKeySym(key.keycode), &id.vk, &id.extended);
    return id;
  }

  // Under mu_: the modifiers AltGr and the group switch set.
  unsigned AltGrModifiersLocked() {
    return XkbKeysymToModifiers(dpy_, XK_ISO_Level3_Shift) | XkbKeysymToModifiers(dpy_, XK_Mode_switch);
  }

  // The characters a key press types: through the input method when there is one, else from the
  // key's symbol.
  std::u32string TypedTextLocked(XKeyEvent& key) {
    KeySym sym = NoSymbol;
    if (XIC ic = InputContextLocked(key.window)) {
      std::string bytes(64, '\0');
      Status status = 0;
      int n = Xutf8LookupString(ic, &key, bytes.data(), static_cast<int>(bytes.size()), &sym, &status);
      if (status == XBufferOverflow) {
        bytes.resize(static_cast<size_t>(n));
        n = Xutf8LookupString(ic, &key, bytes.data(), n, &sym, &status);
      }
      if (status != XLookupChars && status != XLookupBoth) return {};
      bytes.resize(static_cast<size_t>(std::max(n, 0)));
      return Utf8To32(bytes);
    }
    char buf[16];
    XLookupString(&key, buf, sizeof buf, &sym, nullptr);
    const char32_t ch = KeysymChar(sym);
    return ch ? std::u32string(1, ch) : std::u32string();
  }

  // Under mu_: the input context of one of our windows, made as it is first needed; null without
  // an input method.
  XIC InputContextLocked(XWin w) {
    if (!im_ || !ours_.count(w)) return nullptr;
    auto it = ics_.find(w);
    if (it == ics_.end())
      it = ics_.emplace(w, XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, w,
                                     XNFocusWindow, w, nullptr))
               .first;
    return it->second;
  }

  // Under mu_: another program's window that one of ours goes into. Its end is told to the shared
  // layer, also after ours has left it: a game full screen outside its page ends with the page.
  // Selected each time: a handle once seen may stand for another program's window by now.
  // A window watched is known to exist until its end is read, which spares the question of the
  // server; so it is watched only once the selection is known to have taken.
  void WatchForeignLocked(XWin w) {
    if (w == root_ || ours_.count(w)) return;
    const ErrorWatch watch(dpy_);
    XSelectInput(dpy_, w, StructureNotifyMask);
    XSync(dpy_, False);
    if (watch.Failed()) watched_.erase(w);
    else watched_.insert(w);
  }

  void DropInputContextLocked(XWin w) {
    auto it = ics_.find(w);
    if (it == ics_.end()) return;
    if (it->second) XDestroyIC(it->second);
    ics_.erase(it);
  }

  void Handle(ReadEvent& read, const XEvent* next) {
    XEvent& ev = read.ev;
    if (ev.type == KeyPress) lastUserTime_ = static_cast<uint32_t>(ev.xkey.time);
    if (ev.type == ButtonPress) lastUserTime_ = static_cast<uint32_t>(ev.xbutton.time);
    switch (ev.type) {
      case KeyPress:
      case KeyRelease: {
        bool down = ev.type == KeyPress;
        if (!down && next && next->type == KeyPress && next->xkey.keycode == ev.xkey.keycode &&
            next->xkey.time == ev.xkey.time)
          return;  // auto-repeat: the key stays down
        const UINT vk = read.key.vk;
        const bool extended = read.key.extended;
        const UINT scan = read.key.scan;
        std::u32string& text = read.text;
        if (vk == VK_DELETE) text.clear();  // the Delete key types nothing
        const HWND target = H(ev.xkey.window);
        if (!vk && !text.empty()) {
          // Characters without a key of their own (a composed one, a symbol no virtual key stands
          // for) come as Windows gives typed characters: a packet key that goes down and up.
          NativeKey(target, VK_PACKET, true, std::move(text), false, scan);
          NativeKey(target, VK_PACKET, false, {}, false, scan);
          return;
        }
        if (!vk) return;
        if (IsAltGr(read.base)) {
          // Alt goes up first, while Control still keeps its release from being a system key.
          if (down) NativeKey(target, kAltGrControl.vk, true, {}, kAltGrControl.extended, kAltGrControl.scan);
          NativeKey(target, vk, down, {}, extended, scan);
          if (!down) NativeKey(target, kAltGrControl.vk, false, {}, kAltGrControl.extended, kAltGrControl.scan);
          return;
        }
        NativeKey(target, vk, down, std::move(text), extended, scan);
        return;
      }
      case ButtonPress:
      case ButtonRelease: {
        bool down = ev.type == ButtonPress;
        HWND h = H(ev.xbutton.window);
        int x = ev.xbutton.x, y = ev.xbutton.y;
        switch (ev.xbutton.button) {
          case Button1: NativeMouse(h, down ? WM_LBUTTONDOWN : WM_LBUTTONUP, x, y, 0); break;
          case Button2: NativeMouse(h, down ? WM_MBUTTONDOWN : WM_MBUTTONUP, x, y, 0); break;
          case Button3: NativeMouse(h, down ? WM_RBUTTONDOWN : WM_RBUTTONUP, x, y, 0); break;
          case Button4:
            if (down) NativeMouse(h, WM_MOUSEWHEEL, x, y, static_cast<WORD>(WHEEL_DELTA));
            break;
          case Button5:
            if (down) NativeMouse(h, WM_MOUSEWHEEL, x, y, static_cast<WORD>(-WHEEL_DELTA));
            break;
          case 8: NativeMouse(h, down ? WM_XBUTTONDOWN : WM_XBUTTONUP, x, y, XBUTTON1); break;
          case 9: NativeMouse(h, down ? WM_XBUTTONDOWN : WM_XBUTTONUP, x, y, XBUTTON2); break;
          default: break;
        }
        return;
      }
      case MotionNotify:
        if (next && next->type == MotionNotify && next->xmotion.window == ev.xmotion.window) return;  // merged
        NativeMouse(H(ev.xmotion.window), WM_MOUSEMOVE, ev.xmotion.x, ev.xmotion.y, 0);
        return;
      case EnterNotify:
        // The KeymapNotify that follows reads back the keys held as it came.
        if (read.keysFollowPointer) NativeKeyboard(H(ev.xcrossing.window), true);
        // A window that comes under a resting pointer (mapped, moved or uncovered there) hears of
        // it as Windows tells it, by a move of the pointer, and sets its cursor then. A pointer in
        // a window inside it is that window's news; one that moves on comes with its motion.
        if (ev.xcrossing.mode == NotifyNormal && ev.xcrossing.detail != NotifyVirtual &&
            ev.xcrossing.detail != NotifyNonlinearVirtual &&
            !(next && next->type == MotionNotify && next->xmotion.window == ev.xcrossing.window))
          NativeMouse(H(ev.xcrossing.window), WM_MOUSEMOVE, ev.xcrossing.x, ev.xcrossing.y, 0);
        return;
      case LeaveNotify:
        if (read.keysFollowPointer) NativeKeyboard(H(ev.xcrossing.window), false);
        if (ev.xcrossing.mode == NotifyNormal && ev.xcrossing.detail != NotifyInferior)
          NativeMouseLeave(H(ev.xcrossing.window));
        return;
      case KeymapNotify:
        NativeKeysDown(read.held);
        return;
      case FocusIn:
      case FocusOut: {
        // Whatever moved it, a window manager's switcher grabbing it too: a window that keys reach
        // (the focus window, or the one under the pointer inside it) got or lost the keyboard. A
        // virtual detail tells of the focus inside the window, which that window hears itself.
        const bool in = ev.type == FocusIn;
        const bool itself = ev.xfocus.detail != NotifyVirtual && ev.xfocus.detail != NotifyNonlinearVirtual;
        // A grab that ends (a switcher's) may have taken key releases meant for us; the server
        // tells our windows what is held (KeymapNotify), a window of another program in ours
        // hears it from us.
        if (itself) NativeKeyboard(H(ev.xfocus.window), in, false, in && ev.xfocus.mode == NotifyUngrab);
        if (ev.xfocus.detail == NotifyPointer) return;
        if (ev.xfocus.mode != NotifyNormal && ev.xfocus.mode != NotifyWhileGrabbed) return;
        // Activation is the top-level window's: a window inside it hears of focus moving within it
        // too. Focus gone into a window inside it stays its own; come back from one, it is its own
        // too, even when what had it was another program's (a game in a page).
        const HWND h = H(ev.xfocus.window);
        if (TopLevelOf(h) == h && (in || ev.xfocus.detail != NotifyInferior)) NativeActivate(h, in);
        return;
      }
      case Expose:
        if (ev.xexpose.count == 0) NativeExpose(H(ev.xexpose.window), nullptr);
        return;
      case ConfigureNotify: {
        XWin w = ev.xconfigure.window;
        int x = ev.xconfigure.x, y = ev.xconfigure.y;
        if (!ev.xconfigure.send_event) {
          std::lock_guard<std::recursive_mutex> lock(mu_);
          XWin child;
          XTranslateCoordinates(dpy_, w, root_, 0, 0, &x, &y, &child);
        }
        auto win = Find(H(w));
        if (!win || (win->style & WS_CHILD)) return;
        NativeConfigure(H(w), RECT{x, y, x + ev.xconfigure.width, y + ev.xconfigure.height});
        return;
      }
      case UnmapNotify:
      case MapNotify:
      case PropertyNotify: {
        // A window manager minimising or restoring one of our top-level windows. Its WM_STATE as it
        // is now decides, never the event alone: the unmapping and mapping of a reparenting (a frame
        // put on or taken off) may be read after a minimise that came later, and a window manager
        // may map the window or unmap it before it sets the state.
        if (ev.type == PropertyNotify && ev.xproperty.atom != wmState_) return;
        const XWin w = ev.type == MapNotify     ? ev.xmap.window
                       : ev.type == UnmapNotify ? ev.xunmap.window
                                                : ev.xproperty.window;
        auto win = Find(H(w));
        if (!win || (win->style & WS_CHILD)) return;
        const long state = WindowState(w);
        if (state == IconicState) NativeMinimize(H(w), true);
        // Without a window manager (no state at all) a mapped window is a shown one.
        else if (state == NormalState || (state == -1 && ev.type == MapNotify)) NativeMinimize(H(w), false);
        return;
      }
      case DestroyNotify: {
        XWin w = ev.xdestroywindow.window;
        bool was, home = false;
        {
          std::lock_guard<std::recursive_mutex> lock(mu_);
          DropInputContextLocked(w);
          embedded_.erase(w);
          was = ours_.erase(w) != 0;
          if (!was) home = watched_.erase(w) != 0;
        }
        if (was) NativeDestroyed(H(w));
        if (home) NativeForeignDestroyed(H(w));
        return;
      }
      case ClientMessage:
        if (ev.xclient.message_type == wmProtocols_ && static_cast<Atom>(ev.xclient.data.l[0]) == wmDelete_) {
          NativeClose(H(ev.xclient.window));
        } else if (ev.xclient.message_type == msgAtom_ && ev.xclient.format == 32) {
          auto u32 = [&](int i) { return static_cast<uint64_t>(static_cast<uint32_t>(ev.xclient.data.l[i])); };
          WPARAM wParam = static_cast<WPARAM>(u32(1) | (u32(2) << 32));
          LPARAM lParam = static_cast<LPARAM>(u32(3) | (u32(4) << 32));
          NativePost(H(ev.xclient.window), static_cast<UINT>(u32(0)), wParam, lParam);
        } else if (ev.xclient.message_type == xembed_ && ev.xclient.format == 32) {
          const HWND h = H(ev.xclient.window);
          if (read.hostTold == kEmbedFocusIn) {
            NativeKeyboard(h, true, true);
            NativeKeysDown(read.held);
          } else if (read.hostTold == kEmbedFocusOut) {
            NativeKeyboard(h, false, true);
          } else if (read.requester) {
            NativeKeyboardRequest(H(read.requester));
          }
        }
        return;
      default: return;
    }
  }

  GC PaintGc(const RECT* clip) {
    if (!paintGc_) paintGc_ = XCreateGC(dpy_, root_, 0, nullptr);
    if (clip) {
      XRectangle r{static_cast<short>(clip->left), static_cast<short>(clip->top),
                   static_cast<unsigned short>(std::max<LONG>(0, clip->right - clip->left)),
                   static_cast<unsigned short>(std::max<LONG>(0, clip->bottom - clip->top))};
      XSetClipRectangles(dpy_, paintGc_, 0, 0, &r, 1, Unsorted);
    } else {
      XSetClipMask(dpy_, paintGc_, None);
    }
    return paintGc_;
  }

  Display* dpy_;
  Display* query_ = nullptr;  // pointer queries from any thread (see CursorPos)
  std::mutex queryMu_;
  // Under queryMu_: the last pointer position the server gave, and when it was asked.
  static constexpr std::chrono::milliseconds kPointerRefresh{250};
  bool rawMotion_ = false;
  int xiOpcode_ = 0;
  bool pointerKnown_ = false;
  POINT pointer_{0, 0};
  std::chrono::steady_clock::time_point pointerAsked_{};
  // The newest raw motion (server time) that pointer_ takes in, and whether the main connection
  // has read a pointer event since that pointer_ may not take in.
  bool rawTimeKnown_ = false;
  uint32_t rawTime_ = 0;
  bool pointerStale_ = false;
  int screen_ = 0;
  XWin root_ = 0;
  XWin utility_ = 0;
  std::recursive_mutex& mu_ = DisplayMutex();
  std::set<XWin> ours_;
  std::set<XWin> watched_;  // other programs' windows ours were made in or moved into
  std::set<XWin> embedded_;  // ours that lie directly in another program's window
  // Ours, made without a parent: what the window manager was told of them.
  struct Top {
    RECT client{};    // as last asked for (leaving full screen: the windowed one)
    RECT windowed{};  // as last asked for with a frame, outside full screen
    NativeFrame frame;
    bool frameSet = false;
    bool fullScreen = false;
    bool mapped = false;  // mapped by us (and not withdrawn): its state changes go as messages
  };
  std::map<XWin, Top> tops_;
  Atom wmProtocols_, wmDelete_, wmState_, msgAtom_, classAtom_, netWmName_, utf8_, clipboard_, targets_, text_,
      clipTimeProp_, netActive_, netPid_, motifHints_, netWmState_, netFullScreen_, netSkipTaskbar_, netSkipPager_,
      xembed_;
  Cursor invisible_ = 0;
  GC paintGc_ = nullptr;
  XIM im_ = nullptr;
  std::map<XWin, XIC> ics_;  // our windows' input contexts (null: none could be made)
  std::string clipText_;
  bool ownClipboard_ = false;
  Atom incr_ = None;
  // Under mu_: requests for another program's clipboard, on a few properties reused once free
  // (the server never frees an atom, so not one of its own for each paste).
  std::array<ClipRequest, 4> clipRequests_;
  uint64_t clipGivenUp_ = 0;
  Time clipTime_ = CurrentTime;
  std::atomic<uint32_t> lastUserTime_{CurrentTime};  // server time of the last key or button press
  XWin keyTarget_ = 0;  // under mu_: another program's window inside ours that our keys go on to
};

}  // namespace

std::unique_ptr<WindowBackend> MakeX11Backend() {
  XInitThreads();
  winshim::x11::HandleLostDisplay();
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  XSetErrorHandler(OnXError);
  gDisplay = dpy;
  return std::make_unique<X11Backend>(dpy);
}

}  // namespace winshim::win

namespace winshim::x11 {
Display* SharedDisplay() {
  if (winshim::GetVideoBackend() != winshim::VideoBackend::X11) return nullptr;
  if (std::string(winshim::win::Backend().Name()) != "x11") return nullptr;
  return winshim::win::gDisplay;
}
std::recursive_mutex& SharedDisplayLock() { return winshim::win::DisplayMutex(); }
}  // namespace winshim::x11
