#include "playername.h"

#include "text/TTextLayout.h"
#include "ui/TText.h"

void ShowPlayerName(TText* window, const str& name) {
  if (!window) return;
  const str text = EscapeMarkup(name);
  window->SetText(text);
  TTextLayout* layout = window->GetLayout();
  if (!layout) return;
  // Wrapped, a name would take two lines, the first above the row's line and the second cut off.
  for (int size = layout->fontSize - 1; size > 0 && layout->GetLineCount() > 1; --size)
    window->SetText(str::Format("<font size='%d'>", size) + text + "</font>");
}
