// The window script on the real stack: the dialog library runs on the real script runtime, windows
// are made by the platform's window manager, messages travel through its queue.
#include <fstream>
#include <sstream>

#include "../scripting/scripting_test_util.h"
#include "UiFixture.h"
#include "lauxlib.h"
#include "lua.h"
#include "scripting/TLuaBinding.h"
#include "ui/TWindowScript.h"

namespace {

using uitest::UiTest;

// Counts live instances, so a test can prove that every message is deleted exactly once.
class CountedMessage : public TMessage {
 public:
  // Counts construction and the destructor undoes it, so live is the number of these messages not
  // yet deleted.
  CountedMessage(int type, const char* name) : TMessage(type, name, nullptr) { ++live; }
  ~CountedMessage() override { --live; }
  static int live;
};
int CountedMessage::live = 0;

class ScriptTest : public UiTest {
 protected:
  void SetUp() override {
    // live is static, so each test sets it to zero before anything is made.
    CountedMessage::live = 0;
    UiTest::SetUp();
    script_ = wm_->GetScript();
    ASSERT_TRUE(script_);
    L = script_->GetState();
    // A modal named "base" is pushed above the screen and becomes the parent for the tests'
    // MakeDialog calls.
    dialog_ = new TModalWindow();
    dialog_->SetName("base");
    wm_->PushModal(dialog_);
  }
  void TearDown() override {
    delete command_;
    command_ = nullptr;
    UiTest::TearDown();
  }

  // Through the host: a text run while the script waits for a message would be offered to it.
  void Run(const std::string& code) { script_->DoLuaString(code.c_str()); }
  // Straight on the state, leaving a waiting script alone.
  void Raw(const std::string& code) {
    TLuaStackGuard guard(L);
    lua_dostring(L, code.c_str());
  }
  // tostring turns a nil into the text "nil", which PumpUntil and many expectations compare
  // against.
  std::string Text(const std::string& expr) {
    Raw("gTestValue = tostring(" + expr + ")");
    lua_getglobal(L, "gTestValue");
    // A global that is not a string reads as "(none)".
    std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(none)";
    lua_pop(L, 1);
    return s;
  }
  double Number(const std::string& name) { return script_->GetGlobalNumber(name.c_str()); }
  // A script function that stands for a button's command (owned by the test).
  TLuaFunction* Command(const std::string& body) {
    // Defines the body as a global function and wraps the function left on the stack; the previous
    // command is deleted, so at most one is held and TearDown frees the last.
    Raw("gTestCommand = function() " + body + " end");
    lua_getglobal(L, "gTestCommand");
    delete command_;
    command_ = new TLuaFunction(L);
    return command_;
  }
  // Runs idle events until the script's global is set (or gives up).
  bool PumpUntil(const std::string& global) {
    // Checks before each of up to 10 idle events and once more after the last.
    for (int i = 0; i < 10; ++i) {
      if (Text(global) != "nil") return true;
      Send(kEventIdle);
    }
    return Text(global) != "nil";
  }
  TWindow* Find(const char* name) { return root_->FindChild(name, -1); }
  std::string Logs() const {
    std::string all;
    for (const auto& l : logs_.Lines()) all += l + "\n";
    return all;
  }

