/*
 * Keeps a stack of modal windows (front is the top), the focus window, the windows that capture
 * the mouse, a queue of windows waiting to be deleted, a queue of posted messages with their
 * listeners, and an optional script. HandleEvent is the entry point for platform events: it first
 * frees the windows queued by earlier handlers, then sends keys to the focus, mouse events through
 * RouteMouse, and idle and repaint events to tasks, messages and Redraw. PushModal makes each new
 * modal a child of the previous top and gives it focus. PopModal unlinks the top and queues it, so
 * the window stays allocated until the next event. Posted messages are dispatched in order after
 * each event.
 */
#include "ui/TWindowManager.h"

#include <algorithm>
#include <vector>

#include "app/TPlatform.h"
#include "app/TPlatformEvent.h"
#include "app/TPlatformImpl.h"
#include "app/cmdline.h"
#include "base/ConfigMap.h"
#include "display/TRenderer.h"
#include "scripting/TLuaBinding.h"
#include "scripting/TMessage.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowScript.h"
#include "ui/TXSellWindow.h"

namespace {

// Null for a null or non-modal window, so callers can chain it through parents.
TModalWindow* AsModal(TWindow* w) {
  return w && w->IsKindOf(TModalWindow::ClassId()) ? static_cast<TModalWindow*>(w) : nullptr;
}

// A window can be named either by its name or by its "%8x" id string.
bool Matches(const TWindow* w, const str& name) { return w->GetName() == name || w->GetIdString() == name; }

bool IsMouseRouted(int type) {
  return type == kEventMouseDown || type == kEventMouseButton || type == kEventMouseUp || type == kEventMouseMove ||
         type == kEventMouseHover;
}

// Control mode (inside the browser control or its test harness) and hosted mode draw at full rate
// even in the background.
bool FullRateWhenInactive() {
  return RunsForHostPage(gCommandLine);
}

// Works on a copy so that each tracked window in RouteMouse starts from the same screen point.
TPlatformEvent WithPoint(const TPlatformEvent& e, const TPoint& p) {
  TPlatformEvent copy = e;
  copy.x = p.x;
  copy.y = p.y;
  return copy;
}

}  // namespace

TWindowManager* GetWindowManager() {
  TPlatform* p = TPlatform::Get();
  return p ? p->GetWindowManager() : nullptr;
}

TWindowManager::TWindowManager() = default;

// Popping every modal only queues the windows; DeleteDeferred then frees them. The script is
// deleted only when the manager owns it, otherwise the platform's task list does.
TWindowManager::~TWindowManager() {
  for (TMessageListener* l : listeners_) delete l;
  listeners_.clear();
  while (!modalStack_.empty()) PopModal();
  DeleteDeferred();
  for (TMessage* m : messages_) delete m;
  messages_.clear();
  if (ownsScript_) delete script_;
  script_ = nullptr;
}

// ---- drawing ----

void TWindowManager::Redraw() {
  // Cleared on every call, so a pop in an earlier frame does not cut this frame short; PopModal
  // sets it again to stop DrawModals.
  poppedDuringDraw_ = false;
  if (!redrawNeeded_) return;
  TPlatform* platform = TPlatform::Get();
  if (!platform || movieShowing || !platform->IsDisplayBusy()) return;
  // Example: in the foreground the limit is one frame per 12 ms, in the background 200 ms. The
  // unsigned subtraction keeps the elapsed time right when the timer wraps.
  const uint32_t interval = platform->IsForeground() || FullRateWhenInactive() ? 12 : 200;
  const uint32_t now = platform->GetTimer();
  // redrawNeeded_ stays set, so a skipped frame is tried again on a later call.
  if (now - lastFrameTime_ < interval) return;
  lastFrameTime_ = now;
  TModalWindow* top = AsModal(GetTopModal());
  // top is null when the front window is not a TModalWindow; the frame is still drawn then, just
  // without its task update.
  if (!GetTopModal()) return;
  if (TPlatformImpl::IsDisplayReady()) {
    platform->GetTaskList()->Update(1);
    if (top) top->UpdateTasks(1);
  }
  TRenderer* renderer = TRenderer::Peek();
  if (!renderer || !renderer->BeginDraw(false)) return;
  // Cleared only after BeginDraw succeeds, so a failed begin leaves the frame pending.
  redrawNeeded_ = false;
  DrawModals(0);
  renderer->EndDraw(true);
  ++frameCount_;
}

