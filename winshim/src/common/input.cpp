// Input from the backends, keyboard and mouse state, activation, focus, capture, hover tracking,
// cursors, the clipboard and message boxes.
#include "common/wndstate.h"
#include "display/windowgeometry.h"
#include "winshim/kernel.h"
#include "winshim/process.h"
#include "winshim/testing.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

namespace winshim::win {

// ---------- UTF ----------
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

std::u32string Utf8To32(const std::string& s, bool dropBad) {
  std::u32string out;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = byte(i);
    if (c < 0x80) {
      out += c;
      ++i;
      continue;
    }
    // The lead byte says how many bytes follow and bounds the first of them, which rules out the
    // overlong forms, the surrogates and what lies past U+10FFFF.
    const int len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
    const unsigned char low = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char high = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    int k = 1;
    for (; len > 0 && k < len && i + static_cast<size_t>(k) < s.size(); ++k) {
      const unsigned char cc = byte(i + static_cast<size_t>(k));
      if (cc < (k == 1 ? low : 0x80) || cc > (k == 1 ? high : 0xBF)) break;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (len == 0 || k < len) {
      // The broken piece ends where it stops being a beginning of a character.
      if (!dropBad) out += U'\uFFFD';
      i += static_cast<size_t>(k);
      continue;
    }
    out += cp;
    i += static_cast<size_t>(len);
  }
  return out;
}

std::u16string Utf8To16(const std::string& s, bool dropBad) {
  std::u16string out;
  for (char32_t cp : Utf8To32(s, dropBad)) AppendUtf16(out, cp);
  return out;
}

std::string Utf16To8(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf16To8(const char16_t* s) { return s ? Utf16To8(std::u16string(s)) : std::string(); }

// ---------- activation, focus, capture ----------
namespace {

std::vector<HWND> OurTopLevels() {
  std::lock_guard<std::mutex> lock(S().mu);
  std::vector<HWND> out;
  for (auto& [h, w] : S().windows)
    if (!(w->style & WS_CHILD) && w->native && !w->destroying) out.push_back(h);
  return out;
}

WPARAM MouseFlags() {
  State& s = S();
  WPARAM f = 0;
  if (s.asyncKeys[VK_LBUTTON] & 0x80) f |= MK_LBUTTON;
  if (s.asyncKeys[VK_RBUTTON] & 0x80) f |= MK_RBUTTON;
  if (s.asyncKeys[VK_MBUTTON] & 0x80) f |= MK_MBUTTON;
  if (s.asyncKeys[VK_XBUTTON1] & 0x80) f |= MK_XBUTTON1;
  if (s.asyncKeys[VK_XBUTTON2] & 0x80) f |= MK_XBUTTON2;
  if (s.asyncKeys[VK_SHIFT] & 0x80) f |= MK_SHIFT;
  if (s.asyncKeys[VK_CONTROL] & 0x80) f |= MK_CONTROL;
  return f;
}

// How the window showing an emulated mode scales it. A real mode change would make the screen the
// mode's size, so the program must see the pointer in mode pixels, not in pixels of the real screen.
// The picture keeps the mode's shape inside the window where the window system really put it,
// whatever size it gave it; the bars beside or above it are no part of the emulated screen.
struct ModeScale {
  HWND window = nullptr;  // null: pointer positions are real pixels
  POINT origin{};         // the window's client origin on the real screen
  RECT picture{};         // where the picture lies in the client area
  SIZE client{};
  int modeWidth = 0, modeHeight = 0;

  bool InPicture(POINT p) const { return PtInRect(&picture, p); }
  POINT NearestInPicture(POINT p) const {
    return POINT{std::clamp(p.x, picture.left, picture.right - 1), std::clamp(p.y, picture.top, picture.bottom - 1)};
  }
  // The bar a point of the client area lies on; false for a point of the picture or outside.
  bool BarAt(POINT p, RECT* bar) const {
    const RECT bars[] = {{0, 0, picture.left, client.cy},
                         {picture.right, 0, client.cx, client.cy},
                         {0, 0, client.cx, picture.top},
                         {0, picture.bottom, client.cx, client.cy}};
    for (const RECT& b : bars)
      if (PtInRect(&b, p)) {
        *bar = b;
        return true;
      }
    return false;
  }
  POINT ToMode(POINT p) const {  // client pixels to mode pixels; a point on a bar to the nearest edge
    auto map = [](LONG v, LONG start, LONG end, int to) {
      return LONG(std::clamp<int64_t>(int64_t(v - start) * to / (end - start), 0, to - 1));
    };
    return POINT{map(p.x, picture.left, picture.right, modeWidth), map(p.y, picture.top, picture.bottom, modeHeight)};
  }
  // Mode pixels to the first client pixel that ToMode takes back to them.
  POINT ToWindow(POINT p) const {
    auto map = [](LONG v, LONG start, LONG end, int from) {
      const int64_t to = end - start;
      const int64_t w = (std::clamp<int64_t>(v, 0, from - 1) * to + from - 1) / from;
      return LONG(start + std::min<int64_t>(w, to - 1));
    };
    return POINT{map(p.x, picture.left, picture.right, modeWidth), map(p.y, picture.top, picture.bottom, modeHeight)};
  }
};

ModeScale CurrentModeScale() {
  ModeScale m;
  HWND window;
  RECT rc{};
  bool known = false;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    window = S().modeWindow;
    m.modeWidth = S().modeWidth;
    m.modeHeight = S().modeHeight;
    if (auto w = window ? FindLocked(window) : nullptr; w && !(w->style & WS_CHILD)) {
      known = true;
      rc = w->nativeKnown ? w->nativeClient : ClientRectOf(*w);
      m.origin = POINT{rc.left, rc.top};
    }
  }
  if (!known) return m;
  const int width = rc.right - rc.left, height = rc.bottom - rc.top;
  if (width > 0 && height > 0 && m.modeWidth > 0 && m.modeHeight > 0) {
    m.window = window;
    m.client = SIZE{width, height};
    m.picture = display::FitPicture(width, height, m.modeWidth, m.modeHeight);
  }
  return m;
}

}  // namespace

void SetPointerMode(HWND window, int modeWidth, int modeHeight) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    old = S().modeWindow;
    S().modeWindow = window;
    S().modeWidth = window ? modeWidth : 0;
    S().modeHeight = window ? modeHeight : 0;
  }
  if (old == window) return;
  // The window of an exclusive mode is the whole screen: the window manager is asked for full
  // screen, and asked to end it when the mode goes.
  auto tell = [](HWND hwnd, bool on) {
    auto w = Find(hwnd);
    if (w && w->native && !w->nativeGone && !(w->style & WS_CHILD)) Backend().SetNativeFullScreen(hwnd, on);
  };
  if (old) tell(old, false);
  if (window) tell(window, true);
}

