// The particle system through real script states: the compiler, spawning, the effect life cycle
// and the shared script state.
#include <cstdio>
#include <set>

#include "particle_fixture.h"
#include "files/paths.h"
#include "gfx/TTexture.h"
#include "particles/TParticleRenderer.h"
#include "support/caselabel.h"

namespace {

using particletest::ParticleFixture;
using Names = std::vector<std::string>;

struct CompileCase {
  const char* label;
  const char* value;  // script expression handed to CompileParam
  double width;       // -1: no value returned
  Names entries;
};

const CompileCase kCompileCases[] = {
    {"number", "5", 1, {"TParticleFunction"}},
    {"numeric string", "'2.5'", 1, {"TParticleFunction"}},
    {"pair", "{1, 2}", 2, {"TParticleFunction"}},
    {"four", "Color(1, 2, 3, 4)", 4, {"TParticleFunction"}},
    {"five numbers compile to nothing", "{1, 2, 3, 4, 5}", -1, {}},
    {"one number compiles to nothing", "Value(3)", -1, {}},
    {"vector of an expression", "{fAge(), 2}", 1, {"FAge", "TParticleFunction", "FVec"}},
    {"member", "pScale", 1, {"TParticleFunction"}},
    {"operator node", "pPosition * 2", 2, {"TParticleFunction", "TParticleFunction", "FMul"}},
    {"nil", "nil", 0, {}},
};

class CompileTable : public ParticleFixture, public ::testing::WithParamInterface<CompileCase> {};

TEST_P(CompileTable, CompilesInPostfix) {
  const CompileCase& c = GetParam();
  auto s = NewSystem();
  s->GetScript()->DoLuaString((std::string("w = CompileParam(") + c.value + ")").c_str());
  if (c.width < 0)
    EXPECT_EQ(GlobalType(*s, "w"), LUA_TNIL);
  else
    EXPECT_EQ(Global(*s, "w"), c.width);
  EXPECT_EQ(ClassNames(s->GetCompileBuffer()), c.entries);
}

INSTANTIATE_TEST_SUITE_P(Particles, CompileTable, ::testing::ValuesIn(kCompileCases), testsupport::CaseLabel());

using SystemTest = ParticleFixture;

TEST_F(SystemTest, UnknownNodeIsAlertedAndItsStatementDropped) {
  auto s = NewSystem();
  s->GetScript()->DoLuaString("CompileParam(5)");
  ASSERT_EQ(s->GetCompileBuffer().size(), 1u);
  // The name reaches the alert as a value: quotes in it never run as code.
  s->GetScript()->DoLuaString("pPosition:Init(CreateValue(\"x');Done();('\", {1, 2}))");
  EXPECT_TRUE(LoggedPart("Type not found: x');Done();('"));
  EXPECT_FALSE(s->IsDone());
  EXPECT_TRUE(s->GetInitStream().size() == 1u);  // only the earlier entry was accumulated
  s->GetScript()->DoLuaString("pPosition:Anim(fNoSuch(1))");
  s->GetScript()->DoLuaString("pPosition:Anim(CreateValue('nosuch', {1}) + Vec2(1, 1))");
  EXPECT_TRUE(LoggedPart("Type not found: nosuch"));
  EXPECT_TRUE(s->GetAnimStream().empty());
}

// Statements no particle could run are refused when compiled, with a log line: left in the
// stream, each would stop the statements after it for every particle.
struct RefusedCase {
  const char* label;
  const char* statement;
  const char* logged;
};

const RefusedCase kRefused[] = {
    {"fade ending on a duration", "pScale:Init(fFade(5, 1, 2))", "fFade cannot take 3 arguments"},
    {"fade of a time alone", "pScale:Init(fFade(5))", "fFade cannot take 1 arguments"},
    {"one number in an expression", "pScale:Init(Value(2) * 3)", "a table of 1 numbers is not a value"},
    {"five numbers in an expression", "pScale:Init(fTimeScale(setmetatable({1, 2, 3, 4, 5}, ValueMT)))",
     "a table of 5 numbers is not a value"},
    {"constructor short of an argument", "pScale:Init(fDistance(pPosition))", "fDistance cannot take 1 arguments"},
    {"nil in an expression", "pScale:Init(fTimeScale(nil))", "a value of type nil cannot be compiled"},
};

class Refused : public ParticleFixture, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, TheStatementGoesAndLaterOnesStillRun) {
  auto s = NewSystem();
  ASSERT_TRUE(s->Load(str("SetNumParticles(1) pColor:Init(Color(9, 9, 9, 42))\n") + GetParam().statement +
                      "\npPosition:Init(Vec2(5, 6))"));
  EXPECT_TRUE(LoggedPart(GetParam().logged));
  s->CreateParticles(1);
  ASSERT_EQ(s->GetCollection()->GetCount(), 1);
  const float* p = s->GetCollection()->Record(s->GetCollection()->First());
  EXPECT_EQ(p[0], 5);
  EXPECT_EQ(p[1], 6);
  EXPECT_EQ(p[4], 1) << "the scale keeps the renderer's default";
  EXPECT_EQ(p[8], 42);
}

