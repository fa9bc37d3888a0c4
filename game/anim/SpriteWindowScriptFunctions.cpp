// The script face of the sprite window: RunAnimScript in the window manager's script, the other
// functions in the window's own script, each bound to the window.
#include "QMUserManager.h"
#include "anim/AnimOverBSpriteWindow.h"
#include "anim/BAnimBias.h"
#include "anim/BAnimDriver.h"
#include "anim/BAnimQueue.h"
#include "anim/BAnimSound.h"
#include "anim/BFilter.h"
#include "anim/BSpriteWindow.h"
#include "anim/QMTextSprite.h"
#include "anim/spriteutil.h"
#include "base/TMat.h"
#include "display/TRenderer.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TRenderState.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TMessage.h"
#include "scripting/TScript.h"
#include "ui/TButton.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"

namespace {
// Pi rounded to float precision, written as a double.
constexpr double kDegreesToRadians = 3.1415927410125732 / 180;

float ToRadians(float degrees) { return float(degrees * kDegreesToRadians); }

// Null when there is no window manager, no top modal, or no child of that name.
TWindow* FindInTopModal(const char* name) {
  TWindowManager* wm = GetWindowManager();
  TWindow* top = wm ? wm->GetTopModal() : nullptr;
  return top ? top->FindChild(name, -1) : nullptr;
}
}  // namespace

// Each method is bound to the window, and scripts reach it by the left-hand name. Those names
// differ from the method names in places (a leading underscore, a different spelling), so they
// have to stay as written for scripts to keep working.
void BSpriteWindow::RegisterFunctions() {
  lua_State* L = script_->GetState();
  using W = BSpriteWindow;
  RegisterLuaFunction(L, "_AddTextureSprite", this, &W::AddTextureSprite);
  RegisterLuaFunction(L, "_AddSprite", this, &W::AddSprite);
  RegisterLuaFunction(L, "_AddColorSprite", this, &W::AddColorSprite);
  RegisterLuaFunction(L, "_AddTextSprite", this, &W::AddTextSprite);
  RegisterLuaFunction(L, "_SetSpriteLocX", this, &W::SetSpriteLocX);
  RegisterLuaFunction(L, "_SetSpriteLocY", this, &W::SetSpriteLocY);
  RegisterLuaFunction(L, "_SetSpriteLoc", this, &W::SetSpriteLoc);
  RegisterLuaFunction(L, "_SetSpriteOpacity", this, &W::SetSpriteOpacity);
  RegisterLuaFunction(L, "_SetSpriteScale", this, &W::SetSpriteScale);
  RegisterLuaFunction(L, "_SetSpriteDimmensions", this, &W::SetSpriteDimensions);
  RegisterLuaFunction(L, "_SetSpriteRotationDegrees", this, &W::SetSpriteRotationDegrees);
  RegisterLuaFunction(L, "_SetSpriteRotationRadians", this, &W::SetSpriteRotationRadians);
  RegisterLuaFunction(L, "_SetSpriteAnchorPoint", this, &W::SetSpriteAnchorPoint);
  RegisterLuaFunction(L, "_RemoveSprite", this, &W::RemoveSprite);
  RegisterLuaFunction(L, "_AddTimer", this, &W::AddTimer);
  RegisterLuaFunction(L, "_Start", this, &W::Start);
  RegisterLuaFunction(L, "_AddBlendAnim", this, &W::AddBlendAnim);
  RegisterLuaFunction(L, "_AddMoveAnim", this, &W::AddMoveAnim);
  RegisterLuaFunction(L, "_AddScaleAnim", this, &W::AddScaleAnim);
  RegisterLuaFunction(L, "_AddRotationAnim", this, &W::AddRotationAnim);
  RegisterLuaFunction(L, "_AddStartSound", this, &W::AddStartSound);
  RegisterLuaFunction(L, "_AddStopSound", this, &W::AddStopSound);
  RegisterLuaFunction(L, "StartMulti", this, &W::StartMulti);
  RegisterLuaFunction(L, "EndMulti", this, &W::EndMulti);
  RegisterLuaFunction(L, "CloseWindow", this, &W::CloseWindow);
  RegisterLuaFunction(L, "ShowButton", this, &W::ShowButton);
  RegisterLuaFunction(L, "HideButton", this, &W::HideButton);
  RegisterLuaFunction(L, "SetButtonPosition", this, &W::SetButtonPosition);
  RegisterLuaFunction(L, "IsSpriteExist", this, &W::IsSpriteExist);
  RegisterLuaFunction(L, "ResetSprite", this, &W::ResetSprite);
  RegisterLuaFunction(L, "SetSpriteBlur", this, &W::SetSpriteBlur);
  RegisterLuaFunction(L, "SetSpriteMask", this, &W::SetSpriteMask);
  RegisterLuaFunction(L, "DoModal", this, &W::DoModal);
  RegisterLuaFunction(L, "CreateButton", this, &W::CreateButton);
  RegisterLuaFunction(L, "CenterRegisterInPlace", this, &W::CenterRegisterInPlace);
  RegisterLuaFunction(L, "BlackenWindow", this, &W::BlackenWindow);
  RegisterLuaFunction(L, "DeactivateWindow", this, &W::DeactivateWindow);
  RegisterLuaFunction(L, "ActivateMapButtonAnims", this, &W::ActivateMapButtonAnims);
  RegisterLuaFunction(L, "DeActivateMapButtonAnims", this, &W::DeActivateMapButtonAnims);
  RegisterLuaFunction(L, "AddParticleSystem", this, &W::AddParticleSystem);
  RegisterLuaFunction(L, "SetParticleLoc", this, &W::SetParticleLoc);
  RegisterLuaFunction(L, "StopParticleSystem", this, &W::StopParticleSystem);
  RegisterLuaFunction(L, "StartParticleSystem", this, &W::StartParticleSystem);
  RegisterLuaFunction(L, "SendGameMessage", this, &W::SendGameMessage);
}

