// Non-visual steps of a sequence: a line of script, a wait for a message code, a hand-over to an
// owner, and an animated sprite's scripted animation.
#pragma once
#include <cstdint>
#include <memory>
#include <type_traits>

#include "anim/BAnimProcess.h"
#include "base/str.h"

class TScript;
class TAnimatedSprite;

// Runs a text of script and completes at once; script errors are the script host's to report and
// do not stop the sequence.
class BAnimLuaCommand : public BAnimProcess {
 public:
  BAnimLuaCommand(TScript* script, const str& command) : script_(script), command_(command) {}
  void Start() override;

 private:
  TScript* script_;  // not owned
  str command_;
};

class BAnimMessageWaiter : public BAnimProcess {
 public:
  explicit BAnimMessageWaiter(int code) : code_(code) {}
  void Start() override { active_ = true; }
  // Finishes on the waiter's code (also when not started); false for any other code.
  virtual bool Accept(int code);
  void Finish() override;
  void Cancel() override;
  bool IsActive() const { return active_; }
  int GetCode() const { return code_; }

 private:
  int code_;
  bool active_ = false;
};

// When reached, hands its argument to the owner's handler for N, then completes. The owner
// provides OnAnimNotify(std::integral_constant<int, N>, Arg).
template <int N, class Owner, class Arg>
class BAnimMessageNotifier : public BAnimProcess {
 public:
  BAnimMessageNotifier(Owner* owner, Arg argument) : owner_(owner), argument_(std::move(argument)) {}
  void Start() override {
    BKeepAlive keep(this);
    if (owner_) owner_->OnAnimNotify(std::integral_constant<int, N>{}, argument_);
    NotifyDone();
  }

 private:
  Owner* owner_;  // not owned
  Arg argument_;
};

// Plays the sprite's "DoAnim" and completes when the sprite's script calls the global of the
// step's name. The global is bound when the step starts and cleared only while it still names
// this step, so several steps can take turns on one sprite with one name.
class BAnimSprite : public BAnimProcess {
 public:
  BAnimSprite(std::shared_ptr<TAnimatedSprite> sprite, const str& name);
  void Start() override;
  void Finish() override;
  void Cancel() override;
  const std::shared_ptr<TAnimatedSprite>& GetSprite() const { return sprite_; }

 protected:
  ~BAnimSprite() override;

 private:
  static int DoneThunk(struct lua_State* L);
  void Done();
  void Bind();
  void Unbind();
  void ReleaseSprite();

  std::shared_ptr<TAnimatedSprite> sprite_;
  str name_;
  uint64_t token_;
};
