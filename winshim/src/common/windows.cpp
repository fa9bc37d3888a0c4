// Window classes, the window tree, window data, geometry, showing and painting, default handling.
#include "common/backend.h"
#include "common/wndstate.h"
#include "winshim/kernel.h"
#include "winshim/process.h"
#include "winshim/wingdi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace winshim::win {

namespace {

// These sizes feed both Insets, which lays out every frame, and GetSystemMetrics, so a program
// that sizes its window from the metrics gets the same frame that the hit test and the client
// rectangle use.
constexpr int kFrame = 4;       // SM_CXFRAME / SM_CYFRAME
constexpr int kFixedFrame = 3;  // SM_CXFIXEDFRAME
constexpr int kCaption = 19;    // SM_CYCAPTION
constexpr int kEdge = 2;        // SM_CXEDGE
constexpr int kButton = 18;     // SM_CXSIZE: caption button width
// A minimised window's rectangle is parked here: 160 by 31 at -32000, the same size
// GetSystemMetrics gives for SM_CXMINIMIZED and SM_CYMINIMIZED. ClientRectOf then gives such a
// window an empty client area at that corner.
const RECT kMinimizedRect{-32000, -32000, -32000 + 160, -32000 + 31};

// Handed out as the desktop when the backend reports no root window. GetClientRect and
// GetWindowRect match it to answer with the screen size.
HWND kDesktopHeadless = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x10010));

// Never destroyed: other threads and static destructors may still reach windows at exit.
std::unique_ptr<WindowBackend>& BackendSlot() {
  static auto* slot = new std::unique_ptr<WindowBackend>;
  return *slot;
}

}  // namespace

// Chooses the backend once, on first use from any thread. X11 is used when the video backend
// setting asks for it and a display opens; otherwise the headless backend is used, so callers
// never get an empty slot.
WindowBackend& Backend() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (GetVideoBackend() == VideoBackend::X11) {
      BackendSlot() = MakeX11Backend();
      // A null result from MakeX11Backend leaves the slot empty, and the next step fills it with
      // the headless backend; the warning is printed only on this path.
      if (!BackendSlot()) std::fprintf(stderr, "winshim: no X display could be opened; running headless\n");
    }
    if (!BackendSlot()) BackendSlot() = MakeHeadlessBackend();
  });
  return *BackendSlot();
}

// Computes the frame thickness around the client area for a style; the result's fields are
// distances, not coordinates. Example: WS_OVERLAPPEDWINDOW has WS_THICKFRAME and the full
// WS_CAPTION, so frame is 4 and caption 19, giving {4, 23, 4, 4}. Adding WS_EX_CLIENTEDGE makes it
// {6, 25, 6, 6}.
RECT Insets(DWORD style, DWORD exStyle) {
  int frame = 0;
  int caption = 0;
  // WS_CAPTION is two bits, and only both together count as a caption. WS_DLGFRAME on its own
  // still gives a fixed frame, but no caption height.
  if (style & WS_THICKFRAME) frame = kFrame;
  else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME)) frame = kFixedFrame;
  else if (style & WS_BORDER) frame = 1;
  if ((style & WS_CAPTION) == WS_CAPTION) caption = kCaption;
  // The client edge is added to whatever frame was chosen, including none: a borderless window
  // with WS_EX_CLIENTEDGE gets 2 on every side.
  if (exStyle & WS_EX_CLIENTEDGE) frame += kEdge;
  return RECT{frame, frame + caption, frame, frame};
}

// Gives the client area in the same coordinates as w.rect: the parent's client coordinates for a
// child, the screen for a top-level window. A minimised window gets an empty rectangle at its
// corner. The function reads window fields, so callers take S().mu once the window is in the
// table.
RECT ClientRectOf(const Window& w) {
  if (w.minimized) return RECT{w.rect.left, w.rect.top, w.rect.left, w.rect.top};
  RECT in = Insets(w.style, w.exStyle);
  RECT r{w.rect.left + in.left, w.rect.top + in.top, w.rect.right - in.right, w.rect.bottom - in.bottom};
  // A window smaller than its frame gets a zero-width or zero-height client area, never a negative
  // one. For example, a 6-pixel-wide window with a 4-pixel frame would otherwise give right <
  // left.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// True for the top-level window recorded as S().modeWindow. ClientOrigin and HitTest treat that
// window's client origin as 0,0 on the screen, whatever its rectangle says.
bool IsModeScreenLocked(HWND hwnd, const Window& w) { return !(w.style & WS_CHILD) && hwnd == S().modeWindow; }

// Sums client-area offsets from the window up through its WS_CHILD parents to get its client
// origin in screen coordinates. Example: a child whose client starts at 10,30 inside a parent
// whose client starts at 104,123 has its origin at 114,153. The chain may end in another program's
// window, whose screen origin comes from the backend. At most 64 levels are walked; anything
// deeper, and any unknown handle, returns false.
bool ClientOrigin(HWND hwnd, POINT* origin) {
  POINT sum{0, 0};
  for (int depth = 0; depth < 64; ++depth) {
    std::shared_ptr<Window> w = Find(hwnd);
    if (!w) {
      if (hwnd && Backend().IsForeignWindow(hwnd)) {
        POINT o{};
        if (!Backend().ForeignScreenOrigin(hwnd, &o)) return false;
        origin->x = sum.x + o.x;
        origin->y = sum.y + o.y;
        return true;
      }
      return false;
    }
    RECT rc;
    HWND parent;
    {
      // The lock covers only the reads of this one window. It is released before the next Find, so
      // lookups and backend calls happen unlocked.
      std::lock_guard<std::mutex> lock(S().mu);
      rc = ClientRectOf(*w);
      parent = (w->style & WS_CHILD) ? w->parent : nullptr;
      // A mode-screen window counts as starting at the screen corner. It is top level, so its
      // parent is null and the walk stops here.
      if (IsModeScreenLocked(hwnd, *w)) rc.left = rc.top = 0;
    }
    sum.x += rc.left;
    sum.y += rc.top;
    if (!parent) {
      *origin = sum;
      return true;
    }
    hwnd = parent;
  }
  return false;
}

// Walks parents under one lock until it reaches a window that is not WS_CHILD, or a child placed
// directly in another program's window, which counts as top level here. Returns null for an
// unknown handle or for a chain longer than 64.
HWND TopLevelOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  for (int depth = 0; depth < 64; ++depth) {
    auto w = FindLocked(hwnd);
    if (!w) return nullptr;
    if (!(w->style & WS_CHILD) || w->parentForeign) return hwnd;
    hwnd = w->parent;
  }
  return nullptr;
}

void InvalidateWhole(HWND hwnd) { InvalidateRect(hwnd, nullptr, TRUE); }

// True when parent appears anywhere in hwnd's chain of WS_CHILD parents, not only as the direct
// parent. A top-level window, an owner link or an unknown handle ends the walk with false. The
// caller holds S().mu.
bool IsChildLocked(HWND parent, HWND hwnd) {
  for (int depth = 0; depth < 64 && hwnd; ++depth) {
    auto w = FindLocked(hwnd);
    if (!w || !(w->style & WS_CHILD)) return false;
    if (w->parent == parent) return true;
    hwnd = w->parent;
  }
  return false;
}

