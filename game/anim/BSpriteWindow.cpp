/*
 * Runs a script-built sprite scene inside a window. Init points the global RunAnimScript hook
 * here, zeroes the pause counter and starts the animation tick; PostCreate runs the style's
 * "runfile" and hides the navigation buttons. Each tick resumes a suspended script, starts a
 * pending queue, moves the particle locus and advances the particles, while OnAnimDone and
 * navigation messages lower the counter through ResumeScript.
 */
#include "anim/BSpriteWindow.h"

#include <cstring>

#include "IQMPuzzleWindow.h"
#include "QMUserManager.h"
#include "anim/AnimOverBSpriteWindow.h"
#include "anim/BAnimBias.h"
#include "anim/BAnimQueue.h"
#include "display/TRenderer.h"
#include "gfx/TRenderState.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TMessage.h"
#include "scripting/TScript.h"
#include "ui/TButton.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "ui/TWindowStyle.h"

namespace {
char gSpriteWindowTag;
// Holds only the latest initialised window; the destructor clears it only while it still points
// there, so an older window closing later leaves a newer one registered.
BSpriteWindow* gRunAnimWindow = nullptr;

// The manager's global: runs the file in the latest initialised sprite window, if it still exists.
void RunAnimScriptGlobal(const str& file) {
  if (gRunAnimWindow) gRunAnimWindow->RunAnimScript(file);
}

// Clears only the visible flag through TWindow::SetFlags, bypassing any TButton override; a name
// with no matching button is skipped.
void HideNavigationButton(TWindow* window, const char* name, bool leave) {
  TButton* button = TButton::Cast(window->FindChild(name, -1));
  if (!button) return;
  button->TWindow::SetFlags(button->GetFlags() & ~kWindowVisible);
  if (leave) button->OnMouseLeave();
}
}  // namespace

BSpriteWindow::BSpriteWindow()
    : script_(std::make_unique<TScript>()), root_(TSprite::Create(0)), queue_(new BAnimQueue) {}

BSpriteWindow::~BSpriteWindow() {
  if (gRunAnimWindow == this) gRunAnimWindow = nullptr;
  if (TWindowManager* wm = GetWindowManager()) wm->PostMessage(new TMessage(2014, str(), nullptr));
  // The window stops listening before the queue is cancelled and released, so later queue events
  // do not reach it.
  queue_->RemoveListener(this);
  sprites_.clear();
  root_->RemoveAllChildren();
  if (openGroup_) openGroup_->Release();
  openGroup_ = nullptr;
  // Steps still running finish without the window: the queue goes when its last holder lets go.
  queue_->Cancel();
  queue_->Release();
}

TClassId BSpriteWindow::ClassId() { return &gSpriteWindowTag; }
TWindow* BSpriteWindow::Creator() { return new BSpriteWindow; }
bool BSpriteWindow::IsKindOf(TClassId id) const { return id == ClassId() || id == TWindow::ClassId(); }

BSpriteWindow* BSpriteWindow::GetRunAnimWindow() { return gRunAnimWindow; }

void BSpriteWindow::Init(const TWindowStyle&) {
  // The base Init is not run: a scripted sprite window keeps an empty name.
  TWindowManager* wm = GetWindowManager();
  gRunAnimWindow = this;
  // Each Init registers the Lua function again; the hook reads gRunAnimWindow on every call, so
  // calls follow whichever window initialised last.
  if (TWindowScript* global = wm ? wm->GetScript() : nullptr)
    RegisterLuaFunction(global->GetState(), "RunAnimScript", &RunAnimScriptGlobal);
  script_->SetGlobal("gScriptPauseCoRoutine", 0.0);
  RegisterFunctions();
  StartAnimTask(16, true, true, false);
  if (TModalWindow* modal = GetParentModal()) modal->SetFocusChild(this);
  // A sprite window outside the game has no player and no map string.
  if (QMUserManager* users = QMUserManager::Instance())
    if (const str map = users->GetMapString(); !map.IsEmpty()) script_->SetGlobal("map_level_string", map);
  // Runs in the particle system's own script state, so particles start inactive.
  RunParticleScript("gActive = false");
}

void BSpriteWindow::PostCreate(const TWindowStyle& style) {
  TWindow::PostCreate(style);
  runFile_ = style.GetString("runfile", str());
  if (!runFile_.IsEmpty()) RunAnimScript(runFile_);
  HideNavigationButton(this, "nextButton", false);
  HideNavigationButton(this, "prevButton", true);
  HideNavigationButton(this, "closeButton", false);
  HideNavigationButton(this, "comicButton", true);
  HideNavigationButton(this, "map_pause_button", true);
}

