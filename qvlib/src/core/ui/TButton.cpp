/*
 * Runs a button as a state machine driven by mouse events: a move goes from normal to rollover, a
 * press goes to pressed, and a release inside calls Click, which runs the command and then toggles
 * or selects the button. State changes pass through SetState and ShowState, which pick the visible
 * layer and play sounds. The window manager tracks the mouse for the button from its first
 * non-normal state until OnMouseLeave resets it. Init reads the style in a set order, because
 * radio switching depends on flags that must already be set.
 */
#include "ui/TButton.h"

#include <algorithm>

#include "gfx/TTexture.h"
#include "lua.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TMessage.h"
#include "sound/TSound.h"
#include "ui/TImage.h"
#include "ui/TText.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "ui/TWindowStyle.h"

namespace {
// Only its address matters: it is the class identity that ClassId returns.
char gButtonTag;

constexpr int kCloseWindow = 1;
constexpr int kButtonPress = 3;
constexpr int kCommandOnly = 8;

// GetButtonName() answers the name captured in its upvalue.
int ButtonNameClosure(lua_State* L) {
  lua_pushvalue(L, lua_upvalueindex(1));
  return 1;
}

void PlayOnce(const std::shared_ptr<TSound>& sound) {
  if (sound) sound->Play(false);
}
}  // namespace

// ---- actions ----

TButton::LuaAction::~LuaAction() { delete function_; }

void TButton::LuaAction::Execute(TButton* button) {
  TWindowManager* wm = GetWindowManager();
  if (!wm) return;
  // The message carries the button name after the LuaAction: prefix and is handed to the window
  // script together with the function.
  auto* message = new TMessage(kCommandOnly, str("LuaAction:") + button->GetName(), nullptr);
  if (TWindowScript* script = wm->GetScript()) {
    // Set directly rather than built as source: any name, "]]" included, comes back intact.
    lua_State* L = script->GetState();
    lua_pushstring(L, button->GetName().CStr());
    lua_pushcclosure(L, &ButtonNameClosure, 1);
    // Registered before forwarding, so the function can call GetButtonName to learn which button
    // ran it.
    lua_setglobal(L, "GetButtonName");
  }
  wm->ForwardToScript(message, function_);
}

// ---- TButton ----

TButton::TButton() : TLayeredWindow(4) {}

TButton::~TButton() {
  // Untracks the mouse if the button is in a non-normal state, before its action is freed.
  OnMouseLeave();
  delete action_;
}

const char* TButton::GetClassName() const { return "TButton"; }
bool TButton::IsKindOf(TClassId id) const {
  return id == ClassId() || id == TLayeredWindow::ClassId() || id == TWindow::ClassId();
}
TClassId TButton::ClassId() { return &gButtonTag; }
TWindow* TButton::Creator() { return new TButton(); }

bool TButton::OnAttached() {
  SetState(kNormal);
  return true;
}

void TButton::PostCreate(const TWindowStyle& style) {
  TWindow::PostCreate(style);
  SetState(kNormal);
}

void TButton::SetFlags(int bits) {
  // The group start lives in the window's own flag word so that any window can end a group.
  if (bits & kBeginGroup) AddFixedFlags(kWindowGroupStart);
  if (bits & kSendToParent) sendToParent_ = true;
  if (bits & kClose) close_ = true;
  if (bits & kDefault) default_ = true;
  if (bits & kCancel) cancel_ = true;
}

void TButton::SetAction(Action* action) {
  if (action == action_) return;
  delete action_;
  action_ = action;
}

void TButton::SetSound(int slot, const str& name) {
  if (slot < 1 || slot > 2) return;
  // Sounds are shared through TSound::Get; a slot out of range is ignored.
  sounds_[static_cast<size_t>(slot)] = TSound::Get(name, true, 0);
}

std::shared_ptr<TSound> TButton::GetSound(int slot) const {
  return slot >= 0 && slot < 3 ? sounds_[static_cast<size_t>(slot)] : nullptr;
}

void TButton::LoadMask(const std::shared_ptr<TTexture>& texture) {
  uint32_t* pixels = nullptr;
  int pitch = 0;
  // A texture that cannot be locked leaves any earlier mask in place.
  if (!texture || !texture->Lock(&pixels, &pitch) || !pixels) return;
  const int w = texture->GetWidth();
  const int h = texture->GetHeight();
  mask_.assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  // Pitch counts pixels here because it scales a uint32_t pointer; rows are repacked so the mask
  // has no padding between them.
  for (int y = 0; y < h; ++y)
    std::copy_n(pixels + static_cast<size_t>(y) * static_cast<size_t>(pitch), w,
                mask_.begin() + static_cast<std::ptrdiff_t>(y) * w);
  maskWidth_ = w;
  maskHeight_ = h;
  texture->Unlock();
}

