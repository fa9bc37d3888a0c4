// Per-thread message queues: posting, sending, peeking, translating, dispatching, timers.
// Retrieval order follows Win32: sent messages are delivered first, then posted messages, then
// input, then the quit request, then WM_PAINT, then WM_TIMER.
#include "common/wndstate.h"
#include "winshim/kernel.h"
#include "winshim/process.h"
#include "winshim/testing.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>

namespace winshim::win {

// Windows, queues, the cursor, hover state and both key tables all live in this one object; the
// code below reads and changes them while holding its mu.
State& S() {
  static State* state = new State;  // lives until process end: threads may still post at exit
  return *state;
}

// Lowercases ASCII A–Z only; every other byte, including each byte of a UTF-8 sequence, is copied
// unchanged.
std::string Lower(const std::string& s) {
  std::string out = s;
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The caller must hold S().mu. Returns nullptr for a handle that is not in the table; the
// shared_ptr keeps the Window alive after the lock is released.
std::shared_ptr<Window> FindLocked(HWND hwnd) {
  auto it = S().windows.find(hwnd);
  return it == S().windows.end() ? nullptr : it->second;
}

// Takes S().mu itself, so it must never be called with the lock already held: std::mutex is not
// recursive.
std::shared_ptr<Window> Find(HWND hwnd) {
  std::lock_guard<std::mutex> lock(S().mu);
  return FindLocked(hwnd);
}

bool IsOurs(HWND hwnd) { return Find(hwnd) != nullptr; }

// The caller must hold S().mu. With create set, a thread gets its queue on first use. Without it,
// a missing queue comes back as nullptr, which PostThreadMessageA reports as an error and
// ProcessSent treats as nothing to do.
std::shared_ptr<Queue> QueueLocked(DWORD threadId, bool create) {
  auto it = S().queues.find(threadId);
  if (it != S().queues.end()) return it->second;
  if (!create) return nullptr;
  auto q = std::make_shared<Queue>();
  q->threadId = threadId;
  S().queues.emplace(threadId, q);
  return q;
}

std::shared_ptr<Queue> OwnQueue() {
  std::lock_guard<std::mutex> lock(S().mu);
  return QueueLocked(GetCurrentThreadId(), true);
}

// wakeFd is opened lazily by WaitForInput, so it stays -1 for a thread that never waited.
Queue::~Queue() {
  if (wakeFd >= 0) close(wakeFd);
}

// There are two kinds of sleeper. A thread inside Send waits on cv, and a thread inside
// WaitForInput sleeps in the backend on wakeFd. Each wake signals both.
void WakeLocked(Queue& q) {
  q.cv.notify_all();
  if (q.wakeFd >= 0) {
    const uint64_t one = 1;
    // The eventfd is non-blocking, so a write to a saturated counter fails instead of blocking,
    // and the counter is still nonzero and readable.
    [[maybe_unused]] const ssize_t n = write(q.wakeFd, &one, sizeof one);  // a full counter wakes anyway
  }
}

// input picks the deque that PeekImpl scans after the posted one. text carries characters supplied
// with a key message, which TranslateMessage later reuses.
void PostLocked(const std::shared_ptr<Queue>& q, const MSG& msg, bool input, std::u32string text) {
  QueuedMessage qm;
  qm.msg = msg;
  qm.text = std::move(text);
  (input ? q->input : q->posted).push_back(std::move(qm));
  WakeLocked(*q);
}

namespace {

// Reads S().cursor, so callers hold S().mu. Every message is stamped with the current tick count
// and cursor position.
MSG MakeMsg(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = msg;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = GetTickCount();
  m.pt = S().cursor;
  return m;
}

// Window procedure calls made on this thread. A look at the queue may itself deliver messages (the
// window system's events handled in place, messages sent from other threads answered); a wait for
// messages that saw this change has had its message, as a sent message ends a Windows wait.
thread_local unsigned tProcCalls = 0;

// tProcCalls lets MsgWaitForMultipleObjects notice deliveries made during a peek. proc and unicode
// are copied under the lock and the procedure runs unlocked, so it may post or send in turn. A
// null proc falls back to the default procedure for the window's character set.
LRESULT CallProc(const std::shared_ptr<Window>& w, UINT msg, WPARAM wParam, LPARAM lParam) {
  ++tProcCalls;
  WNDPROC proc;
  bool unicode;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    proc = w->proc;
    unicode = w->unicode;
  }
  if (!proc) return unicode ? DefWindowProcW(w->hwnd, msg, wParam, lParam) : DefWindowProcA(w->hwnd, msg, wParam, lParam);
  return proc(w->hwnd, msg, wParam, lParam);
}

// A filter of -1 accepts only messages without a window. Any other non-null filter accepts that
// window and its children. lo == hi == 0 means every message; otherwise the range is inclusive at
// both ends.
bool Matches(const MSG& m, HWND filter, UINT lo, UINT hi) {
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) {
    if (m.hwnd) return false;
  } else if (filter && m.hwnd != filter && !IsChildLocked(filter, m.hwnd)) {
    return false;
  }
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// Bit 0x80 marks a key as down, and bit 1 toggles on each fresh press. For example, a key at 0x00
// pressed becomes 0x81. An autorepeat keydown leaves it at 0x81, and the keyup gives 0x01. Mouse
// messages rebuild the three button states from the MK_ flags in wParam; the wheel message is left
// out.
void UpdateSyncState(const MSG& m) {
  State& s = S();
  if (m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN) {
    uint8_t vk = static_cast<uint8_t>(m.wParam);
    if (!(s.syncKeys[vk] & 0x80)) s.syncKeys[vk] ^= 1;
    s.syncKeys[vk] |= 0x80;
  } else if (m.message == WM_KEYUP || m.message == WM_SYSKEYUP) {
    s.syncKeys[static_cast<uint8_t>(m.wParam)] &= 0x7F;
  } else if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST && m.message != WM_MOUSEWHEEL) {
    WORD f = LOWORD(m.wParam);
    auto set = [&](UINT vk, bool on) { s.syncKeys[vk] = on ? (s.syncKeys[vk] | 0x80) : (s.syncKeys[vk] & 0x7F); };
    set(VK_LBUTTON, f & MK_LBUTTON);
    set(VK_RBUTTON, f & MK_RBUTTON);
    set(VK_MBUTTON, f & MK_MBUTTON);
  }
}

// The caller must hold S().mu. Turns an armed hover request into a single WM_MOUSEHOVER once
// hoverTime ms have passed since hoverStart, but only on the thread that owns the window. A
// vanished window just disarms the request.
void CheckHoverLocked(const std::shared_ptr<Queue>& q) {
  State& s = S();
  if (!s.hoverHwnd) return;
  auto w = FindLocked(s.hoverHwnd);
  if (!w) {
    s.hoverHwnd = nullptr;
    return;
  }
  if (w->threadId != q->threadId) return;
  DWORD now = GetTickCount();
  // Unsigned subtraction keeps this right across tick-count wraparound.
  if (now - s.hoverStart < s.hoverTime) return;
  POINT p = s.cursor;
  POINT origin{};
  HWND target = s.hoverHwnd;
  s.hoverHwnd = nullptr;  // one notice per request
  // ClientOrigin takes the lock itself; compute from the window chain here instead.
  RECT rc = ClientRectOf(*w);
  origin.x = rc.left;
  origin.y = rc.top;
  // Adds client-rect offsets up the chain of WS_CHILD parents, stopping at the first window that
  // is not a child or is no longer in the table.
  for (HWND p2 = (w->style & WS_CHILD) ? w->parent : nullptr; p2;) {
    auto pw = FindLocked(p2);
    if (!pw) break;
    RECT prc = ClientRectOf(*pw);
    origin.x += prc.left;
    origin.y += prc.top;
    p2 = (pw->style & WS_CHILD) ? pw->parent : nullptr;
  }
  // Button and modifier flags come from the async key table, not from the state built while
  // retrieving messages.
  WPARAM flags = 0;
  if (s.asyncKeys[VK_LBUTTON] & 0x80) flags |= MK_LBUTTON;
  if (s.asyncKeys[VK_RBUTTON] & 0x80) flags |= MK_RBUTTON;
  if (s.asyncKeys[VK_SHIFT] & 0x80) flags |= MK_SHIFT;
  if (s.asyncKeys[VK_CONTROL] & 0x80) flags |= MK_CONTROL;
  // The point is the cursor relative to the client origin, each coordinate truncated to 16 bits by
  // MAKELPARAM. The notice goes to the input deque.
  PostLocked(q, MakeMsg(target, WM_MOUSEHOVER, flags,
                        MAKELPARAM(static_cast<WORD>(p.x - origin.x), static_cast<WORD>(p.y - origin.y))),
             true);
}

// Sent messages are delivered before the lock is taken, because ProcessSent and CallProc lock on
// their own. Only then are the queues searched, in the order the file's header gives.
bool PeekImpl(MSG* out, HWND filter, UINT lo, UINT hi, UINT flags) {
  Backend().Pump();
  ProcessSent();
  bool remove = flags & PM_REMOVE;
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueLocked(GetCurrentThreadId(), true);
  CheckHoverLocked(q);
  for (auto* dq : {&q->posted, &q->input}) {
    for (auto it = dq->begin(); it != dq->end(); ++it) {
      if (!Matches(it->msg, filter, lo, hi)) continue;
      *out = it->msg;
      if (remove) {
        // Key-state tracking advances only when an input message is actually removed, so peeking
        // without removal leaves the tables unchanged.
        if (dq == &q->input) UpdateSyncState(it->msg);
        if (it->msg.message == WM_KEYDOWN || it->msg.message == WM_SYSKEYDOWN) {
          // The last removed keydown and its text are kept so TranslateMessage can recognise the
          // same message and reuse its characters.
          q->lastKey = it->msg;
          q->lastKeyText = it->text;
        }
        dq->erase(it);
      }
      q->lastMessageTime = out->time;
      return true;
    }
  }
  // The quit request is seen only when no posted or input message matched. PM_REMOVE clears the
  // flag, so it is reported once.
  if (q->quit && ((lo == 0 && hi == 0) || (WM_QUIT >= lo && WM_QUIT <= hi))) {
    *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(q->quitCode), 0);
    if (remove) q->quit = false;
    return true;
  }
  if ((lo == 0 && hi == 0) || (WM_PAINT >= lo && WM_PAINT <= hi)) {
    std::shared_ptr<Window> best;
    for (auto& [h, w] : S().windows) {
      if (w->threadId != q->threadId || !w->needsPaint || !w->visible || w->destroying) continue;
      if (filter && filter != w->hwnd && !IsChildLocked(filter, w->hwnd)) continue;
      // Of all windows needing paint, the one with the highest z wins.
      if (!best || w->z > best->z) best = w;
    }
    if (best) {
      *out = MakeMsg(best->hwnd, WM_PAINT, 0, 0);
      return true;  // stays until the window is validated
    }
  }
  if ((lo == 0 && hi == 0) || (WM_TIMER >= lo && WM_TIMER <= hi)) {
    DWORD now = GetTickCount();
    for (Timer& t : q->timers) {
      // The signed difference tolerates wraparound. For example, with due = 0xFFFFFFF0 and now =
      // 0x10, the difference is +0x20, so the timer fires.
      if (static_cast<int32_t>(now - t.due) < 0) continue;
      MSG m = MakeMsg(t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc));
      if (!Matches(m, filter, lo, hi)) continue;
      *out = m;
      // The timer is rescheduled only on removal, so a peek without PM_REMOVE returns the same due
      // timer again.
      if (remove) t.due = now + t.period;  // a late timer fires once, it does not catch up
      return true;
    }
  }
  return false;
}

