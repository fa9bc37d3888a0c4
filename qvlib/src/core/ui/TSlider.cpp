/*
 * Implements the slider window. Init reads the style once, sets the value, loads the rail and
 * thumb textures, positions the thumb and attaches it as a child. The thumb is a TImage whose
 * position PositionThumb derives from value_. UpdateThickness sizes the slider across its axis to
 * fit the widest rail and the thumb. Draw lays the three rail segments end to end, while the mouse
 * handlers drag the thumb, swap its rollover image and send messages to the parent.
 */
#include "ui/TSlider.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "display/TRenderer.h"
#include "gfx/TTexture.h"
#include "scripting/TMessage.h"
#include "ui/TBegin2dScope.h"
#include "ui/TImage.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowStyle.h"

namespace {
char gSliderTag;
// The primitive passed to DrawVertices for the six-vertex, two-triangle quads.
constexpr int kTriangleList = 4;
}  // namespace

TSlider::TSlider() : thumb_(new TImage(true)) {}

TSlider::~TSlider() {
  // Until it is attached the thumb has no other owner, so it is deleted here; once attached, the
  // child list deletes it.
  if (!thumbAttached_) delete thumb_;
}

void TSlider::AttachThumb() {
  // From here on the thumb belongs to the child list and goes with it.
  if (!thumbAttached_ && AddChild(thumb_, true)) thumbAttached_ = true;
}

const char* TSlider::GetClassName() const { return "TSlider"; }
bool TSlider::IsKindOf(TClassId id) const { return id == ClassId() || id == TWindow::ClassId(); }
TClassId TSlider::ClassId() { return &gSliderTag; }
TWindow* TSlider::Creator() { return new TSlider(); }

void TSlider::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  // Base Init runs every time, but the slider's own setup runs only once.
  if (initialised_) return;
  initialised_ = true;
  const int w = static_cast<int>(style.GetNumber("w", 0));
  const int h = static_cast<int>(style.GetNumber("h", 0));
  // An explicit hslider value decides the axis. Without one (default -1), a slider wider than tall
  // is horizontal: w 200 and h 20 give horizontal.
  horizontal_ = style.GetNumber("hslider", -1) >= 0 ? style.GetBool("hslider", false) : w > h;
  const str top = style.GetString("railtop", "");
  const str mid = style.GetString("railmid", "");
  const str bot = style.GetString("railbot", "");
  const str image = style.GetString("sliderimage", "");
  const str rollImage = style.GetString("sliderrollimage", "");
  const float scale = static_cast<float>(style.GetNumber("scale", 1.0));
  yoffset_ = style.GetInt("yoffset", 0);
  const float value = static_cast<float>(style.GetNumber("value", 0));

  // Silent, so the parent gets no message during setup. PositionThumb runs again below, once the
  // thumb has its image and size.
  SetValue(value, true);
  // An empty name gives no texture, so that rail segment or thumb image is absent.
  auto load = [](const str& name) { return name.IsEmpty() ? nullptr : TTexture::Get(name, 0); };
  auto normal = load(image);
  auto rollover = load(rollImage);
  // Set before SetThumbImages and UpdateThickness, which size the thumb and the slider with it.
  scale_ = scale;
  SetRails(load(top), load(mid), load(bot));
  SetThumbImages(normal, rollover);
  PositionThumb();
  if (!thumbAttached_) {
    AttachThumb();
    UpdateThickness();
  }
}

void TSlider::SetValue(float value, bool silent) {
  // Out-of-range input is pinned: -0.2 becomes 0 and 1.5 becomes 1.
  value_ = std::clamp(value, 0.0f, 1.0f);
  PositionThumb();
  if (!silent) Send(kSliderValChanged);
}

void TSlider::SetRails(std::shared_ptr<TTexture> top, std::shared_ptr<TTexture> middle,
                       std::shared_ptr<TTexture> bottom) {
  railTop_ = std::move(top);
  railMiddle_ = std::move(middle);
  railBottom_ = std::move(bottom);
  UpdateThickness();
}

void TSlider::SetThumbImages(std::shared_ptr<TTexture> normal, std::shared_ptr<TTexture> rollover) {
  thumbNormal_ = std::move(normal);
  thumbRollover_ = std::move(rollover);
  thumb_->SetTexture(thumbNormal_, scale_);
  AttachThumb();
  UpdateThickness();
}

