/*
 * Defines the nodes that compiled particle streams are made of, and RunStream, which runs a stream
 * for one particle. Each stream entry takes the values pushed by earlier entries as its arguments
 * through TParticleStack and pushes its own result, and a failing entry ends the run. The width
 * checks used by Evaluate are also exposed through WidthsFit, GetResultWidth and GetValueWidth, so
 * width clashes can be found before anything runs. ParticleFactories maps script names to node
 * creators, while MakePushFunction, MakeGetParticleParam and MakeFixedAssign build the specialised
 * nodes. The random nodes draw from one generator shared by every system and fail while it is
 * null.
 */
#include "particles/TParticleFunction.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/TRandom.h"
#include "base/log.h"
#include "particles/TLuaParticleSystem.h"
#include "scripting/TLuaBinding.h"

namespace {

// Set through SetParticleRandom; FRange, FPick and F2dRadius fail while it is null.
TRandom* gRandom = nullptr;
// Used by FIndex to log out-of-range indices; Report writes the file, line and message.
TFailure gFailure;

// Used wherever a float argument stands for a member base, an index, a size or a step count.
int Trunc(float v) { return luadispatch::SaturatingCast<int>(v); }

// Identity and naming shared by every concrete class: a static tag of its own per class.
template <class Derived>
class TFunctionOf : public TParticleFunction {
 public:
  // The address of a function-local static is distinct for each instantiation, so FPush<1> and
  // FPush<2> have different ids; IsKindOf also accepts the base class id.
  static TClassId ClassId() {
    static char tag;
    return &tag;
  }
  // Names can repeat across classes: FPush and FGetParticleParam both report "TParticleFunction",
  // and FFixedAssign reports "FAssign".
  const char* GetClassName() const override { return Derived::kName; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TParticleFunction::IsKindOf(id); }
  static std::shared_ptr<TParticleFunction> Create() { return std::make_shared<Derived>(); }
};

// Pushes {f(0), ..., f(w - 1)}, f called in order, with code of a fixed width for each of the
// widths a stack value can have; false for any other width.
template <class F>
bool PushEach(TParticleStack& stack, int w, F&& f) {
  // Every output is computed into a local array before Push, so f reads the arguments before
  // anything is pushed; f is called in order 0 to w - 1.
  switch (w) {
    case 1: {
      const float out[1] = {f(0)};
      return stack.Push<1>(out);
    }
    case 2: {
      const float out[2] = {f(0), f(1)};
      return stack.Push<2>(out);
    }
    case 3: {
      const float out[3] = {f(0), f(1), f(2)};
      return stack.Push<3>(out);
    }
    case 4: {
      const float out[4] = {f(0), f(1), f(2), f(3)};
      return stack.Push<4>(out);
    }
    default:
      return false;
  }
}

// Result width = the first argument's width (0 without arguments).
uint8_t FirstWidth(uint8_t argCount, const uint8_t* widths) { return argCount > 0 && widths ? widths[0] : 0; }

// The width checks of Evaluate, which the compiler asks too. A width of 0 is one the compiler
// cannot know; a value on the stack always has 1 to 4 floats.
bool Known(int w) { return w != 0; }
// Always returns false, so a check written as "fits || Clash(...)" fails and records the two
// widths at the same time.
bool Clash(int first, int second, TWidthClash* clash) {
  if (clash) *clash = {first, second};
  return false;
}
// Arguments i and j have the same width.
bool SameWidth(const uint8_t* w, int i, int j, TWidthClash* clash) {
  // Unknown widths pass: {3, 0} fits, while {3, 2} fails and records the clash {3, 2}.
  return w[i] == w[j] || !Known(w[i]) || !Known(w[j]) || Clash(w[i], w[j], clash);
}
// The second of two arguments is a scalar.
bool ScalarSecond(const uint8_t* w, TWidthClash* clash) {
  return w[1] == 1 || !Known(w[1]) || Clash(w[0], w[1], clash);
}
// Both of two arguments are scalars.
bool BothScalars(const uint8_t* w, TWidthClash* clash) {
  // {1, 0} fits; {2, 1} fails and records {2, 1}.
  return ((w[0] == 1 || !Known(w[0])) && (w[1] == 1 || !Known(w[1]))) || Clash(w[0], w[1], clash);
}

// A constant of N floats, kept as zeros when v is null. Setting pushConstant_ and pushWidth_ lets
// RunStream push value_ directly instead of making the virtual Evaluate call.
template <int N>
class FPush final : public TFunctionOf<FPush<N>> {
 public:
  static constexpr const char* kName = "TParticleFunction";
  explicit FPush(const float* v = nullptr) {
    if (v) std::memcpy(value_, v, sizeof value_);
    this->pushConstant_ = value_;
    this->pushWidth_ = N;
  }
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return N; }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override { return stack.Push<N>(value_); }
  const float* Value() const { return value_; }