// Set by tests (under S().mu): told when a thread is about to block in WaitForInput.
std::function<void()> gWaitObserver;

// Waits at most ms for something to arrive in this thread's queue or from the backend, or for
// one of its timers or its hover notice to fall due. Sleeps in the kernel: nothing polls.
void WaitForInput(int ms) {
  // wakeFd and observer are captured under the lock and used after it is released, so the sleep
  // and the observer call happen unlocked.
  int wakeFd = -1;
  std::function<void()> observer;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto q = QueueLocked(GetCurrentThreadId(), true);
    // If eventfd fails, the descriptor stays -1 and the wait below falls back to short naps.
    // Non-blocking mode means reading a zero counter returns at once.
    if (q->wakeFd < 0) q->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (q->wakeFd >= 0) {
      // Drained before looking, so anything that arrives after the look wakes the poll below.
      uint64_t count = 0;
      [[maybe_unused]] const ssize_t n = read(q->wakeFd, &count, sizeof count);
    }
    // Anything already queued means the caller should look again, so there is no sleep.
    if (!q->posted.empty() || !q->input.empty() || !q->sent.empty() || q->quit) return;
    const DWORD now = GetTickCount();
    // Shortens the sleep to the earliest deadline, with overdue deadlines counting as zero. For
    // example, ms = INT_MAX and a timer due in 30 ms gives ms = 30.
    auto until = [&](DWORD due) {
      const int32_t left = static_cast<int32_t>(due - now);
      ms = std::min(ms, std::max(left, 0));
    };
    for (const Timer& t : q->timers) until(t.due);
    if (S().hoverHwnd)
      if (auto w = FindLocked(S().hoverHwnd); w && w->threadId == q->threadId) until(S().hoverStart + S().hoverTime);
    // A visible window that needs paint will yield WM_PAINT at the next peek, so there is no
    // sleep.
    for (auto& [h, w] : S().windows)
      if (w->threadId == q->threadId && w->needsPaint && w->visible && !w->destroying) return;
    wakeFd = q->wakeFd;
    observer = gWaitObserver;
  }
  // Also covers a deadline that is already overdue: the caller loops straight back to peek.
  if (ms <= 0) return;
  if (observer) observer();
  if (wakeFd < 0) ms = std::min(ms, 5);  // no event counter: short naps instead
  Backend().WaitNative(ms, wakeFd);
}

}  // namespace

