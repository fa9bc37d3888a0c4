// The event pump on the headless backend: the message table, key codes and modifiers, wide
// characters, buttons and wheel, the click filter after an activation, activation and full screen.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "TestPlatform.h"
#include "portal/TGameState.h"
#include "app/TPlatformEvent.h"
#include "base/ConfigMap.h"
#include "ui/TAnimTask.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using winshim::testing::MouseButton;

class PumpTest : public ::testing::Test {
 protected:
  // Builds one platform per call; a test may call it again only after resetting platform_ (the
  // last test does). With unicode, utf8mode is set before the platform is constructed. With a
  // host, the parent and embedded flag are set before CreateMainWindow, so the window is created
  // under the host. The window is then shown and focused, the pump is reset and start-up events
  // are drained, so each test sees only the events it causes.
  void Build(const char* line = "--multiple", bool unicode = false, HWND host = nullptr) {
    if (unicode) SetConfig("utf8mode", "1");
    platform_ = std::make_unique<apptest::TestPlatform>(line);
    impl_ = platform_->impl();
    if (host) {
      impl_->mExternalWindowParent = host;
      impl_->mEmbedded = true;
    }
    (*platform_)->CreateMainWindow();
    hwnd_ = impl_->mWindow;
    // Every later step and every test needs the window, so a missing handle stops the build here.
    ASSERT_TRUE(hwnd_);
    ShowWindow(hwnd_, SW_SHOWNORMAL);
    SetFocus(hwnd_);
    // This comes after the window exists and before the drain, so the drain below runs against
    // pump state that was just reset.
    TPlatformImpl::ResetPumpForTesting();
    Drain();  // start-up noise
  }
  void TearDown() override {
    // The platform goes first and the configuration after, so settings written by Build or by a
    // test (utf8mode, viewportscale) cannot reach the next test.
    platform_.reset();
    ResetConfigForTesting();
  }

  // Every event up to the next idle, without the kEventNone fillers.
  std::vector<TPlatformEvent> Drain() {
    // Calls GetEvent until the first kEventIdle, which is consumed and not returned, and skips
    // kEventNone. The cap of 200 calls ends the test rather than letting it hang when the pump
    // never idles.
    std::vector<TPlatformEvent> out;
    for (int i = 0; i < 200; ++i) {
      TPlatformEvent e{};
      (*platform_)->GetEvent(&e);
      if (e.type == kEventIdle) break;
      if (e.type != kEventNone) out.push_back(e);
    }
    return out;
  }
  // Drains everything and keeps one type, so events of other types from the same pass are lost to
  // later checks.
  std::vector<TPlatformEvent> DrainOf(int type) {
    std::vector<TPlatformEvent> out;
    for (const auto& e : Drain())
      if (e.type == type) out.push_back(e);
    return out;
  }

  std::unique_ptr<apptest::TestPlatform> platform_;
  TPlatformImpl* impl_ = nullptr;
  HWND hwnd_ = nullptr;
};

// One row of the key table. The modifier goes down before the key and up after it. reportedDown
// false means the key must produce no key-down at all, and down and downMods are then ignored. up
// is the code expected on the key-up, which for several keys differs from the key-down code.
struct KeyCase {
  const char* name;
  UINT vk;
  bool extended;
  UINT modifier;  // 0, VK_SHIFT or VK_CONTROL, held around the key
  bool reportedDown;
  int32_t down;
  int32_t downMods;
  int32_t up;
};

// Insert gives a key-down only with Shift, yet each row still expects exactly one key-up. Keys
// marked extended expect kModExtended in the key-down modifiers.
const KeyCase kKeys[] = {
    {"RightArrow", VK_RIGHT, true, 0, true, kKeyRight, kModExtended, 65411},
    {"LeftArrow", VK_LEFT, true, 0, true, kKeyLeft, kModExtended, 0xFF82},
    {"UpArrow", VK_UP, true, 0, true, kKeyUp, kModExtended, 0xFF80},
    {"PageDown", VK_NEXT, true, 0, true, kKeyPageDown, kModExtended, 0xFF86},
    {"Delete", VK_DELETE, true, 0, true, kKeyDelete, kModExtended, 0xFFFF},
    {"ShiftDelete", VK_DELETE, true, VK_SHIFT, true, kKeyDelete, kModExtended | kModShift, 0xFFFF},
    {"ShiftInsert", VK_INSERT, true, VK_SHIFT, true, kKeyInsert, kModExtended | kModShift, 0xFF84},
    {"InsertAlone", VK_INSERT, true, 0, false, 0, 0, 0xFF84},
    {"CtrlInsert", VK_INSERT, true, VK_CONTROL, false, 0, 0, 0xFF84},
    {"Numpad7", VK_NUMPAD0 + 7, false, 0, true, '7', 0, '7'},
    {"NumpadSeparator", VK_SEPARATOR, false, 0, true, 10, 0, 10},
    {"Divide", VK_DIVIDE, true, 0, true, '/', kModExtended, '/'},
    {"OemBracket", VK_OEM_4, false, 0, true, '[', 0, '['},
    {"OemBackslash", VK_OEM_5, false, 0, true, '\\', 0, '\\'},
    {"OemQuote", VK_OEM_7, false, 0, true, '\'', 0, '\''},
    {"ShiftA", 'A', false, VK_SHIFT, true, 'A', kModShift, 'A'},
    {"CtrlF5", VK_F1 + 4, false, VK_CONTROL, true, VK_F1 + 4, kModControl, VK_F1 + 4},
    {"Escape", VK_ESCAPE, false, 0, true, 27, 0, 27},
};

