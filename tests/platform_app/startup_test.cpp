// The engine main with a stub game main: what exists when the game main runs, the game-state
// modules and the test harness, the shutdown order, the single-instance lock across processes and
// the exits from deep inside start-up.
#include <dlfcn.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/EngineMain.h"
#include "portal/TGameState.h"
#include "app/TPlatform.h"
#include "app/cmdline.h"
#include "portal/TMsnZylomHandler.h"
#include "base/ConfigMap.h"
#include "files/paths.h"
#include "support/hostedprogram.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

// The process environment, copied into the second process's environment by RunSecondProcess so the
// child runs with the same settings plus APPTEST_ROLE.
extern char** environ;

namespace {

namespace fs = std::filesystem;

using testsupport::ProgramFolder;

// ProgramFolder already ends in a separator, as the installkey check below expects, so plain
// concatenation gives a path inside the assets folder.
std::string ModulePath(const char* name) { return ProgramFolder() + "assets/" + name; }

// The module as the program loaded it, or null when it is not loaded.
void* Loaded(const char* name) {
  // RTLD_NOLOAD makes dlopen only report a module already in the process and never load one, so
  // this check cannot change what is loaded; a non-null handle holds an extra reference that
  // callers drop with dlclose.
  void* h = dlopen(ModulePath(name).c_str(), RTLD_NOW | RTLD_NOLOAD);
  return h;
}

// "<not loaded>" tells a missing module apart from a loaded one that lacks the RecorderLog export,
// which yields an empty string.
std::string RecorderLog() {
  void* h = Loaded("recorder.qvmod");
  if (!h) return "<not loaded>";
  auto fn = reinterpret_cast<const char* (*)()>(dlsym(h, "RecorderLog"));
  // The text is copied into the std::string before dlclose, so the result does not depend on the
  // module's memory afterwards.
  std::string log = fn ? fn() : "";
  dlclose(h);
  return log;
}

// Snapshot of what the stub game main sees during its run; SetUp resets it, so each test starts
// with calls at 0 and empty strings.
struct Seen {
  int calls = 0;
  std::string commandLine;
  bool windowExists = false;
  bool facadeIsGet = false;
  bool soundManager = false;
  std::string recorderLog;
  // The "<absent>" defaults used when reading these let a test tell an unset key from one set to
  // an empty value.
  std::string activex, installkey, startupdir, cheatcode, optionA, optionB, optionLang, hwnd;
  bool msn = false;
  bool pq = false;
  std::string filtered;
  std::string bakLoaded;
  bool noDestroyLoaded = false;
  HWND parent = nullptr;
  RECT client{};
  bool embedded = false;
  HWND externalParent = nullptr;
};
Seen gSeen;

// Stands in for the game's main function: EngineMain calls it once start-up is done, and it only
// records what exists at that moment; returning 0 lets EngineMain go on to shutdown.
int StubGameMain(TPlatform* platform, const char* commandLine) {
  ++gSeen.calls;
  gSeen.commandLine = commandLine;
  gSeen.windowExists = IsWindow(platform->GetMainWindow()) != FALSE;
  gSeen.facadeIsGet = TPlatform::Get() == platform;
  gSeen.soundManager = platform->GetSoundManager() != nullptr;
  // Taken here, inside the game main, so the log shows what the module heard before the game
  // started and not during shutdown.
  gSeen.recorderLog = RecorderLog();
  gSeen.activex = GetConfig("activex", "<absent>").CStr();
  gSeen.installkey = GetConfig("installkey").CStr();
  gSeen.startupdir = GetConfig("startupdir").CStr();
  gSeen.cheatcode = GetConfig("cheatcode", "<absent>").CStr();
  gSeen.optionA = GetConfig("a", "<absent>").CStr();
  gSeen.optionB = GetConfig("b", "<absent>").CStr();
  gSeen.optionLang = GetConfig("lang", "<absent>").CStr();
  gSeen.hwnd = GetConfig("hwnd").CStr();
  gSeen.msn = IsMsnMode();
  gSeen.pq = IsPqMode();
  // The "filtered" state shows what the installed module's filter chain added; the first test
  // expects "+module".
  gSeen.filtered = TGameState::Get()->GetState("filtered").CStr();
  gSeen.noDestroyLoaded = Loaded("nodestroy.qvmod") != nullptr;
  gSeen.parent = GetParent(platform->GetMainWindow());
  GetClientRect(platform->GetMainWindow(), &gSeen.client);
  // The implementation's fields are read directly to see how EngineMain set up embedding for host
  // and test-control modes.
  gSeen.embedded = platform->GetImpl()->mEmbedded;
  gSeen.externalParent = platform->GetImpl()->mExternalWindowParent;
  return 0;
}

// One record per shutdown step: the step number, and whether the facade and recorder.qvmod still
// existed when the observer ran.
struct StepSeen {
  int step;
  bool facade;
  bool recorderLoaded;
};
std::vector<StepSeen> gSteps;

// Shutdown observer registered in SetUp; it closes the extra reference Loaded took, so the check
// does not keep the module alive into later steps.
void OnStep(int step) {
  void* h = Loaded("recorder.qvmod");
  gSteps.push_back({step, TPlatform::Get() != nullptr, h != nullptr});
  if (h) dlclose(h);
}

class EngineMainTest : public ::testing::Test {
 protected:
  // The working directory is saved because EngineMain may change it; gSeen, gSteps, config and
  // portal state are cleared so no test sees another's results.
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    cwd_ = cwd;
    gSeen = Seen{};
    gSteps.clear();
    ResetConfigForTesting();
    ResetPortalForTesting();
    // Registered before any EngineMain call so every shutdown step is recorded.
    TPlatform::SetShutdownObserver(&OnStep);
  }
  void TearDown() override {
    TPlatform::SetShutdownObserver(nullptr);
    // Both harness variables are removed here so a failed assertion in the harness test cannot
    // leave them set for the next test.
    unsetenv("APPTEST_HARNESS_LINE");
    unsetenv("APPTEST_HARNESS_WINDOW");
    std::error_code ec;
    // The error_code overload makes a missing .bak file a non-event in tests that never created
    // it.
    fs::remove(ModulePath("extra.qvmod.bak"), ec);
    // Returns to the directory saved in SetUp, since start-up may leave the process in another
    // one.
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    ResetConfigForTesting();
    ResetPortalForTesting();
  }
  std::string cwd_;
};

