/*
 * Records every message sent to the test window classes in one process-wide log, and gives a
 * fixture that registers those classes once, creates windows from them and destroys them
 * afterwards. RecordingProc appends each message before default handling, LoggedMessages filters
 * the log, and Drain pumps the queue. SetUp empties the queue and the log so each test starts
 * clean. TearDown destroys the created windows, newest first, then pumps and discards what that
 * queued.
 */
#include "wintest.h"

namespace shelltest {

// A function-local static, built on first use and shared by every test in the process.
std::vector<Seen>& Log() {
  static std::vector<Seen> log;
  return log;
}

std::vector<UINT> LoggedMessages(UINT from, UINT to) {
  std::vector<UINT> out;
  for (const Seen& s : Log())
    if (s.msg >= from && s.msg <= to) out.push_back(s.msg);
  return out;
}

LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Log().push_back({hwnd, msg, wParam, lParam});
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

std::vector<MSG> Drain(HWND filter, bool dispatch) {
  std::vector<MSG> out;
  MSG m;
  while (PeekMessageA(&m, filter, 0, 0, PM_REMOVE)) {
    out.push_back(m);
    // WM_QUIT is returned but not translated or dispatched, since it names no window.
    if (m.message == WM_QUIT) continue;
    TranslateMessage(&m);
    if (dispatch) DispatchMessageA(&m);
  }
  return out;
}

void WindowTest::SetUp() {
  // The lambda runs once per process, and the result is true only if both registrations succeed.
  static bool registered = [] {
    WNDCLASSA a{};
    a.lpfnWndProc = RecordingProc;
    a.cbWndExtra = 4;
    a.lpszClassName = "ShellTestA";
    a.style = CS_HREDRAW | CS_VREDRAW;
    a.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    WNDCLASSW w{};
    w.lpfnWndProc = RecordingProc;
    w.cbWndExtra = 4;
    w.lpszClassName = u"ShellTestW";
    return RegisterClassA(&a) != 0 && RegisterClassW(&w) != 0;
  }();
  ASSERT_TRUE(registered);
  Drain();
  Log().clear();
}

void WindowTest::TearDown() {
  // Children are destroyed with their parent, so IsWindow skips handles that are already gone.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it)
    if (IsWindow(*it)) DestroyWindow(*it);
  ReleaseCapture();
  Drain();
  MSG m;
  // Removes whatever is still queued without dispatching it.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  Log().clear();
}

HWND WindowTest::MakeTop(DWORD style, bool unicode, int w, int h) {
  HWND hwnd = unicode ? CreateWindowExW(0, u"ShellTestW", u"Orvandel", style, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr)
                      : CreateWindowExA(0, "ShellTestA", "Orvandel", style, 0, 0, w, h, nullptr, nullptr, nullptr, nullptr);
  // Only windows that were created are recorded, so TearDown never handles null.
  if (hwnd) made_.push_back(hwnd);
  return hwnd;
}

HWND WindowTest::MakeChild(HWND parent, int x, int y, int w, int h) {
  HWND hwnd = CreateWindowExA(0, "ShellTestA", "child", WS_CHILD | WS_VISIBLE, x, y, w, h, parent, nullptr, nullptr,
                              nullptr);
  if (hwnd) made_.push_back(hwnd);
  return hwnd;
}

}  // namespace shelltest