namespace {

// The map is keyed by lower-cased name, so a name lookup is case-insensitive through Lower, while
// an atom is matched by scanning every class. The caller holds S().mu.
std::shared_ptr<ClassInfo> FindClassLocked(const char* name, bool isAtom) {
  State& s = S();
  if (isAtom) {
    // For an atom, the name pointer carries the number itself in its low bits, as IS_INTRESOURCE
    // values do.
    ATOM atom = static_cast<ATOM>(reinterpret_cast<uintptr_t>(name));
    for (auto& [k, c] : s.classes)
      if (c->atom == atom) return c;
    return nullptr;
  }
  auto it = s.classes.find(Lower(name));
  return it == s.classes.end() ? nullptr : it->second;
}

// Registers a class under its lower-cased name, so "Foo" and "FOO" collide with error 1410. Atoms
// are handed out from S().nextAtom in registration order. The unicode flag records which entry
// point registered the class.
ATOM RegisterClassImpl(const std::string& name, const WNDCLASSA& wc, bool unicode) {
  // Negative extra-byte counts are refused here; CreateImpl sizes each window's extra buffer from
  // cbWndExtra.
  if (name.empty() || wc.cbWndExtra < 0 || wc.cbClsExtra < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  std::string key = Lower(name);
  if (S().classes.count(key)) {
    SetLastError(1410);  // ERROR_CLASS_ALREADY_EXISTS
    return 0;
  }
  auto c = std::make_shared<ClassInfo>();
  c->name = name;
  c->atom = S().nextAtom++;
  c->proc = wc.lpfnWndProc;
  c->unicode = unicode;
  c->style = wc.style;
  c->clsExtra = wc.cbClsExtra;
  c->wndExtra = wc.cbWndExtra;
  c->instance = wc.hInstance;
  c->icon = wc.hIcon;
  c->cursor = wc.hCursor;
  c->brush = wc.hbrBackground;
  S().classes.emplace(key, c);
  return c->atom;
}

// Creates a window in stages. It resolves the class and validates the parent, fills in defaults,
// and creates the native window unless the window is message-only. Next it registers the handle in
// S().windows and sends WM_NCCREATE and WM_CREATE. Then it applies the native frame, sends the
// first WM_SIZE and WM_MOVE, and shows the window last if WS_VISIBLE was asked for. CS is the
// create structure, which the caller has already filled with the name and class strings in the
// matching width.
template <class CS>
HWND CreateImpl(DWORD exStyle, const char* className, bool classIsAtom, const std::string& title, DWORD style, int x,
                int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param, bool unicode,
                CS cs) {
  std::shared_ptr<ClassInfo> cls;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    cls = FindClassLocked(className, classIsAtom);
  }
  if (!cls) {
    SetLastError(1407);  // ERROR_CANNOT_FIND_WND_CLASS
    return nullptr;
  }
  // HWND_MESSAGE makes a window with no parent and no native counterpart; from then on, only
  // native being false tells it apart.
  bool messageOnly = parent == HWND_MESSAGE;
  if (messageOnly) parent = nullptr;
  // A parent must be either one of ours or another program's window that the backend recognises;
  // any other handle fails with 1400.
  bool parentOurs = parent && IsOurs(parent);
  bool parentForeign = parent && !parentOurs && Backend().IsForeignWindow(parent);
  if (parent && !parentOurs && !parentForeign) {
    SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
    return nullptr;
  }
  if ((style & WS_CHILD) && !parent) {
    SetLastError(1406);  // ERROR_TLW_WITH_WSCHILD
    return nullptr;
  }
  // A style with neither WS_CHILD nor WS_POPUP is an overlapped window and always gets a full
  // caption, which Insets then counts as a 19-pixel title bar.
  if (!(style & (WS_CHILD | WS_POPUP))) style |= WS_CAPTION | WS_CLIPSIBLINGS;  // overlapped windows
  // CW_USEDEFAULT in x also replaces y, and CW_USEDEFAULT in width also replaces height, ignoring
  // the caller's y and height. The default is 640 by 480 at 32,32.
  if (x == CW_USEDEFAULT) {
    x = 32;
    y = 32;
  }
  if (width == CW_USEDEFAULT) {
    width = 640;
    height = 480;
  }
  auto w = std::make_shared<Window>();
  w->cls = cls;
  w->proc = cls->proc;
  w->unicode = unicode;
  // WS_VISIBLE is kept out of the stored style. Visibility lives in w->visible and is set only
  // through ShowWindow at the end, after the creation messages.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = exStyle;
  // The same parent argument becomes the parent of a child but the owner of a top-level or pop-up
  // window.
  w->parent = (style & WS_CHILD) ? parent : nullptr;
  w->owner = (style & WS_CHILD) ? nullptr : parent;
  w->parentForeign = parentForeign && (style & WS_CHILD);
  if (w->parentForeign) w->foreignHome = parent;
  // For a child, the menu argument is stored as its control id and read back through GWLP_ID.
  w->id = reinterpret_cast<LONG_PTR>(menu);
  w->instance = instance;
  w->threadId = GetCurrentThreadId();
  w->rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  // extraDeclared is the bound that GetLongImpl and SetLongImpl check, and the buffer is larger
  // than that bound. Example: cbWndExtra 12 rounds up to 16 and gets 8 more, 24 bytes. An 8-byte
  // pointer written at index 8, the last index that passes the check, therefore ends at byte 16
  // and still fits.
  w->extraDeclared = cls->wndExtra;
  // Each slot may hold a pointer even where the class asked for 4 bytes per value.
  w->extra.assign(static_cast<size_t>((cls->wndExtra + 7) / 8 * 8 + 8), 0);
  w->title = title;
  w->native = !messageOnly;
  HWND hwnd = nullptr;
  if (w->native) {
    RECT client = ClientRectOf(*w);
    // Only a child has a native parent here; a top-level window with an owner is created without
    // one.
    HWND nativeParent = w->parent ? w->parent : nullptr;
    // The backend's window covers the client area only. Its handle becomes the window's HWND, and
    // the flag says whether the window is a child of one of ours.
    hwnd = Backend().CreateNative(nativeParent, parentOurs && (style & WS_CHILD), client, false, cls->name, title);
    if (!hwnd) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // Message-only windows take their handles from a local counter that steps by 4; they never get
    // one from the backend.
    if (!hwnd) {
      hwnd = reinterpret_cast<HWND>(S().nextLocalHandle);
      S().nextLocalHandle += 4;
    }
    w->hwnd = hwnd;
    // The window joins the queue of the thread that created it, and DestroyWindow later refuses
    // any other thread.
    w->queue = QueueLocked(w->threadId, true);
    // A new window takes the next z, so it starts above the windows created before it.
    w->z = S().nextZ++;
    S().windows[hwnd] = w;
  }
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cx = width;
  cs.cy = height;
  cs.x = x;
  cs.y = y;
  cs.style = static_cast<LONG>(style);
  cs.dwExStyle = exStyle;
  // The window is in the table before WM_NCCREATE, so its procedure can already call functions on
  // hwnd. A zero from WM_NCCREATE or a -1 from WM_CREATE destroys the window and fails the
  // creation.
  if (!Send(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) ||
      Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    SetLastError(1400);
    return nullptr;
  }
  if (!IsOurs(hwnd)) return nullptr;  // destroyed while being created
  ApplyNativeFrame(hwnd);  // after WM_CREATE: the window's own hit test says whether its borders resize
  RECT client;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    client = ClientRectOf(*w);
  }
  // The first WM_SIZE and WM_MOVE carry the client size and the client's top-left corner, in the
  // parent's or the screen's coordinates. MAKELPARAM truncates each value to 16 bits.
  Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(static_cast<WORD>(client.right - client.left),
                                               static_cast<WORD>(client.bottom - client.top)));
  Send(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(client.left), static_cast<WORD>(client.top)));
  // A child shown at creation does not take activation; a top-level window does, through SW_SHOW.
  if (style & WS_VISIBLE) ShowWindow(hwnd, (style & WS_CHILD) ? SW_SHOWNA : SW_SHOW);
  return hwnd;
}

// Drops every reference in shared state to a window being destroyed: hover, leave and mouse
// tracking, and its timers in every thread's queue. The caller holds S().mu.
void ClearStateFor(HWND hwnd) {
  State& s = S();
  if (s.hoverHwnd == hwnd) s.hoverHwnd = nullptr;
  if (s.leaveHwnd == hwnd) s.leaveHwnd = nullptr;
  if (s.mouseWindow == hwnd) s.mouseWindow = nullptr;
  for (auto& [tid, q] : s.queues)
    q->timers.erase(std::remove_if(q->timers.begin(), q->timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
                    q->timers.end());
}

// Lists both WS_CHILD children and owned top-level windows, highest z first, so DestroyTree takes
// owned pop-ups down along with children. The list is a snapshot taken under the lock and used
// after the lock is released.
std::vector<HWND> ChildrenOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  std::vector<std::pair<uint64_t, HWND>> kids;
  for (auto& [h, w] : S().windows)
    if (((w->style & WS_CHILD) && w->parent == hwnd) || (!(w->style & WS_CHILD) && w->owner == hwnd))
      kids.emplace_back(w->z, h);
  std::sort(kids.begin(), kids.end(), [](auto& a, auto& b) { return a.first > b.first; });
  std::vector<HWND> out;
  for (auto& k : kids) out.push_back(k.second);
  return out;
}

}  // namespace

// Destroys a window and everything below it. It hides the native window and gives up activation,
// focus and capture if they sit in the window. Then it sends WM_DESTROY, recurses into children
// and owned windows, and sends WM_NCDESTROY. Last, it drops the window from the table and destroys
// the native window. The destroying flag makes a nested call return at once, so a procedure that
// calls DestroyWindow from WM_DESTROY does not recurse.
void DestroyTree(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (w->destroying) return;
    w->destroying = true;
  }
  bool wasVisible = w->visible;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    w->visible = false;
  }
  if (wasVisible && w->native && !w->nativeGone) Backend().SetNativeVisible(hwnd, false, false);
  if (GetActiveWindow() == hwnd) Activate(nullptr, WA_INACTIVE);
  HWND focus;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    focus = S().focus;
  }
  // Focus held by a descendant is dropped too. This is checked before any child is destroyed,
  // while IsChild can still walk the chain.
  if (focus && (focus == hwnd || IsChild(hwnd, focus))) FocusWindow(nullptr);
  if (GetCapture() == hwnd) ClearCapture(nullptr);
  Send(hwnd, WM_DESTROY, 0, 0);
  // Children go after WM_DESTROY and before WM_NCDESTROY, so the parent's procedure still sees its
  // children alive during WM_DESTROY.
  for (HWND child : ChildrenOf(hwnd)) DestroyTree(child);
  Send(hwnd, WM_NCDESTROY, 0, 0);
  bool nativeAlive;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    ClearStateFor(hwnd);
    // A native window that the window system already destroyed (nativeGone, set by
    // NativeDestroyed) is not destroyed a second time.
    nativeAlive = w->native && !w->nativeGone;
    S().windows.erase(hwnd);
  }
  if (nativeAlive) Backend().DestroyNative(hwnd);
}

// True when no visible native sibling at the same level has a higher z. For a child, the siblings
// are the windows sharing its parent. For a top-level window, they are the other top-level windows
// in the same topmost band. Hidden and message-only windows do not count. The caller holds S().mu.
bool OnTopLocked(const Window& w) {
  const bool child = w.style & WS_CHILD;
  const bool topmost = w.exStyle & WS_EX_TOPMOST;
  for (auto& [h, o] : S().windows) {
    if (o.get() == &w || !o->native || !o->visible || ((o->style & WS_CHILD) != 0) != child) continue;
    if (child && o->parent != w.parent) continue;
    // Among top-level windows the topmost ones form a band of their own above the rest.
    if (!child && ((o->exStyle & WS_EX_TOPMOST) != 0) != topmost) continue;
    if (o->z > w.z) return false;
  }
  return true;
}

