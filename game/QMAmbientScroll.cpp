/*
 * Builds a scroll from a script table entry: the mask texture goes on the holder sprite, placed at
 * the entry's x and y, and two child strips both show the panorama texture. Update turns elapsed
 * milliseconds times speed and deltaX into a fractional offset, and moves strip A only by whole
 * pixels, when the truncated offset differs from A's truncated position. Strip B covers the gap A
 * leaves with a slice from the panorama's end. Both strips start over once A has passed the
 * panorama's width.
 */
#include "QMAmbientScroll.h"

#include <cmath>
#include <cstdint>

#include "anim/spriteutil.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "scripting/TLuaObjectWrapper.h"

namespace {

// A missing key or empty name gives no texture, and the sizes read from it then stay 0.
std::shared_ptr<TTexture> LoadNamed(const TLuaTable& entry, const char* key) {
  const str name = entry.GetString(key, str());
  return name.IsEmpty() ? nullptr : TTexture::Get(name, 0);
}

void SetSource(const std::shared_ptr<TSprite>& s, int left, int top, int right, int bottom) {
  TRenderState& state = s->GetState();
  state.sourceRect = TRect(left, top, right, bottom);
  state.flags |= TRenderState::kSourceRect;
}

// The strip's x lies in the third row of its transform, so reading or writing it here leaves y,
// anchor and scale alone.
float PositionX(const std::shared_ptr<TSprite>& s) { return s->GetState().transform[2].x; }
void SetPositionX(const std::shared_ptr<TSprite>& s, float x) { s->GetState().transform[2].x = x; }

}  // namespace

QMAmbientScroll::QMAmbientScroll(const TLuaTable& entry, TClock* clock, std::shared_ptr<TSprite> holder)
    : mHolder(std::move(holder)), mStripA(TSprite::Create(-1)), mStripB(TSprite::Create(-1)), mClock(clock) {
  mMask = LoadNamed(entry, "mask");
  mPano = LoadNamed(entry, "pano");
  mMaskW = mMask ? mMask->GetWidth() : 0;
  mMaskH = mMask ? mMask->GetHeight() : 0;
  mPanoW = mPano ? mPano->GetWidth() : 0;
  const float x = float(entry.GetNumber("x", 0)), y = float(entry.GetNumber("y", 0));
  mSpeed = int(std::trunc(entry.GetNumber("speed", 0)));
  mDeltaX = float(entry.GetNumber("deltaX", 0));
  // Speed is cut to a whole number, and a deltaX of 0 or one not given becomes -1, so a scroll
  // always has a direction.
  if (mDeltaX == 0) mDeltaX = -1.0f;

  if (mHolder) {
    SetSpriteAnchorPoint(mHolder, 0, 0);
    SetSpritePosition(mHolder, x, y);
    mHolder->SetTexture(mMask);
  }
  SetSpriteAnchorPoint(mStripA, 0, 0);
  SetSpritePosition(mStripA, 0, 0);
  SetSource(mStripA, 0, 0, mMaskW, mMaskH);
  mStripA->SetTexture(mPano);
  SetSpriteAnchorPoint(mStripB, 0, 0);
  // Strip B starts at the panorama's width with an empty source (left equals right), so it shows
  // nothing until A leaves a gap.
  SetSpritePosition(mStripB, float(mPanoW), 0);
  SetSource(mStripB, mPanoW, 0, mPanoW, mMaskH);
  mStripB->SetTexture(mPano);
  if (mHolder) {
    mHolder->AddChild(mStripA);
    mHolder->AddChild(mStripB);
  }
  Update(1);
}

QMAmbientScroll::~QMAmbientScroll() { Release(); }

void QMAmbientScroll::Release() {
  mHolder.reset();
  mMask.reset();
  mPano.reset();
}

void QMAmbientScroll::Update(int step) {
  // Signed: a negative speed scrolls slowly the other way.
  mOffset = float(double(int64_t(step) * mSpeed) * double(mDeltaX) * 0.0001 + double(mOffset));
  // With step 16, speed 250 and deltaX 1 the offset grows by 0.4 per call, so d first becomes 1 on
  // the third call (offset about 1.2 against position 0).
  const int d = int(std::trunc(mOffset)) - int(std::trunc(PositionX(mStripA)));
  if (d == 0) return;

  TRect& a = mStripA->GetState().sourceRect;
  TRect& b = mStripB->GetState().sourceRect;
  // Moving A by d and cutting d from its source's right edge keeps A's right edge in place: at x 2
  // with right maskW - 2, A still ends at maskW.
  SetPositionX(mStripA, PositionX(mStripA) + float(d));
  a.right -= d;
  if (a.right <= 0) {
    a.right = 0;
    if (float(mPanoW) < PositionX(mStripA)) {
      a.right = mMaskW;
      SetPositionX(mStripA, 0);
      mOffset = 0;
      SetSpritePosition(mStripB, 0, 0);
      b = TRect(mPanoW, 0, mPanoW, mMaskH);
    }
  }
  // B grows leftwards from the panorama's end, anchored at its own width so its right edge meets
  // A's left edge, and slides once it is as wide as the mask.
  if (a.right - a.left < mMaskW) {
    if (b.right - b.left < mMaskW) {
      SetPositionX(mStripB, PositionX(mStripA));
      b.left -= d;
      SetSpriteAnchorPoint(mStripB, float(b.right - b.left), mStripB->GetState().anchor.y);
    } else {
      b.left -= d;
      b.right -= d;
    }
  }
}