// One test instance per kKeys row, each with a fresh platform built by the fixture.
class KeyTableTest : public PumpTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyTableTest, DownAndUpCodes) {
  const KeyCase& k = GetParam();
  Build();
  if (k.modifier) winshim::testing::InjectKey(k.modifier, true);
  winshim::testing::InjectKey(k.vk, true, 0, k.extended);
  winshim::testing::InjectKey(k.vk, false, 0, k.extended);
  if (k.modifier) winshim::testing::InjectKey(k.modifier, false);
  std::vector<TPlatformEvent> downs, ups;
  for (const auto& e : Drain()) {
    // The modifier's own key events carry its virtual-key code, so they are filtered out and only
    // the tested key is counted.
    if (e.type == kEventKeyDown && e.key != static_cast<int32_t>(k.modifier)) downs.push_back(e);
    if (e.type == kEventKeyUp && e.key != static_cast<int32_t>(k.modifier)) ups.push_back(e);
  }
  if (k.reportedDown) {
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].key, k.down);
    EXPECT_EQ(downs[0].modifiers, k.downMods);
  } else {
    EXPECT_TRUE(downs.empty());
  }
  // Every row expects exactly one key-up, including the rows whose key-down is swallowed.
  ASSERT_EQ(ups.size(), 1u);
  EXPECT_EQ(ups[0].key, k.up);
}

// Each instance is named after its row, so a failure names the key.
INSTANTIATE_TEST_SUITE_P(Keys, KeyTableTest, ::testing::ValuesIn(kKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PumpTest, AltGrKeysTellControlAndAlt) {
  // AltGr is left Control and right Alt; its keys are plain key-downs with both modifiers told.
  Build();
  winshim::testing::InjectKey(VK_CONTROL, true);
  // The extended flag on VK_MENU makes it the right Alt, which together with the left Control
  // forms AltGr.
  winshim::testing::InjectKey(VK_MENU, true, 0, true);
  winshim::testing::InjectKey('V', true);
  winshim::testing::InjectKey('V', false);
  winshim::testing::InjectKey(VK_MENU, false, 0, true);
  winshim::testing::InjectKey(VK_CONTROL, false);
  // The second V comes after both modifiers are released, with no key-up, so its down must carry
  // no modifiers.
  winshim::testing::InjectKey('V', true);
  std::vector<TPlatformEvent> downs;
  for (const auto& e : Drain())
    if (e.type == kEventKeyDown && e.key == 'V') downs.push_back(e);
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].modifiers, kModControl | kModAlt);
  EXPECT_EQ(downs[1].modifiers, 0) << "nothing held";
}

TEST_F(PumpTest, AltKeysGiveRawCodesAndAltEnterToggles) {
  Build();
  // Under Alt the raw virtual-key code comes through, and the extended bit of lParam shows up as
  // kModExtended.
  PostMessageA(hwnd_, WM_SYSKEYDOWN, VK_OEM_4, KF_ALTDOWN_BIT | KF_EXTENDED_BIT);
  PostMessageA(hwnd_, WM_SYSKEYDOWN, VK_RETURN, KF_ALTDOWN_BIT);
  PostMessageA(hwnd_, WM_SYSKEYDOWN, (VK_F1 + 9), 0);  // F10 arrives as a system key without Alt
  // Last: Alt+F1 makes the renderer, whose display is not set up here, so the pump then only
  // tries to restore it.
  PostMessageA(hwnd_, WM_SYSKEYDOWN, VK_F1, KF_ALTDOWN_BIT);
  auto events = Drain();
  // Four system keys give three events: Alt+Enter gives a full-screen event and Alt+F1 adds
  // nothing.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].type, kEventKeyDown);
  EXPECT_EQ(events[0].key, static_cast<int32_t>(VK_OEM_4)) << "no table under Alt";
  EXPECT_EQ(events[0].modifiers, kModAlt | kModExtended);
  EXPECT_EQ(events[1].type, kEventFullScreen);
  EXPECT_EQ(events[1].key, 0) << "no display: still windowed";
  EXPECT_EQ(events[2].type, kEventKeyDown);
  EXPECT_EQ(events[2].key, static_cast<int32_t>((VK_F1 + 9)));
}

// Embedded without -pq: Alt+Enter must give no full-screen event and must send nothing to the
// host. The platform is destroyed before the foreign window is removed, because a vanished host
// ends the game (see the last test).
TEST_F(PumpTest, AltEnterEmbeddedWithoutHostedModeDoesNothing) {
  const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5a000001));
  winshim::testing::AddForeignWindow(host, {"HostPage", {0, 0, 800, 600}, {0, 0}, nullptr});
  Build("--multiple", false, host);
  PostMessageA(hwnd_, WM_SYSKEYDOWN, VK_RETURN, KF_ALTDOWN_BIT);
  EXPECT_TRUE(DrainOf(kEventFullScreen).empty());
  EXPECT_TRUE(winshim::testing::TakeForeignMessages(host).empty());
  platform_.reset();
  winshim::testing::RemoveForeignWindow(host);
}