// Takes one message at a time under the lock and calls the procedure unlocked. A window destroyed
// in the meantime answers 0. Messages from Notify have no sender, so nobody is woken for them.
void ProcessSent() {
  for (;;) {
    std::shared_ptr<SentMessage> sm;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      auto q = QueueLocked(GetCurrentThreadId(), false);
      if (!q || q->sent.empty()) return;
      sm = q->sent.front();
      q->sent.pop_front();
    }
    auto w = Find(sm->hwnd);
    LRESULT r = w ? CallProc(w, sm->msg, sm->wParam, sm->lParam) : 0;
    std::lock_guard<std::mutex> lock(S().mu);
    sm->result = r;
    sm->done = true;
    if (sm->sender) WakeLocked(*sm->sender);
  }
}

// A window owned by the calling thread gets a direct call. Otherwise the message is queued on the
// owner's sent deque and this thread waits for the answer.
LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) {
    if (hwnd && Backend().IsForeignWindow(hwnd)) {
      // Another process's window: delivered in order, without waiting for an answer.
      Backend().PostForeign(hwnd, msg, wParam, lParam);
      return 0;
    }
    SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
    return 0;
  }
  DWORD self = GetCurrentThreadId();
  if (w->threadId == self) return CallProc(w, msg, wParam, lParam);
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  std::shared_ptr<Queue> own;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    own = QueueLocked(self, true);
    sm->sender = own;
    w->queue->sent.push_back(sm);
    WakeLocked(*w->queue);
  }
  for (;;) {
    // If the target sends back to this thread while it waits, that message is answered here, so
    // neither thread waits on the other forever.
    ProcessSent();  // a thread waiting for an answer still answers messages sent to it
    std::unique_lock<std::mutex> lock(S().mu);
    if (sm->done) return sm->result;
    // If the window disappears before answering, the call ends with 0 rather than waiting forever.
    if (!FindLocked(hwnd)) return 0;
    // The 5 ms timeout bounds each wait, so a destroyed window is noticed even though no wake
    // arrives.
    own->cv.wait_for(lock, std::chrono::milliseconds(5));
    if (sm->done) return sm->result;
  }
}

