// The game inside the page on a real X server: started by the control in a private folder, its
// window a child of the control window, commands and event texts relayed, and teardown within
// its bound (skipped without a display).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "IOrvandelMarrowbyControl.h"
#include "PageHost.h"
#include "fakegame_cabinet.h"
#include "x11_screen.h"
#include "winshim/testing.h"
#include "winshim/windows.h"
// Last: Xlib's macros would reach into the headers above.
#include "support/xdesktop.h"
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

// The whole program's pages and games (here and in control_x11_test.cpp) on an X server of their
// own: on a shared one, another test's window may cover the page or take a click meant for it.
::testing::Environment* const gServer = ::testing::AddGlobalTestEnvironment(new testsupport::PrivateServer);

using pagehost::PageHost;
using Clock = std::chrono::steady_clock;

std::string Hex(HWND h) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
  return text;
}

using testsupport::ChildOf;

// The unpack folders in base.
std::vector<std::string> FoldersIn(const std::string& base) {
  std::vector<std::string> found;
  DIR* dir = opendir(base.c_str());
  if (!dir) return found;
  while (dirent* e = readdir(dir))
    if (std::strncmp(e->d_name, "qv_MarrowbyWeb.1.0.0.9.", 23) == 0) found.push_back(base + "/" + e->d_name);
  closedir(dir);
  return found;
}

using testsupport::SpawnedGroup;

// A part of a window's picture: where a small thing (the pointer) must show, which the tolerance
// of a whole frame would let pass unseen.
struct Part {
  int x, y, width, height;
};

golden::Image Cut(const golden::Image& image, const Part& part) {
  golden::Image cut;
  if (part.x < 0 || part.y < 0 || part.x + part.width > image.width || part.y + part.height > image.height) return cut;
  cut.width = part.width;
  cut.height = part.height;
  for (int y = 0; y < part.height; ++y) {
    const uint8_t* row = image.At(part.x, part.y + y);
    cut.rgba.insert(cut.rgba.end(), row, row + static_cast<size_t>(part.width) * 4);
  }
  return cut;
}

// Waits until the window (or the part given of it) shows the golden frame, calling idle between
// looks (a missing golden frame: the whole time, and the last shot is written beside the test's
// files); the last shot is compared, with the tolerance of a picture scaled by the display.
::testing::AssertionResult ShowsGolden(uintptr_t window, const char* name, int limitMs,
                                       const std::function<void()>& idle, const char* display = nullptr,
                                       const Part* part = nullptr) {
  golden::Options options;
  options.tolerance = 8;
  options.maxBadPixels = (part ? part->width * part->height : 1280 * 1024) / 200;
  options.outputFolder = QV_RENDER_TMP;
  const std::string path = std::string(QV_FIXTURES) + "/golden/" + name;
  golden::Image expected, shot;
  const bool have = golden::ReadPng(path, &expected);
  for (const auto until = Clock::now() + std::chrono::milliseconds(limitMs); Clock::now() < until; idle()) {
    shot = GrabWindow(window, display);
    if (part) shot = Cut(shot, *part);
    if (!have || shot.width != expected.width || shot.height != expected.height) continue;
    int off = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < shot.width; ++x)
        for (int c = 0; c < 3; ++c)
          if (std::abs(shot.At(x, y)[c] - expected.At(x, y)[c]) > options.tolerance) {
            ++off;
            break;
          }
    if (off <= options.maxBadPixels) break;
  }
  if (shot.width == 0) return ::testing::AssertionFailure() << name << ": the window shows nothing";
  return golden::MatchesGolden(shot, path, options);
}

// The folder of a "start <program> <folder> <arguments>" line.
std::string FolderOf(const std::string& startLine) {
  const size_t a = startLine.find(' ', 6);
  const size_t b = a == std::string::npos ? a : startLine.find(' ', a + 1);
  return b == std::string::npos ? std::string() : startLine.substr(a + 1, b - a - 1);
}

class GameInPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(winshim::testing::WindowBackendName()) != "x11") GTEST_SKIP() << "no X display";
    if (const char* tmp = std::getenv("TMPDIR")) mkdir(tmp, 0755);
    char pattern[] = "/tmp/ctl-game-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    log_ = folder_ + "/game.log";
    texts_ = folder_ + "/texts";
    setenv("FAKEGAME_LOG", log_.c_str(), 1);
    setenv("FAKEGAME_TEXTS", texts_.c_str(), 1);
    setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    before_ = controltest::UnpackFolders();
  }
  void TearDown() override {
    unsetenv("FAKEGAME_LOG");
    unsetenv("FAKEGAME_TEXTS");
    unsetenv("FAKEGAME_MODE");
    unsetenv("WINSHIM_AUDIO");
    if (!folder_.empty()) std::system(("rm -rf '" + folder_ + "'").c_str());
  }

  // A page with the control activated in it, given MSN mode unless other parameters are given.
  std::unique_ptr<PageHost> OpenPage(int width = 640, int height = 480,
                                     std::vector<pagehost::PageParam> params = {{"MSN", u"1"}}) {
    auto page = std::make_unique<PageHost>(width, height);
    std::string error;
    EXPECT_TRUE(page->LoadControlLibrary(QV_CONTROL_DLL, &error)) << error;
    EXPECT_EQ(page->CreateControl(CLSID_OrvandelMarrowbyControl), S_OK);
    EXPECT_EQ(page->LoadParameters(std::move(params)), S_OK);
    EXPECT_EQ(page->Activate(), S_OK);
    return page;
  }
  // The page host on the X display, with a temporary folder of its own made.
  std::unique_ptr<testsupport::SpawnedGroup> StartPageHost(const std::string& display, const std::string& tmp) {
    mkdir(tmp.c_str(), 0700);
    return std::make_unique<testsupport::SpawnedGroup>(
        std::vector<std::string>{QV_PAGEHOST, QV_CONTROL_DLL},
        std::vector<std::string>{"DISPLAY=" + display, "WINSHIM_VIDEO=x11", "WINSHIM_AUDIO=null", "TMPDIR=" + tmp,
                                 "XDG_CONFIG_HOME=" + folder_});
  }
  std::vector<std::string> Log() { return controltest::ReadLines(log_); }
  std::vector<std::string> Commands() {
    std::vector<std::string> out;
    for (const std::string& line : Log())
      if (line.rfind("command ", 0) == 0) out.push_back(line.substr(8));
    return out;
  }
  std::vector<std::string> NewUnpackFolders() {
    std::vector<std::string> out;
    for (const std::string& f : controltest::UnpackFolders())
      if (std::find(before_.begin(), before_.end(), f) == before_.end()) out.push_back(f);
    return out;
  }

  std::string folder_, log_, texts_;
  std::vector<std::string> before_;
};

