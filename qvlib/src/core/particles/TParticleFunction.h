// The compiled form of particle expressions: a stream of functions in postfix order, evaluated per
// particle on a small stack of float vectors (1 to 4 floats each). A function takes its arguments
// from the top of the stack and leaves at most one result in their place; false from Evaluate
// stops the stream for that particle.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "base/classid.h"
#include "base/str.h"

class TLuaParticleSystem;
class TRandom;

// A table of variable-width float slots; offsets[k + 1] = offsets[k] + widths[k].
struct TParticleSlots {
  float* data = nullptr;
  const uint8_t* widths = nullptr;
  int offsets[256] = {};
  int count = 0;
};

// The particle under evaluation.
struct TParticleRef {
  TParticleSlots members;
  uint32_t stepMs = 0;  // 0 while the init stream runs
  bool alive = true;    // cleared by fExpire

  // Lays the slots over a particle's floats from the member widths (at most 255 members).
  void SetLayout(const uint8_t* widths, int count);
  int FloatCount() const { return members.offsets[members.count]; }
};

// The value stack, with its scratch storage inside it: callers keep it on their own stack.
class TParticleStack {
 public:
  static constexpr int kMaxFloats = 1020;
  static constexpr int kMaxSlots = 255;

  explicit TParticleStack(TLuaParticleSystem* system = nullptr);

  void SetFrame(int n) {
    if (top >= n) {
      base = top - n;
      argCount = n;
    }
  }
  // Writes the value as slot base (replacing the current arguments); false when the width is
  // not 1 to 4 or the storage is full, which fails the stream. Inline: it runs for every step
  // of every particle.
  bool Push(const float* values, int width) {
    switch (width) {
      case 1: return Push<1>(values);
      case 2: return Push<2>(values);
      case 3: return Push<3>(values);
      case 4: return Push<4>(values);
      default: return false;
    }
  }
  // Push of a width known at compile time: the copy is a fixed handful of moves.
  template <int N>
  bool Push(const float* values) {
    static_assert(N >= 1 && N <= 4);
    if (base >= kMaxSlots) return false;
    const int at = storage.offsets[base];
    if (at + N > kMaxFloats) return false;
    // The value may overlap the arguments it replaces: copy through a temporary.
    float v[N];
    for (int i = 0; i < N; ++i) v[i] = values[i];
    for (int i = 0; i < N; ++i) data_[at + i] = v[i];
    widths_[base] = static_cast<uint8_t>(N);
    storage.offsets[base + 1] = at + N;
    storage.count = base + 1;
    top = ++base;
    return true;
  }

  const float* Arg(int i) const { return data_ + storage.offsets[base + i]; }
  int Width(int i) const { return widths_[base + i]; }
  // The widths of the current function's arguments, in order.
  const uint8_t* Widths() const { return widths_ + base; }

  TLuaParticleSystem* system;
  TParticleSlots storage;
  int base = 0;      // slot of the current function's first argument
  int top = 0;       // slots in use
  int argCount = 0;  // arguments of the current function

 private:
  float data_[kMaxFloats];
  uint8_t widths_[kMaxSlots];
};

class TParticleFunction;
struct TStreamEntry;

// Two argument widths a function cannot take together.
struct TWidthClash {
  int first = 0;
  int second = 0;
};
using TParticleFactory = std::shared_ptr<TParticleFunction> (*)();

class TParticleFunction {
 public:
  TParticleFunction() = default;
  virtual ~TParticleFunction() = default;
  TParticleFunction(const TParticleFunction&) = delete;
  TParticleFunction& operator=(const TParticleFunction&) = delete;

  virtual const char* GetClassName() const { return "TParticleFunction"; }
  virtual bool IsKindOf(TClassId id) const { return id == ClassId(); }
  static TClassId ClassId();
  // Width of the value left (0 for statements), from the argument widths at compile time.
  virtual uint8_t GetResultWidth(uint8_t argCount, const uint8_t* argWidths) const = 0;
  virtual bool Evaluate(TParticleRef& particle, TParticleStack& stack) = 0;
  // False when no evaluation could succeed with this many arguments: the compiler refuses the
  // statement rather than leave a step that stops its stream for every particle.
  virtual bool AcceptsArgCount(int) const { return true; }
  // The width of the value Evaluate leaves, from the widths its arguments have when it runs:
  // GetResultWidth, except where that one is a fixed answer the compiler hands scripts (fVec).
  // 0 when it cannot be known before the stream runs.
  virtual uint8_t GetValueWidth(uint8_t argCount, const uint8_t* widths) const {
    return GetResultWidth(argCount, widths);
  }
  // False, with the pair at fault, when arguments of these widths make Evaluate fail. Evaluate
  // asks the same, so the compiler can name the fault that will stop the stream. A width of 0 is
  // one not known before the stream runs, and fits.
  virtual bool WidthsFit(int, const uint8_t*, TWidthClash*) const { return true; }

  const str& GetName() const { return name_; }
  void SetName(const str& name) { name_ = name; }

 protected:
  // Functions that only push a value say so here, and RunStream pushes it without a call (most
  // steps of a stream): a constant, or the particle's floats from pushFirst_, pushWidth_ of them.
  const float* pushConstant_ = nullptr;
  int pushFirst_ = -1;
  int pushWidth_ = 0;

 private:
  friend void RunStream(const std::vector<TStreamEntry>& stream, TParticleRef& particle, TParticleStack& stack);
  str name_;
};

// One compiled step: the function and its argument count; argWidths only serve the compiler.
struct TStreamEntry {
  std::shared_ptr<TParticleFunction> function;
  uint8_t argCount = 0;
  uint8_t argWidths[11] = {};
};
using TParticleStream = std::vector<TStreamEntry>;

// Runs the stream on the particle; stops at the first function that fails.
void RunStream(const TParticleStream& stream, TParticleRef& particle, TParticleStack& stack);

// Writes "file(line): message" to the debug log.
class TFailure {
 public:
  virtual ~TFailure() = default;
  virtual void Report(const char* message, int line, const char* file);
};

// The factories of the script-visible functions, by script name (operators and constructors).
const std::map<str, TParticleFactory>& ParticleFactories();

// Constant pushers and member reads are made by the compiler, not by name.
std::shared_ptr<TParticleFunction> MakePushFunction(const float* values, int width);
std::shared_ptr<TParticleFunction> MakeGetParticleParam(int32_t packedMember);
// assign(value, base, size) as a function of the value alone when base and size are the entries
// of constant scalars (as every member statement compiles); null otherwise.
std::shared_ptr<TParticleFunction> MakeFixedAssign(const TStreamEntry& base, const TStreamEntry& size);

// The generator behind fRange, fPick, f2dRadius, RandomRange and RandomFloat: shared by all
// particle systems, null while none exists.
TRandom* GetParticleRandom();
void SetParticleRandom(TRandom* random);
// NextUInt32 scaled just below 2^-32 and rounded to float: [0, 1), never 1.
float ParticleRandomFloat(TRandom& random);
