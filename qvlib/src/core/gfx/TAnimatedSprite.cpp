/*
 * Runs an animated sprite's Lua script. A shared state record points to one TSpriteScript, the
 * script state kept in the platform task list, and to at most one TSpriteCoroutine, a timed task
 * that resumes a thread of that script. Replaced or stopped scripts and coroutines are retired
 * instead of deleted: they are taken off the task list and queued. DeleteRetired frees them once
 * no resume is running, so a script that kills its own sprite or coroutine never returns into
 * freed objects. Play creates the script on demand, starts a fresh coroutine and resumes the named
 * global on it.
 */
#include "gfx/TAnimatedSprite.h"

#include <algorithm>
#include <set>
#include <vector>

#include "app/TPlatform.h"
#include "base/log.h"
#include "gfx/TAnimatedTexture.h"
#include "lauxlib.h"
#include "scripting/TScript.h"

namespace {

// Only the address matters: ClassId returns it as this class's identity.
const char kAnimatedSpriteTag = 0;

// Resumes of animated-sprite scripts under way (nested ones included).
int gRunningResumes = 0;

// Counts a resume for its lifetime. While any are counted, DeleteRetired frees nothing.
struct ResumeScope {
  ResumeScope() { ++gRunningResumes; }
  ~ResumeScope() { --gRunningResumes; }
  ResumeScope(const ResumeScope&) = delete;
  ResumeScope& operator=(const ResumeScope&) = delete;
};

TTaskList* PlatformTasks() {
  TPlatform* p = TPlatform::Get();
  return p ? p->GetTaskList() : nullptr;
}

// Retired scripts and coroutines, oldest first: a coroutine always before the script it runs in.
std::vector<std::unique_ptr<TTask>>& Retired() {
  static std::vector<std::unique_ptr<TTask>> retired;
  return retired;
}

// Deletes what no running resume and no task-list walk can still reach, in order.
void DeleteRetired() {
  if (gRunningResumes > 0) return;
  auto& retired = Retired();
  TTaskList* tasks = PlatformTasks();
  // Frees only the leading run of entries that are no longer in the task list. For example, with
  // [coroutine, script] where the coroutine is still listed, nothing is freed, and the script
  // waits behind its coroutine.
  size_t n = 0;
  while (n < retired.size() && !(tasks && tasks->Contains(retired[n].get()))) ++n;
  // Taken out first: deleting a script can retire nothing, but keep the list consistent anyway.
  std::vector<std::unique_ptr<TTask>> doomed(std::make_move_iterator(retired.begin()),
                                             std::make_move_iterator(retired.begin() + std::ptrdiff_t(n)));
  retired.erase(retired.begin(), retired.begin() + std::ptrdiff_t(n));
  doomed.clear();
}

// Takes ownership and removes the task from the list first, so the list stops running it while it
// waits.
void Retire(TTask* task) {
  if (!task) return;
  if (TTaskList* tasks = PlatformTasks()) tasks->Remove(task);
  Retired().emplace_back(task);
}

}  // namespace

// The sprite's own script state. Its coroutines' threads live in its state, so when it goes
// (the task list may delete it at shutdown) it ends them first.
class TSpriteScript : public TScript {
 public:
  explicit TSpriteScript(std::shared_ptr<TAnimatedSpriteState> state) : state_(std::move(state)) {}
  ~TSpriteScript() override;
  bool Animate() override {
    ResumeScope scope;
    return TScript::Animate();
  }
  // The coroutines whose threads belong to this script; its destructor drops their threads before
  // the state goes.
  std::set<TSpriteCoroutine*> coroutines;

 private:
  std::shared_ptr<TAnimatedSpriteState> state_;
};

