// The player-selection dialog's window: hands the players' names to the dialog's script
// (UpdatePlayerChoices) and answers which of its up to ten player buttons is on.
#pragma once
#include "base/str.h"
#include "ui/TWindow.h"

class TChoosePlayer : public TWindow {
 public:
  static constexpr int kButtons = 10;

  // Binds the script globals SetPlayerChoices, GetCurrentSelectedUser, GetSelectedPlayerName and
  // GetPlayerName to this window.
  TChoosePlayer();
  ~TChoosePlayer() override;

  const char* GetClassName() const override { return "TChoosePlayer"; }
  bool IsKindOf(TClassId id) const override;
  void PostCreate(const TWindowStyle& style) override;

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  // Runs "UpdatePlayerChoices( current, count, {names} )" with the first ten names.
  void SetPlayerChoices();
  // The first of "button0".."button9" that is on; 0 when none is.
  int GetCurrentSelectedUser();

  // The script text of the call SetPlayerChoices runs.
  static str PlayerChoicesCall(int current, int count, const str* names, int shown);
  // A script string literal of the text: every byte kept, quotes, backslashes and line breaks
  // escaped.
  static str QuoteScriptString(const str& text);
};
