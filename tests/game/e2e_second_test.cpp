// A second whole game, driven like a player who does everything but find the items: misses and a
// hint, Escape and the pause screen over a frozen clock, the pause button's save, the menu and Play
// bringing the round back, the clock run down a minute at a time to the lost game, and the lost
// game's score sent to the score server from the high-score screen and listed there.
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "GameRunFixture.h"
#include "HiscoreFixture.h"
#include "ScoreServer.h"
#include "THiscore.h"
#include "base/ConfigMap.h"
#include "base/TCipher.h"
#include "files/TXmlNode.h"
#include "ui/TModalWindow.h"
#include "ui/TText.h"
#include "winshim/crt.h"
#include "winshim/winuser.h"

namespace gametest {
namespace {

using qvtest::HttpReply;
using qvtest::HttpRequestRecord;
using qvtest::ScoreServer;

// A score server that keeps what it is sent: a submitted score joins its table in rank order, as
// the real service lists it.
class ListingScoreServer : public ScoreServer {
 public:
  void Start(const Config& config) {
    std::lock_guard<std::mutex> lock(mutex_);
    config_ = config;
    Configure(config_);
  }
  std::vector<Score> Submitted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return submitted_;
  }

 protected:
  HttpReply Answer(const HttpRequestRecord& request) override {
    if (request.path == "/go/hiscore" && request.Param("action") == "submit") Keep(request.Param("score"));
    return ScoreServer::Answer(request);
  }

 private:
  void Keep(const std::string& enciphered) {
    TCipher cipher(qvtest::kTestKey);
    TXmlNode doc;
    doc.ParseString(cipher.DecryptString(str(enciphered.c_str())));
    TXmlNode* score = doc.FindChild("score");
    if (!score) return;
    const Score row = Row(score->GetAttribute("name").CStr(), score->GetAttribute("score").ToInt(), 0,
                          score->GetAttribute("guid").CStr());
    std::lock_guard<std::mutex> lock(mutex_);
    submitted_.push_back(row);
    auto& rows = config_.scores;
    rows.insert(std::find_if(rows.begin(), rows.end(), [&](const Score& s) { return s.score < row.score; }), row);
    for (size_t i = 0; i < rows.size(); ++i) rows[i].rank = static_cast<int>(i) + 1;
    Configure(config_);
  }

  mutable std::mutex mutex_;
  Config config_;
  std::vector<Score> submitted_;
};

// "mm:ss" in seconds; -1 for any other text.
int ClockSeconds(const std::string& text) {
  int minutes = 0, seconds = 0;
  char end = 0;
  if (text.size() != 5 || std::sscanf(text.c_str(), "%2d:%2d%c", &minutes, &seconds, &end) != 2) return -1;
  return minutes * 60 + seconds;
}

// What the player sees of a round: the scene, the twelve labels and which are struck out, what
// is still to be found, the score and the clock.
struct RoundView {
  std::string scene;
  std::vector<std::string> labels;
  std::vector<bool> struck;
  std::vector<std::string> toFind;
  std::string score;
  std::string clock;
};

class InterruptedGame : public GameRun {
 protected:
  void SetUp() override {
    // The same scenes and items whatever ran before in this process.
    winshim::crt_srand(1);
    GameRun::SetUp();
    // The score cipher's key is the test's, so that the server can read what it is sent.
    SetConfig("encryptionkey", qvtest::kTestKey);
    // The game's folder names the loopback score server.
    qvtest::WriteTextFile(folder_ + "/hiscoreserver.txt", server_.HiscoreUrl() + "\r\n");
    ScoreServer::Config config = ScoreServer::WithTables({{"arcade", "Arcade"}});
    config.scores = {ScoreServer::Row("Quill", 9000, 1, "g1"), ScoreServer::Row("Moss", 40, 2, "g2")};
    server_.Start(config);
  }
  void TearDown() override {
    EXPECT_EQ(ErrorLines(), "") << "the game logged script or display errors";
    GameRun::TearDown();
  }

