/*
 * Base window of the UI tree: each window holds a rectangle in its parent's coordinates, flags,
 * and a front-to-back list of children that it deletes with itself. Layout turns style numbers
 * into a rectangle, where positions above 40000 and sizes above 80000 are resolved against the
 * parent's extent. DrawTree draws a window and then its children back to front inside a pushed
 * viewport and clip. HandleEvent dispatches a platform event to the virtual handlers and, when it
 * is not handled, passes it to a sibling behind or to the parent, up to the modal window;
 * DeliverMessage climbs the same chain before the focused child and the script. A timed task
 * belongs to the nearest modal window and is bound to the window through a TWindowAnim, and each
 * side unbinds the other when it is destroyed.
 */
#include "ui/TWindow.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <iterator>
#include <vector>

#include "app/TPlatformEvent.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TRenderer.h"
#include "scripting/TMessage.h"
#include "ui/TButton.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowStyle.h"

namespace {

char gWindowTag;
std::atomic<int> gNextWindowId{0};

void InvalidateManager() {
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
}

bool IsMouseEvent(int type) {
  return type == kEventMouseDown || type == kEventMouseButton || type == kEventMouseUp || type == kEventMouseMove ||
         type == kEventMouseHover;
}

}  // namespace

// ---- TWindowAnim ----

TWindowAnim::TWindowAnim(TWindow* window) : window_(window) {}

// While still bound, tells the window to drop its pointer to this task.
TWindowAnim::~TWindowAnim() {
  if (window_) window_->ForgetAnimTask();
}

bool TWindowAnim::Animate() { return window_ ? window_->OnAnimTick() : false; }

// ---- construction and class identity ----

TWindow::TWindow() : id_(gNextWindowId++) {}

// The life cell is nulled and the task unbound before anything else, so no holder of either
// reaches a window that is being torn down.
TWindow::~TWindow() {
  if (lifeCell_) *lifeCell_ = nullptr;
  if (animTask_) animTask_->ReleaseWindow();
  animTask_ = nullptr;
  InvalidateManager();
  // Windows are normally removed before they are deleted; one that was not must not stay behind
  // in its parent's lists.
  if (parent_) parent_->RemoveChild(this);
  // Children are deleted with their parent; each clears its own bookkeeping.
  while (!children_.empty()) {
    TWindow* child = children_.front();
    children_.pop_front();
    // Counted so that a ForEachChild walking this list looks each later child up.
    ++childRemovals_;
    // Popped and unparented before deletion, so the child's destructor does not call RemoveChild
    // on this list while it is being emptied.
    child->parent_ = nullptr;
    delete child;
  }
  if (TWindowManager* wm = GetWindowManager()) wm->OnWindowDestroyed(this);
}

// Created on first request and shared by every later caller; the destructor sets it to null, so a
// holder can tell that the window is gone.
std::shared_ptr<TWindow* const> TWindow::GetLifeCell() {
  if (!lifeCell_) lifeCell_ = std::make_shared<TWindow*>(this);
  return lifeCell_;
}

const char* TWindow::GetClassName() const { return "TWindow"; }
bool TWindow::IsKindOf(TClassId id) const { return id == ClassId(); }
TClassId TWindow::ClassId() { return &gWindowTag; }
TWindow* TWindow::Creator() { return new TWindow(); }

// ---- base behaviour of the virtual operations ----

bool TWindow::OnAttached() { return true; }
bool TWindow::Hook4() { return false; }

void TWindow::Init(const TWindowStyle& style) {
  name_ = style.GetString("name", str());
  Layout(style);
}

void TWindow::PostCreate(const TWindowStyle& style) {
  // Layout keeps any non-zero position and size already set, so the size FitToChildren chose
  // survives the second Layout.
  if (style.GetBool("fit", false)) FitToChildren();
  Layout(style);
}

