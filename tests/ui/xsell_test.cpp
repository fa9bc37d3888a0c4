// The cross-sell window: slots filled from "xsell/xsell.xml", hidden and re-centred windows, links
// opened through the platform's browser (a recording opener here).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "WidgetFixture.h"
#include "files/paths.h"
#include "ui/TText.h"
#include "ui/TXSellWindow.h"

namespace uitest {
namespace {

class XSellTest : public WidgetTest {
 protected:
  void SetUp() override {
    WidgetTest::SetUp();
    // The opener script appends its first argument to opened.txt, so each link the platform opens
    // shows as one line there.
    std::ofstream opener(dir_ / "opener.sh");
    opener << "#!/bin/sh\necho \"$1\" >> '" << (dir_ / "opened.txt").string() << "'\n";
    opener.close();
    std::filesystem::permissions(dir_ / "opener.sh", std::filesystem::perms::owner_all);
    // Pointing this variable at the script routes every link opened to it instead of a browser.
    setenv("WINSHIM_URL_OPENER", (dir_ / "opener.sh").c_str(), 1);
    // The shipped pack has its own cross-sell file: each test starts without it.
    GetPathTable().erase(PathKey("xsell/xsell.xml"));
  }
  void TearDown() override {
    unsetenv("WINSHIM_URL_OPENER");
    // Erased again so that a data file from this test is not found by the next one.
    GetPathTable().erase(PathKey("xsell/xsell.xml"));
    WidgetTest::TearDown();
  }
  void DataFile(const std::string& xml) {
    std::filesystem::create_directories(dir_ / "xsell");
    std::ofstream(dir_ / "xsell" / "xsell.xml") << xml;
    // Registers the written file under the key SetupXSell looks up; until then no cross-sell file
    // is found.
    GetPathTable()[PathKey("xsell/xsell.xml")] = str((dir_ / "xsell" / "xsell.xml").c_str());
  }
  // The cross-sell screen as its script lays it out: slots 1..8, logos centred on their positions.
  TXSellWindow* Screen() {
    auto* x = Make<TXSellWindow>("XSellWindow", "{name = 'xsell', w = 800, h = 600}");
    for (int n = 1; n <= 8; ++n) {
      Make<TText>("Text", str::Format("{name = 'descrip%d', x = 100, y = %d, w = 40, h = 21}", n, 60 * n).CStr(), x);
      auto* w = new TWindow();
      w->SetName(str::Format("xsellbutton%d", n));
      // Slot n's button sits at (100, 60n), 40 by 21, with its description at the same place.
      w->SetPosition(100, 60 * n);
      w->SetSize(40, 21);
      x->AddChild(w, true);
    }
    for (const char* name : {"centertext1", "centertext2"})
      Make<TText>("Text", std::string("{name = '") + name + "', w = 200, h = 20}", x);
    for (const char* name : {"gamesite", "sitelogo"}) {
      auto* w = new TWindow();
      w->SetName(name);
      w->SetPosition(400, 500);
      w->SetSize(60, 30);
      x->AddChild(w, true);
    }
    return x;
  }
  bool Shown(TWindow* x, const char* name) { return x->FindChild(name, -1)->HasFlag(kWindowVisible); }
  // The opener runs as a separate process, so this waits up to 100 times 20 ms for the file to
  // appear, then 50 ms more for the write, and returns all lines written.
  std::string Opened() {
    for (int i = 0; i < 100 && !std::filesystem::exists(dir_ / "opened.txt"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(dir_ / "opened.txt");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  void RunScript(const char* code) { wm_->GetScript()->DoLuaString(code); }
};

TEST_F(XSellTest, WithoutTheFileEverySlotAndTheSiteAreHiddenAndButtonsCentred) {
  TXSellWindow* x = Screen();
  RunScript("SetupXSell()");
  for (int n = 1; n <= 8; ++n) {
    EXPECT_FALSE(Shown(x, str::Format("descrip%d", n).CStr())) << n;
    EXPECT_FALSE(Shown(x, str::Format("xsellbutton%d", n).CStr())) << n;
  }
  EXPECT_FALSE(Shown(x, "gamesite"));
  EXPECT_TRUE(Shown(x, "sitelogo"));
  // Screen positions: the dialog and the window are at the origin here.
  EXPECT_EQ(x->FindChild("xsellbutton1", -1)->GetRect(), TRect(80, 50, 120, 71)) << "halves toward zero";
  EXPECT_EQ(x->FindChild("xsellbutton8", -1)->GetRect(), TRect(100, 480, 140, 501)) << "only 1..7 move";
  EXPECT_EQ(x->FindChild("descrip1", -1)->GetRect(), TRect(100, 60, 140, 81)) << "descriptions stay";
  // Sitelogo, 60 by 30, centred on (400, 500) gives (370, 485, 430, 515).
  EXPECT_EQ(x->FindChild("sitelogo", -1)->GetRect(), TRect(370, 485, 430, 515));
}

TEST_F(XSellTest, TwoEntriesFillTwoSlotsAndOpenTheirLinks) {
  DataFile(
      "<xsell><gameinfo description=\"One\" linktext=\"Play\" link=\"http://one.example/\"/>"
      "<gameinfo description=\"Two\" link=\"https://two.example/x\"/>"
      "<sitelink link=\"https://site.example/\"/><centertext text1=\"Top\" text2=\"Bottom\"/></xsell>");
  TXSellWindow* x = Screen();
  RunScript("SetupXSell()");
  const auto text = [&](const char* name) {
    return std::string(TText::Cast(x->FindChild(name, -1))->GetText().CStr());
  };
  // Entries fill the slots in file order; link text becomes a link whose id is the slot's button
  // name.
  EXPECT_EQ(text("descrip1"), "One <u><font color=\"003cff\"><a id='xsellbutton1'>Play</a></font></u>");
  EXPECT_EQ(text("descrip2"), "Two") << "no link text, no link";
  EXPECT_EQ(text("descrip3"), "");
  EXPECT_EQ(text("centertext1"), "Top");
  EXPECT_EQ(text("centertext2"), "Bottom");
  EXPECT_TRUE(Shown(x, "descrip2"));
  EXPECT_TRUE(Shown(x, "xsellbutton2"));
  EXPECT_FALSE(Shown(x, "descrip3"));
  EXPECT_FALSE(Shown(x, "xsellbutton8"));
  EXPECT_TRUE(Shown(x, "gamesite"));
  EXPECT_EQ(std::string(x->GetGameLink(1).CStr()), "http://one.example/");
  RunScript("LaunchGameLink(2)");
  EXPECT_EQ(Opened(), "https://two.example/x\n");
}

TEST_F(XSellTest, DescriptionMarkupLinksTheGamesButton) {
  EXPECT_EQ(std::string(TXSellWindow::DescriptionMarkup("A game.", "Get it", 3).CStr()),
            "A game. <u><font color=\"003cff\"><a id='xsellbutton3'>Get it</a></font></u>");
  EXPECT_EQ(std::string(TXSellWindow::DescriptionMarkup("Just this.", "", 1).CStr()), "Just this.");
}

TEST_F(XSellTest, EightEntriesKeepSevenAndBadIndicesAndLinksOpenNothing) {
  std::string xml = "<xsell>";
  for (int i = 1; i <= 8; ++i) xml += "<gameinfo description=\"G\" link=\"http://g" + std::to_string(i) + ".example/\"/>";
  xml += "<sitelink link=\"file:///etc/passwd\"/></xsell>";
  DataFile(xml);
  TXSellWindow* x = Screen();
  RunScript("SetupXSell()");
  EXPECT_TRUE(Shown(x, "descrip7"));
  EXPECT_FALSE(Shown(x, "descrip8")) << "an eighth game has no link slot: its slot is hidden";
  EXPECT_FALSE(Shown(x, "xsellbutton8"));
  EXPECT_EQ(std::string(x->GetGameLink(7).CStr()), "http://g7.example/");
  // Indices 8, -1 and 100 have no game link and open nothing; 0 is the site link, refused here for
  // its file: scheme and logged.
  RunScript("LaunchGameLink(8) LaunchGameLink(-1) LaunchGameLink(100) LaunchGameLink(0)");
  RunScript("LaunchGameLink(7)");
  EXPECT_EQ(Opened(), "http://g7.example/\n") << "only the seventh game opened; the file: site link was refused";
  EXPECT_TRUE(Logged("OpenBrowser: refused a link that is not http: or https:"));
}

TEST_F(XSellTest, TheGlobalsDoNothingOnceTheWindowIsGone) {
  // A window with links to open, gone: the globals must not reach it.
  DataFile("<xsell><gameinfo description=\"Old\" link=\"https://old.example/game\"/>"
           "<sitelink link=\"https://old.example/\"/></xsell>");
  TXSellWindow* old = Screen();
  RunScript("SetupXSell()");
  ASSERT_EQ(std::string(old->GetGameLink(1).CStr()), "https://old.example/game");
  delete old;
  // With the window gone, neither SetupXSell nor LaunchGameLink reaches it: nothing from the old
  // file is opened.
  RunScript("SetupXSell() LaunchGameLink(0) LaunchGameLink(1)");
  // The next window binds them again: only its own site opens, after the calls above.
  DataFile("<xsell><sitelink link=\"https://new.example/\"/></xsell>");
  Screen();
  // Index 0 opens the site link, so only the new site appears.
  RunScript("SetupXSell() LaunchGameLink(0)");
  EXPECT_EQ(Opened(), "https://new.example/\n");
}

}  // namespace
}  // namespace uitest
