// Window creation and destruction, window data, subclassing, geometry, showing, default handling.
#include <cstring>

#include "winshim/testing.h"
#include "wintest.h"

using namespace shelltest;

namespace {

class Windows : public WindowTest {};

TEST_F(Windows, CreationSendsCreateSizeAndMoveAndDestructionTearsDownChildrenFirst) {
  HWND top = MakeTop();
  ASSERT_NE(top, nullptr);
  // With a range, LoggedMessages keeps only those ids in log order; the first one in
  // WM_CREATE..WM_MOVE must be WM_CREATE.
  EXPECT_EQ(LoggedMessages(WM_CREATE, WM_MOVE).front(), WM_CREATE);
  std::vector<UINT> creation = LoggedMessages();
  // Index of the first logged occurrence of m; a message that never came gets the log's length.
  auto pos = [&](UINT m) { return std::find(creation.begin(), creation.end(), m) - creation.begin(); };
  EXPECT_LT(pos(WM_NCCREATE), pos(WM_CREATE));
  EXPECT_LT(pos(WM_CREATE), pos(WM_SIZE));
  HWND child = MakeChild(top, 10, 10, 50, 50);
  EXPECT_EQ(GetParent(child), top);
  EXPECT_TRUE(IsChild(top, child));
  Log().clear();
  EXPECT_TRUE(DestroyWindow(top));
  std::vector<std::pair<HWND, UINT>> seq;
  for (const Seen& s : Log())
    if (s.msg == WM_DESTROY || s.msg == WM_NCDESTROY) seq.emplace_back(s.hwnd, s.msg);
  // WM_DESTROY goes parent first, then child; WM_NCDESTROY goes child first, then parent, so the
  // parent's last message comes after everything below it is gone.
  EXPECT_EQ(seq, (std::vector<std::pair<HWND, UINT>>{
                     {top, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {top, WM_NCDESTROY}}));
  EXPECT_FALSE(IsWindow(top));
  EXPECT_FALSE(IsWindow(child));
}

LRESULT CALLBACK RefusingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Returning -1 from WM_CREATE makes CreateWindowExA fail and return null.
  if (msg == WM_CREATE) return -1;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Windows, CreationFailsForUnknownClassesParentsAndRefusals) {
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), 1407u);
  // WS_CHILD needs a parent: a null parent fails, and a handle naming no window fails with the
  // error checked next.
  EXPECT_EQ(CreateWindowExA(0, "ShellTestA", "", WS_CHILD, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(CreateWindowExA(0, "ShellTestA", "", WS_CHILD, 0, 0, 10, 10,
                            reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5555000)), nullptr, nullptr, nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), 1400u);
  WNDCLASSA wc{};
  wc.lpfnWndProc = RefusingProc;
  wc.lpszClassName = "ShellRefuse";
  RegisterClassA(&wc);
  // The first registration goes unchecked; the second under the same name must fail.
  EXPECT_EQ(RegisterClassA(&wc), 0);  // registered twice
  EXPECT_EQ(GetLastError(), 1410u);
  // The lower-case name still finds ShellRefuse, so this creation fails because RefusingProc
  // refuses it, not for want of a class.
  EXPECT_EQ(CreateWindowExA(0, "shellrefuse", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST_F(Windows, ExtraBytesHoldAPointerAndUserDataAndIndicesAreChecked) {
  HWND w = MakeTop();
  static int object;
  // Returns the previous value at index 0, which is zero for a fresh window.
  EXPECT_EQ(SetWindowLongPtrA(w, 0, reinterpret_cast<LONG_PTR>(&object)), 0);
  EXPECT_EQ(GetWindowLongPtrA(w, 0), reinterpret_cast<LONG_PTR>(&object));
  SetWindowLongPtrA(w, GWLP_USERDATA, 77);
  EXPECT_EQ(GetWindowLongPtrA(w, GWLP_USERDATA), 77);
  SetLastError(0);
  EXPECT_EQ(GetWindowLongPtrA(w, 4), 0);  // beyond the 4 declared bytes
  EXPECT_EQ(GetLastError(), 1413u);
  SetWindowLongPtrA(w, 0, 0);
}

int gSubclassCalls = 0;
WNDPROC gPrevious = nullptr;
LRESULT CALLBACK SwallowRightButton(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  ++gSubclassCalls;
  // Right-button messages stop here with 0 and never reach the previous procedure, so they are
  // missing from its log.
  if (msg == WM_RBUTTONDOWN || msg == WM_RBUTTONUP) return 0;
  return CallWindowProcA(gPrevious, hwnd, msg, wParam, lParam);
}

TEST_F(Windows, SubclassingReplacesTheProcedureAndChainsToThePreviousOne) {
  HWND w = MakeTop();
  gSubclassCalls = 0;
  // SetWindowLongPtrA returns the procedure it replaced, which must be the fixture's
  // RecordingProc.
  gPrevious = reinterpret_cast<WNDPROC>(SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SwallowRightButton)));
  EXPECT_EQ(gPrevious, RecordingProc);
  Log().clear();
  SendMessageA(w, WM_RBUTTONDOWN, 0, 0);
  SendMessageA(w, WM_USER, 0, 0);
  // Both sends pass through the subclass, but only WM_USER is passed on and logged.
  EXPECT_EQ(gSubclassCalls, 2);
  EXPECT_EQ(LoggedMessages(), (std::vector<UINT>{WM_USER}));
}

