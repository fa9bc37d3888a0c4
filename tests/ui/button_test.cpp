// Buttons: state layers, the mask hit test, radio groups, commands, default and cancel keys.
#include <algorithm>
#include <functional>

#include "../sound/sound_fixture.h"
#include "WidgetFixture.h"
#include "ui/TButton.h"
#include "ui/TImage.h"

namespace uitest {
namespace {

// Every button test starts with four 40 x 20 opaque grey PNGs, g0 to g3, in the test folder. A
// button given them as graphics fits itself to that size, so one made at (100,100) covers
// (100,100,140,120).
class ButtonTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    for (const char* n : {"g0.png", "g1.png", "g2.png", "g3.png"}) Png(n, 40, 20, 0xFF404040u);
  }
  // Builds a Lua table literal from file names. A non-empty name becomes its quoted engine name
  // and an empty one becomes '', each followed by ", ". For example {"g0.png", ""} gives
  // "{'::<dir>/g0.png', '', }", which Lua accepts with the trailing comma.
  std::string Graphics(const std::vector<const char*>& files) {
    std::string t = "{";
    for (const char* f : files) t += (*f ? Name(f) : std::string("''")) + ", ";
    return t + "}";
  }
  // Names of the visible image children ("image0".."image3").
  static std::string Shown(TButton* b) {
    // Walks the children from last to first and joins the names of the visible ones, each followed
    // by a space. A single visible layer therefore compares as "image1 ".
    std::string s;
    for (auto it = b->GetChildren().rbegin(); it != b->GetChildren().rend(); ++it)
      if ((*it)->HasFlag(kWindowVisible)) s += std::string((*it)->GetName().CStr()) + " ";
    return s;
  }
  TButton* MakeButton(const std::string& extra, TWindow* parent = nullptr) {
    // extra is appended after y = 100, so it must start with a comma. A null parent makes the
    // button a child of panel_.
    return Make<TButton>("Button", "{name = 'b', x = 100, y = 100" + extra + "}", parent);
  }
};

// Each case lists the one visible layer for states 0, 1 and 2 in that order. Toggle and radio
// buttons that are on swap image0 and image1 and use image3 for rollover.
TEST_F(ButtonTest, LayersFollowTypeAndState) {
  const struct {
    int type;
    bool on;
    const char* shown[3];  // states normal, pressed, rollover
  } cases[] = {
      {TButton::kPush, false, {"image0 ", "image1 ", "image2 "}},
      {TButton::kToggle, false, {"image0 ", "image1 ", "image2 "}},
      {TButton::kToggle, true, {"image1 ", "image0 ", "image3 "}},
      {TButton::kRadio, true, {"image1 ", "image0 ", "image3 "}},
  };
  for (const auto& c : cases) {
    TButton* b = MakeButton(", type = " + std::to_string(c.type) + (c.on ? ", on = true" : "") +
                            ", graphics = " + Graphics({"g0.png", "g1.png", "g2.png", "g3.png"}));
    // A push button keeps three image layers. Toggle and radio buttons create a fourth for the
    // rollover of the on state.
    EXPECT_EQ(b->GetChildren().size(), c.type == TButton::kPush ? 3u : 4u);
    EXPECT_EQ(b->GetRect(), TRect(100, 100, 140, 120)) << "fitted to its images";
    for (int state = 0; state < 3; ++state) {
      b->SetState(state);
      EXPECT_EQ(Shown(b), c.shown[state]) << "type " << c.type << " on " << c.on << " state " << state;
    }
    // kClicked is expected to show the same layer as state 2, the rollover.
    b->SetState(TButton::kClicked);
    EXPECT_EQ(Shown(b), c.shown[2]) << "the click state keeps the layer";
    // Each case builds a new button named 'b' at the same place, so the previous one is deleted
    // first.
    delete b;
  }
}

TEST_F(ButtonTest, AnEmptyGraphicsEntryReusesTheEarlierImage) {
  TButton* b = MakeButton(", graphics = " + Graphics({"g0.png", "", "g2.png"}));
  // With the middle entry empty, only two layers exist, and the pressed state falls back to
  // image0.
  ASSERT_EQ(b->GetChildren().size(), 2u);
  b->SetState(TButton::kPressed);
  EXPECT_EQ(Shown(b), "image0 ");
  b->SetState(TButton::kRollover);
  EXPECT_EQ(Shown(b), "image2 ");
}

