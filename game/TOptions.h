// The options dialog: shows the current player's full-screen, mute and volume settings, changes the
// sound groups live while a volume slider moves, plays a test sound when one is released and stores
// the volumes when the script asks (SaveVolumes).
#pragma once
#include <memory>

#include "ui/TWindow.h"

class TSound;

class TOptions : public TWindow {
 public:
  // Binds the script global SaveVolumes to this window.
  TOptions();
  ~TOptions() override;

  const char* GetClassName() const override { return "TOptions"; }
  bool IsKindOf(TClassId id) const override;
  void PostCreate(const TWindowStyle& style) override;
  bool OnMessage(TMessage* message) override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  // The sliders' values, in thousandths truncated, as the player's "soundlevel" and "musiclevel".
  void SaveVolumes();

 private:
  std::shared_ptr<TSound> testSound_;
};