 private:
  float value_[N] = {};
};

// A member (base >= 0) or a registered parameter (base < 0) read whole.
class FGetParticleParam : public TFunctionOf<FGetParticleParam> {
 public:
  static constexpr const char* kName = "TParticleFunction";
  // The low 16 bits hold the signed base and the high 16 bits the size: 0x00030005 gives base 5
  // and size 3.
  explicit FGetParticleParam(int32_t packed = 0)
      : base_(static_cast<int16_t>(packed & 0xFFFF)), size_(static_cast<uint16_t>(uint32_t(packed) >> 16)) {}
  // Clamped to 255 so that a size from the high 16 bits fits the uint8_t width.
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return static_cast<uint8_t>(std::min(size_, 255)); }
  bool Evaluate(TParticleRef& particle, TParticleStack& stack) override {
    if (base_ < 0) {
      // A base of -1 selects parameter 0 and -2 selects parameter 1. The parameter evaluates on
      // the same stack, so what it pushes becomes this node's result.
      TParticleFunction* param = stack.system ? stack.system->GetParam(-base_ - 1) : nullptr;
      return param && param->Evaluate(particle, stack);
    }
    // Only the low 8 bits of the base give the offset, so base 261 reads from float 5; the record
    // must hold first + size floats.
    const int first = base_ & 255;
    if (first + size_ > particle.FloatCount()) return false;
    return stack.Push(particle.members.data + first, size_);
  }

 protected:
  int base_;
  int size_;
};

// The common case of a member of 1 to 4 floats: its width is part of the code.
template <int N>
class FGetMember final : public FGetParticleParam {
 public:
  // pushFirst_ lets RunStream copy the member without calling Evaluate; both paths apply the same
  // bound check.
  explicit FGetMember(int32_t packed) : FGetParticleParam(packed) {
    pushFirst_ = base_ & 255;
    pushWidth_ = N;
  }
  bool Evaluate(TParticleRef& particle, TParticleStack& stack) override {
    const int first = base_ & 255;
    if (first + N > particle.FloatCount()) return false;
    return stack.Push<N>(particle.members.data + first);
  }
};

class FAssign final : public TFunctionOf<FAssign> {
 public:
  static constexpr const char* kName = "FAssign";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 0; }
  bool AcceptsArgCount(int n) const override { return n == 3; }
  bool Evaluate(TParticleRef& particle, TParticleStack& stack) override {
    // The arguments are the value, the base and the size. The node writes min(value width, size)
    // floats at base and reports width 0.
    if (stack.argCount != 3) return false;
    const int base = Trunc(stack.Arg(1)[0]);
    const int size = std::max(0, Trunc(stack.Arg(2)[0]));
    // A 3-float value with size 2 writes 2 floats; a negative size writes nothing and still
    // succeeds when base >= 0.
    const int n = std::min(stack.Width(0), size);
    // The record ends where the particle's floats end: nothing may be written past it.
    if (base < 0 || base + n > particle.FloatCount()) return false;
    const float* value = stack.Arg(0);
    float* out = particle.members.data + base;
    for (int i = 0; i < n; ++i) out[i] = value[i];
    return true;
  }
};

// assign(value, base, size) with base and size constant: the compiler drops their two pushes and
// binds them here, so the value is the only argument. The pushes needed two free slots above the
// value; without them the stream failed, and it still does.
class FFixedAssign final : public TFunctionOf<FFixedAssign> {
 public:
  static constexpr const char* kName = "FAssign";
  FFixedAssign(float base, float size) : base_(Trunc(base)), size_(std::max(0, Trunc(size))) {}
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 0; }
  bool Evaluate(TParticleRef& particle, TParticleStack& stack) override {
    if (stack.argCount != 1 || stack.base + 3 > TParticleStack::kMaxSlots) return false;
    // With base_ 4, size_ 3 and a 4-float value, the switch writes value[0..2] to floats 4 to 6.
    const int n = std::min(stack.Width(0), size_);
    if (base_ < 0 || base_ + n > particle.FloatCount()) return false;
    const float* value = stack.Arg(0);
    float* out = particle.members.data + base_;
    // A stack value has 1 to 4 floats: unrolled, as this runs for every statement of every particle.
    switch (n) {
      case 4: out[3] = value[3]; [[fallthrough]];
      case 3: out[2] = value[2]; [[fallthrough]];
      case 2: out[1] = value[1]; [[fallthrough]];
      case 1: out[0] = value[0]; break;
      default: break;
    }
    return true;
  }

 private:
  int base_;
  int size_;
};

