/*
 * Escapes markup in the name, then sets it as one-line window text.
 */
#include "playername.h"

#include "ui/TText.h"

void ShowPlayerName(TText* window, const str& name) {
  if (window) window->SetTextOnOneLine(EscapeMarkup(name));
}