void Activate(HWND hwnd, WORD how) {
  HWND old;
  HWND mode;
  bool appWas;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    old = S().active;
    mode = S().modeWindow;
    appWas = S().appActive;
    if (old == hwnd && (hwnd != nullptr) == appWas) return;
    S().active = hwnd;
    S().appActive = hwnd != nullptr;
  }
  // The pointer over a mode's window follows its activation, also where the pointer rests.
  if (mode && (mode == old || mode == hwnd)) ApplyCursorOver(mode);
  if (old && old != hwnd) {
    Send(old, WM_NCACTIVATE, FALSE, 0);
    Send(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
  }
  if (appWas != (hwnd != nullptr))
    for (HWND top : OurTopLevels()) Notify(top, WM_ACTIVATEAPP, hwnd ? TRUE : FALSE, 0);  // never waits on another thread
  if (hwnd) {
    Send(hwnd, WM_NCACTIVATE, TRUE, 0);
    Send(hwnd, WM_ACTIVATE, MAKEWPARAM(how, IsIconic(hwnd) ? 1 : 0), reinterpret_cast<LPARAM>(old));
  } else {
    FocusWindow(nullptr);
  }
}

namespace {

// Another program's window lies inside one of ours (not taken out for full screen, say).
bool InsideOurs(HWND hwnd) {
  for (int depth = 0; depth < 64 && hwnd; ++depth) {
    hwnd = Backend().ForeignParent(hwnd);
    if (hwnd && IsOurs(hwnd)) return true;
  }
  return false;
}

// Another program's window inside ours that has the program's focus has the keyboard while a window
// of ours has it: it is told whenever that changes, as an embedder tells what it embeds, and told
// again when asked (afresh), so that it reads back the keys held. A window that has left ours
// (full screen) has a keyboard of its own: it is told nothing more.
void SyncForeignKeyboard(bool afresh = false) {
  HWND want = nullptr, told;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (S().keyboard && S().focus && !FindLocked(S().focus)) want = S().focus;
    told = S().toldKeyboard;
  }
  if (want && !InsideOurs(want)) want = nullptr;
  if (want == told && !(afresh && want)) return;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    S().toldKeyboard = want;
  }
  if (told && told != want && InsideOurs(told)) Backend().TellForeignKeyboard(told, false);
  if (want) Backend().TellForeignKeyboard(want, true);
}

}  // namespace

