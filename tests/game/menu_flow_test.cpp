// The sample game's opening screens through the real game main and the built content: the intro
// with its ambience, which goes on under the main menu until a game stops every sound group; the
// menu's column at first start; the quit confirmation; the help panel; the shortcuts drawer; a
// restart of the arcade game through the program's own QuitToRestart; a player asked for by every
// way into a round; the player choice: ticking a row by its name, the question before a player is
// deleted, a full list; a new player's name.
#include <algorithm>

#include "GameRunFixture.h"
#include "QMArcadeGame.h"
#include "QMInfoWindow.h"
#include "anim/QMSearchableSprite.h"
#include "sound/TSoundManager.h"
#include "ui/TButton.h"
#include "ui/TText.h"

namespace gametest {
namespace {

class MenuFlow : public GameRun {
 protected:
  static bool Visible(TWindow* w) { return w && w->HasFlag(kWindowVisible); }
  size_t Playing() { return (*platform_)->GetSoundManager()->GetActiveCount(); }
  // The program has been told to quit (the main loop has not taken the message yet).
  static bool QuitPosted() {
    MSG m;
    return PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE);
  }
  // A click on the intro, as soon as it shows, skips it.
  Step SkipIntro() {
    return {"the intro", [this] { return TopName() == "intro" && Shown(0); }, [this] { Click({400, 300}); }};
  }
  // The main menu is on top and drawn.
  Step Menu(const char* what, std::function<void()> act) {
    return {what, [this] { return TopName() == "mainmenu" && Visible(Find("play")) && Shown(0); }, std::move(act)};
  }
};

TEST_F(MenuFlow, TheIntroAmbiencePlaysUnderTheMenuUntilAGameStopsEverySound) {
  size_t atIntro = 0, atMenu = 0, inGame = 99;
  std::pair<int, int> menuSize;
  std::vector<int> rows;
  bool greetingHidden = false;
  int wait = 0;
  std::vector<Step> steps = {
      {"the intro on screen",
       [&] { return TopName() == "intro" && Shown(0) && ++wait > 10; },
       [&] {
         atIntro = Playing();
         Click({400, 300});
       }},
      Menu("the menu after a click",
           [&] {
             atMenu = Playing();
             // The screen fits its children; the closed drawer below the edge must not grow it (every
             // screen over the menu takes its size).
             menuSize = {wm_->GetTopModal()->GetWidth(), wm_->GetTopModal()->GetHeight()};
             greetingHidden = !Visible(Find("changeplayer")) && !Visible(Find("welcome"));
             for (const char* name : {"play", "options", "help", "credits", "hiscores", "moregames", "quit"})
               if (Visible(Find(name))) rows.push_back(Find(name)->GetScreenRect().top);
             Click(Centre(Find("play")));
           }),
      {"the new-player dialog", [&] { return Visible(Find("TextEdit")) && Shown(0); },
       [&] {
         for (char32_t c : std::u32string(U"Ada")) winshim::testing::InjectChar(c);
       }},
      {"OK offered", [&] { return Visible(Find("ok")); }, [&] { Click(Centre(Find("ok"))); }},
      {"the game up", [&] { return QMArcadeGame::GetCurrent() && Shown(0); }, [&] { inGame = Playing(); }},
  };
  RunGame(steps, 3000);

  EXPECT_EQ(atIntro, 1u) << "the intro starts its ambience";
  EXPECT_EQ(atMenu, 2u) << "the ambience goes on under the menu music";
  EXPECT_LE(inGame, 1u) << "the game stopped the ambience and the menu music";
  EXPECT_EQ(menuSize, std::make_pair(800, 600));
  EXPECT_TRUE(greetingHidden) << "no player yet: the greeting and Change Player are hidden";
  ASSERT_EQ(rows.size(), 6u) << "every entry of the column shows (no More Games without a list of them)";
  for (size_t i = 1; i < rows.size(); ++i) EXPECT_EQ(rows[i] - rows[i - 1], rows[1] - rows[0]) << "a gap before row " << i;
}

TEST_F(MenuFlow, QuitAsksFirstAndOnlyQuitEndsTheProgram) {
  bool quitAfterCancel = true, quitAfterEscape = true;
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu", [&] { Click(Centre(Find("quit"))); }),
      {"the question", [&] { return TopName() == "quitverify" && Visible(Find("quitno")) && Shown(0); },
       [&] { Click(Centre(Find("quitno"))); }},
      Menu("the menu again after Cancel",
           [&] {
             quitAfterCancel = QuitPosted();
             Click(Centre(Find("quit")));
           }),
      {"the question again", [&] { return TopName() == "quitverify" && Shown(0); },
       [&] {
         winshim::testing::InjectKey(VK_ESCAPE, true, 27);
         winshim::testing::InjectKey(VK_ESCAPE, false);
       }},
      Menu("the menu again after Escape",
           [&] {
             quitAfterEscape = QuitPosted();
             Click(Centre(Find("quit")));
           }),
      {"the question a third time", [&] { return TopName() == "quitverify" && Shown(0); },
       [&] { Click(Centre(Find("quityes"))); }},
      {"the program told to quit", [&] { return QuitPosted(); },
       [] {
         // Taken here: the run ends on its own quit, and the next test starts with an empty queue.
         MSG m;
         PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
       }},
  };
  RunGame(steps, 3000);
  EXPECT_FALSE(quitAfterCancel);
  EXPECT_FALSE(quitAfterEscape);
}