// Componentwise a op b over the first argument's width; the second must match it.
template <class Derived>
class FBinary : public TFunctionOf<Derived> {
 public:
  // WidthsFit lets the compiler record a clash ahead of time; Evaluate repeats the same check at
  // run time without recording anything.
  uint8_t GetResultWidth(uint8_t n, const uint8_t* w) const override { return FirstWidth(n, w); }
  bool AcceptsArgCount(int n) const override { return n == 2; }
  bool WidthsFit(int n, const uint8_t* w, TWidthClash* clash) const override {
    return n != 2 || SameWidth(w, 0, 1, clash);
  }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    if (stack.argCount != 2 || !SameWidth(stack.Widths(), 0, 1, nullptr)) return false;
    const float* a = stack.Arg(0);
    const float* b = stack.Arg(1);
    // add({1,2}, {3,4}) pushes {4,6}.
    return PushEach(stack, stack.Width(0), [&](int i) { return Derived::Op(a[i], b[i]); });
  }
};
class FAdd final : public FBinary<FAdd> {
 public:
  static constexpr const char* kName = "FAdd";
  static float Op(float a, float b) { return a + b; }
};
class FSub final : public FBinary<FSub> {
 public:
  static constexpr const char* kName = "FSub";
  static float Op(float a, float b) { return a - b; }
};

// A vector op a scalar: the scalar goes second.
template <class Derived>
class FScalar : public TFunctionOf<Derived> {
 public:
  uint8_t GetResultWidth(uint8_t n, const uint8_t* w) const override { return FirstWidth(n, w); }
  bool AcceptsArgCount(int n) const override { return n == 2; }
  bool WidthsFit(int n, const uint8_t* w, TWidthClash* clash) const override {
    return n != 2 || ScalarSecond(w, clash);
  }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    if (stack.argCount != 2 || !ScalarSecond(stack.Widths(), nullptr)) return false;
    const float* a = stack.Arg(0);
    const float s = stack.Arg(1)[0];
    // mul({1,2,3}, 2) pushes {2,4,6}.
    return PushEach(stack, stack.Width(0), [&](int i) { return Derived::Op(a[i], s); });
  }
};
class FMul final : public FScalar<FMul> {
 public:
  static constexpr const char* kName = "FMul";
  static float Op(float a, float s) { return a * s; }
};
class FDiv final : public FScalar<FDiv> {
 public:
  static constexpr const char* kName = "FDiv";
  static float Op(float a, float s) { return a / s; }
};

class FUnm final : public TFunctionOf<FUnm> {
 public:
  static constexpr const char* kName = "FUnm";
  uint8_t GetResultWidth(uint8_t n, const uint8_t* w) const override { return FirstWidth(n, w); }
  bool AcceptsArgCount(int n) const override { return n == 1; }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    if (stack.argCount != 1) return false;
    const float* a = stack.Arg(0);
    return PushEach(stack, stack.Width(0), [&](int i) { return -a[i]; });
  }
};

template <class Derived>
class FCompare : public TFunctionOf<Derived> {
 public:
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 1; }
  bool AcceptsArgCount(int n) const override { return n == 2; }
  bool WidthsFit(int n, const uint8_t* w, TWidthClash* clash) const override {
    return n != 2 || BothScalars(w, clash);
  }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    if (stack.argCount != 2 || !BothScalars(stack.Widths(), nullptr)) return false;
    // Only the first floats are compared, and the result is 1 or 0 as a single float.
    const float r = Derived::Op(stack.Arg(0)[0], stack.Arg(1)[0]) ? 1.0f : 0.0f;
    return stack.Push<1>(&r);
  }
};
class FLt final : public FCompare<FLt> {
 public:
  static constexpr const char* kName = "FLt";
  static bool Op(float a, float b) { return a < b; }
};
class FLe final : public FCompare<FLe> {
 public:
  static constexpr const char* kName = "FLe";
  static bool Op(float a, float b) { return a <= b; }
};

