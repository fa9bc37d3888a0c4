/*
 * Thin helpers over a sprite's render state, the renderer and the window manager's script, each
 * doing nothing when its object is missing. The position setters all funnel into
 * SetSpritePosition, and DrawWindowFrame unpacks a packed colour and hands it to FillFrame.
 */
#include "anim/spriteutil.h"

#include "base/TRect.h"
#include "display/TRenderer.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"

void SetSpritePosition(const std::shared_ptr<TSprite>& sprite, float x, float y) {
  if (!sprite) return;
  // Row 2 of the transform holds the translation; only x and y are written, so z keeps its value.
  TVec3& translation = sprite->GetState().transform[2];
  translation.x = x;
  translation.y = y;
}

TVec2 SetSpritePositionVec(const std::shared_ptr<TSprite>& sprite, const TVec2& position) {
  SetSpritePosition(sprite, position.x, position.y);
  return position;
}

void SetSpritePositionInt(const std::shared_ptr<TSprite>& sprite, int x, int y) {
  SetSpritePosition(sprite, float(x), float(y));
}

void SetSpriteAnchorPoint(const std::shared_ptr<TSprite>& sprite, float x, float y) {
  if (!sprite) return;
  TRenderState& s = sprite->GetState();
  s.anchor = TVec2(x, y);
  s.flags |= TRenderState::kAnchorSet;
}

void FillFrame(const std::shared_ptr<TTexture>& target, const TColor& colour, int thickness) {
  TRenderer* renderer = TRenderer::Peek();
  if (!target || !renderer || thickness <= 0) return;
  const int w = target->GetWidth(), h = target->GetHeight(), t = thickness;
  // With w=100, h=50, t=2 the strips cover top x 0..98, right y 0..48, bottom x 2..100 and left y
  // 2..50, so no corner is filled twice.
  renderer->FillRect(TRect(0, 0, w - t, t), colour, target);
  renderer->FillRect(TRect(w - t, 0, w, h - t), colour, target);
  renderer->FillRect(TRect(t, h - t, w, h), colour, target);
  renderer->FillRect(TRect(0, t, t, h), colour, target);
}

void DrawWindowFrame(const std::shared_ptr<TTexture>& target, uint32_t argb, int thickness) {
  // For example 0x80FF0000 gives red 1, green 0, blue 0 and alpha 128/255, about 0.5.
  const TColor colour(float((argb >> 16) & 0xFF) / 255.0f, float((argb >> 8) & 0xFF) / 255.0f,
                      float(argb & 0xFF) / 255.0f, float(argb >> 24) / 255.0f);
  FillFrame(target, colour, thickness);
}

void DoGlobalLuaString(const str& code) {
  TWindowManager* wm = GetWindowManager();
  if (TWindowScript* script = wm ? wm->GetScript() : nullptr) script->DoLuaString(code, -1);
}
