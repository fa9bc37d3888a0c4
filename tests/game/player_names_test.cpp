// Players' names through the real game main and the built content: a name is shown as typed, never
// read as markup or as a string-table escape, in the player choice, its Delete question and the
// menu's greeting; a name of twenty wide letters keeps to its row in the player choice and in the
// high scores, where a player made through Play has the row of the arcade they play.
#include <algorithm>

#include "GameRunFixture.h"
#include "QMArcadeGame.h"
#include "THiscore.h"
#include "net/TQvHiscores.h"
#include "text/TTextLayout.h"
#include "ui/TButton.h"
#include "ui/TText.h"

namespace gametest {
namespace {

const char kWide[] = "WWWWWWWWWWWWWWWWWWWW";  // as long as the name field takes
const POINT kAside{4, 596};                        // the pointer off the fields looked at

// A name and the markup that shows it as typed.
struct Name {
  const char* typed;
  const char* shown;
};

const Name kNames[] = {
    {"<b>Bold", "\\<b>Bold"},
    {"<font size='40'>Big", "\\<font size='40'>Big"},
    {"a\\nb", "a\\\\nb"},
    {"%s", "%s"},
    {"%ok%", "%ok%"},
    {"%name%", "%name%"},
    {"{}&#^|[]\"", "{}&#^|[]\""},
    {kWide, kWide},
};
constexpr int kCount = sizeof kNames / sizeof kNames[0];

// The part of a frame inside a window, and parts of frames one under the other (as wide as the
// widest), so that one golden image shows a place for every name.
golden::Image Crop(const golden::Image& frame, const TRect& r) {
  golden::Image out;
  out.width = r.right - r.left;
  out.height = r.bottom - r.top;
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    std::copy_n(frame.At(r.left, r.top + y), out.width * 4, out.At(0, y));
  return out;
}
golden::Image Stack(const std::vector<golden::Image>& parts) {
  golden::Image out;
  for (const golden::Image& p : parts) {
    out.width = std::max(out.width, p.width);
    out.height += p.height;
  }
  out.rgba.assign(static_cast<size_t>(out.width) * out.height * 4, 0);
  int top = 0;
  for (const golden::Image& p : parts) {
    for (int y = 0; y < p.height; ++y) std::copy_n(p.At(0, y), p.width * 4, out.At(0, top + y));
    top += p.height;
  }
  return out;
}

class PlayerNames : public GameRun {
 protected:
  static bool Visible(TWindow* w) { return gamedrive::Visible(w); }
  Step SkipIntro() {
    return {"the intro", [this] { return TopName() == "intro" && Shown(0); }, [this] { Click({400, 300}); }};
  }
  golden::Image Part(const char* window) { return Crop(Screen(), Find(window)->GetScreenRect()); }
  // A text window that shows its text on one line, inside the window.
  static bool OneLineInside(TText* text) {
    if (!text || !text->GetLayout()) return false;
    TRect bounds;
    text->GetTextBounds(bounds);
    return text->GetLayout()->GetLineCount() == 1 && bounds.left >= 0 && bounds.top >= 0 &&
           bounds.right <= text->GetWidth() && bounds.bottom <= text->GetHeight();
  }
};

// Each name in the greeting (as the current player), in the player choice, and in the question
// Delete puts about it (answered No).
TEST_F(PlayerNames, ShowAsTypedInTheGreetingTheListAndTheDeleteQuestion) {
  std::vector<golden::Image> greetings, questions;
  golden::Image list;
  std::vector<std::string> asked, rowsOffLine;
  auto menuUp = [this] { return TopName() == "mainmenu" && Visible(Find("userName")) && Shown(0); };
  auto choiceUp = [this] { return TopName() == "chooseplayer" && Visible(Find("cancel")) && Shown(0); };
  auto greet = [this](int i) {
    Users()->SetCurrentUser(i);
    Run("SetWelcomeName()");
  };
  std::vector<Step> steps = {
      SkipIntro(),
      {"the menu",
       [this] { return TopName() == "mainmenu" && Visible(Find("play")) && Shown(0); },
       [&] {
         for (const Name& n : kNames) Users()->CreateNewUser(n.typed);
         greet(0);
       }},
  };
  for (int i = 0; i < kCount; ++i)
    steps.push_back({"the greeting", [&, i] { return Users()->GetCurrentUser() == i && menuUp(); },
                     [&, i] {
                       greetings.push_back(Part("userName"));
                       if (i + 1 < kCount)
                         greet(i + 1);
                       else
                         Click(Centre(Find("changeplayer")));
                     }});
  steps.push_back({"the player choice", choiceUp, [&] {
                     list = Part("chooserpanel");
                     for (int i = 0; i < kCount; ++i)
                       if (!OneLineInside(TText::Cast(Find(("playername" + std::to_string(i)).c_str()))))
                         rowsOffLine.push_back(kNames[i].typed);
                     Click(Centre(Find("playername0")));
                   }});
  for (int i = 0; i < kCount; ++i) {
    const std::string row = "button" + std::to_string(i);
    steps.push_back({"the row ticked",
                     [this, row] {
                       TButton* b = TButton::Cast(Find(row.c_str()));
                       return b && b->IsOn() && Shown(0);
                     },
                     [this] { Click(Centre(Find("delete"))); }});
    steps.push_back({"the question",
                     [this] { return TopName() == "deleteplayer" && Visible(Find("deleteno")) && Shown(0); },
                     [&] {
                       asked.push_back(TText::Cast(Find("question"))->GetText().CStr());
                       questions.push_back(Part("question"));
                       Click(Centre(Find("deleteno")));
                     }});
    const std::string next = i + 1 < kCount ? "playername" + std::to_string(i + 1) : "cancel";
    steps.push_back({"the player choice again", choiceUp, [this, next] { Click(Centre(Find(next.c_str()))); }});
  }
  steps.push_back({"the menu again", menuUp, [] {}});
  RunGame(steps, 5000);

  ASSERT_EQ(asked.size(), size_t(kCount));
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(asked[i], std::string("Delete ") + kNames[i].shown + "?") << kNames[i].typed;
  EXPECT_EQ(Users()->GetNumUsers(), kCount) << "No deleted a player";
  EXPECT_EQ(rowsOffLine, std::vector<std::string>{}) << "names off their rows' line";
  ASSERT_EQ(greetings.size(), size_t(kCount));
  EXPECT_TRUE(Matches(Stack(greetings), "names_greetings.png"));
  ASSERT_GT(list.width, 0);
  EXPECT_TRUE(Matches(list, "names_list.png"));
  EXPECT_TRUE(Matches(Stack(questions), "names_questions.png"));
}

// A player made through Play, with a name of twenty wide letters, then the high scores from the
// menu: the arcade's table with that player's first row, the name on its row's line.
TEST_F(PlayerNames, ALongNameFitsItsRowInTheArcadeTable) {
  golden::Image table;
  bool fits = false;
  std::string heading;
  std::vector<std::string> rows;
  std::vector<Step> steps = {SkipIntro()};
  for (Step& step : gamedrive::MenuToPlay(kWide)) steps.push_back(std::move(step));
  const std::vector<Step> rest = {
      {"the round in play",
       [this] {
         QMArcadeGame* game = QMArcadeGame::GetCurrent();
         return game && game->IsSceneReady() && TopName() == "thegame" && Shown(0);
       },
       [this] {
         winshim::testing::InjectKey(VK_ESCAPE, true, 27);
         winshim::testing::InjectKey(VK_ESCAPE, false);
       }},
      {"the pause screen", [this] { return Visible(Find("menu")) && Shown(0); }, [this] { Click(Centre(Find("menu"))); }},
      {"the menu", [this] { return TopName() == "mainmenu" && Visible(Find("hiscores")) && Shown(0); },
       [this] { Click(Centre(Find("hiscores"))); }},
      {"the high scores", [this] { return Find("hiscores") && Visible(Find("back")) && Shown(0); },
       [&] {
         table = Screen();
         rows = ShownRows();
         fits = OneLineInside(TText::Cast(Find("name1")));
         if (TText* text = TText::Cast(Find("story_arcade"))) heading = text->GetText().CStr();
         Click(Centre(Find("back")));
       }},
      {"the menu again", [this] { return TopName() == "mainmenu" && Visible(Find("hiscores")) && Shown(0); }, [] {}},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  RunGame(steps, 3000);

  EXPECT_EQ(heading, "Arcade");
  ASSERT_EQ(rows.size(), 1u) << "the new player's row";
  EXPECT_EQ(rows[0].substr(0, 3), "1. ");
  EXPECT_EQ(rows[0].substr(rows[0].size() - 2), " 0");
  EXPECT_NE(rows[0].find(kWide), std::string::npos);
  EXPECT_TRUE(fits) << "the name leaves its row's line";
  ASSERT_GT(table.width, 0);
  EXPECT_TRUE(Matches(table, "names_hiscores_long.png"));
}

// The widest names the new-player field takes, typed: the field shows all twenty letters and the
// caret after them, on its one line.
struct TypedName {
  const char* what;
  const char32_t* name;
  const char* golden;
};

class NameField : public PlayerNames, public ::testing::WithParamInterface<TypedName> {};

TEST_P(NameField, ShowsTheWidestNameWholeWithItsCaret) {
  const TypedName& c = GetParam();
  const std::u32string name = c.name;
  golden::Image panel;
  bool oneLine = false;
  std::string shown;
  std::vector<Step> steps = {
      SkipIntro(),
      {"the menu", [this] { return TopName() == "mainmenu" && Visible(Find("play")) && Shown(0); },
       [this] { Click(Centre(Find("play"))); }},
      {"the new-player dialog", [this] { return TopName() == "newplayer" && Visible(Find("TextEdit")) && Shown(0); },
       [&] {
         MoveTo(kAside);
         for (char32_t ch : name) winshim::testing::InjectChar(ch);
       }},
      {"the name typed, the caret on",
       [&] {
         TText* field = TText::Cast(Find("TextEdit"));
         return field && Utf8Length(field->GetText().CStr()) == int(name.size()) &&
                field->GetLayout()->text.Find("<cursor>") >= 0 && Shown(0);
       },
       [&] {
         TText* field = TText::Cast(Find("TextEdit"));
         oneLine = OneLineInside(field);
         shown = field->GetLayout()->text.CStr();
         panel = Part("newplayerpanel");
         Click(Centre(Find("cancel")));
       }},
      {"the menu again", [this] { return TopName() == "mainmenu" && Visible(Find("play")) && Shown(0); }, [] {}},
  };
  RunGame(steps, 3000);
  EXPECT_TRUE(oneLine) << shown;
  EXPECT_NE(shown.find("<cursor>"), std::string::npos);
  ASSERT_GT(panel.width, 0);
  EXPECT_TRUE(Matches(panel, c.golden));
}

INSTANTIATE_TEST_SUITE_P(PlayerNames, NameField,
                         ::testing::Values(TypedName{"LatinW", U"AWWWWWWWWWWWWWWWWWWW", "names_field_latin.png"},
                                           TypedName{"CyrillicZhe", U"жжжжжжжжжжжжжжжжжжжж", "names_field_cyrillic.png"}),
                         [](const auto& info) { return std::string(info.param.what); });

// The score-submit dialog's fields at the most they take (29 letters): the player's name of twenty
// wide letters with nine more typed after it, and as long a password, each whole with its caret.
TEST_F(PlayerNames, TheSubmitFieldsShowTheWidestTextWholeWithTheCaret) {
  const std::string more(9, 'W'), password(29, 'W');
  auto submitOpen = [this] { return dynamic_cast<THiscoreSubmit*>(wm_->GetTopModal()) != nullptr; };
  auto typed = [this](const char* name, size_t length) {
    TText* field = TText::Cast(Find(name));
    return field && field->GetText().Length() == int(length) && field->GetLayout()->text.Find("<cursor>") >= 0 &&
           Shown(0);
  };
  std::vector<golden::Image> parts;
  std::vector<std::string> offLine;
  auto keep = [&](const char* field, const char* frame) {
    if (!OneLineInside(TText::Cast(Find(field)))) offLine.push_back(field);
    parts.push_back(Part(frame));
  };
  std::vector<Step> steps = {
      SkipIntro(),
      {"the menu", [this] { return TopName() == "mainmenu" && Visible(Find("hiscores")) && Shown(0); },
       [this] {
         Users()->CreateNewUser((std::string("A") + (kWide + 1)).c_str());
         Users()->SetCurrentUser(0);
         Users()->GetHiscores()->AddScore(4321, true, "");
         Click(Centre(Find("hiscores")));
       }},
      {"the high scores", [this] { return Find("hiscores") && Visible(Find("submit")) && Shown(0); },
       [this] { Click(Centre(Find("submit"))); }},
      {"the submit dialog", [&] { return submitOpen() && Visible(Find("nameedit")) && Shown(0); },
       [&] {
         Click(Centre(Find("nameedit")));
         MoveTo(kAside);
         for (char ch : more) winshim::testing::InjectChar(ch);
       }},
      {"the name lengthened", [&] { return typed("nameedit", 20 + more.size()); },
       [&] {
         keep("nameedit", "nameeditframe");
         Click(Centre(Find("passedit")));
         MoveTo(kAside);
         for (char ch : password) winshim::testing::InjectChar(ch);
       }},
      {"the password typed", [&] { return typed("passedit", password.size()); },
       [&] {
         keep("passedit", "passeditframe");
         Click(Centre(Find("submitcancel")));
       }},
      {"the high scores again", [&] { return !submitOpen() && Find("hiscores") && Shown(0); }, [] {}},
  };
  RunGame(steps, 3000);
  EXPECT_EQ(offLine, std::vector<std::string>{}) << "fields whose text leaves their line";
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(Matches(Stack(parts), "names_submit_fields.png"));
}

}  // namespace
}  // namespace gametest