// Runs the file in the window's own script, which is where the functions above are bound.
void BSpriteWindow::RunAnimScript(const str& file) { script_->DoLuaFile(file); }

// ---- sprites ----

int BSpriteWindow::AddTextureSprite(const str& name, const str& file, int layer, const str& parent) {
  return InsertSprite(TSprite::Create(layer, GetTextureForName(file)), name, parent);
}

int BSpriteWindow::AddSprite(const str& name, int layer, const str& parent) {
  return InsertSprite(TSprite::Create(layer), name, parent);
}

// The colour is read from array slots 1 to 4 as r, g, b, a, and each missing slot gives 0. {1, 0,
// 0} therefore becomes (1, 0, 0, 0), which is fully transparent, and a null table gives
// transparent black. The size saturates to int. Without a renderer the texture is left unfilled.
int BSpriteWindow::AddColorSprite(const str& name, int layer, float width, float height, TLuaTable* color,
                                  const str& parent) {
  TColor c(0, 0, 0, 0);
  if (color) {
    c.r = float(color->GetNumber(1.0, 0));
    c.g = float(color->GetNumber(2.0, 0));
    c.b = float(color->GetNumber(3.0, 0));
    c.a = float(color->GetNumber(4.0, 0));
  }
  const int w = luadispatch::SaturatingCast<int>(width), h = luadispatch::SaturatingCast<int>(height);
  std::shared_ptr<TTexture> texture = TTexture::CreateBlank(w, h, true);
  if (texture)
    if (TRenderer* renderer = TRenderer::Peek()) renderer->FillRect(TRect(0, 0, w, h), c, texture);
  return InsertSprite(TSprite::Create(layer, texture), name, parent);
}

