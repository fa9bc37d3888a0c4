/*
 * Runs Lua-scripted particle systems. A script reserves per-particle float members with Allocate,
 * sizes the pool with SetNumParticles, and compiles expression trees through CompileParam into a
 * buffer that it moves into an init stream or an animation stream. At run time Update calls the
 * script's Update and runs the animation stream on every live particle, while CreateParticles runs
 * the init stream on each new record before Render hands the collection to the renderer. Each
 * system has its own Lua state, or, with "lpsonescript" on, shares one whose callbacks point at
 * the last system registered and whose update functions are kept per system as Update<N>. One
 * random generator serves all systems; the first constructed creates it and the last destroyed
 * deletes it.
 */
#include "particles/TLuaParticleSystem.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "app/TPlatform.h"
#include "base/ConfigMap.h"
#include "base/TRandom.h"
#include "base/log.h"
#include "files/paths.h"
#include "gfx/TTexture.h"
#include "lauxlib.h"
#include "lualib.h"
#include "particles/TParticleCollection.h"
#include "particles/TParticleRenderer.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TScript.h"
#include "scripting/TScriptCode.h"

namespace {

// Reset defines a Lua function for each name that forwards to CreateValue with that name and its
// arguments.
constexpr const char* kConstructors[] = {"fTimeScale", "fAge",      "fPick",     "fFade",     "fOpenCycle", "fClosedCycle",
                                         "fAlpha",     "fDebug",    "fDistance", "f2dRadius", "f2dRotation", "fVec",
                                         "fRange",     "fExpire",   "fLess",     "fLessEqual"};
constexpr int kMaxParticleFloats = 255;
constexpr int kMaxMembers = 255;

int gSystems = 0;
// Created by the first system to reset with "lpsonescript" on, and deleted when its user count
// drops to zero.
TScript* gSharedScript = nullptr;
int gSharedUsers = 0;
// The systems on the shared state; the globals bound to a system pass on when it goes.
std::vector<TLuaParticleSystem*> gSharedSystems;
// Gives each Load on the shared state its own Update<N> name.
unsigned gNextUpdateId = 0;

bool OneScript() { return IsEnabled("lpsonescript"); }

// Returns an integer from a to b inclusive as a + trunc(r·(b − a + 1)) with r from NextReal53: a
// 1, b 6, r 0.5 give 4; with no generator it returns a.
int RandomRange(lua_State* L) {
  TRandom* random = GetParticleRandom();
  const int64_t a = luadispatch::SaturatingCast<int>(lua_tonumber(L, 1));
  const int64_t b = luadispatch::SaturatingCast<int>(lua_tonumber(L, 2));
  const double r = random ? random->NextReal53() : 0.0;
  lua_pushnumber(L, static_cast<double>(a + static_cast<int64_t>(r * static_cast<double>(b - a + 1))));
  return 1;
}

int RandomFloat(lua_State* L) {
  TRandom* random = GetParticleRandom();
  lua_pushnumber(L, random ? ParticleRandomFloat(*random) : 0.0f);
  return 1;
}

// Base in the low 16 bits as a signed value, size in the high 16: base -3 and size 2 pack to
// 0x0002FFFD, and MemberBase gives back -3.
uint32_t PackMember(int base, int size) { return uint32_t(uint16_t(int16_t(base))) | (uint32_t(uint16_t(size)) << 16); }
int MemberBase(uint32_t packed) { return int16_t(uint16_t(packed & 0xFFFF)); }
int MemberSize(uint32_t packed) { return int(packed >> 16); }
uint32_t ReadMember(lua_State* L, int index) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(lua_touserdata(L, index)));
}

// The seconds as "%f" would write them in the C locale, whatever the process locale says.
str Seconds(int elapsedMs) {
  char number[64];
  const auto r = std::to_chars(number, number + sizeof number, elapsedMs / 1000.0, std::chars_format::fixed, 6);
  return str(number, int(r.ptr - number));
}

}  // namespace

// The system deletes the renderer only when it made one itself; the first system seeds the shared
// generator from a freshly made GUID.
TLuaParticleSystem::TLuaParticleSystem(TParticleRenderer* renderer)
    : ownsRenderer_(renderer == nullptr), renderer_(renderer ? renderer : new T2dParticleRenderer()),
      collection_(new TParticleCollection()) {
  textures_.SetAutoLoad(true);
  if (gSystems++ == 0) {
    uint32_t key[4];
    TPlatform::CreateGuid(&key[0], &key[1], &key[2], &key[3]);
    auto* random = new TRandom();
    random->SeedByArray(key, 4);
    SetParticleRandom(random);
  }
  Reset();
}

