// The portal bridge: the eight-byte transport and its reassembly, the one handler per process, the
// event conditions (throttling, clamps, hosted mode), host commands 1 to 10, host pauses, the
// mute rule and the rewritten reads.
#include <string>

#include "PortalFixture.h"

namespace {

using portaltest::Piece;
using portaltest::PortalTest;
using portaltest::Reassemble;

using Texts = std::vector<std::string>;

// A text of n bytes plus its NUL needs n + 1 bytes, so it takes (n + 8) / 8 pieces: n = 7 fits in
// one piece, while n = 8 needs a second piece.
TEST_F(PortalTest, TextsGoOutInEightBytePiecesEndedByANul) {
  Build("-msn");
  for (size_t n = 0; n <= 20; ++n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text.push_back(static_cast<char>('A' + i));
    MsnZonePostEvent(text, false);
    const auto pieces = DrainPieces();
    ASSERT_EQ(pieces.size(), (n + 8) / 8) << n;
    // Every byte after the NUL is zero.
    const Piece& last = pieces.back();
    // The last piece is joined as one 64-bit value with w as bytes 0 to 3 and l as bytes 4 to 7.
    // The NUL sits at byte n % 8, so shifting right by that many bytes must leave zero. For n = 11
    // the NUL is byte 3 of the second piece, and the shift drops the three letters before it.
    const uint64_t bytes = static_cast<uint64_t>(last.l) << 32 | last.w;
    const size_t nulAt = n % 8;
    EXPECT_EQ(bytes >> (8 * nulAt), 0u) << n;
    EXPECT_EQ(Reassemble(pieces), Texts{text}) << n;
  }
  MsnZonePostEvent("Restart", false);
  auto pieces = DrainPieces();
  ASSERT_EQ(pieces.size(), 1u);
  // The first character lands in the lowest byte of w, so the hex reads the text backwards.
  EXPECT_EQ(pieces[0].w, 0x74736552u);  // "Rest"
  EXPECT_EQ(pieces[0].l, 0x00747261u);  // "art" and the NUL
  // "GoDeluxe" fills a whole piece, so its NUL needs a second piece that is all zero.
  MsnZonePostEvent("GoDeluxe", false);
  pieces = DrainPieces();
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[1].w, 0u);
  EXPECT_EQ(pieces[1].l, 0u);
}

// A 3000-byte mode spans several hundred pieces, and Reassemble must rebuild it without losing a
// byte.
TEST_F(PortalTest, LongTextsKeepEveryByte) {
  Build("-msn");
  const std::string mode(3000, 'm');
  Command(7);
  // Command 7 starts a game. Draining here empties the queue, so the check below sees only the
  // GameReady text.
  Drain();
  MsnZoneGameReady(mode.c_str());
  EXPECT_EQ(Drain(), Texts{"GameReady(\"<data><mode>" + mode + "</mode></data>\")"});
}

// The line is the command line, and the two flags are the portal modes Build must switch on. A
// null breakText means the break is counted but nothing is posted.
struct SwitchCase {
  const char* line;
  bool msn, zylom;
  const char* breakText;  // what one "breaknow" sends
};