// The layer argument is ignored: CreateFromTable always creates the sprite on layer 0. A null
// table gives the default text sprite.
int BSpriteWindow::AddTextSprite(const str& name, TLuaTable* text, int, const str& parent) {
  return InsertSprite(QMTextSprite::CreateFromTable(text), name, parent);
}

// Column 2 of the transform holds the translation, so only the x position changes; rotation and
// scale are kept. An unknown name does nothing.
void BSpriteWindow::SetSpriteLocX(const str& name, float x) {
  if (std::shared_ptr<TSprite> s = FindSprite(name)) s->GetState().transform[2].x = x;
}

void BSpriteWindow::SetSpriteLocY(const str& name, float y) {
  if (std::shared_ptr<TSprite> s = FindSprite(name)) s->GetState().transform[2].y = y;
}

// Each half looks the sprite up again. A name that is missing affects neither half.
void BSpriteWindow::SetSpriteLoc(const str& name, float x, float y) {
  SetSpriteLocX(name, x);
  SetSpriteLocY(name, y);
}

void BSpriteWindow::SetSpriteOpacity(const str& name, float opacity) {
  if (std::shared_ptr<TSprite> s = FindSprite(name)) s->GetState().opacity = opacity;
}

void BSpriteWindow::SetSpriteScale(const str& name, float sx, float sy) {
  if (std::shared_ptr<TSprite> s = FindSprite(name)) s->GetState().transform.Scale(sx, sy);
}

void BSpriteWindow::SetSpriteDimensions(const str& name, float width, float height) {
  std::shared_ptr<TSprite> s = FindSprite(name);
  std::shared_ptr<TTexture> t = s ? s->GetTexture() : nullptr;
  if (!t) return;
  // The scale is the requested size divided by the texture size. A 64 x 32 texture asked for 128 x
  // 16 gets SetSpriteScale(2, 0.5).
  SetSpriteScale(name, width / float(t->GetWidth()), height / float(t->GetHeight()));
}

void BSpriteWindow::SetSpriteRotationDegrees(const str& name, float degrees) {
  SetSpriteRotationRadians(name, ToRadians(degrees));
}

// The whole matrix is replaced by a pure rotation, and only the translation is carried over. Any
// scale set earlier is discarded, so a scale has to be applied after the rotation to survive.
void BSpriteWindow::SetSpriteRotationRadians(const str& name, float radians) {
  std::shared_ptr<TSprite> s = FindSprite(name);
  if (!s) return;
  TMat3& m = s->GetState().transform;
  const TVec3 translation = m[2];
  m = TMat3::MakeRotation(radians);
  m[2] = translation;
}

// The :: calls the free helper; without it the call would resolve to this member and call itself.
void BSpriteWindow::SetSpriteAnchorPoint(const str& name, float x, float y) {
  ::SetSpriteAnchorPoint(FindSprite(name), x, y);
}

// s keeps the sprite alive while it is unlinked from whatever parent it has and dropped from the
// name map. An unknown name returns false.
bool BSpriteWindow::RemoveSprite(const str& name) {
  std::shared_ptr<TSprite> s = FindSprite(name);
  if (!s) return false;
  if (TSprite* parent = s->GetParent()) parent->RemoveChild(s);
  sprites_.erase(name);
  return true;
}

bool BSpriteWindow::IsSpriteExist(const str& name) { return FindSprite(name) != nullptr; }

// Identity transform means the position also returns to the origin. The anchor is left as it was.
void BSpriteWindow::ResetSprite(const str& name) {
  std::shared_ptr<TSprite> s = FindSprite(name);
  if (!s) return;
  s->GetState().opacity = 1.0f;
  s->GetState().transform = TMat3();
}