// With -pq=x the game is hosted, and each Alt+Enter gives a full-screen event and a WM_USER sent
// to the host.
TEST_F(PumpTest, AltEnterHostedAsksTheHost) {
  const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5a000002));
  winshim::testing::AddForeignWindow(host, {"HostPage", {0, 0, 800, 600}, {0, 0}, nullptr});
  Build("--multiple -pq=x", false, host);
  // Discards what the host received during Build, so only the two requests below are counted.
  winshim::testing::TakeForeignMessages(host);
  PostMessageA(hwnd_, WM_SYSKEYDOWN, VK_RETURN, KF_ALTDOWN_BIT);
  PostMessageA(hwnd_, WM_SYSKEYDOWN, VK_RETURN, KF_ALTDOWN_BIT);
  auto fs = DrainOf(kEventFullScreen);
  ASSERT_EQ(fs.size(), 2u);
  EXPECT_EQ(fs[0].key, 0) << "the display stays windowed; the host owns full screen";
  auto sent = winshim::testing::TakeForeignMessages(host);
  ASSERT_EQ(sent.size(), 2u);
  // The first request asks the host with wParam 1 and the second with 0: the two Alt+Enters toggle
  // on and then off.
  EXPECT_EQ(sent[0].msg, WM_USER);
  EXPECT_EQ(sent[0].wParam, 1u);
  EXPECT_EQ(sent[1].wParam, 0u);
  platform_.reset();
  winshim::testing::RemoveForeignWindow(host);
}

// Worked pair: (0xD83D - 0xD800) << 10 = 0xF400, plus (0xDE00 - 0xDC00) = 0xF600, plus 0x10000 =
// 0x1F600, which is 128512. A low half with no high half before it gives no event.
TEST_F(PumpTest, SurrogatePairsJoinAndLoneLowHalvesDrop) {
  Build("--multiple", true);
  PostMessageW(hwnd_, WM_CHAR, 0xD83D, 0);
  PostMessageW(hwnd_, WM_CHAR, 0xDE00, 0);
  PostMessageW(hwnd_, WM_CHAR, 0xDE00, 0);  // lone low half
  PostMessageW(hwnd_, WM_CHAR, 0x00E9, 0);
  winshim::testing::InjectChar(U'\U0001F431');  // through the key path and TranslateMessage
  auto chars = DrainOf(kEventUnicodeChar);
  // Five posted or injected units give three characters: the pair, the é and the injected astral
  // character.
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_EQ(chars[0].key, 128512);
  EXPECT_EQ(chars[1].key, 0xE9);
  EXPECT_EQ(chars[2].key, 0x1F431);
}

TEST_F(PumpTest, ByteModeCharsCarryShiftAndControl) {
  Build();
  winshim::testing::InjectKey(VK_SHIFT, true);
  Drain();  // posted messages come before input: let the Shift key land first
  PostMessageA(hwnd_, WM_CHAR, 'q', 0);
  auto chars = DrainOf(kEventChar);
  // Shift is released only after the check, since the modifiers of the char come from the keys
  // held while it is pumped.
  winshim::testing::InjectKey(VK_SHIFT, false);
  ASSERT_EQ(chars.size(), 1u);
  EXPECT_EQ(chars[0].key, 'q');
  EXPECT_EQ(chars[0].modifiers, kModShift);
}

TEST_F(PumpTest, WheelAndExtraButtons) {
  Build();
  // A delta of 240 is two notches of 120, and the test expects it to be reported as a single
  // wheel-forward event.
  winshim::testing::InjectWheel(hwnd_, 240, 10, 20);
  winshim::testing::InjectWheel(hwnd_, -120, 10, 20);
  winshim::testing::InjectMouseButton(hwnd_, MouseButton::X1, true, 5, 6);
  winshim::testing::InjectMouseButton(hwnd_, MouseButton::X1, false, 5, 6);
  winshim::testing::InjectMouseButton(hwnd_, MouseButton::X2, true, 5, 6);
  winshim::testing::InjectMouseButton(hwnd_, MouseButton::X2, false, 5, 6);
  // The first drain holds four button events (two wheel, X1 down and X2 down), so the X releases
  // add none.
  auto buttons = DrainOf(kEventMouseButton);
  // A posted wheel with MK_SHIFT and MK_CONTROL in the low word of wParam must report those keys
  // as modifiers.
  PostMessageA(hwnd_, WM_MOUSEWHEEL, MAKEWPARAM(MK_SHIFT | MK_CONTROL, static_cast<WORD>(120)), 0);
  for (const auto& e : DrainOf(kEventMouseButton)) buttons.push_back(e);
  ASSERT_EQ(buttons.size(), 5u);
  EXPECT_EQ(buttons[0].key, kButtonWheelForward) << "two notches, one event";
  EXPECT_EQ(buttons[1].key, kButtonWheelBackward);
  EXPECT_EQ(buttons[2].key, kButtonX1Down);
  EXPECT_EQ(buttons[3].key, kButtonX2Down);
  EXPECT_EQ(buttons[4].modifiers, kModShift | kModControl);
}