void TWindow::Draw() {}
void TWindow::PostDraw() {}
void TWindow::OnModalPopped() {}
void TWindow::ApplyScale(float, int) {}
bool TWindow::OnMessage(TMessage*) { return false; }
bool TWindow::OnAnimTick() { return false; }
bool TWindow::OnMouseDown(const TPoint&) { return false; }
bool TWindow::OnMouseButton(const TPoint&, int) { return false; }
bool TWindow::OnMouseUp(const TPoint&) { return false; }
bool TWindow::OnMouseMove(const TPoint&) { return false; }
bool TWindow::OnMouseLeave() { return false; }
bool TWindow::Hook20() { return false; }
bool TWindow::OnChar(uint8_t) { return false; }
bool TWindow::OnUnicodeChar(const str&) { return false; }
bool TWindow::OnKeyDown(uint8_t, int) { return false; }
bool TWindow::OnKeyUp(uint8_t) { return false; }
// No hover handler is ever installed.
bool TWindow::OnMouseHover(const TPoint&) { return false; }
void TWindow::OnFocus(TWindow*) {}
void TWindow::Hook27(void*) {}

// ---- accessors and geometry ----

str TWindow::GetIdString() const { return str::Format("%8x", static_cast<unsigned>(id_)); }

TWindow* TWindow::SetParent(TWindow* parent) {
  TWindow* previous = parent_;
  parent_ = parent;
  return previous;
}

void TWindow::SetPosition(int x, int y) {
  const int w = GetWidth(), h = GetHeight();
  rect_ = TRect(x, y, x + w, y + h);
  InvalidateManager();
}

// The top-left corner stays. Inside a modal window, a kWindowCovering child is recorded as
// covering only when its size equals the root window's.
void TWindow::SetSize(int width, int height) {
  rect_.right = rect_.left + width;
  rect_.bottom = rect_.top + height;
  InvalidateManager();
  if (TModalWindow* modal = GetParentModal()) {
    TWindowManager* wm = GetWindowManager();
    const TWindow* root = wm ? wm->GetRootWindow() : nullptr;
    const bool covers = HasFlag(kWindowCovering) && root && GetWidth() == root->GetWidth() &&
                        GetHeight() == root->GetHeight();
    modal->SetCoveringChild(this, covers);
  }
}

void TWindow::SetFlags(uint32_t flags) {
  const uint32_t old = flags_;
  // Bits 8..15 come from the argument, bits 0..7 keep their old value and higher bits are cleared:
  // old 0x0103 with argument 0x0A05 gives 0x0A03. The covering test here compares with the modal
  // window's size.
  flags_ = (flags & 0xFF00) | (old & 0xFF);
  if ((old ^ flags_) & kWindowVisible) InvalidateManager();
  if (TModalWindow* modal = GetParentModal()) {
    const bool covers = HasFlag(kWindowCovering) && GetWidth() == modal->GetWidth() &&
                        GetHeight() == modal->GetHeight();
    modal->SetCoveringChild(this, covers);
  }
}

// Adds each ancestor's offset; a window without a parent uses rect_ as its screen rectangle.
// Example: parent at screen (10,20), child rect (5,5,15,15) gives (15,25,25,35).
TRect TWindow::GetScreenRect() const {
  if (!parent_) return rect_;
  const TRect p = parent_->GetScreenRect();
  return TRect(p.left + rect_.left, p.top + rect_.top, p.left + rect_.right, p.top + rect_.bottom);
}

void TWindow::LocalToScreen(TPoint& p) const {
  const TRect r = GetScreenRect();
  p.x += r.left;
  p.y += r.top;
}

void TWindow::ScreenToLocal(TPoint& p) const {
  const TRect r = GetScreenRect();
  p.x -= r.left;
  p.y -= r.top;
}

void TWindow::LocalToParent(TPoint& p) const {
  p.x += rect_.left;
  p.y += rect_.top;
}

void TWindow::ParentToLocal(TPoint& p) const {
  p.x -= rect_.left;
  p.y -= rect_.top;
}

// Visibility flags count from this window up to and including the nearest modal window; a chain
// with no modal window counts as shown if every window in it is visible.
bool TWindow::IsShownUpToModal() const {
  for (const TWindow* w = this; w; w = w->parent_) {
    if (!w->HasFlag(kWindowVisible)) return false;
    if (w->HasFlag(kWindowModal)) return true;
  }
  return true;
}

// Unlike IsShownUpToModal, a chain that reaches the root without a modal window is not visible.
bool TWindow::IsVisible() const {
  for (const TWindow* w = this; w; w = w->parent_) {
    if (w->HasFlag(kWindowModal)) return w->HasFlag(kWindowVisible);
    if (!w->HasFlag(kWindowVisible)) return false;
  }
  return false;
}

