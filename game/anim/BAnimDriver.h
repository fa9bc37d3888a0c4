// Timed drivers: processes that run for a fixed time on the top modal window's task list and
// compute their progress from a clock; property tweens write an interpolated value into their
// target on every tick.
#pragma once
#include <cstdint>
#include <memory>

#include "anim/BAnimBias.h"
#include "anim/BAnimProcess.h"
#include "base/TVec.h"
#include "ui/TWindow.h"

class TAnimTask;
class TClock;
class TImage;
class TModalWindow;
class TSprite;
class TText;

// The timed process. Its task lives in a task list while it runs; that membership holds one
// reference on the driver. When the list deletes the task of a driver that still has listeners
// (its modal window closed), the driver counts as completed.
class BAnimDriverT : public BAnimProcess {
 public:
  // Restarts time (and a tween's value) when already running; the task stays in its list once.
  void Start() override;
  // Completes at once; a running driver also leaves its task list.
  void Finish() override;
  void Cancel() override;

  // Time base of the task; null = the game timer. Kept until the clock is destroyed.
  void SetClock(TClock* clock);
  TClock* GetClock() const;
  // A task period (see TAnimTask::Start); by default the driver is due on every pass.
  void SetPeriod(int periodMs, bool repeat, bool fromNow, bool catchUp);
  bool IsRunning() const { return owner_ != nullptr; }
  TModalWindow* GetOwner() const { return owner_; }
  TAnimTask* GetTask() const;

  float duration = 0;  // milliseconds
  float progress = 0;  // last progress, after easing
  BRefPtr<BAnimBias> bias;

 protected:
  BAnimDriverT();
  ~BAnimDriverT() override;

  // The progress step: false when the time is up (or the progress is not a number).
  bool Animate();
  // One tick of the task; false ends the task.
  virtual bool Tick();
  // Writes the end state; the tween's part of Finish.
  virtual void ApplyEnd() {}
  // Writes the start state; the tween's part of Start.
  virtual void ApplyStart() {}

 private:
  class Task;
  friend class Task;
  void OnTaskDeleted();
  Task* EnsureTask();
  void StopRunning();

  Task* task_ = nullptr;
  TModalWindow* owner_ = nullptr;
  // The clock time at Start; kept as the clock's integer so that long uptimes lose no precision.
  int startTime_ = 0;
  bool ticking_ = false;
};

// The driver bound to one target type.
template <class T>
class BAnimDriver : public BAnimDriverT {};

template <class V>
class BAnimStream {
 public:
  virtual ~BAnimStream() = default;
  virtual void SetValue(const V& v) = 0;
  void Init(const V& from, const V& to) {
    offset = from;
    scale = Sub(to, from);
    current = from;
  }
  V ValueAt(float x) const { return Lerp(offset, scale, x); }
  V EndValue() const { return Lerp(offset, scale, 1.0f); }

  V offset{};
  V scale{};
  V current{};

 private:
  static float Sub(float a, float b) { return a - b; }
  static TVec2 Sub(const TVec2& a, const TVec2& b) { return a - b; }
  static TColor Sub(const TColor& a, const TColor& b) { return TColor(a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a); }
  static float Lerp(float o, float s, float x) { return x * s + o; }
  static TVec2 Lerp(const TVec2& o, const TVec2& s, float x) { return TVec2(x * s.x + o.x, x * s.y + o.y); }
  static TColor Lerp(const TColor& o, const TColor& s, float x) {
    return TColor(x * s.r + o.r, x * s.g + o.g, x * s.b + o.b, x * s.a + o.a);
  }
};

template <class T>
struct BAnimTargetOf {
  using type = T*;
  static type From(T& t) { return &t; }
};
// Windows are targets by reference: the tween does not own them, and a window destroyed while
// its tween runs is written no more.
template <class W>
struct BAnimTargetOf<W&> {
  using type = TWindowRef<W>;
  static type From(W& t) { return TWindowRef<W>(&t); }
};
template <class S>
struct BAnimTargetOf<std::shared_ptr<S> const> {
  using type = std::shared_ptr<S>;
  static type From(const std::shared_ptr<S>& t) { return t; }
};

// A tween: a value stream, a driver and its target.
template <class T, class V>
class BAnimObject : public BAnimStream<V>, public BAnimDriver<T> {
 public:
  using Target = typename BAnimTargetOf<T>::type;