// The timed task that resumes one coroutine of the sprite's script; it owns the coroutine's host.
class TSpriteCoroutine : public TAnimTask {
 public:
  TSpriteCoroutine(TSpriteScript* script, std::shared_ptr<TAnimatedSpriteState> state)
      : TAnimTask(nullptr), script_(script), thread_(script->NewThread()), state_(std::move(state)) {
    // The coroutine is constructed stopped; WaitLuaNextFrame or Pause(false) schedules it.
    Stop();
    script_->coroutines.insert(this);
  }
  ~TSpriteCoroutine() override {
    // The pointer is cleared only if it still names this coroutine, because a newer coroutine may
    // have replaced it.
    if (state_->coroutine == this) state_->coroutine = nullptr;
    DropThread();
  }
  // Repeat calls are harmless: once script_ and thread_ are null, nothing more is done.
  void DropThread() {
    if (script_) script_->coroutines.erase(this);
    script_ = nullptr;
    delete thread_;
    thread_ = nullptr;
  }
  bool Animate() override {
    // Once its script has dropped the thread, the task only stops itself.
    if (!thread_) {
      Stop();
      return true;
    }
    {
      ResumeScope scope;
      // A resume that fails or runs to its end, rather than yielding, stops the task.
      if (thread_->Resume(0) != 0 || !thread_->IsYielded()) Stop();
    }
    // This runs after the scope closes, so the count may be zero and retired tasks can be freed.
    DeleteRetired();
    return true;
  }
  TScript* GetThread() const { return thread_; }

 private:
  TSpriteScript* script_;
  TScript* thread_;
  std::shared_ptr<TAnimatedSpriteState> state_;
};

TSpriteScript::~TSpriteScript() {
  if (state_->script == this) state_->script = nullptr;
  // Iterates a copy, because DropThread erases from coroutines.
  const std::set<TSpriteCoroutine*> live = coroutines;
  for (TSpriteCoroutine* c : live) c->DropThread();
}

TClassId TAnimatedSprite::ClassId() { return &kAnimatedSpriteTag; }

TAnimatedSprite::TAnimatedSprite(int layer) : TSprite(layer), state_(std::make_shared<TAnimatedSpriteState>()) {
  state_->sprite = this;
}

std::shared_ptr<TAnimatedSprite> TAnimatedSprite::Create(int layer) {
  return std::shared_ptr<TAnimatedSprite>(new TAnimatedSprite(layer));
}

// Retires the script and the coroutine, and clears the back pointer so that the script functions
// stop reaching this sprite. Retired tasks are freed here unless a resume is running.
TAnimatedSprite::~TAnimatedSprite() {
  Die();
  Die();
  state_->sprite = nullptr;
  DeleteRetired();
}

void TAnimatedSprite::SetTexture(std::shared_ptr<TTexture> texture) {
  state_->anim = CastToAnimatedTexture(texture);
  TSprite::SetTexture(std::move(texture));
}

void TAnimatedSprite::Draw(const TRenderState& parent, int depth) {
  // The texture holds one current frame, so this sprite's frame is applied before each draw, hit
  // test and rect query.
  if (state_->anim) state_->anim->SetFrame(state_->currentFrame);
  TSprite::Draw(parent, depth);
}

bool TAnimatedSprite::HitTest(const TVec2& pt, const TRenderState& parent, int alphaThreshold, int depth) {
  if (state_->anim) state_->anim->SetFrame(state_->currentFrame);
  return TSprite::HitTest(pt, parent, alphaThreshold, depth);
}