void FocusWindow(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    old = S().focus;
    S().focus = hwnd;
  }
  // A window of ours inside another program's (a game in a page) asks that program for the
  // keyboard, as often as it is focused: it may have been away (full screen) since.
  if (hwnd) {
    auto w = Find(hwnd);
    if (w && w->parentForeign && w->native && !w->nativeGone) Backend().RequestKeyboard(w->parent, hwnd);
  }
  if (old != hwnd) {
    Backend().SetKeyTarget(hwnd && !IsOurs(hwnd) ? hwnd : nullptr);
    if (old && IsOurs(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    // Another program's window hears of the keyboard from us, below.
    if (hwnd && IsOurs(hwnd)) Send(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  }
  SyncForeignKeyboard();
}

bool ContainsWindow(HWND top, HWND hwnd) {
  for (int depth = 0; depth < 64 && hwnd; ++depth) {
    if (hwnd == top) return true;
    if (auto w = Find(hwnd)) hwnd = (w->style & WS_CHILD) ? w->parent : nullptr;
    else hwnd = Backend().ForeignParent(hwnd);
  }
  return false;
}

void ClearCapture(HWND newOwner) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    old = S().capture;
    S().capture = newOwner;
  }
  if (old && old != newOwner) Send(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(newOwner));
}

// ---------- backend input ----------
namespace {

// The virtual keys a key stands for: itself and, for a key that comes in pairs, the one of its side.
int KeysOf(const NativeKeyId& key, UINT out[2]) {
  out[0] = key.vk & 0xFF;
  switch (out[0]) {
    case VK_SHIFT: out[1] = key.scan == 0x36 ? VK_RSHIFT : VK_LSHIFT; return 2;
    case VK_CONTROL: out[1] = key.extended ? VK_RCONTROL : VK_LCONTROL; return 2;
    case VK_MENU: out[1] = key.extended ? VK_RMENU : VK_LMENU; return 2;
    default: return 1;
  }
}

}  // namespace

// Toggles stay as they are, and so do the mouse buttons, whose release reaches the window that was
// pressed.
void ReleaseKeysLocked() {
  State& s = S();
  for (UINT vk = 0; vk < 256; ++vk) {
    if (vk == VK_LBUTTON || vk == VK_RBUTTON || vk == VK_MBUTTON || vk == VK_XBUTTON1 || vk == VK_XBUTTON2) continue;
    s.asyncKeys[vk] &= 0x7F;
    s.syncKeys[vk] &= 0x7F;
  }
}


void NativeKey(HWND target, UINT vk, bool down, std::u32string text, bool extended, UINT scan) {
  State& s = S();
  LPARAM lParam;
  UINT msg;
  HWND dest;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    vk &= 0xFF;
    bool wasDown = s.asyncKeys[vk] & 0x80;
    UINT keys[2];
    for (int i = 0, n = KeysOf(NativeKeyId{vk, extended, scan}, keys); i < n; ++i) {
      const UINT k = keys[i];
      if (down) {
        if (!(s.asyncKeys[k] & 0x80)) s.asyncKeys[k] ^= 1;
        s.asyncKeys[k] |= 0x80;
      } else {
        s.asyncKeys[k] &= 0x7F;
      }
    }
    bool alt = s.asyncKeys[VK_MENU] & 0x80;
    bool ctrl = s.asyncKeys[VK_CONTROL] & 0x80;
    bool sys = (alt && !ctrl) || vk == VK_F1 + 9 || (vk == VK_MENU && !ctrl);
    if (!down && vk == VK_MENU) sys = !ctrl;
    msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
    lParam = 1 | static_cast<LPARAM>((scan & 0xFF) << 16);
    if (extended) lParam |= KF_EXTENDED_BIT;
    if (alt && sys) lParam |= KF_ALTDOWN_BIT;
    if (wasDown || !down) lParam |= KF_REPEAT_BIT;
    if (!down) lParam |= KF_UP_BIT;
    dest = (s.focus && FindLocked(s.focus)) ? s.focus : (target && FindLocked(target)) ? target : s.active;
    if (!dest) return;
  }
  if (!down) text.clear();
  Post(dest, msg, vk, lParam, true, std::move(text));
}

