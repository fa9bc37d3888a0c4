// Device contexts, rectangular regions and the recorded drawing calls. A window's context draws
// through the window backend (X11 paints the window; headless only records).
#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "common/WindowBackend.h"
#include "winshim/testing.h"
#include "winshim/wingdi.h"

namespace {

// The state of one context, copied into each recorded operation; clip is used only while clipped
// is true, so the old rectangle stays behind after the clip is removed.
struct DcState {
  HWND hwnd = nullptr;  // null: a memory context that draws nowhere
  bool clipped = false;
  RECT clip{};
  UINT align = TA_LEFT | TA_TOP;
};

// Contexts and regions share one mutex and one handle counter, so a region handle never equals a
// context handle; record collects operations until TakeGdiOps swaps it out.
struct Gdi {
  std::mutex mu;
  std::unordered_map<HDC, DcState> dcs;
  std::unordered_map<HRGN, RECT> regions;
  uintptr_t next = 0x1000;
  std::vector<winshim::testing::GdiOp> record;
};

Gdi& G() {
  static auto* g = new Gdi;  // never destroyed: other threads may paint during exit
  return *g;
}

template <class H>
H NextHandle(Gdi& g) {
  // The counter advances before it is read, so the first handle is 0x1004; nothing resets it, so
  // handles are never reused.
  g.next += 4;
  return reinterpret_cast<H>(g.next);
}

// The caller must hold g.mu; kind and the context fields overwrite whatever the caller put in op,
// so callers fill only the fields of the operation itself.
void Record(Gdi& g, winshim::testing::GdiOp::Kind kind, HDC dc, const DcState& s, winshim::testing::GdiOp op) {
  op.kind = kind;
  op.dc = dc;
  op.hwnd = s.hwnd;
  op.clipped = s.clipped;
  op.clip = s.clip;
  g.record.push_back(std::move(op));
}

}  // namespace

HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  Gdi& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  // The stored rectangle is normalised below: CreateRectRgn(10, 20, 0, 5) keeps {0, 5, 10, 20}.
  HRGN r = NextHandle<HRGN>(g);
  // Regions are normalised, as the system does.
  g.regions[r] = RECT{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
  return r;
}

HRGN CreateRectRgnIndirect(const RECT* rect) {
  if (!rect) return nullptr;
  return CreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
}

// Only regions live in this table, so any other handle, a context included, answers FALSE.
BOOL DeleteObject(HGDIOBJ object) {
  Gdi& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  return g.regions.erase(static_cast<HRGN>(object)) ? TRUE : FALSE;
}

// The context copies the region's rectangle, so deleting the region later leaves the clip in
// force; a null region removes clipping and answers SIMPLEREGION.
int SelectClipRgn(HDC dc, HRGN region) {
  Gdi& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.dcs.find(dc);
  if (it == g.dcs.end()) return ERROR;
  DcState& s = it->second;
  int result = SIMPLEREGION;
  if (!region) {
    s.clipped = false;
  } else {
    auto r = g.regions.find(region);
    if (r == g.regions.end()) return ERROR;
    s.clipped = true;
    s.clip = r->second;
    // A zero-width or zero-height rectangle, such as {5, 5, 5, 9}, clips everything away and
    // answers NULLREGION.
    if (s.clip.left == s.clip.right || s.clip.top == s.clip.bottom) result = NULLREGION;
  }
  // Each successful call is recorded with the state after it, including a call that removes the
  // clip.
  Record(g, winshim::testing::GdiOp::Kind::Clip, dc, s, {});
  return result;
}

BOOL Rectangle(HDC dc, int left, int top, int right, int bottom) {
  Gdi& g = G();
  DcState s;
  {
    std::lock_guard<std::mutex> lock(g.mu);
    auto it = g.dcs.find(dc);
    if (it == g.dcs.end()) return FALSE;
    // The state is copied under the lock so that the backend draws after the lock is released,
    // from a snapshot that later calls cannot change.
    s = it->second;
    winshim::testing::GdiOp op;
    op.rect = RECT{left, top, right, bottom};
    Record(g, winshim::testing::GdiOp::Kind::Rectangle, dc, s, op);
  }
  // A memory context only records; a window context also draws, and passes the clip only while one
  // is set.
  if (s.hwnd) winshim::win::Backend().DrawRectangle(s.hwnd, RECT{left, top, right, bottom}, s.clipped ? &s.clip : nullptr);
  return TRUE;
}

UINT SetTextAlign(HDC dc, UINT align) {
  Gdi& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.dcs.find(dc);
  if (it == g.dcs.end()) return GDI_ERROR;
  UINT old = it->second.align;
  it->second.align = align;
  return old;
}

UINT GetTextAlign(HDC dc) {
  Gdi& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  auto it = g.dcs.find(dc);
  return it == g.dcs.end() ? GDI_ERROR : it->second.align;
}

BOOL TextOutA(HDC dc, int x, int y, LPCSTR text, int length) {
  // A negative length, or a null text with characters, fails; a null text with length 0 records an
  // empty string.
  if (length < 0 || (!text && length > 0)) return FALSE;
  Gdi& g = G();
  DcState s;
  // Exactly length bytes are copied, embedded zeros included, so the text need not be terminated.
  std::string str(text ? text : "", static_cast<size_t>(length));
  {
    std::lock_guard<std::mutex> lock(g.mu);
    auto it = g.dcs.find(dc);
    if (it == g.dcs.end()) return FALSE;
    s = it->second;
    winshim::testing::GdiOp op;
    op.x = x;
    op.y = y;
    op.align = s.align;
    op.text = str;
    Record(g, winshim::testing::GdiOp::Kind::Text, dc, s, op);
  }
  if (s.hwnd) winshim::win::Backend().DrawText(s.hwnd, x, y, s.align, str, s.clipped ? &s.clip : nullptr);
  return TRUE;
}

// The argument is ignored: each memory context starts with default state and no window.
HDC CreateCompatibleDC(HDC) {
  Gdi& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  HDC dc = NextHandle<HDC>(g);
  g.dcs[dc] = DcState{};
  return dc;
}

BOOL DeleteDC(HDC dc) {
  Gdi& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  return g.dcs.erase(dc) ? TRUE : FALSE;
}

HDC GetDC(HWND hwnd) {
  // Each call makes a new context, so two calls give two handles, and each needs its own
  // ReleaseDC.
  if (!IsWindow(hwnd)) return nullptr;
  Gdi& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  HDC dc = NextHandle<HDC>(g);
  DcState s;
  s.hwnd = hwnd;
  g.dcs[dc] = s;
  return dc;
}

// The window is ignored: any known context is deleted and answers 1, and an unknown one answers 0.
int ReleaseDC(HWND, HDC dc) { return DeleteDC(dc) ? 1 : 0; }

namespace winshim::testing {

// Hands over the operations recorded since the last call and leaves the record empty.
std::vector<GdiOp> TakeGdiOps() {
  Gdi& g = G();
  std::lock_guard<std::mutex> lock(g.mu);
  std::vector<GdiOp> out;
  out.swap(g.record);
  return out;
}

}  // namespace winshim::testing