// Like Send but without an answer. For another thread, the message goes on its sent deque with
// wait cleared and the caller returns at once. Unknown windows are silently ignored.
void Notify(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto w = Find(hwnd);
  if (!w) return;
  if (w->threadId == GetCurrentThreadId()) {
    CallProc(w, msg, wParam, lParam);
    return;
  }
  auto sm = std::make_shared<SentMessage>();
  sm->hwnd = hwnd;
  sm->msg = msg;
  sm->wParam = wParam;
  sm->lParam = lParam;
  sm->wait = false;
  std::lock_guard<std::mutex> lock(S().mu);
  w->queue->sent.push_back(sm);
  WakeLocked(*w->queue);
}

// A null hwnd posts a thread message to the caller's own queue. The lock is released before the
// backend is asked about foreign windows.
bool Post(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, bool input, std::u32string text) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    if (!hwnd) {
      PostLocked(QueueLocked(GetCurrentThreadId(), true), MakeMsg(nullptr, msg, wParam, lParam), input,
                 std::move(text));
      return true;
    }
    if (auto w = FindLocked(hwnd)) {
      PostLocked(w->queue, MakeMsg(hwnd, msg, wParam, lParam), input, std::move(text));
      return true;
    }
  }
  if (Backend().IsForeignWindow(hwnd)) return Backend().PostForeign(hwnd, msg, wParam, lParam);
  SetLastError(1400);  // ERROR_INVALID_WINDOW_HANDLE
  return false;
}

