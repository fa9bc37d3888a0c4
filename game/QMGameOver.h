// The game-over panel that "scripts/gameover.lua" builds: SetGameOverStats fills in the score,
// hides the high-score button below the player's best, shows the level only in arcade play and
// gives story play an opaque black background.
#pragma once
#include "base/str.h"
#include "ui/TWindow.h"

class QMGameOver : public TWindow {
 public:
  // Binds the script global SetGameOverStats to this window.
  QMGameOver();
  ~QMGameOver() override;

  const char* GetClassName() const override { return "QMGameOver"; }
  bool IsKindOf(TClassId id) const override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  // label: a string-table label for "highscoretext"; score and level as decimal texts (a level
  // below 0 shows none).
  void SetGameOverStats(const str& label, const str& score, const str& level);
};