TEST_F(PumpTest, ButtonsReportDownUpAndModifiers) {
  Build();
  winshim::testing::InjectMouseMove(hwnd_, 30, 40);
  // The left button is reported as kEventMouseDown and kEventMouseUp with the position taken from
  // lParam, and MK_CONTROL becomes kModControl.
  PostMessageA(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON | MK_CONTROL, MAKELPARAM(30, 40));
  PostMessageA(hwnd_, WM_LBUTTONUP, 0, MAKELPARAM(30, 40));
  PostMessageA(hwnd_, WM_RBUTTONDOWN, MK_RBUTTON | MK_SHIFT, 0);
  PostMessageA(hwnd_, WM_RBUTTONUP, 0, 0);
  PostMessageA(hwnd_, WM_MBUTTONDOWN, MK_MBUTTON, 0);
  PostMessageA(hwnd_, WM_MBUTTONUP, 0, 0);
  std::vector<TPlatformEvent> got;
  for (const auto& e : Drain())
    if (e.type != kEventMouseMove && e.type != kEventMouseHover && e.type != kEventMouseLeave) got.push_back(e);
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[0].type, kEventMouseDown);
  EXPECT_EQ(got[0].modifiers, kModControl);
  EXPECT_EQ(got[0].x, 30);
  EXPECT_EQ(got[0].y, 40);
  EXPECT_EQ(got[1].type, kEventMouseUp);
  EXPECT_EQ(got[2].key, kButtonRightDown);
  EXPECT_EQ(got[2].modifiers, kModShift);
  EXPECT_EQ(got[3].key, kButtonRightUp);
  EXPECT_EQ(got[4].key, kButtonMiddleDown);
  EXPECT_EQ(got[5].key, kButtonMiddleUp);
}

// A click is where the button went down and up, even when the pointer has moved on before the
// program reads it (a slow frame, a quick hand).
TEST_F(PumpTest, ButtonsAreWhereTheyHappenedNotWhereThePointerIsNow) {
  Build();
  winshim::testing::InjectMouseMove(hwnd_, 30, 40);
  winshim::testing::InjectMouseButton(hwnd_, MouseButton::Left, true, 30, 40);
  winshim::testing::InjectMouseButton(hwnd_, MouseButton::Left, false, 30, 40);
  winshim::testing::InjectMouseButton(hwnd_, MouseButton::Right, true, 31, 41);
  winshim::testing::InjectMouseButton(hwnd_, MouseButton::Right, false, 31, 41);
  // The pointer moves far away before the drain. The buttons must still report where they
  // happened, and only the move events report the new spot.
  winshim::testing::InjectMouseMove(hwnd_, 500, 400);
  std::vector<TPlatformEvent> buttons, moves;
  for (const auto& e : Drain()) {
    if (e.type == kEventMouseDown || e.type == kEventMouseUp || e.type == kEventMouseButton) buttons.push_back(e);
    if (e.type == kEventMouseMove) moves.push_back(e);
  }
  ASSERT_EQ(buttons.size(), 4u);
  const int where[4][2] = {{30, 40}, {30, 40}, {31, 41}, {31, 41}};
  for (size_t i = 0; i < buttons.size(); ++i) {
    EXPECT_EQ(buttons[i].x, where[i][0]) << i;
    EXPECT_EQ(buttons[i].y, where[i][1]) << i;
  }
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().x, 500);
  EXPECT_EQ(moves.back().y, 400);
}

// Timeline of the filter after a mouse activation: (ms after activation, message) -> reported?
struct ClickStep {
  uint32_t at;
  UINT msg;
  // True when the message must give exactly one button event, false when it must give none.
  bool reported;
};
struct ClickCase {
  const char* name;
  std::vector<ClickStep> steps;
};

class ClickFilterTest : public PumpTest, public ::testing::WithParamInterface<ClickCase> {};

// The clock starts at 50000 before Build. WM_MOUSEACTIVATE with HTCLIENT and WM_LBUTTONDOWN arms
// the filter, and that moment is time 0 for the steps.
TEST_P(ClickFilterTest, Timeline) {
  winshim::testing::VirtualClock clock(50000);
  Build();
  SendMessageA(hwnd_, WM_MOUSEACTIVATE, reinterpret_cast<WPARAM>(hwnd_), MAKELPARAM(HTCLIENT, WM_LBUTTONDOWN));
  uint32_t now = 0;
  for (const ClickStep& s : GetParam().steps) {
    clock.Advance(s.at - now);
    now = s.at;
    // A posted wheel needs a one-notch delta; the button messages need no wParam.
    WPARAM w = s.msg == WM_MOUSEWHEEL ? MAKEWPARAM(0, static_cast<WORD>(120)) : 0;
    PostMessageA(hwnd_, s.msg, w, 0);
    int reported = 0;
    for (const auto& e : Drain())
      if (e.type == kEventMouseDown || e.type == kEventMouseUp || e.type == kEventMouseButton) ++reported;
    EXPECT_EQ(reported, s.reported ? 1 : 0) << "message 0x" << std::hex << s.msg << " at " << std::dec << s.at;
  }
}