TEST_F(ButtonTest, TheMaskDecidesHitsByColourAtAnyScale) {
  // Mask 2 x 2: top-left (19,19,19) with full alpha, top-right (20,0,0) with no alpha, bottom black.
  PngPixels("mask.png", 2, 2, {0xFF131313u, 0x00140000u, 0xFF000000u, 0xFF000000u});
  TButton* b = MakeButton(", w = 4, h = 4, mask = " + Name("mask.png"));
  // A 4 x 4 window over a 2 x 2 mask maps each mask pixel to a 2 x 2 block. For example, point
  // (3,1) reads mask pixel (1,0), which is inside, and (2,2) reads (1,1), which is black and
  // outside. Points beyond 0..3 are outside whatever the mask says.
  ASSERT_EQ(b->GetRect(), TRect(100, 100, 104, 104)) << "the window is twice the mask's size";
  const struct {
    TPoint p;
    bool outside;
  } cases[] = {
      {{0, 0}, true}, {{1, 1}, true},   {{2, 0}, false}, {{3, 1}, false},
      {{2, 2}, true}, {{4, 0}, true},   {{-1, 0}, true}, {{0, 4}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(b->IsMouseOutside(c.p), c.outside) << c.p.x << "," << c.p.y;
}

TEST_F(ButtonTest, TheMouseWalksTheStatesAndAReleaseInsideClicks) {
  TButton* b = MakeButton(", graphics = " + Graphics({"g0.png", "g1.png", "g2.png"}));
  // Drains whatever the button's creation posted, so messages_ then holds only what the mouse
  // causes.
  wm_->ProcessMessages();
  messages_.clear();
  Move(110, 110);
  EXPECT_EQ(b->GetState(), TButton::kRollover);
  EXPECT_TRUE(wm_->IsTracked(b));
  Down(110, 110);
  EXPECT_EQ(b->GetState(), TButton::kPressed);
  Up(110, 110);
  EXPECT_EQ(b->GetState(), TButton::kRollover);
  EXPECT_EQ(messages_, std::vector<std::string>{"3 b"}) << "kButtonPress to the parent";
  Move(300, 300);
  EXPECT_EQ(b->GetState(), TButton::kNormal);
  EXPECT_FALSE(wm_->IsTracked(b));
  messages_.clear();
  // Pressing inside, dragging out and releasing outside must end in kNormal with no press message.
  Down(110, 110);
  Move(300, 300);
  Up(300, 300);
  EXPECT_EQ(b->GetState(), TButton::kNormal);
  EXPECT_TRUE(messages_.empty()) << "a release outside clicks nothing";
}

// Buttons a0..a4 in creation order, the group starts given by index.
class RadioTest : public ButtonTest {
 protected:
  // Makes five 10 x 10 radio buttons (type 2), a0 to a4, as children of panel_. Indexes in starts
  // get beginGroup. onAtStart names the one button created on, and 9 creates every button on.
  std::vector<TButton*> Row(std::initializer_list<int> starts, int onAtStart = -1) {
    std::vector<TButton*> row;
    for (int i = 0; i < 5; ++i) {
      const bool start = std::find(starts.begin(), starts.end(), i) != starts.end();
      row.push_back(Make<TButton>("Button", "{name = 'a" + std::to_string(i) + "', type = 2, w = 10, h = 10" +
                                                (start ? ", beginGroup = true" : "") +
                                                (i == onAtStart || onAtStart == 9 ? ", on = true" : "") + "}"));
    }
    return row;
  }
  static std::string On(const std::vector<TButton*>& row) {
    std::string s;
    // One character per button in row order, '1' for on.
    for (TButton* b : row) s += b->IsOn() ? '1' : '0';
    return s;
  }
};

TEST_F(RadioTest, SwitchingOnClearsTheGroupUpToTheNextStart) {
  // Starts at 0 and 3 give the groups a0 to a2 and a3 to a4. Switching all on in order leaves the
  // last of each group: "00101".
  auto row = Row({0, 3});
  for (TButton* b : row) b->SetToggleState(true);
  EXPECT_EQ(On(row), "00101") << "one per group: a2 and a4";
  // Clicking a1 switches it on and clears a0 to a2, while the second group keeps a4.
  row[1]->Click();
  EXPECT_EQ(On(row), "01001");
  row[3]->Click();
  EXPECT_EQ(On(row), "01010");
}

TEST_F(RadioTest, WithoutAGroupStartBeforeItNothingElseSwitchesOff) {
  // a0 to a2 have no group start before them, so switching them on clears nothing. Only the group
  // a3 to a4 gets reduced to a4.
  auto row = Row({3});
  for (TButton* b : row) b->SetToggleState(true);
  EXPECT_EQ(On(row), "11101");
}

TEST_F(RadioTest, ButtonsCreatedOnKeepTheLastOfEachGroup) {
  // With the group flags stored before "on", an initially-on button switches its own group only.
  auto row = Row({0, 2}, 9);
  EXPECT_EQ(On(row), "01001");
}

// Runs a C++ function as the command.
struct FnAction : TButton::Action {
  // Lets a test attach plain C++ code as the button's command.
  explicit FnAction(std::function<void(TButton*)> f) : f(std::move(f)) {}
  void Execute(TButton* b) override { f(b); }
  std::function<void(TButton*)> f;
};

TEST_F(ButtonTest, DoCommandClosesThenPressesAfterTheAction) {
  // close = true makes the command also close the dialog. Listen(false) records messages without a
  // target but takes none of them.
  TButton* b = MakeButton(", close = true, w = 10, h = 10");
  wm_->ProcessMessages();
  auto* untargeted = Listen(false);
  std::string returnedDuringAction;
  b->SetAction(new FnAction([&](TButton*) {
    lua_State* L = wm_->GetScript()->GetState();
    lua_getglobal(L, "gReturnValue");
    returnedDuringAction = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
    lua_pop(L, 1);
  }));
  // DoCommand reports false because the button is still in the tree.
  EXPECT_FALSE(b->DoCommand()) << "the button is still in the tree";
  EXPECT_EQ(returnedDuringAction, "b") << "the return value is set before the action runs";
  EXPECT_TRUE(messages_.empty()) << "messages are posted, not delivered";
  wm_->ProcessMessages();
  ASSERT_EQ(untargeted->size(), 2u);
  // The close message carries the dialog's id string as its name and arrives before the press.
  EXPECT_EQ((*untargeted)[0], std::make_pair(1, std::string(dialog_->GetIdString().CStr()))) << "kCloseWindow first";
  EXPECT_EQ((*untargeted)[1], std::make_pair(3, std::string("b"))) << "then the press, its target gone with the dialog";
  EXPECT_NE(wm_->GetTopModal(), dialog_) << "the close message closed the dialog";
}

TEST_F(ButtonTest, SendToParentAimsAtTheParentOfTheTopModal) {
  struct MsgModal : TModalWindow {
    explicit MsgModal(std::vector<std::string>* seen) : seen(seen) {}
    bool OnMessage(TMessage* m) override {
      seen->push_back(std::to_string(m->GetType()) + " " + m->GetName().CStr() + " below");
      return true;
    }
    std::vector<std::string>* seen;
  };
  // The modal stack is now dialog_, then the MsgModal, then inner. The button sits in inner, so
  // its press must reach the MsgModal, which tags what it gets with " below".
  wm_->PushModal(new MsgModal(&messages_));
  auto* inner = new TModalWindow();
  inner->SetSize(200, 200);
  wm_->PushModal(inner);
  TButton* b = MakeButton(", sendToParent = true, w = 10, h = 10", inner);
  wm_->ProcessMessages();
  messages_.clear();
  b->Click();
  wm_->ProcessMessages();
  EXPECT_EQ(messages_, std::vector<std::string>{"3 b below"}) << "the modal window below the top one";
}

TEST_F(ButtonTest, ACommandThatDeletesItsDialogEndsTheClickSafely) {
  TButton* b = MakeButton(", w = 10, h = 10");
  // The command pops dialog_, which owns the button, while the click is still running.
  b->SetAction(new FnAction([&](TButton*) { wm_->PopModal(); }));
  Move(105, 105);
  Down(105, 105);
  Up(105, 105);  // Click runs the command, then leaves the button; deletion waits for the next event
  // The idle event lets the postponed deletion happen.
  Send(kEventIdle);
  EXPECT_NE(wm_->GetTopModal(), dialog_);
  EXPECT_TRUE(messages_.empty()) << "the press of a removed button is dropped";
}

TEST_F(ButtonTest, EnterEscapeAndHotKeysPressButtons) {
  Log ran;
  // Each button's action appends its own name to ran, so ran shows which buttons ran and in what
  // order.
  auto make = [&](const char* name, const char* flags) {
    TButton* b = Make<TButton>("Button", std::string("{name = '") + name + "', w = 10, h = 10" + flags + "}");
    b->SetAction(new FnAction([&ran](TButton* self) { ran.push_back(self->GetName().CStr()); }));
    return b;
  };
  make("ok", ", default = true");
  TButton* hidden = make("hiddenok", ", default = true");
  make("cancel", ", cancel = true");
  make("hot", "");
  // The hidden default button is cleared of kWindowVisible. Enter must then run only "ok", which
  // makes ran hold "ok" once.
  static_cast<TWindow*>(hidden)->SetFlags(hidden->GetFlags() & ~kWindowVisible);
  dialog_->SetHotKey("h", "hot");
  // Character 13 is Enter and 27 is Escape. The hot key is sent as a key-down of 'H' for the "h"
  // entry.
  Send(kEventChar, 0, 0, 13);
  Send(kEventChar, 0, 0, 27);
  Send(kEventKeyDown, 0, 0, 'H', 0);
  EXPECT_EQ(ran, (Log{"ok", "cancel", "hot"}));
  EXPECT_FALSE(Logged("ERROR: Hot key button not found. Button:'hot'"));
  // panel is a MsgWindow, not a button, so pressing X logs the "not found" error.
  dialog_->SetHotKey("x", "panel");
  Send(kEventKeyDown, 0, 0, 'X', 0);
  EXPECT_TRUE(Logged("ERROR: Hot key button not found. Button:'panel'")) << "a window that is no button";
}

// Sound sources that log their name each time a play starts reading them from the beginning.
class PlayLog : public TSoundDataSourceBuilder {
 public:
  // Every sound name gets its own PCM source that appends to plays.
  std::shared_ptr<TSoundDataSource> Build(const str& name, bool) override {
    return std::make_shared<Source>(name.CStr(), &plays);
  }
  Log plays;

 private:
  struct Source : soundtest::PcmSource {
    Source(std::string name, Log* plays) : PcmSource(44100, 2, 4410), name_(std::move(name)), plays_(plays) {}
    unsigned Read(void* destination, unsigned offset, unsigned count) override {
      // Reading from offset 0 marks the start of a play. A play read in several chunks is
      // therefore logged once.
      if (offset == 0) plays_->push_back(name_);
      return PcmSource::Read(destination, offset, count);
    }
    std::string name_;
    Log* plays_;
  };
};

class ButtonSoundTest : public ButtonTest {
 protected:
  void SetUp() override {
    ButtonTest::SetUp();
    // The "pcm" builder is registered before sound starts. TearDown removes it only after the base
    // teardown.
    RegisterSoundDataSourceBuilder("pcm", &log_);
    ASSERT_TRUE((*platform_)->InitSound());
  }
  void TearDown() override {
    ButtonTest::TearDown();
    RegisterSoundDataSourceBuilder("pcm", nullptr);
  }
  PlayLog log_;
};

// The pointer entering plays the rollover sound; pressing plays nothing; releasing plays the click
// and then the rollover again (the button is back under the pointer); leaving plays nothing.
TEST_F(ButtonSoundTest, RolloverOnEnterClickThenRolloverOnRelease) {
  TButton* b = MakeButton(", w = 20, h = 20, sound = 'click.pcm', rolloversound = 'over.pcm'");
  // The button must hold sounds in slots 1 and 2 before any event is sent.
  ASSERT_TRUE(b->GetSound(1) && b->GetSound(2));
  const struct {
    int event;
    int x;
    Log plays;
  } steps[] = {
      {kEventMouseMove, 110, {"over.pcm"}},
      {kEventMouseMove, 112, {}},
      {kEventMouseDown, 112, {}},
      {kEventMouseUp, 112, {"click.pcm", "over.pcm"}},
      {kEventMouseMove, 300, {}},
  };
  for (const auto& step : steps) {
    // Cleared before each step, so each expectation covers the sounds of one event only.
    log_.plays.clear();
    Send(step.event, step.x, 110);
    EXPECT_EQ(log_.plays, step.plays) << "event " << step.event << " at " << step.x;
  }
}

// Records what the window script is handed.
class RecScript : public TWindowScript {
 public:
  void ForwardMessage(TMessage* message, TLuaFunction* command) override {
    // Records the message name, plus " +command" when a Lua function comes with it. It then
    // deletes the message, since nothing else here frees it.
    seen.push_back(std::string(message->GetName().CStr()) + (command ? " +command" : ""));
    delete message;
  }
  std::vector<std::string> seen;
};

TEST_F(ButtonTest, AScriptCommandKnowsItsButtonWhateverTheName) {
  auto* script = new RecScript();
  wm_->SetScript(script);
  // The name contains "]]". The test checks that it reaches the command and GetButtonName
  // unchanged.
  TButton* b = Make<TButton>("Button", "{name = 'odd]]name', w = 10, h = 10, command = function() end}");
  ASSERT_NE(b->GetAction(), nullptr);
  // The command is forwarded to the script as a "LuaAction:<name>" message together with its
  // function.
  b->DoCommand();
  EXPECT_EQ(script->seen, std::vector<std::string>{"LuaAction:odd]]name +command"});
  script->DoLuaString("gName = GetButtonName()");
  lua_State* L = script->GetState();
  lua_getglobal(L, "gName");
  EXPECT_STREQ(lua_tostring(L, -1), "odd]]name");
  lua_pop(L, 1);
}

}  // namespace
}  // namespace uitest