TEST_F(MenuFlow, HelpPlaysItsThreeStepsAndReturnsToTheMenu) {
  std::vector<std::string> cards;  // in the order they first showed
  bool opened = false;
  int polls = 0;
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu", [&] { Click(Centre(Find("help"))); }),
      {"every step of the help panel, then the menu",
       [&] {
         if (TopName() == "infoPanel") opened = true;
         if (opened && TopName() == "mainmenu") return true;
         if (!opened) return false;
         if (auto* info = dynamic_cast<QMInfoWindow*>(Find("helpPanel")))
           if (const auto& root = info->GetRoot())
             for (const char* card : {"welcomeCard", "listCard", "hintsCard"})
               if (root->FindNamedChild(card) && std::find(cards.begin(), cards.end(), card) == cards.end())
                 cards.push_back(card);
         // One press per step: the step hides its buttons when it begins.
         if (++polls % 20 || !Shown(0)) return false;
         if (Visible(Find("nextButton")))
           Click(Centre(Find("nextButton")));
         else if (Visible(Find("closeButton")))
           Click(Centre(Find("closeButton")));
         return false;
       },
       [] {}},
  };
  RunGame(steps, 3000);
  EXPECT_EQ(cards, (std::vector<std::string>{"welcomeCard", "listCard", "hintsCard"}));
}

TEST_F(MenuFlow, TheShortcutsDrawerSlidesUpAndDownAgain) {
  TRect open, closed;
  bool shownOpen = false, shownClosed = true;
  int wait = 0;
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu", [&] { Click(Centre(Find("navtoggle"))); }),
      {"the drawer open", [&] { return Visible(Find("navsound")) && ++wait > 40 && Shown(0); },
       [&] {
         open = Find("navPanel")->GetScreenRect();
         shownOpen = Visible(Find("navscreen"));
         wait = 0;
         Click(Centre(Find("navtoggle")));
       }},
      {"the drawer closed", [&] { return !Visible(Find("navsound")) && ++wait > 40 && Shown(0); },
       [&] {
         closed = Find("navPanel")->GetScreenRect();
         shownClosed = Visible(Find("navscreen"));
       }},
  };
  RunGame(steps, 3000);
  EXPECT_EQ(open.top, 486);
  EXPECT_TRUE(shownOpen);
  EXPECT_EQ(closed.top, 590) << "only its edge shows";
  EXPECT_FALSE(shownClosed);
}

// QuitToRestart pops the running game, pushes a window under the restart script's name and has
// the script read into it: a fresh arcade game, in play mode whatever mode was set meanwhile.
TEST_F(MenuFlow, RestartBuildsAFreshArcadeGame) {
  QMArcadeGame* first = nullptr;
  TWindowRef<QMArcadeGame> firstRef;  // reads null once that game is destroyed
  bool firstGone = false;
  double mode = 0;
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu", [&] { Click(Centre(Find("play"))); }),
      {"the new-player dialog", [&] { return Visible(Find("TextEdit")) && Shown(0); },
       [&] {
         for (char32_t c : std::u32string(U"Ada")) winshim::testing::InjectChar(c);
       }},
      {"OK offered", [&] { return Visible(Find("ok")); }, [&] { Click(Centre(Find("ok"))); }},
      {"the first game up", [&] { return QMArcadeGame::GetCurrent() && TopName() == "thegame" && Shown(0); },
       [&] {
         first = QMArcadeGame::GetCurrent();
         firstRef = TWindowRef<QMArcadeGame>(first);
         Run("SetCurrentGameMode(2)");
         winshim::testing::InjectKey(VK_ESCAPE, true);
         winshim::testing::InjectKey(VK_ESCAPE, false);
       }},
      {"the pause screen", [&] { return Visible(Find("restart")) && Shown(0); },
       [&] { Click(Centre(Find("restart"))); }},
      {"a fresh game up",
       [&] {
         QMArcadeGame* game = QMArcadeGame::GetCurrent();
         return game && game->IsSceneReady() && TopName() == "thegame" && Shown(0);
       },
       [&] {
         mode = Number("GetCurrentGameMode()");
         firstGone = firstRef.Get() == nullptr;
       }},
  };
  RunGame(steps, 3000);
  EXPECT_NE(first, nullptr);
  EXPECT_TRUE(firstGone) << "the paused game was destroyed";
  EXPECT_EQ(mode, 1) << "the restart plays the arcade again";
}

