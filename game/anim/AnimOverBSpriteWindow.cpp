/*
 * Draws a sprite tree, whose root is made on the first SetSprite, in a 2D pass on Draw.
 * MapButtonAnimSpider decorates buttons: it gives each visible button a looping sparkle and a
 * pointer under the holder it was given.
 */
#include "anim/AnimOverBSpriteWindow.h"

#include "display/TRenderer.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TAnimatedTexture.h"
#include "gfx/TRenderState.h"
#include "ui/TButton.h"

namespace {
// Only its address is used, as the class id.
char gAnimOverTag;

void AddLoopingAnim(const std::shared_ptr<TSprite>& holder, const char* file, int x, int y) {
  std::shared_ptr<TAnimatedSprite> sprite = TAnimatedSprite::Create(0);
  sprite->SetTexture(TAnimatedTexture::Get(file));
  // Row 2 is the translation, so x and y place the animation in holder coordinates.
  TVec3& t = sprite->GetState().transform[2];
  t.x = float(x);
  t.y = float(y);
  sprite->Play("LoopAnim");
  holder->AddChild(sprite);
}
}  // namespace

AnimOverBSpriteWindow::~AnimOverBSpriteWindow() {
  sprite_.reset();
  root_.reset();
}

TClassId AnimOverBSpriteWindow::ClassId() { return &gAnimOverTag; }
TWindow* AnimOverBSpriteWindow::Creator() { return new AnimOverBSpriteWindow; }
bool AnimOverBSpriteWindow::IsKindOf(TClassId id) const { return id == ClassId() || id == TWindow::ClassId(); }

void AnimOverBSpriteWindow::PostCreate(const TWindowStyle&) {
  SetZOrder(1);
  StartAnimTask(16, true, true, false);
}

void AnimOverBSpriteWindow::Draw() {
  TRenderer* renderer = TRenderer::Peek();
  if (!renderer) return;
  // End2d runs only if this call opened the pass, leaving an already open pass to its caller.
  const bool began = renderer->Begin2d();
  if (root_) root_->Draw(TRenderState(TVec2(0, 0), 1.0f, 1.0f, 0), -1);
  if (began) renderer->End2d();
}

void AnimOverBSpriteWindow::SetSprite(const std::shared_ptr<TSprite>& sprite) {
  sprite_ = sprite;
  if (!root_) root_ = TAnimatedSprite::Create(0);
  if (sprite) root_->AddChild(sprite);
}

bool MapButtonAnimSpider::Process(TWindow* w) {
  if (!TButton::Cast(w) || !w->IsVisible() || w->GetName() == str("map_pause_button")) return true;
  const TRect& r = w->GetRect();
  const int h = r.bottom - r.top;
  // Worked: h = 25 gives an offset of 7 and a half-height of 12, so the pointer sits 7 in and 7
  // down, and the sparkle sits 12 down the left edge.
  const int offset = int(0.3 * h);  // toward zero
  AddLoopingAnim(holder_, "anim/mapsparkle.xml", r.left, r.top + h / 2);
  AddLoopingAnim(holder_, "anim/pointer.xml", r.right - offset, r.top + offset);
  return true;
}