  TWindowScript* script_ = nullptr;
  lua_State* L = nullptr;
  TModalWindow* dialog_ = nullptr;
  TLuaFunction* command_ = nullptr;
  scripttest::TempFiles files_;
  scripttest::LogCapture logs_;
};

// ---- creation ----

TEST_F(ScriptTest, NestedDescriptionTablesBuildTheTreeUnderTheRightParents) {
  // outer's function entries run while it is being built, so gDialogWidth and gDialogHeight give
  // its own 300 x 200.
  Run("MakeDialog { Window { name = 'outer', x = 10, y = 20, w = 300, h = 200,"
      "  function() seenW = gDialogWidth; seenH = gDialogHeight end,"
      "  Window { name = 'inner', w = kMax, h = 50 },"
      "  function() DoWindow({ typename = 'NoSuchType', w = 1, h = 1 }) end,"
      "  Window { name = 'after', w = 5, h = 5 } } }");
  TWindow* outer = Find("outer");
  TWindow* inner = Find("inner");
  ASSERT_TRUE(outer && inner) << Logs();
  EXPECT_EQ(outer->GetParent(), dialog_);
  // x 10 plus w 300 gives right 310; y 20 plus h 200 gives bottom 220.
  EXPECT_EQ(outer->GetRect(), TRect(10, 20, 310, 220));
  EXPECT_EQ(inner->GetParent(), outer);
  EXPECT_EQ(inner->GetWidth(), 300) << "kMax fills the parent";
  EXPECT_EQ(Number("seenW"), 300);
  EXPECT_EQ(Number("seenH"), 200);
  // Only inner is outer's child; after is not.
  EXPECT_EQ(outer->GetChildren().size(), 1u);
  // The unknown type pushed no parent, so its PopWindow ended "outer" early.
  ASSERT_TRUE(Find("after"));
  EXPECT_EQ(Find("after")->GetParent(), dialog_);
  // The parent stack is back to one entry, the dialog.
  EXPECT_EQ(script_->GetParentDepth(), 1);
  EXPECT_EQ(script_->GetParentWindow(), dialog_);
}

TEST_F(ScriptTest, PopWindowNeverRemovesTheLastEntry) {
  // Two pops on a one-entry stack leave that entry in place.
  Run("PopWindow(); PopWindow()");
  EXPECT_EQ(script_->GetParentDepth(), 1);
  EXPECT_EQ(script_->GetParentWindow(), dialog_);
}

TEST_F(ScriptTest, RegisteredTypesAreCreatableAndARefusedWindowIsFreed) {
  // A static is reachable from the captureless factory lambda; it is reset because it keeps its
  // value across runs.
  static int attempts;
  attempts = 0;
  struct Refusing : TWindow {
    // Returning false refuses the attach, and the refused window is freed rather than added.
    bool OnAttached() override { return false; }
  };
  wm_->RegisterWindowType("Refusing", [] {
    ++attempts;
    return static_cast<TWindow*>(new Refusing);
  });
  Run("MakeDialog { Refusing { w = 1, h = 1 }, Window { name = 'yes', w = 1, h = 1 } }");
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(dialog_->GetChildren().size(), 1u) << "the refused window is not kept (ASan sees a leak otherwise)";
  ASSERT_TRUE(Find("yes"));
  EXPECT_EQ(Find("yes")->GetParent(), dialog_);
}

// ---- messages into the script ----

TEST_F(ScriptTest, MessageMetatableAnswersTypeAndName) {
  // The message metatable answers type and name and gives nil for any other key.
  EXPECT_EQ(Text("CreateNamedMessage(1001, 'hello').type"), "1001");
  EXPECT_EQ(Text("CreateNamedMessage(1001, 'hello').name"), "hello");
  EXPECT_EQ(Text("CreateNamedMessage(1001, 'hello').other"), "nil");
}

TEST_F(ScriptTest, ForwardWhileRunningQueuesMessageAndCommand) {
  // The script is not waiting, so the message and its command are queued in gMessageQueue and
  // gCommandQueue and the command does not run.
  script_->ForwardMessage(new CountedMessage(1000, "plain"), Command("ran = 1"));
  // A wrapper hands over the script's own message and goes.
  PushLuaMessage(L, new CountedMessage(1001, "wrapped"));
  script_->ForwardMessage(new TLuaMessageWrapper(L), nullptr);
  // Both messages are still alive, held by the script's queue.
  EXPECT_EQ(CountedMessage::live, 2);
  EXPECT_EQ(Text("table.getn(gMessageQueue)"), "2");
  EXPECT_EQ(Text("gMessageQueue[1].name .. gMessageQueue[2].name"), "plainwrapped");
  EXPECT_EQ(Text("table.getn(gCommandQueue)"), "1");
  EXPECT_EQ(Text("ran"), "nil") << "queued, not run";
  // Once the queue is dropped, a collection deletes both messages, so the queue entries own them.
  Run("gMessageQueue = {}; collectgarbage(0)");
  EXPECT_EQ(CountedMessage::live, 0);
}

TEST_F(ScriptTest, ForwardToAWaitingScriptResumesItWithMessageAndCommand) {
  // A chunk that returns a function runs that function as the script's coroutine; WaitForMessage
  // suspends it.
  Run("return function() order = ''; got = WaitForMessage(); order = order .. 'returned'; "
      "gotName = got.name; gotType = got.type; got = WaitForMessage(); gotType2 = got.type end");
  ASSERT_TRUE(script_->IsYielded());
  EXPECT_EQ(script_->GetWaitState(), TWindowScript::kWaitForMessage);
  script_->ForwardMessage(new CountedMessage(1000, "b"), Command("order = order .. 'command;'"));
  EXPECT_EQ(Text("order"), "command;returned") << "the command runs before WaitForMessage returns";
  EXPECT_EQ(Text("gotName"), "b");
  // A null message with a command still resumes the wait, with a message of type 8.
  script_->ForwardMessage(nullptr, Command("x = 1"));
  EXPECT_EQ(Text("gotType2"), "8") << "a command alone arrives with a kCommandOnly message";
  // Dropping the last reference and collecting deletes the forwarded message.
  Raw("got = nil; collectgarbage(0)");
  EXPECT_EQ(CountedMessage::live, 0);
}

TEST_F(ScriptTest, ForwardToAScriptSuspendedElsewhereRunsTheCommandAndDropsTheMessage) {
  // Suspended by Yield rather than by a message wait, the script gets the command run at once and
  // the message deleted, with nothing queued.
  Run("return function() Yield() end");
  ASSERT_TRUE(script_->IsYielded());
  script_->ForwardMessage(new CountedMessage(1000, "dropped"), Command("ran = 'yes'"));
  EXPECT_EQ(CountedMessage::live, 0);
  EXPECT_EQ(Text("ran"), "yes");
  EXPECT_EQ(Text("table.getn(gMessageQueue)"), "0");
}

TEST_F(ScriptTest, CodeRunWhileTheScriptWaitsIsOfferedToItsCoroutine) {
  Run("return function() got = WaitForMessage(); resumed = tostring(got) end");
  // Run while the coroutine waits, the text is offered to it: the coroutine resumes with nil and
  // finishes, and the increment runs once.
  Run("offered = (offered or 0) + 1");
  EXPECT_EQ(Text("offered"), "1") << "ran exactly once";
  EXPECT_EQ(Text("resumed"), "nil") << "WaitForMessage returned without a message";
  EXPECT_FALSE(script_->IsYielded());
}

TEST_F(ScriptTest, MessagesHeldByTheScriptLoseATargetThatIsDestroyed) {
  TWindow* w = new TWindow();
  w->SetName("doomed");
  dialog_->AddChild(w, true);
  // The message is aimed at w and kept in a script global, so it outlives the window.
  PushLuaMessage(L, new TMessage(1000, "aimed", w));
  lua_setglobal(L, "held");
  Run("DestroyWindow('doomed')");
  EXPECT_EQ(Find("doomed"), nullptr);
  // The deletion that the idle event runs clears the target of the message the script holds.
  Send(kEventIdle);  // deferred deletion
  lua_getglobal(L, "held");
  auto* held = static_cast<TMessage*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->GetTarget(), nullptr);
}