// Starts at the parent, not this window, and stops at the first modal-flagged window: if that one
// is not a TModalWindow, the result is null.
TModalWindow* TWindow::GetParentModal() const {
  for (const TWindow* w = parent_; w; w = w->parent_)
    if (w->HasFlag(kWindowModal))
      return w->IsKindOf(TModalWindow::ClassId()) ? static_cast<TModalWindow*>(const_cast<TWindow*>(w)) : nullptr;
  return nullptr;
}

bool TWindow::IsDescendantOf(const TWindow* ancestor) const {
  for (const TWindow* w = this; w; w = w->parent_)
    if (w == ancestor) return true;
  return false;
}

// ---- tree ----

bool TWindow::AddChild(TWindow* child, bool notify) {
  // A window belongs to one parent: two lists holding it would delete it twice.
  if (child->parent_ && child->parent_ != this) child->parent_->RemoveChild(child);
  // Adding a child already in the list changes nothing; a new child goes to the front, which is
  // tested first for hits and drawn last.
  if (std::find(children_.begin(), children_.end(), child) == children_.end()) {
    children_.push_front(child);
    child->SetParent(this);
  }
  // A child that refuses in OnAttached is taken out again, and the call returns false.
  if (!notify || child->OnAttached()) return true;
  child->SetParent(nullptr);
  children_.remove(child);
  ++childRemovals_;
  // Refreshes the covering bookkeeping, which no longer sees this parent.
  child->SetSize(child->GetWidth(), child->GetHeight());
  return false;
}

void TWindow::RemoveChild(TWindow* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it != children_.end()) {
    InvalidateManager();
    children_.erase(it);
    ++childRemovals_;
  }
  // Runs even when child was not in this list, and before its parent is cleared, since
  // GetParentModal starts from that parent.
  if (TModalWindow* modal = child->GetParentModal()) modal->SetCoveringChild(child, false);
  child->SetParent(nullptr);
}

void TWindow::DeleteChildren() {
  ChildrenDelete spider(this);
  ForEachChild(spider, false);
}

// The list runs front to back: mode 0 sends the window to the back, 1 to the front, 2 one step
// forward, 3 one step back, and any other mode places it before reference, or at the back without
// a redraw when reference is null or not a sibling.
void TWindow::SetZOrder(int mode, TWindow* reference) {
  if (!parent_) return;
  std::list<TWindow*>& list = parent_->children_;
  auto self = std::find(list.begin(), list.end(), this);
  if (self == list.end()) return;
  switch (mode) {
    case 0:
      list.splice(list.end(), list, self);
      break;
    case 1:
      list.splice(list.begin(), list, self);
      break;
    case 2:
      if (self != list.begin()) list.splice(std::prev(self), list, self);
      break;
    case 3: {
      auto next = std::next(self);
      if (next != list.end()) list.splice(self, list, next);
      break;
    }
    default: {
      list.erase(self);
      auto ref = reference ? std::find(list.begin(), list.end(), reference) : list.end();
      if (ref != list.end()) {
        list.insert(ref, this);
      } else {
        list.push_back(this);
        return;
      }
      break;
    }
  }
  InvalidateManager();
}

// The walk stops at the first Process that returns false; children added during the walk are not
// visited.
void TWindow::ForEachChild(TWindowSpider& spider, bool backwards) {
  // A snapshot: Process may unlink any child. Once something was unlinked, each later child is
  // looked up in the live list by address before it is visited.
  std::vector<TWindow*> snapshot(children_.begin(), children_.end());
  if (backwards) std::reverse(snapshot.begin(), snapshot.end());
  const uint32_t removals = childRemovals_;
  for (TWindow* w : snapshot) {
    // The lookup runs only after a removal, so an undisturbed walk does no searching.
    if (childRemovals_ != removals && std::find(children_.begin(), children_.end(), w) == children_.end()) continue;
    if (!spider.Process(w)) return;
  }
}