void TAnimatedSprite::GetScreenRect(TRect& out, const TRenderState& parent, int depth) {
  TRenderState& s = GetState();
  const std::shared_ptr<TAnimatedTexture>& anim = state_->anim;
  // The anchor is derived from the frame only when none was set. A flip mirrors it: in a frame 40
  // wide, anchor x 10 with FlipX gives 30. The flag is cleared afterwards, so the next call
  // recomputes the anchor for the frame current then.
  const bool anchorFromFrame = anim && !(s.flags & TRenderState::kAnchorSet);
  if (anchorFromFrame) {
    const int frame = state_->currentFrame;
    const TRect r = anim->GetFrameRect(frame);
    TVec2 a = anim->GetFrameAnchor(frame);
    if (s.flags & TRenderState::kFlipX) a.x = float(r.Width()) - a.x;
    if (s.flags & TRenderState::kFlipY) a.y = float(r.Height()) - a.y;
    s.anchor = a;
    s.flags |= TRenderState::kAnchorSet;
  }
  if (anim) anim->SetFrame(state_->currentFrame);
  TSprite::GetScreenRect(out, parent, depth);
  if (anchorFromFrame) s.flags &= ~TRenderState::kAnchorSet;
}

void TAnimatedSprite::InitScript() {
  Stop();
  DeleteRetired();
  // The old script may still be running a resume, so it is retired rather than deleted.
  if (state_->script) {
    state_->script->Stop();
    Retire(state_->script);
    state_->script = nullptr;
  }
  TSpriteScript* script = new TSpriteScript(state_);
  state_->script = script;
  if (TTaskList* tasks = PlatformTasks()) tasks->Add(script);

  lua_State* L = script->GetState();
  const std::span<const uint8_t> chunk = GetAnimationScriptChunk();
  // The library chunk may leave values on the stack; the stack is put back to its old top either
  // way.
  const int top = lua_gettop(L);
  if (lua_dobuffer(L, reinterpret_cast<const char*>(chunk.data()), chunk.size(), "ganimationscript") != 0)
    LogPrintf("TAnimatedSprite::InitScript: the animation library failed to run");
  lua_settop(L, top);
  state_->Register(L);

  if (state_->anim) {
    const char* dir = state_->anim->GetDirectory().CStr();
    // Lets the animation's scripts be found beside it. For example, the directory "anims/" adds
    // "anims/?" and "anims/?.lua".
    TScript::SetSearchPath(str::Format("?;?.lua;scripts/?;scripts/?.lua;%s?;%s?.lua", dir, dir));
    // Hold the text: the script may load another animation while it runs.
    const std::shared_ptr<TAnimatedTexture> anim = state_->anim;
    ResumeScope scope;
    script->DoLuaString(anim->GetScript());
  }
}

void TAnimatedSprite::StartCoroutine() {
  Stop();
  if (!state_->script) return;
  // The new coroutine runs a thread of the current script.
  auto* coroutine = new TSpriteCoroutine(state_->script, state_);
  state_->coroutine = coroutine;
  if (TTaskList* tasks = PlatformTasks()) tasks->Add(coroutine);
}

void TAnimatedSprite::Play(const str& function) {
  // The animation may remove this sprite's last reference while it runs.
  const std::shared_ptr<TSprite> self = weak_from_this().lock();
  const std::shared_ptr<TAnimatedSpriteState> state = state_;
  if (!state->script) {
    if (!state->anim) return;
    InitScript();
    // The animation's own script may have ended the sprite or its state already.
    if (!state->script || !state->sprite) return;
  }
  StartCoroutine();
  // With no function name, the coroutine is created but not resumed.
  if (function.IsEmpty() || !state->coroutine) return;
  TScript* thread = state->coroutine->GetThread();
  lua_State* L = thread->GetState();
  lua_getglobal(L, function.CStr());
  int status;
  {
    ResumeScope scope;
    // Resuming with the global on the stack starts that function on the coroutine's thread. An
    // error leaves its message on the stack, which is logged and popped.
    status = lua_resume(L, 0);
  }
  if (status != 0) {
    const char* message = lua_tostring(L, -1);
    LogPrintf("TAnimatedSprite::Play: lua_resume error: %s", message ? message : "(null)");
    lua_pop(L, 1);
  }
  DeleteRetired();
}