TEST_F(Windows, FrameSizesAgreeWithSystemMetrics) {
  const DWORD style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
  HWND w = MakeTop(style, false, 480, 360);
  RECT client, outer;
  ASSERT_TRUE(GetClientRect(w, &client));
  ASSERT_TRUE(GetWindowRect(w, &outer));
  // Outer width is client plus a sizing frame on each side; outer height adds the caption as well:
  // client + 2·fy + cap.
  int fx = GetSystemMetrics(SM_CXFRAME), fy = GetSystemMetrics(SM_CYFRAME), cap = GetSystemMetrics(SM_CYCAPTION);
  EXPECT_EQ(outer.right - outer.left, client.right + 2 * fx);
  EXPECT_EQ(outer.bottom - outer.top, client.bottom + 2 * fy + cap);
  RECT adj{0, 0, 480, 360};
  // AdjustWindowRect applies the same sums to a wanted 480 by 360 client area.
  AdjustWindowRect(&adj, style, FALSE);
  EXPECT_EQ(adj.right - adj.left, 480 + 2 * fx);
  EXPECT_EQ(adj.bottom - adj.top, 360 + 2 * fy + cap);
  // The test-control resize: outer 960 - client by 720 - client gives a 480 x 360 client area.
  SetWindowPos(w, nullptr, 0, 0, 960 - client.right, 720 - client.bottom, SWP_NOMOVE | SWP_NOZORDER);
  // The test relies on a 480-wide starting outer size. With fx = 4, for example, the client is
  // 472, the new outer width 960 − 472 = 488, and the client becomes 488 − 8 = 480; height works
  // the same way with the caption.
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 480);
  EXPECT_EQ(client.bottom, 360);
  POINT p{0, 0};
  // The outer corner sits at 0,0 here, so the client origin is one frame right and one frame plus
  // caption down.
  ClientToScreen(w, &p);
  EXPECT_EQ(p.x, fx);
  EXPECT_EQ(p.y, fy + cap);
  ScreenToClient(w, &p);
  EXPECT_EQ(p.x, 0);
}