void TButton::Init(const TWindowStyle& style) {
  TWindow::Init(style);
  const str sound = style.GetString("sound", "");
  const str rollover = style.GetString("rolloversound", "");
  const str mask = style.GetString("mask", "");
  const int type = style.GetInt("type", 0);
  const float scale = static_cast<float>(style.GetNumber("scale", 1.0));
  int bits = 0;
  if (style.GetBool("sendToParent", false)) bits |= kSendToParent;
  if (style.GetBool("beginGroup", false)) bits |= kBeginGroup;
  if (style.GetBool("close", false)) bits |= kClose;
  if (style.GetBool("default", false)) bits |= kDefault;
  if (style.GetBool("cancel", false)) bits |= kCancel;
  const bool on = style.GetBool("on", false);

  SetType(type);
  // The group start must be known before an initially-on radio button switches its group off.
  SetFlags(bits);
  if (on) SetToggleState(true);
  if (!sound.IsEmpty()) SetSound(1, sound);
  if (!rollover.IsEmpty()) SetSound(2, rollover);
  if (!mask.IsEmpty()) LoadMask(TTexture::Get(mask, 0));

  if (TLuaTable* graphics = style.GetTable("graphics")) {
    if (graphics->IsTable()) {
      const bool hflip = style.GetBool("hflip", false);
      const bool vflip = style.GetBool("vflip", false);
      const bool rotate = style.GetBool("rotate", false);
      // Push buttons have normal, pressed and rollover layers; toggle and radio buttons have off,
      // on, off-rollover and on-rollover layers.
      const int layers = type == kPush ? 3 : 4;
      TImage* last = nullptr;
      for (int i = 0; i < layers; ++i) {
        const str name = graphics->GetString(static_cast<double>(i + 1), "");
        if (!name.IsEmpty()) {
          auto* image = new TImage(true);
          image->SetTexture(TTexture::Get(name, 0), scale);
          image->SetName(str::Format("image%d", i));
          image->SetDrawFlags((hflip ? 1 : 0) | (vflip ? 2 : 0));
          image->SetRotate(rotate);
          last = image;
        }
        // Layer i is selected before the add, so the image, possibly the previous one again, goes
        // into that layer.
        SelectLayer(i);
        // An empty entry shows the nearest earlier image again.
        if (last) AddChild(last, true);
      }
      FitToChildren();
    }
    delete graphics;
  }
  if (TLuaFunction* command = style.GetFunction("command")) SetAction(new LuaAction(command));
  SelectLayer(kAllLayers);
}

void TButton::SetState(int state) {
  const int previous = state_;
  // Only the low three bits are kept, so values 0 to 7 pass.
  state_ = state & 7;
  ShowState(state_, previous);
}

void TButton::ShowState(int state, int previous) {
  // Plays a state's sound only on a real change into normal or rollover, never when pressing or
  // right after a click, and only while visible; SetSound never fills slot 0.
  if (state != previous && state != kPressed && previous != kClicked && state >= 0 && state < 3 &&
      HasFlag(kWindowVisible))
    PlayOnce(sounds_[static_cast<size_t>(state)]);
  if (type_ == kPush) {
    if (state >= 0 && state < 3) SelectLayer(state);
  } else if (type_ == kToggle || type_ == kRadio) {
    switch (state) {
      case kNormal: SelectLayer(on_ ? 1 : 0); break;
      // Pressing shows the layer of the opposite on state, previewing the toggle.
      case kPressed: SelectLayer(on_ ? 0 : 1); break;
      case kRollover: SelectLayer(on_ ? 3 : 2); break;
      default: break;
    }
  }
}

void TButton::Toggle() {
  on_ = !on_;
  SetState(state_);
}

bool TRadioButtonSpider::Process(TWindow* w) {
  if (pass == 0) {
    // Remembers the last group start seen before the button; returning false at the button ends
    // the first walk.
    if (w->HasFlag(kWindowGroupStart)) groupStart = w;
    return w != button;
  }
  // Checked before groupStart is matched, so the group's own start does not end the walk; with no
  // group start before the button, groupStart stays null and nothing is switched off.
  if (found && w->HasFlag(kWindowGroupStart)) return false;
  if (w == groupStart) found = true;
  if (found && w != button)
    if (TButton* other = TButton::Cast(w)) other->SetToggleState(false);
  return true;
}

void TButton::SetToggleState(bool on) {
  // Only a radio button being switched on clears its group; switching off, or any other type, only
  // sets the flag.
  if (type_ == kRadio && on && GetParent()) {
    TRadioButtonSpider spider(this);
    GetParent()->ForEachChild(spider, true);
    spider.pass = 1;
    GetParent()->ForEachChild(spider, true);
  }
  on_ = on;
  SetState(state_);
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
}