void TAnimatedSprite::Stop() {
  TSpriteCoroutine* coroutine = state_->coroutine;
  if (!coroutine) {
    DeleteRetired();
    return;
  }
  if (state_->script && coroutine->GetThread()) {
    // The script's main thread takes the coroutine's globals as its own.
    lua_State* M = state_->script->GetState();
    lua_State* C = coroutine->GetThread()->GetState();
    const int top = lua_gettop(M);
    // Hands the coroutine's _G to setfenv(0, ...) on the main thread through a temporary global
    // named _tempGlobalEnv, which is removed afterwards. The stack checks make sure there is room
    // for the values pushed here.
    if (lua_checkstack(C, 2) && lua_checkstack(M, 4)) {
      lua_pushstring(M, "_tempGlobalEnv");
      lua_pushstring(C, "_G");
      lua_gettable(C, LUA_GLOBALSINDEX);
      lua_xmove(C, M, 1);
      lua_settable(M, LUA_GLOBALSINDEX);
      lua_getglobal(M, "setfenv");
      if (lua_isfunction(M, -1)) {
        lua_pushnumber(M, 0);
        lua_getglobal(M, "_tempGlobalEnv");
        lua_pcall(M, 2, 0, 0);
      }
      lua_settop(M, top);
      lua_pushstring(M, "_tempGlobalEnv");
      lua_pushnil(M);
      lua_settable(M, LUA_GLOBALSINDEX);
    }
    lua_settop(M, top);
  }
  coroutine->Stop();
  state_->coroutine = nullptr;
  // Retired rather than deleted, because Stop may be called from inside the coroutine's own
  // resume.
  Retire(coroutine);
  DeleteRetired();
}

void TAnimatedSprite::Die() {
  Stop();
  // The script is retired after its coroutine, keeping the coroutine-before-script order that
  // DeleteRetired relies on.
  if (TSpriteScript* script = state_->script) {
    script->Stop();
    state_->script = nullptr;
    Retire(script);
  }
  DeleteRetired();
}

void TAnimatedSprite::Pause(bool pause, int depth) {
  if (!state_->coroutine) return;
  if (state_->script) {
    if (pause)
      state_->coroutine->Stop();
    else
      state_->coroutine->Start(1, true, true, false);
  }
  // A negative depth never reaches zero, so it covers the whole subtree; depth 1 covers the direct
  // children only.
  if (depth == 0) return;
  const std::vector<std::shared_ptr<TSprite>> children = GetChildren();
  for (const auto& child : children)
    if (child->IsKindOf(ClassId())) static_cast<TAnimatedSprite*>(child.get())->Pause(pause, depth - 1);
}

bool TAnimatedSprite::IsPlaying(int depth) {
  // Playing means the current coroutine's thread is suspended in a yield.
  if (state_->coroutine && state_->coroutine->GetThread() && state_->coroutine->GetThread()->IsYielded()) return true;
  if (depth == 0) return false;
  for (const auto& child : GetChildren())
    if (child->IsKindOf(ClassId()) && static_cast<TAnimatedSprite*>(child.get())->IsPlaying(depth - 1)) return true;
  return false;
}

TScript* TAnimatedSprite::GetActiveScript() {
  // Prefers the running coroutine's thread; otherwise returns the main script, creating it if
  // needed.
  if (state_->coroutine && state_->coroutine->GetThread()) return state_->coroutine->GetThread();
  if (!state_->script) InitScript();
  return state_->script;
}

// ---- the coroutine's schedule, reached from the script functions ----

namespace animsprite {

// The coroutine task running on thread L, when it is the sprite's current one.
TAnimTask* CurrentCoroutineOn(TAnimatedSpriteState& s, lua_State* L) {
  // Matches only the thread of the sprite's current coroutine, not the main thread or a retired
  // coroutine's thread.
  if (s.coroutine && s.coroutine->GetThread() && s.coroutine->GetThread()->GetState() == L) return s.coroutine;
  return nullptr;
}

}  // namespace animsprite
