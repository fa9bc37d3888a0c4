// The eleven functions an animated sprite's script state gets, bound to the sprite's state record.
// Each does nothing once the sprite is gone (its script may outlive it by one resume).
#include <cstdint>

#include "app/TPlatform.h"
#include "base/TRandom.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TAnimatedTexture.h"
#include "scripting/TLuaBinding.h"
#include "scripting/runtimestate.h"
#include "ui/TAnimTask.h"

namespace animsprite {
TAnimTask* CurrentCoroutineOn(TAnimatedSpriteState& s, lua_State* L);
}

namespace {

// Script numbers to 32-bit unsigned values through 64-bit integers, so negative and huge numbers
// wrap instead of being undefined.
uint32_t ToUInt32(double v) { return static_cast<uint32_t>(luadispatch::SaturatingCast<int64_t>(v)); }

uint32_t NextRandom() {
  if (TPlatform* p = TPlatform::Get()) return p->Random();
  static TRandom fallback;
  return fallback.NextUInt32();
}

}  // namespace

void TAnimatedSpriteState::SetCurrentFrame(int frame) {
  if (frame < -1) return;
  currentFrame = frame;
  if (anim && frame < anim->GetFrameCount()) anim->SetFrame(frame);
}

int TAnimatedSpriteState::WaitLuaNextFrame(lua_State* L) {
  if (TAnimTask* task = animsprite::CurrentCoroutineOn(*this, L)) {
    if (lua_gettop(L) == 1)
      task->Start(luadispatch::SaturatingCast<int>(lua_tonumber(L, 1)), true, true, false);
    else
      task->Stop();
  }
  if (!CanYieldFromNative(L)) return 0;
  return lua_yield(L, 0);
}

void TAnimatedSpriteState::Die() {
  if (sprite) sprite->Die();
}

void TAnimatedSpriteState::Pause(bool pause, int depth) {
  if (sprite) sprite->Pause(pause, depth);
}

bool TAnimatedSpriteState::IsPlaying(int depth) { return sprite && sprite->IsPlaying(depth); }

bool TAnimatedSpriteState::Load(str name, str image, str mask) {
  anim = TAnimatedTexture::Get(name, image, mask);
  return anim != nullptr;
}

str TAnimatedSpriteState::GetScript() { return anim ? anim->GetScript() : str(); }

void TAnimatedSpriteState::SetAlpha(float alpha) {
  if (sprite) sprite->SetOpacity(alpha);
}

void TAnimatedSpriteState::SetLayer(int layer) {
  if (sprite) sprite->SetLayer(layer);
}

void TAnimatedSpriteState::RemoveSprite() {
  if (!sprite || !sprite->GetParent()) return;
  // The parent may hold the last reference; the sprite then ends here, when this call returns,
  // and its retired scripts wait for the running resume to finish.
  const std::shared_ptr<TSprite> self = sprite->weak_from_this().lock();
  if (self) sprite->GetParent()->RemoveChild(self);
}

int TAnimatedSpriteState::Random(lua_State* L) {
  const uint32_t a = ToUInt32(lua_tonumber(L, 1));
  const uint32_t b = ToUInt32(lua_tonumber(L, 2));
  const uint32_t r = b == a ? a : a + NextRandom() % (b - a);
  lua_pushnumber(L, static_cast<int32_t>(r));
  return 1;
}

void TAnimatedSpriteState::Register(lua_State* L) {
  RegisterLuaFunction(L, "SetCurrentFrame", this, &TAnimatedSpriteState::SetCurrentFrame);
  RegisterLuaFunction(L, "WaitLuaNextFrame", this, &TAnimatedSpriteState::WaitLuaNextFrame);
  RegisterLuaFunction(L, "Die", this, &TAnimatedSpriteState::Die);
  RegisterLuaFunction(L, "Pause", this, &TAnimatedSpriteState::Pause);
  RegisterLuaFunction(L, "IsPlaying", this, &TAnimatedSpriteState::IsPlaying);
  RegisterLuaFunction(L, "Load", this, &TAnimatedSpriteState::Load);
  RegisterLuaFunction(L, "GetScript", this, &TAnimatedSpriteState::GetScript);
  RegisterLuaFunction(L, "SetAlpha", this, &TAnimatedSpriteState::SetAlpha);
  RegisterLuaFunction(L, "SetLayer", this, &TAnimatedSpriteState::SetLayer);
  RegisterLuaFunction(L, "RemoveSprite", this, &TAnimatedSpriteState::RemoveSprite);
  RegisterLuaFunction(L, "Random", this, &TAnimatedSpriteState::Random);
}