TEST_F(EngineMainTest, GameMainRunsOnceWithEverythingInPlaceThenShutdownInOrder) {
  // A backup copy of a module is not a module.
  fs::copy_file(ModulePath("recorder.qvmod"), ModulePath("extra.qvmod.bak"), fs::copy_options::overwrite_existing);
  // The options value is split on '&' and '=' and ends at the space, so b is read as "two", as
  // checked below.
  EngineMain(nullptr, nullptr, "--multiple --cheat XYZ -msn options=a=1&b=two words", SW_SHOWNORMAL, &StubGameMain,
             false);
  ASSERT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.commandLine, "--multiple --cheat XYZ -msn options=a=1&b=two words");
  EXPECT_TRUE(gSeen.windowExists);
  EXPECT_TRUE(gSeen.facadeIsGet);
  EXPECT_TRUE(gSeen.soundManager);
  EXPECT_EQ(gSeen.activex, "<absent>");
  EXPECT_EQ(gSeen.installkey, ProgramFolder()) << "the program's folder with its trailing separator";
  // startupdir is the directory the process was in before EngineMain ran.
  EXPECT_EQ(gSeen.startupdir, cwd_);
  EXPECT_EQ(gSeen.cheatcode, "XYZ");
  EXPECT_EQ(gSeen.optionA, "1");
  EXPECT_EQ(gSeen.optionB, "two");
  EXPECT_FALSE(gSeen.hwnd.empty());
  EXPECT_TRUE(gSeen.msn);
  EXPECT_FALSE(gSeen.pq);
  EXPECT_EQ(gSeen.filtered, "+module") << "the module's filter is in the chain";
  EXPECT_FALSE(gSeen.noDestroyLoaded) << "a module without DestroyHandler is unloaded at once";

  // The module was installed before the start-up values and heard them in order.
  const std::string& log = gSeen.recorderLog;
  const size_t c = log.find("cmdline=--multiple");
  const size_t d = log.find("commondatadir=");
  const size_t u = log.find("userdatadir=");
  ASSERT_NE(c, std::string::npos) << log;
  ASSERT_NE(d, std::string::npos) << log;
  ASSERT_NE(u, std::string::npos) << log;
  EXPECT_LT(c, d);
  EXPECT_LT(d, u);
  // Searching again from just past c finds a second "cmdline=" only if a second copy of the module
  // also logged the start-up values.
  EXPECT_EQ(log.find("cmdline=", c + 1), std::string::npos) << "the .bak copy was not loaded as a second module";

  // Shutdown: thirteen steps in order; the facade is gone from step 8, the module from step 9.
  ASSERT_EQ(gSteps.size(), 13u);
  for (size_t i = 0; i < gSteps.size(); ++i) {
    EXPECT_EQ(gSteps[i].step, static_cast<int>(i) + 1);
    // Comparing with step <= 7 checks both sides, so a facade that goes early or late fails the
    // same way.
    EXPECT_EQ(gSteps[i].facade, gSteps[i].step <= 7) << "step " << gSteps[i].step;
    EXPECT_EQ(gSteps[i].recorderLoaded, gSteps[i].step <= 8) << "step " << gSteps[i].step;
  }
  EXPECT_EQ(TPlatform::Get(), nullptr);
  EXPECT_EQ(TGameState::Get(), nullptr) << "no store is made without a platform";
}

