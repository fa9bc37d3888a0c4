/*
 * Forwards pointer movement over the overlay to the arcade game as a mouse leave, so the game
 * stops acting on a pointer that is over the list.
 */
#include "SearchOverlay.h"

#include "QMArcadeGame.h"
#include "ui/TWindowManager.h"

TClassId SearchOverlay::ClassId() {
  static const char tag = 0;
  return &tag;
}

TWindow* SearchOverlay::Creator() { return new SearchOverlay(); }

bool SearchOverlay::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

bool SearchOverlay::OnMouseMove(const TPoint&) {
  TWindowManager* wm = GetWindowManager();
  TWindow* top = wm ? wm->GetTopModal() : nullptr;
  TWindow* game = top ? top->FindChild("puzzleWindow", -1) : nullptr;
  if (game && game->IsKindOf(QMArcadeGame::ClassId())) return game->OnMouseLeave();
  // Returns false, leaving the move unhandled, when there is no modal window, no puzzleWindow, or
  // a puzzleWindow that is not an arcade game.
  return false;
}
