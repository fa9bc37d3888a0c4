// A player's name in a text window, shown the same way wherever the game shows one.
#pragma once
#include "base/str.h"

class TText;

// Shows the name as typed (never read as markup) on one line: a name wider than the window, which
// would wrap and leave its line, is drawn smaller until it fits.
void ShowPlayerName(TText* window, const str& name);