// Tells the backend which decorations a top-level native window gets. A full caption gives a
// frame, and WS_MINIMIZEBOX gives a minimise button. Resizing is allowed only when the window's
// own WM_NCHITTEST reports a sizing border, and maximising only where resizing is allowed.
// Children, message-only, gone and minimised windows are left alone.
void ApplyNativeFrame(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return;
  DWORD style;
  RECT outer;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // A minimised window keeps its frame; its rectangle is not where its borders are.
    if ((w->style & WS_CHILD) || !w->native || w->nativeGone || w->minimized) return;
    style = w->style;
    outer = w->rect;
  }
  NativeFrame f;
  f.framed = (style & WS_CAPTION) == WS_CAPTION;
  f.minimizable = style & WS_MINIMIZEBOX;
  if (style & WS_THICKFRAME) {
    // Sizing borders resize only where the window's hit test answers a border there, as a drag on
    // them would find out: a program may turn them off.
    const LRESULT hit = Send(hwnd, WM_NCHITTEST, 0,
                             MAKELPARAM(static_cast<WORD>(outer.right - 1), static_cast<WORD>(outer.bottom - 1)));
    // The probe point is the outer rectangle's bottom-right pixel. For a WS_THICKFRAME window the
    // default HitTest answers HTBOTTOMRIGHT there, unless the window is the mode window, whose hit
    // test gives only HTCLIENT or HTNOWHERE. So only an overriding procedure, or the mode window,
    // turns sizing off.
    f.sizable = hit == HTSIZE || (hit >= HTLEFT && hit <= HTBOTTOMRIGHT);
  }
  f.maximizable = f.sizable && (style & WS_MAXIMIZEBOX);
  // The hit-test procedure may have destroyed the window, so the frame is set only if the window
  // is still registered.
  if (IsOurs(hwnd)) Backend().SetNativeFrame(hwnd, f);
}

// Moves, sizes, restacks, shows or hides a window, then mirrors the result to the native window.
// stateChange marks calls made for a minimise, a restore or a window-manager configure. Those
// calls update the record and notify the program, but leave native geometry, visibility and
// activation to their caller. Returns false if the window is gone, including when
// WM_WINDOWPOSCHANGING destroyed it.
bool SetWindowPosInternal(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags, bool stateChange) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(1400);
    return false;
  }
  WINDOWPOS wp{hwnd, insertAfter, x, y, cx, cy, flags};
  RECT old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    old = w->rect;
  }
  // The WINDOWPOS sent with WM_WINDOWPOSCHANGING holds a complete rectangle, with the old values
  // filled in wherever NOMOVE or NOSIZE ignore the caller's. The procedure may edit it, and the
  // edited values are what get applied.
  if (flags & SWP_NOMOVE) {
    wp.x = old.left;
    wp.y = old.top;
  }
  if (flags & SWP_NOSIZE) {
    wp.cx = old.right - old.left;
    wp.cy = old.bottom - old.top;
  }
  if (!(flags & SWP_NOSENDCHANGING)) Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&wp));
  if (!IsOurs(hwnd)) return false;
  // Negative sizes left by the procedure are clamped to zero.
  RECT now{wp.x, wp.y, wp.x + std::max(wp.cx, 0), wp.y + std::max(wp.cy, 0)};
  bool showing = false, hiding = false, sized, moved, raise = false;
  RECT client;
  bool minimized;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    w->rect = now;
    // sized and moved compare outer rectangles. They decide the native update and the NOCLIENTMOVE
    // and NOCLIENTSIZE flags reported below.
    sized = (now.right - now.left) != (old.right - old.left) || (now.bottom - now.top) != (old.bottom - old.top);
    moved = now.left != old.left || now.top != old.top;
    if (!(wp.flags & SWP_NOZORDER)) {
      const bool wasTopmost = w->exStyle & WS_EX_TOPMOST;
      if (wp.hwndInsertAfter == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
      if (wp.hwndInsertAfter == HWND_NOTOPMOST) w->exStyle &= ~WS_EX_TOPMOST;
      // band is set when HWND_TOPMOST or HWND_NOTOPMOST actually moved the window between the
      // topmost and normal groups; such a move always takes a new z.
      const bool band = wasTopmost != ((w->exStyle & WS_EX_TOPMOST) != 0);
      // HWND_BOTTOM sets z to 0 and raises nothing natively. Any other insertAfter, a sibling
      // handle included, is treated as a request for the top of the group, and a window already on
      // top keeps its z.
      if (wp.hwndInsertAfter == HWND_BOTTOM) {
        w->z = 0;
      } else if (band || !OnTopLocked(*w)) {
        // The window already on top stays where it is: no request reaches the window system.
        w->z = S().nextZ++;
        raise = true;
      }
    }
    // The show and hide flags take effect only when they change visibility, so a repeated
    // SWP_SHOWWINDOW sends no native request.
    if ((wp.flags & SWP_SHOWWINDOW) && !w->visible) showing = true;
    if ((wp.flags & SWP_HIDEWINDOW) && w->visible) hiding = true;
    if (showing) w->visible = true;
    if (hiding) w->visible = false;
    client = ClientRectOf(*w);
    minimized = w->minimized;
  }
  // For a minimised window neither geometry nor a raise goes to the window system, because its
  // rectangle is the parked one at -32000.
  if (w->native && !w->nativeGone) {
    if (wp.flags & SWP_FRAMECHANGED) ApplyNativeFrame(hwnd);
    // The last argument to SetNativeGeometry asks for a move as well as a resize. Children are
    // always given their position.
    if (!minimized && !stateChange && (sized || moved || (wp.flags & SWP_FRAMECHANGED)))
      Backend().SetNativeGeometry(hwnd, client, moved || (w->style & WS_CHILD) || (wp.flags & SWP_FRAMECHANGED));
    if (!stateChange && (showing || hiding)) Backend().SetNativeVisible(hwnd, showing, minimized);
    if (raise && !minimized) Backend().RaiseNative(hwnd, false);
  }
  // A window being shown is repainted whole. A resize repaints the whole window only for classes
  // with CS_HREDRAW or CS_VREDRAW.
  if (showing || (sized && (w->cls->style & (CS_HREDRAW | CS_VREDRAW)))) InvalidateWhole(hwnd);
  UINT changed = wp.flags;
  // The flags reported in WM_WINDOWPOSCHANGED gain NOCLIENTMOVE and NOCLIENTSIZE when the outer
  // rectangle did not move or resize. DefProc reads exactly these bits to decide whether to send
  // WM_MOVE and WM_SIZE.
  if (!moved) changed |= 0x0800;  // SWP_NOCLIENTMOVE
  if (!sized) changed |= 0x1000;  // SWP_NOCLIENTSIZE
  wp.flags = changed;
  Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&wp));
  // Only a visible, non-minimised top-level window is activated, and only on a plain call without
  // SWP_NOACTIVATE. ShowWindowAs and MoveWindow always pass SWP_NOACTIVATE.
  if (!(flags & SWP_NOACTIVATE) && !(w->style & WS_CHILD) && !stateChange && w->visible && !minimized)
    Activate(hwnd, WA_ACTIVE);
  // Hiding the active window leaves no window active.
  if (hiding && GetActiveWindow() == hwnd) Activate(nullptr, WA_INACTIVE);
  return true;
}

// Backend callback for an exposed native area. A null rect erases and repaints the whole client;
// otherwise only the given rectangle is marked.
void NativeExpose(HWND hwnd, const RECT* rect) { InvalidateRect(hwnd, rect, TRUE); }

// Backend callback with a top-level window's client area in screen coordinates, as the window
// system reports it. The position is recorded as nativeClient even while the window is minimised.
// If it differs from the record, the frame insets are added back to get a new outer rectangle.
// Example: a client at 100,100 to 740,580 with insets {4,23,4,4} gives an outer rectangle of 96,77
// to 744,584.
void NativeConfigure(HWND hwnd, const RECT& clientScreen) {
  auto w = Find(hwnd);
  if (!w || (w->style & WS_CHILD)) return;
  RECT in;
  RECT current;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    w->nativeKnown = true;
    w->nativeClient = clientScreen;
    if (w->minimized) return;
    in = Insets(w->style, w->exStyle);
    current = ClientRectOf(*w);
  }
  // An echo of geometry the record already has changes nothing and sends no messages.
  if (std::memcmp(&current, &clientScreen, sizeof(RECT)) == 0) return;
  RECT outer{clientScreen.left - in.left, clientScreen.top - in.top, clientScreen.right + in.right,
             clientScreen.bottom + in.bottom};
  // Moved or resized by the window manager: the program sees it as a SetWindowPos and may veto the
  // size; only a vetoed size goes back to the window system, never the position (no drift).
  SetWindowPosInternal(hwnd, nullptr, outer.left, outer.top, outer.right - outer.left, outer.bottom - outer.top,
                       SWP_NOZORDER | SWP_NOACTIVATE, true);
  RECT after;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    after = ClientRectOf(*w);
  }
  // Only a size the program changed in WM_WINDOWPOSCHANGING is sent back, and without a move, so
  // the window system's position stands.
  if (after.right - after.left != clientScreen.right - clientScreen.left ||
      after.bottom - after.top != clientScreen.bottom - clientScreen.top)
    Backend().SetNativeGeometry(hwnd, after, false);
}