TEST_F(Windows, ChildCoordinatesNestInTheParentsClientArea) {
  HWND top = MakeTop(WS_POPUP | WS_VISIBLE, false, 300, 200);
  // A WS_POPUP window has no frame, so its client origin is its outer corner at 100,50.
  SetWindowPos(top, nullptr, 100, 50, 300, 200, SWP_NOZORDER);
  HWND child = MakeChild(top, 10, 20, 30, 40);
  RECT r;
  // A child at 10,20 of size 30 by 40 gives a screen rectangle from 110,70 to 140,110.
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 70);
  EXPECT_EQ(r.right, 140);
  // 115,75 falls inside the child; 105,55 is inside the parent but above and left of the child's
  // 110,70 corner.
  EXPECT_EQ(WindowFromPoint(POINT{115, 75}), child);
  EXPECT_EQ(WindowFromPoint(POINT{105, 55}), top);
  EXPECT_EQ(GetWindow(top, GW_CHILD), child);
}

LRESULT CALLBACK ClampingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Logs for itself because it replaces the fixture's logging procedure.
  Log().push_back({hwnd, msg, wParam, lParam});
  if (msg == WM_WINDOWPOSCHANGING) {
    auto* wp = reinterpret_cast<WINDOWPOS*>(lParam);
    // Moves that carry SWP_NOSIZE are left alone; any resize request becomes 200 by 100.
    if (!(wp->flags & SWP_NOSIZE)) {
      wp->cx = 200;
      wp->cy = 100;
    }
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Windows, WindowPosChangingMayRewriteTheSizeAndChangedBringsSize) {
  HWND w = MakeTop(WS_POPUP);
  SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ClampingProc));
  Log().clear();
  // Asked for 640 by 480 at 5,6: the position is kept and the size is the one the procedure wrote.
  MoveWindow(w, 5, 6, 640, 480, TRUE);
  RECT r;
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, 200);
  EXPECT_EQ(r.bottom - r.top, 100);
  EXPECT_EQ(r.left, 5);
  // Exactly one WM_SIZE, and it reports the rewritten 200 by 100, not the requested size.
  EXPECT_EQ(LoggedMessages(WM_SIZE, WM_SIZE).size(), 1u);
  for (const Seen& s : Log()) {
    if (s.msg == WM_SIZE) {
      EXPECT_EQ(s.lParam, MAKELPARAM(200, 100));
    }
  }
}

TEST_F(Windows, MinimiseAndRestoreReportSizesAndFarAwayPositions) {
  HWND w = MakeTop();
  ShowWindow(w, SW_SHOWNORMAL);
  Drain();
  Log().clear();
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(w));
  bool sawMinimizedSize = false, sawFarPosition = false;
  for (const Seen& s : Log()) {
    if (s.msg == WM_SIZE && s.wParam == SIZE_MINIMIZED) sawMinimizedSize = true;
    if (s.msg == WM_WINDOWPOSCHANGED) {
      auto* wp = reinterpret_cast<WINDOWPOS*>(s.lParam);
      (void)wp;  // the record is only valid during the call; positions are checked below
    }
  }
  RECT r;
  GetWindowRect(w, &r);
  // A minimised window is moved far off screen, at or beyond -10000 on both axes, but keeps a
  // nonempty width.
  sawFarPosition = r.left <= -10000 && r.top <= -10000 && r.right > r.left;
  EXPECT_TRUE(sawMinimizedSize);
  EXPECT_TRUE(sawFarPosition);
  // Minimising leaves no active window; restoring puts the window back at 0 and makes it active
  // again.
  EXPECT_EQ(GetActiveWindow(), nullptr);
  Log().clear();
  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsIconic(w));
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 0);
  bool sawRestored = false;
  for (const Seen& s : Log())
    if (s.msg == WM_SIZE && s.wParam == SIZE_RESTORED) sawRestored = true;
  EXPECT_TRUE(sawRestored);
  EXPECT_EQ(GetActiveWindow(), w);
}