// Depth 0 tests only this window; depth -1 never reaches 0 and so searches the whole subtree,
// front children first and depth-first, where the first name match wins.
TWindow* TWindow::FindChild(const str& name, int depth) {
  if (name_ == name) return this;
  if (depth == 0) return nullptr;
  for (TWindow* child : children_)
    if (TWindow* found = child->FindChild(name, depth - 1)) return found;
  return nullptr;
}

// p is in this window's coordinates, the space of the children's rects; returns this, never null,
// when no shown child from the iterator onward contains p.
TWindow* TWindow::ChildAtFrom(const TPoint& p, std::list<TWindow*>::iterator from) {
  for (auto it = from; it != children_.end(); ++it) {
    TWindow* c = *it;
    if (c->rect_.Contains(p.x, p.y) && c->IsShownUpToModal()) return c;
  }
  return this;
}

TWindow* TWindow::ChildAt(const TPoint& p) { return ChildAtFrom(p, children_.begin()); }

// Descends through the front-most containing child at each level, converting p into that child's
// coordinates; depth 0 gives null.
TWindow* TWindow::FindWindowAt(TPoint p, int depth) {
  if (depth == 0) return nullptr;
  TWindow* c = ChildAt(p);
  if (c == this) return this;
  c->ParentToLocal(p);
  return c->FindWindowAt(p, depth - 1);
}

void TWindow::FitToChildren() {
  // Starts from the current size, so the window only grows: 100x50 with children reaching right
  // 120 and bottom 40 becomes 120x50.
  GetLargest largest(GetWidth(), GetHeight());
  ForEachChild(largest, false);
  SetSize(largest.maxRight, largest.maxBottom);
}

void TWindow::PressButton(const str& name) {
  if (TButton* button = TButton::Cast(FindChild(name, -1))) {
    button->Click();
    return;
  }
  LogPrintf("ERROR: Hot key button not found. Button:'%s'", name.CStr());
}

// ---- tasks ----

TAnimTask* TWindow::GetAnimTask() {
  if (animTask_) return animTask_;
  // A modal window uses itself, and any other window uses its nearest modal ancestor, whose clock
  // then drives the task. Outside any modal window the call logs and returns null, which makes
  // StartAnimTask a no-op.
  TModalWindow* modal =
      IsKindOf(TModalWindow::ClassId()) ? static_cast<TModalWindow*>(this) : GetParentModal();
  if (!modal) {
    LogPrintf("ERROR: window '%s' asked for a timed task outside a modal window", name_.CStr());
    return nullptr;
  }
  animTask_ = new TWindowAnim(this);
  modal->AddTask(animTask_);
  animTask_->SetClock(&modal->GetClock());
  return animTask_;
}

void TWindow::StartAnimTask(int periodMs, bool repeat, bool fromNow, bool catchUp) {
  if (TAnimTask* task = GetAnimTask()) task->Start(periodMs, repeat, fromNow, catchUp);
}

void TWindow::ReleaseAnimTask() {
  if (animTask_) animTask_->ReleaseWindow();
  animTask_ = nullptr;
}

// ---- drawing ----

bool TWindow::DrawTree(int pass) {
  // Pass 1 draws only kWindowTargetPass windows whose parent carries kWindowDrawnToTarget, and
  // marks them directly without SetFlags; pass 2 skips windows so marked; other passes draw every
  // visible window.
  if (!HasFlag(kWindowVisible)) return false;
  if (pass == 1) {
    if (!HasFlag(kWindowTargetPass) || !parent_ || !parent_->HasFlag(kWindowDrawnToTarget)) return false;
    flags_ |= kWindowDrawnToTarget;
  } else if (pass == 2 && HasFlag(kWindowDrawnToTarget)) {
    return false;
  }
  TRenderer* renderer = TRenderer::Peek();
  if (!renderer) return false;
  const TRect screen = GetScreenRect();
  TRect clip;
  clip.SetIntersection(renderer->GetClipRect(), screen);
  // A window clipped away entirely reports true, yet neither it nor its children are drawn.
  if (clip.right <= clip.left || clip.bottom <= clip.top) return true;
  renderer->PushViewport(screen);
  renderer->PushClipRect(clip);
  Draw();
  // Back to front; the manager draws modal windows itself. A copy: drawing may change the tree.
  const std::vector<TWindow*> children(children_.begin(), children_.end());
  // Reverse order draws the back of the list first, so front children end up on top.
  for (auto it = children.rbegin(); it != children.rend(); ++it)
    if (!(*it)->HasFlag(kWindowModal)) (*it)->DrawTree(pass);
  PostDraw();
  renderer->PopViewport();
  renderer->PopClipRect();
  return true;
}

