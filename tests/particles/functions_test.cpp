// Particle functions evaluated one at a time on a real stack over a small particle.
#include <cmath>
#include <cstring>

#include "base/TRandom.h"
#include "particle_fixture.h"
#include "particles/TParticleFunction.h"
#include "support/caselabel.h"

namespace {

using particletest::ParticleFixture;
using Floats = std::vector<float>;

// A particle of three members: widths 2, 1, 1 (floats 10, 11, 12, 13).
struct Particle {
  // Member 0 covers the values 10 and 11, member 1 is 12 and member 2 is 13.
  float floats[4] = {10, 11, 12, 13};
  uint8_t widths[3] = {2, 1, 1};
  TParticleRef ref;
  Particle() {
    ref.SetLayout(widths, 3);
    // ref points at this object's own floats. A copy of a Particle would still read and write the
    // original's values.
    ref.members.data = floats;
  }
};

// Pushes the arguments as constants, then evaluates fn on them; the result is the value left.
bool Call(TParticleFunction& fn, const std::vector<Floats>& args, TParticleRef& p, TParticleStack& s,
          Floats* result) {
  // Each argument is pushed in a frame of zero arguments. top is then moved back to base so the
  // next push starts right after the value just left. After the loop, base has advanced by one
  // slot per argument.
  s.base = s.top = 0;
  for (const Floats& a : args) {
    auto push = MakePushFunction(a.data(), int(a.size()));
    s.SetFrame(0);
    if (!push->Evaluate(p, s)) return false;
    s.top = s.base;
  }
  // The function's frame spans every pushed argument. frame records where its result will land,
  // and a result exists only if base moved past that slot.
  s.SetFrame(int(args.size()));
  const int frame = s.base;
  if (!fn.Evaluate(p, s)) return false;
  result->clear();
  // Functions that leave no value, such as assign or fDebug, give an empty result.
  if (s.base > frame) {
    const float* v = s.storage.data + s.storage.offsets[frame];
    result->assign(v, v + s.storage.widths[frame]);
  }
  return true;
}

struct FnCase {
  const char* label;
  const char* fn;
  std::vector<Floats> args;
  bool ok;
  Floats result;
  Floats particleAfter;  // empty: unchanged
  uint32_t stepMs = 0;
  bool aliveAfter = true;
};

// Traced numbers: index adds its first argument to a one-based second, so 0 and 3 read the third
// float, 12, while 2 and 3 reach a fifth float that does not exist. fFade takes a time, then
// values alternating with durations. At time 3, the first segment reaches 10 at time 2, and the
// second runs 1 of its 4 toward 30, giving 10 + 20 × 1/4 = 15. fTimeScale with a 500 ms step
// halves {2,4}.
const FnCase kCases[] = {
    {"mul vector by scalar", "mul", {{1, 2}, {3}}, true, {3, 6}, {}},
    {"mul scalar by vector fails", "mul", {{3}, {1, 2}}, false, {}, {}},
    {"div vector by scalar", "div", {{3, 6}, {3}}, true, {1, 2}, {}},
    {"add", "add", {{1, 2}, {3, 4}}, true, {4, 6}, {}},
    {"add of mismatched widths fails", "add", {{1, 2}, {3}}, false, {}, {}},
    {"sub", "sub", {{1, 2}, {3, 5}}, true, {-2, -3}, {}},
    {"unm", "unm", {{1, -2, 3}}, true, {-1, 2, -3}, {}},
    {"lt true", "lt", {{1}, {2}}, true, {1}, {}},
    {"lt with width 2 fails", "lt", {{1, 2}, {3}}, false, {}, {}},
    {"le equal", "fLessEqual", {{2}, {2}}, true, {1}, {}},
    {"vindex 2", "vindex", {{5, 6}, {2}}, true, {6}, {}},
    {"vindex 0 fails", "vindex", {{5, 6}, {0}}, false, {}, {}},
    {"vindex past the width fails", "vindex", {{5, 6}, {3}}, false, {}, {}},
    {"index past the member, inside the particle", "index", {{0}, {3}}, true, {12}, {}},
    {"index outside the particle", "index", {{2}, {3}}, false, {}, {}},
    {"newindex stores and pushes", "newindex", {{2}, {2}, {7}}, true, {7}, {10, 11, 12, 7}},
    {"newindex outside the particle", "newindex", {{2}, {3}, {7}}, false, {}, {}},
    {"assign of 4 floats into 2", "assign", {{1, 2, 3, 4}, {0}, {2}}, true, {}, {1, 2, 12, 13}},
    {"assign past the particle fails", "assign", {{1, 2}, {3}, {2}}, false, {}, {}},
    {"assign to a negative base fails", "assign", {{1}, {-1}, {1}}, false, {}, {}},
    {"fade before the start", "fFade", {{-1}, {0, 0}, {2}, {10, 20}}, true, {0, 0}, {}},
    {"fade halfway", "fFade", {{1}, {0, 0}, {2}, {10, 20}}, true, {5, 10}, {}},
    {"fade after the end", "fFade", {{5}, {0, 0}, {2}, {10, 20}}, true, {10, 20}, {}},
    {"fade second segment", "fFade", {{3}, {0}, {2}, {10}, {4}, {30}}, true, {15}, {}},
    {"fade with one argument fails", "fFade", {{1}}, false, {}, {}},
    {"fade ending on a duration fails", "fFade", {{5}, {1}, {2}}, false, {}, {}},
    {"fade of one value gives it", "fFade", {{5}, {7, 8}}, true, {7, 8}, {}},
    {"pick with no argument fails", "fPick", {}, false, {}, {}},
    {"expire 0 keeps", "fExpire", {{0}}, true, {0}, {}},
    {"expire 1 removes", "fExpire", {{1}}, true, {1}, {}, 0, false},
    {"time scale", "fTimeScale", {{2, 4}}, true, {1, 2}, {}, 500},
    {"age", "fAge", {}, true, {16}, {}, 16},
    {"distance", "fDistance", {{0, 0}, {3, 4}}, true, {5}, {}},
    {"alpha takes the float after the colour", "fAlpha", {{1, 0.5f, 0.25f}, {0.75f}}, true, {1, 0.5f, 0.25f, 0.75f}, {}},
    {"alpha of a 2-float value fails", "fAlpha", {{1, 2}, {3}}, false, {}, {}},
    {"vec of scalars", "fVec", {{1}, {2}, {3}}, true, {1, 2, 3}, {}},
    {"vec of five fails", "fVec", {{1}, {2}, {3}, {4}, {5}}, false, {}, {}},
    {"rotation", "f2dRotation", {{0}}, true, {1, 0}, {}},
    {"debug leaves nothing", "fDebug", {{1}}, true, {}, {}},
};

class FunctionTable : public ParticleFixture, public ::testing::WithParamInterface<FnCase> {};

// The four floats and the alive flag are checked even when evaluation fails, so a failing function
// must leave the particle untouched and alive.
TEST_P(FunctionTable, Evaluates) {
  const FnCase& c = GetParam();
  const auto& factories = ParticleFactories();
  ASSERT_TRUE(factories.count(c.fn)) << c.fn;
  auto fn = factories.at(c.fn)();
  Particle p;
  p.ref.stepMs = c.stepMs;
  TParticleStack stack;
  Floats result;
  EXPECT_EQ(Call(*fn, c.args, p.ref, stack, &result), c.ok);
  if (c.ok) {
    EXPECT_EQ(result, c.result);
  }
  const Floats after = c.particleAfter.empty() ? Floats{10, 11, 12, 13} : c.particleAfter;
  EXPECT_EQ(Floats(p.floats, p.floats + 4), after);
  EXPECT_EQ(p.ref.alive, c.aliveAfter);
}

INSTANTIATE_TEST_SUITE_P(Particles, FunctionTable, ::testing::ValuesIn(kCases), testsupport::CaseLabel());

using FunctionTest = ParticleFixture;

TEST_F(FunctionTest, IndexOutsideTheParticleReportsTheLine) {
  auto fn = ParticleFactories().at("index")();
  Particle p;
  TParticleStack stack;
  Floats r;
  // Offset 0 plus index 5 lands past the four floats. The log line must name the source file and
  // the index 5.
  EXPECT_FALSE(Call(*fn, {{0}, {5}}, p.ref, stack, &r));
  bool found = false;
  for (const auto& l : log_)
    if (l.find("TParticleFunction.cpp(") != std::string::npos &&
        l.find("): Out of range parameter index [5]") != std::string::npos)
      found = true;
  EXPECT_TRUE(found);
}

TEST_F(FunctionTest, DebugWritesItsValues) {
  auto fn = ParticleFactories().at("fDebug")();
  Particle p;
  TParticleStack stack;
  Floats r;
  EXPECT_TRUE(Call(*fn, {{1, 2}, {3}}, p.ref, stack, &r));
  EXPECT_TRUE(Logged("Particle Values: (1.000000,2.000000) (3.000000) "));
}

TEST_F(FunctionTest, CyclesStepPerEvaluation) {
  struct {
    const char* fn;
    Floats expected;
  } cycles[] = {{"fOpenCycle", {0, 0.25f, 0.5f, 0.75f, 0, 0.25f}},
                {"fClosedCycle", {0, 1.0f / 3, 2.0f / 3, 1, 0, 1.0f / 3}}};
  // Every call has the arguments 0, 1 and 4. The same function object advances on each evaluation.
  // The open cycle steps by 1/4 and wraps before reaching 1. The closed cycle steps by 1/3,
  // reaches 1 on the fourth call, then wraps to 0.
  for (const auto& c : cycles) {
    auto fn = ParticleFactories().at(c.fn)();
    Particle p;
    TParticleStack stack;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      Floats r;
      ASSERT_TRUE(Call(*fn, {{0}, {1}, {4}}, p.ref, stack, &r));
      EXPECT_FLOAT_EQ(r.at(0), c.expected[i]) << c.fn << " step " << i;
    }
  }
}