void TWindowManager::DrawModals(int pass) {
  if (poppedDuringDraw_ || !TPlatform::Get() || modalStack_.empty() || !TPlatformImpl::IsDisplayReady()) return;
  if (pass == 2 || topModalOnly_) {
    modalStack_.front()->DrawTree(pass);
    return;
  }
  // The highest modal window that covers the whole screen hides everything below it.
  std::vector<TWindow*> stack(modalStack_.begin(), modalStack_.end());
  // Defaults to the bottom window, so the whole stack is drawn when nothing covers the screen.
  // Example: for the stack {dialog, fullscreen covering, root}, lowest is 1, so fullscreen and
  // then dialog are drawn and root is skipped.
  size_t lowest = stack.size() - 1;
  for (size_t i = 0; i < stack.size(); ++i) {
    const TWindow* w = stack[i];
    if (w->HasFlag(kWindowCovering) && root_ && w->GetWidth() == root_->GetWidth() &&
        w->GetHeight() == root_->GetHeight()) {
      lowest = i;
      break;
    }
  }
  // Counts from lowest down to 0 inclusive without unsigned underflow, drawing bottom to top so
  // that the top window is drawn last.
  for (size_t i = lowest + 1; i-- > 0;) {
    if (!TPlatformImpl::IsDisplayReady()) return;
    // Only the render-target pass leaves the top window out.
    if (pass != 1 || i != 0) stack[i]->DrawTree(pass);
    // A pop during drawing leaves the snapshot out of step with the modal stack.
    if (poppedDuringDraw_) return;
  }
}

// ---- modal stack ----

void TWindowManager::SetRootWindow(TWindow* window) {
  // The root is the first modal window and is sized to the viewport; for example a viewport of {0,
  // 0, 1024, 768} gives 1024x768.
  root_ = window;
  PushModal(window);
  if (TRenderer* renderer = TRenderer::Peek()) {
    int vp[4];
    renderer->GetViewport(vp);
    window->SetSize(vp[2] - vp[0], vp[3] - vp[1]);
  }
  window->OnAttached();
}

void TWindowManager::SendMouseLeave() {
  // Swapping empties tracked_ before any handler runs, so each window gets one leave, and windows
  // tracked again by a handler stay tracked.
  std::list<TWindow*> copy;
  copy.swap(tracked_);
  for (TWindow* w : copy) {
    // A window queued for deletion by an earlier handler is left alone.
    if (std::find(deleteQueue_.begin(), deleteQueue_.end(), w) != deleteQueue_.end()) continue;
    w->OnMouseLeave();
  }
}

void TWindowManager::PushModal(TWindow* window) {
  if (!window) return;
  // Windows capturing the mouse under the old top are released before the new modal takes input.
  if (!tracked_.empty()) SendMouseLeave();
  TWindow* previousTop = GetTopModal();
  modalStack_.push_front(window);
  if (previousTop) {
    // The new modal hangs under the previous top, and the clock of the modal below is paused;
    // DoPopModal starts it again.
    previousTop->AddChild(window, false);
    if (TModalWindow* below = AsModal(previousTop)) below->GetClock().Pause();
  }
  SetFocus(window);
  if (script_) script_->SetModalParent(window);
  window->OnAttached();
  // A zero width means no size was given, so the modal fills its parent.
  if (window->GetWidth() == 0 && window->GetParent())
    window->SetSize(window->GetParent()->GetWidth(), window->GetParent()->GetHeight());
  Invalidate();
}