// The last system to go deletes the shared generator; the script is released before the record
// block and collection are freed.
TLuaParticleSystem::~TLuaParticleSystem() {
  if (--gSystems == 0) {
    delete GetParticleRandom();
    SetParticleRandom(nullptr);
  }
  ReleaseScript();
  particleBlock_.reset();
  delete collection_;
  if (ownsRenderer_) delete renderer_;
}

// The generator is shared, so seeding it changes the sequence every system sees.
bool TLuaParticleSystem::SeedRandom(uint32_t seed) {
  TRandom* random = GetParticleRandom();
  if (!random) return false;
  random->Seed(seed);
  return true;
}

// Needs both the flag and a pointer that matches the current shared state.
bool TLuaParticleSystem::UsesSharedState() const { return usesShared_ && script_ == gSharedScript; }

// On the shared state the leaving system is dropped from the list, and the last remaining system
// re-registers its globals so script callbacks never reach this one; the last user deletes the
// state.
void TLuaParticleSystem::ReleaseScript() {
  if (!script_) return;
  if (UsesSharedState()) {
    --gSharedUsers;
    gSharedSystems.erase(std::remove(gSharedSystems.begin(), gSharedSystems.end(), this), gSharedSystems.end());
    if (!gSharedSystems.empty()) gSharedSystems.back()->RegisterGlobals();
    // Only a number this system took: another system's update function stays.
    if (hasUpdateId_) script_->DoLuaString(str::Format("Update%u=nil;", updateId_));
    hasUpdateId_ = false;
    // The threshold drops to 0, which lets Lua collect at once, and is then set back to 20.
    lua_setgcthreshold(script_->GetState(), 0);
    lua_setgcthreshold(script_->GetState(), 20);
    if (gSharedUsers <= 0) {
      delete gSharedScript;
      gSharedScript = nullptr;
      gSharedUsers = 0;
    }
  } else {
    delete script_;
  }
  script_ = nullptr;
  usesShared_ = false;
}

// Clears all compiled streams, members and particles, then attaches a Lua state and defines the
// script globals. The built-in particle script runs only on a newly made state, and the renderer's
// init script runs last, after floatsPerParticle_ is zeroed, so its members take the first
// offsets.
void TLuaParticleSystem::Reset() {
  compileBuffer_.clear();
  animStream_.clear();
  initStream_.clear();
  params_.clear();
  memberWidths_.clear();
  collection_->Clear();
  particleBlock_.reset();
  layoutFixed_ = false;

  bool created = false;
  // Joins the existing shared state once; a system already on it keeps it.
  if (OneScript() && gSharedScript) {
    if (!UsesSharedState()) {
      ReleaseScript();
      script_ = gSharedScript;
      usesShared_ = true;
      ++gSharedUsers;
      gSharedSystems.push_back(this);
    }
  } else {
    // A fresh private state, which becomes the shared one when "lpsonescript" is on.
    ReleaseScript();
    script_ = new TScript();
    created = true;
    lua_State* L = script_->GetState();
    luaopen_math(L);
    lua_settop(L, 0);
    lua_newtable(L);
    lua_setglobal(L, "ParticleMemberMT");
    lua_register(L, "RandomRange", RandomRange);
    lua_register(L, "RandomFloat", RandomFloat);
    if (OneScript()) {
      gSharedScript = script_;
      gSharedUsers = 1;
      usesShared_ = true;
      gSharedSystems.push_back(this);
    }
  }

  // Defined again on every reset, also on a shared state that already has them.
  for (const char* name : kConstructors)
    script_->DoLuaString(str::Format("function %s(...) return CreateValue('%s',arg); end", name, name));
  RegisterGlobals();
  if (created) {
    const std::span<const uint8_t> chunk = GetParticleScriptChunk();
    RunChunk(reinterpret_cast<const char*>(chunk.data()), chunk.size(), "particles.lua");
  }
  floatsPerParticle_ = 0;
  const str init = renderer_->GetInitScript();
  RunChunk(init.CStr(), size_t(init.Length()), "TLuaParticleSystem ParticleRenderer init string");
}

