// The window: the base of everything on screen. A window has a rectangle in its parent's
// coordinates, a name, a flag word, a unique id and an ordered list of children whose front is the
// top of the z-order (drawn last, hit first). It lays itself out from a description table, draws
// its subtree with clipping, and takes platform events and messages, passing what it does not
// handle on to the windows behind it and up to the nearest modal window.
#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "base/TRect.h"
#include "base/classid.h"
#include "base/str.h"
#include "ui/TAnimTask.h"

class TMessage;
class TModalWindow;
class TWindow;
class TWindowStyle;
struct TPlatformEvent;

struct TPoint {
  int x = 0, y = 0;
  bool operator==(const TPoint& o) const { return x == o.x && y == o.y; }
};

// Flag word bits. Bits 0..7 are fixed by the constructors; SetFlags changes only bits 8..15.
enum : uint32_t {
  kWindowModal = 0x1,          // stops bubbling; drawn by the manager's modal pass, not by its parent
  kWindowFocusable = 0x2,      // a left-button press inside makes it the keyboard focus
  kWindowTargetPass = 0x4,     // drawn in the render-target pass
  kWindowGroupStart = 0x8,     // begins a radio-button group
  kWindowVisible = 0x100,      // hidden windows are neither drawn nor hit, nor their descendants
  kWindowDrawnToTarget = 0x400,
  kWindowCovering = 0x800,     // child: opaque; modal: a descendant covers it completely
};

// Window creator functions make a plain constructed window of their type.
using TWindowCreator = TWindow* (*)();

// The window's timed task: calls OnAnimTick until it answers false or the window lets go.
class TWindowAnim : public TAnimTask {
 public:
  explicit TWindowAnim(TWindow* window);
  ~TWindowAnim() override;
  bool Animate() override;
  TWindow* GetWindow() const { return window_; }
  void ReleaseWindow() { window_ = nullptr; }

 private:
  TWindow* window_;
};

// Visitor over a window's children; Process answering false stops the walk.
class TWindowSpider {
 public:
  virtual ~TWindowSpider() = default;
  virtual bool Process(TWindow* w) = 0;
};

class TWindow {
 public:
  TWindow();
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;

  virtual const char* GetClassName() const;
  virtual bool IsKindOf(TClassId id) const;
  virtual ~TWindow();
  // The window entered the live tree or was pushed as a modal; false refuses it.
  virtual bool OnAttached();
  virtual bool Hook4();
  virtual void Init(const TWindowStyle& style);
  virtual void PostCreate(const TWindowStyle& style);
  virtual void Draw();
  virtual void PostDraw();
  virtual bool AddChild(TWindow* child, bool notify);
  virtual void RemoveChild(TWindow* child);
  // A modal window above this one was popped.
  virtual void OnModalPopped();
  virtual void ApplyScale(float scale, int unused);
  virtual bool OnMessage(TMessage* message);
  virtual bool OnAnimTick();
  virtual bool OnMouseDown(const TPoint& p);
  // Buttons other than the left one and the wheel (code 6 forward, 7 backward).
  virtual bool OnMouseButton(const TPoint& p, int code);
  virtual bool OnMouseUp(const TPoint& p);
  virtual bool OnMouseMove(const TPoint& p);
  // The pointer left a window that tracks the mouse.
  virtual bool OnMouseLeave();
  virtual bool Hook20();
  virtual bool OnChar(uint8_t c);
  virtual bool OnUnicodeChar(const str& utf8);
  virtual bool OnKeyDown(uint8_t key, int modifiers);
  virtual bool OnKeyUp(uint8_t key);
  virtual bool OnMouseHover(const TPoint& p);
  virtual void OnFocus(TWindow* previous);
  virtual void Hook27(void* unused);

  static TClassId ClassId();
  static TWindow* Creator();
  static TWindowCreator GetCreator() { return &Creator; }

  // ---- accessors and geometry ----
  const str& GetName() const { return name_; }
  void SetName(const str& name) { name_ = name; }
  int GetId() const { return id_; }
  // The id as "%8x": scripts and DoPopModal name windows by it too.
  str GetIdString() const;
  uint32_t GetFlags() const { return flags_; }
  bool HasFlag(uint32_t bit) const { return (flags_ & bit) != 0; }
  TWindow* GetParent() const { return parent_; }
  TWindow* SetParent(TWindow* parent);
  const std::list<TWindow*>& GetChildren() const { return children_; }
  const TRect& GetRect() const { return rect_; }
  int GetWidth() const { return rect_.right - rect_.left; }
  int GetHeight() const { return rect_.bottom - rect_.top; }
  void SetPosition(int x, int y);
  void SetSize(int width, int height);
  void SetFlags(uint32_t flags);
  TRect GetScreenRect() const;
  TRect GetLocalRect() const { return TRect(0, 0, GetWidth(), GetHeight()); }
  void LocalToScreen(TPoint& p) const;
  void ScreenToLocal(TPoint& p) const;
  void LocalToParent(TPoint& p) const;
  void ParentToLocal(TPoint& p) const;
  // Visible up to and including the nearest modal window; false without one.
  bool IsVisible() const;
  TModalWindow* GetParentModal() const;