// A program's main loop shows, raises and activates its window on every pass. What is already so
// must cost nothing: the window manager hears of a raise or an activation once per real change.
TEST_F(Windows, ShowingRaisingAndActivatingWhatIsAlreadySoAsksTheWindowSystemForNothing) {
  using winshim::testing::GetNativeRequests;
  HWND w = MakeTop();
  ShowWindow(w, SW_SHOWNORMAL);
  const auto first = GetNativeRequests(w);
  EXPECT_EQ(first.activations, 1) << "showing a hidden window raises and activates it once";
  // Under a window manager's frame the window is not at the screen's corner; the stand-in's own
  // stacking decides, not where the window manager put it.
  winshim::testing::InjectWindowPlacement(w, RECT{5, 28, 5 + 472, 28 + 333});
  // One pass of a main loop that asks again for what is already true.
  auto pass = [w] {
    ShowWindow(w, SW_SHOWNORMAL);
    ShowWindow(w, SW_SHOW);
    SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    BringWindowToTop(w);
    SetActiveWindow(w);
    SetForegroundWindow(w);
  };
  for (int i = 0; i < 500; ++i) pass();
  // Five hundred passes add no raise and no activation to the baseline.
  EXPECT_EQ(GetNativeRequests(w).raises, first.raises);
  EXPECT_EQ(GetNativeRequests(w).activations, first.activations);

  // Another window on top: raising ours is one request, and then nothing again.
  HWND other = MakeTop();
  ShowWindow(other, SW_SHOWNORMAL);
  const auto before = GetNativeRequests(w);
  // SWP_NOACTIVATE limits this to stacking: the first call raises w above the other window, and
  // the other 99 find it on top already.
  for (int i = 0; i < 100; ++i) SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  EXPECT_EQ(GetNativeRequests(w).raises, before.raises + 1);
  // The other window is still active after the raise; the first show activates w, the rest change
  // nothing.
  for (int i = 0; i < 100; ++i) ShowWindow(w, SW_SHOWNORMAL);
  EXPECT_EQ(GetNativeRequests(w).activations, before.activations + 1) << "the other window was active";

  // Another program takes the foreground: one request to come back, however often it is asked.
  winshim::testing::InjectActivation(w, false);
  // Baseline after the injected loss of activation; the first pass reactivates, and the later 99
  // add nothing.
  const auto away = GetNativeRequests(w);
  for (int i = 0; i < 100; ++i) pass();
  EXPECT_EQ(GetNativeRequests(w).activations, away.activations + 1);

  // Restored from the task bar: once.
  ShowWindow(w, SW_MINIMIZE);
  // Minimised before this baseline; the first pass's SW_SHOWNORMAL restores and activates once in
  // 100 passes.
  const auto minimised = GetNativeRequests(w);
  for (int i = 0; i < 100; ++i) pass();
  EXPECT_EQ(GetNativeRequests(w).activations, minimised.activations + 1);
  EXPECT_FALSE(IsIconic(w));
}

// A window manager gives a minimised window back where it had it, framed as it likes. Placed again
// on restore, at its client area's own place, the window would move by the frame's size each time
// under a window manager that reads that place as its frame's corner.
TEST_F(Windows, RestoreLeavesTheWindowWhereTheWindowManagerHadIt) {
  using winshim::testing::GetNativeRequests;
  HWND w = MakeTop();
  ShowWindow(w, SW_SHOWNORMAL);
  RECT size{};
  GetClientRect(w, &size);
  // Reports the client area at 117,122 with its own size, as a window manager would after placing
  // the window.
  winshim::testing::InjectWindowPlacement(w, RECT{117, 122, 117 + size.right, 122 + size.bottom});
  const int moves = GetNativeRequests(w).moves;
  // Four minimise and restore cycles; a restore that placed the window again would add a move
  // request each time.
  for (int cycle = 0; cycle < 4; ++cycle) {
    ShowWindow(w, SW_MINIMIZE);
    ShowWindow(w, SW_RESTORE);
  }
  EXPECT_EQ(GetNativeRequests(w).moves, moves) << "no request to place it again";
  POINT origin{0, 0};
  ClientToScreen(w, &origin);
  EXPECT_EQ(origin.x, 117);
  EXPECT_EQ(origin.y, 122);
}

