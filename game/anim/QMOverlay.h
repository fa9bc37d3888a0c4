// The overlay runtime: the entries the overlay parser produces (a sprite bound to its step queue
// and its static filter stack), their collection, and the small processes the step tables create.
// Main thread only.
#pragma once
#include <deque>
#include <memory>

#include "anim/BAnimProcess.h"
#include "base/str.h"

class BAnimQueue;
class QMFilterStack;
class TAssetMap;
class TSprite;

// One overlay: the sprite, its step queue and (once a static filter is named) its static filter
// stack. Copies share one owner token; the last copy to go cancels a queue that still holds a step
// (so a pending "remove" removes its sprite), takes the filter stack off the display-restore list
// and lets go of everything. A queue without steps is only released, which is safe inside its own
// notice.
class QMOverlay {
 public:
  // A new empty queue for the sprite.
  explicit QMOverlay(const std::shared_ptr<TSprite>& sprite);
  QMOverlay(const QMOverlay&) = default;
  QMOverlay& operator=(const QMOverlay&) = default;
  QMOverlay(QMOverlay&&) noexcept = default;
  QMOverlay& operator=(QMOverlay&&) noexcept = default;
  ~QMOverlay() = default;

  const std::shared_ptr<TSprite>& GetSprite() const;
  // The entry's queue; started by the owner of the collection, never by the entry.
  BAnimQueue* GetQueue() const;
  // The static filter stack; made on first use and registered with the display-restore list.
  QMFilterStack* GetFilterStack();
  // The stack when one was made, else null.
  QMFilterStack* FindFilterStack() const;

 private:
  struct Owner;
  std::shared_ptr<Owner> owner_;
};

// The parsed entries in order of parsing, and the asset map in which their sounds stay loaded.
class QMOverlays {
 public:
  explicit QMOverlays(TAssetMap* assets = nullptr) : assets_(assets) {}
  virtual ~QMOverlays() = default;
  QMOverlays(const QMOverlays&) = delete;
  QMOverlays& operator=(const QMOverlays&) = delete;

  // Appends an entry for the sprite. The pointer stays valid while the entry is in the collection.
  QMOverlay* Add(const std::shared_ptr<TSprite>& sprite);
  TAssetMap* GetAssets() const { return assets_; }

  std::deque<QMOverlay>& GetEntries() { return entries_; }
  const std::deque<QMOverlay>& GetEntries() const { return entries_; }
  size_t Size() const { return entries_.size(); }
  bool Empty() const { return entries_.empty(); }
  QMOverlay& Back() { return entries_.back(); }
  void PopBack() {
    if (!entries_.empty()) entries_.pop_back();
  }
  void Clear() { entries_.clear(); }

 private:
  std::deque<QMOverlay> entries_;
  TAssetMap* assets_;
};

// Keeps a process alive until it completes: created for it, added as its listener, and the creating
// reference dropped at once.
class BAnimRelease : public IBAnimListener {
 public:
  explicit BAnimRelease(BAnimProcess* process);
  void OnAnimDone(BAnimProcess* process) override;

 protected:
  ~BAnimRelease() override;

 private:
  BAnimProcess* held_;
};

// Removes a sprite from its parent when the step object goes: after it completed, or when its queue
// is cancelled or destroyed with the step still pending. The parent is held weakly: a parent that
// is gone leaves nothing to remove.
class BSpriteRemover : public BAnimProcess {
 public:
  // Completes at the starts-th Start.
  BSpriteRemover(const std::shared_ptr<TSprite>& parent, std::shared_ptr<TSprite> sprite, int starts);
  void Start() override;

 protected:
  ~BSpriteRemover() override;

 private:
  std::weak_ptr<TSprite> parent_;
  std::shared_ptr<TSprite> sprite_;
  int starts_;
};

// Clears the named window (searched through the whole window tree): an image window gets a blank
// opaque-black texture of its size, and every window its children deleted. Completes at once.
class QMClearWindow : public BAnimProcess {
 public:
  explicit QMClearWindow(const str& windowName) : windowName_(windowName) {}
  void Start() override;

 private:
  str windowName_;
};