// Stream: push 1, push 2, assign (writes float 3 = 1), [failing step], assign (float 2 = 2).
TEST_F(FunctionTest, RunStreamStopsAtTheFirstFalse) {
  auto entry = [](std::shared_ptr<TParticleFunction> f, int n) {
    TStreamEntry e;
    e.function = std::move(f);
    e.argCount = uint8_t(n);
    return e;
  };
  auto push = [&](Floats v) { return entry(MakePushFunction(v.data(), int(v.size())), 0); };
  auto fn = [&](const char* name, int n) { return entry(ParticleFactories().at(name)(), n); };
  for (bool failing : {false, true}) {
    // assign's arguments are value, base and count, so this first group writes 1 into float 3. In
    // the failing run, lt gets a width-2 value and returns false. The stream stops there, so the
    // closing assign of 2 into float 2 never runs and float 2 keeps its 12.
    TParticleStream stream = {push({1}), push({3}), push({1}), fn("assign", 3)};
    if (failing) {
      stream.push_back(push({1, 2}));
      stream.push_back(push({1}));
      stream.push_back(fn("lt", 2));
    }
    for (auto e : {push({2}), push({2}), push({1}), fn("assign", 3)}) stream.push_back(e);
    Particle p;
    TParticleStack stack;
    RunStream(stream, p.ref, stack);
    EXPECT_EQ(p.floats[3], 1) << failing;
    EXPECT_EQ(p.floats[2], failing ? 12 : 2) << failing;
  }
}

