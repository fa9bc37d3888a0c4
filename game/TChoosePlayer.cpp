/*
 * Connects the player-selection dialog to its script. The constructor binds this window and
 * registers four script globals that reach it through BoundWindow. PostCreate pushes the player
 * list at once, and SetPlayerChoices builds an UpdatePlayerChoices call as script text from the
 * user manager's names. The selection is read back from the on state of the buttons.
 */
#include "TChoosePlayer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "BoundWindow.h"
#include "QMUserManager.h"
#include "ui/TButton.h"

namespace {

void ScriptSetPlayerChoices() {
  if (TChoosePlayer* w = BoundWindow<TChoosePlayer>::Get()) w->SetPlayerChoices();
}

int ScriptGetCurrentSelectedUser() {
  TChoosePlayer* w = BoundWindow<TChoosePlayer>::Get();
  // With no bound window the script sees 0, the same answer as when button0 is on.
  return w ? w->GetCurrentSelectedUser() : 0;
}

str UserName(int user) {
  QMUserManager* users = QMUserManager::Instance();
  return users ? users->GetUserName(user) : str();
}

str ScriptGetSelectedPlayerName() {
  TChoosePlayer* w = BoundWindow<TChoosePlayer>::Get();
  return w ? UserName(w->GetCurrentSelectedUser()) : str();
}

// Answers only while a window is bound; the name itself comes from the user manager.
str ScriptGetPlayerName(int user) { return BoundWindow<TChoosePlayer>::Get() ? UserName(user) : str(); }

}  // namespace

TChoosePlayer::TChoosePlayer() {
  BoundWindow<TChoosePlayer>::Bind(this);
  RegisterWindowGlobal("SetPlayerChoices", &ScriptSetPlayerChoices);
  RegisterWindowGlobal("GetCurrentSelectedUser", &ScriptGetCurrentSelectedUser);
  RegisterWindowGlobal("GetSelectedPlayerName", &ScriptGetSelectedPlayerName);
  RegisterWindowGlobal("GetPlayerName", &ScriptGetPlayerName);
}

TChoosePlayer::~TChoosePlayer() { BoundWindow<TChoosePlayer>::Unbind(this); }

TClassId TChoosePlayer::ClassId() {
  static const char tag = 0;
  return &tag;
}

bool TChoosePlayer::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

TWindow* TChoosePlayer::Creator() { return new TChoosePlayer(); }

void TChoosePlayer::PostCreate(const TWindowStyle& style) {
  TWindow::PostCreate(style);
  SetPlayerChoices();
}

str TChoosePlayer::QuoteScriptString(const str& text) {
  std::string out = "\"";
  for (const char* p = text.CStr(); *p; ++p) {
    switch (*p) {
      // Example: He said "hi" becomes "He said \"hi\"". All other bytes, including non-ASCII ones,
      // are copied unchanged.
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += *p;
    }
  }
  out += '"';
  return str(out.c_str());
}

str TChoosePlayer::PlayerChoicesCall(int current, int count, const str* names, int shown) {
  std::string table = "{";
  for (int i = 0; i < shown; ++i) {
    table += QuoteScriptString(names[i]).CStr();
    // Lua accepts the trailing comma in a table constructor. Example: current 0, count 2 and names
    // Ann and Bo give UpdatePlayerChoices( 0, 2, {"Ann","Bo",} ).
    table += ",";
  }
  table += "}";
  return str::Format("UpdatePlayerChoices( %d, %d, %s )", current, count, table.c_str());
}

void TChoosePlayer::SetPlayerChoices() {
  QMUserManager* users = QMUserManager::Instance();
  TWindowManager* wm = GetWindowManager();
  TWindowScript* script = wm ? wm->GetScript() : nullptr;
  if (!users || !script) return;
  const int count = users->GetNumUsers();
  std::vector<str> names;
  // Only the first kButtons names are sent, while count stays the full player count; with twelve
  // players, the table holds ten names and count is 12.
  for (int i = 0; i < count && i < kButtons; ++i) names.push_back(users->GetUserName(i));
  script->DoLuaString(
      PlayerChoicesCall(users->GetCurrentUser(), count, names.data(), static_cast<int>(names.size())).CStr());
}

int TChoosePlayer::GetCurrentSelectedUser() {
  for (int i = 0; i < kButtons; ++i) {
    TButton* button = TButton::Cast(FindChild(str::Format("button%d", i), -1));
    if (button && button->IsOn()) return i;
  }
  // No button on also gives 0, so that case cannot be told apart from button0 being on.
  return 0;
}
