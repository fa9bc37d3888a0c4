// The main menu screen: greets the current player, plays the menu music for as long as it exists
// and hides its more-games entry when there is no cross-sell data.
#pragma once
#include <memory>

#include "ui/TWindow.h"

class TSound;

class TMainMenu : public TWindow {
 public:
  // Binds the script global SetWelcomeName to this menu.
  TMainMenu();
  ~TMainMenu() override;

  const char* GetClassName() const override { return "TMainMenu"; }
  bool IsKindOf(TClassId id) const override;
  void PostCreate(const TWindowStyle& style) override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  // With no players the greeting is hidden; else "userName" shows the current player's name and,
  // when it was hidden, the greeting appears.
  void SetWelcomeName();
  const std::shared_ptr<TSound>& GetMusic() const { return music_; }

 private:
  std::shared_ptr<TSound> music_;
};
