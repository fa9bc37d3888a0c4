/*
 * Drives the step-by-step panel. PostCreate parses every overlay description into overlays_, keeps
 * each Lua table in descriptions_, and then plays steps from the back of overlays_ one at a time.
 * Each played step's animation queue reports to this window through OnAnimDone. That advances to
 * the next step unless the queue stands in a message waiter, and pops the "infoPanel" modal once
 * no steps remain. Messages resume waiters, go back by reparsing stored descriptions, resize or
 * move named children, or force the next step. The window listens to a step's queue only while
 * that step is current_.
 */
#include "QMInfoWindow.h"

#include "GameMain.h"
#include "QMMessages.h"
#include "anim/BAnimQueue.h"
#include "anim/BAnimSteps.h"
#include "anim/QMOverlayParser.h"
#include "anim/QMSearchableSprite.h"
#include "display/TRenderer.h"
#include "gfx/TRenderState.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TMessage.h"
#include "sound/TSound.h"
#include "ui/TBegin2dScope.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowStyle.h"

namespace {
constexpr int kNextMessage = 1021;
constexpr int kClosePauseMessage = 1027;
constexpr int kPreviousMessage = 1022;
constexpr int kWindowPropsMessage = 1024;
constexpr int kShowNextStepMessage = 1600;
constexpr uint8_t kPauseKey = 27;
// Every key-down restarts the timer. A key therefore acts only when more than this many
// milliseconds have passed since the previous key-down (or the timer's flag is set), so a key
// repeating faster than that acts only once.
constexpr int kKeyRepeatMs = 100;
constexpr int kMusicGroup = 1001;
const char* const kStepButtons[] = {"nextButton", "prevButton", "closeButton", "comicButton"};

// Plays a sound, which stays loaded (a sound stops with its last owner) while the window keeps
// nothing of it.
void PlaySound(const str& name, bool resident, bool loop) {
  if (name.IsEmpty()) return;
  std::shared_ptr<TSound> sound = TSound::Get(name, resident, kMusicGroup);
  if (!sound) return;
  sound->Play(loop);
  KeepGlobalSound(sound);
}
}  // namespace

// assets_ is declared before overlays_, so the asset map exists before the overlay list that is
// given its address.
QMInfoWindow::QMInfoWindow() : overlays_(&assets_) {}

QMInfoWindow::~QMInfoWindow() {
  // Nothing of the step may call back into a window that is going.
  if (current_) {
    current_->GetQueue()->RemoveListener(this);
    current_->GetQueue()->Cancel();
  }
  descriptions_.clear();
  overlays_.Clear();
  current_.reset();
  root_.reset();
}

TClassId QMInfoWindow::ClassId() {
  static const char tag = 0;
  return &tag;
}

TWindow* QMInfoWindow::Creator() { return new QMInfoWindow(); }

bool QMInfoWindow::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

void QMInfoWindow::PostCreate(const TWindowStyle& style) {
  TWindow::PostCreate(style);
  const str openSound = style.GetString("openSFX", str());
  // Without an "overlay" table the window gets no root, plays nothing and starts no animation
  // task, so Draw and OnAnimTick do nothing. The open sound still plays.
  std::unique_ptr<TLuaTable> list(style.GetTable("overlay"));
  if (list && list->IsTable()) {
    root_ = QMSearchableSprite::Create(0);
    QMOverlayParser parser(GetAnimTask(), root_, &overlays_);
    TLuaObjectWrapper* key = nullptr;
    while (std::unique_ptr<TLuaObjectWrapper> value{list->Next(key)}) {
      if (!value->IsTable()) continue;
      // Each description is pushed to the front, so the description parsed last sits at index 0.
      // Reparse reads index step-1 for step number step.
      descriptions_.push_front(std::make_unique<TLuaTable>(*value));
      parser.ParseSprite(*descriptions_.front(), 0);
    }
    ShowNextStep();
    if (TModalWindow* modal = GetParentModal()) modal->SetFocusChild(this);
    StartAnimTask(16, true, true, false);
  }
  PlaySound(openSound, true, false);
}

void QMInfoWindow::HideStepButtons() {
  for (const char* name : kStepButtons)
    if (TWindow* button = FindChild(name, -1)) button->SetFlags(button->GetFlags() & ~kWindowVisible);
}

void QMInfoWindow::Play(std::unique_ptr<QMOverlay> step) {
  DropCurrent();
  current_ = std::move(step);
  if (!current_) return;
  BAnimQueue* queue = current_->GetQueue();
  queue->AddListener(this);
  queue->Start();
}

void QMInfoWindow::DropCurrent() {
  if (!current_) return;
  // The last copy of a step cancels its queue; that must not count as the step being done.
  current_->GetQueue()->RemoveListener(this);
  current_.reset();
}

void QMInfoWindow::ShowNextStep() {
  HideStepButtons();
  if (overlays_.Empty()) {
    DropCurrent();
    return;
  }
  // The back entry is copied before it is popped, and shown_ counts the new step.
  auto next = std::make_unique<QMOverlay>(overlays_.Back());
  overlays_.PopBack();
  ++shown_;
  Play(std::move(next));
}

void QMInfoWindow::OnAnimDone(BAnimProcess* process) {
  if (overlays_.Empty()) {
    if (TWindowManager* wm = GetWindowManager()) wm->DoPopModal("infoPanel");
    return;
  }
  // Only the current step's queue advances the panel. A queue stopped in a message waiter waits
  // for kNextMessage or kClosePauseMessage instead. Once overlays_ is empty, any finished process
  // closes the panel.
  if (current_ && process == current_->GetQueue() && !CurrentWaiter()) ShowNextStep();
}