// Moves the anchor to the texture centre and shifts the translation by the same amount, so
// translation minus anchor is unchanged. For a 100 x 50 texture with anchor (0, 0) and translation
// (10, 10), the result is anchor (50, 25) and translation (60, 35).
void BSpriteWindow::CenterRegisterInPlace(const str& name) {
  std::shared_ptr<TSprite> s = FindSprite(name);
  std::shared_ptr<TTexture> t = s ? s->GetTexture() : nullptr;
  if (!t) return;
  TRenderState& state = s->GetState();
  const float cx = float(t->GetWidth()) / 2, cy = float(t->GetHeight()) / 2;
  state.transform[2].x += cx - state.anchor.x;
  state.transform[2].y += cy - state.anchor.y;
  state.anchor = TVec2(cx, cy);
}

// The blur works on a copy of the texture. The sprite switches to that copy only when one is made;
// otherwise it keeps its current texture.
void BSpriteWindow::SetSpriteBlur(const str& name, int radius) {
  std::shared_ptr<TSprite> s = FindSprite(name);
  if (!s || !s->GetTexture()) return;
  BRefPtr<BBlur> blur = BRefPtr<BBlur>::Adopt(new BBlur(float(radius)));
  if (std::shared_ptr<TTexture> copy = ApplyFilterToCopy(blur.get(), s->GetTexture())) s->SetTexture(copy);
}

void BSpriteWindow::SetSpriteMask(const str& name, const str& maskFile) {
  std::shared_ptr<TSprite> s = FindSprite(name);
  std::shared_ptr<TTexture> target = s ? s->GetTexture() : nullptr;
  if (!target) return;
  std::shared_ptr<TTexture> mask = TTexture::Get(maskFile, 0);
  TRenderer* renderer = TRenderer::Peek();
  // Nothing happens without a mask, without an alpha channel in the target, or without a renderer.
  if (!mask || !target->HasAlpha() || !renderer) return;
  // Mode 4 replaces only the target's alpha; its clearing goes through the clip rectangle.
  renderer->PushClipRect(TRect(0, 0, target->GetWidth(), target->GetHeight()));
  if (renderer->BeginRenderTarget(target, 4)) {
    const bool began = renderer->Begin2d();
    // Half sizes are divided as integers before conversion, so a 101 x 51 mask is drawn at (50,
    // 25).
    mask->DrawAt(float(mask->GetWidth() / 2), float(mask->GetHeight() / 2), 1, 1, 0, 0);
    if (began) renderer->End2d();
    renderer->EndRenderTarget();
  }
  renderer->PopClipRect();
}

// Drops every sprite name and every child of the root, then hides the window. Queued steps are not
// touched.
void BSpriteWindow::DeactivateWindow() {
  sprites_.clear();
  root_->RemoveAllChildren();
  SetFlags(GetFlags() & ~kWindowVisible);
}

// ---- steps ----

void BSpriteWindow::AddTween(BAnimDriverT* tween, unsigned duration, const str& ease) {
  // The duration is kept as a float in the same units it was given. The ease name selects the
  // bias, and the clock is null when the window has no animation task.
  tween->duration = float(duration);
  tween->bias = BRefPtr<BAnimBias>::Adopt(CreateEase(ease));
  tween->SetClock(GetAnimTask() ? GetAnimTask()->GetClock() : nullptr);
  AddStep(tween);
}

void BSpriteWindow::AddTimer(unsigned ms) {
  auto* timer = new BAnimTimer<TAnimTask>(ms);
  timer->SetClock(GetAnimTask() ? GetAnimTask()->GetClock() : nullptr);
  AddStep(timer);
}

// Only records the request; nothing here starts the queue.
void BSpriteWindow::Start() { startRequested_ = true; }

void BSpriteWindow::AddBlendAnim(const str& name, unsigned duration, float from, float to, const str& ease) {
  // An unknown name adds no step at all.
  if (std::shared_ptr<TSprite> s = FindSprite(name))
    AddTween(new BAnimOpacity<BSpriteTarget>(s, from, to), duration, ease);
}