INSTANTIATE_TEST_SUITE_P(Particles, Refused, ::testing::ValuesIn(kRefused), testsupport::CaseLabel());

// A statement whose node takes values of widths it cannot take stays as written: it stops its
// stream for every particle, so the statements after it do nothing. One log line says why.
struct WidthCase {
  const char* label;
  const char* statement;
  const char* logged;  // null: well formed, nothing logged, the statements after it run
};

const WidthCase kWidthCases[] = {
    {"vector plus number", "pScale:Init(Vec2(1, 2) + 3)", "CompileParam: add cannot take values of widths 2 and 1"},
    {"fade between widths", "pScale:Init(fFade(5, Vec2(1, 1), 2, 3))",
     "CompileParam: fFade cannot take values of widths 2 and 1"},
    {"vector times vector", "pPosition:Init(fVec(1, 2) * fVec(1, 2, 3))",
     "CompileParam: mul cannot take values of widths 2 and 3"},
    {"only the first fault", "pPosition:Init((Vec2(1, 2) + 3) * Vec2(1, 1))",
     "CompileParam: add cannot take values of widths 2 and 1"},
    // fVec is one float wide to the compiler and two when it runs: the sum fits.
    {"well formed", "pPosition:Init(fVec(1, 2) + Vec2(3, 4))", nullptr},
};

class Widths : public ParticleFixture, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(Widths, AFaultyStatementIsLoggedOnceAndStillStopsItsStream) {
  const WidthCase& c = GetParam();
  auto s = NewSystem();
  ASSERT_TRUE(s->Load(str("SetNumParticles(1) pColor:Init(Color(9, 9, 9, 42))\n") + c.statement +
                      "\npFrame:Init(7)"));
  std::vector<std::string> lines;
  for (const std::string& l : log_)
    if (l.rfind("CompileParam:", 0) == 0) lines.push_back(l);
  EXPECT_EQ(lines, c.logged ? std::vector<std::string>{c.logged} : std::vector<std::string>{});
  s->CreateParticles(1);
  ASSERT_EQ(s->GetCollection()->GetCount(), 1);
  const float* p = s->GetCollection()->Record(s->GetCollection()->First());
  EXPECT_EQ(p[8], 42) << "the statement before it ran";
  // Dropped when compiled, the faulty statement would let the one after it run.
  EXPECT_EQ(p[9], c.logged ? 0 : 7) << "the statement after it runs only behind a well-formed one";
}

INSTANTIATE_TEST_SUITE_P(Particles, Widths, ::testing::ValuesIn(kWidthCases), testsupport::CaseLabel());