// Binds every callback name to this system; on a shared state the last call wins, which is why
// Update binds CreateParticles and Done again before it runs.
void TLuaParticleSystem::RegisterGlobals() {
  lua_State* L = script_->GetState();
  RegisterLuaFunction(L, "SetRendererOption1", this, &TLuaParticleSystem::LuaSetRendererOption);
  RegisterLuaFunction(L, "SetRendererOption2", this, &TLuaParticleSystem::LuaSetRendererOption);
  RegisterLuaFunction(L, "SetRendererOption3", this, &TLuaParticleSystem::LuaSetRendererOption);
  RegisterLuaFunction(L, "SetRendererOption4", this, &TLuaParticleSystem::LuaSetRendererOption);
  RegisterLuaFunction(L, "SetNumParticles", this, &TLuaParticleSystem::LuaSetNumParticles);
  RegisterLuaFunction(L, "_SetTexture", this, &TLuaParticleSystem::LuaSetTexture);
  RegisterLuaFunction(L, "CreateParticles", this, &TLuaParticleSystem::LuaCreateParticles);
  RegisterLuaFunction(L, "Allocate", this, &TLuaParticleSystem::LuaAllocate);
  RegisterLuaFunction(L, "CompileParam", this, &TLuaParticleSystem::LuaCompileParam);
  RegisterLuaFunction(L, "GetParticleMemberParts", this, &TLuaParticleSystem::LuaGetParticleMemberParts);
  RegisterLuaFunction(L, "AccumulateInitStream", this, &TLuaParticleSystem::LuaAccumulateInitStream);
  RegisterLuaFunction(L, "AccumulateAnimStream", this, &TLuaParticleSystem::LuaAccumulateAnimStream);
  RegisterLuaFunction(L, "Done", this, &TLuaParticleSystem::LuaDone);
}

// Load and run errors are logged, and the stack goes back to its height on entry either way.
void TLuaParticleSystem::RunChunk(const char* bytes, size_t size, const char* name) {
  lua_State* L = script_->GetState();
  const int top = lua_gettop(L);
  int status = luaL_loadbuffer(L, bytes, size, name);
  if (status == 0) status = lua_pcall(L, 0, 0, 0);
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    LogPrintf("TLuaParticleSystem: %s: %s", name, message ? message : "(error)");
  }
  lua_settop(L, top);
}

// Text without ".lua" runs as script source; a path must exist, and its folder goes first in the
// search path and is kept for texture lookups.
bool TLuaParticleSystem::Load(const str& nameOrText) {
  spawnAccumulator_ = 0;
  if (nameOrText.Find(".lua") < 0) {
    script_->DoLuaString(nameOrText);
  } else {
    if (!FileExists(nameOrText)) return false;
    const int slash = nameOrText.FindChar('/', str::kBackward);
    folder_ = slash >= 0 ? nameOrText.Substr(0, slash + 1) : str();
    str error;
    scriptCode_ = TScriptCode::Get(nameOrText, folder_ + "?;assets/?;assets/fx/?", &error);
    if (!scriptCode_) {
      LogPrintf("TLuaParticleSystem: cannot load %s: %s", nameOrText.CStr(), error.CStr());
      return false;
    }
    RunChunk(scriptCode_->GetCode(), size_t(scriptCode_->GetSize()), nameOrText.CStr());
  }
  // Saves the script's Update under a number of its own ("Update3=Update" for id 3), so a later
  // Load on the shared state cannot replace it.
  if (OneScript()) {
    updateId_ = gNextUpdateId++;
    hasUpdateId_ = true;
    script_->DoLuaString(str::Format("Update%u=Update", updateId_));
  }
  done_ = false;
  return true;
}

// With a shared state, CreateParticles and Done are bound to this system first, since the update
// script may call them.
void TLuaParticleSystem::Update(int elapsedMs) {
  if (UsesSharedState()) {
    lua_State* L = script_->GetState();
    RegisterLuaFunction(L, "CreateParticles", this, &TLuaParticleSystem::LuaCreateParticles);
    RegisterLuaFunction(L, "Done", this, &TLuaParticleSystem::LuaDone);
    script_->DoLuaString(str::Format("Update%u(%s);", updateId_, Seconds(elapsedMs).CStr()));
  } else {
    script_->DoLuaString(str::Format("Update(%s);", Seconds(elapsedMs).CStr()));
  }

  if (collection_->GetCount() == 0) return;
  TParticleStack stack(this);
  TParticleRef particle;
  particle.SetLayout(memberWidths_.data(), int(memberWidths_.size()));
  // A negative step becomes 0.
  particle.stepMs = elapsedMs > 0 ? uint32_t(elapsedMs) : 0;
  for (int i = collection_->First(); i != TParticleCollection::kEnd;) {
    particle.members.data = collection_->Record(i);
    particle.alive = true;
    RunStream(animStream_, particle, stack);
    // Release returns the next index to visit, so removing a particle does not skip its successor.
    i = particle.alive ? collection_->Next(i) : collection_->Release(i);
  }
}

