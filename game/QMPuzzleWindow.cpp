/*
 * Implements the puzzle base window. PostCreate reads the optional background sound and the solved
 * flag from the style. OnMessage routes the four puzzle messages to the hint hooks, StartPuzzle
 * and the script runner. GetSceneTexture renders the scene sprite into a new texture of the
 * window's size.
 */
#include "QMPuzzleWindow.h"

#include "anim/spriteutil.h"
#include "display/TRenderer.h"
#include "gfx/TRenderState.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "scripting/TMessage.h"
#include "sound/TSound.h"
#include "ui/TWindowStyle.h"

QMPuzzleWindow::QMPuzzleWindow() = default;
QMPuzzleWindow::~QMPuzzleWindow() = default;

// The address of a function-local static is unique to this class, so it serves as the class
// identity that IsKindOf compares.
TClassId QMPuzzleWindow::ClassId() {
  static const char tag = 0;
  return &tag;
}

TWindow* QMPuzzleWindow::Creator() { return new QMPuzzleWindow(); }

bool QMPuzzleWindow::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

void QMPuzzleWindow::PostCreate(const TWindowStyle& style) {
  TWindow::PostCreate(style);
  const str audio = style.GetString("backgroundAudio", str());
  // An empty or missing backgroundAudio leaves mBackgroundAudio null, and StartPuzzle then plays
  // nothing.
  if (!audio.IsEmpty()) mBackgroundAudio = TSound::Get(audio, false, 1001);
  mSolved = style.GetBool("solved", false);
}

bool QMPuzzleWindow::OnMessage(TMessage* message) {
  switch (message->GetType()) {
    case kQMSearchHint: {
      // A plain hint shares the number; only the two-integer search hint is ours.
      QMSearchHintMessage* hint = QMSearchHintMessage::Cast(message);
      if (!hint) return false;
      OnSearchHint(hint);
      return true;
    }
    case kQMHideHint:
      OnHideHint();
      return true;
    case kQMStartPuzzle:
      StartPuzzle();
      return true;
    case kQMRunLuaCommand:
      DoGlobalLuaString(message->GetName());
      return true;
    default:
      return false;
  }
}

void QMPuzzleWindow::OnSearchHint(QMSearchHintMessage*) {}
void QMPuzzleWindow::OnHideHint() {}

void QMPuzzleWindow::StartPuzzle() {
  // The loop starts only on the first start; a later StartPuzzle restarts the stopwatch without
  // playing the sound again.
  if (!mStarted && mBackgroundAudio) mBackgroundAudio->Play(true);
  mStartWatch.Restart();
  mStarted = true;
}

std::shared_ptr<TTexture> QMPuzzleWindow::GetSceneTexture() {
  auto texture = TTexture::CreateBlank(GetWidth(), GetHeight(), false);
  TRenderer* renderer = TRenderer::Peek();
  // When the texture, the renderer or the render target is unavailable, the texture is returned as
  // created, without the scene drawn into it.
  if (!texture || !renderer || !renderer->BeginRenderTarget(texture, 1)) return texture;
  // Begin2d is called only when not already in 2D mode, and End2d only for a Begin2d made here, so
  // a caller's 2D pass is left open.
  const bool began = !renderer->IsIn2d() && renderer->Begin2d();
  if (mScene) mScene->Draw(TRenderState(TVec2(0, 0), 1.0f, 1.0f, 0), -1);
  if (began) renderer->End2d();
  renderer->EndRenderTarget();
  return texture;
}
