// Drives the game main like a player, from the game's own event source: a list of steps, each
// waiting for a condition on the live windows and then acting, on a clock that moves a frame's time
// per event; the game is told to quit when the steps are done. Shared by the end-to-end tests and
// the game benchmarks, so it knows nothing of any test framework.
#pragma once
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GameMain.h"
#include "QMArcadeGame.h"
#include "app/TPlatform.h"
#include "app/TPlatformEvent.h"
#include "ui/TText.h"
#include "ui/TWindowManager.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace gamedrive {

// One step of the run: once `ready` holds, `act` runs and the next step waits.
struct Step {
  const char* what;
  std::function<bool()> ready;
  std::function<void()> act;
};

// The game's event source while a run lasts. Only one run drives the game at a time.
class StepDriver {
 public:
  // Installs the driver for `steps` with at most `events` events. A clock, when given, moves a
  // frame's time per event and the null sound device mixes up to it.
  void Start(std::vector<Step>& steps, int events, winshim::testing::VirtualClock* clock) {
    steps_ = &steps;
    done_ = 0;
    eventsLeft_ = events;
    quitting_ = false;
    clock_ = clock;
    Current() = this;
    SetGameEventSource(&Drive);
  }
  void Stop() {
    SetGameEventSource(nullptr);
    Current() = nullptr;
  }
  size_t Done() const { return done_; }
  // The step waited for, or empty once all are done.
  const char* Waiting() const { return steps_ && done_ < steps_->size() ? (*steps_)[done_].what : ""; }
  // For a caller that measures the main loop's passes: `passEnded` runs as the source is asked for
  // an event (the last one handled), `beforeEvent` just before the platform is asked for one.
  std::function<void()> passEnded, beforeEvent;

 private:
  static StepDriver*& Current() {
    static StepDriver* current = nullptr;
    return current;
  }
  // When the steps are done (or the events run out) the game is told to quit. It goes on pumping
  // while it closes its windows: the steps, which may hold those windows, stop then.
  static void Drive(TPlatform* platform, TPlatformEvent* out) {
    StepDriver* run = Current();
    if (run->passEnded) run->passEnded();
    if (run->clock_) {
      run->clock_->Advance(16);
      winshim::testing::PumpAudio();
    }
    std::vector<Step>& steps = *run->steps_;
    if (!run->quitting_ && run->done_ < steps.size() && steps[run->done_].ready()) steps[run->done_++].act();
    if (run->quitting_ || run->done_ == steps.size() || --run->eventsLeft_ < 0) {
      run->quitting_ = true;
      *out = TPlatformEvent{kEventQuit, 0, 0, 0, 0};
      return;
    }
    if (run->beforeEvent) run->beforeEvent();
    platform->GetEvent(out);
  }

  std::vector<Step>* steps_ = nullptr;
  size_t done_ = 0;
  int eventsLeft_ = 0;
  bool quitting_ = false;
  winshim::testing::VirtualClock* clock_ = nullptr;
};

inline TWindowManager* Windows() { return TPlatform::Get()->GetWindowManager(); }
inline HWND MainWindow() { return TPlatform::Get()->GetMainWindow(); }
// A window of the top screen by name, or null.
inline TWindow* Find(const char* name) {
  TWindow* top = Windows()->GetTopModal();
  return top ? top->FindChild(name, -1) : nullptr;
}
inline std::string TopName() {
  TWindow* top = Windows()->GetTopModal();
  return top ? top->GetName().CStr() : "";
}
inline bool Visible(TWindow* w) { return w && w->HasFlag(kWindowVisible); }
inline int Presents() { return winshim::testing::GetPresentedFrame(MainWindow()).presentCount; }
// The window manager has drawn and presented everything that changed since `presents`.
inline bool Shown(int presents) { return !Windows()->IsRedrawNeeded() && Presents() > presents; }

inline POINT Centre(TWindow* w) {
  const TRect r = w->GetScreenRect();
  return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}
// Pointer input aimed at `p`, a pixel of the game's 800 x 600 frame: the injected position is
// where the window system would report the pointer over the scaled full-screen window.
inline void MoveTo(POINT p) {
  const POINT w = winshim::testing::ModePointToWindow(MainWindow(), p);
  winshim::testing::InjectMouseMove(MainWindow(), w.x, w.y);
}
inline void Press(POINT p, bool down) {
  const POINT w = winshim::testing::ModePointToWindow(MainWindow(), p);
  winshim::testing::InjectMouseButton(MainWindow(), winshim::testing::MouseButton::Left, down, w.x, w.y);
}
inline void Click(POINT p) {
  MoveTo(p);
  Press(p, true);
  Press(p, false);
}

// The listed items of the running scene that are still to be found.
inline std::vector<ArcadeSearchItem*> ToFind(QMArcadeGame* game) {
  std::vector<ArcadeSearchItem*> out;
  if (ArcadeItemList* items = game->GetSceneItems())
    for (auto& item : *items)
      if (item->mState == kItemListed || item->mState == kItemGroupMember) out.push_back(item.get());
  return out;
}
// The centre of an item's clickable rectangle on the screen.
inline POINT ItemCentre(QMArcadeGame* game, const ArcadeSearchItem* item) {
  const TRect screen = game->GetScreenRect();
  return POINT{screen.left + (item->mRect.left + item->mRect.right) / 2,
               screen.top + (item->mRect.top + item->mRect.bottom) / 2};
}

// The first-start and Play steps: on the main menu Play is pressed; the new player the game asks
// for (the first time only) is named `name`. The arcade screen is up once they are done.
inline std::vector<Step> MenuToPlay(const std::string& name) {
  auto presents = std::make_shared<int>(0);
  auto asked = [presents] { return TopName() == "newplayer" && Find("TextEdit") && Shown(*presents); };
  return {
      {"the main menu on screen", [] { return Visible(Find("play")) && Shown(0); },
       [presents] {
         *presents = Presents();
         Click(Centre(Find("play")));
       }},
      {"the arcade, or the new-player dialog on the first Play",
       [asked] { return QMArcadeGame::GetCurrent() || asked(); },
       [name] {
         if (QMArcadeGame::GetCurrent()) return;
         for (unsigned char c : name) winshim::testing::InjectChar(c);
       }},
      {"the arcade, or the name typed and OK offered",
       [name] {
         if (QMArcadeGame::GetCurrent()) return true;
         TText* edit = TText::Cast(Find("TextEdit"));
         return edit && edit->GetText().CStr() == name && Visible(Find("ok"));
       },
       [] {
         if (!QMArcadeGame::GetCurrent()) Click(Centre(Find("ok")));
       }},
      {"the arcade screen", [] { return QMArcadeGame::GetCurrent() != nullptr; }, [] {}},
  };
}

// Plays the running arcade round like a patient player: every `spacing` events, while the game
// takes clicks, the first item still to find is clicked. Answers true on the event a click was made.
class RoundPlayer {
 public:
  explicit RoundPlayer(int spacing = 20) : spacing_(spacing) {}
  bool Tick(QMArcadeGame* game) {
    if (!game || game->IsRoundComplete() || !game->AcceptsClicks()) return false;
    if (++wait_ % spacing_) return false;
    const auto left = ToFind(game);
    if (left.empty()) return false;
    Click(ItemCentre(game, left.front()));
    return true;
  }

 private:
  int spacing_;
  int wait_ = 0;
};

}  // namespace gamedrive