TEST_F(SystemTest, AllocateLimits) {
  auto s = NewSystem();
  ASSERT_EQ(s->GetFloatsPerParticle(), 10);  // the renderer's members
  struct {
    const char* code;
    bool accepted;
  } cases[] = {{"m = Allocate(0)", false},   {"m = Allocate(-3)", false}, {"m = Allocate(245)", true},
               {"m = Allocate(1)", false},   {"m = Allocate(300)", false}};
  for (const auto& c : cases) {
    s->GetScript()->DoLuaString("m = nil");
    s->GetScript()->DoLuaString(str(c.code));
    EXPECT_EQ(GlobalType(*s, "m") == LUA_TUSERDATA, c.accepted) << c.code;
  }
  EXPECT_EQ(s->GetFloatsPerParticle(), 255);
  // After SetNumParticles the record stride is fixed.
  s->Reset();
  s->GetScript()->DoLuaString("SetNumParticles(4); late = Allocate(2)");
  EXPECT_EQ(GlobalType(*s, "late"), LUA_TNIL);
  EXPECT_TRUE(LoggedPart("Allocate(2) refused"));
  EXPECT_EQ(s->GetFloatsPerParticle(), 10);
  // A statement using the refused member compiles to nothing; spawning stays inside the records.
  s->GetScript()->DoLuaString("late:Init(Vec2(1, 2))");
  s->GetScript()->DoLuaString("Init(CreateValue('assign', {Vec2(1, 2), 1000, 2}))");
  s->CreateParticles(4);
  EXPECT_EQ(s->GetCollection()->GetCount(), 4);
}

TEST_F(SystemTest, PoolSizes) {
  struct {
    const char* code;
    int capacity;
  } cases[] = {{"SetNumParticles(10)", 10}, {"SetNumParticles(-5)", 0}, {"SetNumParticles(0)", 0},
               {"SetNumParticles(2147483648)", 0}, {"SetNumParticles(268435456)", 0}, {"SetNumParticles(1e300)", 0}};
  for (const auto& c : cases) {
    auto s = NewSystem();
    s->GetScript()->DoLuaString(str(c.code));
    EXPECT_EQ(s->GetCollection()->GetCapacity(), c.capacity) << c.code;
  }
}

TEST_F(SystemTest, SpawnAccumulatorCarriesFractions) {
  auto s = NewSystem();
  s->CreateParticles(2.5f);  // no records yet
  EXPECT_EQ(s->GetSpawnAccumulator(), 0.0f);
  s->GetScript()->DoLuaString("SetNumParticles(10)");
  s->CreateParticles(2.5f);
  EXPECT_EQ(s->GetCollection()->GetCount(), 3);
  EXPECT_EQ(s->GetSpawnAccumulator(), -0.5f);
  s->CreateParticles(0.5f);
  EXPECT_EQ(s->GetCollection()->GetCount(), 3);
  EXPECT_EQ(s->GetSpawnAccumulator(), 0.0f);
}

constexpr const char* kTenLineEffect =
    "pVelocity = Allocate(2)\n"
    "SetNumParticles(4)\n"
    "pPosition:Init(Vec2(100, 50))\n"
    "pVelocity:Init(Vec2(10, -20))\n"
    "pColor:Init(Color(1, 0.5, 0.25, 1))\n"
    "pPosition:Anim(pPosition + fTimeScale(pVelocity))\n"
    "pColor:Anim(pColor - fTimeScale(Color(0, 0, 0, 2)))\n"
    "Anim(fExpire(fLess(pColor[4], 0.5)))\n"
    "pScale:Init(fClosedCycle(1, 2, 2))\n"
    "function Update(dt) gDt = dt; CreateParticles(1) end\n";

