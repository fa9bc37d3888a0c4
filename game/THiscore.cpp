/*
 * Drives the high-score screen and its submit dialog through named children made by the screen
 * scripts. The screen starts on local scores. The global toggle requests the server's table list,
 * and the tick then requests that table's scores, moving state_ from kTablesRequested to
 * kScoresRequested to kServerTable or kServerError. Each state change re-runs UpdateText, which
 * hides everything and then shows what the state calls for, and then runs the script's
 * UpdateButtons. Lua globals bound to these objects are registered in the constructors and set
 * back to nil in the destructors. A finished submission calls back into the screen, which then
 * requests the tables again.
 */
#include "THiscore.h"

#include "QMUserManager.h"
#include "app/TPlatform.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "files/TStringTable.h"
#include "lauxlib.h"
#include "net/TQvHiscores.h"
#include "playername.h"
#include "portal/TGameState.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TMessage.h"
#include "ui/TButton.h"
#include "ui/TImage.h"
#include "ui/TText.h"
#include "ui/TTextEdit.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "ui/TWindowStyle.h"

namespace {
// The toolkit's message numbers: a pressed button (its name as the text) and an edited field.
constexpr int kButtonPress = 3;
constexpr int kTextEditChanged = 7;
// Period of the animation ticks that poll pending server requests.
constexpr int kTickMs = 20;
constexpr int kModeCount = 3;
constexpr int kNameSize = 64;

// Every one of these is hidden at the start of UpdateText, and only the ones the state needs are
// shown again.
const char* const kScreenTexts[] = {"eligible", "eligibleasterisk", "serverstatus", "info",
                                    "category", "local",            "global",       "topplayers",
                                    "congratulations", "dnq",       "yourrank",     "yourrankglobalinfo",
                                    "rankvalue", "scrollup",        "scrolldown"};

TWindowScript* Script() {
  TWindowManager* wm = GetWindowManager();
  return wm ? wm->GetScript() : nullptr;
}

void RunScript(const str& code) {
  if (TWindowScript* script = Script()) script->DoLuaString(code);
}

// Writes nil to the global table in the Lua 5.1 way, dropping a function registered earlier.
void SetGlobalNil(lua_State* L, const char* name) {
  lua_pushstring(L, name);
  lua_pushnil(L);
  lua_settable(L, LUA_GLOBALSINDEX);
}

// Toggles only the visibility flag and keeps the others. A null window is ignored.
void ShowWindow(TWindow* w, bool on) {
  if (w) w->SetFlags(on ? (w->GetFlags() | kWindowVisible) : (w->GetFlags() & ~kWindowVisible));
}

// Shows or hides a named child of parent, at any depth; a missing child is skipped.
void ShowChild(TWindow* parent, const char* name, bool on) { ShowWindow(parent->FindChild(name, -1), on); }

void SetChildText(TWindow* parent, const char* name, const str& text) {
  // A child that is missing or not a TText is skipped.
  if (TText* t = TText::Cast(parent->FindChild(name, -1))) t->SetText(text);
}

// Wraps in both directions. For example, -1 gives ((-1 % 3) + 3) % 3 = 2, and 3 gives 0.
int WrapMode(int mode) { return ((mode % kModeCount) + kModeCount) % kModeCount; }

QMUserManager* Users() { return QMUserManager::Instance(); }
}  // namespace

