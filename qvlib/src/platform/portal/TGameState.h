// The game-state store: values exchanged at run time between the engine, the game and outside
// parties, with a chain of handlers that see every change and may rewrite every read.
#pragma once
#include <map>
#include <vector>

#include "portal/TGameStateHandler.h"
#include "base/str.h"

struct lua_State;
class TGameState;

// The store's script face: GetState, _SetState, QueryMuteGame, QueryRestartMode and
// QueryJumpToMenu as globals of the state (the window script's, when the store is made).
void RegisterGameStateFunctions(lua_State* L, TGameState* state);

class TGameState {
 public:
  // The store; made on first use while the platform exists, never without one.
  static TGameState* Get();
  // The store when it was made, without making it.
  static TGameState* Find();
  // Handlers may be added before the store exists; the store's destructor deletes them.
  static void AddHandler(TGameStateHandler* handler);
  static const std::vector<TGameStateHandler*>& GetHandlers();

  virtual ~TGameState();

  void SetState(const str& key, const str& value);
  void SetStateInt(const str& key, int value);
  str GetState(const str& key) const;
  bool QueryMuteGame() const;
  bool QueryRestartMode() const;
  bool QueryJumpToMenu() const;
  bool QueryWait() const;

 private:
  TGameState();
  std::map<str, str> mValues;
  float mSavedMasterVolume = 0.0f;
};