// A close from the window manager reaches the window as WM_SYSCOMMAND with SC_CLOSE. DefProc turns
// that into WM_CLOSE and then DestroyWindow, unless the program handles it.
void NativeClose(HWND hwnd) { Notify(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0); }

// Backend callback for when the window system has destroyed the native window itself. Under the
// lock, the window and every WS_CHILD descendant are marked nativeGone, so teardown makes no
// further backend calls for them. Then the tree is destroyed.
void NativeDestroyed(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    w->nativeGone = true;
    // Children went with it on the native side.
    for (auto& [h, c] : S().windows)
      if (IsChildLocked(hwnd, h)) c->nativeGone = true;
  }
  DestroyTree(hwnd);
}

// ShowWindow; the window system is asked to show, minimise or activate the window only when
// askWindowSystem is set.
BOOL ShowWindowAs(HWND hwnd, int cmd, bool askWindowSystem);

// The window system has minimised or restored the window already: asked again, a window manager
// would do it once more, after whatever the user did since (a restore right after a minimise
// undone, a minimise right after a restore undone).
void NativeMinimize(HWND hwnd, bool minimized) {
  auto w = Find(hwnd);
  // A state the record already has, or a hidden window, is ignored. Otherwise ShowWindowAs updates
  // the record and sends the messages without asking the window system a second time.
  if (!w || w->minimized == minimized || !w->visible) return;
  ShowWindowAs(hwnd, minimized ? SW_SHOWMINNOACTIVE : SW_RESTORE, false);
}

}  // namespace winshim::win

using namespace winshim::win;

ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return RegisterClassImpl(wc->lpszClassName, *wc, false);
}

// The W fields are copied into a WNDCLASSA so that one path registers both forms. The class name
// goes over as UTF-8 and is passed separately, since lpszClassName in the copy stays unset.
ATOM RegisterClassW(const WNDCLASSW* wc) {
  if (!wc || !wc->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  WNDCLASSA a{};
  a.style = wc->style;
  a.lpfnWndProc = wc->lpfnWndProc;
  a.cbClsExtra = wc->cbClsExtra;
  a.cbWndExtra = wc->cbWndExtra;
  a.hInstance = wc->hInstance;
  a.hIcon = wc->hIcon;
  a.hCursor = wc->hCursor;
  a.hbrBackground = wc->hbrBackground;
  return RegisterClassImpl(Utf16To8(wc->lpszClassName), a, true);
}

// A class still used by any live window cannot be removed (error 1412). The instance argument is
// ignored, because classes are keyed by name alone.
BOOL UnregisterClassA(LPCSTR className, HINSTANCE) {
  if (!className) return FALSE;
  std::lock_guard<std::mutex> lock(S().mu);
  auto c = FindClassLocked(className, IS_INTRESOURCE(className));
  if (!c) {
    SetLastError(1411);  // ERROR_CLASS_DOES_NOT_EXIST
    return FALSE;
  }
  for (auto& [h, w] : S().windows)
    if (w->cls == c) {
      SetLastError(1412);  // ERROR_CLASS_HAS_WINDOWS
      return FALSE;
    }
  S().classes.erase(Lower(c->name));
  return TRUE;
}

BOOL UnregisterClassW(LPCWSTR className, HINSTANCE instance) {
  if (!className) return FALSE;
  // An atom is passed through unchanged, because its value is not a string pointer.
  if (IS_INTRESOURCE(className)) return UnregisterClassA(reinterpret_cast<LPCSTR>(className), instance);
  return UnregisterClassA(Utf16To8(className).c_str(), instance);
}

// Class values are reached through a window of the class, and only the cursor, icon and background
// brush are supported. All windows of a class share one ClassInfo, so a change made through
// SetClassLongPtrA is seen by each of them.
ULONG_PTR GetClassLongPtrA(HWND hwnd, int index) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  switch (index) {
    case GCLP_HCURSOR: return reinterpret_cast<ULONG_PTR>(w->cls->cursor);
    case GCLP_HICON: return reinterpret_cast<ULONG_PTR>(w->cls->icon);
    case GCL_HBRBACKGROUND: return reinterpret_cast<ULONG_PTR>(w->cls->brush);
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

ULONG_PTR SetClassLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  ULONG_PTR old = 0;
  switch (index) {
    case GCLP_HCURSOR:
      old = reinterpret_cast<ULONG_PTR>(w->cls->cursor);
      w->cls->cursor = reinterpret_cast<HCURSOR>(value);
      break;
    case GCLP_HICON:
      old = reinterpret_cast<ULONG_PTR>(w->cls->icon);
      w->cls->icon = reinterpret_cast<HICON>(value);
      break;
    case GCL_HBRBACKGROUND:
      old = reinterpret_cast<ULONG_PTR>(w->cls->brush);
      w->cls->brush = reinterpret_cast<HBRUSH>(value);
      break;
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
  return old;
}

// The 32-bit forms truncate the pointer-sized value to a DWORD.
DWORD GetClassLongA(HWND hwnd, int index) { return static_cast<DWORD>(GetClassLongPtrA(hwnd, index)); }
DWORD SetClassLongA(HWND hwnd, int index, LONG value) {
  return static_cast<DWORD>(SetClassLongPtrA(hwnd, index, value));
}
DWORD SetClassLongW(HWND hwnd, int index, LONG value) { return SetClassLongA(hwnd, index, value); }

// A null window name becomes an empty title, while cs.lpszName still passes the null on to
// WM_NCCREATE and WM_CREATE.
HWND CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) {
    SetLastError(1407);
    return nullptr;
  }
  CREATESTRUCTA cs{};
  cs.lpszName = windowName;
  cs.lpszClass = className;
  return CreateImpl(exStyle, className, IS_INTRESOURCE(className), windowName ? windowName : "", style, x, y, width,
                    height, parent, menu, instance, param, false, cs);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  if (!className) {
    SetLastError(1407);
    return nullptr;
  }
  CREATESTRUCTW cs{};
  cs.lpszName = windowName;
  cs.lpszClass = className;
  // A W class name that is an atom travels as-is in the pointer. Otherwise it is converted to
  // UTF-8 and kept alive in name while CreateImpl runs.
  bool atom = IS_INTRESOURCE(className);
  std::string name = atom ? std::string() : Utf16To8(className);
  const char* key = atom ? reinterpret_cast<const char*>(className) : name.c_str();
  return CreateImpl(exStyle, key, atom, windowName ? Utf16To8(windowName) : std::string(), style, x, y, width, height,
                    parent, menu, instance, param, true, cs);
}

// Only the creating thread may destroy a window. The window's children and owned windows go with
// it through DestroyTree, whatever thread created them.
BOOL DestroyWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(1400);
    return FALSE;
  }
  if (w->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  DestroyTree(hwnd);
  return TRUE;
}

// Another program's window that the backend recognises also counts as a window.
BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  if (IsOurs(hwnd)) return TRUE;
  return Backend().IsForeignWindow(hwnd) ? TRUE : FALSE;
}

// A window counts as visible only when it and every WS_CHILD ancestor are visible, up to the first
// top-level window or to a child hosted in another program's window. That host's own visibility is
// not consulted.
BOOL IsWindowVisible(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  for (int depth = 0; depth < 64; ++depth) {
    auto w = FindLocked(hwnd);
    if (!w) return FALSE;
    if (!w->visible) return FALSE;
    if (!(w->style & WS_CHILD) || w->parentForeign) return TRUE;
    hwnd = w->parent;
  }
  return FALSE;
}

BOOL IsIconic(HWND hwnd) {
  auto w = Find(hwnd);
  return w && w->minimized;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  return IsChildLocked(parent, hwnd) ? TRUE : FALSE;
}

// Returns the parent for a child and the owner for a top-level window. For another program's
// window it asks the backend.
HWND GetParent(HWND hwnd) {
  if (auto w = Find(hwnd)) return (w->style & WS_CHILD) ? w->parent : w->owner;
  if (hwnd && Backend().IsForeignWindow(hwnd)) return Backend().ForeignParent(hwnd);
  SetLastError(1400);
  return nullptr;
}

// Re-parents one of our windows: under one of ours, under another program's window, or back to top
// level with a null parent. WS_CHILD is set or cleared to match. Returns the previous parent, or
// the desktop handle if the window was top level.
HWND SetParent(HWND hwnd, HWND parent) {
  const bool parentOurs = parent && IsOurs(parent);
  if (parent && !parentOurs && !Backend().IsForeignWindow(parent)) {
    SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
    return nullptr;
  }
  HWND previous;
  RECT client;
  bool native, askKeyboard;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) {
      SetLastError(1400);
      return nullptr;
    }
    // A window cannot go under itself or under one of its own descendants.
    if (parent == hwnd || (parentOurs && IsChildLocked(hwnd, parent))) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    previous = (w->style & WS_CHILD) ? w->parent : nullptr;
    if (parent) {
      w->style |= WS_CHILD;
      // Becoming a child drops the owner; becoming top level stores the null parent below.
      w->owner = nullptr;
    } else {
      w->style &= ~WS_CHILD;
    }
    w->parent = parent;
    w->parentForeign = parent && !parentOurs;
    if (w->parentForeign) w->foreignHome = parent;
    // Under another program's window the activation is that program's, and a window in a page
    // hears nothing of it: the record drops the window silently, as it stood before the window
    // first became active. Made a top-level window again, it is activated afresh, X focus and all.
    if (w->parentForeign && S().active == hwnd) {
      S().active = nullptr;
      S().appActive = false;
    }
    // Nor does the window system's focus reach it there: the keyboard is the host's to give back.
    if (w->parentForeign && S().keyboard) {
      ReleaseKeysLocked();
      S().keyboard = false;
    }
    client = ClientRectOf(*w);
    native = w->native && !w->nativeGone;
    // Our focus goes with it, as its thread's input joins the host's: the host is asked for the
    // keyboard as the window goes in.
    askKeyboard = w->parentForeign && S().focus == hwnd;
  }
  // The native reparent happens after the lock is released, using the client rectangle computed
  // for the new style.
  if (native) Backend().ReparentNative(hwnd, parent, client, askKeyboard);
  return previous ? previous : GetDesktopWindow();
}