void NativeKeysDown(const std::vector<NativeKeyId>& held) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!s.keyboard) return;  // the keyboard is another program's: what it holds is not ours
  ReleaseKeysLocked();
  for (const NativeKeyId& key : held) {
    UINT keys[2];
    for (int i = 0, n = KeysOf(key, keys); i < n; ++i) {
      s.asyncKeys[keys[i]] |= 0x80;
      s.syncKeys[keys[i]] |= 0x80;
    }
  }
}

void NativeKeyboard(HWND hwnd, bool has, bool fromHost, bool afresh) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto w = FindLocked(hwnd);
    if (!w) return;
    // Inside another program's window the keyboard is that program's to give: the window system's
    // focus and crossings there tell of the host's windows, not of this one.
    if (w->parentForeign != fromHost) return;
    // A game inside another program's window is never activated, so this, not deactivation, is
    // where the keys it held go up for it: released elsewhere, their releases never reach it. The
    // keyboard's state comes back as a window of ours gets it again (NativeKeysDown).
    if (!has) ReleaseKeysLocked();
    S().keyboard = has;
  }
  SyncForeignKeyboard(afresh);
}

void NativeKeyboardRequest(HWND child) { SetFocus(child); }

void NativeMouse(HWND hwnd, UINT msg, int x, int y, WORD extraHigh) {
  auto w = Find(hwnd);
  if (!w) return;
  POINT screen{x, y};
  // The window of an emulated mode is the whole emulated screen: its mode pixels are screen pixels.
  const ModeScale m = CurrentModeScale();
  const bool inMode = m.window == hwnd;
  // A point on a bar beside the picture is on no pixel of the emulated screen. While the mode's
  // window is the active one, the pointer is kept on the picture, as a real mode's screen keeps
  // it: it goes back to the picture's nearest pixel at once. The event may be old news by now: a
  // pointer that has crossed the bar and gone on stays where it went, and one still on it goes to
  // the pixel nearest where it is now.
  const bool onBar = inMode && !m.InPicture(screen);
  POINT now{};
  RECT bar{};
  if (onBar && GetActiveWindow() == hwnd && Backend().PointerNow(hwnd, &now) && m.BarAt(now, &bar))
    Backend().WarpPointer(hwnd, bar, m.NearestInPicture(now));
  if (inMode) screen = m.ToMode(screen);
  else ClientToScreen(hwnd, &screen);
  State& s = S();
  HWND capture;
  HWND oldMouse;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.cursor = screen;
    auto setBtn = [&](UINT vk, bool down) {
      s.asyncKeys[vk] = down ? (s.asyncKeys[vk] | 0x80) : (s.asyncKeys[vk] & 0x7F);
    };
    switch (msg) {
      case WM_LBUTTONDOWN: setBtn(VK_LBUTTON, true); break;
      case WM_LBUTTONUP: setBtn(VK_LBUTTON, false); break;
      case WM_RBUTTONDOWN: setBtn(VK_RBUTTON, true); break;
      case WM_RBUTTONUP: setBtn(VK_RBUTTON, false); break;
      case WM_MBUTTONDOWN: setBtn(VK_MBUTTON, true); break;
      case WM_MBUTTONUP: setBtn(VK_MBUTTON, false); break;
      case WM_XBUTTONDOWN: setBtn(extraHigh == XBUTTON1 ? VK_XBUTTON1 : VK_XBUTTON2, true); break;
      case WM_XBUTTONUP: setBtn(extraHigh == XBUTTON1 ? VK_XBUTTON1 : VK_XBUTTON2, false); break;
      default: break;
    }
    capture = (s.capture && FindLocked(s.capture)) ? s.capture : nullptr;
    oldMouse = s.mouseWindow;
    s.mouseWindow = hwnd;
    if (s.hoverHwnd) {
      long dx = screen.x - s.hoverPos.x, dy = screen.y - s.hoverPos.y;
      if (dx * dx + dy * dy > 16) {  // outside the hover rectangle: the rest starts again
        s.hoverPos = screen;
        s.hoverStart = GetTickCount();
      }
    }
  }
  if (oldMouse && oldMouse != hwnd) NativeMouseLeave(oldMouse);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.mouseWindow = hwnd;
  }
  HWND target = capture ? capture : hwnd;
  POINT local = screen;
  if (!inMode || target != hwnd) ScreenToClient(target, &local);
  bool buttonDown = msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN || msg == WM_XBUTTONDOWN;
  LRESULT hit = HTCLIENT;
  if (onBar && !capture) hit = HTNOWHERE;
  else if (!capture) hit = Send(target, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)));
  if (buttonDown) {
    HWND top = TopLevelOf(target);
    auto tw = Find(top);
    bool activating;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      // A click counts as activating when the application is not active, or when it arrives
      // right after the system activated the window (window managers focus on press).
      activating = tw && !tw->parentForeign && !(tw->style & WS_CHILD) &&
                   (!s.appActive || s.active != top ||
                    (!s.clickSinceActivation && GetTickCount() - s.activatedAt < 300));
      s.clickSinceActivation = true;
    }
    if (activating) {
      LRESULT r = Send(target, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(top), MAKELONG(static_cast<WORD>(hit), static_cast<WORD>(msg)));
      if (r == MA_ACTIVATE || r == MA_ACTIVATEANDEAT) Activate(top, WA_CLICKACTIVE);
      if (r == MA_ACTIVATEANDEAT || r == MA_NOACTIVATEANDEAT) return;
    }
  }
  if (!capture && msg != WM_MOUSEWHEEL)
    Send(target, WM_SETCURSOR, reinterpret_cast<WPARAM>(target), MAKELONG(static_cast<WORD>(hit), static_cast<WORD>(msg)));
  if (hit != HTCLIENT && !capture) return;  // no non-client messages: the frame is the window manager's
  WPARAM flags;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    flags = MouseFlags();
  }
  if (msg == WM_MOUSEWHEEL) {
    HWND focus;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      focus = (s.focus && FindLocked(s.focus)) ? s.focus : target;
    }
    Post(focus, msg, MAKEWPARAM(static_cast<WORD>(flags), extraHigh),
         MAKELPARAM(static_cast<WORD>(screen.x), static_cast<WORD>(screen.y)), true);
    return;
  }
  WPARAM wParam = flags;
  if (msg == WM_XBUTTONDOWN || msg == WM_XBUTTONUP) wParam = MAKEWPARAM(static_cast<WORD>(flags), extraHigh);
  Post(target, msg, wParam, MAKELPARAM(static_cast<WORD>(local.x), static_cast<WORD>(local.y)), true);
}

