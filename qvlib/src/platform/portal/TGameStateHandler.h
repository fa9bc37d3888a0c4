// The interface of a game-state handler. Game-state modules (".qvmod" libraries) are built against
// this header with the same compiler: their CreateHandler answers an object of this class.
#pragma once

class TGameStateHandler {
 public:
  virtual ~TGameStateHandler() = default;
  // True when this handler took the pair; later handlers are not asked.
  virtual bool OnSetState(const char* key, const char* value) = 0;
  // The value as this handler wants it read; the result stays valid until its next call.
  virtual const char* FilterState(const char* key, const char* value) {
    (void)key;
    return value;
  }
  virtual bool QueryRestartMode() { return false; }
  virtual bool QueryJumpToMenu() { return false; }
  virtual bool QueryMuteGame() { return false; }
  virtual bool QueryWait() { return false; }
};

// Exports of a game-state module.
extern "C" {
using CreateHandlerFunction = TGameStateHandler* (*)();
using DestroyHandlerFunction = void (*)(TGameStateHandler*);
}