BAnimMessageWaiter* QMInfoWindow::CurrentWaiter() const {
  if (!current_) return nullptr;
  return dynamic_cast<BAnimMessageWaiter*>(current_->GetQueue()->GetCurrent());
}

bool QMInfoWindow::PassToWaiter(int type) {
  BAnimMessageWaiter* waiter = CurrentWaiter();
  if (!waiter) return false;
  // The last step plays to its end (its queue's notice closes the panel); no later message can
  // reach it, as its queue no longer stands in a waiter.
  return waiter->Accept(type);
}

void QMInfoWindow::Reparse(unsigned step, QMOverlays& into) {
  // Step numbers are 1-based. Step 0, or a step past the stored descriptions, adds nothing.
  if (step == 0 || step > descriptions_.size()) return;
  QMOverlays parsed(&assets_);
  QMOverlayParser parser(GetAnimTask(), root_, &parsed);
  parser.ParseSprite(*descriptions_[step - 1], 0);
  if (!parsed.Empty()) into.GetEntries().push_back(parsed.Back());
}

bool QMInfoWindow::GoBack() {
  if (shown_ <= 1 || !current_) return false;
  BAnimMessageWaiter* waiter = CurrentWaiter();
  if (!waiter) return false;
  // The step is left, not completed: finishing its waiter must not advance the panel.
  current_->GetQueue()->RemoveListener(this);
  // Completing the waiter with its own code lets the old queue move on. Because listening stopped
  // first, OnAnimDone never hears of it.
  waiter->Accept(waiter->GetCode());
  // The description's "back" number (default 1) sets how many steps to rewind, and the loop always
  // makes at least one pass. Example: at shown_ 4 with back 2, steps 4 and then 3 are reparsed
  // onto overlays_, so step 3 is the next one shown. shown_ ends at 2, and step 2 replays from a
  // fresh parse. shown_ never drops below 1.
  const int back = TruncateToInt(descriptions_[shown_ - 1]->GetNumber("back", 1));
  int passes = 0;
  do {
    // The old step goes first, so that its pending removal cannot take the sprite that the
    // parse below finds again by name.
    DropCurrent();
    Reparse(shown_, overlays_);
    --shown_;
    ++passes;
  } while (passes < back && shown_ > 1);
  QMOverlays again(&assets_);
  Reparse(shown_, again);
  HideStepButtons();
  Play(again.Empty() ? nullptr : std::make_unique<QMOverlay>(again.Back()));
  return true;
}

bool QMInfoWindow::ApplyWindowProps(TMessage* message) {
  if (!message->IsKindOf(QMWindowPropsMessage::ClassId())) return false;
  const auto* props = static_cast<const QMWindowPropsMessage*>(message);
  TWindow* child = FindChild(message->GetName(), -1);
  if (!child) return false;
  // A negative field keeps the child's current value. For example, width 200 with height -1
  // resizes only the width.
  if (props->width >= 0 || props->height >= 0)
    child->SetSize(props->width >= 0 ? props->width : child->GetWidth(),
                   props->height >= 0 ? props->height : child->GetHeight());
  if (props->x >= 0 || props->y >= 0)
    child->SetPosition(props->x >= 0 ? props->x : child->GetRect().left,
                       props->y >= 0 ? props->y : child->GetRect().top);
  return true;
}

bool QMInfoWindow::OnMessage(TMessage* message) {
  switch (message->GetType()) {
    case kNextMessage:
    case kClosePauseMessage:
      // Both go to the current waiter, and the message counts as handled only if the waiter
      // accepts it.
      return PassToWaiter(message->GetType());
    case kPreviousMessage:
      return GoBack();
    case kWindowPropsMessage:
      return ApplyWindowProps(message);
    case kShowNextStepMessage:
      ShowNextStep();
      return true;
    default:
      return false;
  }
}

void QMInfoWindow::Draw() {
  if (!root_ || !TRenderer::Peek()) return;
  // Shares the batch of a caller already in 2D.
  TBegin2dScope scope;
  root_->Draw(TRenderState(), -1);
}

bool QMInfoWindow::OnAnimTick() {
  if (!root_) return false;
  // Each tick invalidates through the window manager so the sprite tree is redrawn.
  if (TWindowManager* wm = GetWindowManager()) wm->Invalidate();
  return true;
}

bool QMInfoWindow::OnKeyDown(uint8_t key, int) {
  // keyBusy_ stops a key-down that arrives while the pause script is being started from
  // re-entering this block.
  if (!keyBusy_ && (keyTimer_.flag || keyTimer_.Elapsed() > kKeyRepeatMs)) {
    keyBusy_ = true;
    if (key == kPauseKey)
      if (TWindowManager* wm = GetWindowManager()) wm->RunScriptString(this, "DoModal(\"scripts/ui/pause.lua\");");
  }
  keyTimer_.Restart();
  keyBusy_ = false;
  // Keys are never reported as handled, so they still reach other receivers.
  return false;
}

// ---- intro ----

TClassId QMIntro::ClassId() {
  static const char tag = 0;
  return &tag;
}

TWindow* QMIntro::Creator() { return new QMIntro(); }

bool QMIntro::IsKindOf(TClassId id) const { return id == ClassId() || TWindow::IsKindOf(id); }

void QMIntro::PostCreate(const TWindowStyle& style) {
  TWindow::PostCreate(style);
  // Plays until its group is stopped.
  PlaySound(style.GetString("backgroundAudio", str()), false, true);
}