// Script content decides widths and counts: overflows fail the stream, never the process.
TEST_F(FunctionTest, StackLimitsFailTheStream) {
  Particle p;
  TParticleStack stack;
  // 300 scalars: more slots than the stack has.
  TParticleStream many;
  const float one = 1;
  // 300 scalar pushes need more slots than kMaxSlots. The stream must stop with top still within
  // the limit.
  for (int i = 0; i < 300; ++i) many.push_back({MakePushFunction(&one, 1), 0, {}});
  RunStream(many, p.ref, stack);
  EXPECT_LE(stack.top, TParticleStack::kMaxSlots);
  // 255 four-float values: more floats than the storage has.
  TParticleStream wide;
  const float four[4] = {1, 2, 3, 4};
  // 255 values of 4 floats each come to 1020 floats. The storage offset at top must stay within
  // kMaxFloats.
  for (int i = 0; i < 255; ++i) wide.push_back({MakePushFunction(four, 4), 0, {}});
  RunStream(wide, p.ref, stack);
  EXPECT_LE(stack.storage.offsets[stack.top], TParticleStack::kMaxFloats);
  // A member read whole must fit one value.
  float big[12] = {};
  uint8_t widths[2] = {10, 2};
  TParticleRef r;
  r.SetLayout(widths, 2);
  r.members.data = big;
  // The low 16 bits carry a float offset and the high bits a count. Offset 0 with count 10 covers
  // the whole first member. Offset 10 with count 2 ends exactly at float 12 and succeeds. Offset
  // 11 with count 2 needs a thirteenth float and fails.
  auto read = MakeGetParticleParam(int32_t(0 | (10 << 16)));
  stack.base = stack.top = 0;
  EXPECT_FALSE(read->Evaluate(r, stack));
  auto tail = MakeGetParticleParam(int32_t(10 | (2 << 16)));
  EXPECT_TRUE(tail->Evaluate(r, stack));
  auto past = MakeGetParticleParam(int32_t(11 | (2 << 16)));
  EXPECT_FALSE(past->Evaluate(r, stack));
}