// ---- events ----

bool TWindow::HandlerFor(const TPlatformEvent& e) {
  const TPoint p{e.x, e.y};
  const uint8_t low = static_cast<uint8_t>(e.key & 0xFF);
  switch (e.type) {
    case kEventMouseDown:
      return OnMouseDown(p);
    case kEventMouseButton:
      return OnMouseButton(p, e.key);
    case kEventMouseUp:
      return OnMouseUp(p);
    case kEventMouseMove:
      return OnMouseMove(p);
    case kEventMouseHover:
      return OnMouseHover(p);
    case kEventKeyDown:
      return OnKeyDown(low, e.modifiers);
    case kEventKeyUp:
      return OnKeyUp(low);
    case kEventChar:
      return OnChar(low);
    // The code point goes first to OnUnicodeChar as UTF-8; if it is unhandled and takes one byte,
    // OnChar gets it too: 'a' (0x61) can reach both, while 'é', two bytes, reaches only
    // OnUnicodeChar.
    case kEventUnicodeChar: {
      const str text = str::FromCodePoint(static_cast<unsigned>(e.key));
      if (OnUnicodeChar(text)) return true;
      return text.Length() == 1 && OnChar(low);
    }
    default:
      return false;
  }
}

bool TWindow::HandleEvent(const TPlatformEvent& event, bool focusDone) {
  const bool handled = HandlerFor(event);
  // On a mouse press, the nearest focusable window from here upward takes focus whether or not the
  // press was handled; focusDone travels with the event, so this happens once.
  if (event.type == kEventMouseDown && !focusDone) {
    for (TWindow* w = this; w; w = w->parent_) {
      if (!w->HasFlag(kWindowFocusable)) continue;
      if (TWindowManager* wm = GetWindowManager()) wm->SetFocus(w);
      focusDone = true;
      break;
    }
  }
  if (handled) return true;
  // A modal window ends the bubbling. Unless "overlaymouse" is enabled, an unhandled mouse release
  // or key press is posted as a type-4 message with the text mouse:up, or raw: followed by the
  // key's character.
  if (HasFlag(kWindowModal)) {
    if (!IsEnabled("overlaymouse")) {
      str text;
      if (event.type == kEventMouseUp)
        text = "mouse:up";
      else if (event.type == kEventKeyDown)
        text = str("raw:") + static_cast<char>(event.key & 0xFF);
      TWindowManager* wm = GetWindowManager();
      if (!text.IsEmpty() && wm) wm->PostMessage(new TMessage(4, text, nullptr));
    }
    return false;
  }
  TWindow* parent = parent_;
  if (!parent) return false;
  TPlatformEvent copy = event;
  TPoint p{event.x, event.y};
  const bool mouse = IsMouseEvent(event.type);
  if (mouse) LocalToParent(p);
  // The siblings behind this window (later in the parent's list) under the point come first.
  auto self = std::find(parent->children_.begin(), parent->children_.end(), this);
  if (self != parent->children_.end()) {
    // Searches only the siblings after this one, so an event never goes back to this window or to
    // windows in front of it.
    TWindow* behind = parent->ChildAtFrom(p, std::next(self));
    if (behind != parent) {
      TPoint s = p;
      parent->LocalToScreen(s);
      TPoint inSibling = s;
      behind->ScreenToLocal(inSibling);
      // The deepest window under the point in that sibling gets the event, with the point
      // converted from screen coordinates into its own.
      TWindow* target = behind->FindWindowAt(inSibling, -1);
      if (target) {
        if (mouse) {
          TPoint local = s;
          target->ScreenToLocal(local);
          copy.x = local.x;
          copy.y = local.y;
        }
        return target->HandleEvent(copy, focusDone);
      }
    }
  }
  if (mouse) {
    copy.x = p.x;
    copy.y = p.y;
  }
  return parent->HandleEvent(copy, focusDone);
}

// ---- messages ----