TEST_F(ScriptTest, APostedScriptMessageLivesUntilDeliveredAndReachesItsTarget) {
  auto* seen = Listen();
  // The collection right after posting must not free the message, which stays alive until the
  // queue delivers it at the idle event.
  Run("PostMessage(CreateNamedMessage(1000, 'posted')); collectgarbage(0)");
  Send(kEventIdle);
  ASSERT_EQ(seen->size(), 1u);
  EXPECT_EQ((*seen)[0], std::make_pair(1000, std::string("posted")));

  // Aimed at the window below the top modal window, it bypasses the listeners.
  seen->clear();
  // The message is aimed at "base", the window below the new top modal "upper"; it skips the
  // listeners and is forwarded into the script's queue as its newest entry.
  Run("PushModal('upper'); PostMessageToParent(CreateNamedMessage(1001, 'up'))");
  Send(kEventIdle);
  EXPECT_TRUE(seen->empty());
  EXPECT_EQ(Text("gMessageQueue[table.getn(gMessageQueue)].name"), "up") << "handed on to the script";
}

// ---- functions ----

TEST_F(ScriptTest, TextFunctions) {
  struct Case {
    const char* expr;
    const char* want;
  };
  // GetLabel answers error texts for a missing window or one of the wrong type; StripKeyFromLabel
  // returns the text without its marker and "@" plus the character after "&", while an "&" before
  // a space stays in the text and a trailing "&" or a multibyte character after it gives no key;
  // TagHotKey underlines the first letter matching the key in either case and leaves the text
  // alone when the key is empty or absent; a "#" prefix makes GetString return the rest, and
  // unknown config keys give the fallback and false.
  const Case cases[] = {
      {"GetLabel('okbutton')", "okbutton_is_not_found"},
      {"GetLabel('base')", "base_is_not_a_TText_window_or_TButton"},
      {"table.concat({StripKeyFromLabel('&Options')}, '|')", "Options|@O"},
      {"table.concat({StripKeyFromLabel('Op&tions & more')}, '|')", "Options & more|@t"},
      {"table.concat({StripKeyFromLabel('None')}, '|')", "None|"},
      {"table.concat({StripKeyFromLabel('End&')}, '|')", "End|"},
      {"table.concat({StripKeyFromLabel('&\\195\\169t\\195\\169')}, '|')", "\xC3\xA9t\xC3\xA9|"},
      {"TagHotKey('shift-x', 'Exit', '')", "E<u>x</u>it"},
      {"TagHotKey('X', 'eXit x', '')", "e<u>X</u>it x"},
      {"TagHotKey('', 'Exit', '')", "Exit"},
      {"TagHotKey('q', 'Exit', '')", "Exit"},
      {"GetString('#Literal')", "Literal"},
      {"GetConfig('tk-no-such-key', 'fallback')", "fallback"},
      {"IsEnabled('tk-no-such-key')", "false"},
  };
  for (const Case& c : cases) EXPECT_EQ(Text(c.expr), c.want) << c.expr;
}

