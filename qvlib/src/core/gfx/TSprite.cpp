/*
 * Implements the sprite tree. Construction and destruction keep a live count, published as the
 * "current_sprite_count" setting, and children stay sorted by layer. Draw, GetScreenRect and
 * HitTest each combine the sprite's record with the parent's and recurse depth levels down.
 * HitTest reuses Draw: it renders into a shared 4 x 4 target, placing the pixel under the point on
 * one texel, and reads its alpha back.
 */
#include "gfx/TSprite.h"

#include <algorithm>
#include <cmath>

#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TRenderer.h"
#include "gfx/TTexture.h"

namespace {

const char kSpriteTag = 0;
int gLiveSprites = 0;
// The 4 x 4 target pixel-exact hit tests draw into; made on first use, dropped with the last sprite.
std::shared_ptr<TTexture> gHitTarget;

void PublishLiveCount() { SetConfig("current_sprite_count", str::Format("%d", gLiveSprites)); }

// Truncation toward zero; values beyond int (or NaN) are held at the range's ends.
int TruncateToInt(float v) {
  if (std::isnan(v)) return 0;
  if (v <= -2147483648.0f) return INT32_MIN;
  if (v >= 2147483647.0f) return INT32_MAX;
  return static_cast<int>(v);
}

}  // namespace

TClassId TSprite::ClassId() { return &kSpriteTag; }

TSprite::TSprite(int layer) : layer_(layer) {
  ++gLiveSprites;
  PublishLiveCount();
}

TSprite::~TSprite() {
  // Children are unlinked first, so none keeps a parent pointer to this sprite after it dies.
  RemoveAllChildren();
  if (--gLiveSprites == 0) gHitTarget.reset();
  PublishLiveCount();
}

int TSprite::GetLiveCount() { return gLiveSprites; }

std::shared_ptr<TSprite> TSprite::Create(int layer, std::shared_ptr<TTexture> texture) {
  std::shared_ptr<TSprite> sprite(new TSprite(layer));
  if (texture) sprite->SetTexture(std::move(texture));
  return sprite;
}

TVec2 TSprite::GetSpritePosition(const std::shared_ptr<TSprite>& sprite) {
  if (!sprite) return TVec2();
  return TVec2(sprite->state_.transform[2].x, sprite->state_.transform[2].y);
}

bool TSprite::CompareLayers(const std::shared_ptr<TSprite>& a, const std::shared_ptr<TSprite>& b) {
  return a->layer_ < b->layer_;
}

void TSprite::AddChild(const std::shared_ptr<TSprite>& child) {
  // Already a child: nothing changes, so its place among equal layers stays.
  if (!child || child->parent_ == this) return;
  // Walks from this sprite up through its ancestors looking for child.
  for (const TSprite* s = this; s; s = s->parent_)
    if (s == child.get()) {
      LogPrintf("TSprite::AddChild: a sprite cannot become a child of itself or of its own subtree");
      return;
    }
  if (child->parent_) child->parent_->RemoveChild(child);
  children_.push_back(child);
  std::stable_sort(children_.begin(), children_.end(), CompareLayers);
  child->parent_ = this;
}

bool TSprite::RemoveChild(const std::shared_ptr<TSprite>& child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) return false;
  // The entry may hold the last reference: the child must not die while it is being unlinked.
  std::shared_ptr<TSprite> keep = *it;
  keep->parent_ = nullptr;
  children_.erase(it);
  return true;
}

void TSprite::RemoveAllChildren() {
  // Parent pointers are cleared first. The entries are swapped out, so children_ is already empty
  // when doomed releases them at scope end.
  for (const auto& c : children_) c->parent_ = nullptr;
  std::vector<std::shared_ptr<TSprite>> doomed;
  doomed.swap(children_);
}

void TSprite::SetTexture(std::shared_ptr<TTexture> texture) { texture_ = std::move(texture); }

void TSprite::SetLayer(int layer) {
  if (layer == layer_) return;
  layer_ = layer;
  // A changed layer re-sorts the parent's list to keep it in layer order.
  if (parent_) parent_->SortChildren();
}

void TSprite::SortChildren() { std::stable_sort(children_.begin(), children_.end(), CompareLayers); }

void TSprite::Draw(const TRenderState& parent, int depth) {
  // An invisible sprite hides its whole subtree.
  if (!visible_) return;
  const TRenderState c = state_.Combine(parent);
  // At depth 0 no child is drawn. Negative-layer children sort first, so the first loop draws them
  // behind the texture and the second loop draws the rest.
  const size_t n = depth != 0 ? children_.size() : 0;
  size_t i = 0;
  for (; i < n && children_[i]->layer_ < 0; ++i) children_[i]->Draw(c, depth - 1);
  if (texture_) texture_->Draw(c);
  for (; i < n; ++i) children_[i]->Draw(c, depth - 1);
}