  // ---- tree ----
  void DeleteChildren();
  // 0 back, 1 front, 2 one toward the front, 3 one toward the back; any other value: just above
  // the reference sibling, or at the back without one.
  void SetZOrder(int mode, TWindow* reference = nullptr);
  void ForEachChild(TWindowSpider& spider, bool backwards);
  TWindow* FindChild(const str& name, int depth);
  TWindow* ChildAt(const TPoint& p);
  TWindow* FindWindowAt(TPoint p, int depth);
  void FitToChildren();
  // Finds the named button anywhere below and clicks it (hot keys).
  void PressButton(const str& name);

  // ---- tasks ----
  TAnimTask* GetAnimTask();
  void StartAnimTask(int periodMs, bool repeat, bool fromNow, bool catchUp);
  void ReleaseAnimTask();
  // Called by the task as it goes.
  void ForgetAnimTask() { animTask_ = nullptr; }

  // Shared with every TWindowRef to this window; reads null once the window is destroyed.
  std::shared_ptr<TWindow* const> GetLifeCell();

  // ---- layout ----
  void Layout(const TWindowStyle& style);
  // Layout numbers far beyond the encoding's bands mean no more than "far off"; they are clamped to
  // this so that the rectangle sums stay in range, with one log line naming the window.
  static constexpr int kLayoutLimit = 1000000;
  // Null pointers are skipped.
  void ClampLayoutNumbers(int* x, int* y, int* w, int* h) const;
  // One axis of the layout encoding; extent is the parent's size on the axis, hasParent false
  // stops after the alignment offset.
  static void ResolveAxis(int& pos, int& size, int extent, bool hasParent, bool centreBit, bool farBit,
                          bool alignGiven);
  static void ResolvePosition(int& pos, int extent, int size, bool alignGiven);
  static void ResolveSpan(int& pos, int extent, int& size);

  // ---- drawing, events, messages ----
  // pass 0 normal, 1 render-target pass, 2 screen pass without what pass 1 drew.
  bool DrawTree(int pass);
  bool HandleEvent(const TPlatformEvent& event, bool focusDone);
  void DeliverMessage(TMessage* message);

  // True when ancestor is this window or lies above it.
  bool IsDescendantOf(const TWindow* ancestor) const;

 protected:
  // Flag bits 0..7 are the constructors' to set.
  void AddFixedFlags(uint32_t bits) { flags_ |= bits; }
  // This window and its ancestors up to the nearest modal window (or the top) carry 0x100.
  bool IsShownUpToModal() const;
  // The first visible child from position `from` on whose rectangle holds p; this window when none.
  TWindow* ChildAtFrom(const TPoint& p, std::list<TWindow*>::iterator from);

 private:
  bool HandlerFor(const TPlatformEvent& event);

  TWindow* parent_ = nullptr;
  std::list<TWindow*> children_;
  TRect rect_;
  str name_;
  uint32_t flags_ = kWindowVisible;
  int id_;
  TWindowAnim* animTask_ = nullptr;
  uint32_t childRemovals_ = 0;  // lets child walks skip their look-ups while nothing was unlinked
  std::shared_ptr<TWindow*> lifeCell_;  // made on the first GetLifeCell
};

// A window pointer for holders that do not own the window and may outlive it (tweens): Get answers
// null once the window is destroyed.
template <class W>
class TWindowRef {
 public:
  TWindowRef() = default;
  explicit TWindowRef(W* window) : cell_(window ? window->GetLifeCell() : nullptr) {}
  W* Get() const { return cell_ ? static_cast<W*>(*cell_) : nullptr; }

 private:
  std::shared_ptr<TWindow* const> cell_;
};

// ---- visitors ----

// Removes each child from its owner and queues it for deletion.
class ChildrenDelete : public TWindowSpider {
 public:
  explicit ChildrenDelete(TWindow* owner) : owner_(owner) {}
  bool Process(TWindow* w) override;

 private:
  TWindow* owner_;
};

// The furthest right and bottom edge of the children, starting from the owner's own size.
class GetLargest : public TWindowSpider {
 public:
  GetLargest(int width, int height) : maxRight(width), maxBottom(height) {}
  bool Process(TWindow* w) override;
  int maxRight;
  int maxBottom;
};

class TWindowClearFlags : public TWindowSpider {
 public:
  TWindowClearFlags(uint32_t mask, bool recursive) : mask_(mask), recursive_(recursive) {}
  bool Process(TWindow* w) override;

 private:
  uint32_t mask_;
  bool recursive_;
};

// Post-order OnModalPopped over a subtree.
class TModalPoppedSpider : public TWindowSpider {
 public:
  bool Process(TWindow* w) override;
};
