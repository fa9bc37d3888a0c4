#include "anim/BAnimSteps.h"

#include <unordered_map>

#include "app/TPlatform.h"
#include "gfx/TAnimatedSprite.h"
#include "lua.h"
#include "scripting/TScript.h"

void BAnimLuaCommand::Start() {
  BKeepAlive keep(this);
  if (script_) script_->DoLuaString(command_);
  NotifyDone();
}

bool BAnimMessageWaiter::Accept(int code) {
  if (code != code_) return false;
  BKeepAlive keep(this);
  Finish();
  return true;
}

void BAnimMessageWaiter::Finish() {
  active_ = false;
  NotifyDone();
}

void BAnimMessageWaiter::Cancel() {
  active_ = false;
  BAnimProcess::Cancel();
}

namespace {
// The script function reaches its step through a token, never a pointer: a script may keep the
// function after the step is gone.
std::unordered_map<uint64_t, BAnimSprite*>& Steps() {
  static std::unordered_map<uint64_t, BAnimSprite*> steps;
  return steps;
}
uint64_t gNextToken = 1;

// Lets go of a sprite once no script call is under way: the sprite's own script may be the one
// that reported the step done.
class DeferredSpriteRelease : public TTask {
 public:
  explicit DeferredSpriteRelease(std::shared_ptr<TAnimatedSprite> sprite) : sprite_(std::move(sprite)) {}
  bool DoTask() override { return false; }

 private:
  std::shared_ptr<TAnimatedSprite> sprite_;
};

lua_State* SpriteScriptState(TAnimatedSprite& sprite, bool setUp) {
  if (!setUp && !sprite.GetAnimState().script) return nullptr;
  TScript* script = sprite.GetActiveScript();
  return script ? script->GetState() : nullptr;
}
}  // namespace

BAnimSprite::BAnimSprite(std::shared_ptr<TAnimatedSprite> sprite, const str& name)
    : sprite_(std::move(sprite)), name_(name), token_(gNextToken++) {
  Steps()[token_] = this;
}

BAnimSprite::~BAnimSprite() {
  Steps().erase(token_);
  if (sprite_) {
    Unbind();
    ReleaseSprite();
  }
}

int BAnimSprite::DoneThunk(lua_State* L) {
  const auto token = static_cast<uint64_t>(lua_tonumber(L, lua_upvalueindex(1)));
  auto it = Steps().find(token);
  if (it != Steps().end()) it->second->Done();
  return 0;
}

void BAnimSprite::Bind() {
  lua_State* L = SpriteScriptState(*sprite_, true);
  if (!L) return;
  lua_pushnumber(L, static_cast<lua_Number>(token_));
  lua_pushcclosure(L, &BAnimSprite::DoneThunk, 1);
  // The registry keeps this step's function, so that "does the global still name this step" is an
  // identity test.
  lua_pushlightuserdata(L, this);
  lua_pushvalue(L, -2);
  lua_settable(L, LUA_REGISTRYINDEX);
  lua_setglobal(L, name_.CStr());
}

void BAnimSprite::Unbind() {
  lua_State* L = SpriteScriptState(*sprite_, false);
  if (!L) return;
  lua_getglobal(L, name_.CStr());
  lua_pushlightuserdata(L, this);
  lua_gettable(L, LUA_REGISTRYINDEX);
  const bool ours = !lua_isnil(L, -1) && lua_rawequal(L, -1, -2);
  lua_pop(L, 2);
  if (ours) {
    lua_pushnil(L);
    lua_setglobal(L, name_.CStr());
  }
  lua_pushlightuserdata(L, this);
  lua_pushnil(L);
  lua_settable(L, LUA_REGISTRYINDEX);
}

void BAnimSprite::ReleaseSprite() {
  std::shared_ptr<TAnimatedSprite> sprite = std::move(sprite_);
  if (!sprite) return;
  if (TPlatform* platform = TPlatform::Get()) platform->AddTask(new DeferredSpriteRelease(std::move(sprite)));
}

void BAnimSprite::Start() {
  BKeepAlive keep(this);
  if (!sprite_) return;
  Bind();
  sprite_->Play("DoAnim");
}

void BAnimSprite::Done() {
  BKeepAlive keep(this);
  if (sprite_) {
    Unbind();
    ReleaseSprite();
  }
  Finish();
}

void BAnimSprite::Finish() {
  BKeepAlive keep(this);
  if (sprite_) sprite_->Stop();
  NotifyDone();
}

void BAnimSprite::Cancel() {
  BKeepAlive keep(this);
  if (sprite_) sprite_->Stop();
  BAnimProcess::Cancel();
}