VARIANT Text(const char16_t* s) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(s);
  return v;
}

TEST_F(GameInPage, RunsInsideTheControlAndRelaysBothWays) {
  controltest::GameCabinetOverride game;
  const std::string long1023 = "GameEnd(\"" + std::string(1023 - 11, 'x') + "\")";
  {
    std::ofstream texts(texts_);
    texts << "LoadBroadcast(\"<data><percentcomplete>100</percentcomplete></data>\")\n"
          << "SessionReady(\"<data></data>\")\n"
          << "alert(\"not an event\")\n"
          << long1023 << "\n"
          << "GoDeluxe\n";
  }
  auto page = OpenPage();
  HWND control = page->ControlWindow();
  // Commands before the game's window exists go nowhere.
  EXPECT_EQ(page->Call("MuteOn"), S_OK);
  HWND child = page->WaitForGameWindow(20000);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(GetParent(child), control);
  EXPECT_TRUE(IsWindow(child));
  EXPECT_TRUE(InvalidateRect(child, nullptr, TRUE)) << "another process's window repaints on request";
  ASSERT_TRUE(page->PumpUntil([&] { return Log().size() >= 2; }, 5000));

  const std::vector<std::string> log = Log();
  const std::string folder = FolderOf(log[0]);
  const std::string base = controltest::UserTempFolder() + "qv_MarrowbyWeb.1.0.0.9.";
  EXPECT_EQ(folder.rfind(base, 0), 0u) << log[0];
  EXPECT_EQ(log[0], "start " + folder + "/marrowbycode.exe " + folder + " -wnd=" + Hex(control) + " -msn");
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Every method in table order; LoadGame sends nothing.
  VARIANT xml = Text(u"<x/>");
  EXPECT_EQ(page->Call("GameMenu"), S_OK);
  for (const char* m : {"MuteOn", "MuteOff", "PauseOn", "PauseOff"}) EXPECT_EQ(page->Call(m), S_OK);
  EXPECT_EQ(page->Call("GameContinue", {xml}), S_OK);
  for (const char* m : {"GameStart", "RestartGame", "LoadGame"}) EXPECT_EQ(page->Call(m), S_OK);
  EXPECT_EQ(page->Call("CustomReturn", {xml}), S_OK);
  EXPECT_EQ(page->Call("SessionStart"), S_OK);
  VariantClear(&xml);
  const std::vector<std::string> commands = {"1", "2", "3", "4", "5", "6", "7", "8", "10", "9"};
  EXPECT_TRUE(page->PumpUntil([&] { return Commands().size() >= commands.size(); }, 5000));
  EXPECT_EQ(Commands(), commands);

  // The game's texts in the portal forms reach the page's script, each once and in order.
  const std::vector<std::u16string> expected = {
      pagehost::Wide("LoadBroadcast(\"<data><percentcomplete>100</percentcomplete></data>\")"),
      pagehost::Wide("SessionReady(\"<data></data>\")"), pagehost::Wide(long1023), u"GoDeluxe"};
  EXPECT_TRUE(page->PumpUntil([&] { return page->ScriptTexts().size() >= expected.size(); }, 5000));
  page->Pump(200);
  EXPECT_EQ(page->ScriptTexts(), expected);

  const auto start = Clock::now();
  page->ReleaseControl();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000)) << "the game listens to WM_QUIT";
  EXPECT_EQ(Log().back(), "quit");
  EXPECT_FALSE(controltest::Exists(folder)) << "the folder goes with the game";
}

TEST_F(GameInPage, AGameThatIgnoresQuitEndsWithinTheBound) {
  controltest::GameCabinetOverride game;
  setenv("FAKEGAME_MODE", "ignore-quit", 1);
  auto page = OpenPage();
  ASSERT_NE(page->WaitForGameWindow(20000), nullptr);
  const std::string folder = FolderOf(Log()[0]);
  ASSERT_TRUE(controltest::Exists(folder));
  const auto start = Clock::now();
  page->ReleaseControl();
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(5000)) << "asked to quit first";
  EXPECT_LT(took, std::chrono::milliseconds(9000));
  EXPECT_FALSE(controltest::Exists(folder));
}

TEST_F(GameInPage, AControlClosedAtOnceLeavesNothingBehind) {
  controltest::GameCabinetOverride game;
  auto page = OpenPage();
  const auto start = Clock::now();
  page->ReleaseControl();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(4000));
  EXPECT_TRUE(NewUnpackFolders().empty());
  const std::vector<std::string> log = Log();
  EXPECT_LE(log.size(), 3u);
  if (log.size() > 1) {
    EXPECT_EQ(log.back(), "quit") << "a game that made its window was asked to quit";
  }
}

TEST_F(GameInPage, AGameGoneFullScreenIsAskedToQuitToo) {
  controltest::GameCabinetOverride game;
  auto page = OpenPage();
  HWND control = page->ControlWindow();
  HWND child = page->WaitForGameWindow(20000);
  ASSERT_NE(child, nullptr);
  page->Pump(1000);  // the game plays a while in the page before its player asks for full screen
  PostMessageA(child, WM_USER + 50, 0, 0);
  ASSERT_TRUE(page->PumpUntil([&] { return !Log().empty() && Log().back() == "full screen"; }, 5000));
  ASSERT_TRUE(page->PumpUntil([&] { return GetWindow(control, GW_CHILD) == nullptr; }, 5000));
  const std::string folder = FolderOf(Log()[0]);
  page->ReleaseControl();
  EXPECT_EQ(Log().back(), "quit") << "asked to quit, not ended by force";
  EXPECT_FALSE(controltest::Exists(folder));
}

TEST_F(GameInPage, TwoControlsKeepToTheirOwnFolders) {
  controltest::GameCabinetOverride game;
  auto first = OpenPage();
  auto second = OpenPage();
  ASSERT_NE(first->WaitForGameWindow(20000), nullptr);
  ASSERT_NE(second->WaitForGameWindow(20000), nullptr);
  std::vector<std::string> folders;
  for (const std::string& line : Log())
    if (line.rfind("start ", 0) == 0) folders.push_back(FolderOf(line));
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_NE(folders[0], folders[1]);
  EXPECT_EQ(NewUnpackFolders().size(), 2u);

  first->ReleaseControl();
  EXPECT_EQ(NewUnpackFolders().size(), 1u) << "the first control removed only its own folder";
  EXPECT_EQ(GetWindow(second->ControlWindow(), GW_CHILD) != nullptr, true) << "the second game still runs";
  second->ReleaseControl();
  EXPECT_TRUE(NewUnpackFolders().empty());
}