// Expected timelines: the activating left down at 0 and up at 80 are swallowed, and a down at 120
// is reported. A wheel at 100 is swallowed and one at 500 reported. A lone left up at 600 is
// reported. A right up at 50 is swallowed and ends the filter, so a right down at 60 is reported.
INSTANTIATE_TEST_SUITE_P(
    Activation, ClickFilterTest,
    ::testing::Values(
        ClickCase{"ActivatingClickSwallowedThenNextClickReported",
                  {{0, WM_LBUTTONDOWN, false}, {80, WM_LBUTTONUP, false}, {120, WM_LBUTTONDOWN, true},
                   {130, WM_LBUTTONUP, true}}},
        ClickCase{"WheelSoonSwallowedWithoutEndingTheFilter",
                  {{100, WM_MOUSEWHEEL, false}, {500, WM_MOUSEWHEEL, true}}},
        ClickCase{"ButtonHeldAcrossActivationReleasedLate", {{600, WM_LBUTTONUP, true}}},
        ClickCase{"RightButtonUpEndsTheFilterEarly",
                  {{50, WM_RBUTTONUP, false}, {60, WM_RBUTTONDOWN, true}}}),
    [](const auto& info) { return std::string(info.param.name); });

// How long an idle pump may sleep: until the earliest wake-up the frame loop asked for or the next
// timed task falls due, briefly while a plain per-frame task exists, never past the longest wait.
TEST_F(PumpTest, IdleWaitEndsAtTheEarliestWakeUp) {
  winshim::testing::VirtualClock clock(1000);
  Build();
  // With no request and no task, the limit is the longest wait, kIdleWaitMs.
  EXPECT_EQ(impl_->IdleWaitLimit(), TPlatformImpl::kIdleWaitMs);
  impl_->WakeWithin(40);
  impl_->WakeWithin(90);  // a later request does not postpone the earlier one
  // Requests of 40 and then 90 at t=1000 keep the earlier deadline, 1040.
  EXPECT_EQ(impl_->IdleWaitLimit(), 40u);
  clock.Advance(25);
  // At t=1025 the wait left is 1040 - 1025 = 15.
  EXPECT_EQ(impl_->IdleWaitLimit(), 15u);
  impl_->WakeWithin(5);  // an earlier one wins
  // WakeWithin(5) at t=1025 is due at 1030, earlier than 1040, so the limit becomes 5.
  EXPECT_EQ(impl_->IdleWaitLimit(), 5u);
  clock.Advance(30);
  // At t=1055 both deadlines have passed, so the limit is 0.
  EXPECT_EQ(impl_->IdleWaitLimit(), 0u) << "overdue: no wait at all";
  // Two idle events in a row: the second is the one that waits, and it uses up the request.
  TPlatformEvent e{};
  (*platform_)->GetEvent(&e);
  (*platform_)->GetEvent(&e);
  EXPECT_EQ(e.type, kEventIdle);
  // The waiting idle pass has used up every request, so the limit returns to kIdleWaitMs.
  EXPECT_EQ(impl_->IdleWaitLimit(), TPlatformImpl::kIdleWaitMs);

  // A timed task due in 70 ms ends the wait then; a plain task, ready on any pass, soon.
  struct Timed : TAnimTask {
    bool Animate() override { return true; }
  };
  auto* timed = new Timed;
  // Started with 70 at t=1055; once added, it is the earliest wake-up.
  timed->Start(70, true, true, false);
  (*platform_)->AddTask(timed);
  EXPECT_EQ(impl_->IdleWaitLimit(), 70u);
  clock.Advance(50);
  // After 50 ms, 70 - 50 = 20 remain.
  EXPECT_EQ(impl_->IdleWaitLimit(), 20u);
  struct Plain : TTask {
    bool DoTask() override { return true; }
  };
  (*platform_)->AddTask(new Plain);
  // A plain task caps the wait at kPollMs even though the timed task is due later.
  EXPECT_EQ(impl_->IdleWaitLimit(), static_cast<uint32_t>(TTask::kPollMs));
}

// Minimised or behind another program, the game's clock stands still: its loop sleeps between
// passes, whatever its tasks ask for, until input, a restore or an activation comes. A game in a
// host page keeps its pace when the page rather than the game has the focus.
struct AsleepCase {
  const char* name;
  const char* commandLine;
  UINT away, back;  // messages that take the game away and bring it back
  WPARAM awayArg, backArg;
  // Whether the idle pass is expected to sleep while away.
  bool sleeps;
};

class AsleepTest : public PumpTest, public ::testing::WithParamInterface<AsleepCase> {};