// Every way into a round asks for a player while none is current, as Play does at first start: a
// new player while there are none, the choice among them while there are some but none is current
// (the current one was deleted). Given none, no round starts and the menu comes back.
struct WayIn {
  const char* what;
  bool restart;       // the program's restart (the pause screen's Restart) rather than Play
  bool players;       // Ada and Bo exist, neither current; else no player at all
  bool answer;        // a name typed or a player chosen, then OK; else Cancel
  const char* asked;  // the dialog that must come first
};

class WaysIntoARound : public MenuFlow, public ::testing::WithParamInterface<WayIn> {};

TEST_P(WaysIntoARound, AskForAPlayerFirst) {
  const WayIn& way = GetParam();
  bool roundBeforeAnswer = false, roundAfterCancel = false, greeted = true, changePlayer = false;
  std::string player;
  int wait = 0;
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu",
           [&] {
             if (way.players) Run("CreateNewUser('Ada'); CreateNewUser('Bo'); SetCurrentUser(-1); SetWelcomeName()");
             if (way.restart)
               Run("QuitToRestart()");
             else
               Click(Centre(Find("play")));
           }),
      {"the dialog asking for a player", [&] { return TopName() == way.asked && Visible(Find("cancel")) && Shown(0); },
       [&] {
         roundBeforeAnswer = QMArcadeGame::GetCurrent() != nullptr;
         if (!way.answer)
           Click(Centre(Find("cancel")));
         else if (TopName() == "newplayer")
           for (char32_t c : std::u32string(U"Cy")) winshim::testing::InjectChar(c);
       }},
  };
  if (way.answer) {
    steps.push_back({"OK offered", [&] { return Visible(Find("ok")) && Shown(0); }, [&] { Click(Centre(Find("ok"))); }});
    steps.push_back({"the round", [&] { return QMArcadeGame::GetCurrent() && TopName() == "thegame" && Shown(0); },
                     [&] { player = QMUserManager::Instance()->GetCurrentUserName().CStr(); }});
  } else {
    steps.push_back({"the menu again, for a while",
                     [&] {
                       roundAfterCancel = roundAfterCancel || QMArcadeGame::GetCurrent() != nullptr;
                       return TopName() == "mainmenu" && Visible(Find("play")) && Shown(0) && ++wait > 60;
                     },
                     [&] {
                       greeted = Visible(Find("welcome")) || Visible(Find("userName"));
                       changePlayer = Visible(Find("changeplayer"));
                     }});
  }
  RunGame(steps, 3000);
  EXPECT_FALSE(roundBeforeAnswer) << "a round before a player was given";
  if (way.answer) {
    EXPECT_EQ(player, way.players ? "Ada" : "Cy") << "the first player is offered first";
  } else {
    EXPECT_FALSE(roundAfterCancel) << "a round without a player";
    EXPECT_EQ(Users()->GetCurrentUser(), -1);
    EXPECT_FALSE(greeted) << "a greeting to nobody";
    EXPECT_EQ(changePlayer, way.players) << "Change Player while there are players";
  }
}

INSTANTIATE_TEST_SUITE_P(MenuFlow, WaysIntoARound,
                         ::testing::Values(WayIn{"RestartWithoutPlayersNamed", true, false, true, "newplayer"},
                                           WayIn{"RestartWithoutPlayersCancelled", true, false, false, "newplayer"},
                                           WayIn{"RestartWithNoneCurrentChosen", true, true, true, "chooseplayer"},
                                           WayIn{"PlayWithNoneCurrentCancelled", false, true, false, "chooseplayer"},
                                           WayIn{"PlayWithNoneCurrentChosen", false, true, true, "chooseplayer"}),
                         [](const ::testing::TestParamInfo<WayIn>& info) { return std::string(info.param.what); });