 protected:
  BAnimObject(Target target, const V& from, const V& to) : target_(std::move(target)) { this->Init(from, to); }

  void ApplyStart() override { this->SetValue(this->offset); }
  void ApplyEnd() override { this->SetValue(this->EndValue()); }
  bool Tick() override {
    if (!this->Animate()) {
      this->Finish();
      return false;
    }
    this->SetValue(this->ValueAt(this->progress));
    return true;
  }

  Target target_;
};

using BSpriteTarget = std::shared_ptr<TSprite> const;

struct BAnimOpacityDefaults {};
struct BAnimMoveDefaults {};
struct BAnimScaleDefaults {};
struct BAnimRotateDefaults {};
struct BAnimAnchorDefaults {};
struct BAnimColorDefaults {};

template <class T>
class BAnimOpacity;
template <class T>
class BAnimRotate;
template <class T>
class BAnimMove;
template <class T>
class BAnimScale;
template <class T>
class BAnimAnchorPoint;
template <class T>
class BAnimColor;
template <class T>
class BAnimTimer;

// Render-state opacity.
template <>
class BAnimOpacity<BSpriteTarget> : public BAnimObject<BSpriteTarget, float>, public BAnimOpacityDefaults {
 public:
  BAnimOpacity(std::shared_ptr<TSprite> sprite, float from, float to) : BAnimObject(std::move(sprite), from, to) {}
  void SetValue(const float& v) override;
};

// Turns the transform by the change since the last write (radians), translation kept.
template <>
class BAnimRotate<BSpriteTarget> : public BAnimObject<BSpriteTarget, float>, public BAnimRotateDefaults {
 public:
  BAnimRotate(std::shared_ptr<TSprite> sprite, float from, float to) : BAnimObject(std::move(sprite), from, to) {}
  void SetValue(const float& v) override;
};

// The translation row of the transform.
template <>
class BAnimMove<BSpriteTarget> : public BAnimObject<BSpriteTarget, TVec2>, public BAnimMoveDefaults {
 public:
  BAnimMove(std::shared_ptr<TSprite> sprite, const TVec2& from, const TVec2& to)
      : BAnimObject(std::move(sprite), from, to) {}
  void SetValue(const TVec2& v) override;
};

// Scales the transform by the ratio to the last write, translation kept. A 0 component would be
// divided by at the next write: it becomes NonZeroScale's 2^-23.
template <>
class BAnimScale<BSpriteTarget> : public BAnimObject<BSpriteTarget, TVec2>, public BAnimScaleDefaults {
 public:
  BAnimScale(std::shared_ptr<TSprite> sprite, const TVec2& from, const TVec2& to);
  void SetValue(const TVec2& v) override;
};

// The anchor as a fraction of the texture size (800 x 600 without a texture).
template <>
class BAnimAnchorPoint<BSpriteTarget> : public BAnimObject<BSpriteTarget, TVec2>, public BAnimAnchorDefaults {
 public:
  BAnimAnchorPoint(std::shared_ptr<TSprite> sprite, const TVec2& from, const TVec2& to)
      : BAnimObject(std::move(sprite), from, to) {}
  void SetValue(const TVec2& v) override;
};

// Moves an image window; the position is truncated to whole pixels.
template <>
class BAnimMove<TImage&> : public BAnimObject<TImage&, TVec2>, public BAnimMoveDefaults {
 public:
  BAnimMove(TImage& image, const TVec2& from, const TVec2& to);
  void SetValue(const TVec2& v) override;
};

// The colour of a text window; the text is laid out again only when the colour changes.
template <>
class BAnimColor<TText&> : public BAnimObject<TText&, TColor>, public BAnimColorDefaults {
 public:
  BAnimColor(TText& text, const TColor& from, const TColor& to);
  void SetValue(const TColor& v) override;
};

// Waits for its duration.
template <>
class BAnimTimer<TAnimTask> : public BAnimDriver<TAnimTask> {
 public:
  explicit BAnimTimer(unsigned milliseconds) { duration = static_cast<float>(milliseconds); }
};

// Each 0 component becomes 2^-23, so that a scale can be divided by.
TVec2 NonZeroScale(const TVec2& v);
