#include "anim/BAnimFilter.h"

#include "app/TPlatform.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"

// ---- BAnimFilterStack ----------------------------------------------------------------------

BAnimFilterStream<float>& BAnimFilterStack::AddFilter(IBAnimFilter* filter) {
  entries_.push_back(Entry{BRefPtr<IBAnimFilter>(filter), {}});
  return entries_.back().stream;
}

bool BAnimFilterStack::Tick() {
  if (!Animate()) {
    Finish();
    return false;
  }
  if (!target_) return true;
  const std::shared_ptr<TTexture> start = target_->GetTexture();
  std::shared_ptr<TTexture> tex = start;
  for (Entry& e : entries_) {
    const float value = progress * e.stream.scale + e.stream.offset;
    e.stream.SetValue(value);
    if (e.filter) tex = e.filter->Apply(value, tex);
  }
  // A copy that could not be made loses no image: the sprite keeps what it shows.
  if (!tex && start) return true;
  if (tex != start) target_->SetTexture(tex);
  return true;
}

// ---- QMFilterStack -------------------------------------------------------------------------

// The restore list owns its tasks and deletes them; the hook turns that into one release of the
// counted stack, so nothing is freed twice.
class QMFilterStack::RestoreHook : public TTask {
 public:
  explicit RestoreHook(QMFilterStack* stack) : stack_(stack) {}
  ~RestoreHook() override {
    stack_->hook_ = nullptr;
    // May destroy the stack.
    stack_.Reset();
  }
  bool DoTask() override {
    stack_->DoTask();
    return true;
  }

 private:
  BRefPtr<QMFilterStack> stack_;
};

QMFilterStack::~QMFilterStack() {
  while (!filters_.empty()) {
    if (filters_.back()) filters_.back()->Release();
    filters_.pop_back();
  }
}

void QMFilterStack::AddFilter(BFilter* filter) { filters_.push_back(filter); }

std::shared_ptr<TTexture> QMFilterStack::Run() {
  std::shared_ptr<TTexture> out = source_;
  for (BFilter* f : filters_) out = ApplyFilterToCopy(f, out);
  if (!output_) output_ = out;
  return out;
}

bool QMFilterStack::DoTask() {
  BKeepAlive keep(this);
  std::shared_ptr<TTexture> fresh = Run();
  if (fresh && output_ && fresh != output_) fresh->CopyRect(0, 0, nullptr, output_);
  return true;
}

void QMFilterStack::RegisterRestoreTask() {
  TPlatform* platform = TPlatform::Get();
  if (hook_ || !platform) return;
  hook_ = new RestoreHook(this);
  platform->AddRestoreTask(hook_);
}

bool QMFilterStack::UnregisterRestoreTask() {
  TPlatform* platform = TPlatform::Get();
  if (!hook_ || !platform || !platform->RemoveRestoreTask(hook_)) return false;
  BKeepAlive keep(this);
  delete hook_;  // clears hook_ and releases the list's reference
  return true;
}