TEST_F(SystemTest, TenLineEffect) {
  auto s = NewSystem();
  ASSERT_TRUE(s->Load(kTenLineEffect));
  // Value and assign per member statement (the member's base and size are bound into the assign);
  // the cycle adds its three arguments and itself.
  EXPECT_EQ(s->GetInitStream().size(), 3u * 2u + 5u);
  s->Update(16);
  EXPECT_EQ(Global(*s, "gDt"), 0.016);
  ASSERT_EQ(s->GetCollection()->GetCount(), 1);
  const float* p = s->GetCollection()->Record(s->GetCollection()->First());
  const float step = 16 / 1000.0f;
  const float expected[12] = {100 + 10 * step, 50 + -20 * step, 0, -1, 1, 1, 0.5f, 0.25f, 1 - 2 * step, 0, 10, -20};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(p[i], expected[i]) << i;
  // The next particle takes the cycle's second step; the first fades below 0.5 and expires.
  s->Update(250);
  ASSERT_EQ(s->GetCollection()->GetCount(), 1);
  EXPECT_EQ(s->GetCollection()->Record(s->GetCollection()->First())[4], 2.0f);
  // The third particle reuses the record freed last; the second expires in its turn.
  s->Update(250);
  ASSERT_EQ(s->GetCollection()->GetCount(), 1);
  EXPECT_EQ(s->GetCollection()->Record(s->GetCollection()->First()), p);
  EXPECT_EQ(p[4], 1.0f);
}

TEST_F(SystemTest, UpdateFormatsSecondsWithAPoint) {
  auto s = NewSystem();
  ASSERT_TRUE(s->Load("function Update(dt) gDt = dt end"));
  s->Update(1234);
  EXPECT_EQ(Global(*s, "gDt"), 1.234);
}

TEST_F(SystemTest, BrokenEffectsAreLoggedNotFatal) {
  auto s = NewSystem();
  EXPECT_TRUE(s->Load("function Update(dt"));
  EXPECT_TRUE(LoggedPart("Lua Error"));
  WriteText("broken.lua", "this is not a script (");
  EXPECT_FALSE(s->Load(Name("broken.lua").c_str()));
  EXPECT_FALSE(s->Load(Name("missing.lua").c_str()));
  ASSERT_TRUE(s->Load("SetNumParticles(3) function Update(dt) Spawn(1) end"));  // no Create defined
  s->Update(16);
  s->Update(16);
  EXPECT_EQ(s->GetCollection()->GetCount(), 2);
}

// An effect named under assets/fx/ takes that folder; its texture falls back to the folder.
TEST_F(SystemTest, LoadsAnEffectFileAndItsTexture) {
  WriteText("effect.lua", "gLoaded = 7\nSetTexture('ptest_dot.png')\n");
  WriteSheet("dot.png", 8, 4, {0xFFFFFFFF}, 8);
  TPathTable& paths = GetPathTable();
  paths["assets/fx/ptest_effect.lua"] = Path("effect.lua").c_str();
  paths["assets/fx/ptest_dot.png"] = Path("dot.png").c_str();
  auto s = NewSystem();
  EXPECT_TRUE(s->Load("assets/fx/ptest_effect.lua"));
  EXPECT_EQ(s->GetFolder(), str("assets/fx/"));
  EXPECT_EQ(Global(*s, "gLoaded"), 7);
  auto* r = dynamic_cast<T2dParticleRenderer*>(s->GetRenderer());
  ASSERT_TRUE(r && r->GetTexture());
  EXPECT_EQ(r->GetTexture()->GetWidth(), 8);
  s.reset();
  paths.erase("assets/fx/ptest_effect.lua");
  paths.erase("assets/fx/ptest_dot.png");
}

TEST_F(SystemTest, OneScriptKeepsUpdatesApart) {
  SetConfig("lpsonescript", "1");
  auto a = NewSystem();
  auto b = NewSystem();
  ASSERT_EQ(a->GetScript(), b->GetScript());
  ASSERT_TRUE(a->Load("SetNumParticles(5) function Update(dt) hitsA = (hitsA or 0) + 1; CreateParticles(1) end"));
  ASSERT_TRUE(b->Load("SetNumParticles(5) function Update(dt) hitsB = (hitsB or 0) + 1; CreateParticles(2) end"));
  const std::string ua = "Update" + std::to_string(a->GetUpdateId());
  const std::string ub = "Update" + std::to_string(b->GetUpdateId());
  EXPECT_NE(ua, ub);
  a->Update(16);
  EXPECT_EQ(Global(*a, "hitsA"), 1);
  EXPECT_EQ(GlobalType(*a, "hitsB"), LUA_TNIL);
  b->Update(16);
  EXPECT_EQ(Global(*a, "hitsB"), 1);
  // A system that never loaded an effect removes no update function when it goes.
  NewSystem().reset();
  EXPECT_EQ(GlobalType(*a, ua.c_str()), LUA_TFUNCTION);
  EXPECT_EQ(GlobalType(*a, ub.c_str()), LUA_TFUNCTION);
  // The third system ran Reset last; when it went the shared globals passed to a live one.
  b.reset();
  EXPECT_EQ(GlobalType(*a, ub.c_str()), LUA_TNIL);
  EXPECT_EQ(GlobalType(*a, ua.c_str()), LUA_TFUNCTION);
  a->Update(16);
  EXPECT_EQ(Global(*a, "hitsA"), 2);
  ASSERT_TRUE(a->Load("SetNumParticles(7)"));
  EXPECT_EQ(a->GetCollection()->GetCapacity(), 7);
}