// Fractional counts carry over: 0.4 per call spawns one particle on the first call (leaving -0.6),
// none on the second (-0.2), and one on the third (0.2 before spawning). When the pool runs out
// the loop stops and the remainder stays.
void TLuaParticleSystem::CreateParticles(float count) {
  if (collection_->GetCapacity() == 0) return;
  spawnAccumulator_ += count;
  TParticleStack stack(this);
  TParticleRef particle;
  particle.SetLayout(memberWidths_.data(), int(memberWidths_.size()));
  particle.stepMs = 0;
  const float* defaults = renderer_->GetDefaultParticle();
  const int defaultCount = std::min(renderer_->GetParticleSize(), floatsPerParticle_);
  while (spawnAccumulator_ > 0) {
    spawnAccumulator_ -= 1;
    float* record = collection_->TakeFree();
    if (!record) break;
    // Each record starts at zero, then takes the renderer's defaults over its leading floats,
    // capped at the system's record size.
    std::fill(record, record + floatsPerParticle_, 0.0f);
    std::copy(defaults, defaults + defaultCount, record);
    particle.members.data = record;
    particle.alive = true;
    RunStream(initStream_, particle, stack);
    collection_->AddLive(record);
  }
}

void TLuaParticleSystem::Render(const TVec3& origin) {
  const int count = collection_->GetCount();
  if (count > 0) renderer_->Render(origin, alpha_, *collection_, count);
}

// Parameters take negative bases, -1 for the first and -2 for the second, so their handles never
// share a base with the members Allocate hands out from 0; a null function registers nothing and
// gives 0.
int TLuaParticleSystem::RegisterParam(const str& name, TParticleFunction* fn) {
  if (!fn) return 0;
  params_.push_back(fn);
  const int base = -static_cast<int>(params_.size());
  lua_State* L = script_->GetState();
  PushMember(L, base, fn->GetResultWidth(0, nullptr));
  lua_setglobal(L, name.CStr());
  fn->SetName(name);
  return base;
}

TParticleFunction* TLuaParticleSystem::GetParam(int index) const {
  return index >= 0 && size_t(index) < params_.size() ? params_[size_t(index)] : nullptr;
}

void TLuaParticleSystem::PushMember(lua_State* L, int base, int size) {
  lua_pushboxedpointer(L, reinterpret_cast<void*>(uintptr_t(PackMember(base, size))));
  lua_getglobal(L, "ParticleMemberMT");
  lua_setmetatable(L, -2);
}

// Registered factories come first; an unknown name is reported through the script's _ALERT, and
// only logged when that call fails.
std::shared_ptr<TParticleFunction> TLuaParticleSystem::CreateFunction(const str& name) {
  const auto& factories = ParticleFactories();
  const auto it = factories.find(name);
  if (it != factories.end()) return it->second();
  // The name goes in as a value: it never becomes part of script source.
  lua_State* L = script_->GetState();
  const int top = lua_gettop(L);
  lua_getglobal(L, "_ALERT");
  lua_pushstring(L, str::Format("Type not found: %s", name.CStr()).CStr());
  if (lua_pcall(L, 1, 0, 0) != 0) LogPrintf("Type not found: %s", name.CStr());
  lua_settop(L, top);
  return nullptr;
}

// ---- script globals ----

int TLuaParticleSystem::LuaSetRendererOption(lua_State* L) {
  // SetRendererOption1 to 4 share this handler: up to four numbers after the name, with any
  // missing ones left at 0.
  float values[4] = {};
  const int n = std::min(4, lua_gettop(L) - 1);
  for (int i = 0; i < n; ++i) values[i] = luadispatch::NarrowToFloat(lua_tonumber(L, i + 2));
  renderer_->SetOption(GetLuaStringArg(L, 1), values);
  return 0;
}