// For example, O'Neil followed by a line break becomes 'O\'Neil\n'. Byte 0x01 becomes \001, a
// three-digit decimal escape as Lua reads it. Bytes from 0x80 up pass through unchanged, so UTF-8
// text stays intact. The text ends at its first NUL byte.
str ScriptStringLiteral(const str& text) {
  std::string out = "'";
  for (const char* p = text.CStr(); *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\%03u", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "'";
  return str(out.c_str());
}

// ---- screen ----

THiscore::THiscore() {
  // hiscores_ may stay null, and every method that uses it checks for that first.
  if (QMUserManager* users = Users()) hiscores_ = users->GetHiscores();
  if (TWindowScript* script = Script()) {
    lua_State* L = script->GetState();
    // These Lua globals call into this object, so the destructor must clear them.
    RegisterLuaFunction(L, "GetState", this, &THiscore::GetState);
    RegisterLuaFunction(L, "ScoreAvailable", this, &THiscore::ScoreAvailable);
    RegisterLuaFunction(L, "UpdateText", this, &THiscore::UpdateText);
    RegisterLuaFunction(L, "OpenBrowser", this, &THiscore::OpenBrowser);
  }
}

THiscore::~THiscore() {
  TWindowScript* script = Script();
  if (!script) return;
  lua_State* L = script->GetState();
  // Clearing the globals stops the script from calling a destroyed screen.
  for (const char* name : {"GetState", "ScoreAvailable", "UpdateText", "OpenBrowser"}) SetGlobalNil(L, name);
  // The game-state service answers GetState again once the screen is gone.
  if (TGameState* state = TGameState::Find()) RegisterLuaFunction(L, "GetState", state, &TGameState::GetState);
}

TClassId THiscore::ClassId() {
  static const char tag = 0;
  return &tag;
}

TWindow* THiscore::Creator() { return new THiscore(); }

bool THiscore::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

bool THiscore::GetCanvasRect(TRect* rect) const {
  if (!rect) return false;
  *rect = TRect(0, 0, 800, 600);
  return true;
}

void THiscore::PostCreate(const TWindowStyle& style) {
  // The base runs first so that the children looked up below already exist.
  TWindow::PostCreate(style);
  StartAnimTask(kTickMs, true, true, false);
  for (int i = 0; i < kRows; ++i) {
    rowName_[i] = TText::Cast(FindChild(str::Format("name%d", i + 1), -1));
    rowScore_[i] = TText::Cast(FindChild(str::Format("score%d", i + 1), -1));
    // Rows are looked up by name: "name1".."name10", "score1".., rank texts named just "1".."10",
    // and icons "p1_1"...
    rowRank_[i] = TText::Cast(FindChild(str::Format("%d", i + 1), -1));
    rowIcon_[i] = TImage::Cast(FindChild(str::Format("p1_%d", i + 1), -1));
  }
  // In the local-only layout the left panel moves 130 px to the right. UpdateText hides both right
  // panels in that layout.
  if (IsEnabled("hiscorelocal"))
    if (TWindow* panel = FindChild("leftpanel", -1))
      panel->SetPosition(panel->GetRect().left + 130, panel->GetRect().top);
  modeButton_ = TButton::Cast(FindChild("story_arcade", -1));
  UpdateText();
  UpdateButtons();
}

void THiscore::Show(const char* name, bool on) { ShowChild(this, name, on); }
void THiscore::SetTextOf(const char* name, const str& text) { SetChildText(this, name, text); }

bool THiscore::ScoreAvailable() const {
  // True only when there is a score source and it answers true for argument 0 with no outputs.
  return hiscores_ && hiscores_->GetPlayerScore(0, nullptr, nullptr, nullptr, 0);
}

void THiscore::OpenBrowser(const char* url) {
  // The platform opens only http: and https: addresses.
  if (TPlatform* platform = TPlatform::Get(); platform && url) platform->OpenBrowser(url);
}

// UpdateButtons is a function the screen script defines. Without a script nothing runs.
void THiscore::UpdateButtons() { RunScript("UpdateButtons();"); }

void THiscore::UpdateText() {
  const bool localOnly = IsEnabled("hiscorelocal");
  // Every row is hidden first, so rows that FillTable does not fill stay hidden.
  for (int i = 0; i < kRows; ++i) {
    ShowWindow(rowName_[i], false);
    ShowWindow(rowScore_[i], false);
    ShowWindow(rowRank_[i], false);
    ShowWindow(rowIcon_[i], false);
  }
  for (const char* name : kScreenTexts) Show(name, false);

  // Only modes 0 and 1 set the toggle. Any other mode leaves it as it was.
  const int mode = Users() ? Users()->GetGameMode() : 0;
  if (modeButton_ && mode == 0) modeButton_->SetToggleState(true);
  if (modeButton_ && mode == 1) modeButton_->SetToggleState(false);

  if (localOnly) {
    Show("rightpanel", false);
    Show("rightpanelsmall", false);
  } else {
    Show("rightpanel", state_ == kLocal);
    Show("rightpanelsmall", state_ != kLocal);
  }
  // Only these two states have a table to show. The request states show just the server status.
  if (state_ == kLocal || state_ == kServerTable) FillTable();

  if (state_ == kLocal) {
    if (ScoreAvailable()) {
      Show("eligible", true);
      Show("eligibleasterisk", true);
    }
    Show("info", true);
  } else if (state_ == kServerTable && hiscores_) {
    Show("category", true);
    char name[kNameSize];
    // The table name goes through EscapeMarkup before it is shown.
    if (hiscores_->GetTableName(tableIndex_, name, sizeof name)) SetTextOf("category", EscapeMarkup(name));
    Show("yourrankglobalinfo", true);
    int rank = 0;
    const bool ranked = hiscores_->GetPlayerScore(1, nullptr, &rank, nullptr, 0);
    // 1 means the submission was accepted and 2 that it was not. Either one replaces the
    // global-rank info.
    if (submitResult_ == 1 || submitResult_ == 2) {
      Show(submitResult_ == 1 ? "congratulations" : "dnq", true);
      Show("yourrankglobalinfo", false);
    }
    // A player rank replaces the info text with the string table's "yourrank" text, formatted with
    // the rank.
    if (ranked) {
      Show("yourrank", true);
      TStringTable* strings = TPlatform::Get() ? TPlatform::Get()->GetStringTable() : nullptr;
      if (strings) SetTextOf("yourrank", strings->GetString("yourrank", str::Format("%d", rank)));
      Show("yourrankglobalinfo", false);
    }
  } else if (state_ == kTablesRequested || state_ == kScoresRequested) {
    // While a request is pending the global/local toggle is forced to global.
    if (TButton* global = TButton::Cast(FindChild("global_local", -1))) global->SetToggleState(true);
    Show("serverstatus", true);
  } else if (state_ == kServerError) {
    Show("serverstatus", true);
    SetTextOf("serverstatus", EscapeMarkup(errorText_));
  }
  // The local-only layout hides these after the state code, even where that code showed them.
  if (localOnly) {
    Show("info", false);
    Show("eligible", false);
    Show("eligibleasterisk", false);
  }
}

void THiscore::FillTable() {
  if (!hiscores_) return;
  const bool localOnly = IsEnabled("hiscorelocal");
  const bool server = state_ == kServerTable;
  // With server false the argument asks for the local count. The result is capped at
  // TQvHiscores::kMaxRows.
  const int count = std::min(hiscores_->GetScoreCount(!server), TQvHiscores::kMaxRows);
  if (server) {
    if (!localOnly) Show("global", true);
    // For example, count 23 and firstRow_ 20 give 18. Any count below 5 gives 0.
    firstRow_ = std::max(0, std::min(firstRow_, count - 5));
    Show("scrollup", firstRow_ > 0);
    // Down shows only while rows remain below the ten on screen.
    Show("scrolldown", firstRow_ + kRows < count);
  } else {
    if (!localOnly) Show("local", true);
    if (localOnly) Show("topplayers", true);
    Show("scrollup", false);
    Show("scrolldown", false);
    // Local scores always start at the top and cannot scroll.
    firstRow_ = 0;
  }
  const bool icons = !localOnly && !IsEnabled("hiscoreanon");
  // Stops at count. An entry that cannot be read leaves its row hidden.
  for (int i = 0; i < kRows && firstRow_ + i < count; ++i) {
    char name[kNameSize] = {};
    bool flag = false;
    int score = 0;
    if (!hiscores_->GetScoreEntry(!server, firstRow_ + i, nullptr, name, sizeof name, &flag, &score, nullptr, 0))
      continue;
    if (rowName_[i]) {
      ShowPlayerName(rowName_[i], name);
      ShowWindow(rowName_[i], true);
    }
    if (rowScore_[i]) {
      rowScore_[i]->SetText(str::Format("%d", score));
      ShowWindow(rowScore_[i], true);
    }
    if (rowRank_[i]) {
      // Ranks are 1-based and count from the top of the table. For example, row 0 at firstRow_ 10
      // reads "11.".
      rowRank_[i]->SetText(str::Format("%d.", firstRow_ + i + 1));
      ShowWindow(rowRank_[i], true);
    }
    // The icon shows only for entries whose flag is false, and never in the local-only or
    // anonymous layouts.
    if (!flag && icons) ShowWindow(rowIcon_[i], true);
  }
}

bool THiscore::OnAnimTick() {
  // Only the two request states poll. Every other state just keeps the tick running.
  if (!hiscores_ || (state_ != kTablesRequested && state_ != kScoresRequested)) return true;
  char message[512] = {};
  const int result = hiscores_->Poll(message, sizeof message, nullptr);
  // 1 means the request is still pending, so it is polled again next tick.
  if (result == 1) return true;
  if (result == 0 && state_ == kTablesRequested) {
    // The table list has arrived, so the second step asks for the scores of the current table.
    state_ = kScoresRequested;
    hiscores_->RequestScores(tableIndex_);
    return true;
  }
  if (result == 0) {
    state_ = kServerTable;
  } else {
    // Any result other than 0 or 1 counts as a failure, and the poll's message becomes the error
    // text.
    errorText_ = message;
    state_ = kServerError;
  }
  UpdateText();
  UpdateButtons();
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
  // Always true, so the tick keeps running for later requests.
  return true;
}

void THiscore::ChangeMode(int mode) {
  if (QMUserManager* users = Users()) users->SetCurrentGameMode(WrapMode(mode));
  // A server table on screen is fetched again for the new mode.
  if (state_ == kServerTable && hiscores_) {
    state_ = kScoresRequested;
    hiscores_->RequestScores(tableIndex_);
  }
  // Clearing the result hides the congratulations or did-not-qualify text from an earlier
  // submission.
  submitResult_ = 0;
  UpdateText();
  UpdateButtons();
}

void THiscore::ChangeCategory(int step) {
  // Without tables there is nothing to step through (and nothing to divide by).
  const int count = hiscores_ ? hiscores_->GetTableCount() : 0;
  if (count <= 0) return;
  // For example, with 4 tables, index 0 and step -1 give 3, and index 3 and step 1 give 0.
  tableIndex_ = (((tableIndex_ + step) % count) + count) % count;
  state_ = kScoresRequested;
  hiscores_->RequestScores(tableIndex_);
  UpdateText();
  UpdateButtons();
}

void THiscore::OnSubmitted(bool accepted) {
  // Fetching the tables again brings the fresh server table with the new score.
  state_ = kTablesRequested;
  if (hiscores_) hiscores_->RequestTables();
  submitResult_ = accepted ? 1 : 2;
  UpdateText();
  UpdateButtons();
}

bool THiscore::OnMessage(TMessage* message) {
  if (message->GetType() != kButtonPress) return false;
  const str& button = message->GetName();
  const int mode = Users() ? Users()->GetGameMode() : 0;
  // Mode changes act only while a table or the local list is shown. The press is consumed either
  // way.
  const bool browsing = state_ == kLocal || state_ == kServerTable;
  if (button == "gamemodeleft" || button == "gamemoderight") {
    if (browsing) ChangeMode(button == "gamemodeleft" ? mode - 1 : mode + 1);
    return true;
  }
  if (button == "story_arcade") {
    if (TButton* toggle = TButton::Cast(FindChild("story_arcade", -1)); toggle && browsing)
      ChangeMode(toggle->IsOn() ? mode - 1 : mode + 1);
    return true;
  }
  if (button == "categoryleft" || button == "categoryright") {
    ChangeCategory(button == "categoryleft" ? -1 : 1);
    return true;
  }
  if (button == "global_local") {
    if (TButton* toggle = TButton::Cast(FindChild("global_local", -1))) {
      if (toggle->IsOn()) {
        submitResult_ = 0;
        state_ = kTablesRequested;
        if (hiscores_) hiscores_->RequestTables();
      } else {
        state_ = kLocal;
      }
      UpdateText();
      UpdateButtons();
    }
    // These presses return false, so the message is not marked handled.
    return false;
  }
  if (button == "scrollup" || button == "scrolldown") {
    // Moves by a page. FillTable clamps the result into range.
    firstRow_ += button == "scrollup" ? -kRows : kRows;
    UpdateText();
    return false;
  }
  if (button == "submit") OpenSubmitDialog();
  return false;
}

void THiscore::OpenSubmitDialog() {
  TWindowManager* wm = GetWindowManager();
  TWindowScript* script = Script();
  // Without a manager, a script or a score source no dialog is made.
  if (!wm || !script || !hiscores_) return;
  // The dialog is handed to the window manager by PushModal below.
  auto* dialog = new THiscoreSubmit(this, hiscores_);
  const str player = Users() ? Users()->GetCurrentUserName() : str();
  str account, password;
  const bool stored = hiscores_->GetAccount(&account, &password);
  int eligible = 0;
  // A failed query shows 0 as the eligible score.
  if (!hiscores_->GetPlayerScore(0, &eligible, nullptr, nullptr, 0)) eligible = 0;

  // Sets the script globals the dialog script reads. For example, player Ann with no stored
  // account gives gNameEdit='Ann'; gAccountEdit=''; gPassEdit=''; gRemember=false;
  // gEligibleScore=1200. Every value goes through ScriptStringLiteral, so a quote in it cannot end
  // the literal early.
  str prologue = "gNameEdit=" + ScriptStringLiteral(player) + "; ";
  if (stored)
    prologue += "gAccountEdit=" + ScriptStringLiteral(account) + "; gPassEdit=" + ScriptStringLiteral(password) +
                "; gRemember=true; ";
  else
    prologue += "gAccountEdit=''; gPassEdit=''; gRemember=false; ";
  prologue += str::Format("gEligibleScore=%d", eligible);
  // A chunk of its own name: a script error names the chunk, and the text (which may hold a
  // stored password) never reaches the log.
  lua_State* L = script->GetState();
  // The stack top is saved and restored below, which drops an error message or anything the chunk
  // leaves on the stack.
  const int top = lua_gettop(L);
  if (luaL_loadbuffer(L, prologue.CStr(), static_cast<size_t>(prologue.Length()), "=hiscore submit prologue") != 0 ||
      script->RunFunction(0, 0) != 0)
    LogPrintf("ERROR: the high-score submit prologue failed");
  lua_settop(L, top);

  wm->PushModal(dialog);
  // The dialog script runs after the push, with the prologue globals already set.
  wm->RunScriptFile(dialog, "scripts/ui/hiscoresubmit.lua");

  // The fields are filled in code as well, after the script has run.
  if (TTextEdit* name = TTextEdit::Cast(dialog->FindChild("nameedit", -1))) name->SetText(player);
  if (stored) {
    if (TTextEdit* field = TTextEdit::Cast(dialog->FindChild("accountedit", -1))) field->SetText(account);
    if (TTextEdit* field = TTextEdit::Cast(dialog->FindChild("passedit", -1))) field->SetText(password);
    if (TButton* remember = TButton::Cast(dialog->FindChild("remember", -1))) remember->SetToggleState(true);
  }
  // The dialog starts with no connecting or error messages shown.
  for (const char* name : {"submitconnect", "submiterror", "submiterrorok"}) ShowChild(dialog, name, false);
  SetChildText(dialog, "eligiblescore", str::Format("%d", eligible));
  dialog->OnFocus(nullptr);
  // Puts the dialog into entry mode through the script's SwitchModes(false).
  THiscoreSubmit::SwitchModes(false);
}

// ---- submit dialog ----

THiscoreSubmit::THiscoreSubmit(THiscore* owner, TQvHiscores* hiscores) : owner_(owner), hiscores_(hiscores) {
  if (TWindowScript* script = Script())
    RegisterLuaFunction(script->GetState(), "SubmitToServer", this, &THiscoreSubmit::SubmitToServer);
}

THiscoreSubmit::~THiscoreSubmit() {
  if (TWindowScript* script = Script()) SetGlobalNil(script->GetState(), "SubmitToServer");
}

void THiscoreSubmit::SwitchModes(bool submitting) {
  RunScript(str::Format("SwitchModes(%s)", submitting ? "true" : "false"));
}

void THiscoreSubmit::SubmitToServer(const str& name, const str& account, const str& password, bool remember) {
  if (!hiscores_) return;
  // With no account the score goes under the typed name with an empty password. Otherwise it goes
  // under the account and its password.
  const bool sent = account.IsEmpty() ? hiscores_->Submit(name, str(), remember, -1)
                                      : hiscores_->Submit(account, password, remember, -1);
  // The dialog switches to submitting mode before the result is checked, and ShowError then shows
  // the failure inside that mode.
  SwitchModes(true);
  // Nothing was sent (a name the server cannot take, or no score): polling would read the
  // outcome of an earlier request.
  if (!sent) {
    ShowError("The score could not be sent.");
    return;
  }
  // The tick polls the request; the game keeps running while the server answers.
  StartAnimTask(kTickMs, true, true, false);
}

// Shows the escaped message and the OK button, and hides the connecting text.
void THiscoreSubmit::ShowError(const str& message) {
  ShowChild(this, "submiterror", true);
  SetChildText(this, "submiterror", EscapeMarkup(message));
  ShowChild(this, "submitconnect", false);
  ShowChild(this, "submiterrorok", true);
}

bool THiscoreSubmit::OnAnimTick() {
  // Returning false ends the tick task. The dialog polls only while a submission is pending.
  if (!hiscores_) return false;
  char message[512] = {};
  bool accepted = false;
  const int result = hiscores_->Poll(message, sizeof message, &accepted);
  if (result == 1) return true;
  // 2 is a failure. Polling stops and the dialog stays open with the error shown.
  if (result == 2) {
    ShowError(message);
    return false;
  }
  // owner_ is read before the pop, so the call after it does not use this window's members.
  THiscore* owner = owner_;
  if (TWindowManager* wm = GetWindowManager()) wm->DoPopModal(GetIdString());
  if (owner) owner->OnSubmitted(accepted);
  return false;
}

bool THiscoreSubmit::OnMessage(TMessage* message) {
  // Only edits of a text field matter here. The submit button shows while the name or the account
  // holds text.
  if (message->GetType() != kTextEditChanged) return false;
  auto hasText = [&](const char* field) {
    TText* text = TText::Cast(FindChild(field, -1));
    return text && !text->GetText().IsEmpty();
  };
  TWindow* submit = FindChild("submittoserver", -1);
  if (hasText("nameedit") || hasText("accountedit")) {
    ShowWindow(submit, true);
  } else {
    ShowWindow(submit, false);
    // The hidden button also gets a mouse-leave.
    if (TButton* button = TButton::Cast(submit)) button->OnMouseLeave();
  }
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
  return true;
}
