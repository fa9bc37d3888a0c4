/*
 * Implements modal windows, the screen at the root and layered windows. A modal window runs its
 * own task list and clock, passes focus on to a remembered child, and stays marked covering while
 * any registered descendant covers it. It also turns keys into button presses: OnKeyDown looks up
 * hot keys by their canonical text, and OnChar sends Enter and Escape to the default or cancel
 * button that FindDefault finds. Layered windows keep lists for each layer beside the child list
 * and show one layer at a time.
 */
#include "ui/TModalWindow.h"

#include <algorithm>
#include <cctype>

#include "display/TRenderer.h"
#include "ui/TButton.h"
#include "scripting/TMessage.h"
#include "ui/TWindowManager.h"

namespace {
char gModalTag;
char gScreenTag;
char gLayeredTag;

bool Contains(const str& text, const char* part) { return text.Find(part) >= 0; }
}  // namespace

// ---- TModalWindow ----

TModalWindow::TModalWindow() : tasks_(new TTaskList()) { AddFixedFlags(kWindowModal | kWindowFocusable); }

TModalWindow::~TModalWindow() {
  // The notice sent to the manager, type 6, carries this window's id string rather than a pointer
  // to it.
  if (TWindowManager* wm = GetWindowManager()) wm->PostMessage(new TMessage(6, GetIdString(), nullptr));
  // Deleting the list deletes every task it still holds.
  delete tasks_;
  tasks_ = nullptr;
}

const char* TModalWindow::GetClassName() const { return "TModalWindow"; }
bool TModalWindow::IsKindOf(TClassId id) const { return id == ClassId() || id == TWindow::ClassId(); }
TClassId TModalWindow::ClassId() { return &gModalTag; }

bool TModalWindow::OnAttached() {
  // The clock starts on attachment, so task timing counts from then.
  clock_.Start();
  return true;
}

void TModalWindow::PostCreate(const TWindowStyle& style) {
  FitToChildren();
  TWindow::PostCreate(style);
}

void TModalWindow::OnFocus(TWindow* previous) {
  if (!focusChild_) return;
  // The remembered child takes the focus, with previous passed on as the window that lost it.
  if (TWindowManager* wm = GetWindowManager()) wm->SetFocus(focusChild_, previous);
}

void TModalWindow::SetFocusChild(TWindow* child) {
  focusChild_ = child;
  TWindowManager* wm = GetWindowManager();
  // Focus moves at once only while this window holds it; otherwise OnFocus hands it to the child
  // later.
  if (child && wm && wm->GetFocus() == this) wm->SetFocus(child);
}

void TModalWindow::SetCoveringChild(TWindow* child, bool covers) {
  if (covers)
    covering_.insert(child);
  else
    covering_.erase(child);
  const uint32_t flags = GetFlags();
  // The set ignores duplicates, so repeated calls are harmless. The flag clears only when no
  // registered child is left.
  SetFlags(covering_.empty() ? (flags & ~uint32_t(kWindowCovering)) : (flags | kWindowCovering));
}

bool TModalWindow::OnMessage(TMessage* message) {
  // Type 1 pops the named modal, and a type 1 message with an empty name is consumed without
  // action. Every other type returns false.
  if (message->GetType() != 1) return false;
  if (!message->GetName().IsEmpty())
    if (TWindowManager* wm = GetWindowManager()) wm->DoPopModal(message->GetName());
  return true;
}

// ---- hot keys ----

str TModalWindow::NormalizeHotKey(const str& spec) {
  str lower = spec;
  lower.ToLower();
  const int n = lower.Length();
  if (n == 0) return str();
  str out;
  // "@" followed by a key matches any modifiers. A lone "@" is treated as the key itself.
  if (n > 1 && lower.CharAt(0) == '@') {
    out = "@";
  } else {
    if (Contains(lower, "shift-")) out += "shift-";
    if (Contains(lower, "ctrl-") || Contains(lower, "control-")) out += "ctrl-";
    if (Contains(lower, "alt-")) out += "alt-";
  }
  // Only the last character is kept as the key: "Ctrl-Shift-a" gives "shift-ctrl-A", and
  // "control-x" gives "ctrl-X".
  out += static_cast<char>(std::toupper(static_cast<unsigned char>(lower.CharAt(n - 1))));
  return out;
}

void TModalWindow::SetHotKey(const str& key, const str& buttonName) {
  // Keys are stored in canonical form, so different spellings bind the same entry.
  const str canonical = NormalizeHotKey(key);
  if (buttonName.IsEmpty())
    hotKeys_.erase(canonical);
  else
    hotKeys_[canonical] = buttonName;
}

str TModalWindow::GetHotKey(const str& canonical) const {
  auto it = hotKeys_.find(canonical);
  return it == hotKeys_.end() ? str() : it->second;
}