void TSlider::PositionThumb() {
  // The thumb travels the length minus its own size: value 0.5 on a 200-wide slider with a 20-wide
  // thumb puts it at x 90. yoffset_ shifts it across the axis.
  if (horizontal_)
    thumb_->SetPosition(static_cast<int>(value_ * static_cast<float>(GetWidth() - thumb_->GetWidth())), yoffset_);
  else
    thumb_->SetPosition(yoffset_, static_cast<int>(value_ * static_cast<float>(GetHeight() - thumb_->GetHeight())));
}

void TSlider::UpdateThickness() {
  thickness_ = 0;
  // Rails run along their height, so a rail's scaled width is its extent across the axis; the
  // widest one sets the thickness, truncated to int.
  for (const auto* rail : {&railTop_, &railMiddle_, &railBottom_}) {
    if (!*rail) continue;
    const float across = scale_ * static_cast<float>((*rail)->GetWidth());
    if (static_cast<float>(thickness_) < across) thickness_ = static_cast<int>(across);
  }
  const TRect r = thumb_->GetScreenRect();
  // The thumb's extent across the axis plus its offset in either direction: a 24-high thumb with
  // yoffset -4 needs 28 on a horizontal slider.
  const int c = std::abs(yoffset_) + (horizontal_ ? r.Height() : r.Width());
  thickness_ = std::max(thickness_, c);
  if (horizontal_)
    SetSize(GetWidth(), thickness_);
  else
    SetSize(thickness_, GetHeight());
}

int TSlider::BuildRailQuad(const std::shared_ptr<TTexture>& texture, int offset, bool stretch,
                           TLitVertex* out) const {
  if (!texture) return 0;
  float width = static_cast<float>(texture->GetWidth());
  float height = static_cast<float>(texture->GetHeight());
  int sw = 0, sh = 0;
  texture->GetSurfaceSize(&sw, &sh);
  // Texture coordinates reach only the image's part of a padded surface.
  const float du = static_cast<float>(sw) > width && width > 0 ? static_cast<float>(sw) / width : 1.0f;
  const float dv = static_cast<float>(sh) > height && height > 0 ? static_cast<float>(sh) / height : 1.0f;
  const int length = horizontal_ ? GetWidth() : GetHeight();
  const int across = horizontal_ ? GetHeight() : GetWidth();
  const float along = static_cast<float>(offset);
  // Centres the segment across the axis with integer halving: across 30 and width 11 give side 9.
  const float side = static_cast<float>((across - texture->GetWidth()) / 2);
  // The middle segment stretches over what the end caps leave: length 200 with caps 10 and 12
  // gives 178.
  if (stretch) {
    const int top = railTop_ ? railTop_->GetHeight() : 0;
    const int bottom = railBottom_ ? railBottom_->GetHeight() : 0;
    height = static_cast<float>(length - top - bottom);
  }
  // Two triangles, (0,0)(1,0)(0,1) and (1,0)(1,1)(0,1), covering the unit square.
  static constexpr float kCorners[6][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 0}, {1, 1}, {0, 1}};
  // Rail opacity 1 gives alpha 255, and the white diffuse keeps the texture's colours.
  const auto alpha = static_cast<int>(railOpacity_ * 255.0f);
  float half = 0.5f;
  uint32_t halfBits = 0;
  // The bit pattern of 0.5f is stored in the vertex's reserved field.
  std::memcpy(&halfBits, &half, sizeof halfBits);
  for (int i = 0; i < 6; ++i) {
    const float cx = kCorners[i][0], cy = kCorners[i][1];
    TLitVertex& v = out[i];
    // A rail texture always runs along its own height.
    if (horizontal_) {
      v.x = along + height * cy;
      v.y = side + width * cx;
    } else {
      v.x = side + width * cx;
      v.y = along + height * cy;
    }
    v.z = 0.1f;
    v.reserved = halfBits;
    v.diffuse = TColor32(255, 255, 255, alpha);
    v.specular = TColor32(0, 0, 0, 255);
    v.u = cx / du;
    v.v = cy / dv;
  }
  // Draw adds this length to its offset, so the next segment starts where this one ends.
  return static_cast<int>(height);
}