// The real game, as the control carries it, and the page talking with it: the page hears the game
// load and become ready; the game then waits in the host's pause, drawing nothing, until the page
// starts the session; the page's release ends it in order.
TEST_F(GameInPage, TheCarriedGameAndThePageTalk) {
  setenv("WINSHIM_AUDIO", "null", 1);  // the game needs no sound device here
  auto page = OpenPage(800, 600);
  HWND control = page->ControlWindow();
  EXPECT_EQ(page->Call("MuteOn"), S_OK) << "nothing to post to yet";
  HWND game = page->WaitForGameWindow(60000);
  ASSERT_NE(game, nullptr) << "the game's window appears inside the control";
  EXPECT_EQ(GetParent(game), control);
  RECT client{};
  EXPECT_TRUE(page->PumpUntil(
      [&] { return GetClientRect(game, &client) && client.right == 800 && client.bottom == 600; }, 20000))
      << client.right << " x " << client.bottom;
  ASSERT_EQ(NewUnpackFolders().size(), 1u);
  const std::string folder = NewUnpackFolders()[0];
  for (const char* file : {"/marrowbycode.exe", "/assets/assets.qvp", "/assets/settings.xml", "/assets/strings.xml",
                           "/assets/credits/credits.txt", "/EULA.txt", "/readme.htm"})
    EXPECT_TRUE(controltest::Exists(folder + file)) << file;

  const std::vector<std::u16string> ready = {
      pagehost::Wide("LoadBroadcast(\"<data><percentcomplete>100</percentcomplete></data>\")"),
      pagehost::Wide("SessionReady(\"<data></data>\")")};
  EXPECT_TRUE(page->PumpUntil([&] { return page->ScriptTexts().size() >= ready.size(); }, 30000));
  EXPECT_EQ(page->ScriptTexts(), ready) << "the game's texts reach the page's script";

  // Held by the host: no frame covers the control's white status area.
  page->Pump(1500);
  Shown shown = ReadWindow(reinterpret_cast<uintptr_t>(control), 800, 600);
  ASSERT_TRUE(shown.ok);
  EXPECT_EQ(shown.inside, 0xFFFFFFu) << std::hex << shown.inside;

  // The page's command reaches the game: it plays, and its frames cover the area.
  EXPECT_EQ(page->Call("SessionStart"), S_OK);
  EXPECT_TRUE(page->PumpUntil(
      [&] {
        shown = ReadWindow(reinterpret_cast<uintptr_t>(control), 800, 600);
        return shown.ok && shown.inside != 0xFFFFFFu;
      },
      20000))
      << std::hex << shown.inside;
  EXPECT_EQ(page->ScriptTexts(), ready) << "nothing else yet";

  const auto start = Clock::now();
  page->ReleaseControl();
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000)) << "the game ends on WM_QUIT";
  EXPECT_FALSE(controltest::Exists(folder));
}

// After SessionReady the real game waits in its host pause until the page resumes it; a page closed
// then still ends the game in order, well before the control's limit would end it by force.
TEST_F(GameInPage, AnMsnPageClosedWhileTheGameWaitsForItsHost) {
  setenv("WINSHIM_AUDIO", "null", 1);
  auto page = OpenPage(800, 600);
  ASSERT_NE(page->WaitForGameWindow(60000), nullptr);
  auto sessionReady = [&] {
    for (const std::u16string& text : page->ScriptTexts())
      if (text.rfind(u"SessionReady", 0) == 0) return true;
    return false;
  };
  ASSERT_TRUE(page->PumpUntil(sessionReady, 60000)) << "the game told the page it is ready, and waits";
  ASSERT_EQ(NewUnpackFolders().size(), 1u);
  const std::string folder = NewUnpackFolders()[0];
  page->Pump(300);

  const auto start = Clock::now();
  page->ReleaseControl();
  const auto took = Clock::now() - start;
  EXPECT_LT(took, std::chrono::milliseconds(5000)) << "the game ended by itself, not at the control's limit";
  std::printf("release from the host pause took %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_FALSE(controltest::Exists(folder));
}

// The real game's full screen from the page does what the stand-alone game's does: the game
// leaves the page and covers the screen with its picture scaled as for a display mode (the
// stand-alone game's golden frame of the same screen), and its clicks land in that picture;
// unticked, it comes back into the page at the page's place and size, where it takes clicks again.
// Each time it goes full screen the game draws its pointer at once.
TEST_F(GameInPage, FullScreenFromThePageAndBack) {
  int screenWidth = 0, screenHeight = 0;
  ScreenSize(&screenWidth, &screenHeight);
  if (screenWidth != 1280 || screenHeight != 1024) GTEST_SKIP() << "the golden frames are of a 1280 x 1024 screen";
  setenv("WINSHIM_AUDIO", "null", 1);
  auto page = OpenPage(800, 600, {});  // the game's own menu, no portal
  HWND control = page->ControlWindow();
  HWND game = page->WaitForGameWindow(60000);
  ASSERT_NE(game, nullptr);
  const auto controlId = reinterpret_cast<uintptr_t>(control), gameId = reinterpret_cast<uintptr_t>(game);

  auto shows = [&](uintptr_t window, const char* name, int limitMs) {
    return ShowsGolden(window, name, limitMs, [&] { page->Pump(200); });
  };
  int pageX = 0, pageY = 0, width = 0, height = 0;
  ASSERT_TRUE(WindowPlacement(controlId, &pageX, &pageY, &width, &height));
  auto clickInPage = [&](int x, int y) {
    RaiseToTop(controlId);
    PointerTo(pageX + x, pageY + y, true);
    page->Pump(300);
  };
  auto restPointer = [&] { PointerTo(1100, 700, false); };

  restPointer();
  ASSERT_TRUE(shows(controlId, "page_main_menu.png", 60000)) << "the menu in the page";
  clickInPage(400, 305);  // Options
  restPointer();
  ASSERT_TRUE(shows(controlId, "page_options.png", 20000)) << "the Options box";
  // Every entry into full screen, not only the first, shows the pointer at once where it rests, before
  // it moves again; the box in the picture, between the bars of this 5:4 screen (1280 x 960 from
  // y 32), takes the click that brings the game back into the page.
  const Part atPointer{pageX + 552 - 8, pageY + 193 - 8, 48, 48};
  for (int entry = 1; entry <= 2; ++entry) {
    SCOPED_TRACE("entry " + std::to_string(entry));
    clickInPage(552, 193);  // its Full screen box
    ASSERT_TRUE(page->PumpUntil([&] { return GetParent(game) != control; }, 10000)) << "the game left the page";
    EXPECT_TRUE(page->PumpUntil(
        [&] {
          int x, y;
          return WindowPlacement(gameId, &x, &y, &width, &height) && x == 0 && y == 0 && width == 1280 &&
                 height == 1024;
        },
        10000))
        << width << " x " << height;
    EXPECT_TRUE(
        ShowsGolden(gameId, "page_full_screen_pointer.png", 20000, [&] { page->Pump(200); }, nullptr, &atPointer))
        << "the pointer shows at once";
    restPointer();
    EXPECT_TRUE(shows(gameId, "program_x11_options.png", 20000)) << "the screen as the stand-alone game's full screen";

    RaiseToTop(gameId);
    PointerTo((552 * 1280 + 799) / 800, 32 + (193 * 960 + 599) / 600, true);
    restPointer();
    EXPECT_TRUE(page->PumpUntil(
        [&] {
          int x, y;
          return GetParent(game) == control && WindowPlacement(gameId, &x, &y, &width, &height) && x == pageX &&
                 y == pageY && width == 800 && height == 600;
        },
        10000))
        << "back in the page";
    EXPECT_TRUE(shows(controlId, "page_options.png", 20000)) << "the picture in the page again, the box unticked";
  }
  // There it takes clicks: Done closes the box.
  clickInPage(400, 471);
  restPointer();
  EXPECT_TRUE(shows(controlId, "page_main_menu.png", 20000)) << "the menu in the page again";
  page->ReleaseControl();
  EXPECT_TRUE(NewUnpackFolders().empty());
}

// The real game in the page on the tests' 1280 x 1024 server goes full screen from its Options, as
// a player clicks there, and the pointer rests aside.
void FullScreenFromOptions(uintptr_t control, uintptr_t gameWindow) {
  auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  auto clickInPage = [&](int x, int y) {
    int pageX = 0, pageY = 0, width = 0, height = 0;
    ASSERT_TRUE(WindowPlacement(control, &pageX, &pageY, &width, &height));
    RaiseToTop(control);
    PointerTo(pageX + x, pageY + y, true);
    PointerTo(1275, 1019, false);
  };
  ASSERT_TRUE(ShowsGolden(control, "page_main_menu.png", 60000, wait)) << "the menu in the page";
  clickInPage(400, 305);  // Options
  ASSERT_TRUE(ShowsGolden(control, "page_options.png", 20000, wait)) << "the Options box";
  clickInPage(552, 193);  // its Full screen box
  int x = -1, y = -1, width = 0, height = 0;
  for (const auto until = Clock::now() + std::chrono::seconds(20);
       Clock::now() < until && !(WindowPlacement(gameWindow, &x, &y, &width, &height) && x == 0 && y == 0 &&
                                 width == 1280 && height == 1024 && FirstChild(control) != gameWindow);
       wait()) {
  }
  ASSERT_NE(FirstChild(control), gameWindow) << "the game left the page";
  ASSERT_TRUE(x == 0 && y == 0 && width == 1280 && height == 1024) << "full screen";
}

// Whether the process catches the signal (its status in /proc); -1 when it cannot be read.
int Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  return -1;
}