// Borders a drag cannot size, as a fixed-size game window has them: its hit test answers nothing there.
LRESULT CALLBACK FixedBordersProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The default hit test runs first, and then its answer is rewritten.
  const LRESULT r = DefWindowProcA(hwnd, msg, wParam, lParam);
  // HTSIZE and the codes from HTMAXBUTTON through HTBORDER, which include the maximise button and
  // every sizing edge and corner, become HTNOWHERE.
  if (msg == WM_NCHITTEST && (r == HTSIZE || (r >= HTMAXBUTTON && r <= HTBORDER))) return HTNOWHERE;
  return r;
}

// A hit test that answers as Windows' own does for a minimised window: its icon is all caption.
LRESULT CALLBACK IconCaptionProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCHITTEST && IsIconic(hwnd)) return HTCAPTION;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// The window manager's frame follows the style at once, whatever changes it, and keeps it through
// a minimise; a user may resize and maximise only what the style and the hit test allow.
TEST_F(Windows, TheFrameFollowsTheStyleAtOnce) {
  using winshim::testing::GetNativeRequests;
  struct Case {
    DWORD style;
    bool framed, sizable, minimizable, maximizable;
  };
  // A sizable, minimisable frame without a maximise box.
  const DWORD game = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX;
  const Case cases[] = {
      {game, true, true, true, false},
      {WS_POPUP, false, false, false, false},
      {game | WS_MAXIMIZEBOX, true, true, true, true},
      {WS_CAPTION | WS_SYSMENU, true, false, false, false},
      {WS_POPUP | WS_THICKFRAME, false, true, false, false},
  };
  WNDCLASSA icon{};
  icon.lpfnWndProc = IconCaptionProc;
  icon.lpszClassName = "ShellIconCaption";
  RegisterClassA(&icon);
  // Created with the icon class, so while minimised its hit test reports caption everywhere and no
  // sizing edges.
  HWND w = CreateWindowExA(0, "ShellIconCaption", "framed", game, 0, 0, 480, 360, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(w);
  made_.push_back(w);
  ShowWindow(w, SW_SHOWNORMAL);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << std::hex << c.style);
    // WS_VISIBLE is kept in each style, so the window stays shown while only the frame bits
    // change.
    SetWindowLongA(w, GWL_STYLE, LONG(c.style | WS_VISIBLE));
    const auto r = GetNativeRequests(w);
    EXPECT_EQ(r.framed, c.framed);
    EXPECT_EQ(r.sizable, c.sizable);
    EXPECT_EQ(r.minimizable, c.minimizable);
    EXPECT_EQ(r.maximizable, c.maximizable);
    // Minimised, the window's rectangle and hit test are its icon's, not its frame's: the frame
    // stays as it was, and the window manager hears nothing of it.
    ShowWindow(w, SW_MINIMIZE);
    ASSERT_TRUE(IsIconic(w));
    // The frame-change count stays put across the minimise, even though the hit test now reports
    // only caption.
    EXPECT_EQ(GetNativeRequests(w).frameChanges, r.frameChanges) << "minimised";
    EXPECT_EQ(GetNativeRequests(w).sizable, c.sizable) << "minimised";
    ShowWindow(w, SW_RESTORE);
    EXPECT_EQ(GetNativeRequests(w).framed, c.framed) << "a minimise and restore keep the frame";
    EXPECT_EQ(GetNativeRequests(w).sizable, c.sizable) << "a minimise and restore keep the frame";
  }

  WNDCLASSA wc{};
  wc.lpfnWndProc = FixedBordersProc;
  wc.lpszClassName = "ShellFixedBorders";
  RegisterClassA(&wc);
  HWND fixed = CreateWindowExA(0, "ShellFixedBorders", "fixed", game | WS_MAXIMIZEBOX, 0, 0, 816, 638, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_TRUE(fixed);
  made_.push_back(fixed);
  EXPECT_TRUE(GetNativeRequests(fixed).framed);
  // The style allows sizing and maximising, but the hit test reports no sizing edge and no
  // maximise button, so neither is offered.
  EXPECT_FALSE(GetNativeRequests(fixed).sizable) << "its borders do not resize";
  EXPECT_FALSE(GetNativeRequests(fixed).maximizable);
}