TEST_F(FunctionTest, RandomFunctionsRepeatWithASeed) {
  auto system = NewSystem();
  auto run = [&](const char* name, const std::vector<Floats>& args) {
    // Reseeding with 99 before each run is what lets two runs give the same sequence.
    TLuaParticleSystem::SeedRandom(99);
    auto fn = ParticleFactories().at(name)();
    Particle p;
    TParticleStack stack;
    Floats all, r;
    for (int i = 0; i < 20; ++i) {
      EXPECT_TRUE(Call(*fn, args, p.ref, stack, &r));
      all.insert(all.end(), r.begin(), r.end());
    }
    return all;
  };
  const Floats range = run("fRange", {{0, 10}, {1, 20}});
  EXPECT_EQ(range, run("fRange", {{0, 10}, {1, 20}}));
  TRandom expected;
  expected.Seed(99);
  // Each fRange pair draws once per component, in order: low + random × (high − low). So {0,10}
  // and {1,20} give 0 + r×1 and 10 + r×10.
  for (size_t i = 0; i < range.size(); i += 2) {
    EXPECT_EQ(range[i], 0 + ParticleRandomFloat(expected) * 1.0f);
    EXPECT_EQ(range[i + 1], 10 + ParticleRandomFloat(expected) * 10.0f);
  }
  const Floats pick = run("fPick", {{1}, {2}, {3}});
  EXPECT_EQ(pick, run("fPick", {{1}, {2}, {3}}));
  for (float v : pick) EXPECT_TRUE(v == 1 || v == 2 || v == 3);
  // Over 20 picks, not every value may equal the first one.
  EXPECT_NE(std::count(pick.begin(), pick.end(), pick[0]), long(pick.size()));
  const Floats radius = run("f2dRadius", {{2}});
  EXPECT_EQ(radius, run("f2dRadius", {{2}}));
  // Each f2dRadius result is a 2-D point at distance 2 from the origin, within 1e-5.
  for (size_t i = 0; i < radius.size(); i += 2) EXPECT_NEAR(std::hypot(radius[i], radius[i + 1]), 2.0, 1e-5);
}

}  // namespace