void BSpriteWindow::AddMoveAnim(const str& name, unsigned duration, float fromX, float fromY, float toX, float toY,
                                const str& ease) {
  std::shared_ptr<TSprite> s = FindSprite(name);
  if (!s) return;
  auto* move = new BAnimMove<BSpriteTarget>(s, TVec2(fromX, fromY), TVec2(toX, toY));
  move->SetPeriod(10, true, true, false);
  AddTween(move, duration, ease);
}

void BSpriteWindow::AddScaleAnim(const str& name, unsigned duration, float fromX, float fromY, float toX, float toY,
                                 const str& ease) {
  if (std::shared_ptr<TSprite> s = FindSprite(name))
    AddTween(new BAnimScale<BSpriteTarget>(s, TVec2(fromX, fromY), TVec2(toX, toY)), duration, ease);
}

void BSpriteWindow::AddRotationAnim(const str& name, unsigned duration, float from, float to, const str& ease) {
  // Degrees are converted here, unlike in SetSpriteRotationRadians, which takes radians directly.
  if (std::shared_ptr<TSprite> s = FindSprite(name))
    AddTween(new BAnimRotate<BSpriteTarget>(s, ToRadians(from), ToRadians(to)), duration, ease);
}

void BSpriteWindow::AddStartSound(const str& sound, int channel, bool memory, bool loop, int fade, bool waitForFade) {
  // The current player's levels; a sprite window outside the game plays at a new player's.
  const QMUserManager* users = QMUserManager::Instance();
  // Falls back to default levels when there is no user manager.
  const int music = users ? users->GetMusicLevel() : QMUserManager::kDefaultVolumeLevel;
  const int effects = users ? users->GetSoundLevel() : QMUserManager::kDefaultVolumeLevel;
  // Between StartMulti and EndMulti the sound steps go into the open group; otherwise they go
  // straight into the queue.
  IBAnimManager& target = openGroup_ ? static_cast<IBAnimManager&>(*openGroup_) : *queue_;
  AddStartSoundSteps(target, sound, channel, memory, loop, fade, waitForFade, music, effects,
                     GetAnimTask() ? GetAnimTask()->GetClock() : nullptr);
}

void BSpriteWindow::AddStopSound(int channel, int fade, bool waitForFade) {
  IBAnimManager& target = openGroup_ ? static_cast<IBAnimManager&>(*openGroup_) : *queue_;
  AddStopSoundSteps(target, channel, fade, waitForFade, GetAnimTask() ? GetAnimTask()->GetClock() : nullptr);
}

void BSpriteWindow::StartMulti() {
  // A second StartMulti keeps the group that is already open.
  if (!openGroup_) openGroup_ = new BAnimMultiple;
}

void BSpriteWindow::EndMulti() {
  if (!openGroup_) return;
  // openGroup_ is cleared first, so steps added after this go to the queue again. The window then
  // gives up its own reference to the group once the queue has it. EndMulti without an open group
  // does nothing.
  BAnimMultiple* group = std::exchange(openGroup_, nullptr);
  queue_->Add(group);
  group->Release();
}

// ---- windows and buttons ----

void BSpriteWindow::CloseWindow() {
  // The particle system is reset even when there is no parent or no window manager. The modal
  // popped is the one named after the parent window.
  particles_.Reset();
  if (TWindow* parent = GetParent())
    if (TWindowManager* wm = GetWindowManager()) wm->DoPopModal(parent->GetName());
}

void BSpriteWindow::ShowButton(const str& name) {
  // TWindow::SetFlags is called explicitly, which bypasses any button override of it.
  if (TButton* b = TButton::Cast(FindChild(name, -1))) b->TWindow::SetFlags(b->GetFlags() | kWindowVisible);
}

void BSpriteWindow::HideButton(const str& name) {
  if (TButton* b = TButton::Cast(FindChild(name, -1))) {
    b->TWindow::SetFlags(b->GetFlags() & ~kWindowVisible);
    // Also sends the mouse-leave notification, because the pointer can no longer be over a hidden
    // button.
    b->OnMouseLeave();
  }
}

