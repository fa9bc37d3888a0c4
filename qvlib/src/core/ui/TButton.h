// Push, toggle and radio buttons: a layered window with one image layer per interaction state,
// click and rollover sounds, an optional hit mask, and a command that posts kButtonPress, may close
// its dialog and may run a script function.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/TModalWindow.h"

class TLuaFunction;
class TSound;
class TTexture;

class TButton : public TLayeredWindow {
 public:
  enum : int { kPush = 0, kToggle = 1, kRadio = 2 };
  enum : int { kNormal = 0, kPressed = 1, kRollover = 2, kClicked = 3 };
  // SetFlags bits.
  enum : int { kBeginGroup = 1, kSendToParent = 2, kClose = 4, kDefault = 8, kCancel = 16 };

  class Action {
   public:
    virtual ~Action() = default;
    virtual void Execute(TButton* button) = 0;
  };

  // Runs a script function through the window script; owns the function handle.
  class LuaAction : public Action {
   public:
    explicit LuaAction(TLuaFunction* function) : function_(function) {}
    ~LuaAction() override;
    void Execute(TButton* button) override;
    TLuaFunction* GetFunction() const { return function_; }

   private:
    TLuaFunction* function_;
  };

  TButton();
  ~TButton() override;

  const char* GetClassName() const override;
  bool IsKindOf(TClassId id) const override;
  bool OnAttached() override;
  void Init(const TWindowStyle& style) override;
  void PostCreate(const TWindowStyle& style) override;
  bool OnMouseDown(const TPoint& p) override;
  bool OnMouseUp(const TPoint& p) override;
  bool OnMouseMove(const TPoint& p) override;
  bool OnMouseLeave() override;
  // True when the button's modal window is still on top afterwards.
  virtual bool Click();
  virtual void ShowState(int state, int previous);
  virtual void SetState(int state);

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }
  static TButton* Cast(TWindow* w) { return w && w->IsKindOf(ClassId()) ? static_cast<TButton*>(w) : nullptr; }

  void SetType(int type) { type_ = type; }
  int GetType() const { return type_; }
  int GetState() const { return state_; }
  // Bits are only ever set.
  void SetFlags(int bits);
  bool IsOn() const { return on_; }
  bool IsDefault() const { return default_; }
  bool IsCancel() const { return cancel_; }
  bool IsClose() const { return close_; }
  bool GetSendToParent() const { return sendToParent_; }
  void SetToggleState(bool on);
  void Toggle();
  // Takes ownership; deletes the previous action.
  void SetAction(Action* action);
  Action* GetAction() const { return action_; }
  // Slot 1 click, slot 2 rollover.
  void SetSound(int slot, const str& name);
  std::shared_ptr<TSound> GetSound(int slot) const;
  void LoadMask(const std::shared_ptr<TTexture>& texture);
  // True when the button left the window tree during the command.
  bool DoCommand();
  // Hit test in window-local pixels; a miss also resets the button through OnMouseLeave.
  bool IsMouseOutside(const TPoint& p);
  // The text of the descendant text window named "label"; nothing (or "") without one.
  void SetLabel(const str& text);
  str GetLabel() const;

 private:
  int type_ = kPush;
  int state_ = kNormal;
  bool sendToParent_ = false;
  bool on_ = false;
  bool close_ = false;
  bool default_ = false;
  bool cancel_ = false;
  Action* action_ = nullptr;
  std::array<std::shared_ptr<TSound>, 3> sounds_;
  std::vector<uint32_t> mask_;  // ARGB, row after row
  int maskWidth_ = 0;
  int maskHeight_ = 0;
};

// Switches off the other buttons of a radio button's group: pass 0 finds the group start before
// the button, pass 1 walks from it to the next group start.
class TRadioButtonSpider : public TWindowSpider {
 public:
  explicit TRadioButtonSpider(TButton* button) : button(button) {}
  bool Process(TWindow* w) override;

  int pass = 0;
  bool found = false;
  TWindow* groupStart = nullptr;
  TButton* button;
};
