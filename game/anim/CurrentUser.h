// The current player's settings that animations read. Until player profiles exist these are the
// defaults a new player starts with; the profile manager takes this over.
#pragma once
#include "base/str.h"

struct CurrentUserSettings {
  str mapString;
  int soundLevel = 750;  // thousandths
  int musicLevel = 750;
};

const CurrentUserSettings& GetCurrentUserSettings();
void SetCurrentUserSettings(const CurrentUserSettings& settings);
