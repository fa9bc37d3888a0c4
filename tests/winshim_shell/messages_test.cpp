// Message queues: order, posting, sending, peeking, quitting, translating and timers.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "winshim/testing.h"
#include "wintest.h"

using namespace shelltest;

namespace {

// Reduces retrieved messages to their identifiers, so a whole sequence can be compared with one
// EXPECT_EQ; wParam, lParam and hwnd are dropped.
std::vector<UINT> Messages(const std::vector<MSG>& msgs) {
  std::vector<UINT> out;
  for (const MSG& m : msgs) out.push_back(m.message);
  return out;
}

class Queues : public WindowTest {};

TEST_F(Queues, PostedMessagesComeBackInOrderAndAreNeverCoalesced) {
  HWND w = MakeTop();
  // Each message carries its index in wParam and the negated index in lParam, so message 7 comes
  // back as (7, -7). Any merging or reordering of the fifty identical identifiers then shows up as
  // a mismatch.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(PostMessageA(w, WM_USER, static_cast<WPARAM>(i), -i));
  std::vector<MSG> got = Drain(w);
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(got[static_cast<size_t>(i)].message, WM_USER);
    EXPECT_EQ(got[static_cast<size_t>(i)].wParam, static_cast<WPARAM>(i));
    EXPECT_EQ(got[static_cast<size_t>(i)].lParam, -i);
  }
}

TEST_F(Queues, RetrievalOrderIsPostedInputQuitPaintTimer) {
  // The timer reads this clock, which starts at 1000 and moves only on Advance, so timer 7 is due
  // exactly after the 100 ms advance.
  winshim::testing::VirtualClock clock(1000);
  HWND w = MakeTop(WS_POPUP | WS_VISIBLE);
  Drain();
  SetTimer(w, 7, 100, nullptr);
  clock.Advance(100);
  InvalidateRect(w, nullptr, FALSE);
  winshim::testing::InjectMouseMove(w, 5, 5);  // input
  PostQuitMessage(3);
  PostMessageA(w, WM_USER + 1, 0, 0);  // posted after the input, still comes first
  std::vector<MSG> got;
  MSG m;
  // At most five passes, one per expected kind, so a message that kept coming back could not loop
  // forever.
  for (int i = 0; i < 5 && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE); ++i) {
    got.push_back(m);
    // WM_PAINT stays pending until the window is validated; without this the next peek would
    // return WM_PAINT again and WM_TIMER would never be reached.
    if (m.message == WM_PAINT) ValidateRect(w, nullptr);
  }
  EXPECT_EQ(Messages(got), (std::vector<UINT>{WM_USER + 1, WM_MOUSEMOVE, WM_QUIT, WM_PAINT, WM_TIMER}));
  EXPECT_EQ(got[2].wParam, 3u);
  KillTimer(w, 7);
}

TEST_F(Queues, PeekWithoutRemoveLeavesTheMessageAndFiltersSelect) {
  HWND a = MakeTop();
  HWND b = MakeTop();
  PostMessageA(a, WM_USER, 1, 0);
  PostMessageA(b, WM_USER + 5, 2, 0);
  PostMessageA(nullptr, WM_APP, 3, 0);  // a thread message
  MSG m;
  // Two NOREMOVE peeks both see the earliest message, window a's wParam 1, so peeking leaves it at
  // the head.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(m.wParam, 1u);
  ASSERT_TRUE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));  // window filter
  EXPECT_EQ(m.wParam, 2u);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_APP, WM_APP, PM_REMOVE));  // range filter
  EXPECT_EQ(m.wParam, 3u);
  EXPECT_EQ(m.hwnd, nullptr);
  // b's only message was taken by the window filter; window a's message, first in the queue, is
  // the last one left.
  EXPECT_FALSE(PeekMessageA(&m, b, 0, 0, PM_REMOVE));
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.wParam, 1u);
}

TEST_F(Queues, QuitPostedToAWindowIsAnOrdinaryMessageAndQuitOnlyFilterFindsIt) {
  HWND w = MakeTop();
  PostMessageA(w, WM_USER, 0, 0);
  PostMessageA(w, WM_QUIT, 0, 0);
  MSG m;
  // A WM_QUIT posted to a window is queued like any message, yet the quit-only range picks it
  // ahead of the earlier WM_USER, and it keeps its window handle.
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.hwnd, w);
  ASSERT_TRUE(PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_USER);
}