bool TButton::IsMouseOutside(const TPoint& p) {
  const int w = GetWidth();
  const int h = GetHeight();
  if (p.x < 0 || p.y < 0 || p.x >= w || p.y >= h) {
    OnMouseLeave();
    return true;
  }
  if (mask_.empty() || maskWidth_ <= 0 || maskHeight_ <= 0) return false;
  // Scales window pixels to mask pixels: on a 100-pixel-wide button with a 50-pixel mask, x 99
  // maps to 49.
  const int mx = static_cast<int>(static_cast<float>(p.x) * (static_cast<float>(maskWidth_) / static_cast<float>(w)));
  const int my = static_cast<int>(static_cast<float>(p.y) * (static_cast<float>(maskHeight_) / static_cast<float>(h)));
  if (mx >= maskWidth_ || my >= maskHeight_) {
    OnMouseLeave();
    return true;
  }
  // A light shape on black: any of red, green, blue at 20 or more is inside; alpha is ignored.
  const uint32_t px = mask_[static_cast<size_t>(my) * static_cast<size_t>(maskWidth_) + static_cast<size_t>(mx)];
  if (((px >> 16) & 0xFF) >= 20 || ((px >> 8) & 0xFF) >= 20 || (px & 0xFF) >= 20) return false;
  OnMouseLeave();
  return true;
}

bool TButton::OnMouseMove(const TPoint& p) {
  if (IsMouseOutside(p)) return false;
  if (state_ == kNormal) {
    SetState(kRollover);
    if (TWindowManager* wm = GetWindowManager()) wm->TrackMouse(this);
  }
  return true;
}

bool TButton::OnMouseDown(const TPoint& p) {
  // Tracking starts only from normal, because a button in rollover is already tracked.
  if (state_ == kNormal)
    if (TWindowManager* wm = GetWindowManager()) wm->TrackMouse(this);
  SetState(kPressed);
  // Checked after pressing, so a press on a masked-out pixel resets the button at once.
  IsMouseOutside(p);
  return true;
}

bool TButton::OnMouseUp(const TPoint& p) {
  // A release that finds the button normal (never pressed here, or already reset) or outside does
  // nothing more.
  if (state_ == kNormal || IsMouseOutside(p)) return true;
  // Click returning false means its modal is no longer on top or the command removed the button;
  // either way the button was already reset.
  if (state_ == kPressed && !Click()) return true;
  if (IsVisible())
    SetState(kRollover);
  else
    OnMouseLeave();
  return true;
}

bool TButton::OnMouseLeave() {
  if (state_ != kNormal)
    if (TWindowManager* wm = GetWindowManager()) wm->UntrackMouse(this);
  SetState(kNormal);
  return true;
}

bool TButton::Click() {
  // kClicked is outside 0..2, so this class neither plays a sound nor changes layer here; an
  // override of ShowState still sees the click.
  ShowState(kClicked, kPressed);
  if (IsVisible()) PlayOnce(sounds_[1]);
  // When the command took the button out of the tree, the toggle step is skipped.
  if (!DoCommand()) {
    if (type_ == kRadio)
      SetToggleState(true);
    else if (type_ == kToggle)
      Toggle();
    TWindowManager* wm = GetWindowManager();
    // The button stays in rollover only while its modal is still the top one.
    if (wm && wm->GetTopModal() == GetParentModal()) return true;
  }
  // Safe after a command that removed the button: deletion waits for the next event.
  OnMouseLeave();
  return false;
}

bool TButton::DoCommand() {
  TWindowManager* wm = GetWindowManager();
  if (!wm) return false;
  if (close_) {
    if (TModalWindow* modal = GetParentModal()) {
      // Closing posts kCloseWindow for the enclosing modal and sets the script global gReturnValue
      // to the button name.
      wm->PostMessage(new TMessage(kCloseWindow, modal->GetIdString(), nullptr));
      if (TWindowScript* script = wm->GetScript()) script->SetGlobal("gReturnValue", GetName());
    }
  }
  TWindow* target = GetParent();
  // With sendToParent the message targets the parent of the top modal, or no window when no modal
  // is open.
  if (sendToParent_) target = wm->GetTopModal() ? wm->GetTopModal()->GetParent() : nullptr;
  auto* message = new TMessage(kButtonPress, GetName(), target);
  if (!action_) {
    wm->PostMessage(message);
    return false;
  }
  action_->Execute(this);
  TWindow* root = wm->GetRootWindow();
  // An action that left the button in the tree is treated like no action: the press message is
  // still posted.
  if (root && IsDescendantOf(root)) {
    wm->PostMessage(message);
    return false;
  }
  // Once the button has left the tree, only a sendToParent message is posted, since its target was
  // not taken from the button.
  if (sendToParent_)
    wm->PostMessage(message);
  else
    delete message;
  return true;
}

void TButton::SetLabel(const str& text) {
  if (TText* label = TText::Cast(FindChild("label", -1))) label->SetText(text);
}

str TButton::GetLabel() const {
  // FindChild is non-const, hence the cast; the label is only read.
  const TText* label = TText::Cast(const_cast<TButton*>(this)->FindChild("label", -1));
  return label ? label->GetText() : str();
}