// A plain window in this process plays the harness: its handle goes into APPTEST_HARNESS_WINDOW as
// hex, and APPTEST_HARNESS_LINE replaces the command line EngineMain is given.
TEST_F(EngineMainTest, HarnessReplacesTheLineAndHearsTheQuit) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HarnessWindow";
  RegisterClassA(&wc);
  HWND harness = CreateWindowExA(0, "HarnessWindow", "h", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(harness);
  char hex[32];
  // The handle is printed as hex with no prefix; widening through uintptr_t keeps the full pointer
  // value.
  std::snprintf(hex, sizeof hex, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(harness)));
  setenv("APPTEST_HARNESS_WINDOW", hex, 1);
  // "-pq=anything" still turns pq mode on; of the options, lang is taken and b is dropped.
  setenv("APPTEST_HARNESS_LINE", "--multiple -pq=anything options=b=2&lang=de", 1);
  EngineMain(nullptr, nullptr, "--multiple", SW_SHOWNORMAL, &StubGameMain, false);
  ASSERT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.commandLine, "--multiple -pq=anything options=b=2&lang=de");
  EXPECT_TRUE(gSeen.pq);
  EXPECT_TRUE(gSeen.msn) << "hosted mode switches the MSN portal on";
  EXPECT_EQ(gSeen.optionLang, "de");
  EXPECT_EQ(gSeen.optionB, "<absent>") << "in a host page only what a page may set is taken";
  MSG m{};
  // PM_REMOVE takes the WM_QUIT out of the queue so it cannot reach later tests.
  EXPECT_TRUE(PeekMessageA(&m, harness, WM_QUIT, WM_QUIT, PM_REMOVE)) << "WM_QUIT after the game main";
  DestroyWindow(harness);
}

// With a null window, PeekMessage looks at every window of this thread and at thread messages, so
// no WM_QUIT may be posted anywhere.
TEST_F(EngineMainTest, WithoutHarnessNothingIsPosted) {
  EngineMain(nullptr, nullptr, "--multiple", SW_SHOWNORMAL, &StubGameMain, false);
  EXPECT_EQ(gSeen.commandLine, "--multiple");
  MSG m{};
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
}

TEST_F(EngineMainTest, HostWindowMakesTheGameItsChild) {
  // Handle 0x1a2b is what "-wnd=1a2b" names in hex; the foreign window exists only while
  // EngineMain runs.
  const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1a2b));
  winshim::testing::AddForeignWindow(host, {"HostPage", {0, 0, 1200, 900}, {0, 0}, nullptr});
  EngineMain(nullptr, nullptr, "-wnd=1a2b", SW_SHOWNORMAL, &StubGameMain, false);
  winshim::testing::RemoveForeignWindow(host);
  ASSERT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.parent, host);
  EXPECT_EQ(gSeen.activex, "1");
  EXPECT_TRUE(gSeen.embedded);
  EXPECT_EQ(gSeen.externalParent, host);
}

