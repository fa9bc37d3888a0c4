// The high-score screen and its submit dialog against the loopback score server: the sample
// scripts make the windows, the user manager's high-score client talks HTTP, and the screens poll
// it from their ticks on the dialog's virtual clock.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "GameFixture.h"
#include "ScoreServer.h"
#include "display/TRenderer.h"
#include "THiscore.h"
#include "net/TQvHiscores.h"
#include "portal/TGameState.h"
#include "scripting/TMessage.h"
#include "text/TTextLayout.h"
#include "ui/TButton.h"
#include "ui/TImage.h"
#include "ui/TModalWindow.h"
#include "ui/TText.h"
#include "ui/TTextEdit.h"

namespace gametest {
namespace {

using qvtest::ScoreServer;

// Builds n server rows: player1 to playerN with scores 10000 − 100·i (player1 9900), rank i, an id
// per row, and the last field true on even rows.
std::vector<ScoreServer::Score> Rows(int n) {
  std::vector<ScoreServer::Score> rows;
  for (int i = 1; i <= n; ++i)
    rows.push_back(ScoreServer::Row("player" + std::to_string(i), 10000 - i * 100, i, "g" + std::to_string(i),
                                    i % 2 == 0));
  return rows;
}

// Fixture for the high-score screen against the loopback score server, with one user in mode 1 and
// an 800 × 600 dialog named "scores" to hold the screen.
class HiscoreScreen : public GameTest {
 protected:
  void SetUp() override {
    GameTest::SetUp();
    cwd_ = std::filesystem::current_path();
    // The working directory moves to home_, where hiscoreserver.txt is written with the server's
    // URL and a CRLF ending; TearDown moves it back.
    std::filesystem::current_path(home_);
    std::ofstream(std::filesystem::path(home_) / "hiscoreserver.txt") << server_.HiscoreUrl() << "\r\n";
    // Three tables of twelve rows each, so a server table has more rows than the ten shown at
    // once.
    Tables(3, 12);
    wm_->RegisterWindowType("HiscoreWindow", THiscore::GetCreator());
    for (const char* script : {"scripts/ui/hiscores.lua", "scripts/ui/hiscoresubmit.lua", "scripts/ui/menustyle.lua"})
      files_.Put(script, ReadContent(script));
    // The user must be created before the game mode is set on it.
    ASSERT_EQ(Users()->CreateNewUser("Ada"), 0);
    Users()->SetCurrentGameMode(1);
    dialog_ = new TModalWindow();
    dialog_->SetName("scores");
    dialog_->SetSize(800, 600);
    wm_->PushModal(dialog_);
  }
  void TearDown() override {
    GameTest::TearDown();
    // The directory is restored after the base teardown has run.
    std::filesystem::current_path(cwd_);
  }
  // Builds tables t0, t1, … named "Table 0", "Table 1", …; config_ keeps the result so tests can
  // change a field and configure again.
  void Tables(int tables, int rows) {
    std::vector<ScoreServer::Table> list;
    for (int i = 0; i < tables; ++i) list.push_back({"t" + std::to_string(i), "Table " + std::to_string(i)});
    config_ = ScoreServer::WithTables(list);
    config_.scores = Rows(rows);
    server_.Configure(config_);
  }
  TQvHiscores* Scores() { return Users()->GetHiscores(); }