  static bool Visible(TWindow* w) { return w && w->HasFlag(kWindowVisible); }
  std::string TextOf(const char* name) {
    TText* text = TText::Cast(Find(name));
    return text ? text->GetText().CStr() : "";
  }
  int ClockNow() { return ClockSeconds(TextOf("arcadetimer")); }
  // The clock text of the game's own screen, also while a dialog lies over it.
  static std::string GameClockText(QMArcadeGame* game) {
    TModalWindow* screen = game->GetParentModal();
    TText* text = screen ? TText::Cast(screen->FindChild("arcadetimer", -1)) : nullptr;
    return text ? text->GetText().CStr() : "";
  }
  int HintLights() {
    int lit = 0;
    for (const char* name : {"hintled0", "hintled1", "hintled2"}) lit += Visible(Find(name));
    return lit;
  }
  void Press(const char* button) { Click(Centre(Find(button))); }
  void Key(UINT vk) {
    winshim::testing::InjectKey(vk, true);
    winshim::testing::InjectKey(vk, false);
  }
  // The last miss or hint is charged; false once the game is gone.
  static bool Settled(QMArcadeGame* game) {
    return game == QMArcadeGame::GetCurrent() && game->GetMissWindow() <= 0 && game->GetPenaltySeconds() <= 0;
  }
  // A point of the scene on no item at all.
  static POINT MissPoint(QMArcadeGame* game) {
    const TRect screen = game->GetScreenRect();
    for (int y = 15; y < 500; y += 10)
      for (int x = 15; x < 790; x += 10) {
        bool onItem = false;
        for (auto& item : *game->GetSceneItems()) {
          const TRect& r = item->mRect;
          onItem = onItem || (x >= r.left - 2 && x < r.right + 2 && y >= r.top - 2 && y < r.bottom + 2);
        }
        if (!onItem) return POINT{screen.left + x, screen.top + y};
      }
    ADD_FAILURE() << "the scene has no free spot";
    return POINT{0, 0};
  }
  RoundView View(QMArcadeGame* game) {
    RoundView view;
    view.scene = game->GetSceneKey().CStr();
    for (int slot = 1; slot <= QMArcadeGame::kSlots; ++slot) {
      TText* label = TText::Cast(Find(("SearchItem" + std::to_string(slot)).c_str()));
      view.labels.push_back(label ? label->GetText().CStr() : "(none)");
      view.struck.push_back(label && !label->GetChildren().empty());
    }
    for (ArcadeSearchItem* item : gamedrive::ToFind(game)) view.toFind.push_back(item->mName.CStr());
    std::sort(view.toFind.begin(), view.toFind.end());
    view.score = TextOf("arcadescore");
    view.clock = TextOf("arcadetimer");
    return view;
  }

