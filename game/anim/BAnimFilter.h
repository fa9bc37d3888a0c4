// Filters applied to sprite textures over time. A static stack (QMFilterStack) runs a fixed list
// of filters once over a kept source and runs again after every display restore; an animated stack
// (BAnimFilterStack) is a timed driver that runs filter tweens on every tick, each tick starting
// from the texture the sprite shows at that moment (so blur and darken accumulate).
#pragma once
#include <deque>
#include <memory>

#include "anim/BAnimDriver.h"
#include "anim/BFilter.h"
#include "ui/TTaskList.h"

class TSprite;
class TTexture;

class IBAnimFilter : public virtual BRefCountedObject {
 public:
  // src itself at an identity value, else a filtered copy (src unchanged). A null src passes.
  virtual std::shared_ptr<TTexture> Apply(const float& value, std::shared_ptr<TTexture> src) = 0;
  virtual bool IsIdentity(const float& value) = 0;

 protected:
  ~IBAnimFilter() override = default;
};

// The filter tween over one pixel filter, built for each value (F(value)).
template <class F>
class BAnimFilterT : public IBAnimFilter {
 public:
  std::shared_ptr<TTexture> Apply(const float& value, std::shared_ptr<TTexture> src) override {
    if (!src || IsIdentity(value)) return src;
    BRefPtr<F> filter = BRefPtr<F>::Adopt(new F(value));
    return ApplyFilterToCopy(filter.get(), src);
  }
};

struct BAnimBlurDefaults {};
struct BAnimDarkenDefaults {};

// Blur radius (truncated); 0 is the identity.
class BAnimBlur : public BAnimFilterT<BBlur>, public BAnimBlurDefaults {
 public:
  bool IsIdentity(const float& value) override { return value == 0; }
};

// Darken factor; 1 is the identity.
class BAnimDarken : public BAnimFilterT<BDarken>, public BAnimDarkenDefaults {
 public:
  bool IsIdentity(const float& value) override { return value == 1; }
};

// The value stream of one filter entry: value = x * scale + offset, kept as current.
template <class V>
class BAnimFilterStream : public BAnimStream<V> {
 public:
  void SetValue(const V& v) override { this->current = v; }
};

class BAnimFilterStack : public BAnimDriver<std::shared_ptr<TTexture>> {
 public:
  BAnimFilterStack() = default;
  // Appends filter (with a reference of its own) and answers its stream, all zeros, for the
  // caller to set. The stream stays valid while the stack lives.
  BAnimFilterStream<float>& AddFilter(IBAnimFilter* filter);
  void SetTarget(const std::shared_ptr<TSprite>& sprite) { target_ = sprite; }
  int GetFilterCount() const { return static_cast<int>(entries_.size()); }

 protected:
  ~BAnimFilterStack() override = default;
  // Completion sends the notice only: no end value is written.
  bool Tick() override;

 private:
  struct Entry {
    BRefPtr<IBAnimFilter> filter;
    BAnimFilterStream<float> stream;
  };
  std::deque<Entry> entries_;
  std::shared_ptr<TSprite> target_;
};

// A fixed chain of filters over a kept source. The first result is the texture the sprite shows;
// after a display restore the chain runs again and its pixels are copied into that texture.
class QMFilterStack : public TTask, public virtual BRefCountedObject {
 public:
  QMFilterStack() = default;
  // Takes over the creator's reference.
  void AddFilter(BFilter* filter);
  void SetSource(std::shared_ptr<TTexture> source) { source_ = std::move(source); }
  const std::shared_ptr<TTexture>& GetSource() const { return source_; }
  const std::shared_ptr<TTexture>& GetOutput() const { return output_; }
  int GetFilterCount() const { return static_cast<int>(filters_.size()); }
  // The filtered copy (the source itself without filters); the first becomes the output.
  std::shared_ptr<TTexture> Run();
  // Refreshes the output in place; stays registered.
  bool DoTask() override;

  // Registers with the platform's display-restore list through a hook task holding one reference
  // on this stack; the list deleting the hook (at shutdown) releases it. Once only.
  void RegisterRestoreTask();
  // Takes the hook off the list and deletes it; false when it was not registered.
  bool UnregisterRestoreTask();
  bool IsRegistered() const { return hook_ != nullptr; }

 protected:
  ~QMFilterStack() override;

 private:
  class RestoreHook;
  std::deque<BFilter*> filters_;
  std::shared_ptr<TTexture> source_;
  std::shared_ptr<TTexture> output_;
  RestoreHook* hook_ = nullptr;
};
