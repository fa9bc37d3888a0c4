// The game-state store as script globals.
#include "portal/TGameState.h"
#include "scripting/TLuaBinding.h"

namespace {
// Goes through the current store, not the one that registered it.
void ScriptSetState(str key, str value) {
  if (TGameState* state = TGameState::Get()) state->SetState(key, value);
}
}  // namespace

void RegisterGameStateFunctions(lua_State* L, TGameState* state) {
  if (!L || !state) return;
  RegisterLuaFunction(L, "GetState", state, &TGameState::GetState);
  RegisterLuaFunction(L, "_SetState", &ScriptSetState);
  RegisterLuaFunction(L, "QueryMuteGame", state, &TGameState::QueryMuteGame);
  RegisterLuaFunction(L, "QueryRestartMode", state, &TGameState::QueryRestartMode);
  RegisterLuaFunction(L, "QueryJumpToMenu", state, &TGameState::QueryJumpToMenu);
}