void TWindowManager::PopModal() {
  if (modalStack_.empty()) return;
  TWindow* top = modalStack_.front();
  // Unlinked at once so that the parent's walks no longer reach it; it is freed in DeleteDeferred.
  if (TWindow* parent = top->GetParent()) parent->RemoveChild(top);
  DeleteWindow(top);
  modalStack_.pop_front();
  if (top == root_) root_ = nullptr;
  if (TModalWindow* modal = AsModal(top)) modal->DeleteAllTasks();
  if (!modalStack_.empty()) {
    TWindow* newTop = modalStack_.front();
    if (script_) script_->SetModalParent(newTop);
    SetFocus(newTop);
  } else if (script_) {
    script_->SetModalParent(nullptr);
  }
  // The bottom window's subtree holds every modal, since each one is a child of the one below it,
  // so the post-order walk reaches the whole tree.
  if (!modalStack_.empty()) {
    TModalPoppedSpider spider;
    spider.Process(modalStack_.back());
  }
  Invalidate();
  poppedDuringDraw_ = true;
}

// Looks for the name on the parent chain of the top modal and, when it is found, pops windows from
// the top until the named one has been popped.
void TWindowManager::DoPopModal(const str& name) {
  bool found = false;
  for (TWindow* w = GetTopModal(); w && !found; w = w->GetParent()) found = Matches(w, name);
  if (!found) return;
  while (!modalStack_.empty()) {
    TWindow* popped = modalStack_.front();
    PopModal();
    // Still allocated: deletion waits for the next event.
    if (Matches(popped, name)) break;
  }
  // Restarts the clock that PushModal paused on the modal that is now on top.
  if (TModalWindow* top = AsModal(GetTopModal())) top->GetClock().Start();
}

bool TWindowManager::IsModal(const TWindow* window) const {
  return std::find(modalStack_.begin(), modalStack_.end(), window) != modalStack_.end();
}

// ---- windows ----

void TWindowManager::DeleteWindow(TWindow* window) {
  // A window is queued only once. Messages aimed at it or at its descendants lose their target, so
  // dispatch falls back to the listeners and the focus instead of using a freed window.
  if (!window) return;
  if (std::find(deleteQueue_.begin(), deleteQueue_.end(), window) == deleteQueue_.end())
    deleteQueue_.push_back(window);
  for (TMessage* m : messages_)
    if (m->GetTarget() && m->GetTarget()->IsDescendantOf(window)) m->SetTarget(nullptr);
  tracked_.remove(window);
}

void TWindowManager::DeleteDeferred() {
  if (deleteQueue_.empty()) return;
  // A window deleted with an earlier one (as its child) leaves the queue in OnWindowDestroyed.
  while (!deleteQueue_.empty()) {
    TWindow* w = deleteQueue_.front();
    deleteQueue_.pop_front();
    // Deleting a parent can remove its queued children through OnWindowDestroyed, which is why the
    // front is popped before each delete.
    delete w;
  }
  Invalidate();
}

// Besides what a window's own destructor clears, a window deleted out of turn (while still on the
// modal stack, queued a second time, or named by the script's parent stack) leaves nothing behind.
void TWindowManager::OnWindowDestroyed(TWindow* window) {
  if (focus_ == window) focus_ = nullptr;
  tracked_.remove(window);
  deleteQueue_.remove(window);
  if (root_ == window) root_ = nullptr;
  modalStack_.remove(window);
  // Walks up from the top while each window is a TModalWindow, clearing the focus and covering
  // records that name the destroyed window.
  for (TModalWindow* m = AsModal(GetTopModal()); m; m = AsModal(m->GetParent())) {
    if (m->GetFocusChild() == window) m->SetFocusChild(nullptr);
    m->SetCoveringChild(window, false);
  }
  // Scripts must not go on creating windows under a window that is gone.
  if (script_ && script_->IsParent(window)) script_->SetModalParent(GetTopModal());
  TMessage::ForgetTarget(window);
}

void TWindowManager::TrackMouse(TWindow* window) {
  // The newest tracker goes to the front, so RouteMouse reaches it first.
  if (!IsTracked(window)) tracked_.push_front(window);
}

void TWindowManager::UntrackMouse(TWindow* window) { tracked_.remove(window); }