class FVIndex final : public TFunctionOf<FVIndex> {
 public:
  static constexpr const char* kName = "FVIndex";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 1; }
  bool AcceptsArgCount(int n) const override { return n == 2; }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    if (stack.argCount != 2) return false;
    // The index is 1-based: vindex({7,8,9}, 2) pushes 8, while an index of 0 or 4 fails.
    const int i = Trunc(stack.Arg(1)[0]) - 1;
    if (i < 0 || i >= stack.Width(0)) return false;
    const float v = stack.Arg(0)[i];
    return stack.Push(&v, 1);
  }
};

class FIndex final : public TFunctionOf<FIndex> {
 public:
  static constexpr const char* kName = "FIndex";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 1; }
  bool AcceptsArgCount(int n) const override { return n == 2; }
  bool Evaluate(TParticleRef& particle, TParticleStack& stack) override {
    if (stack.argCount != 2 || stack.Width(0) != 1 || stack.Width(1) != 1) return false;
    // The first argument is a base given as a number (a member when >= 0, a parameter when
    // negative), and the second is a 1-based index.
    const int i = Trunc(stack.Arg(1)[0]) - 1;
    const int base = Trunc(stack.Arg(0)[0]);
    if (base >= 0) {
      // Checked against the whole particle, not the member: array members are read this way.
      const int at = (base & 255) + i;
      if (i < 0 || at >= particle.FloatCount()) {
        gFailure.Report(str::Format("Out of range parameter index [%d]", i + 1).CStr(), __LINE__, __FILE__);
        return false;
      }
      const float v = particle.members.data[at];
      return stack.Push(&v, 1);
    }
    // As in FGetParticleParam, a base of -k selects parameter k - 1.
    TParticleFunction* param = stack.system ? stack.system->GetParam(-base - 1) : nullptr;
    if (!param) return false;
    // The range is checked against the width the parameter reports when given no arguments.
    if (i < 0 || i >= param->GetResultWidth(0, nullptr)) {
      gFailure.Report(
          str::Format("Out of range parameter index [%d] when indexing %s", i + 1, param->GetName().CStr()).CStr(),
          __LINE__, __FILE__);
      return false;
    }
    // Both arguments have already been read, so the frame is reused. The parameter pushes at the
    // frame start, SetFrame(1) makes that value argument 0, and base and top are restored so that
    // only the chosen float is pushed. A failing parameter yields 0.
    const int frame = stack.base;
    stack.top = frame;
    float v = 0.0f;
    if (param->Evaluate(particle, stack)) {
      stack.SetFrame(1);
      if (i < stack.Width(0)) v = stack.Arg(0)[i];
    }
    stack.base = stack.top = frame;
    return stack.Push(&v, 1);
  }
};

class FNewIndex final : public TFunctionOf<FNewIndex> {
 public:
  static constexpr const char* kName = "FNewIndex";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 1; }
  bool AcceptsArgCount(int n) const override { return n == 3; }
  bool Evaluate(TParticleRef& particle, TParticleStack& stack) override {
    if (stack.argCount != 3 || stack.Width(0) != 1 || stack.Width(1) != 1 || stack.Width(2) != 1) return false;
    const int base = Trunc(stack.Arg(0)[0]);
    // newindex(base, i, v) writes v at (base & 255) + i - 1 and pushes v: base 2 with i 1 writes
    // float 2.
    const int at = (base & 255) + Trunc(stack.Arg(1)[0]) - 1;
    if (base < 0 || at < 0 || at >= particle.FloatCount()) return false;
    const float v = stack.Arg(2)[0];
    particle.members.data[at] = v;
    return stack.Push(&v, 1);
  }
};

class FVec final : public TFunctionOf<FVec> {
 public:
  static constexpr const char* kName = "FVec";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 1; }
  // fVec(a, b, c) gives a value of 3 floats; an argument count outside 1 to 4 gives 0, an unknown
  // width.
  uint8_t GetValueWidth(uint8_t n, const uint8_t*) const override { return n >= 1 && n <= 4 ? n : 0; }
  bool AcceptsArgCount(int n) const override { return n >= 1 && n <= 4; }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    const int n = stack.argCount;
    if (n < 1 || n > 4) return false;
    // The arguments lie one after the other: the first n floats of them.
    const int have = stack.storage.offsets[stack.base + n] - stack.storage.offsets[stack.base];
    if (have < n) return false;
    float out[4];
    std::memcpy(out, stack.Arg(0), sizeof(float) * size_t(n));
    return stack.Push(out, n);
  }
};

