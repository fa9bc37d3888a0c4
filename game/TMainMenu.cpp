/*
 * The main menu window. It binds itself as the current menu so that a function the scripts can
 * call can reach it. It shows the current player's name together with the welcome and
 * change-player windows. On creation it starts the style's background music, looping, and hides
 * the more-games entry when its file is missing.
 */
#include "TMainMenu.h"

#include "BoundWindow.h"
#include "QMUserManager.h"
#include "files/paths.h"
#include "playername.h"
#include "sound/TSound.h"
#include "ui/TText.h"
#include "ui/TWindowStyle.h"
#include "windowutil.h"

namespace {

void ScriptSetWelcomeName() {
  // Does nothing when no menu is bound.
  if (TMainMenu* menu = BoundWindow<TMainMenu>::Get()) menu->SetWelcomeName();
}

}  // namespace

TMainMenu::TMainMenu() {
  BoundWindow<TMainMenu>::Bind(this);
  RegisterWindowGlobal("SetWelcomeName", &ScriptSetWelcomeName);
}

TMainMenu::~TMainMenu() { BoundWindow<TMainMenu>::Unbind(this); }

TClassId TMainMenu::ClassId() {
  static const char tag = 0;
  return &tag;
}

bool TMainMenu::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

TWindow* TMainMenu::Creator() { return new TMainMenu(); }

void TMainMenu::SetWelcomeName() {
  QMUserManager* users = QMUserManager::Instance();
  if (!users) return;
  // With no players the name and its two companions are all hidden.
  if (users->GetNumUsers() == 0) {
    for (const char* name : {"welcome", "changeplayer", "userName"}) SetWindowShown(FindChild(name, -1), false);
    return;
  }
  TText* user = TText::Cast(FindChild("userName", -1));
  if (!user) return;
  ShowPlayerName(user, users->GetCurrentUserName());
  // A name window that was already visible leaves the others as they are. Otherwise all three are
  // shown.
  if (user->IsVisible()) return;
  for (const char* name : {"userName", "welcome", "changeplayer"}) SetWindowShown(FindChild(name, -1), true);
}

void TMainMenu::PostCreate(const TWindowStyle& style) {
  // The name is set before the base PostCreate runs.
  SetWelcomeName();
  TWindow::PostCreate(style);
  const str music = style.GetString("bgAudio", "");
  if (!music.IsEmpty()) {
    // The third argument, 1001, is passed as is. Play(true) loops the track.
    music_ = TSound::Get(music, false, 1001);
    if (music_) music_->Play(true);
  }
  // Without this file the more-games entry is hidden.
  if (!FileExists("xsell/xsell.xml")) SetWindowShown(FindChild("moregames", -1), false);
}