struct HitCase {
  int x, y;  // relative to the outer top-left corner
  LRESULT expected;
};

class HitTests : public WindowTest, public ::testing::WithParamInterface<HitCase> {};

TEST_P(HitTests, DefaultHitTestNamesTheFrameParts) {
  HWND w = MakeTop(WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, false, 480, 360);
  // Moves the outer corner to 100,100, so each case's offset becomes a screen point.
  SetWindowPos(w, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  const HitCase& c = GetParam();
  // WM_NCHITTEST takes screen coordinates packed as two 16-bit words in lParam.
  LRESULT hit = SendMessageA(w, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(100 + c.x), static_cast<WORD>(100 + c.y)));
  EXPECT_EQ(hit, c.expected);
}

// Cases cover the four corners and four edges a pixel or two inside, caption buttons from right to
// left, the system menu, the caption, the client area and a point beyond the 480-wide window.
INSTANTIATE_TEST_SUITE_P(Frame, HitTests,
                         ::testing::Values(HitCase{1, 1, HTTOPLEFT}, HitCase{478, 1, HTTOPRIGHT},
                                           HitCase{1, 358, HTBOTTOMLEFT}, HitCase{478, 358, HTBOTTOMRIGHT},
                                           HitCase{1, 100, HTLEFT}, HitCase{478, 100, HTRIGHT},
                                           HitCase{200, 1, HTTOP}, HitCase{200, 358, HTBOTTOM},
                                           HitCase{200, 10, HTCAPTION}, HitCase{470, 10, HTCLOSE},
                                           HitCase{445, 10, HTMAXBUTTON}, HitCase{430, 10, HTMINBUTTON},
                                           HitCase{8, 10, HTSYSMENU}, HitCase{200, 200, HTCLIENT},
                                           HitCase{600, 200, HTNOWHERE}));

TEST_F(Windows, CloseDestroysByDefaultAndTitlesRoundTripInBothForms) {
  HWND w = MakeTop(WS_POPUP, true);
  // Set through the narrow form as UTF-8 bytes; the wide read returns five UTF-16 units.
  EXPECT_TRUE(SetWindowTextA(w, "Gr\xC3\xBC\xC3\x9F" "e"));
  char16_t wide[16];
  EXPECT_EQ(GetWindowTextW(w, wide, 16), 5);
  EXPECT_EQ(std::u16string(wide), u"Grüße");
  // Set through the wide form as a surrogate pair; the narrow read returns four UTF-8 bytes.
  EXPECT_TRUE(SetWindowTextW(w, u"\U0001F600"));
  char narrow[16];
  EXPECT_EQ(GetWindowTextA(w, narrow, 16), 4);
  EXPECT_STREQ(narrow, "\xF0\x9F\x98\x80");
  // Default handling of WM_CLOSE destroys the window, so it is gone when the send returns.
  SendMessageA(w, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(Windows, FindWindowFindsOurTopLevelWindowsByClass) {
  HWND w = MakeTop();
  // Class names match regardless of case; a null title matches any title, while a given title must
  // match.
  EXPECT_EQ(FindWindowA("shelltesta", nullptr), w);
  EXPECT_EQ(FindWindowA("ShellTestA", "Orvandel"), w);
  EXPECT_EQ(FindWindowA("ShellTestA", "Other"), nullptr);
  EXPECT_EQ(FindWindowA("NoSuchClass", nullptr), nullptr);
}

TEST_F(Windows, PaintIsReportedUntilValidated) {
  HWND w = MakeTop(WS_POPUP | WS_VISIBLE);
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_REMOVE));
  // Even with PM_REMOVE, WM_PAINT comes back as long as the window stays invalid.
  ASSERT_TRUE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_REMOVE));  // still there
  PAINTSTRUCT ps;
  ASSERT_NE(BeginPaint(w, &ps), nullptr);
  // The whole 480-wide client area was invalid; BeginPaint and EndPaint validate it, so no
  // WM_PAINT follows.
  EXPECT_EQ(ps.rcPaint.right, 480);
  EndPaint(w, &ps);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_PAINT, WM_PAINT, PM_REMOVE));
}