void NativeMouseLeave(HWND hwnd) {
  State& s = S();
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.mouseWindow == hwnd) s.mouseWindow = nullptr;
    if (s.leaveHwnd == hwnd) {
      s.leaveHwnd = nullptr;
      post = true;
    }
    if (s.hoverHwnd == hwnd) s.hoverHwnd = nullptr;
  }
  if (post) Post(hwnd, WM_MOUSELEAVE, 0, 0, true);
}

void NativeActivate(HWND hwnd, bool active) {
  HWND top = TopLevelOf(hwnd);
  if (!top) return;
  auto w = Find(top);
  if (!w || w->parentForeign || (w->style & WS_CHILD)) return;
  if (active) {
    bool was;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      was = S().active == top && S().appActive;
    }
    Activate(top, WA_ACTIVE);
    std::lock_guard<std::mutex> lock(S().mu);
    if (!was) {
      S().activatedAt = GetTickCount();
      S().clickSinceActivation = false;
    }
  } else if (GetActiveWindow() == top) {
    {
      // Another program has the keyboard: the keys it gets released never reach this one. Windows
      // brings the key state back in line when the program gets the keyboard again; until then
      // nothing is down.
      std::lock_guard<std::mutex> lock(S().mu);
      ReleaseKeysLocked();
    }
    Activate(nullptr, WA_INACTIVE);
  }
}

}  // namespace winshim::win

using namespace winshim::win;

SHORT GetKeyState(int vk) {
  std::lock_guard<std::mutex> lock(S().mu);
  uint8_t v = S().syncKeys[vk & 0xFF];
  return static_cast<SHORT>(((v & 0x80) ? 0x8000 : 0) | (v & 1));
}