TEST_F(Queues, GetMessageAnswersFalseForQuit) {
  PostMessageA(nullptr, WM_USER, 0, 0);
  PostQuitMessage(9);
  MSG m;
  EXPECT_TRUE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_USER);
  // GetMessageA returns false for WM_QUIT but still fills m, with the exit code 9 in wParam.
  EXPECT_FALSE(GetMessageA(&m, nullptr, 0, 0));
  EXPECT_EQ(m.message, WM_QUIT);
  EXPECT_EQ(m.wParam, 9u);
}

TEST_F(Queues, PostToAnUnknownWindowFails) {
  SetLastError(0);
  EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(static_cast<uintptr_t>(0x7654320)), WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), 1400u);
}

TEST_F(Queues, SendMessageOnTheSameThreadCallsTheProcedureAtOnce) {
  HWND w = MakeTop();
  Log().clear();
  // The send runs the procedure before returning, so the log holds exactly one entry and nothing
  // is left queued.
  EXPECT_EQ(SendMessageA(w, WM_USER + 7, 11, 12), 0);
  ASSERT_EQ(Log().size(), 1u);
  EXPECT_EQ(Log()[0].msg, WM_USER + 7u);
  MSG m;
  EXPECT_FALSE(PeekMessageA(&m, w, WM_USER, WM_USER + 100, PM_REMOVE));
}

LRESULT CALLBACK AnsweringProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Doubles wParam, so the cross-thread send of 21 below must come back as 42.
  if (msg == WM_USER) return static_cast<LRESULT>(wParam * 2);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

TEST_F(Queues, SendMessageFromAnotherThreadRunsOnTheOwnerWhenItLooksAtItsQueue) {
  HWND w = MakeTop();
  SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(AnsweringProc));
  // Starts at -1, which AnsweringProc cannot return for wParam 21, so the loop can tell when the
  // send has finished.
  std::atomic<LRESULT> answer{-1};
  std::thread sender([&] { answer = SendMessageA(w, WM_USER, 21, 0); });
  // The send completes only when the owner thread looks at its queue; this thread must keep
  // peeking or the sender would block forever.
  while (answer == -1) {
    MSG m;
    PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);  // delivers sent messages
    std::this_thread::yield();
  }
  sender.join();
  EXPECT_EQ(answer.load(), 42);
}

TEST_F(Queues, PostFromAnotherThreadReachesTheOwnersQueueInOrder) {
  HWND w = MakeTop();
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) PostMessageA(w, WM_USER, static_cast<WPARAM>(i), 0);
  });
  // Joined before draining, so all 100 posts are already queued when they are counted.
  poster.join();
  std::vector<MSG> got = Drain(w, false);
  ASSERT_EQ(got.size(), 100u);
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].wParam, i);
}

// One case: the character typed, whether the window is made in its Unicode form, and the WM_CHAR
// wParam values expected in order.
struct CharCase {
  char32_t ch;
  bool unicodeWindow;
  std::vector<WPARAM> units;
};

class Translate : public WindowTest, public ::testing::WithParamInterface<CharCase> {};

TEST_P(Translate, KeyDownGivesCharUnitsForTheWindowsForm) {
  const CharCase& c = GetParam();
  HWND w = MakeTop(WS_POPUP | WS_VISIBLE, c.unicodeWindow);
  SetFocus(w);
  Drain();
  winshim::testing::InjectKey('A', true, c.ch);
  winshim::testing::InjectKey('A', false);
  std::vector<WPARAM> chars;
  std::vector<UINT> order;
  for (const MSG& m : Drain(w)) {
    order.push_back(m.message);
    if (m.message == WM_CHAR) chars.push_back(m.wParam);
  }
  EXPECT_EQ(chars, c.units);
  // The characters arrive before the key release.
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.back(), WM_KEYUP);
}