// Whether the signal waits for the process to take it, sent to the process or to its main thread:
// another one of the same kind sent meanwhile would merge with it. False once the process is gone.
bool Pending(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
        ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1))
      return true;
  return false;
}

// Waits until each process has taken the signal sent to it (10 s at most); whether they all have.
bool Taken(std::initializer_list<pid_t> pids, int signal) {
  const auto until = Clock::now() + std::chrono::seconds(10);
  for (pid_t pid : pids)
    while (Pending(pid, signal)) {
      if (Clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  return true;
}

// The process's state letter in /proc ('T' stopped, 'Z' ended but not yet waited for), or 0
// when there is no such process.
char StateOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// The pipes of a process by descriptor ("pipe:[inode]"), from descriptor 3 on.
std::map<std::string, std::string> PipesOf(const std::string& pid) {
  std::map<std::string, std::string> pipes;
  const std::string fds = "/proc/" + pid + "/fd/";
  DIR* dir = opendir(fds.c_str());
  if (!dir) return pipes;
  while (dirent* e = readdir(dir)) {
    char target[64] = {};
    if (std::atoi(e->d_name) >= 3 && readlink((fds + e->d_name).c_str(), target, sizeof target - 1) > 0 &&
        std::strncmp(target, "pipe:", 5) == 0)
      pipes[e->d_name] = target;
  }
  closedir(dir);
  return pipes;
}

// The pipes the process made itself (not given by this one) that a program it starts would
// inherit: without close-on-exec in their descriptor flags.
int InheritablePipes(pid_t pid) {
  std::set<std::string> given;
  for (const auto& [fd, pipe] : PipesOf("self")) given.insert(pipe);
  int found = 0;
  for (const auto& [fd, pipe] : PipesOf(std::to_string(pid))) {
    if (given.count(pipe)) continue;
    std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + fd);
    for (std::string line; std::getline(info, line);)
      if (line.rfind("flags:", 0) == 0 && !(std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC)) ++found;
  }
  return found;
}

// How the page host is ended: by a signal, or from outside through the X server: its window closed
// as a window manager asks a window to close (WM_DELETE_WINDOW) or as another client destroys it,
// its connection ended as `xkill -id` of its window does, or the X server gone. A signal or a closed
// window takes the control's teardown, and the host exits with 0; a lost display ends the host at
// once, with a non-zero code and its one line on standard error. Either way the game ends (in the
// page or full screen) and the folder it was unpacked in is removed. A second signal, of either
// kind, ends the host at once, killed by that signal, and the game and its folder are gone all the
// same by then.
enum class Outside { Nothing, CloseRequest, Destroy, KillClient, KillServer };

// When the second signal comes: once the first has closed the page, while the teardown waits for a
// game that does not answer; or 50 ms after the first (and once the first has been taken), as two
// quick Ctrl-C, to the host alone or to its whole process group, the game in it too (which then ends
// at once on its own second Ctrl-C).
enum class Second { NotSent, WhileTheTeardownWaits, Soon, SoonToTheGroup };

struct PageEnd {
  const char* name;
  int signal;  // 0: ended from outside instead
  Outside outside;
  int second;  // 0: none
  Second when;
  bool fullScreen;  // the game goes full screen from its Options first
};

void PrintTo(const PageEnd& end, std::ostream* out) { *out << end.name; }

class PageHostEnd : public GameInPage, public ::testing::WithParamInterface<PageEnd> {};

TEST_P(PageHostEnd, EndsTheGameAndRemovesItsFolder) {
  const PageEnd& end = GetParam();
  const bool displayLost = end.outside == Outside::KillClient || end.outside == Outside::KillServer;
  if (end.fullScreen) {
    int screenWidth = 0, screenHeight = 0;
    ScreenSize(&screenWidth, &screenHeight);
    if (screenWidth != 1280 || screenHeight != 1024) GTEST_SKIP() << "the golden frames are of a 1280 x 1024 screen";
  }
  // A server of the case's own when the case ends it.
  testsupport::Desktop server;
  std::vector<std::string> env = {"TMPDIR=" + folder_ + "/tmp", "WINSHIM_AUDIO=null", "XDG_CONFIG_HOME=" + folder_};
  const char* display = nullptr;
  if (end.outside == Outside::KillServer) {
    std::string why;
    if (!server.Start({}, "", &why)) GTEST_SKIP() << why;
    display = server.name().c_str();
    env.push_back("DISPLAY=" + server.name());
  }
  const std::string tmp = folder_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const std::string errors = folder_ + "/stderr.txt";
  const int errorFd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(errorFd, 0);
  SpawnedGroup host({QV_PAGEHOST, QV_CONTROL_DLL}, env, -1, errorFd);
  close(errorFd);
  ASSERT_NE(host.pid(), 0);

  // The game runs, from its folder, and has its window.
  const std::string base = tmp + "/winshim-" + std::to_string(getuid());
  pid_t game = 0;
  std::string folder;
  for (int i = 0; i < 600 && (!game || folder.empty() || !WindowOfProcess(game, display)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    game = ChildOf(host.pid());
    std::vector<std::string> found = FoldersIn(base);
    folder = found.size() == 1 ? found[0] : std::string();
  }
  ASSERT_NE(game, 0);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(InheritablePipes(host.pid()), 0) << "the programs the host starts get none of its pipes";
  ASSERT_EQ(Catches(host.pid(), SIGTERM), 1);
  ASSERT_EQ(Catches(host.pid(), SIGINT), 1);
  const uintptr_t page = WindowOfProcess(host.pid(), display);
  ASSERT_NE(page, 0u);

  if (end.fullScreen) {
    ASSERT_NO_FATAL_FAILURE(FullScreenFromOptions(FirstChild(page), WindowOfProcess(game)));
  }

  const pid_t target = end.when == Second::SoonToTheGroup ? -host.pid() : host.pid();
  if (end.when == Second::WhileTheTeardownWaits) {
    ASSERT_EQ(kill(game, SIGSTOP), 0);  // the teardown waits for it, up to its bound
    // Stopped once a write to disk it may be in has finished.
    for (const auto until = Clock::now() + std::chrono::seconds(10); StateOf(game) != 'T' && Clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(StateOf(game), 'T');
  }
  if (end.signal) {
    ASSERT_EQ(kill(target, end.signal), 0);
  } else if (end.outside == Outside::KillClient) {
    KillClientOf(page, display);
  } else if (end.outside == Outside::KillServer) {
    server.KillServer();
  } else {
    CloseFromOutside(page, end.outside == Outside::Destroy, display);
  }
  if (end.second) {
    if (end.when == Second::WhileTheTeardownWaits) {
      bool closed = false;
      for (const auto until = Clock::now() + std::chrono::seconds(10); !closed && Clock::now() < until;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        closed = WindowOfProcess(host.pid(), display) == 0;
        if (StateOf(game) != 'T') break;  // the teardown has ended the held game: too late
      }
      ASSERT_TRUE(closed && StateOf(game) == 'T') << "the first signal closed the page; the teardown still waits";
    } else {
      const auto secondAt = Clock::now() + std::chrono::milliseconds(50);
      // Sent while the first still waits to be taken, the second would be the same signal: one.
      if (end.second == end.signal) {
        ASSERT_TRUE(end.when == Second::SoonToTheGroup ? Taken({host.pid(), game}, end.signal)
                                                       : Taken({host.pid()}, end.signal))
            << "the first signal taken";
      }
      std::this_thread::sleep_until(secondAt);
    }
    ASSERT_EQ(kill(target, end.second), 0);
    const int status = host.Wait(30000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == end.second) << "status " << status;
    // Already as the host ends, not in the game's own time.
    EXPECT_FALSE(controltest::Exists(folder)) << "the unpacked game goes";
    EXPECT_TRUE(kill(game, 0) != 0 || StateOf(game) == 'Z') << "the game ended, state " << StateOf(game);
    return;
  }
  const int status = host.Wait(30000);
  if (displayLost) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "status " << status;
    const std::vector<std::string> lines = controltest::ReadLines(errors);
    ASSERT_FALSE(lines.empty()) << "the host says why it ended";
    EXPECT_NE(lines[0].find("was lost"), std::string::npos) << lines[0];
    for (const std::string& line : lines) EXPECT_NE(line.find("was lost"), std::string::npos) << line;
    if (end.outside == Outside::KillClient) {
      EXPECT_EQ(lines.size(), 1u) << "the game kept its display";
    } else {
      // The game loses the server too, but the host may end it before it has said so.
      EXPECT_LE(lines.size(), 2u) << "the host's line and at most the game's";
    }
  } else {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  EXPECT_FALSE(controltest::Exists(folder)) << "the unpacked game goes";
  // Ended: gone, or ended and not yet reaped by the process that took it over from the host.
  bool gameEnded = false;
  for (const auto until = Clock::now() + std::chrono::seconds(10); !gameEnded && Clock::now() < until;
       std::this_thread::sleep_for(std::chrono::milliseconds(20)))
    gameEnded = kill(game, 0) != 0 || StateOf(game) == 'Z';
  EXPECT_TRUE(gameEnded) << "the game ended with the page";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PageHostEnd,
    ::testing::Values(PageEnd{"Term", SIGTERM, Outside::Nothing, 0, Second::NotSent, false},
                      PageEnd{"Int", SIGINT, Outside::Nothing, 0, Second::NotSent, false},
                      PageEnd{"TermThenInt", SIGTERM, Outside::Nothing, SIGINT, Second::WhileTheTeardownWaits, false},
                      PageEnd{"IntThenTerm", SIGINT, Outside::Nothing, SIGTERM, Second::WhileTheTeardownWaits, false},
                      PageEnd{"IntTwice", SIGINT, Outside::Nothing, SIGINT, Second::Soon, false},
                      PageEnd{"IntTwiceToTheGroup", SIGINT, Outside::Nothing, SIGINT, Second::SoonToTheGroup, false},
                      PageEnd{"CloseRequest", 0, Outside::CloseRequest, 0, Second::NotSent, false},
                      PageEnd{"Destroyed", 0, Outside::Destroy, 0, Second::NotSent, false},
                      PageEnd{"ConnectionKilled", 0, Outside::KillClient, 0, Second::NotSent, false},
                      PageEnd{"ConnectionKilledFullScreen", 0, Outside::KillClient, 0, Second::NotSent, true},
                      PageEnd{"ServerGone", 0, Outside::KillServer, 0, Second::NotSent, false}),
    [](const ::testing::TestParamInfo<PageEnd>& info) { return std::string(info.param.name); });

// Two quick signals while the launcher still unpacks the game: the second ends the host while files
// are being written into the folder, and the folder goes all the same, with nothing written after.
TEST_F(GameInPage, TwoSignalsDuringTheUnpackLeaveNoFolder) {
  const struct {
    int first, second;
  } cases[] = {{SIGINT, SIGINT}, {SIGTERM, SIGINT}, {SIGINT, SIGTERM}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const std::string tmp = folder_ + "/tmp" + std::to_string(i);
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    SpawnedGroup host({QV_PAGEHOST, QV_CONTROL_DLL},
                      {"TMPDIR=" + tmp, "WINSHIM_AUDIO=null", "XDG_CONFIG_HOME=" + folder_});
    ASSERT_NE(host.pid(), 0);
    // The unpack has begun once its folder is there.
    const std::string base = tmp + "/winshim-" + std::to_string(getuid());
    for (const auto until = Clock::now() + std::chrono::seconds(60);
         FoldersIn(base).empty() && Clock::now() < until && StateOf(host.pid()) != 'Z';)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    ASSERT_EQ(FoldersIn(base).size(), 1u) << "the unpack began";
    ASSERT_EQ(Catches(host.pid(), cases[i].first), 1);

    ASSERT_EQ(kill(host.pid(), cases[i].first), 0);
    const auto secondAt = Clock::now() + std::chrono::milliseconds(10);
    ASSERT_TRUE(Taken({host.pid()}, cases[i].first)) << "the first signal taken";
    std::this_thread::sleep_until(secondAt);
    ASSERT_EQ(kill(host.pid(), cases[i].second), 0);
    const int status = host.Wait(30000);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == cases[i].second) << "status " << status;
    EXPECT_EQ(FoldersIn(base), std::vector<std::string>()) << "the half-unpacked game goes";
  }
}

// The page host killed outright (SIGKILL, a crash) ends nothing and removes nothing itself: the
// game it started hears from the X server that the host's window is gone and ends by itself, in the
// page (its window goes with the host's) or full screen outside it, on the bare server of the tests.
class PageHostKilled : public GameInPage, public ::testing::WithParamInterface<bool> {};

TEST_P(PageHostKilled, TheGameEndsWithinMoments) {
  const bool fullScreen = GetParam();
  if (fullScreen) {
    int screenWidth = 0, screenHeight = 0;
    ScreenSize(&screenWidth, &screenHeight);
    if (screenWidth != 1280 || screenHeight != 1024) GTEST_SKIP() << "the golden frames are of a 1280 x 1024 screen";
  }
  const std::string tmp = folder_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  SpawnedGroup host({QV_PAGEHOST, QV_CONTROL_DLL},
                    {"TMPDIR=" + tmp, "WINSHIM_AUDIO=null", "XDG_CONFIG_HOME=" + folder_});
  ASSERT_NE(host.pid(), 0);
  pid_t game = 0;
  uintptr_t gameWindow = 0;
  for (int i = 0; i < 600 && !gameWindow; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    game = ChildOf(host.pid());
    if (game) gameWindow = WindowOfProcess(game);
  }
  ASSERT_NE(gameWindow, 0u) << "the game runs and has its window";
  const uintptr_t control = FirstChild(WindowOfProcess(host.pid()));
  ASSERT_EQ(FirstChild(control), gameWindow) << "in the page";

  if (fullScreen) {
    ASSERT_NO_FATAL_FAILURE(FullScreenFromOptions(control, gameWindow));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // asleep again, as a game nobody plays is
  }

  ASSERT_EQ(kill(host.pid(), SIGKILL), 0);
  const auto killed = Clock::now();
  const int status = host.Wait(10000);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  // Ended: gone, or ended and not yet reaped by the process that took it over from the host.
  bool gameEnded = false;
  while (!gameEnded && Clock::now() - killed < std::chrono::seconds(3)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gameEnded = kill(game, 0) != 0 || StateOf(game) == 'Z';
  }
  EXPECT_TRUE(gameEnded) << "the game ended with its host, state " << StateOf(game);
}

INSTANTIATE_TEST_SUITE_P(Killed, PageHostKilled, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "FullScreen" : "InThePage");
                         });

