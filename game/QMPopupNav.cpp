/*
 * A sliding navigation panel that hears the window manager's messages through a small listener it
 * owns. Message 1005 slides the panel between its closed and open y positions, and 1016 stops the
 * listening. While open, its buttons are enabled and it tracks the mouse. It slides closed when
 * the mouse leaves, unless the last toggle asked it to stay open. Mouse events are forwarded to
 * whatever lies under the pointer, with the panel's own background seen through. The listener and
 * the panel each clear the other's pointer at destruction, since either may go first.
 */
#include "QMPopupNav.h"

#include <algorithm>

#include "GameMain.h"
#include "anim/BAnimDriver.h"
#include "app/TPlatformEvent.h"
#include "scripting/TMessage.h"
#include "sound/TSound.h"
#include "ui/TButton.h"
#include "ui/TWindowStyle.h"

namespace {
constexpr int kToggleMessage = 1005;
constexpr int kCleanupMessage = 1016;
constexpr int kSlidePeriodMs = 10;

void PlaySlideSound(const str& name) {
  if (name.IsEmpty()) return;
  std::shared_ptr<TSound> sound = TSound::Get(name, true, 1001);
  if (!sound) return;
  sound->Play(false);
  // A sound stops with its last owner; the panel keeps nothing.
  KeepGlobalSound(sound);
}
}  // namespace

class QMPopupNav::Listener : public TMessageListener {
 public:
  explicit Listener(QMPopupNav* panel) : panel_(panel) {}
  // Deleted by the manager at its shutdown: the panel must not touch it afterwards.
  ~Listener() override {
    // Clearing the panel's pointer stops the panel from removing or deleting a listener that is
    // already gone.
    if (panel_) panel_->listener_ = nullptr;
  }
  // Once the panel is gone, messages are left unhandled.
  bool OnMessage(TMessage* message) override { return panel_ && panel_->OnMessage(message); }
  QMPopupNav* panel_;
};

QMPopupNav::QMPopupNav() : TImage(true) {}

QMPopupNav::~QMPopupNav() {
  // A slide still running would move a window that is gone.
  for (BRefPtr<BAnimDriverT>& slide : slides_)
    if (slide->IsRunning()) slide->Cancel();
  slides_.clear();
  TWindowManager* wm = GetWindowManager();
  // After StopListening, the manager already holds neither the listener nor the mouse tracking.
  if (!unlistened_ && wm) {
    if (listener_) wm->RemoveMessageListener(listener_);
    if (open_) wm->UntrackMouse(this);
  }
  if (listener_) {
    // Detaching first keeps the listener's destructor from writing into this panel while it is
    // being destroyed.
    listener_->panel_ = nullptr;
    delete listener_;
  }
}

TClassId QMPopupNav::ClassId() {
  static const char tag = 0;
  return &tag;
}

TWindow* QMPopupNav::Creator() { return new QMPopupNav(); }

bool QMPopupNav::IsKindOf(TClassId id) const { return id == ClassId() || TImage::IsKindOf(id); }

void QMPopupNav::PostCreate(const TWindowStyle& style) {
  // "y" is the closed position and "openY" the open one. "duration" defaults to 500.
  closedY_ = static_cast<float>(style.GetNumber("y", 0));
  openY_ = static_cast<float>(style.GetNumber("openY", 0));
  x_ = static_cast<float>(style.GetNumber("x", 0));
  duration_ = static_cast<float>(style.GetNumber("duration", 500));
  slideInSound_ = style.GetString("slideInAudio", str());
  slideOutSound_ = style.GetString("slideOutAudio", str());
  // The panel starts closed with its buttons disabled. The listener is made only once, and never
  // after StopListening.
  ApplyToButtons(detail::SetButtonDisabled());
  if (TWindowManager* wm = GetWindowManager(); wm && !listener_ && !unlistened_) {
    listener_ = new Listener(this);
    wm->AddMessageListener(listener_);
  }
}

void QMPopupNav::ApplyToButtons(const detail::ButtonFlags& functor) {
  // Only direct children that are buttons change, and their flags pass through the functor as int
  // and back.
  for (TWindow* child : GetChildren())
    if (child->IsKindOf(TButton::ClassId()))
      child->TWindow::SetFlags(static_cast<uint32_t>(functor.ApplyFlags(static_cast<int>(child->GetFlags()))));
}