  // Runs the screen script inside dialog_; the screen is the child named "hiscores".
  THiscore* Open() {
    wm_->RunScriptFile(dialog_, "scripts/ui/hiscores.lua");
    auto* screen = dynamic_cast<THiscore*>(dialog_->FindChild("hiscores", -1));
    EXPECT_TRUE(screen);
    return screen;
  }
  // Looks in the top modal, so once the submit dialog is pushed, names resolve in that dialog and
  // no longer in the screen.
  TWindow* Child(const char* name) {
    TWindow* top = wm_->GetTopModal();
    TWindow* w = top ? top->FindChild(name, -1) : nullptr;
    EXPECT_TRUE(w) << name;
    return w;
  }
  bool Shown(const char* name) {
    TWindow* w = Child(name);
    return w && w->HasFlag(kWindowVisible);
  }
  std::string TextOf(const char* name) {
    TText* t = TText::Cast(Child(name));
    return t ? t->GetText().CStr() : "(none)";
  }
  // The visible rows' rank texts, in row order.
  std::vector<std::string> ShownRanks() {
    std::vector<std::string> ranks;
    for (int i = 1; i <= 10; ++i) {
      const std::string name = std::to_string(i);
      if (Shown(name.c_str())) ranks.push_back(TextOf(name.c_str()));
    }
    return ranks;
  }
  // A type-3 message naming the button; the result is whether the screen handled it.
  bool Press(THiscore* screen, const char* button) {
    TMessage m(3, button, nullptr);
    return screen->OnMessage(&m);
  }
  // Sets the toggle before pressing so the screen reads the new state when it handles the press.
  void Switch(THiscore* screen, const char* button, bool on) {
    TButton* b = TButton::Cast(Child(button));
    ASSERT_TRUE(b);
    b->SetToggleState(on);
    Press(screen, button);
  }
  // Advances the virtual clock 20 ms and runs the top modal's tasks, which is where the screens
  // poll the client.
  void Tick() {
    clock_->Advance(20);
    if (auto* top = dynamic_cast<TModalWindow*>(wm_->GetTopModal())) top->UpdateTasks(0);
  }
  // Ticks until the predicate holds (the server answers on its own thread); bounded.
  template <class Pred>
  bool TickUntil(Pred pred) {
    for (int i = 0; i < 4000; ++i) {
      if (pred()) return true;
      Tick();
      usleep(2000);
    }
    return pred();
  }
  bool ReachState(THiscore* screen, int state) {
    return TickUntil([&] { return screen->GetState() == state; });
  }
  // Opens the screen and switches to the online view, waiting until the server's table is shown;
  // the error text is printed if it is not.
  THiscore* OpenServerTable() {
    THiscore* screen = Open();
    if (!screen) return nullptr;
    Switch(screen, "global_local", true);
    EXPECT_TRUE(ReachState(screen, THiscore::kServerTable)) << screen->GetErrorText().CStr();
    return screen;
  }