class FTimeScale final : public TFunctionOf<FTimeScale> {
 public:
  static constexpr const char* kName = "FTimeScale";
  uint8_t GetResultWidth(uint8_t n, const uint8_t* w) const override { return FirstWidth(n, w); }
  bool AcceptsArgCount(int n) const override { return n == 1; }
  bool Evaluate(TParticleRef& particle, TParticleStack& stack) override {
    if (stack.argCount != 1) return false;
    // Every particle of an update has the same step: divide once per step, not per particle.
    if (particle.stepMs != stepMs_) {
      stepMs_ = particle.stepMs;
      // With stepMs 16, seconds_ becomes 0.016, so a value of 100 pushes 1.6.
      seconds_ = static_cast<float>(stepMs_) / 1000.0f;
    }
    const float* a = stack.Arg(0);
    return PushEach(stack, stack.Width(0), [&](int i) { return a[i] * seconds_; });
  }

 private:
  uint32_t stepMs_ = 0;
  float seconds_ = 0.0f;
};

class FAge final : public TFunctionOf<FAge> {
 public:
  static constexpr const char* kName = "FAge";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 1; }
  bool Evaluate(TParticleRef& particle, TParticleStack& stack) override {
    // Pushes the particle's step in milliseconds as a float.
    const float v = static_cast<float>(particle.stepMs);
    return stack.Push(&v, 1);
  }
};

class FExpire final : public TFunctionOf<FExpire> {
 public:
  static constexpr const char* kName = "FExpire";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 1; }
  bool AcceptsArgCount(int n) const override { return n == 1; }
  bool Evaluate(TParticleRef& particle, TParticleStack& stack) override {
    if (stack.argCount != 1 || stack.Width(0) != 1) return false;
    float v = 0.0f;
    // Any nonzero first float marks the particle as not alive and pushes 1; zero leaves it alive
    // and pushes 0.
    if (stack.Arg(0)[0] != 0.0f) {
      particle.alive = false;
      v = 1.0f;
    }
    return stack.Push<1>(&v);
  }
};

class FDistance final : public TFunctionOf<FDistance> {
 public:
  static constexpr const char* kName = "FDistance";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 1; }
  bool AcceptsArgCount(int n) const override { return n == 2; }
  bool WidthsFit(int n, const uint8_t* w, TWidthClash* clash) const override {
    return n != 2 || SameWidth(w, 0, 1, clash);
  }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    if (stack.argCount != 2 || !SameWidth(stack.Widths(), 0, 1, nullptr)) return false;
    float sum = 0.0f;
    // The Euclidean distance over the first argument's width: {0,0} and {3,4} give 5.
    for (int i = 0; i < stack.Width(0); ++i) {
      const float d = stack.Arg(0)[i] - stack.Arg(1)[i];
      sum += d * d;
    }
    const float v = std::sqrt(sum);
    return stack.Push(&v, 1);
  }
};

// from, to, steps: the first component stepped through the cycle, one step per evaluation of
// this node whichever particle it runs for.
template <class Derived, bool kClosed>
class FCycle : public TFunctionOf<Derived> {
 public:
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 1; }
  bool AcceptsArgCount(int n) const override { return n == 3; }
  bool WidthsFit(int n, const uint8_t* w, TWidthClash* clash) const override {
    return n != 3 || SameWidth(w, 0, 1, clash);
  }
  // counter_ belongs to the node, so every particle that runs this entry advances the same
  // counter. For from 0, to 1 and steps 4, the open cycle gives 0, .25, .5, .75 and the closed
  // cycle gives 0, 1/3, 2/3, 1.
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    if (stack.argCount != 3 || !SameWidth(stack.Widths(), 0, 1, nullptr)) return false;
    const int steps = Trunc(stack.Arg(2)[0]);
    if (steps < 1) return false;
    // Restarts the cycle if steps has dropped to or below the current counter.
    if (counter_ >= uint32_t(steps)) counter_ = 0;
    const int span = kClosed ? steps - 1 : steps;
    const float t = span > 0 ? static_cast<float>(counter_) / static_cast<float>(span) : 0.0f;
    const float from = stack.Arg(0)[0];
    const float v = from + t * (stack.Arg(1)[0] - from);
    if (++counter_ >= uint32_t(steps)) counter_ = 0;
    return stack.Push(&v, 1);
  }

 private:
  uint32_t counter_ = 0;
};
class FOpenCycle final : public FCycle<FOpenCycle, false> {
 public:
  static constexpr const char* kName = "FOpenCycle";
};
class FClosedCycle final : public FCycle<FClosedCycle, true> {
 public:
  static constexpr const char* kName = "FClosedCycle";
};

