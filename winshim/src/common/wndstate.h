// Shared state of the window and message layer: the window table, classes and per-thread queues.
// One mutex guards it all; window procedures and backend pumps are always called without it.
#pragma once
#include "common/WindowBackend.h"
#include "winshim/winuser.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace winshim::win {

struct ClassInfo {
  std::string name;  // as registered (UTF-8)
  ATOM atom = 0;
  WNDPROC proc = nullptr;
  bool unicode = false;
  UINT style = 0;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH brush = nullptr;
};

struct Queue;

struct Window {
  HWND hwnd = nullptr;
  std::shared_ptr<ClassInfo> cls;
  WNDPROC proc = nullptr;
  bool unicode = false;
  DWORD style = 0;
  DWORD exStyle = 0;
  HWND parent = nullptr;  // for WS_CHILD: ours or a foreign window
  HWND owner = nullptr;
  bool parentForeign = false;
  // The last other program's window it was made in or moved into, kept after it leaves: its end
  // is news to the window (a game full screen outside its page still belongs to the page).
  HWND foreignHome = nullptr;
  bool native = true;  // has a backend window (message-only windows have none)
  LONG_PTR id = 0;
  HINSTANCE instance = nullptr;
  DWORD threadId = 0;
  std::shared_ptr<Queue> queue;
  RECT rect{};         // outer rectangle in the parent's client coordinates (screen for top level)
  RECT restoreRect{};  // before minimising
  std::vector<uint8_t> extra;
  int extraDeclared = 0;
  LONG_PTR userData = 0;
  std::string title;  // UTF-8
  bool visible = false;
  bool minimized = false;
  bool destroying = false;
  bool nativeGone = false;
  bool needsPaint = false;
  bool needsErase = false;
  RECT update{};
  uint64_t z = 0;  // larger is nearer the top
  // Top level: where the window system last said the client area really is, on the screen. A
  // window manager may put it elsewhere than asked, or keep another size.
  bool nativeKnown = false;
  RECT nativeClient{};
};

struct QueuedMessage {
  MSG msg{};
  std::u32string text;  // characters a key-down produces, for TranslateMessage
};

struct SentMessage {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result = 0;
  bool done = false;
  bool wait = true;
  std::shared_ptr<Queue> sender;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  UINT period;
  DWORD due;
  TIMERPROC proc;
};

struct Queue {
  Queue() = default;
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;
  DWORD threadId = 0;
  // Made when the owning thread first waits: an event counter that every arrival bumps, so that
  // one poll() can wait for the queue and the window system together.
  int wakeFd = -1;
  std::deque<QueuedMessage> posted;
  std::deque<QueuedMessage> input;
  std::deque<std::shared_ptr<SentMessage>> sent;
  bool quit = false;
  int quitCode = 0;
  std::vector<Timer> timers;
  std::condition_variable cv;
  MSG lastKey{};
  std::u32string lastKeyText;
  DWORD lastMessageTime = 0;
};

struct State {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<ClassInfo>> classes;  // key: lower-case name
  ATOM nextAtom = 0xC000;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows;
  std::unordered_map<DWORD, std::shared_ptr<Queue>> queues;
  uint64_t nextZ = 1;
  uintptr_t nextLocalHandle = 0x40000000;
  UINT_PTR nextThreadTimer = 0x7000;

  HWND active = nullptr;
  bool appActive = false;
  bool keyboard = false;  // a window of ours has the keyboard (also one inside another program's)
  HWND focus = nullptr;
  HWND toldKeyboard = nullptr;  // the window of another program inside ours told it has the keyboard
  HWND capture = nullptr;
  DWORD activatedAt = 0;
  bool clickSinceActivation = true;

  uint8_t asyncKeys[256] = {};
  uint8_t syncKeys[256] = {};
  POINT cursor{};
  HWND mouseWindow = nullptr;
  // An emulated display mode shown scaled in this window: its pointer positions are mode pixels.
  HWND modeWindow = nullptr;
  int modeWidth = 0, modeHeight = 0;

  HWND hoverHwnd = nullptr;
  DWORD hoverTime = 400;
  DWORD hoverStart = 0;
  POINT hoverPos{};
  HWND leaveHwnd = nullptr;

  HCURSOR currentCursor = nullptr;
  int showCursorCount = 0;
};

State& S();
std::string Lower(const std::string& s);

// Under S().mu:
std::shared_ptr<Window> FindLocked(HWND hwnd);
std::shared_ptr<Queue> QueueLocked(DWORD threadId, bool create);
void PostLocked(const std::shared_ptr<Queue>& q, const MSG& msg, bool input, std::u32string text = {});
// Something arrived for the queue's thread: wakes it from any wait.
void WakeLocked(Queue& q);