// Unicode windows get UTF-16 units, one below U+10000 and a surrogate pair above it; ANSI windows
// get the character's UTF-8 bytes, two for U+00E9 and four for U+1F600.
INSTANTIATE_TEST_SUITE_P(
    Chars, Translate,
    ::testing::Values(CharCase{U'a', true, {0x61}}, CharCase{U'\u00e9', true, {0xE9}},
                      CharCase{U'\U0001F600', true, {0xD83D, 0xDE00}}, CharCase{U'\U00010348', true, {0xD800, 0xDF48}},
                      CharCase{U'\u00e9', false, {0xC3, 0xA9}},
                      CharCase{U'\U0001F600', false, {0xF0, 0x9F, 0x98, 0x80}}));

TEST_F(Queues, TranslateOfAMadeUpKeyUsesTheKeyboardState) {
  HWND w = MakeTop();
  // A key-down built by hand, never injected; no shift is held, so TranslateMessage gives the
  // lowercase 'q'.
  MSG m{w, WM_KEYDOWN, 'Q', 1, 0, {}};
  EXPECT_TRUE(TranslateMessage(&m));
  std::vector<MSG> got = Drain(w, false);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].message, WM_CHAR);
  EXPECT_EQ(got[0].wParam, static_cast<WPARAM>('q'));
  MSG up{w, WM_KEYUP, 'Q', 0, 0, {}};
  // TranslateMessage returns true for the key-up as well, but posts no character for it.
  EXPECT_TRUE(TranslateMessage(&up));
  EXPECT_TRUE(Drain(w, false).empty());
}

// Persists across tests, so each test that reads it sets it to zero first.
int gTimerProcCalls = 0;
void CALLBACK CountingTimerProc(HWND, UINT, UINT_PTR, DWORD) { ++gTimerProcCalls; }

TEST_F(Queues, TimersFollowTheVirtualClockAndDoNotCatchUp) {
  winshim::testing::VirtualClock clock(5000);
  HWND w = MakeTop();
  ASSERT_NE(SetTimer(w, 0, 250, nullptr), 0u);
  MSG m;
  // At 249 ms the 250 ms timer is 1 ms short; one more millisecond makes it due.
  clock.Advance(249);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  clock.Advance(1);
  ASSERT_TRUE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(m.wParam, 0u);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  // 10000 ms spans forty 250 ms periods, yet a pending timer is reported as a single WM_TIMER.
  clock.Advance(10000);  // a long stall gives one message, not forty
  EXPECT_TRUE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_FALSE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_TRUE(KillTimer(w, 0));
  clock.Advance(1000);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_TIMER, WM_TIMER, PM_REMOVE));
  // The timer is already gone, so a second KillTimer has nothing to remove and fails.
  EXPECT_FALSE(KillTimer(w, 0));
}

TEST_F(Queues, ThreadTimerWithProcedureRunsItOnDispatch) {
  winshim::testing::VirtualClock clock(0);
  gTimerProcCalls = 0;
  // A null window makes a thread timer; the returned nonzero id is kept for KillTimer.
  UINT_PTR id = SetTimer(nullptr, 0, 50, CountingTimerProc);
  ASSERT_NE(id, 0u);
  clock.Advance(60);
  // Draining dispatches the WM_TIMER, which calls CountingTimerProc; 60 ms covers one 50 ms
  // period, hence one call.
  Drain();
  EXPECT_EQ(gTimerProcCalls, 1);
  KillTimer(nullptr, id);
}

TEST_F(Queues, TimersOfADestroyedWindowStop) {
  winshim::testing::VirtualClock clock(0);
  HWND w = MakeTop();
  SetTimer(w, 1, 20, nullptr);
  DestroyWindow(w);
  clock.Advance(100);
  MSG m;
  // The search covers every window, so a timer left from the destroyed window would show up here.
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE));
}

}  // namespace