class FAlpha final : public TFunctionOf<FAlpha> {
 public:
  static constexpr const char* kName = "FAlpha";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 4; }
  bool AcceptsArgCount(int n) const override { return n >= 2; }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    // The alpha is the float right after the colour, so a second argument must exist.
    if (stack.argCount < 2 || (stack.Width(0) != 3 && stack.Width(0) != 4)) return false;
    const float* c = stack.Arg(0);
    // The fourth float is read right after the colour's own floats. For a 3-float colour,
    // fAlpha({1,0,0}, 0.5) pushes {1,0,0,0.5}. For a 4-float colour it reads c[4], and the
    // colour's own fourth float is not used.
    const float out[4] = {c[0], c[1], c[2], c[stack.Width(0)]};
    return stack.Push<4>(out);
  }
};

class FDebug final : public TFunctionOf<FDebug> {
 public:
  static constexpr const char* kName = "FDebug";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 0; }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    str text;
    // Each argument's components are logged inside parentheses; the node reports width 0 and
    // pushes nothing.
    for (int a = 0; a < stack.argCount; ++a) {
      text += '(';
      for (int i = 0; i < stack.Width(a); ++i) {
        if (i) text += ',';
        text += str::Format("%f", static_cast<double>(stack.Arg(a)[i]));
      }
      text += ") ";
    }
    LogPrintf("Particle Values: %s", text.CStr());
    return true;
  }
};

class FRange final : public TFunctionOf<FRange> {
 public:
  static constexpr const char* kName = "FRange";
  uint8_t GetResultWidth(uint8_t n, const uint8_t* w) const override { return FirstWidth(n, w); }
  bool AcceptsArgCount(int n) const override { return n == 2; }
  bool WidthsFit(int n, const uint8_t* w, TWidthClash* clash) const override {
    return n != 2 || SameWidth(w, 0, 1, clash);
  }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    if (stack.argCount != 2 || !SameWidth(stack.Widths(), 0, 1, nullptr) || !gRandom) return false;
    const int w = stack.Width(0);
    float out[4];
    for (int i = 0; i < w; ++i) {
      const float a = stack.Arg(0)[i];
      // Each component is drawn separately as a + u * (b - a), with its own u.
      out[i] = a + ParticleRandomFloat(*gRandom) * (stack.Arg(1)[i] - a);
    }
    return stack.Push(out, w);
  }
};

class FPick final : public TFunctionOf<FPick> {
 public:
  static constexpr const char* kName = "FPick";
  uint8_t GetResultWidth(uint8_t n, const uint8_t* w) const override { return FirstWidth(n, w); }
  // The pick is made per particle: known only when every choice has the same width.
  uint8_t GetValueWidth(uint8_t n, const uint8_t* w) const override {
    for (int k = 1; k < n; ++k)
      if (w[k] != w[0]) return 0;
    return FirstWidth(n, w);
  }
  bool AcceptsArgCount(int n) const override { return n >= 1; }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    if (stack.argCount < 1 || !gRandom) return false;
    // k is the floor of r * argCount, capped at the last argument: with 3 choices, r = 0.5 picks
    // argument 1.
    const int k = std::min(stack.argCount - 1, static_cast<int>(gRandom->NextReal53() * stack.argCount));
    float out[4];
    const int w = stack.Width(k);
    if (w > 4) return false;
    std::memcpy(out, stack.Arg(k), sizeof(float) * size_t(w));
    return stack.Push(out, w);
  }
};