  // The loopback server; tests change its behaviour and configuration before opening the screen.
  ScoreServer server_;
  ScoreServer::Config config_;
  std::filesystem::path cwd_;
  TModalWindow* dialog_ = nullptr;
};

// Going online first asks for the tables (state 1), then for the scores, then shows the table
// (state 4); the script's GetState matches the screen's state.
TEST_F(HiscoreScreen, ServerTableIsRequestedInTwoStepsAndShown) {
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  EXPECT_EQ(Number("GetState()"), 0);
  EXPECT_TRUE(Shown("info"));
  EXPECT_TRUE(Shown("rightpanel"));
  EXPECT_FALSE(Shown("rightpanelsmall"));
  Switch(screen, "global_local", true);
  EXPECT_EQ(Number("GetState()"), 1);
  EXPECT_TRUE(Shown("serverstatus"));
  EXPECT_TRUE(Shown("rightpanelsmall"));
  ASSERT_TRUE(ReachState(screen, THiscore::kScoresRequested));
  ASSERT_TRUE(ReachState(screen, THiscore::kServerTable));
  EXPECT_EQ(Number("GetState()"), 4);
  EXPECT_TRUE(Shown("global"));
  EXPECT_TRUE(Shown("category"));
  EXPECT_EQ(TextOf("category"), "Table 0");
  // Twelve rows but ten shown: ranks 1 to 10, with only the down arrow.
  EXPECT_EQ(ShownRanks(), (std::vector<std::string>{"1.", "2.", "3.", "4.", "5.", "6.", "7.", "8.", "9.", "10."}));
  EXPECT_EQ(TextOf("name1"), "player1");
  // 10000 − 1 × 100 = 9900.
  EXPECT_EQ(TextOf("score1"), "9900");
  EXPECT_TRUE(Shown("p1_1")) << "a registered player's icon";
  EXPECT_FALSE(Shown("p1_2")) << "an anonymous row has none";
  EXPECT_FALSE(Shown("scrollup"));
  EXPECT_TRUE(Shown("scrolldown"));
  EXPECT_TRUE(Shown("yourrankglobalinfo"));
  // Turning the toggle off returns to the local list.
  Switch(screen, "global_local", false);
  EXPECT_EQ(screen->GetState(), THiscore::kLocal);
}

// The press goes unhandled, yet the first row moves to 7, leaving ranks 8 to 12 in five rows, and
// the down arrow hides.
TEST_F(HiscoreScreen, ScrollingClampsTheFirstRowAndShowsTheArrows) {
  THiscore* screen = OpenServerTable();
  ASSERT_TRUE(screen);
  EXPECT_FALSE(Press(screen, "scrolldown"));
  EXPECT_EQ(screen->GetFirstRow(), 7);
  EXPECT_EQ(ShownRanks(), (std::vector<std::string>{"8.", "9.", "10.", "11.", "12."}));
  EXPECT_EQ(TextOf("name1"), "player8");
  EXPECT_TRUE(Shown("scrollup"));
  EXPECT_FALSE(Shown("scrolldown"));
  Press(screen, "scrollup");
  // One press up returns to the top and hides the up arrow.
  EXPECT_EQ(screen->GetFirstRow(), 0);
  EXPECT_FALSE(Shown("scrollup"));
}

// Twelve local scores under names local1 to local12; the name option goes back to the player
// before the screen opens.
TEST_F(HiscoreScreen, LocalListShowsItsFirstTenWithoutArrows) {
  for (int i = 1; i <= 12; ++i) {
    Scores()->SetOption(1, ("local" + std::to_string(i)).c_str());
    Scores()->AddScore(i * 10, false, "");
  }
  Scores()->SetOption(1, "Ada");
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  EXPECT_EQ(ShownRanks().size(), 10u);
  EXPECT_EQ(ShownRanks().front(), "1.");
  EXPECT_TRUE(Shown("local"));
  EXPECT_FALSE(Shown("global"));
  EXPECT_FALSE(Shown("scrollup"));
  EXPECT_FALSE(Shown("scrolldown"));
  // The local list does not scroll: the first row stays 0.
  Press(screen, "scrolldown");
  EXPECT_EQ(screen->GetFirstRow(), 0);
  EXPECT_EQ(ShownRanks().size(), 10u);
}

// Mode buttons are consumed in every state but change the mode only once a table is shown.
TEST_F(HiscoreScreen, ModeButtonsActOnlyWhileBrowsing) {
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  Switch(screen, "global_local", true);
  ASSERT_EQ(screen->GetState(), THiscore::kTablesRequested);
  // Handled while the tables are being requested, but the mode stays 1.
  EXPECT_TRUE(Press(screen, "gamemoderight"));
  EXPECT_EQ(Users()->GetGameMode(), 1) << "ignored while tables are requested";
  ASSERT_TRUE(ReachState(screen, THiscore::kServerTable));
  const size_t requests = server_.Requests().size();
  // Changing the mode starts a new score request, one more request reaching the server.
  EXPECT_TRUE(Press(screen, "gamemoderight"));
  EXPECT_EQ(Users()->GetGameMode(), 2);
  EXPECT_EQ(screen->GetState(), THiscore::kScoresRequested);
  ASSERT_TRUE(ReachState(screen, THiscore::kServerTable));
  EXPECT_EQ(server_.Requests().size(), requests + 1);
  // Modes run 0 to 2: right from 2 gives 0, left from 0 gives 2.
  EXPECT_TRUE(Press(screen, "gamemoderight"));
  EXPECT_EQ(Users()->GetGameMode(), 0) << "wraps after the last mode";
  ASSERT_TRUE(ReachState(screen, THiscore::kServerTable));
  EXPECT_TRUE(Press(screen, "gamemodeleft"));
  EXPECT_EQ(Users()->GetGameMode(), 2) << "and before the first";
}

// Without tables the category buttons do nothing; with three tables, left from 0 gives 2 and right
// from 2 gives 0.
TEST_F(HiscoreScreen, CategoryStepsWrapAndDoNothingWithoutTables) {
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(Press(screen, "categoryleft"));
  EXPECT_EQ(screen->GetTableIndex(), 0);
  EXPECT_EQ(screen->GetState(), THiscore::kLocal) << "no tables yet: nothing happens";
  EXPECT_TRUE(Press(screen, "categoryright"));
  EXPECT_EQ(screen->GetState(), THiscore::kLocal);
  Switch(screen, "global_local", true);
  ASSERT_TRUE(ReachState(screen, THiscore::kServerTable));
  EXPECT_TRUE(Press(screen, "categoryleft"));
  EXPECT_EQ(screen->GetTableIndex(), 2);
  // Each step fetches that table's scores again.
  EXPECT_EQ(screen->GetState(), THiscore::kScoresRequested);
  ASSERT_TRUE(ReachState(screen, THiscore::kServerTable));
  EXPECT_EQ(TextOf("category"), "Table 2");
  EXPECT_TRUE(Press(screen, "categoryright"));
  EXPECT_EQ(screen->GetTableIndex(), 0);
}

// The screen runs UpdateButtons as soon as it is made: the first screen of a fresh script state
// finds it defined (no script error) and offers Submit only with a score to send.
TEST_F(HiscoreScreen, TheFirstOpenFindsUpdateButtons) {
  // UpdateButtons is cleared so the screen finds a state in which the script has not defined it
  // yet.
  Run("UpdateButtons = nil");
  logs_.Clear();
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  // The first log line, if any, is printed with the failure.
  EXPECT_EQ(logs_.Count("Lua error"), 0) << (logs_.Lines().empty() ? "" : logs_.Lines().front());
  EXPECT_FALSE(Shown("submit")) << "no score to send";
  EXPECT_TRUE(Shown("story_arcade"));
}

// The heading names the table shown, whichever mode the screen steps to; each mode's table holds a
// score of its own.
TEST_F(HiscoreScreen, TheHeadingNamesTheTableShown) {
  // Each mode gets a score of its own, 100 + mode, so score1 shows which table is loaded.
  for (int mode = 0; mode < 3; ++mode) {
    Users()->SetCurrentGameMode(mode);
    Scores()->AddScore(100 + mode, true, "");
  }
  Users()->SetCurrentGameMode(1);
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  const struct {
    const char* press;  // null: as opened
    int mode;
    const char* heading;
  } cases[] = {
      {nullptr, 1, "Arcade"},         {"gamemoderight", 2, "Story medals"}, {"gamemoderight", 0, "Story"},
      {"gamemoderight", 1, "Arcade"}, {"gamemodeleft", 0, "Story"},        {"gamemodeleft", 2, "Story medals"},
  };
  for (const auto& c : cases) {
    if (c.press) Press(screen, c.press);
    const std::string step = c.press ? c.press : "opened";
    EXPECT_EQ(Users()->GetGameMode(), c.mode) << step;
    EXPECT_EQ(TextOf("story_arcade"), c.heading) << step;
    EXPECT_EQ(TextOf("score1"), std::to_string(100 + c.mode)) << step << ": the table of the mode named";
  }
}

// The online view without a server: the whole message, in the panel's text size, clear of every
// control shown beside it.
TEST_F(HiscoreScreen, TheConnectErrorIsShownWholeAndClear) {
  // The server closes each connection at once, so going online ends in the connect error.
  server_.SetMisbehaviour(qvtest::Misbehaviour::CloseAtOnce);
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  Switch(screen, "global_local", true);
  ASSERT_TRUE(ReachState(screen, THiscore::kServerError));
  TText* status = TText::Cast(Child("serverstatus"));
  ASSERT_TRUE(status && status->GetLayout());
  EXPECT_TRUE(Shown("serverstatus"));
  EXPECT_EQ(std::string(status->GetText().CStr()), "Unable to connect to server. Please try again later.");
  // The text bounds are relative to the status box: every line must fit inside it.
  TRect text;
  status->GetTextBounds(text);
  EXPECT_GE(text.top, 0);
  EXPECT_GE(text.left, 0);
  EXPECT_LE(text.bottom, status->GetHeight()) << "every line inside the box, none cut";
  EXPECT_LE(text.right, status->GetWidth());
  EXPECT_GE(status->GetLayout()->fontSize, 16);
  const TRect box = status->GetScreenRect();
  // The text's rectangle on screen, from the box's position plus the text bounds.
  const TRect shown(box.left + text.left, box.top + text.top, box.left + text.right, box.top + text.bottom);
  for (TWindow* other : status->GetParent()->GetChildren()) {
    // Hidden siblings and images are skipped; every other visible control must not overlap the
    // text.
    if (other == status || !other->HasFlag(kWindowVisible) || TImage::Cast(other)) continue;
    const TRect r = other->GetScreenRect();
    // Rectangles overlap when each one starts before the other ends on both axes.
    const bool overlaps = r.left < shown.right && shown.left < r.right && r.top < shown.bottom && shown.top < r.bottom;
    EXPECT_FALSE(overlaps) << other->GetName().CStr();
  }
}

// One failure: the name of the generated test, how the server misbehaves, and a raw reply sent in
// place of a real answer.
struct FailureCase {
  const char* name;
  qvtest::Misbehaviour misbehaviour;
  const char* rawReply;
};

class HiscoreFailure : public HiscoreScreen, public ::testing::WithParamInterface<FailureCase> {};

// Each failure ends in the error state, with the error text shown escaped as markup and no rows.
TEST_P(HiscoreFailure, AFailedRequestShowsItsMessage) {
  const FailureCase& c = GetParam();
  server_.SetMisbehaviour(c.misbehaviour);
  config_.rawReply = c.rawReply;
  server_.Configure(config_);
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  Switch(screen, "global_local", true);
  ASSERT_TRUE(ReachState(screen, THiscore::kServerError));
  EXPECT_FALSE(screen->GetErrorText().IsEmpty());
  EXPECT_TRUE(Shown("serverstatus"));
  EXPECT_EQ(TextOf("serverstatus"), EscapeMarkup(screen->GetErrorText()).CStr());
  EXPECT_EQ(ShownRanks().size(), 0u);
  // Twenty more ticks leave the screen in the error state: it does not try again.
  for (int i = 0; i < 20; ++i) Tick();
  EXPECT_EQ(screen->GetState(), THiscore::kServerError);
}

// Covers an error status, a closed connection and a reply that is not a valid answer.
INSTANTIATE_TEST_SUITE_P(
    Server, HiscoreFailure,
    ::testing::Values(FailureCase{"ErrorStatus", qvtest::Misbehaviour::ErrorStatus, ""},
                      FailureCase{"CloseAtOnce", qvtest::Misbehaviour::CloseAtOnce, ""},
                      FailureCase{"Garbage", qvtest::Misbehaviour::None, "<<<not a reply & at all"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// Server names are shown with markup escaped: "<" and "\" each get a backslash before them, so
// "<b>Bold</b> table" shows as "\<b>Bold\</b> table".
TEST_F(HiscoreScreen, ServerNamesAreShownAsPlainText) {
  config_.tables = {{"t0", "<b>Bold</b> table"}};
  config_.scores = {ScoreServer::Row("<b>Mallory\\", 500, 1, "g1")};
  server_.Configure(config_);
  THiscore* screen = OpenServerTable();
  ASSERT_TRUE(screen);
  EXPECT_EQ(TextOf("name1"), "\\<b>Mallory\\\\");
  EXPECT_EQ(TextOf("category"), "\\<b>Bold\\</b> table");
}

TEST_F(HiscoreScreen, LocalOnlySettingShowsTopPlayersWithoutIconsOrServerTexts) {
  // With the local-only setting the screen shows "topplayers" in place of the local and global
  // texts, no info or right panel, and no player icons.
  SetConfig("hiscorelocal", "1");
  Scores()->SetOption(1, "Bo");
  Scores()->AddScore(300, false, "");
  Scores()->SetOption(1, "Ada");
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(Shown("topplayers"));
  EXPECT_FALSE(Shown("local"));
  EXPECT_FALSE(Shown("global"));
  EXPECT_FALSE(Shown("info"));
  EXPECT_FALSE(Shown("rightpanel"));
  EXPECT_FALSE(Shown("p1_1"));
  EXPECT_EQ(ShownRanks().size(), 1u);
  // The left panel is expected at 40 + 130.
  EXPECT_EQ(Child("leftpanel")->GetRect().left, 40 + 130);
  // The setting is cleared again after the checks.
  SetConfig("hiscorelocal", "");
}

// The screen's script globals go away with the screen, and a GetState defined elsewhere comes back
// and answers for the game state.
TEST_F(HiscoreScreen, GlobalsLeaveWithTheScreenAndGetStateReturnsToTheService) {
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  EXPECT_EQ(Text("type(ScoreAvailable)"), "function");
  // Deletion is deferred: the window is marked, taken out of its parent and then actually deleted.
  wm_->DeleteWindow(screen);
  screen->GetParent()->RemoveChild(screen);
  wm_->DeleteDeferred();
  for (const char* name : {"GetState", "ScoreAvailable", "UpdateText", "OpenBrowser"})
    EXPECT_EQ(Text(std::string("type(") + name + ")"), "nil") << name;

  // A level value is stored in the game state, and GetState('level') must read it once the screen
  // is gone.
  ASSERT_TRUE(TGameState::Get());
  TGameState::Get()->SetState("level", "7");
  screen = Open();
  ASSERT_TRUE(screen);
  EXPECT_EQ(Number("GetState()"), 0);
  wm_->DeleteWindow(screen);
  screen->GetParent()->RemoveChild(screen);
  wm_->DeleteDeferred();
  EXPECT_EQ(Text("GetState('level')"), "7");
  EXPECT_EQ(Text("type(UpdateText)"), "nil");
}

// ---- submission ----

class HiscoreSubmit : public HiscoreScreen {
 protected:
  // Each submit test starts with an eligible score of 4321 so the submit button is offered.
  void SetUp() override {
    HiscoreScreen::SetUp();
    Scores()->AddScore(4321, true, "");
  }
  // The buttons Enter and Escape press in the dialog ("" for none).
  static std::pair<std::string, std::string> Keys(TModalWindow* dialog) {
    FindDefault keys;
    dialog->ForEachChild(keys, false);
    auto name = [](TWindow* w) { return w ? std::string(w->GetName().CStr()) : std::string(); };
    return {name(keys.defaultButton), name(keys.cancelButton)};
  }
  // Pressing submit pushes the submit dialog as the top modal.
  THiscoreSubmit* OpenDialog(THiscore* screen) {
    Press(screen, "submit");
    auto* dialog = dynamic_cast<THiscoreSubmit*>(wm_->GetTopModal());
    EXPECT_TRUE(dialog);
    return dialog;
  }
};

// The dialog opens with the player's name, an empty account, remember off and the score, in entry
// mode: fields shown, connect and error parts hidden.
TEST_F(HiscoreSubmit, DialogStartsFilledAndInEntryMode) {
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  EXPECT_TRUE(Number("ScoreAvailable() and 1 or 0") == 1);
  THiscoreSubmit* dialog = OpenDialog(screen);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Text("gNameEdit"), "Ada");
  EXPECT_EQ(Text("gAccountEdit"), "");
  EXPECT_EQ(Text("gRemember"), "false");
  EXPECT_EQ(Number("gEligibleScore"), 4321);
  EXPECT_EQ(TextOf("nameedit"), "Ada");
  EXPECT_EQ(TextOf("eligiblescore"), "4321");
  EXPECT_FALSE(Shown("submitconnect"));
  EXPECT_FALSE(Shown("submiterror"));
  EXPECT_FALSE(Shown("submiterrorok"));
  EXPECT_TRUE(Shown("nameedit")) << "SwitchModes(false) shows the fields";
  EXPECT_EQ(Text("type(SubmitToServer)"), "function");
  EXPECT_EQ(Keys(dialog), std::make_pair(std::string("submittoserver"), std::string("submitcancel")));

  // The submit button follows the two name fields.
  TTextEdit::Cast(Child("nameedit"))->SetText("");
  TMessage changed(7, "nameedit", nullptr);
  EXPECT_TRUE(dialog->OnMessage(&changed));
  EXPECT_FALSE(Shown("submittoserver"));
  TTextEdit::Cast(Child("accountedit"))->SetText("acc");
  EXPECT_TRUE(dialog->OnMessage(&changed));
  EXPECT_TRUE(Shown("submittoserver"));
  // A type-3 message for an unknown control is not handled.
  TMessage other(3, "x", nullptr);
  EXPECT_FALSE(dialog->OnMessage(&other));
}

// One outcome: the test's name, whether the server accepts the score, and the screen text shown
// for it.
struct SubmitCase {
  const char* name;
  bool accept;
  const char* shown;
};

class HiscoreSubmitResult : public HiscoreSubmit, public ::testing::WithParamInterface<SubmitCase> {};

// A slow server keeps the submission pending over several drawn frames; once it answers, the
// dialog closes and the screen shows the fresh table with the outcome.
TEST_P(HiscoreSubmitResult, ACompletedSubmissionShowsTheFreshTableWithItsOutcome) {
  const SubmitCase& c = GetParam();
  config_.acceptScore = c.accept;
  server_.Configure(config_);
  server_.SetMisbehaviour(qvtest::Misbehaviour::Slow);
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  THiscoreSubmit* dialog = OpenDialog(screen);
  ASSERT_TRUE(dialog);
  Run("SubmitToServer('Ada', '', '', false)");
  // Back at once: the dialog polls from its tick while the game goes on drawing.
  EXPECT_TRUE(Shown("submitconnect"));
  EXPECT_FALSE(Shown("nameedit"));
  char buffer[16];
  // Poll returns 1 while the request is still open.
  EXPECT_EQ(Scores()->Poll(buffer, sizeof buffer, nullptr), 1) << "still pending";
  // Drawing the modals while the request is pending must keep working between ticks.
  for (int i = 0; i < 3; ++i) {
    TRenderer* r = TRenderer::Get();
    ASSERT_TRUE(r->BeginDraw(false));
    wm_->DrawModals(0);
    r->EndDraw(false);
    Tick();
  }
  server_.SetMisbehaviour(qvtest::Misbehaviour::None);
  // Done when the screen's dialog is back on top, meaning the submit dialog has closed.
  ASSERT_TRUE(TickUntil([&] { return wm_->GetTopModal() == dialog_; }));
  // 1 for an accepted score, 2 for one that did not qualify.
  EXPECT_EQ(screen->GetSubmitResult(), c.accept ? 1 : 2);
  ASSERT_TRUE(ReachState(screen, THiscore::kServerTable));
  EXPECT_TRUE(Shown(c.shown));
  EXPECT_FALSE(Shown("yourrankglobalinfo"));
  // The closed dialog is deleted here, and its SubmitToServer global goes with it.
  wm_->DeleteDeferred();
  EXPECT_EQ(Text("type(SubmitToServer)"), "nil");
}

INSTANTIATE_TEST_SUITE_P(Outcome, HiscoreSubmitResult,
                         ::testing::Values(SubmitCase{"Accepted", true, "congratulations"},
                                           SubmitCase{"NotQualified", false, "dnq"}),
                         [](const ::testing::TestParamInfo<SubmitCase>& info) { return std::string(info.param.name); });

// A protocol error keeps the dialog open with the error text, and Enter and Escape both press its
// OK button.
TEST_F(HiscoreSubmit, AFailedSubmissionShowsTheErrorInTheDialog) {
  config_.protocolError = "Scores are closed today";
  server_.Configure(config_);
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  THiscoreSubmit* dialog = OpenDialog(screen);
  ASSERT_TRUE(dialog);
  Run("SubmitToServer('Ada', '', '', false)");
  ASSERT_TRUE(TickUntil([&] { return Shown("submiterror"); }));
  EXPECT_FALSE(TextOf("submiterror").empty());
  EXPECT_FALSE(Shown("submitconnect"));
  EXPECT_TRUE(Shown("submiterrorok"));
  EXPECT_EQ(Keys(dialog), std::make_pair(std::string("submiterrorok"), std::string("submiterrorok")));
  EXPECT_EQ(wm_->GetTopModal(), dialog) << "the dialog stays for the player to close";
  // The screen stays in the local list.
  EXPECT_EQ(screen->GetState(), THiscore::kLocal);
}

// A name with bytes above 127, written as Lua decimal escapes, fails before any request: the error
// shows at once, no request reaches the server, and the result stays 0.
TEST_F(HiscoreSubmit, ASubmissionThatCannotBeSentFailsAtOnce) {
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  THiscoreSubmit* dialog = OpenDialog(screen);
  ASSERT_TRUE(dialog);
  const size_t requests = server_.Requests().size();
  Run("SubmitToServer('Zo\\195\\171', '', '', false)");
  EXPECT_TRUE(Shown("submiterror"));
  EXPECT_TRUE(Shown("submiterrorok"));
  for (int i = 0; i < 20; ++i) Tick();
  EXPECT_EQ(wm_->GetTopModal(), dialog);
  EXPECT_EQ(screen->GetSubmitResult(), 0);
  EXPECT_EQ(server_.Requests().size(), requests);
}

// A stored name with quotes, a backslash, a newline and a control byte reaches gNameEdit byte for
// byte, with the same length.
TEST_F(HiscoreSubmit, StoredValuesReachTheDialogScriptUnchanged) {
  const std::string name = "O'Brien \\ \"q\"\nline\x01";
  Users()->ChangeCurrentUserName(name.c_str());
  Scores()->AddScore(999, true, "");
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(OpenDialog(screen));
  EXPECT_EQ(Text("gNameEdit"), name);
  EXPECT_EQ(Text("string.len(gNameEdit)"), std::to_string(name.size()));
}

// A remembered password is stored as given and filled in on the next open, and a failing dialog
// prologue logs neither the password nor the account.
TEST_F(HiscoreSubmit, TheStoredPasswordNeverReachesTheLog) {
  const std::string password = "pw'\\secret\n9";
  THiscore* screen = Open();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(OpenDialog(screen));
  const std::string literal = ScriptStringLiteral(password.c_str()).CStr();
  // The password goes in as a script literal so its quote, backslash and newline reach the call
  // unchanged.
  Run("SubmitToServer('', 'adaacct', " + literal + ", true)");
  ASSERT_TRUE(TickUntil([&] { return wm_->GetTopModal() == dialog_; }));
  str account, stored;
  ASSERT_TRUE(Scores()->GetAccount(&account, &stored));
  EXPECT_EQ(std::string(stored.CStr()), password);
  wm_->DeleteDeferred();
  // The prologue fails at its first assignment after the name: its error must not carry its text.
  Run("gAccountEdit = nil");
  // Any assignment to gAccountEdit now raises an error, so the dialog's prologue fails right after
  // setting the name.
  Run("setmetatable(getfenv(0), {__newindex = function(t, k, v) if k == 'gAccountEdit' then error('refused ' .. k) end"
      " rawset(t, k, v) end})");
  logs_.Clear();
  // After the successful submission the screen must be back on its table before the dialog opens
  // again.
  ASSERT_TRUE(ReachState(screen, THiscore::kServerTable));
  ASSERT_TRUE(OpenDialog(screen));
  Run("setmetatable(getfenv(0), nil)");
  bool failed = false;
  for (const std::string& line : logs_.Lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("adaacct"), std::string::npos) << line;
    failed = failed || line.find("prologue") != std::string::npos;
  }
  EXPECT_TRUE(failed) << "the failure is logged";
  // With the metatable gone and the global cleared, the failed dialog is popped and a new one
  // opens normally.
  Run("gAccountEdit = nil");
  logs_.Clear();
  wm_->DoPopModal(wm_->GetTopModal()->GetIdString());
  wm_->DeleteDeferred();
  ASSERT_TRUE(OpenDialog(screen));
  EXPECT_EQ(Text("gPassEdit"), password);
  EXPECT_EQ(Text("gAccountEdit"), "adaacct");
  EXPECT_EQ(Text("gRemember"), "true");
  EXPECT_EQ(TextOf("accountedit"), "adaacct");
  EXPECT_TRUE(TButton::Cast(Child("remember"))->IsOn());
}

}  // namespace
}  // namespace gametest