void QMPopupNav::Toggle() {
  TWindowManager* wm = GetWindowManager();
  // Opening slides from closedY_ to openY_, and closing swaps the two ends.
  TVec2 from(x_, closedY_), to(x_, openY_);
  if (!open_) {
    PlaySlideSound(slideInSound_);
    ApplyToButtons(detail::SetButtonEnabled());
    if (wm) wm->TrackMouse(this);
  } else {
    PlaySlideSound(slideOutSound_);
    std::swap(from, to);
    ApplyToButtons(detail::SetButtonDisabled());
    if (wm) wm->UntrackMouse(this);
  }
  // Finished slides are dropped first, so slides_ holds only slides that were still running.
  slides_.erase(std::remove_if(slides_.begin(), slides_.end(),
                               [](const BRefPtr<BAnimDriverT>& s) { return !s->IsRunning(); }),
                slides_.end());
  // Example: with y 600, openY 450 and duration 500, opening moves from (x, 600) to (x, 450),
  // eased in and out, stepping every 10 ms.
  auto* slide = new BAnimMove<TImage&>(*this, from, to);
  slide->bias = BRefPtr<BAnimBias>::Adopt(new BEaseInEaseOutSineBias());
  slide->duration = duration_;
  slide->SetPeriod(kSlidePeriodMs, true, true, false);
  slide->Start();
  // The task list holds the running slide; this holds it only to stop it with the panel.
  if (slide->IsRunning()) slides_.emplace_back(slide);
  slide->Release();
  // open_ flips even when the slide did not start.
  open_ = !open_;
}

void QMPopupNav::StopListening() {
  if (unlistened_) return;
  if (TWindowManager* wm = GetWindowManager()) {
    if (listener_) wm->RemoveMessageListener(listener_);
    if (open_) wm->UntrackMouse(this);
  }
  unlistened_ = true;
}

bool QMPopupNav::OnMessage(TMessage* message) {
  switch (message->GetType()) {
    case kToggleMessage:
      // A name of "true" keeps the panel open when the mouse leaves, and any other name lets it
      // close.
      stayOpen_ = message->GetName() == "true";
      Toggle();
      return true;
    case kCleanupMessage:
      StopListening();
      return true;
    default:
      return false;
  }
}

bool QMPopupNav::OnMouseLeave() {
  if (!open_ || stayOpen_) return false;
  Toggle();
  return true;
}

TWindow* QMPopupNav::FindTarget(TPoint& p) {
  // p is converted to the top window's coordinates. The walk then goes down level by level, taking
  // the first visible child that contains the point and converting p into it, so p ends in the
  // found window's coordinates.
  LocalToScreen(p);
  TWindow* top = this;
  while (top->GetParent()) top = top->GetParent();
  top->ScreenToLocal(p);
  // As TWindow::FindWindowAt, but the panel's own background is seen through: only its children
  // (the buttons) are hit on it.
  TWindow* w = top;
  for (;;) {
    TWindow* hit = nullptr;
    for (TWindow* c : w->GetChildren()) {
      if (!c->GetRect().Contains(p.x, p.y) || !c->HasFlag(kWindowVisible)) continue;
      if (c == this) {
        TPoint inner = p;
        ParentToLocal(inner);
        // ChildAt returning the panel itself means the point is on its background, so the search
        // moves on to later siblings.
        if (ChildAt(inner) == this) continue;
      }
      hit = c;
      break;
    }
    if (!hit) break;
    hit->ParentToLocal(p);
    w = hit;
  }
  // Ending on the panel itself means nothing under it was hit.
  return w == this ? nullptr : w;
}

bool QMPopupNav::PassOn(int type, const TPoint& point) {
  // passing_ stops an event that the target hands back to the panel from being forwarded again.
  if (passing_) return false;
  TPoint p = point;
  TWindow* target = FindTarget(p);
  if (!target) return false;
  TPlatformEvent event{};
  event.type = type;
  event.key = 0;
  event.x = p.x;
  event.y = p.y;
  event.modifiers = 0;
  passing_ = true;
  target->HandleEvent(event, false);
  passing_ = false;
  return true;
}

bool QMPopupNav::OnMouseDown(const TPoint& p) {
  // Mouse-down is always reported as handled, even when nothing under the panel took it.
  PassOn(kEventMouseDown, p);
  return true;
}

bool QMPopupNav::OnMouseUp(const TPoint& p) { return PassOn(kEventMouseUp, p); }

bool QMPopupNav::OnMouseMove(const TPoint& p) {
  SetGameCursor(&kGameCursor);
  return PassOn(kEventMouseMove, p);
}