// GA_PARENT gives the direct parent, and the desktop for a top-level window. The other flags climb
// through parents, crossing into other programs' windows through the backend, and GA_ROOTOWNER
// also climbs through owners. The climb ends at a window with nothing above it, or after 64 steps.
HWND GetAncestor(HWND hwnd, UINT flags) {
  if (!IsWindow(hwnd)) return nullptr;
  if (flags == GA_PARENT) {
    auto w = Find(hwnd);
    if (w) return (w->style & WS_CHILD) ? w->parent : GetDesktopWindow();
    HWND p = Backend().ForeignParent(hwnd);
    return p ? p : GetDesktopWindow();
  }
  HWND cur = hwnd;
  for (int depth = 0; depth < 64; ++depth) {
    auto w = Find(cur);
    HWND next;
    // For GA_ROOT, a top-level window of ours stops the climb, since only GA_ROOTOWNER follows
    // owners.
    if (w) next = (w->style & WS_CHILD) ? w->parent : (flags == GA_ROOTOWNER ? w->owner : nullptr);
    else next = Backend().ForeignParent(cur);
    if (!next) return cur;
    cur = next;
  }
  return cur;
}

// GW_CHILD returns the highest-z WS_CHILD child of ours, or else asks the backend for a child from
// another process. The sibling commands sort the windows at the same level by z, highest first. So
// GW_HWNDFIRST is the top of the stack and GW_HWNDNEXT goes down it, hidden windows included.
HWND GetWindow(HWND hwnd, UINT cmd) {
  auto w = Find(hwnd);
  if (cmd == GW_CHILD) {
    std::lock_guard<std::mutex> lock(S().mu);
    std::shared_ptr<Window> best;
    for (auto& [h, c] : S().windows)
      if ((c->style & WS_CHILD) && c->parent == hwnd && (!best || c->z > best->z)) best = c;
    if (best) return best->hwnd;
    // A window of another process may live inside ours (a game inside its host).
  } else if (!w) {
    SetLastError(1400);
    return nullptr;
  }
  if (cmd == GW_CHILD) return Backend().ForeignTopChild(hwnd);
  if (cmd == GW_OWNER) return w->owner;
  std::lock_guard<std::mutex> lock(S().mu);
  std::vector<std::shared_ptr<Window>> sibs;
  for (auto& [h, c] : S().windows) {
    // All top-level windows are siblings of each other; children are siblings when they share a
    // parent.
    bool sameLevel = (c->style & WS_CHILD) == (w->style & WS_CHILD) &&
                     (!(w->style & WS_CHILD) || c->parent == w->parent);
    if (sameLevel) sibs.push_back(c);
  }
  std::sort(sibs.begin(), sibs.end(), [](auto& a, auto& b) { return a->z > b->z; });
  if (sibs.empty()) return nullptr;
  if (cmd == GW_HWNDFIRST) return sibs.front()->hwnd;
  if (cmd == GW_HWNDLAST) return sibs.back()->hwnd;
  auto it = std::find(sibs.begin(), sibs.end(), w);
  if (cmd == GW_HWNDNEXT) return (it + 1 < sibs.end()) ? (*(it + 1))->hwnd : nullptr;
  if (cmd == GW_HWNDPREV) return (it != sibs.begin()) ? (*(it - 1))->hwnd : nullptr;
  return nullptr;
}

// With a null handle, the highest-z top-level window is picked, hidden ones included.
HWND GetTopWindow(HWND hwnd) {
  if (hwnd) return GetWindow(hwnd, GW_CHILD);
  std::lock_guard<std::mutex> lock(S().mu);
  std::shared_ptr<Window> best;
  for (auto& [h, c] : S().windows)
    if (!(c->style & WS_CHILD) && (!best || c->z > best->z)) best = c;
  return best ? best->hwnd : nullptr;
}

// Uses the backend's root window when it has one, asked for as the parent of a null handle.
HWND GetDesktopWindow() {
  HWND root = Backend().ForeignParent(nullptr);
  return root ? root : kDesktopHeadless;
}

// Searches our top-level windows that are not being destroyed, comparing the class without case
// and the title exactly; a null argument matches anything. The highest-z match wins. Only when
// nothing matches and a class name is given does the search go to other programs' windows through
// the backend.
HWND FindWindowA(LPCSTR className, LPCSTR windowName) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    std::shared_ptr<Window> best;
    for (auto& [h, w] : S().windows) {
      if ((w->style & WS_CHILD) || w->destroying) continue;
      if (className && Lower(w->cls->name) != Lower(className)) continue;
      if (windowName && w->title != windowName) continue;
      if (!best || w->z > best->z) best = w;
    }
    if (best) return best->hwnd;
  }
  if (!className) return nullptr;
  std::string title = windowName ? windowName : "";
  return Backend().FindForeign(className, windowName ? &title : nullptr);
}

// Every window of ours reports this process and the thread that created it.
DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD processId) {
  auto w = Find(hwnd);
  if (!w) {
    if (processId) *processId = 0;
    return 0;
  }
  if (processId) *processId = GetCurrentProcessId();
  return w->threadId;
}

namespace {

// Non-negative indexes read the window's extra bytes, bounded by the class's declared cbWndExtra.
// Index 8 of a 12-byte area passes, while index 9 fails with 1413. ptr selects a LONG_PTR read or
// a 4-byte read, and the padding in w->extra keeps a pointer-sized read near the end inside the
// buffer.
LONG_PTR GetLongImpl(HWND hwnd, int index, bool ptr) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  if (index >= 0) {
    if (index + 4 > w->extraDeclared) {
      SetLastError(1413);  // ERROR_INVALID_INDEX
      return 0;
    }
    if (ptr) {
      LONG_PTR v;
      std::memcpy(&v, w->extra.data() + index, sizeof v);
      return v;
    }
    LONG v;
    std::memcpy(&v, w->extra.data() + index, sizeof v);
    return v;
  }
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_USERDATA: return w->userData;
    // GWL_STYLE is rebuilt from separate state: WS_VISIBLE comes from visible and WS_MINIMIZE from
    // minimized, since neither bit is kept in the stored style.
    case GWL_STYLE: return static_cast<LONG>(w->style | (w->visible ? WS_VISIBLE : 0) | (w->minimized ? WS_MINIMIZE : 0));
    case GWL_EXSTYLE: return static_cast<LONG>(w->exStyle);
    case GWLP_ID: return w->id;
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    // GWLP_HWNDPARENT gives the owner for a top-level window, as GetParent does.
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>((w->style & WS_CHILD) ? w->parent : w->owner);
    default: SetLastError(1413); return 0;
  }
}

// A new style reaches the window manager's frame at once. The native window is the client area,
// which a new frame style moves or sizes at once: placed again there, or a captioned window made a
// full-screen pop-up keeps its old offset on the screen.
void FollowFrame(std::unique_lock<std::mutex>& lock, HWND hwnd, const Window& w, const RECT& before) {
  // before is the client rectangle under the old style. The lock is released before
  // ApplyNativeFrame runs, because that sends WM_NCHITTEST to the window's procedure.
  const RECT after = ClientRectOf(w);
  const bool native = w.native && !w.nativeGone && !(w.style & WS_CHILD) && !w.minimized;
  // Unlocked here on every path, so the caller's unique_lock is already free when SetLongImpl
  // returns.
  lock.unlock();
  if (!native) return;
  ApplyNativeFrame(hwnd);
  if (std::memcmp(&before, &after, sizeof after) != 0) Backend().SetNativeGeometry(hwnd, after, true);
}

