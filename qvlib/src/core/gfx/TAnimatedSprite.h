// A sprite whose texture is an animated texture and whose animation is played by a script: each
// animated sprite owns a script state of its own, loaded with the built-in animation library
// ("ganimationscript") and the animation file's script, and plays the animation as a coroutine
// that the platform task list resumes on a timer.
//
// Lifetime: scripts and coroutines taken out of play are retired, and retired ones are deleted
// only when no resume of any animated sprite is running and the task list has let go of them, so
// a script may stop, restart or remove its own sprite (even drop its last reference) from inside
// its own call.
#pragma once
#include <memory>
#include <span>

#include "base/str.h"
#include "gfx/TSprite.h"
#include "lua.h"

class TAnimatedTexture;
class TScript;
class TSpriteScript;
class TSpriteCoroutine;

// The record the script globals are bound to. It outlives the sprite while a script of the
// sprite lives, so a native called after the sprite died finds sprite null and does nothing.
struct TAnimatedSpriteState {
  class TAnimatedSprite* sprite = nullptr;
  int currentFrame = 0;  // -1: no frame
  std::shared_ptr<TAnimatedTexture> anim;
  TSpriteScript* script = nullptr;
  TSpriteCoroutine* coroutine = nullptr;

  // The script globals (see Register).
  void SetCurrentFrame(int frame);
  int WaitLuaNextFrame(lua_State* L);
  void Die();
  void Pause(bool pause, int depth);
  bool IsPlaying(int depth);
  bool Load(str name, str image, str mask);
  str GetScript();
  void SetAlpha(float alpha);
  void SetLayer(int layer);
  void RemoveSprite();
  int Random(lua_State* L);
  // Makes the eleven functions globals of L, bound to this record.
  void Register(lua_State* L);
};

class TAnimatedSprite : public TSprite {
 public:
  static std::shared_ptr<TAnimatedSprite> Create(int layer);
  ~TAnimatedSprite() override;

  const char* GetClassName() const override { return "TAnimatedSprite"; }
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TSprite::IsKindOf(id); }
  static TClassId ClassId();

  void Draw(const TRenderState& parent, int depth) override;
  void GetScreenRect(TRect& out, const TRenderState& parent, int depth) override;
  bool HitTest(const TVec2& pt, const TRenderState& parent, int alphaThreshold, int depth) override;
  void SetTexture(std::shared_ptr<TTexture> texture) override;

  // Starts the named global function as the sprite's coroutine (ending the one before); the
  // script state is set up first when there is none. Nothing without an animated texture.
  void Play(const str& function);
  void Stop();
  // Stop, and the script state goes too: the next Play starts afresh.
  void Die();
  // pause stops the coroutine's timer; resume runs it again 1 ms from now. depth as for Draw,
  // over the animated children.
  void Pause(bool pause, int depth);
  bool IsPlaying(int depth);
  void InitScript();
  // The running coroutine's host, or the sprite's script (set up when missing).
  TScript* GetActiveScript();

  int GetCurrentFrame() const { return state_->currentFrame; }
  void SetCurrentFrame(int frame) { state_->SetCurrentFrame(frame); }
  std::shared_ptr<TAnimatedTexture> GetAnim() const { return state_->anim; }
  TAnimatedSpriteState& GetAnimState() { return *state_; }

 private:
  explicit TAnimatedSprite(int layer);
  void StartCoroutine();

  std::shared_ptr<TAnimatedSpriteState> state_;
};

// The compiled animation library.
std::span<const uint8_t> GetAnimationScriptChunk();