bool TWindowManager::IsTracked(const TWindow* window) const {
  return std::find(tracked_.begin(), tracked_.end(), window) != tracked_.end();
}

void TWindowManager::SetFocus(TWindow* window) { SetFocus(window, focus_); }

// focus_ is set before OnFocus runs, so the handler already sees itself focused.
void TWindowManager::SetFocus(TWindow* window, TWindow* previous) {
  focus_ = window;
  if (window) window->OnFocus(previous);
}

// ---- messages ----

void TWindowManager::PostMessage(TMessage* message) {
  if (message) messages_.push_back(message);
}

// The front is read again on every pass, so messages posted during dispatch are handled in this
// same call.
void TWindowManager::ProcessMessages() {
  while (!messages_.empty()) {
    TMessage* m = messages_.front();
    messages_.pop_front();
    DispatchMessage(m);
  }
}

void TWindowManager::DispatchMessage(TMessage* message) {
  // Listeners see the inner Lua message when there is one, while the target is given the wrapper.
  TMessage* seen = message;
  if (message->IsKindOf(TLuaMessageWrapper::ClassId()))
    if (TMessage* inner = static_cast<TLuaMessageWrapper*>(message)->GetLuaMessage()) seen = inner;
  // A message of type 5 is deleted here and asks the platform to quit.
  if (message->GetType() == 5) {
    delete message;
    if (TPlatform* p = TPlatform::Get()) p->PostQuitMessage(0);
    return;
  }
  TWindow* target = message->GetTarget();
  if (!target) {
    // Works on a snapshot and skips listeners removed meanwhile. The first listener that answers
    // true consumes the message, and it is deleted.
    const std::vector<TMessageListener*> snapshot(listeners_.begin(), listeners_.end());
    for (TMessageListener* l : snapshot) {
      if (std::find(listeners_.begin(), listeners_.end(), l) == listeners_.end()) continue;
      if (l->OnMessage(seen)) {
        delete message;
        return;
      }
    }
    // Falls back to the focus and then the top modal; with neither, the message is deleted.
    target = focus_ ? focus_ : GetTopModal();
    if (!target) {
      delete message;
      return;
    }
  }
  target->DeliverMessage(message);
}

void TWindowManager::AddMessageListener(TMessageListener* listener) {
  if (listener) listeners_.push_back(listener);
}

bool TWindowManager::RemoveMessageListener(TMessageListener* listener) {
  auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  // Does not delete the listener; while registered, the destructor does.
  if (it == listeners_.end()) return false;
  listeners_.erase(it);
  return true;
}

void TWindowManager::ForwardToScript(TMessage* message, TLuaFunction* command) {
  // Without a script the message is deleted, so the call always takes the message.
  if (script_)
    script_->ForwardMessage(message, command);
  else
    delete message;
}

// ---- events ----

void TWindowManager::RouteMouse(const TPlatformEvent& event) {
  TPlatform* platform = TPlatform::Get();
  const bool relative = platform && platform->GetMouseMode() == 1;
  const TPoint screen{event.x, event.y};
  // While any window tracks the mouse, only tracking windows get mouse events, and no hit test is
  // made.
  if (!tracked_.empty()) {
    // Tracked windows capture the mouse. A snapshot: a handler may untrack or delete others.
    const TWindow* top = GetTopModal();
    const std::vector<TWindow*> snapshot(tracked_.begin(), tracked_.end());
    for (TWindow* w : snapshot) {
      // Stops once a handler pushed or popped a modal window.
      if (GetTopModal() != top) break;
      if (!IsTracked(w)) continue;
      // In mouse mode 1 every tracked window counts as inside.
      const bool inside = w->GetScreenRect().Contains(screen.x, screen.y) || relative;
      if (!inside) w->OnMouseLeave();
      // A window still tracked after OnMouseLeave is still given the event.
      if (!inside && !IsTracked(w)) continue;
      TPoint local = screen;
      if (!(relative && event.type == kEventMouseMove)) w->ScreenToLocal(local);
      w->HandleEvent(WithPoint(event, local), false);
    }
    return;
  }
  // Outside tracking, moves in mouse mode 1 are dropped.
  if (event.type == kEventMouseMove && relative) return;
  TWindow* top = GetTopModal();
  TPoint p = screen;
  top->ScreenToLocal(p);
  TWindow* target = top->FindWindowAt(p, -1);
  if (!target) return;
  TPoint local = screen;
  target->ScreenToLocal(local);
  const bool handled = target->HandleEvent(WithPoint(event, local), false);
  // With "overlaymouse" enabled, an unhandled mouse-up is posted with no target, so it reaches the
  // listeners first.
  if (!handled && event.type == kEventMouseUp && IsEnabled("overlaymouse"))
    PostMessage(new TMessage(4, "mouse:up", nullptr));
}