// Entry point for the backend: always posts to the posted deque, never the input deque, and
// without text.
void NativePost(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { Post(hwnd, msg, wParam, lParam, false); }

void NativeForeignDestroyed(HWND foreign) {
  std::lock_guard<std::mutex> lock(S().mu);
  // A thread asleep until its next message looks again, and asks IsWindow. A record of the window
  // as gone would outlive it: the server gives its handle to other programs' windows later.
  for (auto& [h, w] : S().windows) {
    // Every local window whose foreignHome is the destroyed window loses that link. Only windows
    // not already being destroyed are woken with WM_NULL.
    if (w->foreignHome != foreign) continue;
    w->foreignHome = nullptr;
    if (!w->destroying) PostLocked(w->queue, MakeMsg(h, WM_NULL, 0, 0), false);
  }
}

}  // namespace winshim::win

using namespace winshim::win;

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (hwnd == reinterpret_cast<HWND>(static_cast<uintptr_t>(0xFFFF))) {
    SetLastError(ERROR_NOT_SUPPORTED);  // no broadcasts
    return FALSE;
  }
  return Post(hwnd, msg, wParam, lParam, false) ? TRUE : FALSE;
}
// No text conversion is involved, so the wide entry point shares the narrow one.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return PostMessageA(hwnd, msg, wParam, lParam); }

// Only a thread that already has a queue can receive; no queue is created on its behalf.
BOOL PostThreadMessageA(DWORD threadId, UINT msg, WPARAM wParam, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueLocked(threadId, false);
  if (!q) {
    SetLastError(1444);  // ERROR_INVALID_THREAD_ID
    return FALSE;
  }
  PostLocked(q, MakeMsg(nullptr, msg, wParam, lParam), false);
  return TRUE;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return Send(hwnd, msg, wParam, lParam); }
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return Send(hwnd, msg, wParam, lParam); }

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT flags) {
  if (!msg) return FALSE;
  return PeekImpl(msg, hwnd, lo, hi, flags) ? TRUE : FALSE;
}
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT flags) { return PeekMessageA(msg, hwnd, lo, hi, flags); }

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
  // -1 is the error result for a null MSG pointer, distinct from FALSE for WM_QUIT.
  if (!msg) return -1;
  for (;;) {
    if (PeekImpl(msg, hwnd, lo, hi, PM_REMOVE)) return msg->message == WM_QUIT ? FALSE : TRUE;
    WaitForInput(INT_MAX);
  }
}
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT lo, UINT hi) { return GetMessageA(msg, hwnd, lo, hi); }