// The last error is cleared first, so a caller can tell a genuine old value of 0 from a failure.
// Extra-byte indexes use the same bound as GetLongImpl. A new procedure also sets the window's
// unicode flag from the entry point used, and that flag decides how WM_SETTEXT reads its text.
LONG_PTR SetLongImpl(HWND hwnd, int index, LONG_PTR value, bool ptr, bool unicode) {
  std::unique_lock<std::mutex> lock(S().mu);
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  SetLastError(ERROR_SUCCESS);
  if (index >= 0) {
    if (index + 4 > w->extraDeclared) {
      SetLastError(1413);
      return 0;
    }
    if (ptr) {
      LONG_PTR old;
      std::memcpy(&old, w->extra.data() + index, sizeof old);
      std::memcpy(w->extra.data() + index, &value, sizeof value);
      return old;
    }
    LONG old;
    LONG v = static_cast<LONG>(value);
    std::memcpy(&old, w->extra.data() + index, sizeof old);
    std::memcpy(w->extra.data() + index, &v, sizeof v);
    return old;
  }
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      w->unicode = unicode;
      return old;
    case GWLP_USERDATA:
      old = w->userData;
      w->userData = value;
      return old;
    case GWL_STYLE: {
      // The reported old value includes WS_VISIBLE but, unlike GetWindowLong, not WS_MINIMIZE.
      old = static_cast<LONG>(w->style | (w->visible ? WS_VISIBLE : 0));
      const RECT before = ClientRectOf(*w);
      // WS_VISIBLE and WS_MINIMIZE in the new value are dropped, so SetWindowLong cannot show,
      // hide or minimise a window.
      w->style = static_cast<DWORD>(value) & ~(WS_VISIBLE | WS_MINIMIZE);
      if (!(old & WS_CHILD)) w->style &= ~WS_CHILD;  // a top-level window stays top level
      FollowFrame(lock, hwnd, *w, before);
      return old;
    }
    case GWL_EXSTYLE: {
      old = static_cast<LONG>(w->exStyle);
      const RECT before = ClientRectOf(*w);
      w->exStyle = static_cast<DWORD>(value);
      FollowFrame(lock, hwnd, *w, before);
      return old;
    }
    case GWLP_ID:
      old = w->id;
      w->id = value;
      return old;
    default: SetLastError(1413); return 0;
  }
}

}  // namespace

// The W getters share the narrow path; the W setters differ only in the unicode flag recorded for
// GWLP_WNDPROC.
LONG GetWindowLongA(HWND hwnd, int index) { return static_cast<LONG>(GetLongImpl(hwnd, index, false)); }
LONG GetWindowLongW(HWND hwnd, int index) { return GetWindowLongA(hwnd, index); }
LONG SetWindowLongA(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetLongImpl(hwnd, index, value, false, false));
}
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetLongImpl(hwnd, index, value, false, true));
}
LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) { return GetLongImpl(hwnd, index, true); }
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) { return GetLongImpl(hwnd, index, true); }
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) { return SetLongImpl(hwnd, index, value, true, false); }
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) { return SetLongImpl(hwnd, index, value, true, true); }

// A null procedure yields 0. No A/W conversion is done, so the W form calls the procedure directly
// as well.
LRESULT CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}
LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return CallWindowProcA(proc, hwnd, msg, wParam, lParam);
}

namespace {

// Default WM_NCHITTEST on a screen point. Outside the outer rectangle gives HTNOWHERE and inside
// the client gives HTCLIENT. On a WS_THICKFRAME frame it gives a corner or a side, and on other
// frames HTBORDER. In the caption strip it picks the system menu, close, maximise, minimise or the
// caption, counting from the left and right ends.
LRESULT HitTest(HWND hwnd, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return HTNOWHERE;
  POINT p{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (IsModeScreenLocked(hwnd, *w)) {
      // Points come in the emulated screen's pixels, which the window covers whole, wherever its
      // real place: none of them falls on a frame.
      const RECT c = ClientRectOf(*w);
      const RECT screen{0, 0, std::max<LONG>(S().modeWidth, c.right - c.left),
                        std::max<LONG>(S().modeHeight, c.bottom - c.top)};
      return PtInRect(&screen, p) ? HTCLIENT : HTNOWHERE;
    }
  }
  RECT outer;
  if (!GetWindowRect(hwnd, &outer)) return HTNOWHERE;
  if (!PtInRect(&outer, p)) return HTNOWHERE;
  POINT origin{};
  RECT client{};
  ClientOrigin(hwnd, &origin);
  GetClientRect(hwnd, &client);
  OffsetRect(&client, origin.x, origin.y);
  if (PtInRect(&client, p)) return HTCLIENT;
  DWORD style = w->style;
  RECT in = Insets(style, w->exStyle);
  // The insets are equal on the left, right and bottom, so in.left serves as the frame width on
  // every side; the top, which also holds the caption, is handled below.
  int frame = in.left;
  if (style & WS_THICKFRAME) {
    // Example with frame 4 and an outer rectangle of 0,0 to 648,507: the point 2,2 gives HTTOPLEFT
    // and 300,505 gives HTBOTTOM.
    bool left = p.x < outer.left + frame, right = p.x >= outer.right - frame;
    bool top = p.y < outer.top + frame, bottom = p.y >= outer.bottom - frame;
    if (top && left) return HTTOPLEFT;
    if (top && right) return HTTOPRIGHT;
    if (bottom && left) return HTBOTTOMLEFT;
    if (bottom && right) return HTBOTTOMRIGHT;
    if (left) return HTLEFT;
    if (right) return HTRIGHT;
    if (top) return HTTOP;
    if (bottom) return HTBOTTOM;
  } else if (p.x < outer.left + frame || p.x >= outer.right - frame || p.y < outer.top + frame ||
             p.y >= outer.bottom - frame) {
    return HTBORDER;
  }
  // client was offset to screen coordinates above, so this test selects the strip between the
  // frame and the client.
  if ((style & WS_CAPTION) == WS_CAPTION && p.y < client.top) {
    // Buttons are laid out from the right when WS_SYSMENU is set. Close takes the 18 pixels just
    // inside the frame, then comes a 2-pixel gap, then maximise and minimise at 18 each. Example
    // with outer.right 648 and frame 4: close runs from 626, maximise from 606 to 625, and
    // minimise from 588 to 605. The system menu is x below 22 when outer.left is 0.
    int right = outer.right - frame;
    if ((style & WS_SYSMENU) && p.x < outer.left + frame + kButton) return HTSYSMENU;
    if (style & WS_SYSMENU) {
      if (p.x >= right - kButton) return HTCLOSE;
      right -= kButton + 2;
    }
    if (style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX)) {
      if (p.x >= right - kButton) return HTMAXBUTTON;
      if (p.x >= right - 2 * kButton) return HTMINBUTTON;
    }
    return HTCAPTION;
  }
  return HTBORDER;
}

// Default handling shared by the A and W entry points; any message not listed returns 0.
LRESULT DefProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    // TRUE lets CreateImpl carry on; a zero would make it destroy the window.
    case WM_NCCREATE: return TRUE;
    case WM_NCHITTEST: return HitTest(hwnd, lParam);
    // By default WM_CLOSE destroys the window, so closing a window whose procedure ignores the
    // message ends it.
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT: {
      // BeginPaint clears needsPaint and needsErase, so a window that does no painting of its own
      // still stops being marked for painting.
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      auto w = Find(hwnd);
      // Reports the background as erased when the class has a brush, though nothing is drawn here;
      // BeginPaint then sets fErase to FALSE.
      return (w && w->cls->brush) ? 1 : 0;
    }
    case WM_SETCURSOR: {
      auto w = Find(hwnd);
      if (!w) return FALSE;
      // A child first lets its parent decide, unless the parent is another program's window, and a
      // TRUE from the parent ends the handling.
      if ((w->style & WS_CHILD) && !w->parentForeign && w->parent && Send(w->parent, WM_SETCURSOR, wParam, lParam))
        return TRUE;
      // The class cursor is set only over the client area; LOWORD(lParam) is the hit-test code.
      if (LOWORD(static_cast<DWORD_PTR>(lParam)) == HTCLIENT) {
        HCURSOR c;
        {
          std::lock_guard<std::mutex> lock(S().mu);
          c = w->cls->cursor;
        }
        if (c) {
          SetCursor(c);
          return TRUE;
        }
      }
      return FALSE;
    }
    case WM_MOUSEACTIVATE: {
      auto w = Find(hwnd);
      // A child likewise defers to its parent, and any non-zero answer from the parent is returned
      // as is.
      if (w && (w->style & WS_CHILD) && !w->parentForeign && w->parent) {
        LRESULT r = Send(w->parent, WM_MOUSEACTIVATE, wParam, lParam);
        if (r) return r;
      }
      return MA_ACTIVATE;
    }
    // Turns WM_WINDOWPOSCHANGED into WM_MOVE and WM_SIZE, skipping each one that
    // SetWindowPosInternal marked as no client move or no client size. A minimised window reports
    // SIZE_MINIMIZED.
    case WM_WINDOWPOSCHANGED: {
      auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
      auto w = Find(hwnd);
      if (!wp || !w) return 0;
      RECT client;
      bool minimized;
      {
        std::lock_guard<std::mutex> lock(S().mu);
        client = ClientRectOf(*w);
        minimized = w->minimized;
      }
      if (!(wp->flags & 0x0800))
        Send(hwnd, WM_MOVE, 0, MAKELPARAM(static_cast<WORD>(client.left), static_cast<WORD>(client.top)));
      if (!(wp->flags & 0x1000))
        Send(hwnd, WM_SIZE, minimized ? SIZE_MINIMIZED : SIZE_RESTORED,
             MAKELPARAM(static_cast<WORD>(client.right - client.left), static_cast<WORD>(client.bottom - client.top)));
      return 0;
    }
    case WM_ACTIVATE:
      // Activation that is not minimised (the high word is zero) gives keyboard focus to the
      // window itself.
      if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) FocusWindow(hwnd);
      return 0;
    case WM_NCACTIVATE: return TRUE;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before comparing.
      switch (wParam & 0xFFF0) {
        case SC_CLOSE: Send(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SETTEXT: {
      auto w = Find(hwnd);
      if (!w) return FALSE;
      // The window's unicode flag picks how lParam is read, and SetWindowTextA and SetWindowTextW
      // convert to match it before sending. On the narrow path, a null lParam gives an empty
      // title.
      std::string text = w->unicode ? Utf16To8(reinterpret_cast<const char16_t*>(lParam))
                                    : std::string(lParam ? reinterpret_cast<const char*>(lParam) : "");
      {
        std::lock_guard<std::mutex> lock(S().mu);
        w->title = text;
      }
      // The native title follows unless the native window is gone.
      if (w->native && !w->nativeGone) Backend().SetNativeTitle(hwnd, text);
      return TRUE;
    }
    default: return 0;
  }
}

}  // namespace

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefProc(hwnd, msg, wParam, lParam); }
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return DefProc(hwnd, msg, wParam, lParam); }