// Also fixes the member layout, so Allocate is refused from here on, and drops all existing
// particles.
int TLuaParticleSystem::LuaSetNumParticles(lua_State* L) {
  collection_->Clear();
  particleBlock_.reset();
  layoutFixed_ = true;
  const double n = lua_tonumber(L, 1);
  // Sizes in 64 bits; a negative or oversized pool gets no records rather than a wrapped size.
  const int64_t count = luadispatch::SaturatingCast<int32_t>(n);
  const int64_t floats = count * int64_t(floatsPerParticle_);
  // 1000 particles of 10 floats need 10000 floats and pass; a count of 0 is refused without a log
  // line.
  if (count <= 0 || floatsPerParticle_ <= 0 || n > double(INT32_MAX) || floats >= (int64_t(1) << 30)) {
    if (count != 0) LogPrintf("SetNumParticles: %.0f particles refused", n);
    return 0;
  }
  particleBlock_.reset(new (std::nothrow) float[size_t(floats)]);
  collection_->Init(int(count), floatsPerParticle_, particleBlock_.get());
  return 0;
}

// The name is looked up as given, then prefixed with the script's folder.
int TLuaParticleSystem::LuaSetTexture(lua_State* L) {
  const str name = GetLuaStringArg(L, 1);
  if (name.IsEmpty()) return 0;
  std::shared_ptr<TTexture> texture;
  textures_.AddAsset(name, nullptr, true);
  if (textures_.HasAsset(name)) texture = textures_.GetTexture(name);
  if (!texture && !folder_.IsEmpty()) texture = textures_.GetTexture(folder_ + name);
  if (texture)
    renderer_->SetTexture(texture);
  else
    LogPrintf("TLuaParticleSystem: texture not found: %s", name.CStr());
  return 0;
}

int TLuaParticleSystem::LuaCreateParticles(lua_State* L) {
  CreateParticles(luadispatch::NarrowToFloat(lua_tonumber(L, 1)));
  return 0;
}

// Each member's base is the record size so far: the renderer's init script gets pPosition at 0,
// pUp at 2, pScale at 4. A refused call returns nothing, so the script's variable gets nil.
int TLuaParticleSystem::LuaAllocate(lua_State* L) {
  const int n = luadispatch::SaturatingCast<int>(lua_tonumber(L, 1));
  const char* refusal = nullptr;
  if (layoutFixed_)
    refusal = "after SetNumParticles";
  else if (n < 1 || floatsPerParticle_ + n > kMaxParticleFloats)
    refusal = "past 255 floats per particle";
  else if (int(memberWidths_.size()) >= kMaxMembers)
    refusal = "past 255 members";
  if (refusal) {
    LogPrintf("Allocate(%d) refused: %s", n, refusal);
    return 0;
  }
  const int base = floatsPerParticle_;
  floatsPerParticle_ += n;
  memberWidths_.push_back(uint8_t(n));
  PushMember(L, base, n);
  return 1;
}

int TLuaParticleSystem::LuaGetParticleMemberParts(lua_State* L) {
  const uint32_t packed = ReadMember(L, 1);
  lua_pushnumber(L, MemberBase(packed));
  lua_pushnumber(L, MemberSize(packed));
  return 2;
}

// Moves the compiled entries to the end of the init stream and empties the buffer for the next
// statement.
int TLuaParticleSystem::LuaAccumulateInitStream(lua_State*) {
  initStream_.insert(initStream_.end(), compileBuffer_.begin(), compileBuffer_.end());
  compileBuffer_.clear();
  return 0;
}

int TLuaParticleSystem::LuaAccumulateAnimStream(lua_State*) {
  animStream_.insert(animStream_.end(), compileBuffer_.begin(), compileBuffer_.end());
  compileBuffer_.clear();
  return 0;
}

int TLuaParticleSystem::LuaDone(lua_State*) {
  done_ = true;
  return 0;
}

// ---- the compiler ----