// Returns once anything is retrievable and leaves it in the queue.
BOOL WaitMessage() {
  MSG m;
  while (!PeekImpl(&m, nullptr, 0, 0, PM_NOREMOVE)) WaitForInput(INT_MAX);
  return TRUE;
}

// The unnamed wait-all argument is not read. Handles are polled with a zero timeout and the lowest
// signalled index wins. Any nonzero wakeMask counts any queued message as a wake, and that is
// reported as WAIT_OBJECT_0 + count.
DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL, DWORD milliseconds, DWORD wakeMask) {
  if (count > 0 && !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (count == 0 && wakeMask == 0) {
    // Nothing can end the wait early: a plain sleep.
    if (milliseconds == INFINITE) for (;;) Sleep(INFINITE);
    Sleep(milliseconds);
    return WAIT_TIMEOUT;
  }
  auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (DWORD i = 0; i < count; ++i)
      if (WaitForSingleObject(handles[i], 0) == WAIT_OBJECT_0) return WAIT_OBJECT_0 + i;
    if (wakeMask) {
      {
        // A message sent from another thread ends the wait; the next look at the queue answers it.
        std::lock_guard<std::mutex> lock(S().mu);
        if (!QueueLocked(GetCurrentThreadId(), true)->sent.empty()) return WAIT_OBJECT_0 + count;
      }
      // A peek may deliver messages in place; if it did, the wait counts as ended even when
      // nothing is left to retrieve.
      const unsigned calls = tProcCalls;
      MSG m;
      if (PeekImpl(&m, nullptr, 0, 0, PM_NOREMOVE) || tProcCalls != calls) return WAIT_OBJECT_0 + count;
    }
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (milliseconds != INFINITE && elapsed.count() >= static_cast<long long>(milliseconds)) return WAIT_TIMEOUT;
    // For example, with milliseconds = 100 and 40 elapsed, left is 60. With handles it is cut to 5
    // so they are polled again soon.
    long long left = milliseconds == INFINITE ? INT_MAX : static_cast<long long>(milliseconds) - elapsed.count();
    // Kernel objects cannot join the wait: with handles, look at them every few milliseconds.
    if (count > 0) left = std::min<long long>(left, 5);
    WaitForInput(static_cast<int>(std::min<long long>(left, INT_MAX)));
  }
}

// Holds the time of the last message PeekImpl took from the posted or input deque; quit, paint and
// timer messages leave it unchanged.
DWORD GetMessageTime() {
  std::lock_guard<std::mutex> lock(S().mu);
  return QueueLocked(GetCurrentThreadId(), true)->lastMessageTime;
}

// Only one quit request is held; a second call before it is retrieved replaces the exit code.
void PostQuitMessage(int exitCode) {
  std::lock_guard<std::mutex> lock(S().mu);
  auto q = QueueLocked(GetCurrentThreadId(), true);
  q->quit = true;
  q->quitCode = exitCode;
  WakeLocked(*q);
}

namespace {

// Characters a key gives when the backend did not say (messages made by the program itself).
char32_t FallbackChar(UINT vk) {
  // Reads the key state built while retrieving messages, so modifiers reflect input already taken
  // from the queue.
  State& s = S();
  bool shift = s.syncKeys[VK_SHIFT] & 0x80;
  bool ctrl = s.syncKeys[VK_CONTROL] & 0x80;
  bool caps = s.syncKeys[VK_CAPITAL] & 1;
  if (vk >= 'A' && vk <= 'Z') {
    // Ctrl with a letter gives the control code, e.g. Ctrl+C gives 'C' - 'A' + 1 = 3.
    if (ctrl) return vk - 'A' + 1;
    // Uppercase when exactly one of Shift and Caps Lock applies, lowercase when neither or both
    // do.
    return (shift != caps) ? vk : vk - 'A' + 'a';
  }
  // Shifted digits give no character.
  if (vk >= '0' && vk <= '9' && !shift) return vk;
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) return '0' + (vk - VK_NUMPAD0);
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_BACK: return 8;
    case VK_TAB: return '\t';
    case VK_ESCAPE: return 27;
    default: return 0;
  }
}

}  // namespace

