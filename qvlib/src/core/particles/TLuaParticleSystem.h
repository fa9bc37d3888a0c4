// A particle effect written in script. The effect allocates per-particle members and hands
// expressions over them to the compiler, which turns each statement into a stream of particle
// functions: the init stream runs once on every new particle, the anim stream on every live
// particle at every update. The script's own Update runs once per update, usually to spawn.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "assets/TAssetMap.h"
#include "base/TVec.h"
#include "base/str.h"
#include "lua.h"
#include "particles/TParticleFunction.h"

class TParticleCollection;
class TParticleRenderer;
class TScript;
class TScriptCode;

class TLuaParticleSystem {
 public:
  // A null renderer makes the system create and own a T2dParticleRenderer.
  explicit TLuaParticleSystem(TParticleRenderer* renderer = nullptr);
  virtual ~TLuaParticleSystem();
  TLuaParticleSystem(const TLuaParticleSystem&) = delete;
  TLuaParticleSystem& operator=(const TLuaParticleSystem&) = delete;

  // Runs an effect: a file when the text contains ".lua", else the text itself.
  virtual bool Load(const str& nameOrText);
  virtual void Update(int elapsedMs);
  void Reset();
  void Render(const TVec3& origin);
  // A named external parameter (not owned); its negative base.
  int RegisterParam(const str& name, TParticleFunction* fn);
  // Parameter number index, or null.
  TParticleFunction* GetParam(int index) const;

  TScript* GetScript() const { return script_; }
  TParticleCollection* GetCollection() const { return collection_; }
  TParticleRenderer* GetRenderer() const { return renderer_; }
  const TParticleStream& GetInitStream() const { return initStream_; }
  const TParticleStream& GetAnimStream() const { return animStream_; }
  const TParticleStream& GetCompileBuffer() const { return compileBuffer_; }
  const std::vector<uint8_t>& GetMemberWidths() const { return memberWidths_; }
  int GetFloatsPerParticle() const { return floatsPerParticle_; }
  float GetSpawnAccumulator() const { return spawnAccumulator_; }
  bool IsDone() const { return done_; }
  const str& GetFolder() const { return folder_; }
  unsigned GetUpdateId() const { return updateId_; }
  void SetAlpha(float alpha) { alpha_ = alpha; }

  // Spawns particles; fractions carry over to later calls.
  void CreateParticles(float count);
  // Reseeds the generator that all systems share (for repeatable runs); false while none exists.
  static bool SeedRandom(uint32_t seed);

 private:
  void RegisterGlobals();
  void RunChunk(const char* bytes, size_t size, const char* name);
  std::shared_ptr<TParticleFunction> CreateFunction(const str& name);
  void PushMember(lua_State* L, int base, int size);
  bool CompileValue(lua_State* L, int index, int* width);
  uint8_t CompileNodeWidths(const str& name, const TParticleFunction& function, int argCount, size_t firstArg);
  void ReleaseScript();
  bool UsesSharedState() const;

  // Script globals bound to this system.
  int LuaSetRendererOption(lua_State* L);
  int LuaSetNumParticles(lua_State* L);
  int LuaSetTexture(lua_State* L);
  int LuaCreateParticles(lua_State* L);
  int LuaAllocate(lua_State* L);
  int LuaCompileParam(lua_State* L);
  int LuaGetParticleMemberParts(lua_State* L);
  int LuaAccumulateInitStream(lua_State* L);
  int LuaAccumulateAnimStream(lua_State* L);
  int LuaDone(lua_State* L);

  bool ownsRenderer_ = false;
  TParticleRenderer* renderer_ = nullptr;
  TParticleCollection* collection_ = nullptr;
  TScript* script_ = nullptr;
  unsigned updateId_ = 0;
  std::shared_ptr<TScriptCode> scriptCode_;
  str folder_;
  std::unique_ptr<float[]> particleBlock_;
  int floatsPerParticle_ = 0;
  std::vector<uint8_t> memberWidths_;
  std::vector<TParticleFunction*> params_;
  TParticleStream initStream_, animStream_, compileBuffer_;
  float alpha_ = 1.0f;
  bool done_ = false;
  float spawnAccumulator_ = 0;
  // SetNumParticles fixed the record stride: no member may be added until the next Reset.
  bool layoutFixed_ = false;
  bool usesShared_ = false;
  bool hasUpdateId_ = false;  // updateId_ names an Update function in the shared state
  // The statement being compiled: where it began in compileBuffer and whether it must be dropped.
  int compileDepth_ = 0;
  size_t statementStart_ = 0;
  bool statementFailed_ = false;
  // The widths the values compiled so far will have when the stream runs, one per value, for
  // the node whose arguments they are; and the first width fault found in the statement.
  std::vector<uint8_t> valueWidths_;
  str widthClash_;
  // Textures of the effect, loaded on demand.
  TAssetMap textures_;
};

// The compiled bytes of the built-in library "particles.lua".
std::span<const uint8_t> GetParticleScriptChunk();