// The player choice: a click on a player's name ticks the row, and Delete first asks about that
// player, naming them. Yes deletes them, No or Escape keep everyone. Afterwards exactly one shown
// row is ticked (the current player's, else the first), so OK always names a player, and the menu
// greets the player OK or Cancel leaves current. A current player other than the deleted one stays
// current.
struct Deletion {
  const char* what;
  int current;          // of Ada (0) and Bo (1)
  int clicked;          // the row whose name is clicked before Delete
  char answer;          // to the question: 'y' Yes, 'n' No, 'e' Escape
  bool ok;              // then OK, else Cancel
  int rowsAfter;        // the rows shown after the answer
  int tickedAfter;      // the row ticked after the answer
  const char* greeted;  // the current player the menu greets afterwards; "" for none
  const char* golden;   // the question's frame, or null
};

class DeletingAPlayer : public MenuFlow, public ::testing::WithParamInterface<Deletion> {};

TEST_P(DeletingAPlayer, AsksNamingThePlayerClickedAndLeavesOneShownRowTicked) {
  const Deletion& d = GetParam();
  std::vector<int> ticked;  // the rows on after the answer
  int shownRows = 0, wait = 0;
  bool welcome = false, nameShown = false;
  std::string asked, name, current;
  golden::Image question;
  const std::string row = "button" + std::to_string(d.clicked), answer = d.answer == 'y' ? "deleteyes" : "deleteno";
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu",
           [&] {
             Run("CreateNewUser('Ada'); CreateNewUser('Bo'); SetCurrentUser(" + std::to_string(d.current) +
                 "); SetWelcomeName()");
             Click(Centre(Find("changeplayer")));
           }),
      {"the player choice", [&] { return TopName() == "chooseplayer" && Visible(Find("button1")) && Shown(0); },
       [&] { Click(Centre(Find(("playername" + std::to_string(d.clicked)).c_str()))); }},
      {"the row ticked",
       [&] {
         TButton* b = TButton::Cast(Find(row.c_str()));
         return b && b->IsOn() && Shown(0);
       },
       [&] { Click(Centre(Find("delete"))); }},
      {"the question", [&] { return TopName() == "deleteplayer" && Visible(Find(answer.c_str())) && Shown(0); },
       [&] {
         if (TText* text = TText::Cast(Find("question"))) asked = text->GetText().CStr();
         question = Screen();
         if (d.answer == 'e') {
           winshim::testing::InjectKey(VK_ESCAPE, true, 27);
           winshim::testing::InjectKey(VK_ESCAPE, false);
         } else {
           Click(Centre(Find(answer.c_str())));
         }
       }},
      {"the player choice after the answer", [&] { return TopName() == "chooseplayer" && Shown(0) && ++wait > 10; },
       [&] {
         for (int i = 0; i < 10; ++i) {
           TButton* b = TButton::Cast(Find(("button" + std::to_string(i)).c_str()));
           if (b && b->IsOn()) ticked.push_back(i);
           shownRows += Visible(b);
         }
         Click(Centre(Find(d.ok ? "ok" : "cancel")));
       }},
      Menu("the menu after the choice",
           [&] {
             welcome = Visible(Find("welcome"));
             nameShown = Visible(Find("userName"));
             if (TText* text = TText::Cast(Find("userName"))) name = text->GetText().CStr();
             current = QMUserManager::Instance()->GetCurrentUserName().CStr();
           }),
  };
  RunGame(steps, 3000);
  EXPECT_EQ(asked, std::string("Delete ") + (d.clicked ? "Bo" : "Ada") + "?");
  if (d.golden) {
    EXPECT_TRUE(Matches(question, d.golden));
  }
  EXPECT_EQ(shownRows, d.rowsAfter);
  EXPECT_EQ(ticked, std::vector<int>{d.tickedAfter}) << "a hidden row is never on";
  EXPECT_EQ(current, d.greeted);
  const bool greets = std::string(d.greeted) != "";
  EXPECT_EQ(welcome, greets);
  EXPECT_EQ(nameShown, greets);
  if (greets) {
    EXPECT_EQ(name, d.greeted);
  }
}

INSTANTIATE_TEST_SUITE_P(
    MenuFlow, DeletingAPlayer,
    ::testing::Values(Deletion{"AnotherThanTheCurrentThenOk", 0, 1, 'y', true, 1, 0, "Ada", "players_delete_question.png"},
                      Deletion{"AnotherThanTheCurrentThenCancel", 1, 0, 'y', false, 1, 0, "Bo", nullptr},
                      Deletion{"TheCurrentThenOk", 1, 1, 'y', true, 1, 0, "Ada", nullptr},
                      Deletion{"TheCurrentThenCancel", 0, 0, 'y', false, 1, 0, "", nullptr},
                      Deletion{"NoKeepsThemAndTheirTick", 0, 1, 'n', true, 2, 1, "Bo", nullptr},
                      Deletion{"EscapeKeepsThemAndTheirTick", 1, 0, 'e', false, 2, 0, "Bo", nullptr}),
    [](const ::testing::TestParamInfo<Deletion>& info) { return std::string(info.param.what); });