namespace {

class MoreQueues : public shelltest::WindowTest {};

TEST_F(MoreQueues, GetMessageWaitsForAPostFromAnotherThread) {
  HWND w = MakeTop();
  std::thread poster([w] {
    // The delay lets GetMessageA start blocking before the post arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    PostMessageA(w, WM_USER + 9, 1, 2);
  });
  MSG m;
  ASSERT_TRUE(GetMessageA(&m, w, WM_USER + 9, WM_USER + 9));
  EXPECT_EQ(m.lParam, 2);
  poster.join();
}

TEST_F(MoreQueues, MessageOnlyWindowsReceiveMessagesButAreNotShown) {
  HWND w = CreateWindowExA(0, "ShellTestA", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  made_.push_back(w);
  EXPECT_TRUE(PostMessageA(w, WM_APP + 1, 0, 0));
  MSG m;
  ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, WM_APP + 1);
  // Though never shown, the message-only window is still found by class and title.
  EXPECT_EQ(FindWindowA("ShellTestA", ""), w);
}

TEST_F(MoreQueues, WaitingWithoutHandlesEndsEarlyForAMessageOrAfterTheTime) {
  MSG m;
  // Empties the queue so no earlier message ends the first wait.
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, 0), WAIT_TIMEOUT);
  PostMessageA(nullptr, WM_USER, 0, 0);
  // The queued post satisfies QS_ALLINPUT at once, well before the 10 s limit; the peek after
  // removes it.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_ALLINPUT), WAIT_OBJECT_0);
  PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE);
}

// The waiting thread sleeps in the kernel; whatever arrives for it while it sleeps ends the wait
// (a post or a send from another thread, a window timer, a quit request), and a wait without a
// wake mask is a plain sleep that no message ends.
TEST_F(MoreQueues, ArrivalsEndALongWait) {
  HWND w = MakeTop();
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
  // Each case names itself for failure output, makes one arrival from another thread and gives the
  // expected message id, where 0 means no id is checked.
  const struct {
    const char* what;
    std::function<void()> arrive;  // runs on another thread while this one waits
    UINT expect;
  } cases[] = {
      {"post", [w] { PostMessageA(w, WM_USER + 3, 0, 0); }, WM_USER + 3},
      {"thread post", [self = GetCurrentThreadId()] { PostThreadMessageA(self, WM_USER + 4, 0, 0); }, WM_USER + 4},
      {"send", [w] { SendMessageA(w, WM_NULL, 0, 0); }, 0},
  };
  for (const auto& c : cases) {
    std::thread other([&c] {
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
      c.arrive();
    });
    EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0) << c.what;
    // A send is answered while looking at the queue; the sender then goes on.
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
      // A send is handled inside PeekMessageA and never returned as a message, so its case checks
      // no id.
      if (c.expect) {
        EXPECT_EQ(m.message, c.expect) << c.what;
      }
    }
    // Joined only after the queue is read: a sender blocks until this thread peeks, so joining
    // first would deadlock.
    other.join();
  }
  ASSERT_NE(SetTimer(w, 5, 40, nullptr), 0u);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 20000, QS_ALLINPUT), WAIT_OBJECT_0) << "timer";
  ASSERT_TRUE(PeekMessageA(&m, w, 0, 0, PM_REMOVE));
  EXPECT_EQ(m.message, static_cast<UINT>(WM_TIMER));
  KillTimer(w, 5);

  PostMessageA(w, WM_USER + 5, 0, 0);
  // A wake mask of 0 lets no message end the wait, so the queued post is ignored and the 30 ms
  // timeout decides.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 30, 0), WAIT_TIMEOUT) << "no wake mask";
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace

namespace {

class InjectedText : public shelltest::WindowTest {};

TEST_F(InjectedText, ACharacterWithoutAKeyArrivesAsPacketKeyAndCharUnits) {
  HWND w = MakeTop(WS_POPUP | WS_VISIBLE, true);
  SetFocus(w);
  shelltest::Drain();
  winshim::testing::InjectChar(U'\U0001F600');
  std::vector<MSG> got = shelltest::Drain(w);
  std::vector<std::pair<UINT, WPARAM>> seen;
  for (const MSG& m : got) seen.emplace_back(m.message, m.wParam);
  // The character arrives inside a VK_PACKET key-down and key-up, with its two UTF-16 units as
  // separate WM_CHAR messages in between.
  EXPECT_EQ(seen, (std::vector<std::pair<UINT, WPARAM>>{
                      {WM_KEYDOWN, VK_PACKET}, {WM_CHAR, 0xD83D}, {WM_CHAR, 0xDE00}, {WM_KEYUP, VK_PACKET}}));
}

}  // namespace