TEST_F(Windows, ClipboardRoundTripsUtf8TextAsBothFormats) {
  HWND w = MakeTop();
  const char* text = "caf\xC3\xA9 \xF0\x9F\x98\x80";
  ASSERT_TRUE(OpenClipboard(w));
  EmptyClipboard();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, std::strlen(text) + 1);
  std::memcpy(GlobalLock(h), text, std::strlen(text) + 1);
  GlobalUnlock(h);
  EXPECT_EQ(SetClipboardData(CF_TEXT, h), h);
  CloseClipboard();
  // Only CF_TEXT was set, yet CF_UNICODETEXT is made from it and offered as well.
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_TEXT));
  EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  ASSERT_TRUE(OpenClipboard(w));
  auto* wide = static_cast<const char16_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"café 😀");
  auto* bytes = static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT)));
  EXPECT_STREQ(bytes, text);
  CloseClipboard();
  // Once the clipboard is closed, reading its data returns null.
  EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr);  // closed
}

// Bytes on the clipboard that are not well-formed UTF-8 are left out of its Unicode text rather
// than decoded into some character ("/" from an overlong C0 AF); the byte form keeps them as they are.
TEST_F(Windows, ClipboardUnicodeTextLeavesOutBrokenUtf8) {
  HWND w = MakeTop();
  const char* const broken[] = {
      "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF",  // "/" overlong
      "\xED\xA0\x80",                                  // a surrogate
      "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80",      // past U+10FFFF
      "\xAF\x80",                                      // stray continuation bytes
      "\xE2\x82", "\xF0\x9F\x98",                      // cut short
  };
  for (const char* bad : broken) {
    // The broken sequence sits between "Ov" and "er", so leaving it out gives exactly "Over".
    const std::string text = std::string("Ov") + bad + "er";
    ASSERT_TRUE(OpenClipboard(w));
    // Emptied on each pass, so the previous case's text cannot answer.
    EmptyClipboard();
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    std::memcpy(GlobalLock(h), text.c_str(), text.size() + 1);
    GlobalUnlock(h);
    SetClipboardData(CF_TEXT, h);
    auto* wide = static_cast<const char16_t*>(GlobalLock(GetClipboardData(CF_UNICODETEXT)));
    ASSERT_NE(wide, nullptr);
    EXPECT_EQ(std::u16string(wide), u"Over") << testing::PrintToString(text);
    // The CF_TEXT form returns the bytes unchanged, broken sequence included.
    EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(GetClipboardData(CF_TEXT)))), text);
    CloseClipboard();
  }
}