class OneHandlerTest : public PortalTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(OneHandlerTest, EveryEventGoesOutOnce) {
  const SwitchCase& c = GetParam();
  Build(c.line);
  EXPECT_EQ(IsMsnMode(), c.msn);
  EXPECT_EQ(IsZylomMode(), c.zylom);
  // Even with both modes on, the store holds a single bridge handler, so no event is sent twice.
  EXPECT_EQ(TGameState::GetHandlers().size(), 1u);
  Command(7);
  Drain();
  Set("breaknow", "1");
  EXPECT_EQ(Drain(), c.breakText ? Texts{c.breakText} : Texts{});
  // Under -pq= the break still counts in the snapshot, although no text goes out.
  EXPECT_EQ(MsnZoneGetSnapshot().breakCount, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Switches, OneHandlerTest,
    ::testing::Values(SwitchCase{"-msn", true, false, "GameBreak(\"<data><breakpoint>1</breakpoint></data>\")"},
                      SwitchCase{"-zylom", false, true, "GameBreak(\"<data><breakpoint>1</breakpoint></data>\")"},
                      SwitchCase{"-msn -zylom", true, true, "GameBreak(\"<data><breakpoint>1</breakpoint></data>\")"},
                      SwitchCase{"-msn -pq=1", true, false, nullptr}));

TEST_F(PortalTest, GameOverSendsTheScoreFormOfTheModeOnce) {
  struct Case {
    const char* line;
    Texts expect;
  };
  // "--multiple" switches on no portal mode, so game over sends nothing. The Zylom form adds level
  // and sublevel to the score.
  const Case cases[] = {
      {"-msn",
       {"ScoreSubmit(\"<game><score>4200</score><time>12</time></game>\")", "GameEnd(\"<gamedata></gamedata>\")"}},
      {"-zylom -msn",
       {"ScoreSubmit(\"<game><score>4200</score><time>12</time><level>3</level><sublevel>2</sublevel></game>\")",
        "GameEnd(\"<gamedata></gamedata>\")"}},
      {"--multiple", {}},
  };
  for (const Case& c : cases) {
    Build(c.line);
    Command(7);
    // 12500 ms of play is reported as <time>12</time>, so the seconds are rounded down.
    clock_.Advance(12500);
    Set("level", "3");
    Set("sublevel", "2");
    Set("score", "4200");
    Drain();
    Set("gameover", "1");
    EXPECT_EQ(Drain(), c.expect) << c.line;
    // Each case ends with its own TearDown, so the next Build starts from a reset store. The
    // fixture's TearDown also runs once more after the loop.
    TearDown();
  }
}

TEST_F(PortalTest, ScoreBroadcastsAreFiveSecondsApartUntilTheNextGameStart) {
  Build("-msn");
  Set("score", "10");
  // Before command 7 no game is running, and a score broadcasts nothing.
  EXPECT_EQ(Drain(), Texts{}) << "no game running";
  Command(7);
  Set("score", "20");
  EXPECT_EQ(Drain(), Texts{"ScoreBroadcast(\"<game><score>20</score><time>0</time></game>\")"});
  // 3000 ms after the last broadcast, the score 30 falls inside the five-second gap and is
  // dropped.
  clock_.Advance(3000);
  Set("score", "30");
  EXPECT_EQ(Drain(), Texts{});
  // 5000 ms after the first broadcast, 40 goes out with <time>5</time>.
  clock_.Advance(2000);
  Set("score", "40");
  EXPECT_EQ(Drain(), Texts{"ScoreBroadcast(\"<game><score>40</score><time>5</time></game>\")"});
  clock_.Advance(1000);
  // A new game start resets both the gap and the clock. 50 goes out after only 1 s, with time 0.
  Command(7);
  Set("score", "50");
  EXPECT_EQ(Drain(), Texts{"ScoreBroadcast(\"<game><score>50</score><time>0</time></game>\")"});
}

TEST_F(PortalTest, LoadBroadcastIsClampedAndStopsAfterSessionReady) {
  Build("-msn");
  // The percent is clamped to 0 to 100 before it is formatted: 150 is sent as 100 and -5 as 0.
  const std::pair<int, const char*> cases[] = {{150, "100"}, {-5, "0"}, {37, "37"}, {100, "100"}, {0, "0"}};
  for (const auto& [percent, sent] : cases) {
    MsnZoneLoadBroadcast(percent);
    EXPECT_EQ(Drain(), Texts{std::string("LoadBroadcast(\"<data><percentcomplete>") + sent +
                             "</percentcomplete></data>\")"})
        << percent;
  }
  Set("sessionready", "0");
  EXPECT_EQ(Drain(), Texts{"SessionReady(\"<data></data>\")"});
  // Only the first sessionready sends. After it, neither the direct call nor the loadbroadcast key
  // sends anything.
  Set("sessionready", "0");
  MsnZoneLoadBroadcast(50);
  Set("loadbroadcast", "0");
  EXPECT_EQ(Drain(), Texts{});
}

TEST_F(PortalTest, TheStartUpBroadcastsHoldTheGameUntilTheHostResumes) {
  Build("-msn");
  Set("loadbroadcast", "0");
  EXPECT_EQ(Drain(), Texts{"LoadBroadcast(\"<data><percentcomplete>100</percentcomplete></data>\")"});
  // The load broadcast makes the game wait, and only command 9 lifts the hold. The session-ready
  // hold is lifted only by command 10.
  EXPECT_TRUE(State()->QueryWait());
  Command(9);
  EXPECT_FALSE(State()->QueryWait());
  Set("sessionready", "0");
  EXPECT_EQ(Drain(), Texts{"SessionReady(\"<data></data>\")"});
  EXPECT_TRUE(State()->QueryWait());
  Command(10);
  EXPECT_FALSE(State()->QueryWait());
}

TEST_F(PortalTest, ZylomNeverHoldsTheGameAndHasItsOwnTexts) {
  Build("-zylom");
  Command(7);
  Set("gamemode", "arcade");
  Set("nomorecontent", "1");
  Set("downloadbutton", "1");
  Set("pause", "1");
  Set("pause", "1");
  Set("pause", "0");
  // Two pause=1 in a row send a single GamePause true. A repeated state sends nothing.
  EXPECT_EQ(Drain(), (Texts{"GameReady(\"<data><mode>arcade</mode></data>\")", "MaxLevelReached", "GoDeluxe",
                            "GamePause(\"<data>true</data>\")", "GamePause(\"<data>false</data>\")"}));
  EXPECT_FALSE(State()->QueryWait());
  Set("loadbroadcast", "0");
  EXPECT_EQ(Drain(), Texts{}) << "LoadBroadcast is MSN's";
}

TEST_F(PortalTest, MsnDownloadAndPausesSendNoZylomTexts) {
  Build("-msn");
  Command(7);
  Set("downloadbutton", "1");
  Set("nomorecontent", "1");
  Set("pause", "1");
  // Under MSN, downloadbutton becomes a CustomEvent, while nomorecontent and pause send no text.
  EXPECT_EQ(Drain(), Texts{"CustomEvent(\"<gamedata>DeluxeDownload</gamedata>\")"});
}

TEST_F(PortalTest, HostedModeSwallowsEveryEventButMarksTheGameRunning) {
  // Build treats "-pq=" as an MSN switch, which turns on hosted mode.
  Build("-pq=1");
  EXPECT_TRUE(IsMsnMode());
  EXPECT_FLOAT_EQ(Volume(), 0.8f);
  MsnZoneApplyMute();
  EXPECT_FLOAT_EQ(Volume(), 0.0f) << "MSN silence before any game";
  // In hosted mode the gamemode key sends nothing but still marks the game running. That is why
  // the next ApplyMute restores the volume.
  Set("gamemode", "story");
  EXPECT_EQ(Drain(), Texts{});
  EXPECT_TRUE(MsnZoneGetSnapshot().gameRunning);
  EXPECT_FALSE(State()->QueryWait()) << "no host pause in hosted mode";
  MsnZoneApplyMute();
  EXPECT_FLOAT_EQ(Volume(), 0.8f);
}

TEST_F(PortalTest, GameStartsAreFreshAfterAMenuRequestAndRestartsOtherwise) {
  Build("-msn");
  Command(7);
  // With no earlier game, the first command 7 answers QueryRestartMode as false.
  EXPECT_FALSE(State()->QueryRestartMode()) << "the first start is fresh";
  Command(7);
  EXPECT_TRUE(State()->QueryRestartMode());
  EXPECT_FALSE(State()->QueryRestartMode()) << "answered once";
  // Command 1 sets a one-shot menu request, and the next start after it is fresh again. Command 8
  // asks for a restart directly.
  Command(1);
  EXPECT_TRUE(State()->QueryJumpToMenu());
  EXPECT_FALSE(State()->QueryJumpToMenu());
  Command(7);
  EXPECT_FALSE(State()->QueryRestartMode()) << "a start after the menu is fresh";
  Command(8);
  EXPECT_TRUE(State()->QueryRestartMode());
}

TEST_F(PortalTest, HostCommandsChangeTheBridgeState) {
  struct Case {
    int code;
    bool hostMute, hostPaused, menu, restart, running;
  };
  Build("-msn");
  Command(7);  // a game is running, the first start is used up
  // Each row is applied in order on the state left by the row before. Code 2 mutes and 3 unmutes.
  // Code 4 pauses, and 5, 6, 9 and 10 each end a pause. Code 1 sets the menu request and 8 the
  // restart request. Codes 0 and 11 change nothing. Code 7 ends a pause but keeps both pending
  // requests.
  const Case cases[] = {
      {2, true, false, false, false, true},  {3, false, false, false, false, true},
      {4, false, true, false, false, true},  {5, false, false, false, false, true},
      {4, false, true, false, false, true},  {6, false, false, false, false, true},
      {4, false, true, false, false, true},  {9, false, false, false, false, true},
      {4, false, true, false, false, true},  {10, false, false, false, false, true},
      {1, false, false, true, false, true},  {8, false, false, true, true, true},
      {0, false, false, true, true, true},   {11, false, false, true, true, true},
      {4, false, true, true, true, true},    {7, false, false, true, true, true},
  };
  for (const Case& c : cases) {
    Command(c.code);
    const MsnZoneSnapshot s = MsnZoneGetSnapshot();
    EXPECT_EQ(s.hostMute, c.hostMute) << c.code;
    EXPECT_EQ(s.hostPaused, c.hostPaused) << c.code;
    // QueryWait always answers the same as the snapshot's hostPaused flag.
    EXPECT_EQ(State()->QueryWait(), c.hostPaused) << c.code;
    EXPECT_EQ(s.menuRequest, c.menu) << c.code;
    EXPECT_EQ(s.restartRequest, c.restart) << c.code;
    EXPECT_EQ(s.gameRunning, c.running) << c.code;
  }
  EXPECT_EQ(Drain(), Texts{}) << "commands send nothing";
}

TEST_F(PortalTest, CommandsOutsidePortalModeDoNothing) {
  Build("--multiple");
  for (int code = 1; code <= 10; ++code) Command(code);
  const MsnZoneSnapshot s = MsnZoneGetSnapshot();
  EXPECT_FALSE(s.hostPaused || s.menuRequest || s.restartRequest || s.gameRunning || s.hostMute);
  EXPECT_FLOAT_EQ(Volume(), 0.8f);
  // Without a portal mode the commands change no bridge state or volume. The store still keeps the
  // last windowmessage value.
  EXPECT_EQ(std::string(State()->GetState("windowmessage").CStr()), "10");
}

TEST_F(PortalTest, HostPausesStopThePlayClockAndLeaveTheGameTimer) {
  Build("-msn");
  Command(7);
  clock_.Advance(1000);
  const uint32_t timer = (*platform_)->GetTimer();
  Command(4);
  clock_.Advance(2500);
  // While host-paused, the play clock stays at the 1000 ms it had reached.
  EXPECT_EQ(MsnZoneGetSnapshot().gameClockMs, 1000);
  Command(5);
  EXPECT_EQ(MsnZoneGetPausedTime(), 2500u);
  // The 2500 ms pause is counted as paused time. The platform timer reads the same as just before
  // the pause, although 2500 ms have passed.
  EXPECT_EQ((*platform_)->GetTimer(), timer) << "the paused span is left out of the game timer";
  clock_.Advance(500);
  EXPECT_EQ(MsnZoneGetSnapshot().gameClockMs, 1500);
  Command(4);
  clock_.Advance(100);
  Command(4);  // a second pause while paused changes nothing
  clock_.Advance(100);
  Command(6);
  // A pause sent while already paused does not restart the span. The two 100 ms stretches add to
  // 2500 for a total of 2700.
  EXPECT_EQ(MsnZoneGetPausedTime(), 2700u);
}

TEST_F(PortalTest, MsnStaysSilentUntilAGameRunsAndEveryReasonMutes) {
  Build("-msn");
  MsnZoneApplyMute();
  // Under MSN, ApplyMute silences the sound until a game runs.
  EXPECT_FLOAT_EQ(Volume(), 0.0f);
  Command(7);
  EXPECT_FLOAT_EQ(Volume(), 0.8f);
  struct Step {
    const char* key;
    const char* value;
    int command;
    float volume;
  };
  const Step steps[] = {
      {nullptr, nullptr, 2, 0.0f}, {nullptr, nullptr, 3, 0.8f}, {"pause", "1", 0, 0.0f}, {"pause", "0", 0, 0.8f},
      {nullptr, nullptr, 4, 0.0f}, {nullptr, nullptr, 5, 0.8f}, {"mute", "1", 0, 0.0f},  {"mute", "0", 0, 0.8f},
      {nullptr, nullptr, 1, 0.8f},
  };
  // Host mute, the pause key, host pause and the mute key each silence the sound on their own. A
  // menu request keeps the volume until it is answered.
  for (const Step& s : steps) {
    if (s.key)
      Set(s.key, s.value);
    else
      Command(s.command);
    EXPECT_FLOAT_EQ(Volume(), s.volume) << (s.key ? s.key : "command") << " " << s.command;
  }
  EXPECT_TRUE(State()->QueryJumpToMenu());
  // Once QueryJumpToMenu has consumed the menu request, no game is running and MSN goes silent
  // again.
  EXPECT_FLOAT_EQ(Volume(), 0.0f) << "back at the menu no game runs";
  Command(8);
  EXPECT_TRUE(State()->QueryRestartMode());
  EXPECT_FLOAT_EQ(Volume(), 0.8f) << "an answered restart runs a game";
}

TEST_F(PortalTest, ZylomIsNotSilentWhileIdle) {
  Build("-zylom");
  MsnZoneApplyMute();
  // Under Zylom, ApplyMute leaves the volume alone while no game runs.
  EXPECT_FLOAT_EQ(Volume(), 0.8f);
  Set("mute", "1");
  EXPECT_FLOAT_EQ(Volume(), 0.0f);
  EXPECT_TRUE(State()->QueryMuteGame());
  Set("mute", "0");
  EXPECT_FLOAT_EQ(Volume(), 0.8f);
}

TEST_F(PortalTest, SystemModeReadsAsThePortal) {
  const std::pair<const char*, const char*> cases[] = {
      {"-msn", "msn"}, {"-zylom", "zylom"}, {"-msn -aol", "aol"}, {"-zylom -msn", "msn"},
      {"-zylom -aol", "zylom"}, {"--multiple", "desktop"},
  };
  for (const auto& [line, mode] : cases) {
    Build(line);
    Set("systemmode", "desktop");
    EXPECT_EQ(std::string(State()->GetState("systemmode").CStr()), mode) << line;
    TearDown();
  }
}

TEST_F(PortalTest, ZylomTimeLimitAndUpsellComeFromTheCommandLine) {
  struct Case {
    const char* line;
    int limit, upsell;
  };
  // "-com_interval" takes its value as the next word, while "-upsell_levels" takes it after '='. A
  // missing value leaves -1. Under MSN only, the limit is -1 and upsell is 0. The upsell value is
  // mirrored into "upsellfrequency".
  const Case cases[] = {
      {"-zylom -com_interval 600 -upsell_levels 3", 600, 3},
      {"-zylom -upsell_levels=12", -1, 12},
      {"-zylom -com_interval", -1, -1},
      {"-msn -com_interval 600", -1, 0},
  };
  for (const Case& c : cases) {
    Build(c.line);
    const MsnZoneSnapshot s = MsnZoneGetSnapshot();
    EXPECT_EQ(s.restartTimeLimit, c.limit) << c.line;
    EXPECT_EQ(s.upsellLevels, c.upsell) << c.line;
    EXPECT_EQ(std::string(State()->GetState("upsellfrequency").CStr()), std::to_string(c.upsell)) << c.line;
    TearDown();
  }
}

TEST_F(PortalTest, ZylomAsksForARestartOnceTheTimeLimitHasPassedAfterAScore) {
  Build("-zylom -com_interval 600");
  Command(7);
  // 601000 ms is just past the 600-second limit.
  clock_.Advance(601000);
  Set("restartbutton", "1");
  // Even past the time limit, a restart is only asked for once a score has been submitted, and
  // game over is what submits it.
  EXPECT_EQ(Drain(), Texts{}) << "no score submitted yet";
  Set("gameover", "1");
  Drain();
  Set("restartbutton", "1");
  EXPECT_EQ(Drain(), Texts{"Restart"});
  EXPECT_EQ(std::string(State()->GetState("restartbutton").CStr()), "1");
  Command(7);
  // Command 7 restarts the clock, so the stored restartbutton goes back to "0".
  EXPECT_EQ(std::string(State()->GetState("restartbutton").CStr()), "0") << "a new game starts its clock over";
}

TEST_F(PortalTest, OnlyOneHandlerAfterTheStoreIsRebuilt) {
  Build("-msn");
  // Switching the modes on again does not add a second handler.
  EnableMsnMode();
  EnableZylomMode();
  EXPECT_EQ(TGameState::GetHandlers().size(), 1u);
}

}  // namespace
