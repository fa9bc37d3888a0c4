// The game program (the same entry, engine main and game main as marrowbycode, on the content
// beside it) driven like a player for the game benchmarks, which start it and read what it writes
// to <result file> as "key value" lines:
//   seed <file>    a first start: Play, a new player named, then quit (the profile is saved).
//   menu <file>    real clock: "intro_ns" is CLOCK_MONOTONIC when the intro has been presented
//                  (it is clicked away at once), "menu_ns" when the first main-menu frame has
//                  been presented; the program quits then.
//   game <file>    virtual clock: a whole arcade game from the menu, every listed item clicked, up
//                  to the game-over panel ("level", "message").
//   frame <file> <frames>   virtual clock: round 1 played, then in scene 3_1 with a hint marker
//                  shown, the main-thread CPU of <frames> passes of the main loop that presented
//                  a frame ("frame_ns", one per pass) and of as many full-screen opaque 800 x 600
//                  textured copies drawn and presented on the same device ("copy_ns").
// The exit status is 0 when the run got to its end.
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "GameDriver.h"
#include "GameMain.h"
#include "anim/BSpriteWindow.h"
#include "anim/spriteutil.h"
#include "base/ConfigMap.h"
#include "display/TRenderer.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "particles/TParticleCollection.h"
#include "ui/TText.h"

using namespace gamedrive;

