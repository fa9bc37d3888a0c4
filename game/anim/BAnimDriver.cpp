#include "anim/BAnimDriver.h"

#include <cmath>
#include <cstdint>

#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "scripting/TLuaBinding.h"
#include "ui/TAnimTask.h"
#include "ui/TImage.h"
#include "ui/TModalWindow.h"
#include "ui/TText.h"
#include "ui/TWindowManager.h"

// The driver's task. The task list owns it while the driver runs and deletes it when the driver is
// done or its window closes; the driver owns it otherwise.
class BAnimDriverT::Task : public TAnimTask {
 public:
  explicit Task(BAnimDriverT* driver) : driver_(driver) {}
  ~Task() override {
    if (driver_) driver_->OnTaskDeleted();
  }
  bool Animate() override {
    BKeepAlive keep(driver_);
    driver_->ticking_ = true;
    const bool more = driver_->Tick();
    driver_->ticking_ = false;
    return more;
  }
  void Detach() { driver_ = nullptr; }

 protected:
  void OnTimeBaseChanged(int shift) override {
    if (driver_) driver_->startTime_ = static_cast<int>(static_cast<uint32_t>(driver_->startTime_) + static_cast<uint32_t>(shift));
  }

 private:
  BAnimDriverT* driver_;
};

namespace {
TModalWindow* TopModal() {
  TWindowManager* wm = GetWindowManager();
  TWindow* top = wm ? wm->GetTopModal() : nullptr;
  return top && top->IsKindOf(TModalWindow::ClassId()) ? static_cast<TModalWindow*>(top) : nullptr;
}
}  // namespace

BAnimDriverT::BAnimDriverT() : task_(new Task(this)) {}

BAnimDriverT::~BAnimDriverT() {
  // A running driver is held by its task list, so a task here is not in any list.
  if (task_) {
    task_->Detach();
    delete task_;
  }
}

BAnimDriverT::Task* BAnimDriverT::EnsureTask() {
  if (!task_) task_ = new Task(this);
  return task_;
}

TAnimTask* BAnimDriverT::GetTask() const { return task_; }

void BAnimDriverT::SetClock(TClock* clock) { EnsureTask()->SetClock(clock); }

TClock* BAnimDriverT::GetClock() const { return task_ ? task_->GetClock() : nullptr; }

void BAnimDriverT::SetPeriod(int periodMs, bool repeat, bool fromNow, bool catchUp) {
  EnsureTask()->Start(periodMs, repeat, fromNow, catchUp);
}

void BAnimDriverT::Start() {
  BKeepAlive keep(this);
  ApplyStart();
  progress = 0;
  if (owner_) {  // running: time starts again, the task keeps its one entry
    startTime_ = task_->GetTime();
    return;
  }
  TModalWindow* modal = TopModal();
  if (!modal) {
    Finish();
    return;
  }
  Task* task = EnsureTask();
  if (!task->GetClock()) task->SetClock(&modal->GetClock());
  startTime_ = task->GetTime();
  modal->AddTask(task);
  owner_ = modal;
  AddRef();  // the task-list membership
}

bool BAnimDriverT::Animate() {
  const uint32_t elapsed = static_cast<uint32_t>(task_->GetTime()) - static_cast<uint32_t>(startTime_);
  if (!(duration > 0)) return false;
  // A clock set back before the start counts as no time elapsed.
  const float x = elapsed > 0x7fffffffu ? 0.0f : static_cast<float>(elapsed) / duration;
  progress = x;
  if (x >= 1) return false;
  if (bias) progress = bias->Apply(x);
  return progress < 1;  // false for NaN too
}

bool BAnimDriverT::Tick() {
  if (!Animate()) {
    Finish();
    return false;
  }
  return true;
}

void BAnimDriverT::Finish() {
  BKeepAlive keep(this);
  ApplyEnd();
  NotifyDone();
  // Finished from outside while running: stop, or it would go on writing values.
  if (!ticking_) StopRunning();
}

void BAnimDriverT::Cancel() {
  BKeepAlive keep(this);
  BAnimProcess::Cancel();
  if (!ticking_) StopRunning();
}

void BAnimDriverT::StopRunning() {
  if (owner_ && task_ && owner_->RemoveTask(task_)) {
    owner_ = nullptr;
    Release();  // the membership; the caller still holds one
  }
}

void BAnimDriverT::OnTaskDeleted() {
  // The list deleted the task: done, or its window closed. The membership reference still counts
  // during the notice.
  task_ = nullptr;
  owner_ = nullptr;
  if (HasListeners()) NotifyDone();
  Release();
}

TVec2 NonZeroScale(const TVec2& v) {
  constexpr float kTiny = 1.0f / 8388608.0f;  // 2^-23
  return TVec2(v.x == 0 ? kTiny : v.x, v.y == 0 ? kTiny : v.y);
}

void BAnimOpacity<BSpriteTarget>::SetValue(const float& v) {
  if (target_) target_->GetState().opacity = v;
  current = v;
}

void BAnimRotate<BSpriteTarget>::SetValue(const float& v) {
  if (target_) target_->GetState().transform.Rotate(v - current);
  current = v;
}

void BAnimMove<BSpriteTarget>::SetValue(const TVec2& v) {
  if (target_) {
    TMat3& m = target_->GetState().transform;
    m[2].x = v.x;
    m[2].y = v.y;
  }
  current = v;
}

BAnimScale<BSpriteTarget>::BAnimScale(std::shared_ptr<TSprite> sprite, const TVec2& from, const TVec2& to)
    : BAnimObject(std::move(sprite), NonZeroScale(from), NonZeroScale(to)) {}

void BAnimScale<BSpriteTarget>::SetValue(const TVec2& value) {
  const TVec2 v = NonZeroScale(value);
  const TVec2 c = NonZeroScale(current);
  if (target_) {
    TMat3& m = target_->GetState().transform;
    m.Scale(1.0f / c.x, 1.0f / c.y);
    m.Scale(v.x, v.y);
  }
  current = v;
}

void BAnimAnchorPoint<BSpriteTarget>::SetValue(const TVec2& v) {
  if (target_) {
    const auto& texture = target_->GetTexture();
    const float w = texture ? static_cast<float>(texture->GetWidth()) : 800.0f;
    const float h = texture ? static_cast<float>(texture->GetHeight()) : 600.0f;
    target_->GetState().anchor = TVec2(v.x * w, v.y * h);
  }
  current = v;
}

BAnimMove<TImage&>::BAnimMove(TImage& image, const TVec2& from, const TVec2& to)
    : BAnimObject(TWindowRef<TImage>(&image), from, to) {}

void BAnimMove<TImage&>::SetValue(const TVec2& v) {
  if (TImage* image = target_.Get())
    image->SetPosition(luadispatch::SaturatingCast<int>(v.x), luadispatch::SaturatingCast<int>(v.y));
  current = v;
}

BAnimColor<TText&>::BAnimColor(TText& text, const TColor& from, const TColor& to)
    : BAnimObject(TWindowRef<TText>(&text), from, to) {}

void BAnimColor<TText&>::SetValue(const TColor& v) {
  if (TText* text = target_.Get()) text->SetColor(v);
  current = v;
}