TEST_P(AsleepTest, TheLoopSleepsWhileTheGameIsAway) {
  const AsleepCase& c = GetParam();
  winshim::testing::VirtualClock clock(1000);
  Build(c.commandLine);
  struct Timed : TAnimTask {
    bool Animate() override { return true; }
  };
  auto* timed = new Timed;
  // Started with 16 at t=1000. After 20 ms it is 4 ms overdue, so the limit is 0.
  timed->Start(16, true, true, false);
  (*platform_)->AddTask(timed);
  clock.Advance(20);
  EXPECT_EQ(impl_->IdleWaitLimit(), 0u) << "a task is due";

  // Sending the away message and draining runs the idle pass once, which must still run the due
  // task.
  SendMessageA(hwnd_, c.away, c.awayArg, 0);
  Drain();
  EXPECT_EQ(impl_->IsAsleep(), c.sleeps);
  EXPECT_EQ(timed->GetOverdue(), -16) << "the idle pass still runs what is due";
  clock.Advance(20);
  // Another 20 ms makes the task due again. Asleep, the limit is kAsleepWaitMs regardless of the
  // task; awake, it is 0.
  EXPECT_EQ(impl_->IdleWaitLimit(), c.sleeps ? TPlatformImpl::kAsleepWaitMs : 0u);
  // Input ends the sleep at once: a key posted by another thread once the loop's idle pass waits
  // for messages (or, where it does not wait, once the pass is over).
  const DWORD mainThread = GetCurrentThreadId();
  std::mutex mu;
  std::condition_variable cv;
  bool waiting = false, passOver = false;
  // The observer fires when a thread begins waiting for messages, and it records only the main
  // thread's wait. The poster waits for that or for passOver, so it cannot hang when the pass
  // never waits.
  winshim::testing::SetMessageWaitObserver([&] {
    if (GetCurrentThreadId() != mainThread) return;
    std::lock_guard<std::mutex> lock(mu);
    waiting = true;
    cv.notify_all();
  });
  const auto start = std::chrono::steady_clock::now();
  // The key is posted from another thread, so only a wake on new input can end a sleeping wait
  // early.
  std::thread poster([&] {
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [&] { return waiting || passOver; });
    }
    PostMessageA(hwnd_, WM_KEYDOWN, 'A', 0);
  });
  TPlatformEvent idle{};
  (*platform_)->GetEvent(&idle);
  const auto waited = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard<std::mutex> lock(mu);
    // Set after GetEvent returns, to release the poster in the cases where the pass did not wait.
    passOver = true;
    cv.notify_all();
  }
  poster.join();
  // The observer is cleared once the poster has joined, because it captures this test's locals by
  // reference.
  winshim::testing::SetMessageWaitObserver(nullptr);
  EXPECT_EQ(idle.type, kEventIdle);
  if (c.sleeps) {
    EXPECT_TRUE(waiting) << "the idle pass waited for messages";
    // Returning sooner than kAsleepWaitMs shows that the posted key, not the timeout, ended the
    // wait.
    EXPECT_LT(waited, std::chrono::milliseconds(TPlatformImpl::kAsleepWaitMs)) << "the key did not end the sleep";
  }
  // The key that woke the pump is still delivered, once.
  EXPECT_EQ(DrainOf(kEventKeyDown).size(), 1u);

  SendMessageA(hwnd_, c.back, c.backArg, 0);
  Drain();
  EXPECT_FALSE(impl_->IsAsleep());
  clock.Advance(20);
  // After coming back, the task due again after 20 ms must run with no wait.
  EXPECT_EQ(impl_->IdleWaitLimit(), 0u) << "back, what is due runs at once";
}

// Minimising and app deactivation are each expected to sleep, while the --axtest line with the
// same deactivation is expected not to.
INSTANTIATE_TEST_SUITE_P(
    Away, AsleepTest,
    ::testing::Values(AsleepCase{"Minimised", "--multiple", WM_SIZE, WM_SIZE, SIZE_MINIMIZED, SIZE_RESTORED, true},
                      AsleepCase{"Inactive", "--multiple", WM_ACTIVATEAPP, WM_ACTIVATEAPP, 0, 1, true},
                      AsleepCase{"InactiveInAHostPage", "--multiple --axtest", WM_ACTIVATEAPP, WM_ACTIVATEAPP, 0, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PumpTest, EmbeddedWindowSeesNoActivationFilter) {
  const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5a000003));
  winshim::testing::AddForeignWindow(host, {"HostPage", {0, 0, 800, 600}, {0, 0}, nullptr});
  Build("--multiple", false, host);
  // Embedded, a mouse activation must not arm the filter, so the next left down is reported.
  SendMessageA(hwnd_, WM_MOUSEACTIVATE, 0, 0);
  PostMessageA(hwnd_, WM_LBUTTONDOWN, 0, 0);
  EXPECT_EQ(DrainOf(kEventMouseDown).size(), 1u);
  platform_.reset();
  winshim::testing::RemoveForeignWindow(host);
}

TEST_F(PumpTest, VisibilityAndActivationEvents) {
  Build();
  // Minimise then restore before the pump looks: the visibility flips cancel.
  SendMessageA(hwnd_, WM_SIZE, SIZE_MINIMIZED, 0);
  SendMessageA(hwnd_, WM_SIZE, SIZE_RESTORED, 0);
  // The minimise and the restore are both handled before the drain, so no activate event remains.
  EXPECT_TRUE(DrainOf(kEventActivate).empty());

  SendMessageA(hwnd_, WM_SIZE, SIZE_MINIMIZED, 0);
  auto hidden = DrainOf(kEventActivate);
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_EQ(hidden[0].key, 0);
  SendMessageA(hwnd_, WM_SIZE, SIZE_RESTORED, 0);
  auto shown = DrainOf(kEventActivate);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].key, 1);

  // Losing the application's activation reports visibility first, then activation.
  SendMessageA(hwnd_, WM_ACTIVATEAPP, 0, 0);
  auto lost = DrainOf(kEventActivate);
  // Losing the app's activation gives two kEventActivate, both with key 0; coming back gives two
  // with the second at 1.
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(lost[0].key, 0);
  EXPECT_EQ(lost[1].key, 0);
  SendMessageA(hwnd_, WM_ACTIVATEAPP, 1, 0);
  auto back = DrainOf(kEventActivate);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].key, 1);
}