void TWindowManager::HandleEvent(const TPlatformEvent& event) {
  if (event.type == kEventNone) return;
  // Windows queued during the previous event are freed only now, after those handlers have
  // returned.
  DeleteDeferred();
  if (modalStack_.empty()) return;
  TWindow* top = GetTopModal();
  switch (event.type) {
    case kEventIdle:
      // Messages run both before and after Redraw, so messages posted while drawing are handled in
      // the same event.
      if (TModalWindow* modal = AsModal(top)) modal->UpdateTasks(0);
      ProcessMessages();
      Redraw();
      ProcessMessages();
      break;
    case kEventMouseLeave: {
      const std::vector<TWindow*> snapshot(tracked_.begin(), tracked_.end());
      for (TWindow* w : snapshot) {
        if (GetTopModal() != top) break;
        if (IsTracked(w)) w->OnMouseLeave();
      }
      ProcessMessages();
      break;
    }
    case kEventKeyDown:
    case kEventKeyUp:
    case kEventChar:
    case kEventUnicodeChar:
      (focus_ ? focus_ : top)->HandleEvent(event, false);
      ProcessMessages();
      break;
    case kEventRepaint:
      Invalidate();
      ProcessMessages();
      Redraw();
      ProcessMessages();
      break;
    case kEventActivate:
      break;
    default:
      if (IsMouseRouted(event.type)) {
        RouteMouse(event);
        ProcessMessages();
      } else {
        ProcessMessages();
        // The top is read again because a message may have pushed or popped a modal.
        if (TWindow* now = GetTopModal()) now->HandleEvent(event, false);
      }
      break;
  }
}

// ---- script ----

void TWindowManager::SetScript(TWindowScript* script) {
  // Setting the same script does nothing; the old one is deleted only when it was owned.
  if (script == script_) return;
  if (ownsScript_) delete script_;
  script_ = script;
  ownsScript_ = false;
  if (!script) return;
  if (TWindow* top = GetTopModal()) script->SetModalParent(top);
  RegisterLuaFunction(script->GetState(), "SetTopModalOnly", this, &TWindowManager::SetTopModalOnly);
  script->RegisterType("XSellWindow", TXSellWindow::GetCreator());
  // The per-frame task list runs the script's coroutine and owns the script; without a platform
  // the manager keeps it.
  if (TPlatform* p = TPlatform::Get())
    p->AddTask(script);
  else
    ownsScript_ = true;
}

void TWindowManager::RunScriptFile(TWindow* parent, const char* file) {
  if (!script_) return;
  // The parent is pushed for the run and popped afterwards, so windows made by the script go under
  // it.
  script_->PushParent(parent);
  script_->DoLuaFile(file);
  script_->PopWindow();
}

void TWindowManager::RunScriptString(TWindow* parent, const str& code) {
  if (!script_) return;
  script_->PushParent(parent);
  script_->DoLuaString(code);
  script_->PopWindow();
}

void TWindowManager::RegisterWindowType(const str& typeName, TWindowCreator creator) {
  if (script_) script_->RegisterType(typeName, creator);
}

// Answers the previous setting, and false when there is no script.
bool TWindowManager::SetTranslateLabels(bool on) {
  if (!script_) return false;
  const bool previous = script_->GetTranslateLabels();
  script_->SetTranslateLabels(on);
  return previous;
}
