// The game inside the page on a real X server: started by the control in a private folder, its
// window a child of the control window, commands and event texts relayed, and teardown within
// its bound (skipped without a display).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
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

namespace {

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

// Starts a program (found on the PATH unless named by path) with the environment given over the
// test's own, its output dropped but for the descriptor kept; it gets SIGKILL when the test's
// thread ends, so nothing outlives a test that is killed. 0 when it cannot be started.
pid_t SpawnChild(const std::vector<std::string>& args, const std::vector<std::string>& env, int keepFd = -1) {
  std::vector<std::string> envStore = env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    bool given = false;
    for (const std::string& g : env) given = given || g.substr(0, g.find('=') + 1) == entry.substr(0, entry.find('=') + 1);
    if (!given) envStore.push_back(entry);
  }
  std::vector<std::string> argStore = args;
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_WRONLY);
    for (int fd : {1, 2})
      if (fd != keepFd) dup2(null, fd);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid > 0 ? pid : 0;
}

// Waits for the process's end, killing it after the time given; its wait status.
int WaitForExit(pid_t pid, int limitMs) {
  int status = -1;
  for (int i = 0; i < limitMs / 50 && waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (waitpid(pid, nullptr, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  return status;
}

// Waits until the window shows the golden frame, calling idle between looks (a missing golden
// frame: the whole time, and the last shot is written beside the test's files); the last shot is
// compared, with the tolerance of a picture scaled by the display.
::testing::AssertionResult ShowsGolden(uintptr_t window, const char* name, int limitMs,
                                       const std::function<void()>& idle, const char* display = nullptr) {
  golden::Options options;
  options.tolerance = 8;
  options.maxBadPixels = 1280 * 1024 / 200;
  options.outputFolder = QV_RENDER_TMP;
  const std::string path = std::string(QV_FIXTURES) + "/golden/" + name;
  golden::Image expected, shot;
  const bool have = golden::ReadPng(path, &expected);
  for (const auto until = Clock::now() + std::chrono::milliseconds(limitMs); Clock::now() < until; idle()) {
    shot = GrabWindow(window, display);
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
  clickInPage(552, 193);  // its Full screen box
  restPointer();
  ASSERT_TRUE(page->PumpUntil([&] { return GetParent(game) != control; }, 10000)) << "the game left the page";
  EXPECT_TRUE(page->PumpUntil(
      [&] {
        int x, y;
        return WindowPlacement(gameId, &x, &y, &width, &height) && x == 0 && y == 0 && width == 1280 &&
               height == 1024;
      },
      10000))
      << width << " x " << height;
  EXPECT_TRUE(shows(gameId, "program_x11_options.png", 20000)) << "the screen as the stand-alone game's full screen";

  // The box in the scaled picture takes the click: the game goes back into the page.
  RaiseToTop(gameId);
  PointerTo((552 * 1280 + 799) / 800, (193 * 1024 + 599) / 600, true);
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
  // There it takes clicks: Done closes the box.
  clickInPage(400, 471);
  restPointer();
  EXPECT_TRUE(shows(controlId, "page_main_menu.png", 20000)) << "the menu in the page again";
  page->ReleaseControl();
  EXPECT_TRUE(NewUnpackFolders().empty());
}

// The page host program ends on SIGTERM and SIGINT as when its window is closed: the control's
// teardown ends the game and removes the folder it was unpacked in.
class PageHostSignal : public GameInPage, public ::testing::WithParamInterface<int> {};

TEST_P(PageHostSignal, EndsTheGameAndRemovesItsFolder) {
  const std::string tmp = folder_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const pid_t host = SpawnChild({QV_PAGEHOST, QV_CONTROL_DLL},
                                {"TMPDIR=" + tmp, "WINSHIM_AUDIO=null", "XDG_CONFIG_HOME=" + folder_});
  ASSERT_NE(host, 0);

  // The game runs, from its folder, and has its window.
  const std::string base = tmp + "/winshim-" + std::to_string(getuid());
  pid_t game = 0;
  std::string folder;
  for (int i = 0; i < 600 && (!game || folder.empty() || !ProcessHasWindow(game)); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    game = ChildOf(host);
    std::vector<std::string> found = FoldersIn(base);
    folder = found.size() == 1 ? found[0] : std::string();
  }
  ASSERT_NE(game, 0);
  ASSERT_FALSE(folder.empty());

  ASSERT_EQ(kill(host, GetParam()), 0);
  const int status = WaitForExit(host, 30000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(controltest::Exists(folder)) << "the unpacked game goes";
  const bool gameRuns = kill(game, 0) == 0;
  if (gameRuns) kill(game, SIGKILL);
  EXPECT_FALSE(gameRuns) << "the game ended with the page";
}

INSTANTIATE_TEST_SUITE_P(Signals, PageHostSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == SIGTERM ? "Term" : "Int");
                         });

// ---- under a window manager ----

// The page host played under a window manager as a person plays it: full screen from the game's
// Options, which the window manager is asked for and gives; unticked, the game is back in the page,
// shown there and taking clicks; and the page host's end on SIGTERM ends the game with it.
class PageUnderWindowManager : public GameInPage, public ::testing::WithParamInterface<const char*> {};

TEST_P(PageUnderWindowManager, FullScreenAndBackIntoThePage) {
  testsupport::Desktop desktop;
  std::string why;
  std::vector<std::string> windowManager = {GetParam(), "--sm-disable"};
  if (windowManager[0] == "metacity") windowManager.push_back("--no-composite");
  if (!desktop.Start(windowManager, folder_ + "/home", &why)) GTEST_SKIP() << why;
  const char* display = desktop.name().c_str();
  const std::string tmp = folder_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  const pid_t host = SpawnChild({QV_PAGEHOST, QV_CONTROL_DLL},
                                {"DISPLAY=" + std::string(display), "WINSHIM_VIDEO=x11", "WINSHIM_AUDIO=null",
                                 "TMPDIR=" + tmp, "XDG_CONFIG_HOME=" + folder_});
  ASSERT_NE(host, 0);
  auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
  auto waitFor = [&](const std::function<bool()>& done, int limitMs) {
    for (const auto until = Clock::now() + std::chrono::milliseconds(limitMs); Clock::now() < until; wait())
      if (done()) return true;
    return done();
  };
  pid_t game = 0;
  uintptr_t page = 0, control = 0, gameWindow = 0;
  ASSERT_TRUE(waitFor(
      [&] {
        game = ChildOf(host);
        page = WindowOfProcess(host, display);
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
  rest();
  ASSERT_TRUE(ShowsGolden(control, "page_main_menu.png", 60000, wait, display));
  clickInPage(400, 305);  // Options
  clickInPage(552, 193);  // its Full screen box
  rest();
  EXPECT_TRUE(waitFor(
      [&] {
        return HasAtom(gameWindow, "_NET_WM_STATE", "_NET_WM_STATE_FULLSCREEN", display) &&
               WindowPlacement(gameWindow, &x, &y, &width, &height, display) && x == 0 && y == 0 && width == 1280 &&
               height == 1024;
      },
      20000))
      << "full screen from the window manager: " << x << "," << y << " " << width << " x " << height;
  EXPECT_TRUE(ShowsGolden(gameWindow, "program_x11_options.png", 20000, wait, display));

  PointerTo((552 * 1280 + 799) / 800, (193 * 1024 + 599) / 600, true, display);
  rest();
  EXPECT_TRUE(waitFor(
      [&] {
        return FirstChild(control, display) == gameWindow && WindowPlacement(gameWindow, &x, &y, &width, &height, display) &&
               x == pageX && y == pageY && width == 800 && height == 600;
      },
      20000))
      << "back in the page";
  EXPECT_TRUE(ShowsGolden(control, "page_options.png", 20000, wait, display)) << "shown in the page again";
  clickInPage(400, 471);  // Done
  rest();
  EXPECT_TRUE(ShowsGolden(control, "page_main_menu.png", 20000, wait, display)) << "taking clicks in the page again";

  const std::vector<std::string> folders = FoldersIn(tmp + "/winshim-" + std::to_string(getuid()));
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_EQ(kill(host, SIGTERM), 0);
  const int status = WaitForExit(host, 30000);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  EXPECT_FALSE(controltest::Exists(folders[0]));
  const bool gameRuns = kill(game, 0) == 0;
  if (gameRuns) kill(game, SIGKILL);
  EXPECT_FALSE(gameRuns);
}

INSTANTIATE_TEST_SUITE_P(WindowManagers, PageUnderWindowManager, ::testing::Values("openbox", "metacity"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