namespace {

// Tracks the outermost CompileParam call: a statement that failed anywhere inside, or that a
// script error unwound, leaves nothing behind in compileBuffer.
class StatementScope {
 public:
  // Nested CompileParam calls share one depth counter: the outermost scope records where the
  // statement starts and clears its failure flag, and on leaving cuts the buffer back when the
  // statement failed or an exception unwound through it.
  StatementScope(int& depth, size_t& start, bool& failed, TParticleStream& buffer)
      : depth_(depth), start_(start), failed_(failed), buffer_(buffer), exceptions_(std::uncaught_exceptions()) {
    if (depth_++ == 0) {
      start_ = buffer_.size();
      failed_ = false;
    }
  }
  ~StatementScope() {
    if (--depth_ == 0 && (failed_ || std::uncaught_exceptions() > exceptions_) && buffer_.size() > start_)
      buffer_.resize(start_);
  }
  StatementScope(const StatementScope&) = delete;
  StatementScope& operator=(const StatementScope&) = delete;
  bool Outermost() const { return depth_ == 1; }

 private:
  int& depth_;
  size_t& start_;
  bool& failed_;
  TParticleStream& buffer_;
  int exceptions_;
};

// Checks elements 1 to n raw; n 0 gives true.
bool AllNumbers(lua_State* L, int index, int n) {
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, index, i);
    const bool number = lua_type(L, -1) == LUA_TNUMBER;
    lua_pop(L, 1);
    if (!number) return false;
  }
  return true;
}

}  // namespace

// Returns the value's width to the script; the outermost call resets the width stack and the clash
// message, and returns nothing when the statement failed.
int TLuaParticleSystem::LuaCompileParam(lua_State* L) {
  StatementScope scope(compileDepth_, statementStart_, statementFailed_, compileBuffer_);
  if (scope.Outermost()) {
    valueWidths_.clear();
    widthClash_ = str();
  }
  int width = 0;
  const bool compiled = CompileValue(L, 1, &width);
  if (scope.Outermost()) {
    if (statementFailed_) return 0;
    // The statement stays, as written: its stream stops there for every particle. Say why.
    if (!widthClash_.IsEmpty()) LogPrintf("%s", widthClash_.CStr());
  }
  if (!compiled) return 0;
  lua_pushnumber(L, width);
  return 1;
}

// Takes the widths the node's arguments will have when the stream runs (each CompileParam of
// them left one) and notes the first pair the node's function cannot take; the node's own.
uint8_t TLuaParticleSystem::CompileNodeWidths(const str& name, const TParticleFunction& function, int argCount,
                                              size_t firstArg) {
  // valueWidths_ works as a stack: each compiled argument pushed one width, and this pops them
  // back to firstArg; for two arguments of widths 3 and 1 the function sees [3, 1].
  uint8_t widths[255] = {};
  firstArg = std::min(firstArg, valueWidths_.size());
  // An argument that gave no value leaves the count short; its statement is dropped anyway.
  const bool known = argCount <= 255 && valueWidths_.size() - firstArg == size_t(argCount);
  if (known) std::copy(valueWidths_.begin() + std::ptrdiff_t(firstArg), valueWidths_.end(), widths);
  valueWidths_.resize(firstArg);
  if (!known) return 0;
  TWidthClash clash;
  if (!function.WidthsFit(argCount, widths, &clash) && widthClash_.IsEmpty())
    widthClash_ = str::Format("CompileParam: %s cannot take values of widths %d and %d", name.CStr(), clash.first,
                              clash.second);
  return function.GetValueWidth(uint8_t(argCount), widths);
}