void BSpriteWindow::SetButtonPosition(const str& name, float x, float y) {
  // Coordinates are truncated toward zero and saturated at the int range.
  if (TWindow* w = FindChild(name, -1))
    w->SetPosition(luadispatch::SaturatingCast<int>(x), luadispatch::SaturatingCast<int>(y));
}

void BSpriteWindow::DoModal(const str& file) {
  TWindowManager* wm = GetWindowManager();
  if (!wm) return;
  auto* modal = new TModalWindow;
  modal->SetName(file);
  // The modal is pushed before its script runs, and it carries the file name as its window name.
  wm->PushModal(modal);
  wm->RunScriptFile(modal, file.CStr());
}

void BSpriteWindow::CreateButton(const str& style, const str& name) {
  // Content-only input: the style names a global table of the dialog library.
  DoGlobalLuaString(str::Format("%s.name = '%s'  newTable = {} table.insert(newTable, Button(%s)) MakeDialog(newTable)",
                                style.CStr(), name.CStr(), style.CStr()));
  TWindowManager* wm = GetWindowManager();
  TWindow* top = wm ? wm->GetTopModal() : nullptr;
  TWindow* button = top ? top->FindChild(name, -1) : nullptr;
  // Nothing is moved when no such window is found in the top modal, or when the lookup returns the
  // modal itself.
  if (!button || button == top) return;
  // The button is detached from its holder before being added here, so it ends up with a single
  // parent.
  if (TWindow* holder = button->GetParent()) holder->RemoveChild(button);
  AddChild(button, true);
}

// ---- map buttons ----

void BSpriteWindow::ActivateMapButtonAnims() {
  // The visitor walks this window's children into a new animated holder sprite, which then becomes
  // the map window's sprite. Nothing happens when the top modal has no "map_animation" window of
  // that kind.
  AnimOverBSpriteWindow* over = AnimOverBSpriteWindow::Cast(FindInTopModal("map_animation"));
  if (!over) return;
  std::shared_ptr<TSprite> holder = TAnimatedSprite::Create(0);
  MapButtonAnimSpider spider(holder);
  ForEachChild(spider, false);
  over->SetSprite(holder);
}

void BSpriteWindow::DeActivateMapButtonAnims() {
  AnimOverBSpriteWindow* over = AnimOverBSpriteWindow::Cast(FindInTopModal("map_animation"));
  // Empties the map window's root; the holder sprite set earlier goes with it.
  if (over && over->GetRoot()) over->GetRoot()->RemoveAllChildren();
}

// ---- particles ----

void BSpriteWindow::AddParticleSystem(const str& file, const str& spriteName) {
  // The locus is registered before the file is loaded, and SetParticleLoc later writes into the
  // same locus_.
  particles_.RegisterParam("dLocus", &locus_);
  particles_.Load(file);
  particleSprite_ = spriteName;
  RunParticleScript("gActive = true");
}

// Only stores the point; the particle system reads it through the "dLocus" registration.
void BSpriteWindow::SetParticleLoc(float x, float y) { locus_.value = TVec2(x, y); }

void BSpriteWindow::StopParticleSystem() { RunParticleScript("gActive = false"); }

void BSpriteWindow::StartParticleSystem() { RunParticleScript("gActive = true"); }

void BSpriteWindow::SendGameMessage(const str& text) {
  TWindowManager* wm = GetWindowManager();
  if (!wm) return;
  // Only these two exact, case-sensitive texts post a message. Any other text, or a missing window
  // manager, does nothing.
  if (text == str("enableButtons"))
    wm->PostMessage(new TMessage(2019, "Enable Buttons from Anim", nullptr));
  else if (text == str("disableButtons"))
    wm->PostMessage(new TMessage(2018, "Disable Buttons from Anim", nullptr));
  // "quit" and anything else: nothing.
}