// t, v0, d0, v1, d1, v2, ...: keyframes with the durations between them.
class FFade final : public TFunctionOf<FFade> {
 public:
  static constexpr const char* kName = "FFade";
  uint8_t GetResultWidth(uint8_t n, const uint8_t* w) const override { return n > 1 && w ? w[1] : 0; }
  // The time, then values with a duration between each two: a track that ends on a duration
  // would read past its last argument once the time passes it.
  bool AcceptsArgCount(int n) const override { return n >= 2 && n % 2 == 0; }
  // Every value has the width of the first.
  bool WidthsFit(int n, const uint8_t* w, TWidthClash* clash) const override {
    for (int k = 3; k < n; k += 2)
      if (!SameWidth(w, 1, k, clash)) return false;
    return true;
  }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    const int n = stack.argCount;
    if (!AcceptsArgCount(n) || !WidthsFit(n, stack.Widths(), nullptr)) return false;
    const int w = stack.Width(1);
    // Negative times count as 0. For fFade(t, 0, 2, 10, 4, 20) and t = 3, the loop subtracts 2 and
    // stops on duration 4 with time 1, giving 10 + 1/4 * 10 = 12.5. For t = 7, it passes both
    // durations and holds 20.
    float time = std::max(0.0f, stack.Arg(0)[0]);
    int i = 1;
    float c = 0.0f;
    while (i + 1 < n) {
      c = stack.Arg(i + 1)[0];
      if (time < c) break;
      time -= c;
      i += 2;
    }
    float out[4];
    // Once the last duration is passed, or the track has no duration, the current value is held.
    if (i >= n - 2) {
      std::memcpy(out, stack.Arg(i), sizeof(float) * size_t(w));
    } else {
      const float* a = stack.Arg(i);
      const float* b = stack.Arg(i + 2);
      for (int j = 0; j < w; ++j) out[j] = a[j] + (time / c) * (b[j] - a[j]);
    }
    return stack.Push(out, w);
  }
};

class F2dRadius final : public TFunctionOf<F2dRadius> {
 public:
  static constexpr const char* kName = "F2dRadius";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 2; }
  bool AcceptsArgCount(int n) const override { return n >= 1; }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    // A second argument, if given, must be 2 floats wide. The node pushes {cos θ · r, sin θ · r},
    // with θ scaled from a random u.
    if (stack.argCount < 1 || stack.Width(0) != 1 || !gRandom) return false;
    if (stack.argCount > 1 && stack.Width(1) != 2) return false;
    const float r = stack.Arg(0)[0];
    const float u = ParticleRandomFloat(*gRandom);
    const float theta = static_cast<float>(static_cast<double>(u + u) * 3.1415927410125732);
    const float out[2] = {std::cos(theta) * r, std::sin(theta) * r};
    return stack.Push(out, 2);
  }
};

class F2dRotation final : public TFunctionOf<F2dRotation> {
 public:
  static constexpr const char* kName = "F2dRotation";
  uint8_t GetResultWidth(uint8_t, const uint8_t*) const override { return 2; }
  bool AcceptsArgCount(int n) const override { return n >= 1; }
  bool Evaluate(TParticleRef&, TParticleStack& stack) override {
    // The angle is in radians, as passed to std::cos and std::sin.
    if (stack.argCount < 1 || stack.Width(0) != 1) return false;
    const float a = stack.Arg(0)[0];
    const float out[2] = {std::cos(a), std::sin(a)};
    return stack.Push(out, 2);
  }
};

}  // namespace

// The root tag; every derived IsKindOf ends by comparing against it.
TClassId TParticleFunction::ClassId() {
  static char tag;
  return &tag;
}

void TParticleRef::SetLayout(const uint8_t* widths, int count) {
  // The offsets are prefix sums: widths {3,1,4} give offsets 0, 3, 4, 8. count is clamped to 0 to
  // 255.
  count = std::clamp(count, 0, 255);
  members.widths = widths;
  members.count = count;
  members.offsets[0] = 0;
  for (int k = 0; k < count; ++k) members.offsets[k + 1] = members.offsets[k] + widths[k];
}

TParticleStack::TParticleStack(TLuaParticleSystem* s) : system(s) {
  storage.data = data_;
  storage.widths = widths_;
  storage.offsets[0] = 0;
}

void RunStream(const TParticleStream& stream, TParticleRef& particle, TParticleStack& stack) {
  // Each run starts from an empty stack. An entry that fails ends the run, so later entries do not
  // run for this particle and no status is returned.
  stack.base = stack.top = 0;
  for (const TStreamEntry& entry : stream) {
    stack.SetFrame(entry.argCount);
    TParticleFunction& fn = *entry.function;
    // The same checks and pushes as the functions' own Evaluate.
    bool ok;
    // Constants and fixed-width members skip the virtual call; the member path applies the same
    // bound check as FGetMember::Evaluate.
    if (fn.pushConstant_)
      ok = stack.Push(fn.pushConstant_, fn.pushWidth_);
    else if (fn.pushFirst_ >= 0)
      ok = fn.pushFirst_ + fn.pushWidth_ <= particle.FloatCount() &&
           stack.Push(particle.members.data + fn.pushFirst_, fn.pushWidth_);
    else
      ok = fn.Evaluate(particle, stack);
    if (!ok) return;
    stack.top = stack.base;
  }
}