bool TModalWindow::OnKeyDown(uint8_t key, int modifiers) {
  str spec;
  // Modifier bits: 1 is shift, 2 is ctrl, 4 is alt.
  if (modifiers & 1) spec += "shift-";
  if (modifiers & 2) spec += "ctrl-";
  if (modifiers & 4) spec += "alt-";
  spec += static_cast<char>(key);
  str button = GetHotKey(NormalizeHotKey(spec));
  // Falls back to the "@" binding for this key, which ignores modifiers.
  if (button.IsEmpty()) button = GetHotKey(str("@") + static_cast<char>(key));
  if (button.IsEmpty()) return false;
  PressButton(button);
  return true;
}

bool TModalWindow::OnChar(uint8_t c) {
  // Only carriage return (13) and escape (27) are handled.
  if (c != 13 && c != 27) return false;
  FindDefault finder;
  ForEachChild(finder, false);
  TButton* button = TButton::Cast(c == 13 ? finder.defaultButton : finder.cancelButton);
  // When there is no such button, or its command doesn't take the press, a type 2 message goes to
  // the focused window, or to this one when nothing has focus.
  if (button && button->DoCommand()) return true;
  TWindowManager* wm = GetWindowManager();
  TWindow* target = wm && wm->GetFocus() ? wm->GetFocus() : this;
  target->DeliverMessage(new TMessage(2, str(), nullptr));
  return true;
}

bool FindDefault::Process(TWindow* w) {
  if (TButton* button = TButton::Cast(w)) {
    if (button->IsVisible()) {
      if (button->IsDefault()) defaultButton = button;
      if (button->IsCancel()) cancelButton = button;
    }
  }
  // The walk stops once both buttons are set. Until then a later match replaces an earlier one.
  if (defaultButton && cancelButton) return false;
  w->ForEachChild(*this, false);
  return true;
}

// ---- TScreen ----

TScreen::TScreen() {
  SetName("_screen_");
  AddFixedFlags(kWindowCovering | kWindowTargetPass);
}

TScreen::~TScreen() = default;

const char* TScreen::GetClassName() const { return "TScreen"; }
bool TScreen::IsKindOf(TClassId id) const {
  return id == ClassId() || id == TModalWindow::ClassId() || id == TWindow::ClassId();
}
TClassId TScreen::ClassId() { return &gScreenTag; }

void TScreen::Draw() {
  TWindowManager* wm = GetWindowManager();
  TRenderer* renderer = TRenderer::Peek();
  if (!wm || !renderer) return;
  // The fill happens only while this screen is the top modal, covering a rectangle of vp[2]-vp[0]
  // by vp[3]-vp[1] in color.
  if (wm->GetTopModal() == this) {
    int vp[4];
    renderer->GetViewport(vp);
    renderer->FillRect(TRect(0, 0, vp[2] - vp[0], vp[3] - vp[1]), color, nullptr);
  }
}

// ---- TLayeredWindow ----

TLayeredWindow::TLayeredWindow(int layerCount)
    : layerCount_(std::max(layerCount, 0)), layers_(static_cast<size_t>(std::max(layerCount, 0))) {}

TLayeredWindow::~TLayeredWindow() = default;

const char* TLayeredWindow::GetClassName() const { return "TLayeredWindow"; }
bool TLayeredWindow::IsKindOf(TClassId id) const { return id == ClassId() || id == TWindow::ClassId(); }
TClassId TLayeredWindow::ClassId() { return &gLayeredTag; }

bool TLayeredWindow::AddChild(TWindow* child, bool notify) {
  // Only a child that the base class accepts joins a layer. An out-of-range current layer adds it
  // to none.
  if (!TWindow::AddChild(child, notify)) return false;
  if (currentLayer_ == kAllLayers) {
    for (auto& layer : layers_) layer.push_back(child);
  } else if (currentLayer_ >= 0 && currentLayer_ < layerCount_) {
    layers_[static_cast<size_t>(currentLayer_)].push_back(child);
  }
  return true;
}

void TLayeredWindow::RemoveChild(TWindow* child) {
  TWindow::RemoveChild(child);
  // remove drops every occurrence, so a child added to all layers leaves them all.
  for (auto& layer : layers_) layer.remove(child);
}

void TLayeredWindow::SelectLayer(int layer) {
  if (layer == currentLayer_) return;
  currentLayer_ = layer;
  // Every child is hidden first, and then the chosen layer's children are shown. kAllLayers shows
  // layer 0, and an out-of-range layer leaves all children hidden.
  TWindowClearFlags hide(~uint32_t(kWindowVisible), false);
  ForEachChild(hide, false);
  const int shown = layer == kAllLayers ? 0 : layer;
  if (shown >= 0 && shown < layerCount_)
    for (TWindow* w : layers_[static_cast<size_t>(shown)]) w->SetFlags(w->GetFlags() | kWindowVisible);
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
}