// ---- under a window manager ----

// The page host played under a window manager as a person plays it. The window manager gives the
// keyboard to the page's own window, never to the game's: the host passes the keys on and tells
// the game when it has them. Full screen from the game's Options and back, eight times: each time
// the page is the active window again and the game has the keyboard wherever the pointer is
// (Escape with the pointer outside closes the Options box), and a task bar's request for another
// program right after is obeyed. Then Alt+Tab away and back, a name typed with the pointer outside
// the page, with AltGr; and the page host's end on SIGTERM ends the game with it.
struct WindowManagerCase {
  const char* name;
  std::vector<std::string> command;
};

void PrintTo(const WindowManagerCase& wm, std::ostream* out) { *out << wm.name; }

class PageUnderWindowManager : public GameInPage, public ::testing::WithParamInterface<WindowManagerCase> {};

TEST_P(PageUnderWindowManager, FullScreenAndBackIntoThePage) {
  testsupport::Desktop desktop;
  std::string why;
  if (!desktop.Start(GetParam().command, folder_ + "/home", &why)) GTEST_SKIP() << why;
  const char* display = desktop.name().c_str();
  const std::string tmp = folder_ + "/tmp";
  const auto host = StartPageHost(display, tmp);
  ASSERT_NE(host->pid(), 0);
  auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  // Asked every 200 ms, or as often as given.
  auto waitFor = [](const std::function<bool()>& done, int limitMs, int everyMs = 200) {
    for (const auto until = Clock::now() + std::chrono::milliseconds(limitMs); Clock::now() < until;
         std::this_thread::sleep_for(std::chrono::milliseconds(everyMs)))
      if (done()) return true;
    return done();
  };
  pid_t game = 0;
  uintptr_t page = 0, control = 0, gameWindow = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        game = ChildOf(host->pid());
        page = WindowOfProcess(host->pid(), display);
        control = page ? FirstChild(page, display) : 0;
        gameWindow = game ? WindowOfProcess(game, display) : 0;
        return gameWindow && control && FirstChild(control, display) == gameWindow;
      },
      60000))
      << "the game in the page";
  int pageX = 0, pageY = 0, x = 0, y = 0, width = 0, height = 0;
  auto rest = [&] { PointerTo(1275, 1019, false, display); };
  auto clickInPage = [&](int gameX, int gameY) {
    ASSERT_TRUE(WindowPlacement(control, &pageX, &pageY, &width, &height, display));
    PointerTo(pageX + gameX, pageY + gameY, true, display);
    wait();
  };
  // Another program's window, beside the page.
  Display* dpy = desktop.dpy();
  const Window other = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 1150, 900, 100, 80, 0, 0, 0);
  XStoreName(dpy, other, "other");
  XSizeHints place{};
  place.flags = USPosition | PPosition;  // a window manager that places windows itself keeps it there
  place.x = 1150;
  place.y = 900;
  XSetWMNormalHints(dpy, other, &place);
  XMapWindow(dpy, other);
  XSync(dpy, False);
  auto focus = [&] {
    Window w = 0;
    int revert = 0;
    XGetInputFocus(dpy, &w, &revert);
    return w;
  };
  auto activeWindow = [&] {
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    Window active = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success &&
        data && n == 1 && format == 32)
      active = static_cast<Window>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return active;
  };
  // The page is the active window and its own window has the keyboard.
  auto pageHasTheKeyboard = [&] { return activeWindow() == page && focus() == page; };
  // Asked on the test's own connection, so that a key can follow at once.
  auto backWithTheKeyboard = [&] {
    Window root = None, parent = None, *children = nullptr;
    unsigned count = 0;
    const bool inPage = XQueryTree(dpy, gameWindow, &root, &parent, &children, &count) && parent == control;
    if (children) XFree(children);
    XWindowAttributes a{};
    return inPage && XGetWindowAttributes(dpy, gameWindow, &a) && a.width == 800 && a.height == 600 &&
           focus() == page;
  };
  ASSERT_TRUE(waitFor([&] { return focus() == other; }, 20000)) << "the new window has the keyboard";
  // As a task bar asks the window manager to activate a window.
  auto activate = [&](Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy, False);
  };
  auto key = [&](unsigned code, bool down) {
    XTestFakeKeyEvent(dpy, code, down ? True : False, CurrentTime);
    XSync(dpy, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  };
  auto type = [&](KeySym sym) {
    key(XKeysymToKeycode(dpy, sym), true);
    key(XKeysymToKeycode(dpy, sym), false);
  };

  rest();
  ASSERT_TRUE(ShowsGolden(control, "page_main_menu.png", 60000, wait, display));
  // Each round trip ends with the page active and the game holding its keyboard: Escape, typed with
  // the pointer outside the page, closes the Options box. A task bar's request right after goes
  // through, and the page is activated again by a click.
  for (int trip = 1; trip <= 8; ++trip) {
    SCOPED_TRACE("round trip " + std::to_string(trip));
    clickInPage(400, 305);  // Options
    rest();
    ASSERT_TRUE(ShowsGolden(control, "page_options.png", 20000, wait, display)) << "the Options box";
    clickInPage(552, 193);  // its Full screen box
    rest();
    ASSERT_TRUE(waitFor(
        [&] {
          return HasAtom(gameWindow, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", display) &&
                 WindowPlacement(gameWindow, &x, &y, &width, &height, display) && x == 0 && y == 0 &&
                 width == 1280 && height == 1024;
        },
        20000))
        << "full screen from the window manager: " << x << "," << y << " " << width << " x " << height;
    EXPECT_FALSE(HasAtom(gameWindow, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", display))
        << "full screen, a task of its own";
    EXPECT_TRUE(ShowsGolden(gameWindow, "program_x11_options.png", 20000, wait, display));
    // A click that comes with the window's activation only activates it.
    auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1000)); };
    settle();
    if (trip == 1) {
      // To the other program and back to the full-screen game by Alt+Tab.
      activate(other);
      EXPECT_TRUE(waitFor([&] { return focus() == other; }, 10000)) << "the other program is active";
      testsupport::AltTab(dpy);
      EXPECT_TRUE(waitFor([&] { return focus() == gameWindow; }, 10000))
          << "Alt+Tab came back to the game (the focus on " << focus() << ", not " << gameWindow << ")";
      settle();
    }
    PointerTo((552 * 1280 + 799) / 800, (193 * 1024 + 599) / 600, true, display);  // unticked
    rest();
    // Escape the moment the game's window is back in the page at its size and the page has the X
    // focus: a key pressed as the game comes back is the game's.
    ASSERT_TRUE(waitFor(backWithTheKeyboard, 20000, 1)) << "back in the page, with the page's keyboard";
    type(XK_Escape);
    ASSERT_TRUE(waitFor(
        [&] {
          return FirstChild(control, display) == gameWindow &&
                 WindowPlacement(gameWindow, &x, &y, &width, &height, display) && x == pageX && y == pageY &&
                 width == 800 && height == 600;
        },
        20000))
        << "back in the page";
    // A task bar that reads the window manager's release of it late must not list it again.
    EXPECT_TRUE(HasAtom(gameWindow, "_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR", display)) << "no task in the page";
    EXPECT_TRUE(waitFor(pageHasTheKeyboard, 10000))
        << "the page is the active window (" << activeWindow() << ", not " << page << ") with the keyboard ("
        << focus() << ")";
    ASSERT_TRUE(ShowsGolden(control, "page_main_menu.png", 20000, wait, display)) << "Escape closed the Options box";
    activate(other);
    EXPECT_TRUE(waitFor([&] { return focus() == other && activeWindow() == other; }, 10000))
        << "the task bar's first request went through";
    clickInPage(700, 150);  // on nothing of the menu: the page is active again
    rest();
    EXPECT_TRUE(waitFor(pageHasTheKeyboard, 10000)) << "a click activates the page";
  }

  // Alt+Tab to the other program and back, and a name typed in the page with the pointer outside
  // it before and after, and a letter of the Polish layout typed with AltGr. Then a dead key of the
  // German layout with a letter, over the game and again once the pointer has crossed it and
  // rests outside the page, and a Compose sequence there: the game composes them all, as its
  // keyboard stays with the active page.
  clickInPage(400, 258);  // Play: a new player's name
  rest();
  wait();
  type(XK_a);
  type(XK_d);
  testsupport::AltTab(dpy);
  EXPECT_TRUE(waitFor([&] { return focus() == other; }, 10000)) << "Alt+Tab went to the other window";
  testsupport::AltTab(dpy);
  EXPECT_TRUE(waitFor(pageHasTheKeyboard, 10000)) << "Alt+Tab came back to the page";
  type(XK_a);
  SpawnedGroup layout({"setxkbmap", "-layout", "pl"}, {"DISPLAY=" + std::string(display)});
  EXPECT_EQ(layout.Wait(20000), 0) << "setxkbmap pl";
  const unsigned altGr = 108;  // the right Alt key, AltGr on the Polish layout
  key(altGr, true);
  type(XK_a);
  key(altGr, false);
  SpawnedGroup german({"setxkbmap", "-layout", "de", "-option", "compose:menu"}, {"DISPLAY=" + std::string(display)});
  EXPECT_EQ(german.Wait(20000), 0) << "setxkbmap de";
  const unsigned deadAcute = 21, e = 26;  // = and E on a US keyboard: dead acute and e in German
  auto acuteE = [&] {
    key(deadAcute, true);
    key(deadAcute, false);
    key(e, true);
    key(e, false);
  };
  PointerTo(pageX + 700, pageY + 150, false, display);  // over the game
  wait();
  acuteE();
  rest();
  wait();
  acuteE();
  const unsigned compose = 135;  // the Menu key
  key(compose, true);
  key(compose, false);
  type(XK_a);
  type(XK_e);
  const Part field{244, 256, 120, 36};
  EXPECT_TRUE(ShowsGolden(control, "page_name_typed.png", 20000, wait, display, &field))
      << "the letters typed before and after Alt+Tab, AltGr's, and the composed ones";
  // Each accent is a few pixels, which the tolerance of the field would let pass unseen.
  const Part accents{field.x + 58, field.y + 4, 22, 8};
  EXPECT_TRUE(ShowsGolden(control, "page_name_accents.png", 5000, wait, display, &accents))
      << "both letters composed, over the game and with the pointer outside the page";

  const std::vector<std::string> folders = FoldersIn(tmp + "/winshim-" + std::to_string(getuid()));
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_EQ(kill(host->pid(), SIGTERM), 0);
  const int status = host->Wait(30000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(controltest::Exists(folders[0]));
  EXPECT_NE(kill(game, 0), 0) << "the game ended with the page";
}

INSTANTIATE_TEST_SUITE_P(
    WindowManagers, PageUnderWindowManager,
    ::testing::Values(WindowManagerCase{"openbox", {"openbox", "--sm-disable"}},
                      WindowManagerCase{"metacity", {"metacity", "--sm-disable", "--no-composite"}},
                      // xfwm4 reads its settings over a session bus of its own.
                      WindowManagerCase{"xfwm4", {"dbus-run-session", "xfwm4", "--compositor=off", "--sm-client-disable"}},
                      // icewm gives the focus while its switcher still holds the keyboard.
                      WindowManagerCase{"icewm", {"icewm"}}),
    [](const ::testing::TestParamInfo<WindowManagerCase>& info) { return std::string(info.param.name); });

// Without a window manager the keyboard follows the pointer, and the page host leaves it so: a
// terminal under the pointer as the host starts keeps getting what is typed, the page's game gets
// it once the pointer is over the page, and the terminal again once the pointer is back.
TEST_F(GameInPage, WithoutAWindowManagerTheKeyboardFollowsThePointer) {
  testsupport::Desktop desktop;
  std::string why;
  if (!desktop.Start({}, folder_ + "/home", &why)) GTEST_SKIP() << why;
  const char* display = desktop.name().c_str();
  Display* dpy = desktop.dpy();
  // The terminal: a window of another program below the page's place, counting the keys it gets.
  XSetWindowAttributes attributes{};
  attributes.event_mask = KeyPressMask;
  const Window terminal = XCreateWindow(dpy, DefaultRootWindow(dpy), 100, 700, 600, 300, 0, CopyFromParent,
                                        InputOutput, CopyFromParent, CWEventMask, &attributes);
  XMapWindow(dpy, terminal);
  XSync(dpy, False);
  PointerTo(400, 850, false, display);
  auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  const unsigned letter = XKeysymToKeycode(dpy, XK_x);
  int typed = 0;
  auto typeLetters = [&](int count) {
    for (int i = 0; i < count; ++i) {
      XTestFakeKeyEvent(dpy, letter, True, CurrentTime);
      XTestFakeKeyEvent(dpy, letter, False, CurrentTime);
      XSync(dpy, False);
      ++typed;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  int reached = 0;
  auto countReached = [&] {
    XSync(dpy, False);
    for (XEvent ev; XCheckTypedWindowEvent(dpy, terminal, KeyPress, &ev);) ++reached;
  };

  const std::string tmp = folder_ + "/tmp";
  const auto host = StartPageHost(display, tmp);
  ASSERT_NE(host->pid(), 0);
  uintptr_t page = 0, control = 0, gameWindow = 0;
  // Letters typed all through the start: the page, the control and the game's window appear.
  for (const auto until = Clock::now() + std::chrono::seconds(60); Clock::now() < until && !gameWindow;) {
    typeLetters(5);
    const pid_t game = ChildOf(host->pid());
    page = WindowOfProcess(host->pid(), display);
    control = page ? FirstChild(page, display) : 0;
    const uintptr_t shown = game ? WindowOfProcess(game, display) : 0;
    if (shown && control && FirstChild(control, display) == shown) gameWindow = shown;
  }
  ASSERT_NE(gameWindow, 0u) << "the game in the page";
  ASSERT_TRUE(ShowsGolden(control, "page_main_menu.png", 60000, [&] { typeLetters(2); }, display));
  typeLetters(10);
  countReached();
  EXPECT_EQ(reached, typed) << "the terminal under the pointer got every letter";
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(dpy, &focus, &revert);
  EXPECT_EQ(focus, static_cast<Window>(PointerRoot)) << "nobody took the keyboard";

  int pageX = 0, pageY = 0, width = 0, height = 0;
  ASSERT_TRUE(WindowPlacement(control, &pageX, &pageY, &width, &height, display));
  ASSERT_LT(pageY + height, 700) << "the page lies above the terminal";
  PointerTo(pageX + 400, pageY + 305, true, display);  // Options, and the pointer stays over the page
  ASSERT_TRUE(ShowsGolden(control, "page_options.png", 20000, wait, display)) << "the Options box";
  const unsigned escape = XKeysymToKeycode(dpy, XK_Escape);
  XTestFakeKeyEvent(dpy, escape, True, CurrentTime);
  XTestFakeKeyEvent(dpy, escape, False, CurrentTime);
  XSync(dpy, False);
  EXPECT_TRUE(ShowsGolden(control, "page_main_menu.png", 20000, wait, display)) << "the game got Escape";

  PointerTo(400, 850, false, display);
  countReached();
  reached = typed = 0;
  typeLetters(10);
  countReached();
  EXPECT_EQ(reached, typed) << "back under the pointer, the terminal gets the letters again";
}

}  // namespace