// Appends the value's entry (after its arguments' entries); false when it gives no value.
bool TLuaParticleSystem::CompileValue(lua_State* L, int index, int* width) {
  // Appends one stream entry and pushes the width it leaves when the stream runs, or 0 when it
  // gives nothing.
  TStreamEntry entry;
  int valueWidth = 0;  // when the stream runs; *width is what scripts are told
  const int type = lua_type(L, index);
  // Numeric strings such as "2.5" compile as numbers.
  if (type == LUA_TNUMBER || (type == LUA_TSTRING && lua_isnumber(L, index))) {
    const float v = luadispatch::NarrowToFloat(lua_tonumber(L, index));
    entry.function = MakePushFunction(&v, 1);
    *width = valueWidth = 1;
  } else if (type == LUA_TUSERDATA) {
    const uint32_t packed = ReadMember(L, index);
    entry.function = MakeGetParticleParam(int32_t(packed));
    *width = MemberSize(packed);
    // Scripts get the member's full size; the width stack holds at most 255.
    valueWidth = std::min(*width, 255);
  } else if (type == LUA_TTABLE) {
    lua_pushstring(L, "cmd");
    lua_rawget(L, index);
    const bool hasCmd = !lua_isnil(L, -1);
    str name = lua_isstring(L, -1) ? str(lua_tostring(L, -1)) : str();
    lua_pop(L, 1);
    const int n = luaL_getn(L, index);
    // A table with cmd, or with any non-number among its elements, is an expression; a table of
    // numbers only is a constant.
    if (hasCmd || !AllNumbers(L, index, n)) {
      // An expression node, or a vector of expressions.
      if (name.IsEmpty()) {
        name = "fVec";
        lua_pushvalue(L, index);
      } else {
        lua_pushstring(L, "params");
        lua_rawget(L, index);
      }
      const int args = lua_gettop(L);
      int argCount = lua_istable(L, args) ? luaL_getn(L, args) : 0;
      const size_t firstArg = valueWidths_.size();
      // CompileParameters compiles each argument, through nested CompileParam calls, and returns a
      // table of their widths.
      lua_getglobal(L, "CompileParameters");
      lua_pushvalue(L, args);
      lua_call(L, 1, 1);
      uint8_t widths[255] = {};
      // Only the first 255 widths are read; the statement has already failed.
      if (argCount > 255) {
        LogPrintf("CompileParam: %s has %d arguments", name.CStr(), argCount);
        statementFailed_ = true;
      }
      for (int i = 0; i < std::min(argCount, 255); ++i) {
        if (lua_istable(L, -1)) {
          lua_rawgeti(L, -1, i + 1);
          widths[i] = uint8_t(std::clamp(luadispatch::SaturatingCast<int>(lua_tonumber(L, -1)), 0, 255));
          lua_pop(L, 1);
        }
      }
      // Drops the argument table and the widths table.
      lua_settop(L, args - 1);
      entry.function = CreateFunction(name);
      if (!entry.function) {
        statementFailed_ = true;
      } else if (!entry.function->AcceptsArgCount(argCount)) {
        LogPrintf("CompileParam: %s cannot take %d arguments", name.CStr(), argCount);
        statementFailed_ = true;
      }
      if (statementFailed_) return false;
      valueWidth = CompileNodeWidths(name, *entry.function, argCount, firstArg);
      // A member statement's base and size are constants: bind them to the assign instead of
      // pushing them for every particle. The value must leave a value for the assign to take.
      const size_t end = compileBuffer_.size();
      // assign(value, base, size) whose base and size compiled to the last two single-number
      // entries becomes a one-argument assign holding them; end >= 3 ensures the value's own entry
      // is there too.
      if (name == "assign" && argCount == 3 && widths[0] > 0 && widths[1] == 1 && widths[2] == 1 && end >= 3) {
        if (auto fixed = MakeFixedAssign(compileBuffer_[end - 2], compileBuffer_[end - 1])) {
          compileBuffer_.resize(end - 2);
          entry.function = std::move(fixed);
          argCount = 1;
          widths[1] = widths[2] = 0;
        }
      }
      entry.argCount = uint8_t(argCount);
      std::memcpy(entry.argWidths, widths, sizeof entry.argWidths);
      *width = entry.function->GetResultWidth(entry.argCount, widths);
    } else if (n >= 2 && n <= 4) {
      float v[4];
      for (int i = 0; i < n; ++i) {
        lua_rawgeti(L, index, i + 1);
        v[i] = luadispatch::NarrowToFloat(lua_tonumber(L, -1));
        lua_pop(L, 1);
      }
      entry.function = MakePushFunction(v, n);
      *width = valueWidth = n;
    } else {
      // One number (what Value gives) or five and more are no value: inside an expression the
      // node would run short of an argument and stop the rest of its stream, so the statement goes.
      LogPrintf("CompileParam: a table of %d numbers is not a value", n);
      // At the top level the value is only missing; the statement is not marked failed.
      if (compileDepth_ > 1) statementFailed_ = true;
      return false;
    }
  } else {
    // Nothing to compile: inside an expression that leaves its node short of an argument.
    if (compileDepth_ > 1) {
      LogPrintf("CompileParam: a value of type %s cannot be compiled", lua_typename(L, type));
      statementFailed_ = true;
    }
    *width = 0;
    valueWidths_.push_back(0);
    return true;
  }
  // The entry follows its arguments' entries, so at run time the arguments are evaluated before
  // the function that takes them.
  compileBuffer_.push_back(std::move(entry));
  valueWidths_.push_back(uint8_t(valueWidth));
  return true;
}