TEST_F(EngineMainTest, TestControlModeOwnWindowWithA480By360ClientIsTheHost) {
  // Test-control mode without -wnd: the game window has no parent, yet embedding is on and an
  // external parent is set.
  EngineMain(nullptr, nullptr, "--axtest --multiple", SW_SHOWNORMAL, &StubGameMain, false);
  ASSERT_EQ(gSeen.calls, 1);
  EXPECT_EQ(gSeen.parent, nullptr) << "a window of its own";
  EXPECT_EQ(gSeen.client.right - gSeen.client.left, 480);
  EXPECT_EQ(gSeen.client.bottom - gSeen.client.top, 360);
  EXPECT_EQ(gSeen.activex, "1");
  EXPECT_TRUE(gSeen.embedded);
  EXPECT_NE(gSeen.externalParent, nullptr);
}

// Exits from deep inside start-up go through the replaceable exit.
struct ExitCalled {
  UINT code;
};

TEST_F(EngineMainTest, UnusableHostWindowExitsWithMinusOneBeforeTheGameMain) {
  // Each value is a -wnd argument that names no usable window: not hex, zero, and a handle no
  // window is registered under.
  for (const char* line : {"-wnd=xyz", "-wnd=0", "-wnd=7f7f7f7 "}) {
    // Installed and cleared on each pass so the throwing handler never outlives the call it
    // guards.
    winshim::testing::SetExitProcessHandler([](UINT code) { throw ExitCalled{code}; });
    UINT code = 0;
    try {
      EngineMain(nullptr, nullptr, line, SW_SHOWNORMAL, &StubGameMain, false);
    } catch (const ExitCalled& e) {
      code = e.code;
    }
    winshim::testing::SetExitProcessHandler(nullptr);
    EXPECT_EQ(code, static_cast<UINT>(-1)) << line;
    EXPECT_EQ(gSeen.calls, 0) << line;
  }
}

// The second process of the single-instance test: builds the implementation object without
// allowing several instances. Reaching the end means the lock was not seen.
TEST(SingleInstance, SecondProcessRole) {
  // Only the child started by RunSecondProcess sets APPTEST_ROLE; in a normal run this test skips.
  if (!std::getenv("APPTEST_ROLE")) GTEST_SKIP() << "runs only as the second process";
  TPlatformImpl* impl = CreatePlatformImpl(nullptr, nullptr, "", SW_SHOWNORMAL, false);
  delete impl;
  // _Exit skips gtest's exit path and static destructors, so the parent sees exactly 7 as the exit
  // status.
  std::_Exit(7);
}

// Starts this test binary again, filtered to SecondProcessRole, with APPTEST_ROLE=second ahead of
// the inherited environment, waits for it and returns its exit status; -1 if the spawn fails or
// the child does not exit normally.
int RunSecondProcess() {
  std::string self = ProgramFolder() + "test_platform_app";
  std::vector<std::string> args = {self, "--gtest_filter=SingleInstance.SecondProcessRole"};
  std::vector<char*> argv;
  // The char pointers point into args and env, which stay alive until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"APPTEST_ROLE=second"};
  for (char** e = environ; *e; ++e) env.push_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SingleInstance, SecondProcessExitsWithZeroWhileTheFirstRuns) {
  char cwd[PATH_MAX];
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  // While first holds the instance lock the child is expected to exit with 0; deleting first
  // releases the lock, so the next child reaches _Exit(7).
  TPlatformImpl* first = CreatePlatformImpl(nullptr, nullptr, "", SW_SHOWNORMAL, false);
  ASSERT_TRUE(first->mInstanceMutex);
  EXPECT_EQ(RunSecondProcess(), 0) << "a second instance ends with code 0";
  delete first;
  EXPECT_EQ(RunSecondProcess(), 7) << "once the first is gone a new instance starts";
  // CreatePlatformImpl may change the working directory, so it is restored for later tests.
  EXPECT_EQ(chdir(cwd), 0);
}

TEST(InstanceNames, ShortPathLowerCasedWithoutSeparatorsOrColons) {
  // Lower-casing and dropping ':' and both kinds of separator turn
  // "C:\\GAMES\\MYGAME~1\\MARROW~1.EXE" into "cgamesmygame~1marrow~1.exe"; '~' and '.' are kept.
  EXPECT_EQ(TPlatformImpl::InstanceBaseName("C:\\GAMES\\MYGAME~1\\MARROW~1.EXE"), str("cgamesmygame~1marrow~1.exe"));
  EXPECT_EQ(TPlatformImpl::InstanceBaseName("/opt/Marrowby/bin/marrowbycode"), str("optmarrowbybinmarrowbycode"));
}

}  // namespace