bool BSpriteWindow::OnAnimTick() {
  if (script_->IsYielded()) script_->Resume(0);
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
  if (startRequested_) {
    startRequested_ = false;
    // startRequested_ is cleared first, so each request starts the queue once.
    queue_->AddListener(this);
    queue_->Start();
  }
  if (!particleSprite_.IsEmpty())
    if (std::shared_ptr<TSprite> sprite = FindSprite(particleSprite_)) {
      // The third transform row holds the translation: a sprite at (120, 40) puts the locus, and
      // so the emitter, at (120, 40); a name with no sprite keeps the last value.
      const TVec3& t = sprite->GetState().transform[2];
      locus_.value = TVec2(t.x, t.y);
    }
  // Particles advance by a fixed 16 per tick, not by measured time.
  particles_.Update(16);
  return true;
}

void BSpriteWindow::OnAnimDone(BAnimProcess*) { ResumeScript(); }

void BSpriteWindow::Draw() {
  TRenderer* renderer = TRenderer::Peek();
  if (!renderer) return;
  // End2d runs only when this call's Begin2d returned true, leaving a pass opened elsewhere to its
  // owner.
  const bool began = renderer->Begin2d();
  root_->Draw(TRenderState(TVec2(0, 0), 1.0f, 1.0f, 0), -1);
  particles_.Render(TVec3(0, 0, 0));
  if (began) renderer->End2d();
}

void BSpriteWindow::SetButtonClicked(const str& text) {
  // Set through the script API: a quote or a line break in the text stays part of the value.
  script_->SetGlobal("gButtonClicked", text);
}

// Types 1021 and 1022 set "previous", 1027 "next", 2013 the message's name, then lower the counter
// once: a 2013 message named "ok" turns a counter of 1 into 0. Other types return false and leave
// the script alone.
bool BSpriteWindow::OnMessage(TMessage* message) {
  switch (message->GetType()) {
    case 1021:
    case 1022:
      SetButtonClicked("previous");
      break;
    case 1027:
      SetButtonClicked("next");
      break;
    case 2013:
      SetButtonClicked(message->GetName());
      break;
    default:
      return false;
  }
  ResumeScript();
  return true;
}

std::shared_ptr<TSprite> BSpriteWindow::FindSprite(const str& name) const {
  auto it = sprites_.find(name);
  return it == sprites_.end() ? nullptr : it->second;
}

int BSpriteWindow::InsertSprite(const std::shared_ptr<TSprite>& sprite, const str& name, const str& parent) {
  if (!sprite) return -1;
  if (parent.IsEmpty()) {
    root_->AddChild(sprite);
  } else {
    std::shared_ptr<TSprite> p = FindSprite(parent);
    if (!p) return -1;
    p->AddChild(sprite);
  }
  // The sprite is already in the tree here; emplace leaves an existing entry for the name
  // unchanged.
  sprites_.emplace(name, sprite);
  return sprite->GetLayer();
}

std::shared_ptr<TTexture> BSpriteWindow::GetTextureForName(const str& file) {
  // Only the seven-character prefix is checked; the rest of the name is ignored, and null comes
  // back when no puzzle window is found.
  if (std::strncmp(file.CStr(), "window:", 7) == 0) {
    TWindowManager* wm = GetWindowManager();
    TWindow* root = wm ? wm->GetRootWindow() : nullptr;
    TWindow* found = root ? root->FindChild("puzzleWindow", -1) : nullptr;
    auto* puzzle = dynamic_cast<IQMPuzzleWindow*>(found);
    return puzzle ? puzzle->GetSceneTexture() : nullptr;
  }
  return TTexture::Get(file, 2);
}

BAnimBias* BSpriteWindow::CreateEase(const str& name) { return name.IsEmpty() ? nullptr : ::CreateEase(name); }

void BSpriteWindow::ResumeScript() {
  // No lower bound: a counter of 1 becomes 0, and a counter of 0 becomes -1.
  const double count = script_->GetGlobalNumber("gScriptPauseCoRoutine");
  script_->SetGlobal("gScriptPauseCoRoutine", count - 1);
  if (script_->IsYielded()) script_->Resume(0);
}

void BSpriteWindow::AddStep(BAnimProcess* step) {
  // A null step is ignored and nothing is released.
  if (!step) return;
  if (openGroup_)
    openGroup_->Add(step);
  else
    queue_->Add(step);
  step->Release();
}

void BSpriteWindow::RunParticleScript(const char* code) {
  if (TScript* s = particles_.GetScript()) s->DoLuaString(code);
}

void RegisterSpriteWindowTypes() {
  TWindowManager* wm = GetWindowManager();
  if (!wm) return;
  wm->RegisterWindowType("SpriteWindow", BSpriteWindow::GetCreator());
  wm->RegisterWindowType("AnimOverSpriteWindow", AnimOverBSpriteWindow::GetCreator());
}