// A new player's name, typed in the dialog that New Player opens beside Ada, then Enter: the name
// is taken without spaces at either end; spaces alone offer no OK, and Enter then makes nobody; a
// name some player has already is refused with a word why, and the next key takes the word back.
// Letters beyond ASCII (which the game's byte-mode window gets a byte at a time) go in as typed.
struct NewName {
  const char* what;
  const char32_t* typed;
  bool okOffered;      // OK shows once the name is typed
  const char* made;    // the player Enter makes, and the menu then greets; "" for none
  bool taken;          // the dialog says that the name is taken
  const char* golden;  // the dialog's frame after Enter, or null
};

class NamingAPlayer : public MenuFlow, public ::testing::WithParamInterface<NewName> {};

TEST_P(NamingAPlayer, TakesTheTrimmedNameOfNoOtherPlayer) {
  const NewName& n = GetParam();
  const std::u32string typed = n.typed;
  str typedText;
  for (char32_t c : typed) typedText += str::FromCodePoint(static_cast<unsigned>(c));
  bool okShown = false, takenShown = false, takenAfterKey = true;
  std::string takenText, greeted;
  std::vector<std::string> players;
  golden::Image dialog;
  int wait = 0;
  auto dialogUp = [&] { return TopName() == "newplayer" && Find("TextEdit") && Shown(0); };
  auto enter = [] {
    winshim::testing::InjectKey(VK_RETURN, true, U'\r');
    winshim::testing::InjectKey(VK_RETURN, false);
  };
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu",
           [&] {
             Run("CreateNewUser('Ada'); SetWelcomeName()");
             Click(Centre(Find("changeplayer")));
           }),
      {"the player choice", [&] { return TopName() == "chooseplayer" && Visible(Find("new")) && Shown(0); },
       [&] { Click(Centre(Find("new"))); }},
      {"the new-player dialog", dialogUp,
       [&] {
         for (char32_t c : typed) winshim::testing::InjectChar(c);
       }},
      {"the name typed", [&] { return dialogUp() && TText::Cast(Find("TextEdit"))->GetText() == typedText; },
       [&] {
         okShown = Visible(Find("ok"));
         enter();
       }},
  };
  if (*n.made) {
    steps.push_back({"the player choice with the new player", [&] { return TopName() == "chooseplayer" && Shown(0); },
                     [&] { Click(Centre(Find("ok"))); }});
    steps.push_back(Menu("the menu", [&] {
      for (int i = 0; i < Users()->GetNumUsers(); ++i) players.push_back(Users()->GetUserName(i).CStr());
      if (TText* text = TText::Cast(Find("userName"))) greeted = text->GetText().CStr();
    }));
  } else {
    steps.push_back({"the dialog after Enter, for a while", [&] { return dialogUp() && ++wait > 20; },
                     [&] {
                       for (int i = 0; i < Users()->GetNumUsers(); ++i) players.push_back(Users()->GetUserName(i).CStr());
                       takenShown = Visible(Find("taken"));
                       if (TText* text = TText::Cast(Find("taken"))) takenText = text->GetText().CStr();
                       dialog = Screen();
                       winshim::testing::InjectChar(U'x');
                       wait = 0;
                     }});
    steps.push_back({"a key more", [&] { return dialogUp() && ++wait > 5; }, [&] { takenAfterKey = Visible(Find("taken")); }});
  }
  RunGame(steps, 3000);
  EXPECT_EQ(okShown, n.okOffered);
  if (*n.made) {
    EXPECT_EQ(players, (std::vector<std::string>{"Ada", n.made}));
    EXPECT_EQ(greeted, n.made);
  } else {
    EXPECT_EQ(players, std::vector<std::string>{"Ada"}) << "no player made";
    EXPECT_EQ(takenShown, n.taken);
    if (n.taken) {
      EXPECT_EQ(takenText, "That name is taken");
      EXPECT_FALSE(takenAfterKey) << "the word stays after the name changed";
    }
  }
  if (n.golden) {
    EXPECT_TRUE(Matches(dialog, n.golden));
  }
}