BOOL SetWindowTextA(HWND hwnd, LPCSTR text) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(1400);
    return FALSE;
  }
  // Text is sent in the width the window's procedure expects, converted if needed, so the default
  // handler and any replacement procedure see one form.
  if (w->unicode) {
    std::u16string wide = Utf8To16(text ? text : "");
    return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str())) ? TRUE : FALSE;
  }
  return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  auto w = Find(hwnd);
  if (!w) {
    SetLastError(1400);
    return FALSE;
  }
  if (w->unicode) return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : u"")) ? TRUE : FALSE;
  std::string narrow = text ? Utf16To8(text) : std::string();
  return Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(narrow.c_str())) ? TRUE : FALSE;
}

int GetWindowTextA(HWND hwnd, LPSTR buffer, int size) {
  auto w = Find(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  std::lock_guard<std::mutex> lock(S().mu);
  // Copies at most size - 1 bytes and always terminates. With a 10-byte title and size 4, the
  // buffer gets 3 bytes and a 0, and 3 is returned.
  int n = std::min<int>(static_cast<int>(w->title.size()), size - 1);
  std::memcpy(buffer, w->title.data(), static_cast<size_t>(n));
  buffer[n] = 0;
  return n;
}

int GetWindowTextW(HWND hwnd, LPWSTR buffer, int size) {
  auto w = Find(hwnd);
  if (!w || !buffer || size <= 0) return 0;
  std::u16string wide;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // The UTF-8 title is converted under the lock. The count returned is in UTF-16 units.
    wide = Utf8To16(w->title);
  }
  int n = std::min<int>(static_cast<int>(wide.size()), size - 1);
  std::memcpy(buffer, wide.data(), static_cast<size_t>(n) * sizeof(char16_t));
  buffer[n] = 0;
  return n;
}

// Screen sizes come from the backend on each call. Frame, caption and button sizes are the same
// constants that Insets and HitTest use, so AdjustWindowRect and the metrics agree. Unknown
// indexes give 0.
int GetSystemMetrics(int index) {
  int w = 0, h = 0;
  Backend().ScreenSize(&w, &h);
  switch (index) {
    case SM_CXSCREEN:
    case SM_CXFULLSCREEN:
    case SM_CXVIRTUALSCREEN:
    case SM_CXMAXIMIZED: return w;
    case SM_CYSCREEN:
    case SM_CYVIRTUALSCREEN:
    case SM_CYMAXIMIZED: return h;
    // The full-screen height leaves room for one caption: a 1080-pixel screen gives 1061.
    case SM_CYFULLSCREEN: return h - kCaption;
    case SM_XVIRTUALSCREEN:
    case SM_YVIRTUALSCREEN: return 0;
    case SM_CYCAPTION: return kCaption;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXFIXEDFRAME:
    case SM_CYFIXEDFRAME: return kFixedFrame;
    case SM_CXFRAME:
    case SM_CYFRAME: return kFrame;
    case SM_CXEDGE:
    case SM_CYEDGE: return kEdge;
    case SM_CXSIZE:
    case SM_CYSIZE: return kButton;
    case SM_CXICON:
    case SM_CYICON:
    case SM_CXCURSOR:
    case SM_CYCURSOR: return 32;
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return 16;
    case SM_CYMENU: return 19;
    case SM_CXMIN: return 112;
    case SM_CYMIN: return 27;
    case SM_CXMINIMIZED: return 160;
    case SM_CYMINIMIZED: return 31;
    case SM_CXDOUBLECLK:
    case SM_CYDOUBLECLK: return 4;
    case SM_MOUSEPRESENT:
    case SM_MOUSEWHEELPRESENT:
    case SM_CMONITORS: return 1;
    case SM_CMOUSEBUTTONS: return 5;
    default: return 0;
  }
}

// The client rectangle starts at 0,0, so only its size is reported. The desktop handle gives the
// screen size, and other programs' windows are asked of the backend.
BOOL GetClientRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  if (auto w = Find(hwnd)) {
    std::lock_guard<std::mutex> lock(S().mu);
    RECT c = ClientRectOf(*w);
    *rect = RECT{0, 0, c.right - c.left, c.bottom - c.top};
    return TRUE;
  }
  if (hwnd == GetDesktopWindow()) {
    int w = 0, h = 0;
    Backend().ScreenSize(&w, &h);
    *rect = RECT{0, 0, w, h};
    return TRUE;
  }
  if (hwnd && Backend().ForeignClientRect(hwnd, rect)) return TRUE;
  SetLastError(1400);
  return FALSE;
}

// A child's w->rect is in its parent's client coordinates and is offset by the parent's client
// origin to reach the screen; a top-level rectangle is already in screen coordinates. For another
// program's window, the rectangle is its client size placed at its screen origin, with no frame
// added.
BOOL GetWindowRect(HWND hwnd, LPRECT rect) {
  if (!rect) return FALSE;
  auto w = Find(hwnd);
  if (!w) {
    if (hwnd == GetDesktopWindow()) return GetClientRect(hwnd, rect);
    RECT c{};
    POINT o{};
    if (hwnd && Backend().ForeignClientRect(hwnd, &c) && Backend().ForeignScreenOrigin(hwnd, &o)) {
      *rect = RECT{o.x, o.y, o.x + c.right, o.y + c.bottom};
      return TRUE;
    }
    SetLastError(1400);
    return FALSE;
  }
  RECT r;
  HWND parent;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    r = w->rect;
    parent = (w->style & WS_CHILD) ? w->parent : nullptr;
  }
  if (parent) {
    POINT o{};
    if (!ClientOrigin(parent, &o)) return FALSE;
    OffsetRect(&r, o.x, o.y);
  }
  *rect = r;
  return TRUE;
}

// Adds the client origin from ClientOrigin; this fails for unknown handles and for chains deeper
// than 64.
BOOL ClientToScreen(HWND hwnd, LPPOINT point) {
  POINT o{};
  if (!point || !ClientOrigin(hwnd, &o)) return FALSE;
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point) {
  POINT o{};
  if (!point || !ClientOrigin(hwnd, &o)) return FALSE;
  point->x -= o.x;
  point->y -= o.y;
  return TRUE;
}

// Grows a client rectangle into the outer one, using the same insets CreateImpl will use,
// including the caption forced onto overlapped styles. Example: client 0,0,640,480 with
// WS_OVERLAPPEDWINDOW becomes -4,-23,644,484. A menu adds 19 more above, the SM_CYMENU height.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL menu, DWORD exStyle) {
  if (!rect) return FALSE;
  if (!(style & (WS_CHILD | WS_POPUP))) style |= WS_CAPTION;
  RECT in = Insets(style, exStyle);
  rect->left -= in.left;
  rect->top -= in.top + (menu ? 19 : 0);
  rect->right += in.right;
  rect->bottom += in.bottom;
  return TRUE;
}

BOOL AdjustWindowRect(LPRECT rect, DWORD style, BOOL menu) { return AdjustWindowRectEx(rect, style, menu, 0); }

// Only our own windows can be positioned; other programs' windows fail with 1400.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  if (!IsOurs(hwnd)) {
    SetLastError(1400);
    return FALSE;
  }
  return SetWindowPosInternal(hwnd, insertAfter, x, y, cx, cy, flags, false) ? TRUE : FALSE;
}

// Never restacks or activates. A zero repaint adds SWP_NOREDRAW.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height,
                      SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
}

// Asks the window system as well as updating the record.
BOOL ShowWindow(HWND hwnd, int cmd) { return ShowWindowAs(hwnd, cmd, true); }