TEST(Utf8SequenceLength, LeadByteGivesTheLength) {
  const struct {
    unsigned char lead;
    int length;
  } cases[] = {{0x00, 0}, {0x41, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2},
               {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xFF, 4}};
  for (const auto& c : cases) {
    const unsigned char text[2] = {c.lead, 0};
    EXPECT_EQ(Utf8SequenceLength(text), c.length) << int(c.lead);
  }
}

TEST_F(ScriptTest, SetPositionResolvesLayoutBands) {
  Run("MakeDialog { Window { name = 'w', w = 200, h = 100 } }");
  // kCenter puts the 200-wide window at (800 - 200) / 2 = 300 in the 800-wide dialog.
  Run("SetPosition('w', kCenter, kMax)");
  EXPECT_EQ(Find("w")->GetRect().left, 300);
  EXPECT_EQ(Find("w")->GetRect().top, 600);
  // A negative x counts from the parent's right edge: 800 - 50 = 750.
  Run("SetPosition('w', -50, 7)");
  EXPECT_EQ(Find("w")->GetRect().left, 750);
  // Far beyond the bands: clamped to a million either way, then resolved.
  Run("SetPosition('w', 2147483647, -1e308)");
  EXPECT_EQ(Find("w")->GetRect(), TRect(840800, -999400, 841000, -999300));
  EXPECT_EQ(logs_.Count("layout numbers beyond +-1000000 clamped: x 2147483647 y -2147483648"), 1) << Logs();
}

TEST_F(ScriptTest, EnableWindowFindsAWindowUnderALowerModal) {
  Run("MakeDialog { Window { name = 'below', w = 10, h = 10 } }");
  // A new top modal now sits above the dialog; EnableWindow still finds 'below' in the lower modal
  // and sets or clears its visible flag, answering false for a name it cannot find.
  wm_->PushModal(new TModalWindow());
  EXPECT_EQ(Text("EnableWindow('below', false)"), "true");
  EXPECT_FALSE(Find("below")->HasFlag(kWindowVisible));
  EXPECT_EQ(Text("EnableWindow('below', true)"), "true");
  EXPECT_TRUE(Find("below")->HasFlag(kWindowVisible));
  EXPECT_EQ(Text("EnableWindow('nowhere', true)"), "false");
}