INSTANTIATE_TEST_SUITE_P(MenuFlow, NamingAPlayer,
                         ::testing::Values(NewName{"SpacesAroundTheName", U"  Cy  ", true, "Cy", false, nullptr},
                                           NewName{"LettersBeyondAscii", U"Zoë Ørsted Жук", true, "Zoë Ørsted Жук", false,
                                                   nullptr},
                                           NewName{"SpacesAlone", U"   ", false, "", false, nullptr},
                                           NewName{"ATakenName", U" Ada ", true, "", true, "players_name_taken.png"}),
                         [](const ::testing::TestParamInfo<NewName>& info) { return std::string(info.param.what); });

// Ten players fill the player choice's ten rows: New Player then gives way to a word that the list
// is full. A current player past the tenth row (a list made before there was a limit) shows in the
// last row, ticked, and OK keeps them; the menu greets the player ticked.
struct Crowd {
  const char* what;
  int players;          // P1, P2, ... made before the menu
  int current;          // of them
  const char32_t* add;  // a player made in the dialog, or null
  const char* ticked;   // the name of the row ticked in the full list, the last one
  const char* golden;   // the full list's frame, or null
};

class AFullList : public MenuFlow, public ::testing::WithParamInterface<Crowd> {};

TEST_P(AFullList, OffersNoNewPlayerAndShowsWhoPlays) {
  const Crowd& c = GetParam();
  bool newBefore = false, newAfter = true, fullShown = false;
  std::string fullText, tickedName, greeted;
  std::vector<int> ticked;
  int shownRows = 0, current = -1;
  golden::Image list;
  auto choice = [&] { return TopName() == "chooseplayer" && Visible(Find("ok")) && Shown(0); };
  auto full = [&] {
    newAfter = Visible(Find("new"));
    fullShown = Visible(Find("full"));
    if (TText* text = TText::Cast(Find("full"))) fullText = text->GetText().CStr();
    for (int i = 0; i < 10; ++i) {
      const std::string n = std::to_string(i);
      TButton* b = TButton::Cast(Find(("button" + n).c_str()));
      shownRows += Visible(b);
      if (!b || !b->IsOn()) continue;
      ticked.push_back(i);
      if (TText* name = TText::Cast(Find(("playername" + n).c_str()))) tickedName = name->GetText().CStr();
    }
    list = Screen();
    Click(Centre(Find("ok")));
  };
  std::vector<Step> steps = {
      SkipIntro(),
      Menu("the menu",
           [&] {
             Run("for i = 1, " + std::to_string(c.players) + " do CreateNewUser('P' .. i) end; SetCurrentUser(" +
                 std::to_string(c.current) + "); SetWelcomeName()");
             Click(Centre(Find("changeplayer")));
           }),
  };
  if (c.add) {
    steps.push_back({"the player choice", choice, [&] {
                       newBefore = Visible(Find("new"));
                       Click(Centre(Find("new")));
                     }});
    steps.push_back({"the new-player dialog", [&] { return TopName() == "newplayer" && Find("TextEdit") && Shown(0); },
                     [&] {
                       for (const char32_t* p = c.add; *p; ++p) winshim::testing::InjectChar(*p);
                     }});
    steps.push_back({"OK offered", [&] { return Visible(Find("ok")) && Shown(0); }, [&] { Click(Centre(Find("ok"))); }});
  }
  steps.push_back({"the full list", [&] { return choice() && !Visible(Find("TextEdit")); }, full});
  steps.push_back(Menu("the menu after OK", [&] {
    if (TText* text = TText::Cast(Find("userName"))) greeted = text->GetText().CStr();
    current = QMUserManager::Instance()->GetCurrentUser();
  }));
  RunGame(steps, 3000);
  if (c.add) {
    EXPECT_TRUE(newBefore) << "New Player while there is room";
  }
  EXPECT_FALSE(newAfter);
  EXPECT_TRUE(fullShown);
  EXPECT_EQ(fullText, "The list is full");
  EXPECT_EQ(shownRows, 10);
  EXPECT_EQ(ticked, std::vector<int>{9});
  EXPECT_EQ(tickedName, c.ticked);
  EXPECT_EQ(greeted, c.ticked);
  EXPECT_EQ(current, c.add ? c.players : c.current);
  if (c.golden) {
    EXPECT_TRUE(Matches(list, c.golden));
  }
}

INSTANTIATE_TEST_SUITE_P(MenuFlow, AFullList,
                         ::testing::Values(Crowd{"TheTenthPlayerMadeThere", 9, 8, U"Ten", "Ten", "players_list_full.png"},
                                           Crowd{"ACurrentPlayerPastTheTenthRow", 12, 11, nullptr, "P12", nullptr}),
                         [](const ::testing::TestParamInfo<Crowd>& info) { return std::string(info.param.what); });

