// A game-state handler that stands for one game-state module (a ".qvmod" shared library from the
// program's assets folder) and forwards every operation to the handler the module made.
#pragma once
#include "portal/TGameStateHandler.h"
#include "base/str.h"
#include "winshim/windows.h"

class TDllGameState : public TGameStateHandler {
 public:
  TDllGameState() = default;
  ~TDllGameState() override;
  TDllGameState(const TDllGameState&) = delete;
  TDllGameState& operator=(const TDllGameState&) = delete;

  // Resolves the name through the path table and loads the module. Only a file directly inside the
  // program's assets folder whose name ends in ".qvmod" is loaded, by its absolute path.
  bool Load(const str& name);

  bool OnSetState(const char* key, const char* value) override;
  const char* FilterState(const char* key, const char* value) override;
  bool QueryRestartMode() override;
  bool QueryJumpToMenu() override;
  bool QueryMuteGame() override;
  bool QueryWait() override;

 private:
  HMODULE mModule = nullptr;
  CreateHandlerFunction mCreate = nullptr;
  DestroyHandlerFunction mDestroy = nullptr;
  TGameStateHandler* mHandler = nullptr;
};

// Whether a resolved location may be loaded as a game-state module.
bool IsModuleLocation(const str& location);