TEST_F(Windows, MessageBoxesAreRecorded) {
  winshim::testing::ClearMessageBoxes();
  // The box is recorded rather than shown, and it answers IDOK.
  EXPECT_EQ(MessageBoxA(nullptr, "Exiting.", "Error", MB_OK | MB_ICONEXCLAMATION), IDOK);
  auto boxes = winshim::testing::GetMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Exiting.");
  EXPECT_EQ(boxes[0].caption, "Error");
  EXPECT_EQ(boxes[0].type, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

namespace {

namespace wt = winshim::testing;

HWND Fake(uintptr_t v) { return reinterpret_cast<HWND>(v); }

class ForeignWindows : public WindowTest {
 protected:
  void TearDown() override {
    // Removes each foreign window this fixture added before the base teardown runs.
    for (HWND h : fakes_) wt::RemoveForeignWindow(h);
    WindowTest::TearDown();
  }
  // Registers a foreign window under handle v and remembers it for TearDown.
  HWND AddFake(uintptr_t v, const wt::ForeignWindowInfo& info) {
    wt::AddForeignWindow(Fake(v), info);
    fakes_.push_back(Fake(v));
    return Fake(v);
  }
  std::vector<HWND> fakes_;
};

TEST_F(ForeignWindows, AChildOfAHostWindowSeesItsGeometryAndTalksToItInOrder) {
  // The info gives class name, client rectangle, client origin on screen and parent: a 1200 by 900
  // client area whose origin is at 50,60, with no parent.
  HWND host = AddFake(0x7000100, {"HostPage", RECT{0, 0, 1200, 900}, POINT{50, 60}, nullptr});
  ASSERT_TRUE(IsWindow(host));
  HWND game = CreateWindowExA(0, "ShellTestA", "Orvandel", WS_CHILD | WS_VISIBLE, 0, 0, 480, 360, host, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(game, nullptr);
  made_.push_back(game);
  EXPECT_EQ(GetParent(game), host);
  RECT hostClient;
  ASSERT_TRUE(GetClientRect(host, &hostClient));
  EXPECT_EQ(hostClient.right, 1200);
  POINT p{0, 0};
  ClientToScreen(game, &p);
  EXPECT_EQ(p.x, 50);
  EXPECT_EQ(p.y, 60);
  EXPECT_EQ(GetWindow(host, GW_CHILD), game);
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(PostMessageA(host, WM_USER, static_cast<WPARAM>(i), i * 2));
  // A send to a foreign window returns 0 at once and is recorded after the ten posts, so call
  // order is kept.
  EXPECT_EQ(SendMessageA(host, WM_USER + 2, 5, 6), 0);  // delivered without waiting
  auto got = wt::TakeForeignMessages(host);
  ASSERT_EQ(got.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(got[static_cast<size_t>(i)].wParam, static_cast<WPARAM>(i));
  EXPECT_EQ(got[10].msg, WM_USER + 2);
  wt::RemoveForeignWindow(host);
  EXPECT_FALSE(IsWindow(host));
  // Once removed, the handle names no window and posts to it fail.
  EXPECT_FALSE(PostMessageA(host, WM_USER, 0, 0));
}

TEST_F(ForeignWindows, TheFirstInstanceIsFoundByClassAndBroughtForward) {
  HWND first = AddFake(0x7000200, {"cgamesmygame~1marrow~1.exe_WNDCLASS", RECT{0, 0, 800, 600}, POINT{0, 0}, nullptr});
  ASSERT_EQ(FindWindowA("cgamesmygame~1marrow~1.exe_WNDCLASS", nullptr), first);
  // The foreground request goes into the same list as show commands, as the entry before
  // SW_SHOWNORMAL.
  EXPECT_TRUE(SetForegroundWindow(first));
  EXPECT_TRUE(ShowWindow(first, SW_SHOWNORMAL));
  EXPECT_EQ(wt::TakeForeignShowCommands(first), (std::vector<int>{-1, SW_SHOWNORMAL}));
}

TEST_F(ForeignWindows, WalkingUpFromAHostReachesItsTopWindow) {
  HWND top = AddFake(0x7000300, {"Browser", RECT{0, 0, 1000, 800}, POINT{0, 0}, nullptr});
  HWND page = AddFake(0x7000304, {"Page", RECT{0, 0, 900, 700}, POINT{10, 10}, top});
  EXPECT_EQ(GetParent(page), top);
  EXPECT_EQ(GetParent(top), nullptr);
  // GA_ROOT follows parents up to the top window, here one step above page.
  EXPECT_EQ(GetAncestor(page, GA_ROOT), top);
  ShowWindow(top, SW_MINIMIZE);
  EXPECT_EQ(wt::TakeForeignShowCommands(top), (std::vector<int>{SW_MINIMIZE}));
}

}  // namespace