// Key-up messages are accepted but produce nothing, and a keydown with no known character still
// returns TRUE.
BOOL TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  UINT m = msg->message;
  if (m == WM_KEYUP || m == WM_SYSKEYUP) return TRUE;
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN) return FALSE;
  std::u32string text;
  bool unicode = true;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    auto q = QueueLocked(GetCurrentThreadId(), true);
    const MSG& k = q->lastKey;
    // Saved text is reused only when every field, including the time, equals the last removed
    // keydown; otherwise the fallback character is used.
    if (k.hwnd == msg->hwnd && k.message == m && k.wParam == msg->wParam && k.lParam == msg->lParam &&
        k.time == msg->time) {
      text = q->lastKeyText;
    } else if (char32_t c = FallbackChar(static_cast<UINT>(msg->wParam))) {
      text = c;
    }
    if (auto w = FindLocked(msg->hwnd)) unicode = w->unicode;
  }
  UINT charMsg = (m == WM_SYSKEYDOWN) ? WM_SYSCHAR : WM_CHAR;
  for (char32_t c : text) {
    if (unicode) {
      std::u16string units;
      AppendUtf16(units, c);
      // Posts one character message per UTF-16 unit, so a character above U+FFFF reaches a Unicode
      // window as two messages, a surrogate pair. The key's lParam is copied to each.
      for (char16_t u : units) Post(msg->hwnd, charMsg, u, msg->lParam, false);
    } else {
      std::string bytes;  // the byte code page is UTF-8
      AppendUtf8(bytes, c);
      // A window that is not Unicode gets one message per UTF-8 byte, for example four for a
      // character above U+FFFF.
      for (unsigned char b : bytes) Post(msg->hwnd, charMsg, b, msg->lParam, false);
    }
  }
  return TRUE;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  // A timer carrying a callback runs it directly with the current tick count, and the window
  // procedure is not called.
  if (msg->message == WM_TIMER && msg->lParam) {
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  // Thread messages have no procedure to go to and are dropped with result 0.
  if (!msg->hwnd) return 0;
  auto w = Find(msg->hwnd);
  if (!w) {
    SetLastError(1400);
    return 0;
  }
  return CallProc(w, msg->message, msg->wParam, msg->lParam);
}
LRESULT DispatchMessageW(const MSG* msg) { return DispatchMessageA(msg); }

// Window timers may only be set by the owning thread. Thread timers ignore the caller's id and
// take the next number from nextThreadTimer. A timer with the same window and id is rescheduled in
// place rather than duplicated.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  std::lock_guard<std::mutex> lock(S().mu);
  std::shared_ptr<Queue> q;
  if (hwnd) {
    auto w = FindLocked(hwnd);
    if (!w || w->threadId != GetCurrentThreadId()) {
      SetLastError(1400);
      return 0;
    }
    q = w->queue;
  } else {
    q = QueueLocked(GetCurrentThreadId(), true);
    id = S().nextThreadTimer++;
  }
  // Also turns a zero period into 10 ms.
  if (elapse < 10) elapse = 10;  // the system's minimum period
  DWORD due = GetTickCount() + elapse;
  for (Timer& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id) {
      t.period = elapse;
      t.due = due;
      t.proc = proc;
      return hwnd ? 1 : id;
    }
  }
  q->timers.push_back(Timer{hwnd, id, elapse, due, proc});
  return hwnd ? 1 : id;
}

// Searches every thread's queue, not only the caller's, and removes the first timer whose window
// and id match.
BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard<std::mutex> lock(S().mu);
  for (auto& [tid, q] : S().queues) {
    auto it = std::find_if(q->timers.begin(), q->timers.end(),
                           [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
    if (it != q->timers.end()) {
      q->timers.erase(it);
      return TRUE;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

namespace winshim::testing {

// Stored under S().mu; WaitForInput copies it under the same lock and runs it after unlocking,
// just before it sleeps.
void SetMessageWaitObserver(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(winshim::win::S().mu);
  winshim::win::gWaitObserver = std::move(observer);
}

}  // namespace winshim::testing