TEST_F(SystemTest, LibraryHelpers) {
  auto s = NewSystem();
  s->GetScript()->DoLuaString(
      "local g = NewParticleGenerator()\n"
      "n1 = g(10, 250); n2 = g(10, 50); n3 = g(10, 100); n0 = ParticlesPerSecond(0, 100)\n"
      "local t = NewTimeout(1)\n"
      "t1 = t(0.6); t2 = t(0.6); t3 = t(0.6)\n"
      "r = RandomRange(3, 3); f = RandomFloat()\n"
      "SetBlendMode(kBlendAdditiveAlpha)\n"
      "SetUpGravity(9)\n");
  EXPECT_EQ(Global(*s, "n1"), 2);
  EXPECT_EQ(Global(*s, "n2"), 1);
  EXPECT_EQ(Global(*s, "n3"), 1);
  EXPECT_EQ(Global(*s, "n0"), 0);
  EXPECT_EQ(GlobalType(*s, "t1"), LUA_TBOOLEAN);
  lua_State* L = s->GetScript()->GetState();
  s->GetScript()->DoLuaString("tt = (not t1) and (not t2) and t3");
  lua_getglobal(L, "tt");
  EXPECT_TRUE(lua_toboolean(L, -1));
  lua_pop(L, 1);
  EXPECT_EQ(Global(*s, "r"), 3);
  EXPECT_GE(Global(*s, "f"), 0);
  EXPECT_LT(Global(*s, "f"), 1);
  EXPECT_EQ(static_cast<T2dParticleRenderer*>(s->GetRenderer())->GetBlendMode(), 2);
  EXPECT_EQ(s->GetFloatsPerParticle(), 12);
  EXPECT_EQ(ClassNames(s->GetAnimStream()),
            (Names{"TParticleFunction", "TParticleFunction", "FTimeScale", "FAdd", "FAssign"}));
}

// a + trunc(r (b - a + 1)) with the arguments truncated: reversed arguments count down from a,
// as trunc goes toward zero.
struct RangeCase {
  const char* args;
  std::set<int> values;  // every value drawn, each of them drawn
};

const RangeCase kRanges[] = {
    {"1, 4", {1, 2, 3, 4}},       {"-3, -1", {-3, -2, -1}}, {"-2, 2", {-2, -1, 0, 1, 2}},
    {"1.9, 3.7", {1, 2, 3}},      {"-1.5, 1", {-1, 0, 1}},  {"5, 1", {3, 4, 5}},
    {"3, 3", {3}},                {"0, -2", {0}},
};

TEST_F(SystemTest, RandomRangeDrawsEveryValueOfItsRangeAndNoOther) {
  auto s = NewSystem();
  lua_State* L = s->GetScript()->GetState();
  for (const RangeCase& c : kRanges) {
    s->GetScript()->DoLuaString(str("gDrawn = {} for i = 1, 400 do gDrawn[i] = RandomRange(") + c.args + ") end");
    lua_getglobal(L, "gDrawn");
    ASSERT_TRUE(lua_istable(L, -1)) << c.args;
    std::set<int> drawn;
    for (int i = 1; i <= 400; ++i) {
      lua_rawgeti(L, -1, i);
      const double v = lua_tonumber(L, -1);
      lua_pop(L, 1);
      EXPECT_EQ(v, double(int(v))) << c.args;
      drawn.insert(int(v));
    }
    lua_pop(L, 1);
    EXPECT_EQ(drawn, c.values) << "RandomRange(" << c.args << ")";
  }
}