TEST_F(ScriptTest, PushModalIdIsAcceptedByDoPopModal) {
  // PushModal returns the new modal's 8-character id, which DoPopModal accepts to pop back to
  // base.
  Run("id = PushModal('dlg')");
  const std::string id = Text("id");
  EXPECT_EQ(id.size(), 8u);
  ASSERT_NE(wm_->GetTopModal(), dialog_);
  EXPECT_EQ(wm_->GetTopModal()->GetIdString().CStr(), id);
  EXPECT_EQ(Text("GetWindowDepth()"), "3");
  Run("DoPopModal(id)");
  EXPECT_EQ(wm_->GetTopModal(), dialog_);
}

TEST_F(ScriptTest, CreateCloseMessageNamesTheDialogUnderConstruction) {
  // Inside a window's build function the close message names that window by id; outside any build
  // it names the dialog; both have type 1.
  Run("MakeDialog { Window { name = 'building', w = 5, h = 5,"
      "  function() closeName = CreateCloseMessage().name end } }");
  EXPECT_EQ(Text("closeName"), Find("building")->GetIdString().CStr());
  EXPECT_EQ(Text("CreateCloseMessage().name"), dialog_->GetIdString().CStr());
  EXPECT_EQ(Text("CreateCloseMessage().type"), "1");
}

TEST_F(ScriptTest, FocusAndClearingTheTopModalWindow) {
  Run("MakeDialog { Window { name = 'field', w = 5, h = 5 }, Window { name = 'other', w = 500, h = 5 } }");
  Run("RealSetFocus('field')");
  EXPECT_EQ(wm_->GetFocus(), Find("field"));
  // 'other' is 500 wide, within the dialog's 800, and fitting never shrinks, so the width stays.
  Run("DoFitToChildren()");
  EXPECT_EQ(dialog_->GetWidth(), 800) << "fits, never shrinks";
  // The children leave the tree and the dialog's rect becomes empty at once; their deletion waits
  // for the next event.
  Run("ClearModalChildren()");
  EXPECT_TRUE(dialog_->GetChildren().empty());
  EXPECT_EQ(dialog_->GetRect(), TRect(0, 0, 0, 0));
  Send(kEventIdle);  // the children go at the next event
  EXPECT_EQ(Find("field"), nullptr);
}

TEST_F(ScriptTest, DestroyWindowRefusesWindowsInUse) {
  // busy names itself while it is still the current parent, so that destroy is refused; destroying
  // 'base' is refused as well, and each refusal is logged.
  Run("MakeDialog { Window { name = 'busy', w = 5, h = 5, function() DestroyWindow('busy') end },"
      "  Window { name = 'spare', w = 5, h = 5 } }");
  Run("DestroyWindow('base')");
  Send(kEventIdle);
  ASSERT_TRUE(Find("busy")) << "still the current parent when it was named";
  EXPECT_EQ(wm_->GetTopModal(), dialog_);
  EXPECT_EQ(logs_.Count("DestroyWindow"), 2);
  // spare is neither in use nor a parent, so it leaves the tree at once.
  Run("DestroyWindow('spare')");
  EXPECT_EQ(Find("spare"), nullptr);
}

// ---- the dialog library ----

TEST_F(ScriptTest, DoModalReturnsTheCloseWindowValue) {
  // files_ writes a file that the script can load by that name.
  files_.Put("dlg.lua", "MakeDialog { Window { name = 'inside', w = 100, h = 100 } }");
  // DoModal pushes a modal named after the file, builds it and waits until the dialog is closed.
  Run("return function() result = DoModal('dlg.lua'); after = tostring(gReturnValue); done = true end");
  ASSERT_TRUE(Find("inside"));
  TWindow* modal = wm_->GetTopModal();
  EXPECT_EQ(modal->GetName(), str("dlg.lua"));
  // CloseWindow(42) runs as a command and ends the wait; DoModal returns 42 and gReturnValue is
  // left nil.
  script_->ForwardMessage(nullptr, Command("CloseWindow(42)"));
  ASSERT_TRUE(PumpUntil("done"));
  EXPECT_EQ(Text("result"), "42");
  EXPECT_EQ(Text("after"), "nil");
  EXPECT_EQ(wm_->GetTopModal(), dialog_);
}