// A round paused with the Pause button, which saves it before the pause screen opens: one item
// found (its label struck) and a hint taken (two minutes off the clock).
class PausedRound : public MenuFlow {
 protected:
  // The steps up to the first round, where an item is clicked.
  std::vector<Step> PlayAndFind() {
    std::vector<Step> steps = {SkipIntro()};
    for (Step& step : gamedrive::MenuToPlay("Ada")) steps.push_back(std::move(step));
    steps.push_back({"the first round in play",
                     [this] {
                       QMArcadeGame* game = QMArcadeGame::GetCurrent();
                       return game && game->IsSceneReady() && game->AcceptsClicks() && TopName() == "thegame" &&
                              Shown(0);
                     },
                     [this] {
                       QMArcadeGame* game = QMArcadeGame::GetCurrent();
                       firstRef_ = TWindowRef<QMArcadeGame>(game);
                       hints_ = game->GetHintsLeft();
                       Click(gamedrive::ItemCentre(game, gamedrive::ToFind(game).front()));
                     }});
    return steps;
  }
  // The steps up to the pause screen; `onPause` acts there.
  std::vector<Step> PlayThenPause(std::function<void()> onPause) {
    std::vector<Step> steps = PlayAndFind();
    const std::vector<Step> rest = {
        {"an item found", [this] { return Struck(Slots()) == 1; }, [this] { Click(Centre(Find("hint"))); }},
        {"a hint taken", [this] { return QMArcadeGame::GetCurrent()->GetHintsLeft() < hints_; },
         [this] {
           QMArcadeGame* game = QMArcadeGame::GetCurrent();
           paused_ = Slots();
           timeAtPause_ = game->GetTimeLeft() - game->GetPenaltySeconds() / 60;
           Click(Centre(Find("pause")));
         }},
        {"the pause screen", [this] { return Visible(Find("restart")) && Shown(0); },
         [this, onPause] {
           savedMark_ = QMUserManager::Instance()->GetSearchItem(QMUserManager::kArcadeSavedGameItem).CStr();
           onPause();
         }},
    };
    steps.insert(steps.end(), rest.begin(), rest.end());
    return steps;
  }
  // A game other than the paused one, or the paused one again, up and drawn.
  bool GameUp() {
    QMArcadeGame* game = QMArcadeGame::GetCurrent();
    return game && game->IsSceneReady() && TopName() == "thegame" && Shown(0);
  }
  static std::vector<std::string> Slots() {
    std::vector<std::string> slots;
    if (QMArcadeGame* game = QMArcadeGame::GetCurrent())
      for (int slot = 1; slot <= 12; ++slot) slots.emplace_back(game->GetSlotText(slot).CStr());
    return slots;
  }
  std::string TextOf(const char* name) {
    TText* text = TText::Cast(Find(name));
    return text ? text->GetText().CStr() : "";
  }
  static int Struck(const std::vector<std::string>& slots) {
    return int(std::count_if(slots.begin(), slots.end(), [](const std::string& s) { return s.find('~') != std::string::npos; }));
  }

  TWindowRef<QMArcadeGame> firstRef_;
  int hints_ = 0;
  std::vector<std::string> paused_;  // the labels' keys when paused
  float timeAtPause_ = 0;            // minutes
  std::string savedMark_;
};

TEST_F(PausedRound, RestartStartsAFreshGame) {
  struct {
    bool firstGone = false;
    int level = 0;
    float time = 0;
    int score = -1;
    std::vector<std::string> slots;
  } fresh;
  std::vector<Step> steps = PlayThenPause([&] {
    // As if the paused round were on level 2: a resumed round would come back there.
    QMUserManager::Instance()->SetArcadeLevel(2);
    Click(Centre(Find("restart")));
  });
  steps.push_back({"a new game up", [&] { return !firstRef_.Get() && GameUp(); },
                   [&] {
                     QMArcadeGame* game = QMArcadeGame::GetCurrent();
                     fresh.firstGone = true;
                     fresh.level = game->GetLevel();
                     fresh.time = game->GetTimeLeft();
                     fresh.score = game->GetScore() + game->GetPendingScore();
                     fresh.slots = Slots();
                   }});
  RunGame(steps, 3000);
  EXPECT_EQ(savedMark_, "Saved Game") << "the Pause button saved the round";
  EXPECT_LT(timeAtPause_, 22.5f) << "the hint's two minutes";
  ASSERT_TRUE(fresh.firstGone);
  EXPECT_EQ(fresh.level, 1);
  EXPECT_GT(fresh.time, 23.5f) << "the full time, less the moments since the start";
  EXPECT_EQ(fresh.score, 0);
  EXPECT_EQ(Struck(fresh.slots), 0) << "a new list, nothing found yet";
  EXPECT_EQ(std::count(fresh.slots.begin(), fresh.slots.end(), std::string()), 0) << "twelve items listed";
}