// Without the lock:
std::shared_ptr<Window> Find(HWND hwnd);
std::shared_ptr<Queue> OwnQueue();
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
// Like Send, but never waits for another thread (the message is queued for it).
void Notify(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool input, std::u32string text = {});
void ProcessSent();

// Geometry helpers.
RECT Insets(DWORD style, DWORD exStyle);  // left, top, right, bottom thickness of the frame
RECT ClientRectOf(const Window& w);       // in the parent's client coordinates
bool ClientOrigin(HWND hwnd, POINT* origin);  // client origin on the screen
// Under S().mu: the window of an emulated mode is the emulated screen, wherever the window manager
// put it: its client area starts at the screen's origin.
bool IsModeScreenLocked(HWND hwnd, const Window& w);
HWND TopLevelOf(HWND hwnd);  // our topmost ancestor below any foreign window
void InvalidateWhole(HWND hwnd);
bool IsChildLocked(HWND parent, HWND hwnd);

// Activation and focus.
void Activate(HWND topLevel, WORD how);
void FocusWindow(HWND hwnd);  // hwnd: ours, or another program's inside one of ours
// hwnd is top or lies inside it, through windows of this program or of others.
bool ContainsWindow(HWND top, HWND hwnd);
void ClearCapture(HWND newOwner);
// The program's cursor over the window, or the desktop's where the program shows none of its own.
void ApplyCursorOver(HWND hwnd);

void DestroyTree(HWND hwnd);
// Under S().mu: no window of the same level (siblings, or top-level windows of its band) lies above it.
bool OnTopLocked(const Window& w);
// Tells the window system the frame a top-level window's style asks for.
void ApplyNativeFrame(HWND hwnd);
bool SetWindowPosInternal(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags, bool stateChange);

// Entry points for the backends.
// A key of the keyboard: its virtual key, whether it is an extended key, and its scan code.
struct NativeKeyId {
  UINT vk;
  bool extended;
  UINT scan;
};
// A key went down (with the characters it typed) or up.
void NativeKey(HWND target, UINT vk, bool down, std::u32string text, bool extended, UINT scan);
// The keys the keyboard holds down, read as one of the program's windows got the keyboard: they
// become the key state (the keys the program saw go down may have been released elsewhere).
void NativeKeysDown(const std::vector<NativeKeyId>& held);
// Under S().mu: no key of the keyboard is down for the program.
void ReleaseKeysLocked();
// One of the program's windows got the keyboard or lost it (activation aside). A window inside
// another program's hears of it from that program alone (fromHost). afresh: the keys held may have
// changed unseen (a grab of the keyboard ended), and are read back.
void NativeKeyboard(HWND hwnd, bool has, bool fromHost = false, bool afresh = false);
// Another program's window inside ours (child) asks for the keyboard.
void NativeKeyboardRequest(HWND child);
void NativeMouse(HWND hwnd, UINT msg, int x, int y, WORD extraHigh);
void NativeMouseLeave(HWND hwnd);
// The display's emulated mode (null window: none, or not shown in an exclusive window).
void SetPointerMode(HWND window, int modeWidth, int modeHeight);
void NativeActivate(HWND hwnd, bool active);
void NativeExpose(HWND hwnd, const RECT* rect);
void NativeConfigure(HWND hwnd, const RECT& clientScreen);
void NativeClose(HWND hwnd);
void NativeDestroyed(HWND hwnd);
// Another program's window that one of ours was made in or moved into was destroyed: the threads
// of the windows that lived in it are woken (a WM_NULL is posted to each) to find it gone.
void NativeForeignDestroyed(HWND foreign);
void NativeMinimize(HWND hwnd, bool minimized);
void NativePost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
bool IsOurs(HWND hwnd);

// UTF conversions (lone surrogates become U+FFFD). From UTF-8, what is not well-formed (overlong
// forms, surrogates, code points past U+10FFFF, cut or stray bytes) becomes U+FFFD, one for each
// broken piece, or is left out with dropBad.
std::u16string Utf8To16(const std::string& s, bool dropBad = false);
std::u32string Utf8To32(const std::string& s, bool dropBad = false);
std::string Utf16To8(const std::u16string& s);
std::string Utf16To8(const char16_t* s);
void AppendUtf8(std::string& out, char32_t cp);
void AppendUtf16(std::u16string& out, char32_t cp);

}  // namespace winshim::win