TEST_F(ScriptTest, QueuedMessagesComeBackNewestFirst) {
  // Both arrive before the script waits and are queued; WaitForMessage then takes the newest
  // first.
  script_->ForwardMessage(new TMessage(1000, "first", nullptr), nullptr);
  script_->ForwardMessage(new TMessage(1000, "second", nullptr), nullptr);
  Run("return function() a = WaitForMessage().name; b = WaitForMessage().name end");
  EXPECT_EQ(Text("a"), "second");
  EXPECT_EQ(Text("b"), "first");
}

TEST_F(ScriptTest, ANestedModalClosedIsRemembered) {
  Run("return function() WaitForCloseMessage('outer'); outerDone = true;"
      "  WaitForCloseMessage('inner'); innerDone = true end");
  // A close notice (type 6) for 'inner' arriving while the script waits for 'outer' is recorded in
  // gClosedWindows rather than dropped.
  script_->ForwardMessage(new TMessage(6, "inner", nullptr), nullptr);
  EXPECT_EQ(Text("gClosedWindows.inner"), "true");
  EXPECT_EQ(Text("outerDone"), "nil");
  script_->ForwardMessage(new TMessage(6, "outer", nullptr), nullptr);
  EXPECT_EQ(Text("outerDone"), "true");
  // Any later message resumes the second wait, which finds inner already recorded, returns and
  // clears the entry.
  script_->ForwardMessage(new TMessage(0, "anything", nullptr), nullptr);
  EXPECT_EQ(Text("innerDone"), "true");
  EXPECT_EQ(Text("gClosedWindows.inner"), "nil");
}

TEST_F(ScriptTest, PauseEndsOnAKeyAndKeepsOtherMessages) {
  // Pause(500, true) also ends on a key message; other messages arriving meanwhile stay in the
  // queue.
  Run("return function() Pause(500, true); paused = true end");
  ASSERT_TRUE(script_->IsYielded());
  script_->ForwardMessage(new TMessage(1000, "keep", nullptr), nullptr);
  EXPECT_EQ(Text("paused"), "nil");
  // Type 4 named "raw:a" is a raw key message, as in the hot key test, and ends the pause.
  script_->ForwardMessage(new TMessage(4, "raw:a", nullptr), nullptr);
  EXPECT_EQ(Text("paused"), "true");
  EXPECT_EQ(Text("table.getn(gMessageQueue)"), "1");
  EXPECT_EQ(Text("gMessageQueue[1].name"), "keep");
}

// Time stands still unless the test moves it.
class ScriptTimeTest : public ScriptTest {
 protected:
  // Moves the virtual clock and runs the platform's task list once, so timed waits see the new
  // time.
  void Tick(uint32_t ms) {
    clock_.Advance(ms);
    (*platform_)->GetTaskList()->Update(0);
  }
  winshim::testing::VirtualClock clock_{5000};
};

TEST_F(ScriptTimeTest, PauseEndsWhenItsTimeIsUp) {
  // The pause lasts 500 ms: 200 and 400 fall short of it, 600 is past it.
  Run("return function() Pause(500); paused = true end");
  ASSERT_TRUE(script_->IsYielded());
  Tick(200);
  EXPECT_EQ(Text("paused"), "nil");
  Tick(200);
  EXPECT_EQ(Text("paused"), "nil");
  Tick(200);
  EXPECT_EQ(Text("paused"), "true");
  EXPECT_FALSE(script_->IsYielded());
}

