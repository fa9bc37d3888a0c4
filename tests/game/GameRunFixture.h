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
#include <memory>
#include <string>
#include <vector>

#include "GameDriver.h"
#include "GameFixture.h"
#include "QMArcadeGame.h"
#include "THiscore.h"
#include "files/scan.h"
#include "particles/TLuaParticleSystem.h"
#include "support/golden.h"
#include "ui/TText.h"

namespace gametest {

using gamedrive::Step;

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
    // The particle systems share one generator, seeded from a fresh GUID while any system lives:
    // one held for the whole run keeps it, so a fixed seed gives the same effects every run.
    particleSeed_ = std::make_unique<TLuaParticleSystem>();
    ASSERT_TRUE(TLuaParticleSystem::SeedRandom(kParticleSeed));
    winshim::testing::StartAudioCapture();
  }
  void TearDown() override {
    winshim::testing::StopAudioCapture();
    driver_.Stop();
    particleSeed_.reset();
    GameTest::TearDown();
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
    std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  // Runs the game main through the steps, with at most `events` events.
  void RunGame(std::vector<Step>& steps, int events = 300) {
    driver_.Start(steps, events, clock_.get());
    GameMain(platform_->get(), "");
    std::string lines;
    for (const std::string& l : logs_.Lines()) lines += l + "\n";
    EXPECT_EQ(driver_.Done(), steps.size()) << "stuck waiting for: " << driver_.Waiting() << "\nlog:\n" << lines;
  }

  // The log lines of script errors and display errors, one a line: a played game logs none.
  std::string ErrorLines() const {
    std::string out;
    for (const std::string& l : logs_.Lines())
      if (l.find("Lua error") != std::string::npos || l.find("DX Error") != std::string::npos) out += l + "\n";
    return out;
  }

  // The visible rows of the high-score table on top: "rank name score".
  std::vector<std::string> ShownRows() {
    auto text = [this](const std::string& name) {
      TText* t = TText::Cast(Find(name.c_str()));
      return t ? std::string(t->GetText().CStr()) : std::string();
    };
    std::vector<std::string> rows;
    for (int i = 1; i <= THiscore::kRows; ++i) {
      const std::string n = std::to_string(i);
      if (gamedrive::Visible(Find(n.c_str())))
        rows.push_back(text(n) + " " + text("name" + n) + " " + text("score" + n));
    }
    return rows;
  }

  HWND Window() { return (*platform_)->GetMainWindow(); }
  TWindow* Find(const char* name) { return gamedrive::Find(name); }
  std::string TopName() { return gamedrive::TopName(); }
  int Presents() { return gamedrive::Presents(); }
  bool Shown(int presents) { return gamedrive::Shown(presents); }
  golden::Image Screen() {
    const auto frame = winshim::testing::GetPresentedFrame(Window());
    return golden::FromArgb(frame.width, frame.height, frame.pixels.data());
  }
  static ::testing::AssertionResult Matches(const golden::Image& frame, const char* name) {
    golden::Options options;
    options.outputFolder = QV_GOLDEN_OUT;
    return golden::MatchesGolden(frame, std::string(QV_FIXTURES) + "/golden/" + name, options);
  }
  static POINT Centre(TWindow* w) { return gamedrive::Centre(w); }
  void MoveTo(POINT p) { gamedrive::MoveTo(p); }
  void Press(POINT p, bool down) { gamedrive::Press(p, down); }
  void Click(POINT p) { gamedrive::Click(p); }

  std::string cwd_, folder_;

 private:
  static constexpr uint32_t kParticleSeed = 20261215;
  gamedrive::StepDriver driver_;
  std::unique_ptr<TLuaParticleSystem> particleSeed_;
};

}  // namespace gametest

namespace gametest {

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