void TSlider::Draw() {
  TRenderer* renderer = TRenderer::Peek();
  if (!renderer) return;
  TBegin2dScope scope;
  renderer->SetBlendMode(0);
  renderer->SetCullMode(1);
  int offset = 0;
  TLitVertex quad[6];
  const std::shared_ptr<TTexture>* rails[3] = {&railTop_, &railMiddle_, &railBottom_};
  for (int i = 0; i < 3; ++i) {
    // This runs even without a texture, so the offset still advances by the 0 it returns. Only the
    // middle segment (i == 1) stretches.
    const int length = BuildRailQuad(*rails[i], offset, i == 1, quad);
    if (*rails[i]) {
      renderer->SetTexture(*rails[i]);
      renderer->DrawVertices(kTriangleList, TVertexArray::CreateLit(quad, 6));
    }
    offset += length;
  }
}

void TSlider::Send(int type) {
  // Messages carry the slider's name; without a parent nothing is sent.
  if (TWindow* parent = GetParent()) parent->DeliverMessage(new TMessage(type, GetName(), nullptr));
}

bool TSlider::InThumb(const TPoint& p) const {
  const TRect& r = thumb_->GetRect();
  // Right and bottom edges are excluded.
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

bool TSlider::InSlider(const TPoint& p) const { return p.x >= 0 && p.y >= 0 && p.x < GetWidth() && p.y < GetHeight(); }

void TSlider::ShowThumb(bool rollover) {
  // Falls back to the normal image when there is no rollover texture. SetTexture, which resizes
  // and invalidates, runs only when the texture actually changes.
  const auto& texture = rollover && thumbRollover_ ? thumbRollover_ : thumbNormal_;
  if (thumb_->GetTexture() != texture) thumb_->SetTexture(texture, scale_);
}

bool TSlider::OnMouseDown(const TPoint& p) {
  // Without an attached thumb, presses are ignored.
  if (!thumbAttached_) return false;
  TWindowManager* wm = GetWindowManager();
  // Pressing the thumb starts a drag and has the manager keep sending mouse events here.
  if (InThumb(p)) {
    dragging_ = 1;
    if (wm) wm->TrackMouse(this);
    return true;
  }
  const TRect& r = thumb_->GetRect();
  // Elsewhere on the slider, a press before the thumb along the axis pages up and one after it
  // pages down; the value itself doesn't change.
  const bool before = horizontal_ ? p.x < r.left : p.y < r.top;
  Send(before ? kSliderPageUp : kSliderPageDown);
  return true;
}

bool TSlider::OnMouseMove(const TPoint& p) {
  TWindowManager* wm = GetWindowManager();
  // Rollover shows while the pointer is over the thumb or a drag runs, and tracking stays on while
  // inside or dragging.
  ShowThumb(InThumb(p) || dragging_);
  if (InSlider(p) || dragging_) {
    if (wm) wm->TrackMouse(this);
  } else {
    if (wm) wm->UntrackMouse(this);
    ShowThumb(false);
  }
  if (!dragging_) return false;
  const int length = horizontal_ ? GetWidth() : GetHeight();
  const int along = horizontal_ ? p.x : p.y;
  // The value is the pointer's position over the full length, not over the thumb's travel: x 100
  // on a 200-wide slider gives 0.5. Outside positions clamp to 0 or 1, and a zero length gives 0.
  SetValue(length > 0 ? static_cast<float>(along) / static_cast<float>(length) : 0.0f, false);
  return true;
}

bool TSlider::OnMouseUp(const TPoint& p) {
  if (!dragging_) return false;
  dragging_ = 0;
  ShowThumb(InThumb(p));
  if (!InSlider(p)) {
    if (TWindowManager* wm = GetWindowManager()) wm->UntrackMouse(this);
    ShowThumb(false);
  }
  // Each finished drag ends with kSliderMouseUp, after the kSliderValChanged messages sent on each
  // move.
  Send(kSliderMouseUp);
  return true;
}

bool TSlider::OnMouseLeave() {
  // Leaving during a drag keeps tracking and the rollover image, so the drag continues.
  if (dragging_) return true;
  ShowThumb(false);
  if (TWindowManager* wm = GetWindowManager()) wm->UntrackMouse(this);
  return true;
}