TEST_F(ScriptTimeTest, FlushMessagesEmptiesBothQueues) {
  // A message and a command are queued before the script starts.
  script_->ForwardMessage(new TMessage(1000, "old", nullptr), Command("ran = true"));
  Run("return function() FlushMessages(); flushed = table.getn(gMessageQueue) + table.getn(gCommandQueue) end");
  ASSERT_TRUE(script_->IsYielded());
  // A message arriving during the flush keeps it waiting.
  script_->ForwardMessage(new TMessage(1000, "arriving", nullptr), nullptr);
  EXPECT_EQ(Text("flushed"), "nil") << "still arriving: it waits on";
  // Two ticks with nothing new end the flush with both queues empty; the queued command has run in
  // the waits.
  Tick(1);
  Tick(1);
  EXPECT_EQ(Text("flushed"), "0");
  EXPECT_EQ(Text("ran"), "true") << "a queued command still runs in the waits";
}

TEST_F(ScriptTest, ABrokenMainScriptIsLoggedAndLeavesTheScriptUsable) {
  // A syntax error: DoLuaFile fails and logs it, and the state still runs new code afterwards.
  files_.Put("scripts/mainloop.lua", "return function( end");
  EXPECT_FALSE(script_->DoLuaFile("scripts/mainloop.lua"));
  EXPECT_GE(logs_.Count("Lua error"), 1) << Logs();
  Run("alive = 1");
  EXPECT_EQ(Number("alive"), 1);
}

TEST_F(ScriptTest, DisplaySplashWithoutMovieOrImageEndsAtOnce) {
  // With neither a movie nor an image the splash returns without suspending the script and without
  // pushing a modal.
  Run("return function() DisplaySplash(nil, nil, 1000); splashDone = true end");
  EXPECT_EQ(Text("splashDone"), "true");
  EXPECT_EQ(Text("inMovie"), "false");
  EXPECT_EQ(wm_->GetTopModal(), dialog_);
}

TEST_F(ScriptTest, AScriptErrorInADialogFileIsLoggedAndTheProgramGoesOn) {
  files_.Put("bad.lua", "error('broken dialog')");
  // The error raised in the dialog file is logged, the coroutine ends rather than staying
  // suspended, and later code and events still run.
  Run("return function() DoModal('bad.lua') end");
  EXPECT_GE(logs_.Count("broken dialog"), 1);
  EXPECT_FALSE(script_->IsYielded());
  Run("alive = 1");
  EXPECT_EQ(Number("alive"), 1);
  Send(kEventIdle);
}

// The game's own main script opens a screen of the game's types (its tests are the game's); the
// toolkit's sample screen runs here as the main window the same way.
TEST_F(ScriptTest, TheSampleTitleScreenRunsAsTheMainWindow) {
  // QV_CONTENT_DIR locates the sample scripts; the sample title screen is copied into the
  // temporary files for the main script to load.
  std::ifstream in(std::string(QV_CONTENT_DIR) + "/scripts/title.lua");
  std::stringstream text;
  text << in.rdbuf();
  ASSERT_FALSE(text.str().empty());
  files_.Put("scripts/title.lua", text.str());
  // The main script opens the title screen as the main window, whose loop suspends waiting for
  // messages.
  files_.Put("scripts/mainloop.lua", "return function() DoMainWindow('scripts/title.lua') end");
  ASSERT_TRUE(script_->DoLuaFile("scripts/mainloop.lua"));
  ASSERT_TRUE(Find("title"));
  EXPECT_EQ(Find("title")->GetWidth(), 800);
  EXPECT_TRUE(Find("panel"));
  EXPECT_TRUE(script_->IsYielded()) << "the main window waits for messages";
  // "rror" matches both "Error" and "error" in the captured log.
  EXPECT_EQ(logs_.Count("rror"), 0) << Logs();
  // The main window's loop ends once its modal window is gone.
  wm_->DoPopModal("scripts/title.lua");
  // Up to 5 idle events let the main window's loop see that its modal is gone and end.
  for (int i = 0; i < 5 && script_->IsYielded(); ++i) Send(kEventIdle);
  EXPECT_FALSE(script_->IsYielded());
  EXPECT_EQ(logs_.Count("rror"), 0) << Logs();
}

}  // namespace