TEST_F(PausedRound, MainMenuThenPlayResumesTheRound) {
  std::vector<std::string> resumed;
  float time = 0;
  int level = 0;
  std::vector<Step> steps = PlayThenPause([&] { Click(Centre(Find("menu"))); });
  steps.push_back(Menu("the menu", [&] { Click(Centre(Find("play"))); }));
  steps.push_back({"the game up again", [&] { return TopName() == "thegame" && GameUp(); },
                   [&] {
                     QMArcadeGame* game = QMArcadeGame::GetCurrent();
                     resumed = Slots();
                     time = game->GetTimeLeft();
                     level = game->GetLevel();
                   }});
  RunGame(steps, 3000);
  EXPECT_EQ(savedMark_, "Saved Game");
  EXPECT_EQ(resumed, paused_) << "the same list, the found item still struck";
  EXPECT_EQ(Struck(resumed), 1);
  EXPECT_NEAR(time, timeAtPause_, 0.05f);
  EXPECT_EQ(level, 1);
}

// A miss that runs the clock out (twenty seconds left, thirty charged) and a click on Pause, both
// taken before the next frame: the round ends under "Time Is Up!" with its score on the panel and
// the HUD alike, no pause screen comes, and nothing is saved, so Play then starts a fresh game.
TEST_F(PausedRound, AMissThatRunsTheClockOutEndsTheRoundThoughPauseIsClickedInTheSameFrame) {
  bool paused = false;
  std::string message, panelScore, hudScore, hudClock, savedMark = "(not read)";
  int level = 0;
  float time = 0;
  std::vector<Step> steps = PlayAndFind();
  const std::vector<Step> rest = {
      {"an item found and twenty seconds left", [this] { return Struck(Slots()) == 1; },
       [] { QMArcadeGame::GetCurrent()->SetTimeLeft(20.0f / 60); }},
      {"the clock at twenty seconds", [this] { return TextOf("arcadetimer").rfind("00:", 0) == 0 && Shown(0); },
       [this] { MoveTo({790, 10}); }},
      // Both clicks before the next frame. The window system keeps only the latest pointer move,
      // so the pointer goes to the wrong spot first and the presses carry the places.
      {"the pointer on a wrong spot", [this] { return Shown(0); },
       [this] {
         const POINT wrong{790, 10}, pause = Centre(Find("pause"));
         Press(wrong, true);
         Press(wrong, false);
         Press(pause, true);
         Press(pause, false);
       }},
      {"the game-over panel",
       [&] {
         paused = paused || Find("pausescreen");
         return Visible(Find("gameoverwin")) && Visible(Find("done")) && Shown(0);
       },
       [&] {
         message = TextOf("highscoretext");
         panelScore = TextOf("scorevalue");
         TModalWindow* screen = QMArcadeGame::GetCurrent()->GetParentModal();
         hudScore = TText::Cast(screen->FindChild("arcadescore", -1))->GetText().CStr();
         hudClock = TText::Cast(screen->FindChild("arcadetimer", -1))->GetText().CStr();
         savedMark = QMUserManager::Instance()->GetSearchItem(QMUserManager::kArcadeSavedGameItem).CStr();
         Click(Centre(Find("done")));
       }},
      Menu("the menu", [&] { Click(Centre(Find("play"))); }),
      {"a game up again", [&] { return GameUp(); },
       [&] {
         QMArcadeGame* game = QMArcadeGame::GetCurrent();
         level = game->GetLevel();
         time = game->GetTimeLeft();
       }},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  RunGame(steps, 3000);
  EXPECT_FALSE(paused) << "the pause screen came over a round with no time left";
  EXPECT_EQ(message, "Time Is Up!");
  EXPECT_EQ(panelScore, "150");
  EXPECT_EQ(hudScore, "000150");
  EXPECT_EQ(hudClock, "00:00");
  EXPECT_EQ(savedMark, "") << "a round with no time left was saved";
  EXPECT_EQ(level, 1);
  EXPECT_GT(time, 23.5f) << "Play starts a fresh game";
}

}  // namespace
}  // namespace gametest