SHORT GetAsyncKeyState(int vk) {
  std::lock_guard<std::mutex> lock(S().mu);
  return (S().asyncKeys[vk & 0xFF] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

HWND SetCapture(HWND hwnd) {
  if (!IsOurs(hwnd)) return nullptr;
  HWND old = GetCapture();
  ClearCapture(hwnd);
  return old;
}

BOOL ReleaseCapture() {
  ClearCapture(nullptr);
  return TRUE;
}

HWND GetCapture() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().capture;
}

HWND SetFocus(HWND hwnd) {
  HWND old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    old = S().focus;
  }
  if (hwnd && !IsOurs(hwnd)) {
    // Another program's window inside one of ours shares the keyboard with it, as Windows joins
    // the input of a child window's thread to its parent's.
    if (Backend().IsForeignWindow(hwnd)) {
      const HWND parent = Backend().ForeignParent(hwnd);
      if (parent && IsOurs(TopLevelOf(parent))) {
        FocusWindow(hwnd);
        return old;
      }
    }
    SetLastError(1400);
    return nullptr;
  }
  if (hwnd) {
    HWND top = TopLevelOf(hwnd);
    auto tw = Find(top);
    if (tw && !tw->parentForeign && !(tw->style & WS_CHILD) && GetActiveWindow() != top) Activate(top, WA_ACTIVE);
  }
  FocusWindow(hwnd);
  return old;
}

HWND GetFocus() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().focus;
}

HWND SetActiveWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w || (w->style & WS_CHILD)) return nullptr;
  HWND old = GetActiveWindow();
  Activate(hwnd, WA_ACTIVE);
  return old;
}

HWND GetActiveWindow() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().active;
}

BOOL SetForegroundWindow(HWND hwnd) {
  auto w = Find(hwnd);
  if (!w) {
    if (hwnd && Backend().IsForeignWindow(hwnd)) {
      Backend().RaiseNative(hwnd, true);
      return TRUE;
    }
    SetLastError(1400);
    return FALSE;
  }
  HWND top = TopLevelOf(hwnd);
  auto t = Find(top);
  bool already;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    already = S().appActive && S().active == top && t && t->visible && !t->minimized;
  }
  // The foreground window stays so at no cost; anything else is one request.
  if (!already && t && t->native && !t->nativeGone) Backend().RaiseNative(top, true);
  Activate(top, WA_ACTIVE);
  return TRUE;
}

HWND GetForegroundWindow() {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (S().appActive && S().active) return S().active;
  }
  return Backend().NativeForeground();
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

BOOL TrackMouseEvent(TRACKMOUSEEVENT* tme) {
  if (!tme || tme->cbSize < sizeof(TRACKMOUSEEVENT) || !IsOurs(tme->hwndTrack)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  State& s = S();
  bool leaveNow = false;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (tme->dwFlags & TME_CANCEL) {
      if ((tme->dwFlags & TME_HOVER) && s.hoverHwnd == tme->hwndTrack) s.hoverHwnd = nullptr;
      if ((tme->dwFlags & TME_LEAVE) && s.leaveHwnd == tme->hwndTrack) s.leaveHwnd = nullptr;
      return TRUE;
    }
    bool over = s.mouseWindow == tme->hwndTrack;
    if (tme->dwFlags & TME_LEAVE) {
      if (over) s.leaveHwnd = tme->hwndTrack;
      else leaveNow = true;  // the pointer is not over the window: the notice comes at once
    }
    if ((tme->dwFlags & TME_HOVER) && over) {
      s.hoverHwnd = tme->hwndTrack;
      s.hoverTime = tme->dwHoverTime == HOVER_DEFAULT ? 400 : tme->dwHoverTime;
      s.hoverStart = GetTickCount();
      s.hoverPos = s.cursor;
    }
  }
  if (leaveNow) Post(tme->hwndTrack, WM_MOUSELEAVE, 0, 0, true);
  return TRUE;
}

BOOL GetCursorPos(LPPOINT point) {
  if (!point) return FALSE;
  if (Backend().CursorPos(point)) {
    // The backend reports real screen pixels; the program works in those of the emulated mode,
    // whose screen the mode's window covers from its origin, as the picture does the real window.
    if (const ModeScale m = CurrentModeScale(); m.window)
      *point = m.ToMode(POINT{point->x - m.origin.x, point->y - m.origin.y});
    return TRUE;
  }
  std::lock_guard<std::mutex> lock(S().mu);
  *point = S().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().cursor = POINT{x, y};
  return TRUE;
}

// ---------- cursors ----------
namespace {

// Never destroyed: cursors and clipboard blocks may be touched by static destructors elsewhere.
std::mutex gCursorMu;
std::set<CursorData*>& gCursors = *new std::set<CursorData*>;            // every cursor handle given out
std::map<uintptr_t, CursorData*>& gStock = *new std::map<uintptr_t, CursorData*>;  // stock cursors by id

CursorData* AsCursor(HCURSOR c) {
  std::lock_guard<std::mutex> lock(gCursorMu);
  auto* d = reinterpret_cast<CursorData*>(c);
  return gCursors.count(d) ? d : nullptr;
}

}  // namespace