void TWindow::DeliverMessage(TMessage* message) {
  // The message is owned here: it is deleted once handled or when the chain holds no modal window,
  // and otherwise handed to the script. It climbs from this window up to and including the first
  // modal window.
  TWindow* w = this;
  for (; w; w = w->parent_) {
    if (w->OnMessage(message)) {
      delete message;
      return;
    }
    if (w->HasFlag(kWindowModal)) break;
  }
  if (!w) {
    delete message;
    return;
  }
  if (w->IsKindOf(TModalWindow::ClassId())) {
    // A TModalWindow then offers it to its focused child; for a Lua wrapper the inner message is
    // offered, while the wrapper is the one deleted.
    if (TWindow* focus = static_cast<TModalWindow*>(w)->GetFocusChild()) {
      TMessage* offered = message;
      if (message->IsKindOf(TLuaMessageWrapper::ClassId())) {
        if (TMessage* inner = static_cast<TLuaMessageWrapper*>(message)->GetLuaMessage()) offered = inner;
      }
      if (focus->OnMessage(offered)) {
        delete message;
        return;
      }
    }
  }
  if (TWindowManager* wm = GetWindowManager())
    wm->ForwardToScript(message, nullptr);
  else
    delete message;
}

// ---- layout ----

void TWindow::Layout(const TWindowStyle& style) {
  int x = style.GetInt("x", 0);
  int y = style.GetInt("y", 0);
  int w = style.GetInt("w", GetWidth());
  int h = style.GetInt("h", GetHeight());
  ClampLayoutNumbers(&x, &y, &w, &h);
  if (parent_) {
    // Negative values, positions above 40000 and sizes above 80000 need a parent extent, so they
    // are not applied while that extent is zero; a zero size also leaves such a position
    // unapplied.
    if ((w < 0 || x < 0 || w > 80000 || x > 40000) && parent_->GetWidth() == 0) return;
    if ((h < 0 || y < 0 || h > 80000 || y > 40000) && parent_->GetHeight() == 0) return;
  }
  if ((x < 0 || x > 40000) && w == 0) return;
  if ((y < 0 || y > 40000) && h == 0) return;
  // Bits 1 and 2 centre x or align its far edge, and 4 and 8 do the same for y; giving "align" at
  // all turns off counting a negative position from the far edge.
  const int readAlign = style.GetInt("align", -1);
  const bool alignGiven = readAlign != -1;
  const int align = alignGiven ? readAlign : 0;
  const int pw = parent_ ? parent_->GetWidth() : 0;
  const int ph = parent_ ? parent_->GetHeight() : 0;
  ResolveAxis(x, w, pw, parent_ != nullptr, (align & 1) != 0, (align & 2) != 0, alignGiven);
  ResolveAxis(y, h, ph, parent_ != nullptr, (align & 4) != 0, (align & 8) != 0, alignGiven);
  // A non-zero position or size already set wins over the style: a window at x 30 stays there on a
  // second Layout, while one at 0 takes the style's x.
  SetPosition(rect_.left != 0 ? rect_.left : x, rect_.top != 0 ? rect_.top : y);
  SetSize(GetWidth() != 0 ? GetWidth() : w, GetHeight() != 0 ? GetHeight() : h);
}

// Each number beyond +-kLayoutLimit is set to the limit of its sign, and all such numbers are
// listed in one log line.
void TWindow::ClampLayoutNumbers(int* x, int* y, int* w, int* h) const {
  const struct {
    const char* key;
    int* value;
  } numbers[] = {{"x", x}, {"y", y}, {"w", w}, {"h", h}};
  str clamped;
  for (const auto& n : numbers) {
    if (!n.value || (*n.value >= -kLayoutLimit && *n.value <= kLayoutLimit)) continue;
    clamped += str::Format(" %s %d", n.key, *n.value);
    *n.value = *n.value < 0 ? -kLayoutLimit : kLayoutLimit;
  }
  if (!clamped.IsEmpty())
    LogPrintf("Window '%s': layout numbers beyond +-%d clamped:%s", GetName().CStr(), kLayoutLimit, clamped.CStr());
}

// The resolution works in 64 bits and saturates its results to int: every sum of a few ints fits,
// so no int reaching these functions (text windows pass unclamped ones) can overflow them.
namespace {

using Wide = long long;

int Saturate(Wide v) { return v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v)); }

