// The game main run on the real stack from the content build: a program folder whose assets
// folder holds the packed content, the platform's own event pump on a virtual clock that moves a
// frame's time per event, and injected input. A run is a list of steps, each waiting for a
// condition on the live windows and then acting; the game is told to quit when they are done.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "GameFixture.h"
#include "QMArcadeGame.h"
#include "files/scan.h"
#include "support/golden.h"

namespace gametest {

// One step of the run: once `ready` holds, `act` runs and the next step waits.
struct Step {
  const char* what;
  std::function<bool()> ready;
  std::function<void()> act;
};

class GameRun : public GameTest {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    cwd_ = cwd;
    char tmpl[] = "/tmp/qvgamerun_XXXXXX";
    ASSERT_TRUE(::mkdtemp(tmpl));
    folder_ = tmpl;
    ASSERT_EQ(mkdir((folder_ + "/assets").c_str(), 0755), 0);
    ASSERT_EQ(symlink(QV_ASSET_PACK, (folder_ + "/assets/assets.qvp").c_str()), 0);
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    GameTest::SetUp();
    // The fixture forgot every location when it gave the user folder its own place.
    ScanAssets();
    winshim::testing::StartAudioCapture();
  }
  void TearDown() override {
    winshim::testing::StopAudioCapture();
    SetGameEventSource(nullptr);
    Current() = nullptr;
    GameTest::TearDown();
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  // Runs the game main through the steps, with at most `events` events.
  void RunGame(std::vector<Step>& steps, int events = 300) {
    steps_ = &steps;
    done_ = 0;
    eventsLeft_ = events;
    quitting_ = false;
    Current() = this;
    SetGameEventSource(&Drive);
    GameMain(platform_->get(), "");
    std::string lines;
    for (const std::string& l : logs_.Lines()) lines += l + "\n";
    EXPECT_EQ(done_, steps.size()) << "stuck waiting for: " << (done_ < steps.size() ? steps[done_].what : "")
                                   << "\nlog:\n" << lines;
  }

  HWND Window() { return (*platform_)->GetMainWindow(); }
  TWindow* Find(const char* name) {
    TWindow* top = wm_->GetTopModal();
    return top ? top->FindChild(name, -1) : nullptr;
  }
  std::string TopName() {
    TWindow* top = wm_->GetTopModal();
    return top ? top->GetName().CStr() : "";
  }
  int Presents() { return winshim::testing::GetPresentedFrame(Window()).presentCount; }
  // The window manager has drawn and presented everything that changed since `presents`.
  bool Shown(int presents) { return !wm_->IsRedrawNeeded() && Presents() > presents; }
  golden::Image Screen() {
    const auto frame = winshim::testing::GetPresentedFrame(Window());
    return golden::FromArgb(frame.width, frame.height, frame.pixels.data());
  }
  static ::testing::AssertionResult Matches(const golden::Image& frame, const char* name) {
    golden::Options options;
    options.outputFolder = QV_GOLDEN_OUT;
    return golden::MatchesGolden(frame, std::string(QV_FIXTURES) + "/golden/" + name, options);
  }
  static POINT Centre(TWindow* w) {
    const TRect r = w->GetScreenRect();
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  }
  // Pointer input aimed at `p`, a pixel of the game's 800 x 600 frame: the injected position is
  // where the window system would report the pointer over the scaled full-screen window.
  void MoveTo(POINT p) {
    const POINT w = winshim::testing::ModePointToWindow(Window(), p);
    winshim::testing::InjectMouseMove(Window(), w.x, w.y);
  }
  void Press(POINT p, bool down) {
    const POINT w = winshim::testing::ModePointToWindow(Window(), p);
    winshim::testing::InjectMouseButton(Window(), winshim::testing::MouseButton::Left, down, w.x, w.y);
  }
  void Click(POINT p) {
    MoveTo(p);
    Press(p, true);
    Press(p, false);
  }

  std::string cwd_, folder_;

 private:
  static GameRun*& Current() {
    static GameRun* current = nullptr;
    return current;
  }
  // The game's event source: the platform's own pump on a clock that moves a frame's time per
  // event. When the steps are done (or the events run out) the game is told to quit. It goes on
  // pumping while it closes its windows: the steps, which may hold those windows, stop then.
  static void Drive(TPlatform* platform, TPlatformEvent* out) {
    GameRun* run = Current();
    run->clock_->Advance(16);
    winshim::testing::PumpAudio();
    std::vector<Step>& steps = *run->steps_;
    if (!run->quitting_ && run->done_ < steps.size() && steps[run->done_].ready()) steps[run->done_++].act();
    if (run->quitting_ || run->done_ == steps.size() || --run->eventsLeft_ < 0) {
      run->quitting_ = true;
      *out = TPlatformEvent{kEventQuit, 0, 0, 0, 0};
      return;
    }
    platform->GetEvent(out);
  }

  std::vector<Step>* steps_ = nullptr;
  size_t done_ = 0;
  int eventsLeft_ = 0;
  bool quitting_ = false;
};

}  // namespace gametest

namespace gametest {

// The arcade as a player sees it: the listed items still to be found, where to click one, and the
// tolerance of whole frames of the live game.

// The listed items of the running scene that are still to be found.
inline std::vector<ArcadeSearchItem*> ItemsToFind(QMArcadeGame* game) {
  std::vector<ArcadeSearchItem*> out;
  if (ArcadeItemList* items = game->GetSceneItems())
    for (auto& item : *items)
      if (item->mState == kItemListed || item->mState == kItemGroupMember) out.push_back(item.get());
  return out;
}

// The centre of an item's clickable rectangle on the screen.
inline POINT ItemCentreOnScreen(QMArcadeGame* game, const ArcadeSearchItem* item) {
  const TRect screen = game->GetScreenRect();
  return POINT{screen.left + (item->mRect.left + item->mRect.right) / 2,
               screen.top + (item->mRect.top + item->mRect.bottom) / 2};
}

// A frame of the live game against a golden image: each channel within 8, at most 0.5% of the
// pixels beyond that (the ambient animations' soft edges).
inline ::testing::AssertionResult CloseToGolden(const golden::Image& frame, const char* name) {
  golden::Options options;
  options.tolerance = 8;
  options.maxBadPixels = 800 * 600 / 200;
  options.outputFolder = QV_GOLDEN_OUT;
  return golden::MatchesGolden(frame, std::string(QV_FIXTURES) + "/golden/" + name, options);
}

}  // namespace gametest