void winshim::win::ApplyCursorOver(HWND hwnd) {
  HCURSOR cursor;
  int count;
  bool desktop;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    cursor = S().currentCursor;
    count = S().showCursorCount;
    // An emulated mode's window that is not the active one is no screen of the program's, only its
    // picture left on the desktop: the program takes itself for hidden and draws no pointer there.
    desktop = hwnd == S().modeWindow && S().active != hwnd;
  }
  auto w = Find(hwnd);
  if (!w || !w->native || w->nativeGone) return;
  if (desktop) Backend().ApplyDesktopCursor(hwnd);
  else Backend().ApplyCursor(hwnd, count < 0 ? nullptr : AsCursor(cursor));
}

namespace {

void ApplyCurrentCursor() {
  HWND target;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    target = S().capture ? S().capture : S().mouseWindow;
  }
  if (target) ApplyCursorOver(target);
}

}  // namespace

HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name) {
  if (instance || !IS_INTRESOURCE(name)) {
    SetLastError(1814);  // ERROR_RESOURCE_NAME_NOT_FOUND: the program has no cursor resources
    return nullptr;
  }
  uintptr_t id = reinterpret_cast<uintptr_t>(name);
  std::lock_guard<std::mutex> lock(gCursorMu);
  auto it = gStock.find(id);
  if (it != gStock.end()) return reinterpret_cast<HCURSOR>(it->second);
  auto* d = new CursorData;
  d->kind = CursorData::Kind::Stock;
  d->stockId = static_cast<int>(id);
  gStock[id] = d;
  gCursors.insert(d);
  return reinterpret_cast<HCURSOR>(d);
}

HCURSOR LoadCursorW(HINSTANCE instance, LPCWSTR name) {
  return LoadCursorA(instance, reinterpret_cast<LPCSTR>(name));
}

HICON LoadIconA(HINSTANCE, LPCSTR) {
  // Icons are not shown by the stand-in; a stable token keeps class registration uniform.
  static int token;
  return reinterpret_cast<HICON>(&token);
}

HCURSOR SetCursor(HCURSOR cursor) {
  HCURSOR old;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    old = S().currentCursor;
    S().currentCursor = cursor;
  }
  ApplyCurrentCursor();
  return old;
}

HCURSOR GetCursor() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().currentCursor;
}

int ShowCursor(BOOL show) {
  int count;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    count = (S().showCursorCount += show ? 1 : -1);
  }
  ApplyCurrentCursor();
  return count;
}

HCURSOR CreateCursorFromArgb(int width, int height, int hotX, int hotY, const uint32_t* argb) {
  if (width <= 0 || height <= 0 || width > 256 || height > 256 || !argb) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* d = new CursorData;
  d->kind = CursorData::Kind::Pixels;
  d->width = width;
  d->height = height;
  d->hotX = std::clamp(hotX, 0, width - 1);
  d->hotY = std::clamp(hotY, 0, height - 1);
  d->argb.assign(argb, argb + static_cast<size_t>(width) * static_cast<size_t>(height));
  std::lock_guard<std::mutex> lock(gCursorMu);
  gCursors.insert(d);
  return reinterpret_cast<HCURSOR>(d);
}

HCURSOR CreateInvisibleCursor() {
  auto* d = new CursorData;
  d->kind = CursorData::Kind::Invisible;
  std::lock_guard<std::mutex> lock(gCursorMu);
  gCursors.insert(d);
  return reinterpret_cast<HCURSOR>(d);
}

BOOL DestroyCursor(HCURSOR cursor) {
  CursorData* d = AsCursor(cursor);
  if (!d || d->kind == CursorData::Kind::Stock) return d != nullptr;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (S().currentCursor == cursor) S().currentCursor = nullptr;
  }
  Backend().ReleaseCursor(d);
  {
    std::lock_guard<std::mutex> lock(gCursorMu);
    gCursors.erase(d);
  }
  delete d;
  return TRUE;
}

// ---------- clipboard ----------
namespace {

std::mutex gClipMu;
DWORD gClipThread = 0;
std::vector<HGLOBAL>& gClipHandles = *new std::vector<HGLOBAL>;  // data handed to or made by the clipboard

void FreeClipHandlesLocked() {
  for (HGLOBAL h : gClipHandles) GlobalFree(h);
  gClipHandles.clear();
}

bool ClipOpenByMe() { return gClipThread == GetCurrentThreadId(); }

}  // namespace

