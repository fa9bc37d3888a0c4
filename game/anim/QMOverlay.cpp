/*
 * Runs the overlay entries, their collection and three small processes. Each QMOverlay copy shares
 * one Owner through a shared_ptr, so the Owner's destructor runs once, when the last copy goes,
 * and there takes the filter stack off the restore list and cancels a queue that still has work.
 * QMOverlays keeps entries in a deque, so the pointer Add returns survives later appends.
 * BAnimRelease holds a process until its done notice, BSpriteRemover removes its sprite in its
 * destructor, and QMClearWindow acts inside Start and finishes at once. QMAnimationRunner holds
 * one reference per queue in a set until a notifier appended to that queue reports back.
 */
#include "anim/QMOverlay.h"

#include "anim/BAnimFilter.h"
#include "anim/BAnimQueue.h"
#include "anim/QMAnimationRunner.h"
#include "anim/BAnimSteps.h"
#include "anim/QMSearchableSprite.h"
#include "display/TRenderer.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "ui/TImage.h"
#include "ui/TWindowManager.h"

// ---- QMOverlay -----------------------------------------------------------------------------

struct QMOverlay::Owner {
  // Adopt takes the new queue's creating reference, so the Owner holds the only one it starts
  // with.
  explicit Owner(const std::shared_ptr<TSprite>& s) : sprite(s), anim(BRefPtr<BAnimQueue>::Adopt(new BAnimQueue)) {}
  ~Owner() {
    // Only a stack made by GetFilterStack was registered, so only that one is unregistered.
    if (filters) filters->UnregisterRestoreTask();
    // A step still pending holds the queue as its listener, so releasing alone would keep the
    // queue, its steps and what they hold for ever.
    if (anim->GetCurrent() || anim->GetPendingCount() != 0) anim->Cancel();
  }
  // A second Owner would unregister and cancel a second time.
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;

  std::shared_ptr<TSprite> sprite;
  BRefPtr<BAnimQueue> anim;
  BRefPtr<QMFilterStack> filters;
};

QMOverlay::QMOverlay(const std::shared_ptr<TSprite>& sprite) : owner_(std::make_shared<Owner>(sprite)) {}

const std::shared_ptr<TSprite>& QMOverlay::GetSprite() const { return owner_->sprite; }

BAnimQueue* QMOverlay::GetQueue() const { return owner_->anim.get(); }

QMFilterStack* QMOverlay::GetFilterStack() {
  if (!owner_->filters) {
    // Made and registered once, on first use; entries that never name a static filter keep a null
    // stack and FindFilterStack returns null for them.
    owner_->filters = BRefPtr<QMFilterStack>::Adopt(new QMFilterStack);
    owner_->filters->RegisterRestoreTask();
  }
  return owner_->filters.get();
}

QMFilterStack* QMOverlay::FindFilterStack() const { return owner_->filters.get(); }

QMOverlay* QMOverlays::Add(const std::shared_ptr<TSprite>& sprite) {
  entries_.emplace_back(sprite);
  return &entries_.back();
}

// ---- BAnimRelease --------------------------------------------------------------------------

BAnimRelease::BAnimRelease(BAnimProcess* process) : held_(process) {
  // Balanced by OnAnimDone or the destructor, whichever comes first.
  if (held_) held_->AddRef();
}

BAnimRelease::~BAnimRelease() {
  // The exchange makes the later of the two releases a no-op.
  if (BAnimProcess* p = std::exchange(held_, nullptr)) p->Release();
}

void BAnimRelease::OnAnimDone(BAnimProcess*) {
  // The watched process may go here.
  if (BAnimProcess* p = std::exchange(held_, nullptr)) p->Release();
}

// ---- BSpriteRemover ------------------------------------------------------------------------

BSpriteRemover::BSpriteRemover(const std::shared_ptr<TSprite>& parent, std::shared_ptr<TSprite> sprite, int starts)
    : parent_(parent), sprite_(std::move(sprite)), starts_(starts) {}

// Removal happens here, so it follows completion, a cancelled queue or a destroyed one alike; a
// parent that is already gone leaves nothing to do.
BSpriteRemover::~BSpriteRemover() {
  std::shared_ptr<TSprite> parent = parent_.lock();
  if (!parent || !sprite_) return;
  // A searchable parent gets its own removal call; any other parent the plain one.
  if (parent->IsKindOf(QMSearchableSprite::ClassId()))
    static_cast<QMSearchableSprite*>(parent.get())->RemoveChildSprite(sprite_);
  else
    parent->RemoveChild(sprite_);
}

void BSpriteRemover::Start() {
  BKeepAlive keep(this);
  // With a count of 1 the first Start finishes; with 2 the second does. A count that starts at
  // zero or below goes negative and never reaches zero.
  if (--starts_ == 0) Finish();
}

// ---- QMClearWindow -------------------------------------------------------------------------

void QMClearWindow::Start() {
  BKeepAlive keep(this);
  TWindowManager* wm = GetWindowManager();
  TWindow* root = wm ? wm->GetRootWindow() : nullptr;
  // Depth -1 searches the whole tree below the root.
  if (TWindow* window = root ? root->FindChild(windowName_, -1) : nullptr) {
    if (TImage* image = TImage::Cast(window)) {
      const TRect& r = image->GetRect();
      // An empty or inverted rect gives no blank texture: the image keeps its texture, but the
      // children are still deleted.
      const int w = r.right - r.left;
      const int h = r.bottom - r.top;
      // Without an alpha channel the cleared image draws opaque black.
      std::shared_ptr<TTexture> blank = w > 0 && h > 0 ? TTexture::CreateBlank(w, h, false) : nullptr;
      if (blank) {
        if (TRenderer* renderer = TRenderer::Get()) renderer->FillRect(TRect(0, 0, w, h), TColor(0, 0, 0, 0), blank);
        image->SetTexture(blank, 1.0f);
      }
    }
    window->DeleteChildren();
  }
  // Finishes whether or not the window was found, so the queue moves on.
  Finish();
}

// ---- QMAnimationRunner ---------------------------------------------------------------------

QMAnimationRunner::~QMAnimationRunner() { CancelAll(); }

void QMAnimationRunner::CancelAll() {
  while (!queues_.empty()) {
    BAnimProcess* q = *queues_.begin();
    // Erased before Cancel, so a notifier handled during Cancel finds nothing and the reference is
    // released once.
    queues_.erase(queues_.begin());
    q->Cancel();
    q->Release();
  }
}

void QMAnimationRunner::AddQueue(BAnimQueue* queue) {
  // A null queue is ignored.
  if (!queue) return;
  auto* notifier = new BAnimMessageNotifier<30004, QMAnimationRunner, BAnimProcess*>(this, queue);
  // Appended after the steps already in the queue, so it reports once they are all reached; steps
  // added later come after it.
  queue->Add(notifier);
  // A queue added twice keeps one reference but gets a second notifier; the first notice releases
  // it and the second finds nothing.
  if (queues_.insert(queue).second) queue->AddRef();
  // The queue's Add took its own hold, so the creating reference goes.
  notifier->Release();
}

void QMAnimationRunner::OnAnimNotify(std::integral_constant<int, 30004>, BAnimProcess* queue) {
  auto it = queues_.find(queue);
  // A queue already let go, by CancelAll or an earlier notice, is ignored.
  if (it == queues_.end()) return;
  queues_.erase(it);
  queue->Release();
}
