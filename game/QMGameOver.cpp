/*
 * Connects a script-callable global to the bound game-over window and fills that window's children
 * from three texts. The constructor binds this instance and registers SetGameOverStats. When no
 * QMGameOver is bound, the free function does nothing. SetGameOverStats looks each child up by
 * name and skips any child that is missing.
 */
#include "QMGameOver.h"

#include "BoundWindow.h"
#include "QMUserManager.h"
#include "app/TPlatform.h"
#include "display/TRenderer.h"
#include "files/TStringTable.h"
#include "gfx/TTexture.h"
#include "ui/TImage.h"
#include "ui/TText.h"
#include "windowutil.h"

namespace {

void ScriptSetGameOverStats(str label, str score, str level) {
  if (QMGameOver* panel = BoundWindow<QMGameOver>::Get()) panel->SetGameOverStats(label, score, level);
}

}  // namespace

QMGameOver::QMGameOver() {
  BoundWindow<QMGameOver>::Bind(this);
  RegisterWindowGlobal("SetGameOverStats", &ScriptSetGameOverStats);
}

QMGameOver::~QMGameOver() { BoundWindow<QMGameOver>::Unbind(this); }

TClassId QMGameOver::ClassId() {
  static const char tag = 0;
  return &tag;
}

bool QMGameOver::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

TWindow* QMGameOver::Creator() { return new QMGameOver(); }

void QMGameOver::SetGameOverStats(const str& label, const str& score, const str& level) {
  QMUserManager* users = QMUserManager::Instance();
  // Without a user manager the mode counts as 0, which hides the level and blackens the background
  // below.
  const int mode = users ? users->GetGameMode() : 0;

  if (TText* text = TText::Cast(FindChild("highscoretext", -1))) {
    TPlatform* platform = TPlatform::Get();
    TStringTable* strings = platform ? platform->GetStringTable() : nullptr;
    text->SetText(strings ? strings->GetString(label) : label);
  }
  if (TText* text = TText::Cast(FindChild("scorevalue", -1))) text->SetText(score);

  if (TWindow* button = FindChild("highscorebutton", -1)) {
    const int best = users ? users->GetHighScore() : 0;
    // Example: score "1200" against a best of 1500 hides the button. An equal or higher score
    // leaves it as it was, because the button is only ever hidden here.
    if (score.ToInt() < best) SetWindowShown(button, false);
  }

  if (TWindow* value = FindChild("levelvalue", -1)) {
    // A level text such as "-1", or a mode of 0, hides the value and its "level" caption together.
    const bool shown = level.ToInt() >= 0 && mode != 0;
    SetWindowShown(value, shown);
    if (TText* text = TText::Cast(value); text && shown) text->SetText(level);
    SetWindowShown(FindChild("level", -1), shown);
  }

  if (mode == 0) {
    if (TImage* image = TImage::Cast(FindChild("overbackground", -1))) {
      // Mode 0 replaces the background with a fresh 800×600 blank texture filled opaque black.
      // Without a renderer the texture is still set, just not filled.
      std::shared_ptr<TTexture> black = TTexture::CreateBlank(800, 600, false);
      if (TRenderer* renderer = black ? TRenderer::Peek() : nullptr)
        renderer->FillRect(TRect(0, 0, 800, 600), TColor(0, 0, 0, 1), black);
      image->SetTexture(black, 1.0f);
    }
  }
}
