// The profile manager's script face: 31 globals, each forwarding to the live manager. A call made
// while no manager exists (before the game main built it, after it was destroyed) does nothing and
// gives the result type's zero value.
#include "QMUserManager.h"
#include "base/ConfigMap.h"
#include "scripting/TLuaBinding.h"

namespace {

template <auto Method>
struct Forward;

template <class R, class... A, R (QMUserManager::*Method)(A...)>
struct Forward<Method> {
  static R Call(A... args) {
    QMUserManager* manager = QMUserManager::Instance();
    if (!manager) return R();
    return (manager->*Method)(args...);
  }
};

template <class R, class... A, R (QMUserManager::*Method)(A...) const>
struct Forward<Method> {
  static R Call(A... args) {
    QMUserManager* manager = QMUserManager::Instance();
    if (!manager) return R();
    return (manager->*Method)(args...);
  }
};

template <auto Method>
void Register(lua_State* L, const char* name) {
  RegisterLuaFunction(L, name, &Forward<Method>::Call);
}

void PostHSMedal(str) {}
bool FirstPeek() { return IsEnabled("firstpeek"); }
bool CheatsEnabled() { return IsEnabled("cheatmode"); }

}  // namespace

void QMUserManager::RegisterScriptFunctions(lua_State* L) {
  Register<&QMUserManager::ToggleFullScreen>(L, "ToggleFullScreen");
  Register<&QMUserManager::ToggleSoundMute>(L, "ToggleSoundMute");
  Register<&QMUserManager::SetCurrentGameMode>(L, "SetCurrentGameMode");
  Register<&QMUserManager::GetGameMode>(L, "GetCurrentGameMode");
  Register<&QMUserManager::GetNumUsers>(L, "GetNumUsers");
  Register<&QMUserManager::CreateNewUser>(L, "CreateNewUser");
  Register<&QMUserManager::SetCurrentUser>(L, "SetCurrentUser");
  // The current player's index (-1: none): every way into a round asks for a player first.
  Register<&QMUserManager::GetCurrentUser>(L, "GetCurrentUser");
  Register<&QMUserManager::ChangeCurrentUserName>(L, "ChangeCurrentUserName");
  Register<&QMUserManager::DeleteUser>(L, "DeleteUser");
  Register<&QMUserManager::IsNameInUse>(L, "IsNameInUse");
  Register<&QMUserManager::GetArcadeLevel>(L, "GetArcadeLevel");
  Register<&QMUserManager::GetLastArcadeLevel>(L, "GetLastArcadeLevel");
  Register<&QMUserManager::GetArcadeScore>(L, "GetArcadeScore");
  Register<&QMUserManager::NewSetStoryScore>(L, "NewSetStoryScore");
  Register<&QMUserManager::GetStoryScore>(L, "GetStoryScore");
  Register<&QMUserManager::SetStoryLevel>(L, "SetStoryLevel");
  Register<&QMUserManager::GetStoryLevel>(L, "GetStoryLevel");
  Register<&QMUserManager::SetStoryLevelComplete>(L, "SetStoryLevelComplete");
  Register<&QMUserManager::GetHighScore>(L, "GetHighScore");
  RegisterLuaFunction(L, "PostHSMedal", &PostHSMedal);
  Register<&QMUserManager::SaveGame>(L, "SaveGame");
  Register<&QMUserManager::ResetGame>(L, "ResetGame");
  // Forgets the arcade round the Pause button saved, so that the pause screen's Restart starts
  // a new game instead of resuming that round.
  Register<&QMUserManager::ResetArcadeGame>(L, "ResetArcadeGame");
  Register<&QMUserManager::InitStoryHighScore>(L, "InitStoryHighScore");
  Register<&QMUserManager::CheckForFirstUndoPoint>(L, "CheckForFirstUndoPoint");
  Register<&QMUserManager::UndoGame>(L, "UndoGame");
  Register<&QMUserManager::SetUndoPoint>(L, "SetUndoPoint");
  Register<&QMUserManager::GetMapString>(L, "GetMapString");
  RegisterLuaFunction(L, "FirstPeek", &FirstPeek);
  RegisterLuaFunction(L, "CheatsEnabled", &CheatsEnabled);
}