BOOL OpenClipboard(HWND) {
  std::lock_guard<std::mutex> lock(gClipMu);
  if (gClipThread && !ClipOpenByMe()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  gClipThread = GetCurrentThreadId();
  return TRUE;
}

BOOL CloseClipboard() {
  std::lock_guard<std::mutex> lock(gClipMu);
  if (!ClipOpenByMe()) {
    SetLastError(1418);  // ERROR_CLIPBOARD_NOT_OPEN
    return FALSE;
  }
  gClipThread = 0;
  return TRUE;
}

BOOL EmptyClipboard() {
  std::lock_guard<std::mutex> lock(gClipMu);
  if (!ClipOpenByMe()) {
    SetLastError(1418);
    return FALSE;
  }
  FreeClipHandlesLocked();
  return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE data) {
  std::lock_guard<std::mutex> lock(gClipMu);
  if (!ClipOpenByMe() || !data || (format != CF_TEXT && format != CF_UNICODETEXT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SIZE_T size = GlobalSize(data);
  const void* p = GlobalLock(data);
  if (!p) return nullptr;
  std::string text;
  if (format == CF_TEXT) {
    const char* c = static_cast<const char*>(p);
    text.assign(c, strnlen(c, size));
  } else {
    const char16_t* u = static_cast<const char16_t*>(p);
    size_t n = 0;
    while (n < size / 2 && u[n]) ++n;
    text = Utf16To8(std::u16string(u, n));
  }
  GlobalUnlock(data);
  Backend().SetClipboardText(text);
  gClipHandles.push_back(data);  // the clipboard owns the block now
  return data;
}

HANDLE GetClipboardData(UINT format) {
  std::lock_guard<std::mutex> lock(gClipMu);
  if (!ClipOpenByMe() || (format != CF_TEXT && format != CF_UNICODETEXT)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string text;
  if (!Backend().GetClipboardText(&text)) return nullptr;
  HGLOBAL h;
  if (format == CF_TEXT) {
    h = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (!h) return nullptr;
    std::memcpy(GlobalLock(h), text.c_str(), text.size() + 1);
  } else {
    // A broken sequence another program left there goes, rather than pass for some character.
    std::u16string wide = Utf8To16(text, true);
    h = GlobalAlloc(GMEM_MOVEABLE, (wide.size() + 1) * sizeof(char16_t));
    if (!h) return nullptr;
    std::memcpy(GlobalLock(h), wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
  }
  GlobalUnlock(h);
  gClipHandles.push_back(h);
  return h;
}

BOOL IsClipboardFormatAvailable(UINT format) {
  if (format != CF_TEXT && format != CF_UNICODETEXT) return FALSE;
  return Backend().HasClipboardText() ? TRUE : FALSE;
}

// ---------- message boxes ----------
namespace {
std::mutex gBoxMu;
std::vector<winshim::testing::MessageBoxRecord> gBoxes;
}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  std::string t = text ? text : "";
  std::string c = caption ? caption : "Error";
  std::fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
  {
    std::lock_guard<std::mutex> lock(gBoxMu);
    gBoxes.push_back({owner, t, c, type});
  }
  switch (type & 0xF) {
    case MB_YESNO: return IDYES;
    default: return IDOK;
  }
}

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  std::string t = Utf16To8(text);
  std::string c = caption ? Utf16To8(caption) : std::string("Error");
  return MessageBoxA(owner, t.c_str(), c.c_str(), type);
}

namespace winshim::testing {
POINT ModePointToWindow(HWND hwnd, POINT modePoint) {
  const ModeScale m = CurrentModeScale();
  return m.window == hwnd ? m.ToWindow(modePoint) : modePoint;
}
std::vector<MessageBoxRecord> GetMessageBoxes() {
  std::lock_guard<std::mutex> lock(gBoxMu);
  return gBoxes;
}
bool GetCursorImage(HCURSOR cursor, CursorImage* image) {
  std::lock_guard<std::mutex> lock(gCursorMu);
  auto* d = reinterpret_cast<CursorData*>(cursor);
  if (!gCursors.count(d) || d->kind != CursorData::Kind::Pixels || !image) return false;
  *image = CursorImage{d->width, d->height, d->hotX, d->hotY, d->argb};
  return true;
}
void ClearMessageBoxes() {
  std::lock_guard<std::mutex> lock(gBoxMu);
  gBoxes.clear();
}
}  // namespace winshim::testing