void TSprite::GetScreenRect(TRect& out, const TRenderState& parent, int depth) {
  const TRenderState c = state_.Combine(parent);
  if (!texture_) {
    out = TRect(kNoRect, kNoRect, -kNoRect, -kNoRect);
  } else {
    int l = 0, t = 0, r = texture_->GetWidth(), b = texture_->GetHeight();
    if (c.flags & TRenderState::kSourceRect) {
      l = c.sourceRect.left;
      t = c.sourceRect.top;
      r = c.sourceRect.right;
      b = c.sourceRect.bottom;
    }
    const float w = float(r - l), h = float(b - t);
    // Centred in floats, as the texture draws it.
    const TVec2 o = (c.flags & TRenderState::kAnchorSet) ? -c.anchor : TVec2(-w * 0.5f, -h * 0.5f);
    const TVec2 corners[4] = {o * c.transform, (o + TVec2(w, 0)) * c.transform, (o + TVec2(w, h)) * c.transform,
                              (o + TVec2(0, h)) * c.transform};
    float x0 = corners[0].x, y0 = corners[0].y, x1 = x0, y1 = y0;
    for (const TVec2& p : corners) {
      x0 = std::min(x0, p.x);
      y0 = std::min(y0, p.y);
      x1 = std::max(x1, p.x);
      y1 = std::max(y1, p.y);
    }
    out = TRect(TruncateToInt(x0), TruncateToInt(y0), TruncateToInt(x1), TruncateToInt(y1));
  }
  // Children's rectangles are unioned as far as depth allows; visibility is not checked here.
  if (depth == 0) return;
  for (const auto& child : children_) {
    TRect r;
    child->GetScreenRect(r, c, depth - 1);
    out.SetUnion(out, r);
  }
}

bool TSprite::HitTest(const TVec2& pt, const TRenderState& parent, int alphaThreshold, int depth) {
  // A sprite without a texture takes part only when the "hittestchildren" option is on.
  if (!texture_ && !IsEnabled("hittestchildren")) return false;
  if (!visible_) return false;
  TRect r;
  GetScreenRect(r, parent, depth);
  // The right and bottom edges count as outside.
  if (!(pt.x >= float(r.left) && pt.y >= float(r.top) && pt.x < float(r.right) && pt.y < float(r.bottom)))
    return false;
  if (alphaThreshold < 0) return true;

  TRenderer* renderer = TRenderer::Peek();
  if (!renderer) return false;
  if (!gHitTarget) gHitTarget = TTexture::CreateBlank(4, 4, true);
  // The local reference keeps the target alive should gHitTarget be reset while the sprite draws.
  const std::shared_ptr<TTexture> target = gHitTarget;
  if (!target) return false;
  // The target's clearing at the start goes through the clip rectangle, which is empty outside a
  // frame: without one covering the target, coverage would pile up from one test to the next.
  renderer->PushClipRect(TRect(0, 0, 4, 4));
  if (!renderer->BeginRenderTarget(target, 4)) {
    renderer->PopClipRect();
    return false;
  }
  // Clears texel (1, 1) to fully transparent, so only this test's drawing counts there.
  renderer->FillRect(TRect(1, 1, 2, 2), TColor(0, 0, 0, 0), nullptr);
  if (renderer->Begin2d()) {
    TRenderState moved(parent);
    // Shifts the scene so pt lands on texel (1, 1): for pt (130, 70) the translation moves by
    // (-129, -69).
    moved.transform[2].x -= pt.x - 1;
    moved.transform[2].y -= pt.y - 1;
    Draw(moved, depth);
    renderer->End2d();
  }
  renderer->EndRenderTarget();
  renderer->PopClipRect();

  uint32_t* pixels = nullptr;
  int pitch = 0;
  if (!target->Lock(&pixels, &pitch)) return false;
  // Row 1, column 1, with pitch counted in pixels; the alpha is the top byte of the ARGB value.
  const int alpha = int(pixels[size_t(pitch) + 1] >> 24);
  target->Unlock();
  // A 4-bit alpha channel cannot reach the top values.
  if (renderer->GetOption("16bitmode").ToInt() != 0 && alphaThreshold > 240) alphaThreshold &= ~0xF;
  return alpha >= alphaThreshold;
}