  ListingScoreServer server_;
};

TEST_F(InterruptedGame, MissesHintPauseSaveResumeTimeRunningOutAndTheScoreServer) {
  QMArcadeGame* game = nullptr;
  int frames = 0, before = -1;
  // Seconds the clock lost to both misses and to the second alone; the clock before the hint.
  int missesCost = -1, secondMissCost = -1, secondMissFrames = -1, beforeHint = -1;
  int lightsBeforeHint = -1, lightsAfterHint = -1;
  bool hintMarker = false;
  std::string pausedClock, clockWhilePaused, clockAfterResume, pauseTitle;
  golden::Image pauseScreen;
  ArcadeSearchItem* found = nullptr;
  int foundSlot = 0;
  std::string foundName;
  RoundView saved, restored;
  std::string savedMark;
  int lightsAfterRestore = -1;
  std::vector<std::string> clocks;
  std::vector<int> lights;
  std::string lostMessage, lostScore, lostRounds;
  std::vector<std::string> localRows, serverRows;
  std::string dialogName, dialogScore;
  bool congratulated = false;

  std::vector<Step> steps = {
      {"the main menu", [&] { return Visible(Find("play")) && Shown(0); }, [&] { Press("play"); }},
      {"the new-player dialog", [&] { return TopName() == "newplayer" && Find("TextEdit"); },
       [&] {
         for (char32_t c : std::u32string(U"Bea")) winshim::testing::InjectChar(c);
       }},
      {"the name typed", [&] { return TextOf("TextEdit") == "Bea" && Visible(Find("ok")); },
       [&] { Press("ok"); }},
      {"the round on screen",
       [&] {
         game = QMArcadeGame::GetCurrent();
         return game && game->IsSceneReady() && game->AcceptsClicks() && ClockNow() > 0;
       },
       [&] {
         before = ClockNow();
         Click(MissPoint(game));
         frames = 0;
       }},
      // The first miss opens a half-second window; a second click inside it costs thirty seconds
      // at once.
      {"a second miss inside the window", [&] { return ++frames == 3; },
       [&] {
         secondMissFrames = 0;
         secondMissCost = ClockNow();
         Click(MissPoint(game));
       }},
      {"the second miss charged",
       [&] {
         ++secondMissFrames;
         return ClockNow() <= secondMissCost - 30 || secondMissFrames > 20;
       },
       [&] { secondMissCost -= ClockNow(); }},
      {"the first miss charged once its window closed, the curtain open",
       [&] { return Settled(game) && game->GetCurtainMode() == kCurtainHidden; },
       [&] {
         missesCost = before - ClockNow();
         Key(VK_ESCAPE);
       }},
      {"the pause screen over the game",
       [&] { return TopName() == "scripts/ui/pause.lua" && Visible(Find("resume")) && Shown(0); },
       [&] {
         pauseTitle = TextOf("pausetitle");
         pausedClock = GameClockText(game);
         // Half a minute passes on the pause screen.
         clock_->Advance(30000);
         frames = 0;
       }},
      {"the pause screen half a minute later", [&] { return ++frames == 5 && Shown(0); },
       [&] {
         clockWhilePaused = GameClockText(game);
         pauseScreen = Screen();
         Press("resume");
         frames = 0;
       }},
      {"the game again", [&] { return !Find("resume") && Find("arcadetimer") && ++frames == 5; },
       [&] {
         clockAfterResume = TextOf("arcadetimer");
         beforeHint = ClockNow();
         lightsBeforeHint = HintLights();
         Press("hint");
         frames = 0;
       }},
      {"the hint shown", [&] { return ++frames == 4; },
       [&] {
         lightsAfterHint = HintLights();
         hintMarker = game->GetHintSprite() != nullptr;
         for (ArcadeSearchItem* item : gamedrive::ToFind(game))
           if (item->mState == kItemListed) {
             found = item;
             foundSlot = item->mSlot;
             foundName = item->mName.CStr();
             Click(gamedrive::ItemCentre(game, item));
             break;
           }
       }},
      // The label still flashes (it is struck out at the end) and the hint's two minutes are still
      // being charged: the save keeps the find and charges the rest.
      {"one item found", [&] { return found && found->mState == kItemFound && Shown(0); },
       [&] {
         saved = View(game);
         Press("pause");
       }},
      {"the pause screen after the pause button",
       [&] { return TopName() == "scripts/ui/pause.lua" && Visible(Find("menu")) && Shown(0); },
       [&] {
         savedMark = Users()->GetSearchItem(14).CStr();
         Press("menu");
         frames = 0;
       }},
      {"the main menu, the game gone",
       [&] { return Visible(Find("play")) && !QMArcadeGame::GetCurrent() && Shown(0); },
       [&] { Press("play"); }},
      {"the saved round back",
       [&] {
         game = QMArcadeGame::GetCurrent();
         if (!game || !game->IsSceneReady() || !game->AcceptsClicks()) return false;
         return ClockNow() > 0 && !TextOf("arcadescore").empty() && ++frames > 5;
       },
       [&] {
         restored = View(game);
         lightsAfterRestore = HintLights();
       }},
      {"the clock run down a minute at a time",
       [&] {
         if (Visible(Find("gameoverwin"))) return true;
         const std::string clock = TextOf("arcadetimer");
         if (clocks.empty() || clock != clocks.back()) {
           clocks.push_back(clock);
           lights.push_back(HintLights());
           clock_->Advance(60000);
         }
         return false;
       },
       [&] {
         lostMessage = TextOf("highscoretext");
         lostScore = TextOf("scorevalue");
         lostRounds = TextOf("levelvalue");
         Press("highscorebutton");
       }},
      {"the high scores of this computer",
       [&] { return Find("hiscores") && Visible(Find("submit")) && Visible(Find("name1")); },
       [&] {
         localRows = ShownRows();
         Press("submit");
       }},
      {"the submit dialog", [&] { return Visible(Find("submittoserver")) && Visible(Find("nameedit")); },
       [&] {
         dialogName = TextOf("nameedit");
         dialogScore = TextOf("eligiblescore");
         Press("submittoserver");
       }},
      {"the server's table with the score in it",
       [&] {
         auto* screen = dynamic_cast<THiscore*>(Find("hiscores"));
         return screen && screen->GetState() == THiscore::kServerTable && Visible(Find("name1"));
       },
       [&] {
         congratulated = Visible(Find("congratulations"));
         serverRows = ShownRows();
         Press("back");
       }},
      {"the main menu after the high scores", [&] { return Visible(Find("play")) && Shown(0); }, [] {}},
  };
  RunGame(steps, 1200);

  // Misses: thirty seconds each, the second one at once.
  EXPECT_GE(secondMissCost, 30);
  EXPECT_LE(secondMissCost, 31);
  EXPECT_LE(secondMissFrames, 5) << "the second miss is charged at once (the click is three events)";
  EXPECT_GE(missesCost, 60);
  EXPECT_LE(missesCost, 62);
  // The pause screen stops the clock.
  EXPECT_EQ(pauseTitle, "Paused");
  EXPECT_EQ(clockWhilePaused, pausedClock);
  EXPECT_GE(ClockSeconds(pausedClock) - ClockSeconds(clockAfterResume), 0) << pausedClock << " " << clockAfterResume;
  EXPECT_LE(ClockSeconds(pausedClock) - ClockSeconds(clockAfterResume), 1)
      << "half a minute on the pause screen cost no game time: " << pausedClock << " " << clockAfterResume;
  ASSERT_EQ(pauseScreen.width, 800);
  EXPECT_TRUE(CloseToGolden(pauseScreen, "e2e_pause.png"));
  // A hint: its light goes out and the marker shows.
  EXPECT_EQ(lightsBeforeHint, 1);
  EXPECT_EQ(lightsAfterHint, 0);
  EXPECT_TRUE(hintMarker);
  // Saved, left and played again: the same round.
  EXPECT_EQ(savedMark, "Saved Game");
  ASSERT_GT(foundSlot, 0);
  EXPECT_EQ(restored.scene, saved.scene);
  EXPECT_EQ(restored.labels, saved.labels);
  std::vector<bool> struck(QMArcadeGame::kSlots, false);
  struck[foundSlot - 1] = true;
  EXPECT_EQ(restored.struck, struck) << "the found item's label comes back struck out";
  EXPECT_EQ(restored.toFind, saved.toFind);
  EXPECT_EQ(std::count(restored.toFind.begin(), restored.toFind.end(), foundName), 0);
  EXPECT_EQ(restored.score, "000150");
  // The hint's two minutes, partly charged when the game was saved, are all charged by the save:
  // the clock comes back two minutes below its time before the hint.
  EXPECT_LT(ClockSeconds(restored.clock), ClockSeconds(saved.clock)) << saved.clock << " " << restored.clock;
  EXPECT_GE(beforeHint - ClockSeconds(restored.clock), 120) << beforeHint << " " << restored.clock;
  EXPECT_LE(beforeHint - ClockSeconds(restored.clock), 121) << beforeHint << " " << restored.clock;
  EXPECT_EQ(lightsAfterRestore, 0) << "the used hint stays used";
  // The clock down a minute at a time, the hint lights coming back on the way.
  ASSERT_GE(clocks.size(), 10u);
  for (size_t i = 1; i < clocks.size(); ++i) {
    const int step = ClockSeconds(clocks[i - 1]) - ClockSeconds(clocks[i]);
    EXPECT_GE(step, 60) << clocks[i - 1] << " -> " << clocks[i];
    EXPECT_LE(step, 61) << clocks[i - 1] << " -> " << clocks[i];
  }
  EXPECT_LT(ClockSeconds(clocks.back()), 60) << "the last minute was shown";
  EXPECT_EQ(lights[0], 0);
  EXPECT_EQ(lights[1], 1) << "a hint every forty seconds";
  EXPECT_EQ(lights[2], 2);
  EXPECT_EQ(lostMessage, "Time Is Up!");
  EXPECT_EQ(lostScore, "150");
  EXPECT_EQ(lostRounds, "0");
  // The lost game's score, sent from the high-score screen and listed by the server.
  EXPECT_EQ(localRows, (std::vector<std::string>{"1. Bea 150"}));
  EXPECT_EQ(dialogName, "Bea");
  EXPECT_EQ(dialogScore, "150");
  const auto submitted = server_.Submitted();
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].name, "Bea");
  EXPECT_EQ(submitted[0].score, 150);
  EXPECT_TRUE(congratulated);
  EXPECT_EQ(serverRows, (std::vector<std::string>{"1. Quill 9000", "2. Bea 150", "3. Moss 40"}));
  // The lost game left no saved game behind.
  EXPECT_EQ(std::string(Users()->GetSearchItem(14).CStr()), "");
  EXPECT_EQ(Users()->GetArcadeLevel(), 1);
}

}  // namespace
}  // namespace gametest