namespace {

long long ThreadCpuNs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

long long MonotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

std::string Join(const std::vector<long long>& values) {
  std::string out;
  for (long long v : values) {
    out += ' ';
    out += std::to_string(v);
  }
  return out;
}

constexpr char kSceneUnderTest[] = "_3_1_gameback";

// Main-thread CPU of one full-screen opaque textured copy drawn and presented, per sample.
std::vector<long long> MeasureCopies(int count) {
  std::vector<uint32_t> pixels(800 * 600);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
  auto sprite = TSprite::Create(0);
  sprite->SetTexture(TTexture::CreateFromPixels(800, 600, pixels.data(), false));
  SetSpriteAnchorPoint(sprite, 0, 0);
  const TRenderState identity(TVec2(0, 0), 1.0f, 1.0f, 0);
  TRenderer* renderer = TRenderer::Get();
  std::vector<long long> out;
  for (int i = 0; i < count; ++i) {
    const long long start = ThreadCpuNs();
    renderer->BeginDraw(false);
    renderer->Begin2d();
    sprite->Draw(identity, -1);
    renderer->End2d();
    renderer->EndDraw(true);
    out.push_back(ThreadCpuNs() - start);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s seed|menu|game|frame <result file> [frames]\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  std::ofstream result(argv[2]);
  const int frames = argc > 3 ? std::max(1, std::atoi(argv[3])) : 300;
  winshim::SetVersionBlock({"Marrowby", "marrowbycode", {1, 0, 0, 0}});
  SetConfig("publisher", "Quillmark");

  // Start-up runs on the real clock; the played runs on a virtual one, a frame's time per event.
  std::unique_ptr<winshim::testing::VirtualClock> clock;
  if (mode != "menu") clock = std::make_unique<winshim::testing::VirtualClock>(50000);

  std::vector<Step> steps;
  bool finished = false;
  StepDriver driver;

  if (mode == "menu") {
    // The intro waits for a click (or its time) before the menu: a player who clicks at once.
    steps.push_back({"the intro on screen", [] { return TopName() == "intro" && Shown(0); },
                     [&] {
                       result << "intro_ns " << MonotonicNs() << "\n";
                       Click(POINT{400, 300});
                     }});
    steps.push_back({"the first main-menu frame presented", [] { return Visible(Find("play")) && Shown(0); },
                     [&] {
                       result << "menu_ns " << MonotonicNs() << "\n";
                       finished = true;
                     }});
  } else if (mode == "seed") {
    steps = MenuToPlay("Ada");
    steps.push_back({"the profile kept", [] { return true; }, [&] { finished = true; }});
  } else if (mode == "game") {
    steps = MenuToPlay("Ada");
    auto player = std::make_shared<RoundPlayer>();
    auto level = std::make_shared<int>(0);
    steps.push_back({"every round played up to the game-over panel",
                     [player, level] {
                       if (Visible(Find("gameoverwin"))) return true;
                       QMArcadeGame* game = QMArcadeGame::GetCurrent();
                       if (game) *level = std::max(*level, game->GetLevel());
                       player->Tick(game);
                       return false;
                     },
                     [&, level] {
                       TText* message = TText::Cast(Find("highscoretext"));
                       result << "level " << *level << "\n";
                       result << "message " << (message ? message->GetText().CStr() : "") << "\n";
                       finished = true;
                     }});
  } else if (mode == "frame") {
    steps = MenuToPlay("Ada");
    auto player = std::make_shared<RoundPlayer>();
    auto wait = std::make_shared<int>(0);
    auto inScene = [] {
      QMArcadeGame* game = QMArcadeGame::GetCurrent();
      return game && game->IsSceneReady() && !game->IsRoundComplete() &&
             game->GetSceneKey() == kSceneUnderTest;
    };
    steps.push_back({"round 1 played and scene 3_1 taking clicks",
                     [player, inScene] {
                       QMArcadeGame* game = QMArcadeGame::GetCurrent();
                       if (inScene()) return game->AcceptsClicks();
                       player->Tick(game);
                       return false;
                     },
                     [] {}});
    // The curtain opens and the labels fade in; then the hint marker is asked for.
    steps.push_back({"the scene settled", [wait] { return ++*wait > 120; },
                     [wait] {
                       QMArcadeGame::GetCurrent()->ShowArcadeHint();
                       *wait = 0;
                     }});
    // Each sample spans a pass of the main loop: the event fetched (the platform's tasks) and
    // handled (the top screen's tasks, the redraw, the present). The driver's own step checks and
    // the null device's mixing (another thread's work on a real device) fall outside.
    auto measuring = std::make_shared<bool>(false);
    auto samples = std::make_shared<std::vector<long long>>();
    auto passStart = std::make_shared<long long>(-1);
    auto hinted = std::make_shared<int>(0);
    steps.push_back({"the hint marker faded in", [wait] { return ++*wait > 20; },
                     [measuring] { *measuring = true; }});
    steps.push_back({"the frames measured", [=] { return int(samples->size()) >= frames; },
                     [&, measuring, samples, hinted, inScene] {
                       *measuring = false;
                       QMArcadeGame* game = QMArcadeGame::GetCurrent();
                       ArcadeItemList* items = game ? game->GetSceneItems() : nullptr;
                       result << "scene_ok " << (inScene() ? 1 : 0) << "\n";
                       result << "items " << (items ? items->size() : 0) << "\n";
                       result << "ambient " << (game ? game->GetAmbientAnims().size() : 0) << "\n";
                       result << "hinted " << *hinted << "\n";
                       BSpriteWindow* anim = game ? game->GetAnimWindow() : nullptr;
                       result << "motes " << (anim ? anim->GetParticles().GetCollection()->GetCount() : 0) << "\n";
                       result << "frame_ns" << Join(*samples) << "\n";
                       result << "copy_ns" << Join(MeasureCopies(frames)) << "\n";
                       finished = true;
                     }});
    // Only passes that presented a frame count (a pass that handled a timer message draws nothing).
    auto presentsBefore = std::make_shared<int>(0);
    driver.passEnded = [=] {
      if (*measuring && *passStart >= 0) {
        const long long cpu = ThreadCpuNs() - *passStart;
        if (Presents() > *presentsBefore) {
          samples->push_back(cpu);
          QMArcadeGame* game = QMArcadeGame::GetCurrent();
          *hinted += game && game->GetHintSprite() ? 1 : 0;
        }
      }
      *passStart = -1;
    };
    driver.beforeEvent = [=] {
      if (!*measuring) return;
      *presentsBefore = Presents();
      *passStart = ThreadCpuNs();
    };
  } else {
    std::fprintf(stderr, "unknown mode \"%s\"\n", mode.c_str());
    return 2;
  }

  driver.Start(steps, mode == "menu" ? 100000 : 50000, clock.get());
  WinMain(GetModuleHandleA(nullptr), nullptr, "", SW_SHOWNORMAL);
  driver.Stop();
  if (!finished) {
    std::fprintf(stderr, "%s: stuck waiting for: %s\n", argv[0], driver.Waiting());
    result << "stuck " << driver.Waiting() << "\n";
  }
  return finished && GameSettings().exitCode == 0 ? 0 : 1;
}