// Commands split three ways: hide, the minimise family, and every other command, which shows the
// window and may also restore and activate it. For our windows the return value is whether the
// window was visible before. A minimise saves the current rectangle as restoreRect and parks the
// window at kMinimizedRect; a restore puts restoreRect back.
BOOL winshim::win::ShowWindowAs(HWND hwnd, int cmd, bool askWindowSystem) {
  auto w = Find(hwnd);
  if (!w) {
    if (hwnd && Backend().IsForeignWindow(hwnd)) {
      Backend().ShowForeign(hwnd, cmd);
      return TRUE;
    }
    SetLastError(1400);
    return FALSE;
  }
  bool wasVisible, wasMinimized;
  RECT restore;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    wasVisible = w->visible;
    wasMinimized = w->minimized;
    restore = w->restoreRect;
  }
  bool child = w->style & WS_CHILD;
  bool native = w->native && !w->nativeGone;
  switch (cmd) {
    case SW_HIDE:
      if (!wasVisible) return FALSE;
      Send(hwnd, WM_SHOWWINDOW, FALSE, 0);
      SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_HIDEWINDOW | SWP_NOACTIVATE,
                           false);
      return TRUE;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
    case SW_SHOWMINNOACTIVE: {
      // Children cannot be minimised; the call only reports whether they are visible.
      if (child) return wasVisible;
      if (wasMinimized && wasVisible) return TRUE;
      if (!wasVisible) Send(hwnd, WM_SHOWWINDOW, TRUE, 0);
      {
        std::lock_guard<std::mutex> lock(S().mu);
        // restoreRect is saved only when the window is not already minimised, so a second minimise
        // keeps the real size.
        if (!w->minimized) w->restoreRect = w->rect;
        w->minimized = true;
        w->visible = true;
      }
      if (native && askWindowSystem) Backend().SetNativeVisible(hwnd, true, true);
      // The window is parked with stateChange set, so no native geometry follows, and
      // ApplyNativeFrame skips the minimised window despite SWP_FRAMECHANGED. The program gets
      // WM_SIZE with SIZE_MINIMIZED and a zero size.
      SetWindowPosInternal(hwnd, nullptr, kMinimizedRect.left, kMinimizedRect.top, kMinimizedRect.right - kMinimizedRect.left,
                           kMinimizedRect.bottom - kMinimizedRect.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED, true);
      if (GetActiveWindow() == hwnd) Activate(nullptr, WA_INACTIVE);  // focus goes to another program
      return wasVisible;
    }
    default: {
      // SW_SHOWNA and SW_SHOWNOACTIVATE never activate, and no command activates a child.
      bool activate = cmd != SW_SHOWNA && cmd != SW_SHOWNOACTIVATE && !child;
      // SW_SHOW and SW_SHOWNA on a minimised window show it without restoring it.
      bool unminimize = wasMinimized && cmd != SW_SHOW && cmd != SW_SHOWNA;
      if (!wasVisible) Send(hwnd, WM_SHOWWINDOW, TRUE, 0);
      if (unminimize) {
        {
          std::lock_guard<std::mutex> lock(S().mu);
          w->minimized = false;
          w->visible = true;
        }
        if (native && askWindowSystem) Backend().SetNativeVisible(hwnd, true, false);
        SetWindowPosInternal(hwnd, nullptr, restore.left, restore.top, restore.right - restore.left,
                             restore.bottom - restore.top, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED, true);
        RECT client, real;
        bool known;
        {
          std::lock_guard<std::mutex> lock(S().mu);
          client = ClientRectOf(*w);
          known = w->nativeKnown;
          real = w->nativeClient;
        }
        // The window manager gives the window back where it had it: any request to place it again
        // is one more a window manager may read its own way, so none goes where nothing changed.
        const bool moved = !known || client.left != real.left || client.top != real.top;
        const bool sized = !known || client.right - client.left != real.right - real.left ||
                           client.bottom - client.top != real.bottom - real.top;
        // Example: if the window system already reported the client at the restored place and
        // size, nothing is sent. A client of the same size reported elsewhere is moved back.
        if (native && (moved || sized)) Backend().SetNativeGeometry(hwnd, client, moved);
        // A restored window is repainted whole.
        InvalidateWhole(hwnd);
      } else if (!wasVisible) {
        SetWindowPosInternal(hwnd, nullptr, 0, 0, 0, 0,
                             SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_SHOWWINDOW | SWP_NOACTIVATE, false);
      }
      if (activate) {
        // Showing the shown, active window changes nothing and asks the window system for nothing.
        bool active;
        {
          std::lock_guard<std::mutex> lock(S().mu);
          active = S().active == hwnd && S().appActive;
        }
        // The window is raised only if it was hidden, minimised, or not the active window of an
        // active application. Activate runs in every case, so the record stays in step.
        if (native && askWindowSystem && (!wasVisible || wasMinimized || !active)) Backend().RaiseNative(hwnd, true);
        Activate(hwnd, WA_ACTIVE);
      }
      return wasVisible;
    }
  }
}

// Sends WM_PAINT directly, once, and only when an update is pending and the window itself is
// visible; its ancestors are not checked.
BOOL UpdateWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) return FALSE;
  if (w->needsPaint && w->visible) Send(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

// Marks the window for painting by growing its update rectangle, in client coordinates, to the
// bounding box of the pending area and the new one, then wakes its queue. A null rect means the
// whole client, and a null hwnd marks every window of ours. erase only sets needsErase and never
// clears it. Example: a pending 0,0,10,10 plus 20,5,30,15 gives 0,0,30,15.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
  // Another program's window, including one placed inside ours, is handed to the backend.
  if (hwnd && !IsOurs(hwnd) && Backend().IsForeignWindow(hwnd)) {
    Backend().InvalidateForeign(hwnd, rect);  // another process's window repaints itself
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  auto apply = [&](Window& w) {
    RECT c = ClientRectOf(w);
    RECT full{0, 0, c.right - c.left, c.bottom - c.top};
    RECT r = rect ? *rect : full;
    if (w.needsPaint) {
      w.update.left = std::min(w.update.left, r.left);
      w.update.top = std::min(w.update.top, r.top);
      w.update.right = std::max(w.update.right, r.right);
      w.update.bottom = std::max(w.update.bottom, r.bottom);
    } else {
      w.update = r;
    }
    w.needsPaint = true;
    if (erase) w.needsErase = true;
    WakeLocked(*w.queue);
  };
  if (!hwnd) {
    for (auto& [h, w] : S().windows) apply(*w);
    return TRUE;
  }
  auto w = FindLocked(hwnd);
  if (!w) {
    SetLastError(1400);
    return FALSE;
  }
  apply(*w);
  return TRUE;
}

// Clears the whole pending update, whatever rectangle is passed.
BOOL ValidateRect(HWND hwnd, const RECT*) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto w = FindLocked(hwnd);
  if (!w) return FALSE;
  w->needsPaint = false;
  w->needsErase = false;
  return TRUE;
}

// Takes the pending update rectangle and clears the pending flags under the lock, so an
// invalidation that arrives during painting starts a new update. WM_ERASEBKGND is sent only when
// an erase was requested, and fErase is set when that message returns 0, which leaves the erasing
// to the painter.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* ps) {
  auto w = Find(hwnd);
  if (!w || !ps) return nullptr;
  bool erase;
  RECT update;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    erase = w->needsErase;
    // With nothing pending, rcPaint is empty.
    update = w->needsPaint ? w->update : RECT{0, 0, 0, 0};
    w->needsPaint = false;
    w->needsErase = false;
  }
  std::memset(ps, 0, sizeof *ps);
  ps->hdc = GetDC(hwnd);
  ps->rcPaint = update;
  ps->fErase = erase ? !Send(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(ps->hdc), 0) : FALSE;
  return ps->hdc;
}

// Releases the DC that BeginPaint got; the pending state was already cleared there.
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (ps) ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

// Takes the deepest visible native window whose outer rectangle, moved to screen coordinates,
// holds the point, with the highest z breaking ties at equal depth. A window with a hidden
// ancestor, or one hosted in another program's window, is skipped. Depth counts parent links: a
// top-level window is 0 and its child 1.
HWND WindowFromPoint(POINT point) {
  std::lock_guard<std::mutex> lock(S().mu);
  std::shared_ptr<Window> best;
  int bestDepth = -1;
  for (auto& [h, w] : S().windows) {
    if (!w->visible || w->minimized || !w->native) continue;
    // Depth and screen rectangle through the chain of our windows.
    int depth = 0;
    POINT origin{0, 0};
    bool ok = true;
    RECT outer = w->rect;
    for (HWND p = (w->style & WS_CHILD) ? w->parent : nullptr; p; ++depth) {
      auto pw = FindLocked(p);
      if (!pw || !pw->visible) {
        ok = false;
        break;
      }
      RECT pc = ClientRectOf(*pw);
      origin.x += pc.left;
      origin.y += pc.top;
      p = (pw->style & WS_CHILD) ? pw->parent : nullptr;
    }
    if (!ok || w->parentForeign) continue;
    OffsetRect(&outer, origin.x, origin.y);
    if (!PtInRect(&outer, point)) continue;
    // Depth is at least 0, so the first hit always takes the first branch, and best is set before
    // any tie reads best->z.
    if (depth > bestDepth || (depth == bestDepth && w->z > best->z)) {
      best = w;
      bestDepth = depth;
    }
  }
  return best ? best->hwnd : nullptr;
}

// There is one monitor: every window maps to the same non-null handle, which GetMonitorInfoA
// accepts.
HMONITOR MonitorFromWindow(HWND, DWORD) { return reinterpret_cast<HMONITOR>(static_cast<uintptr_t>(1)); }

// The work area is the whole screen, as in SystemParametersInfoA.
BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) {
  if (!monitor || !info || info->cbSize < sizeof(MONITORINFO)) return FALSE;
  int w = 0, h = 0;
  Backend().ScreenSize(&w, &h);
  info->rcMonitor = RECT{0, 0, w, h};
  info->rcWork = info->rcMonitor;
  info->dwFlags = MONITORINFOF_PRIMARY;
  return TRUE;
}

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL OffsetRect(LPRECT rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}

// The right and bottom edges are exclusive: in 0,0,10,10 the point 10,5 is outside.
BOOL PtInRect(const RECT* rect, POINT p) {
  return rect && p.x >= rect->left && p.x < rect->right && p.y >= rect->top && p.y < rect->bottom;
}

// Each of our windows gets the same non-null menu handle; any other handle gets null.
HMENU GetSystemMenu(HWND hwnd, BOOL) {
  return IsOurs(hwnd) ? reinterpret_cast<HMENU>(static_cast<uintptr_t>(0x5EC0)) : nullptr;
}

BOOL EnableMenuItem(HMENU menu, UINT, UINT) { return menu ? MF_ENABLED : -1; }