TEST_F(PumpTest, OffScreenMoveDeactivatesOnceAndReturnReactivatesOnce) {
  Build();
  // A move to -32000,-32000 is treated as off screen: it must deactivate and set mHidden.
  WINDOWPOS away{hwnd_, nullptr, -32000, -32000, 160, 30, SWP_NOZORDER};
  SendMessageA(hwnd_, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&away));
  auto off = DrainOf(kEventActivate);
  ASSERT_FALSE(off.empty());
  EXPECT_EQ(off.back().key, 0);
  EXPECT_TRUE(impl_->mHidden);
  // The same off-screen move again must give no second deactivation, since the events follow
  // changes of state, not moves.
  SendMessageA(hwnd_, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&away));
  EXPECT_TRUE(DrainOf(kEventActivate).empty()) << "deactivated once";
  WINDOWPOS home{hwnd_, nullptr, 10, 10, 480, 360, SWP_NOZORDER};
  SendMessageA(hwnd_, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&home));
  auto on = DrainOf(kEventActivate);
  ASSERT_FALSE(on.empty());
  EXPECT_EQ(on.back().key, 1);
  EXPECT_FALSE(impl_->mHidden);
  // A repeated on-screen move likewise gives nothing.
  SendMessageA(hwnd_, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&home));
  EXPECT_TRUE(DrainOf(kEventActivate).empty()) << "reactivated once";
}

TEST_F(PumpTest, PaintCloseAndHostCommands) {
  Build();
  InvalidateRect(hwnd_, nullptr, FALSE);
  // One invalidation gives two repaint events, per the comment.
  EXPECT_EQ(DrainOf(kEventRepaint).size(), 2u) << "the message and the flag its procedure set";
  PostMessageA(hwnd_, WM_CLOSE, 0, 0);
  EXPECT_EQ(DrainOf(kEventClose).size(), 1u);
  EXPECT_TRUE(IsWindow(hwnd_)) << "closing only asks the game";
  // WM_USER answers 1 and stores its wParam, here 7, as the game state windowmessage.
  EXPECT_EQ(SendMessageA(hwnd_, WM_USER, 7, 0), 1);
  EXPECT_EQ(TGameState::Get()->GetState("windowmessage"), str("7"));
  EXPECT_EQ(SendMessageA(hwnd_, WM_ERASEBKGND, 0, 0), 1);
  PostQuitMessage(0);
  EXPECT_EQ(DrainOf(kEventQuit).size(), 1u);
}

// A handler that holds the game like a portal host, for as many questions as it is given.
class HoldingHost : public TGameStateHandler {
 public:
  bool OnSetState(const char*, const char*) override { return false; }
  // Counts every question and answers true, holding the game, while holds remain, using one up per
  // question.
  bool QueryWait() override {
    ++asked;
    if (holds == 0) return false;
    --holds;
    return true;
  }
  // holds starts at 1000, so without the quit the game would stay held for 1000 questions.
  int holds = 1000, asked = 0;
};

TEST_F(PumpTest, AQuitEndsTheHostPauseForGood) {
  Build();
  auto* host = new HoldingHost;  // the store deletes it
  TGameState::AddHandler(host);
  PostQuitMessage(0);
  TPlatformEvent e{};
  (*platform_)->GetEvent(&e);
  // The first GetEvent must return the quit although the handler would still hold.
  EXPECT_EQ(e.type, kEventQuit) << "the quit ends the host's pause";
  // The shutdown goes on pumping; a host still holding must not make it wait again.
  host->holds = 1;
  host->asked = 0;
  // Three more passes must not ask the handler at all, even with a hold left.
  for (int i = 0; i < 3; ++i) (*platform_)->GetEvent(&e);
  EXPECT_EQ(host->asked, 0);
}

TEST_F(PumpTest, ViewportScaleSettingReachesTheScale) {
  Build();
  // The setting is written after Build and still reaches GetScale, so the scale is read when asked
  // for.
  SetConfig("viewportscale", "2.5");
  float scale = 0;
  impl_->GetScale(&scale);
  EXPECT_FLOAT_EQ(scale, 2.5f);
}

TEST_F(PumpTest, OpenBrowserRefusesAnythingButWebLinks) {
  // The scheme check ignores case. File URLs, paths, text before the link and a null pointer are
  // all refused.
  EXPECT_TRUE(IsWebLink("http://example.org/"));
  EXPECT_TRUE(IsWebLink("HTTPS://example.org/x?y"));
  EXPECT_FALSE(IsWebLink("file:///etc/passwd"));
  EXPECT_FALSE(IsWebLink("/usr/bin/xterm"));
  EXPECT_FALSE(IsWebLink("-host=evil http://x"));
  EXPECT_FALSE(IsWebLink(nullptr));
}

}  // namespace

