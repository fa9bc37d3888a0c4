/*
 * Implements the image window and the scope guard that brackets 2D drawing. SetTexture, SetRotate
 * and Init all go through SizeToTexture, so the window size follows the scaled texture, and then
 * invalidate the window manager so the display redraws. Draw wraps the texture draw in a
 * TBegin2dScope, and a rotated image gets a quarter turn about an anchor.
 */
#include "ui/TImage.h"

#include <cmath>
#include <numbers>

#include "display/TRenderer.h"
#include "gfx/TRenderState.h"
#include "gfx/TTexture.h"
#include "ui/TBegin2dScope.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowStyle.h"

namespace {
// Only its address matters: ClassId returns it as the type tag that IsKindOf compares.
char gImageTag;

// Every setter calls this so the display redraws; without a window manager it does nothing.
void InvalidateManager() {
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
}
}  // namespace

// ---- TBegin2dScope ----

TBegin2dScope::TBegin2dScope() {
  // End calls End2d only when Begin2d succeeded here.
  if (TRenderer* r = TRenderer::Peek()) began_ = r->Begin2d();
}

TBegin2dScope::~TBegin2dScope() { End(); }

void TBegin2dScope::End() {
  if (!began_) return;
  // Cleared before End2d so that an explicit End followed by the destructor ends the 2D pass only
  // once.
  began_ = false;
  if (TRenderer* r = TRenderer::Peek()) r->End2d();
}

// ---- TImage ----

TImage::TImage(bool cacheable) {
  if (cacheable) AddFixedFlags(kWindowTargetPass);
  // Opaque by default; Init clears this for alpha images.
  SetFlags(GetFlags() | kWindowCovering);
}

TImage::~TImage() = default;

const char* TImage::GetClassName() const { return "TImage"; }
bool TImage::IsKindOf(TClassId id) const { return id == ClassId() || id == TWindow::ClassId(); }
TClassId TImage::ClassId() { return &gImageTag; }
// The factory makes cacheable images, so windows created through it get kWindowTargetPass.
TWindow* TImage::Creator() { return new TImage(true); }

void TImage::SizeToTexture() {
  if (!texture_) return;
  // Halves round up: 101 at 0.5 is 51.
  const int w = static_cast<int>(std::floor(static_cast<float>(texture_->GetWidth()) * scale_ + 0.5f));
  const int h = static_cast<int>(std::floor(static_cast<float>(texture_->GetHeight()) * scale_ + 0.5f));
  // A quarter turn swaps the axes: a 100x40 texture at scale 1 gives a 40x100 window.
  if (rotate_)
    SetSize(h, w);
  else
    SetSize(w, h);
}

void TImage::SetTexture(std::shared_ptr<TTexture> texture, float scale) {
  texture_ = std::move(texture);
  scale_ = scale;
  SizeToTexture();
  InvalidateManager();
}

void TImage::SetDrawFlags(int flags) {
  drawFlags_ = flags;
  InvalidateManager();
}

void TImage::SetRotate(bool rotate) {
  if (rotate == rotate_) return;
  rotate_ = rotate;
  SizeToTexture();
  InvalidateManager();
}

void TImage::Init(const TWindowStyle& style) {
  const str image = style.GetString("image", "");
  const str mask = style.GetString("mask", "");
  const float scale = static_cast<float>(style.GetNumber("scale", 1.0));
  const bool alpha = style.GetBool("alpha", false);
  const bool mipmap = style.GetBool("mipmap", false);
  if (style.GetBool("hflip", false)) drawFlags_ |= TRenderState::kFlipX;
  if (style.GetBool("vflip", false)) drawFlags_ |= TRenderState::kFlipY;
  if (style.GetBool("rotate", false)) rotate_ = true;
  // A see-through image no longer hides the windows behind it.
  if (alpha) SetFlags(GetFlags() & ~uint32_t(kWindowCovering));
  const int flags = (alpha ? TTexture::kAlpha : 0) | (mipmap ? TTexture::kMipmap : 0);
  std::shared_ptr<TTexture> texture;
  // A mask name switches to the masked loader. An empty image name leaves the texture null, which
  // keeps the current size and makes Draw do nothing.
  if (!image.IsEmpty()) texture = mask.IsEmpty() ? TTexture::Get(image, flags) : TTexture::GetMasked(image, mask, flags);
  SetTexture(texture, scale);
  // Base Init runs last, after the texture has sized the window.
  TWindow::Init(style);
}

void TImage::Draw() {
  if (!texture_) return;
  TBegin2dScope scope;
  TRenderState state(TVec2(0, 0), opacity_, scale_, 0);
  state.flags |= drawFlags_ | TRenderState::kAnchorSet;
  if (rotate_) {
    // The turned draw sets its anchor at the texture's bottom-left corner (kAnchorSet above) and
    // adds a turn of pi/2.
    state.anchor = TVec2(0, static_cast<float>(texture_->GetHeight()));
    state.transform.Rotate(std::numbers::pi_v<float> / 2);
  }
  texture_->Draw(state);
}