// Worked cases for extent 640 and size 100: pos 159990 gives 159990 + 640 - 160000 = 630; pos
// 80010 gives 320 - 50 + 10 = 280; pos -20 without alignGiven gives 620; 0 to 40000 stays as it
// is.
void WidePosition(Wide& pos, Wide extent, Wide size, bool alignGiven) {
  if (pos > 106666)
    pos = pos + extent - 160000;
  else if (pos > 40000)
    pos = extent / 2 - size / 2 + pos - 80000;
  else if (!alignGiven && pos < 0)
    pos = pos + extent;
}

void WideSpan(Wide& pos, Wide extent, Wide& size) {
  // Worked case for extent 640 and size 160000: pos 80010 gives b 10, then pos 20 and size 620;
  // pos 79990 gives b -10, then pos 0 and size 620.
  const Wide b = pos > 106666 ? pos + extent - 160000 : pos - 80000;
  if (b >= 0) {
    size += extent - 2 * b - 160000;
    pos = 2 * b;
  } else {
    size += extent + 2 * b - 160000;
    pos = 0;
  }
}

}  // namespace

void TWindow::ResolveAxis(int& posRef, int& sizeRef, int extent, bool hasParent, bool centreBit, bool farBit,
                          bool alignGiven) {
  Wide pos = posRef, size = sizeRef;
  // Positions from 40000 through the centre band get no alignment offset.
  if (pos < 40000 || pos > 106666) {
    if (centreBit) {
      // A zero size returns with both position and size untouched.
      if (size == 0) return;
      pos -= size / 2;
    } else if (farBit) {
      if (size == 0) return;
      pos -= size;
    }
  }
  if (hasParent) {
    // A size above 80000 is relative to the extent: pos 10, size 160000 and extent 640 give size
    // 160000 + 640 - 10 - 160000 = 630, reaching the far edge.
    if (size > 80000) {
      if (pos <= 40000) {
        WidePosition(pos, extent, size, alignGiven);
        size += extent - pos - 160000;
      } else {
        WideSpan(pos, extent, size);
      }
    } else if (size >= 0) {
      WidePosition(pos, extent, size, alignGiven);
    } else {
      // A negative size up to 80000 extends the window back from its position: pos 100 and size
      // -30 give pos 70 and size 30.
      size = -size;
      if (size <= 80000) {
        WidePosition(pos, extent, size, alignGiven);
        pos -= size;
      } else if (pos <= 40000) {
        WidePosition(pos, extent, size, alignGiven);
        size = pos;
        pos = 160000 - pos;
      }
    }
  }
  posRef = Saturate(pos);
  sizeRef = Saturate(size);
}

void TWindow::ResolvePosition(int& pos, int extent, int size, bool alignGiven) {
  Wide p = pos;
  WidePosition(p, extent, size, alignGiven);
  pos = Saturate(p);
}

void TWindow::ResolveSpan(int& pos, int extent, int& size) {
  Wide p = pos, s = size;
  WideSpan(p, extent, s);
  pos = Saturate(p);
  size = Saturate(s);
}

// ---- visitors ----

bool ChildrenDelete::Process(TWindow* w) {
  // Unlinked first, so the window is no longer a child when it is deleted; returning true keeps
  // the walk going.
  owner_->RemoveChild(w);
  if (TWindowManager* wm = GetWindowManager())
    wm->DeleteWindow(w);
  else
    delete w;
  return true;
}

bool GetLargest::Process(TWindow* w) {
  maxRight = std::max(maxRight, w->GetRect().right);
  maxBottom = std::max(maxBottom, w->GetRect().bottom);
  return true;
}

bool TWindowClearFlags::Process(TWindow* w) {
  // Goes through SetFlags, so bits 0..7 never change here; recursion reuses this visitor on every
  // descendant.
  w->SetFlags(w->GetFlags() & mask_);
  if (recursive_) w->ForEachChild(*this, false);
  return true;
}

bool TModalPoppedSpider::Process(TWindow* w) {
  // Post-order: all descendants hear OnModalPopped before the window itself.
  TModalPoppedSpider children;
  w->ForEachChild(children, false);
  w->OnModalPopped();
  return true;
}