namespace {

struct ProcCase {
  const char* name;
  UINT msg;
  WPARAM wParam;
  LRESULT answer;
};

class WindowProcTest : public PumpTest, public ::testing::WithParamInterface<ProcCase> {};

TEST_P(WindowProcTest, Answers) {
  Build();
  // The window procedure's return value for each message and wParam must equal the case's answer.
  EXPECT_EQ(SendMessageA(hwnd_, GetParam().msg, GetParam().wParam, 0), GetParam().answer);
}

// Close, timer and menu messages answer 0. Erase, a host command and an unknown WM_USER+100 answer
// 1.
INSTANTIATE_TEST_SUITE_P(Messages, WindowProcTest,
                         ::testing::Values(ProcCase{"Close", WM_CLOSE, 0, 0}, ProcCase{"EraseBackground", WM_ERASEBKGND, 0, 1},
                                           ProcCase{"Timer", WM_TIMER, 0, 0}, ProcCase{"InitMenuPopup", WM_INITMENUPOPUP, 0, 0},
                                           ProcCase{"HostCommand", WM_USER, 3, 1}, ProcCase{"Ignored", WM_USER + 100, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PumpTest, BordersAnswerAsNowhereButTheCaptionStillMoves) {
  Build();
  RECT r{};
  ASSERT_TRUE(GetWindowRect(hwnd_, &r));
  RECT c{};
  GetClientRect(hwnd_, &c);
  POINT origin{0, 0};
  ClientToScreen(hwnd_, &origin);
  // Each coordinate is cast to WORD so that negative screen positions fit the 16-bit halves of
  // lParam.
  auto hit = [&](int x, int y) { return SendMessageA(hwnd_, WM_NCHITTEST, 0, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y))); };
  // Borders and corners answer HTNOWHERE, so they offer no resizing, while the client area and the
  // caption keep their usual answers.
  EXPECT_EQ(hit(r.left, (r.top + r.bottom) / 2), HTNOWHERE) << "left border";
  EXPECT_EQ(hit(r.right - 1, r.bottom - 1), HTNOWHERE) << "bottom-right corner";
  EXPECT_EQ(hit(origin.x + 10, origin.y + 10), HTCLIENT);
  // The point 3 pixels above the client origin lies in the caption only if the caption is taller
  // than 4 pixels.
  ASSERT_GT(origin.y - r.top, 4) << "the framed window has a caption";
  EXPECT_EQ(hit((r.left + r.right) / 2, origin.y - 3), HTCAPTION);
}

TEST_F(PumpTest, RelayedMessagesGoToTheHost) {
  const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5a000004));
  winshim::testing::AddForeignWindow(host, {"HostPage", {0, 0, 800, 600}, {0, 0}, nullptr});
  Build("--multiple", false, host);
  winshim::testing::TakeForeignMessages(host);
  // WM_USER+2 is passed on to the host with the same wParam and lParam, and the game answers 1.
  EXPECT_EQ(SendMessageA(hwnd_, WM_USER + 2, 11, 22), 1);
  EXPECT_EQ(SendMessageA(hwnd_, WM_USER + 2, 12, 23), 1);
  auto sent = winshim::testing::TakeForeignMessages(host);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].msg, WM_USER + 2);
  EXPECT_EQ(sent[0].wParam, 11u);
  EXPECT_EQ(sent[0].lParam, 22);
  EXPECT_EQ(sent[1].wParam, 12u);
  platform_.reset();
  winshim::testing::RemoveForeignWindow(host);
}

// A pause of the page whose host window goes while the pause holds the game.
class HostGoesInPause : public TGameStateHandler {
 public:
  explicit HostGoesInPause(HWND host) : host_(host) {}
  bool OnSetState(const char*, const char*) override { return false; }
  // On the third question it removes the host window. It keeps holding until the 40th question, so
  // ending with asked below 40 shows that the host's loss ended the pause.
  bool QueryWait() override {
    if (++asked == 3) winshim::testing::RemoveForeignWindow(host_);
    return asked < 40;
  }
  int asked = 0;

 private:
  HWND host_;
};

// A page's game ends once its host window is gone (a game full screen outside its page does not go
// with the page's window), whether the page's portal hosts it or not, and also while a pause of the
// page holds it.
TEST_F(PumpTest, AGameEndsWithItsHostWindow) {
  struct Case {
    const char* name;
    const char* line;
    bool held;
  };
  // Each case builds its own platform with the same host handle, so the host must be gone by the
  // end of every case: either removed here or by the pause.
  const Case cases[] = {
      {"plain page", "--multiple", false},
      {"hosted", "--multiple -pq=x", false},
      {"held by a pause", "--multiple", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5a000005));
    winshim::testing::AddForeignWindow(host, {"HostPage", {0, 0, 800, 600}, {0, 0}, nullptr});
    Build(c.line, false, host);
    // Detaching the window from the host, as in full screen, must not stop the game from ending
    // with the host.
    SetParent(hwnd_, nullptr);  // full screen, outside the page
    // While the host exists, no quit is pumped.
    EXPECT_TRUE(DrainOf(kEventQuit).empty()) << "the host is there";
    HostGoesInPause* pause = nullptr;
    if (c.held) {
      pause = new HostGoesInPause(host);  // the store deletes it
      TGameState::AddHandler(pause);
    } else {
      winshim::testing::RemoveForeignWindow(host);
    }
    TPlatformEvent e{};
    (*platform_)->GetEvent(&e);
    EXPECT_EQ(e.type, kEventQuit);
    if (pause) {
      EXPECT_LT(pause->asked, 40) << "the pause ended with the host";
    }
    // TearDown runs only once for the whole loop, so each case destroys its platform and resets
    // the configuration itself before the next Build.
    platform_.reset();
    ResetConfigForTesting();
  }
}

}  // namespace