TEST_F(SystemTest, RegisteredParameters) {
  auto s = NewSystem();
  const float locus[2] = {30, 40};
  auto param = MakePushFunction(locus, 2);
  EXPECT_EQ(s->RegisterParam("dLocus", param.get()), -1);
  ASSERT_TRUE(s->Load("SetNumParticles(2)\npPosition:Init(dLocus)\npScale:Init(dLocus[2])\nbad = Allocate(1)"));
  ASSERT_TRUE(s->Load("pColor:Init(Color(dLocus[3], 0, 0, 1))"));
  s->CreateParticles(1);
  EXPECT_TRUE(LoggedPart("Out of range parameter index [3] when indexing dLocus"));
  const float* p = s->GetCollection()->Record(s->GetCollection()->First());
  EXPECT_EQ(p[0], 30);
  EXPECT_EQ(p[1], 40);
  EXPECT_EQ(p[4], 40);
}

TEST_F(SystemTest, CollectionHandsOutTheLastRecordFirst) {
  float block[3 * 2] = {};
  TParticleCollection c;
  ASSERT_TRUE(c.Init(3, 2, block));
  float* r1 = c.TakeFree();
  float* r2 = c.TakeFree();
  float* r3 = c.TakeFree();
  EXPECT_EQ(r1, block + 4);
  EXPECT_EQ(r2, block + 2);
  EXPECT_EQ(r3, block + 0);
  EXPECT_EQ(c.TakeFree(), nullptr);
  c.AddLive(r1);
  c.AddLive(r2);
  c.AddLive(r3);
  ASSERT_EQ(c.GetCount(), 3);
  // Newest first; the released record is the next handed out.
  EXPECT_EQ(c.Record(c.First()), r3);
  const int second = c.Next(c.First());
  EXPECT_EQ(c.Record(second), r2);
  EXPECT_EQ(c.Record(c.Release(second)), r1);
  EXPECT_EQ(c.GetCount(), 2);
  EXPECT_EQ(c.TakeFree(), r2);
  // An external block stays with its owner (ASan would flag a free of the stack array).
  EXPECT_TRUE(c.IsExternal());
  EXPECT_TRUE(c.Init(2, 2, nullptr));
  EXPECT_FALSE(c.IsExternal());
  EXPECT_FALSE(c.Init(1 << 20, 1 << 11, nullptr));
  EXPECT_EQ(c.GetCapacity(), 0);
}

// The sample effect: spawns while active around its locus, fades and expires.
TEST_F(SystemTest, SampleEffectRunsAndDraws) {
  auto s = NewSystem();
  const float locus[2] = {400, 300};
  auto param = MakePushFunction(locus, 2);
  s->RegisterParam("dLocus", param.get());
  ASSERT_TRUE(s->Load((std::string("::") + QV_CONTENT_STAGE + "/fx/sparkle.lua").c_str()));
  s->GetScript()->SetGlobal("gActive", 1.0);
  for (int i = 0; i < 30; ++i) s->Update(33);
  const int live = s->GetCollection()->GetCount();
  EXPECT_GT(live, 10);
  BeginFrame();
  s->Render(TVec3(0, 0, 0));
  EndFrame();
  int lit = 0;
  for (int y = 250; y < 350; ++y)
    for (int x = 350; x < 450; ++x) lit += BackPixel(x, y) != 0;
  EXPECT_GT(lit, 30);
  // Switched off, every particle expires.
  s->GetScript()->DoLuaString("gActive = nil");
  for (int i = 0; i < 200; ++i) s->Update(33);
  EXPECT_EQ(s->GetCollection()->GetCount(), 0);
}

}  // namespace