// Logged as "file(line): message".
void TFailure::Report(const char* message, int line, const char* file) {
  LogPrintf("%s(%d): %s", file, line, message);
}

const std::map<str, TParticleFactory>& ParticleFactories() {
  // Built once on first call. "fLess" and "fLessEqual" share creators with "lt" and "le". Constant
  // pushes, member reads and the fixed assign are not listed here, since the Make functions below
  // create them.
  static const std::map<str, TParticleFactory> factories = {
      {"assign", &FAssign::Create},           {"lt", &FLt::Create},
      {"le", &FLe::Create},                   {"add", &FAdd::Create},
      {"unm", &FUnm::Create},                 {"mul", &FMul::Create},
      {"div", &FDiv::Create},                 {"sub", &FSub::Create},
      {"index", &FIndex::Create},             {"vindex", &FVIndex::Create},
      {"newindex", &FNewIndex::Create},       {"fTimeScale", &FTimeScale::Create},
      {"fAge", &FAge::Create},                {"fPick", &FPick::Create},
      {"fFade", &FFade::Create},              {"fOpenCycle", &FOpenCycle::Create},
      {"fClosedCycle", &FClosedCycle::Create}, {"fAlpha", &FAlpha::Create},
      {"fDebug", &FDebug::Create},            {"fDistance", &FDistance::Create},
      {"f2dRadius", &F2dRadius::Create},      {"f2dRotation", &F2dRotation::Create},
      {"fVec", &FVec::Create},                {"fRange", &FRange::Create},
      {"fExpire", &FExpire::Create},          {"fLess", &FLt::Create},
      {"fLessEqual", &FLe::Create},
  };
  return factories;
}

std::shared_ptr<TParticleFunction> MakePushFunction(const float* values, int width) {
  // Any width outside 1 to 4 gives null.
  switch (width) {
    case 1: return std::make_shared<FPush<1>>(values);
    case 2: return std::make_shared<FPush<2>>(values);
    case 3: return std::make_shared<FPush<3>>(values);
    case 4: return std::make_shared<FPush<4>>(values);
    default: return nullptr;
  }
}

std::shared_ptr<TParticleFunction> MakeFixedAssign(const TStreamEntry& base, const TStreamEntry& size) {
  const auto constant = [](const TStreamEntry& e) -> const float* {
    // Only an argumentless FPush<1> matches, because IsKindOf compares against FPush<1>'s own tag;
    // anything else, including wider constants, makes the fold return null.
    if (e.argCount != 0 || !e.function || !e.function->IsKindOf(FPush<1>::ClassId())) return nullptr;
    return static_cast<const FPush<1>&>(*e.function).Value();
  };
  const float* b = constant(base);
  const float* s = constant(size);
  if (!b || !s) return nullptr;
  return std::make_shared<FFixedAssign>(*b, *s);
}

std::shared_ptr<TParticleFunction> MakeGetParticleParam(int32_t packedMember) {
  // Members of size 1 to 4 get a fixed-width FGetMember. Other sizes, and every parameter
  // (negative base), use the general FGetParticleParam.
  const bool member = int16_t(packedMember & 0xFFFF) >= 0;
  switch (member ? uint32_t(packedMember) >> 16 : 0) {
    case 1: return std::make_shared<FGetMember<1>>(packedMember);
    case 2: return std::make_shared<FGetMember<2>>(packedMember);
    case 3: return std::make_shared<FGetMember<3>>(packedMember);
    case 4: return std::make_shared<FGetMember<4>>(packedMember);
    default: return std::make_shared<FGetParticleParam>(packedMember);
  }
}

TRandom* GetParticleRandom() { return gRandom; }
void SetParticleRandom(TRandom* random) { gRandom = random; }

float ParticleRandomFloat(TRandom& random) {
  // The product is formed in double and only then narrowed to float.
  return static_cast<float>(static_cast<double>(random.NextUInt32()) * 2.3283063671497593e-10);
}
