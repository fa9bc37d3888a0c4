// The facade and the implementation object around the window: data folders and the working-folder
// switch, the display-mode entry in a host window, the game-state store, sound start-up failure.
// (Muting through the game state is tested with the portal bridge.)
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "TestPlatform.h"
#include "app/TDllGameState.h"
#include "portal/TGameState.h"
#include "ui/TWindowManager.h"
#include "base/ConfigMap.h"
#include "sound/TSoundManager.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

namespace fs = std::filesystem;

// SetUp saves the working folder, since building a platform and the "-wd=" switch can change it.
// TearDown restores it after the platform is gone.
class FacadeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    cwd_ = cwd;
  }
  void TearDown() override {
    platform_.reset();
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    ResetConfigForTesting();
  }
  // impl_ points into the platform, so it is valid only until platform_ is reset or replaced.
  void Build(const char* line, apptest::DataFolders folders = apptest::DataFolders::kPrivate) {
    platform_ = std::make_unique<apptest::TestPlatform>(line, folders);
    impl_ = platform_->impl();
  }
  std::unique_ptr<apptest::TestPlatform> platform_;
  TPlatformImpl* impl_ = nullptr;
  std::string cwd_;
};

// False for an empty string, so an empty folder never passes as ending in "/".
bool EndsWithSeparator(const str& s) { return s.Length() > 0 && s.CharAt(s.Length() - 1) == '/'; }

// kProgram leaves SetupFolders to choose. When embedded, every data folder comes from the program
// folder. The desktop folder keeps the trailing "/", while the user and common folders drop it.
TEST_F(FacadeTest, EmbeddedWithoutHostedModeKeepsTheProgramFolder) {
  Build("--multiple", apptest::DataFolders::kProgram);
  impl_->mEmbedded = true;
  impl_->SetupFolders("Marrowby");
  const str program = impl_->mProgramFolder;
  ASSERT_TRUE(EndsWithSeparator(program));
  EXPECT_EQ(impl_->mDesktopFolder, program) << "the desktop keeps its separator";
  EXPECT_EQ(impl_->mUserFolder, program.Substr(0, program.Length() - 1));
  EXPECT_EQ(impl_->mCommonFolder, impl_->mUserFolder);
}

// Stand-alone, the user folder holds the game name and differs from the common folder. Neither
// ends in "/".
TEST_F(FacadeTest, StandAloneUsesTheDataFoldersWithoutTrailingSeparators) {
  Build("--multiple");
  impl_->SetupFolders("Marrowby");
  EXPECT_FALSE(EndsWithSeparator(impl_->mUserFolder));
  EXPECT_FALSE(EndsWithSeparator(impl_->mCommonFolder));
  EXPECT_NE(impl_->mUserFolder.Find("Marrowby"), -1);
  EXPECT_NE(impl_->mUserFolder, impl_->mCommonFolder);
}

// "line" builds the command line from the base folder. "name" also picks the subfolder that should
// become the working folder.
struct FolderCase {
  const char* name;
  std::string (*line)(const std::string& dir);
};

TEST_F(FacadeTest, WorkingFolderSwitchQuotedAndPlain) {
  const fs::path base = fs::temp_directory_path() / ("apptest-wd-" + std::to_string(getpid()));
  fs::create_directories(base / "with space");
  fs::create_directories(base / "plain");
  const FolderCase cases[] = {
      {"quoted", [](const std::string& d) { return "--multiple -wd=\"" + d + "/with space\" -msn"; }},
      {"plain", [](const std::string& d) { return "--multiple -wd=" + d + "/plain -msn"; }},
  };
  // Each case gets a fresh platform, because the switch is read from that platform's command line
  // when SetupFolders runs.
  for (const FolderCase& c : cases) {
    const std::string line = c.line(base.string());
    Build(line.c_str());
    impl_->SetupFolders("Marrowby");
    char now[PATH_MAX];
    ASSERT_TRUE(getcwd(now, sizeof now));
    const std::string expect = (base / (std::string(c.name) == "quoted" ? "with space" : "plain")).string();
    // fs::canonical resolves any links in the temp path, so the expected path matches what getcwd
    // reports.
    EXPECT_EQ(std::string(now), fs::canonical(expect).string()) << c.name;
    platform_.reset();
  }
  // A folder that does not exist leaves the current one.
  Build("--multiple -wd=/nonexistent/apptest");
  // Read after Build, whose constructor returns to the saved folder, so only SetupFolders could
  // change it.
  char before[PATH_MAX];
  ASSERT_TRUE(getcwd(before, sizeof before));
  impl_->SetupFolders("Marrowby");
  char after[PATH_MAX];
  ASSERT_TRUE(getcwd(after, sizeof after));
  EXPECT_STREQ(before, after);
  fs::remove_all(base);
}

// The host is registered as 1200 by 900. Showing 800 by 600 inside it gives a scale of 1200/800 =
// 900/600 = 1.5. The full-screen request is not honoured while embedded.
TEST_F(FacadeTest, EmbeddedDisplayModeScalesToTheHostAndKeepsTheRoot) {
  const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5b000001));
  winshim::testing::AddForeignWindow(host, {"HostPage", {0, 0, 1200, 900}, {0, 0}, nullptr});
  Build("--multiple");
  impl_->mExternalWindowParent = host;
  impl_->mEmbedded = true;
  (*platform_)->CreateMainWindow();
  EXPECT_EQ(GetParent(impl_->mWindow), host);
  (*platform_)->SetDisplayMode(800, 600, true);
  float scale = 0;
  EXPECT_TRUE(impl_->GetScale(&scale));
  EXPECT_FLOAT_EQ(scale, 1.5f);
  EXPECT_FALSE((*platform_)->IsFullScreen());
  TWindowManager* wm = (*platform_)->GetWindowManager();
  TWindow* root = wm->GetRootWindow();
  ASSERT_TRUE(root);
  EXPECT_STREQ(root->GetClassName(), "TScreen");
  EXPECT_EQ(root->GetWidth(), 800);
  (*platform_)->SetDisplayMode(1024, 768, false);
  EXPECT_EQ(wm->GetRootWindow(), root) << "the root window is made once";
  EXPECT_EQ(root->GetWidth(), 800);
  EXPECT_EQ(root->GetHeight(), 600);
  // The platform is destroyed before the host entry is removed, because the main window is the
  // host's child.
  platform_.reset();
  winshim::testing::RemoveForeignWindow(host);
}

// "-url=" fills downloadurl and "--stringtest" sets stringtest to "1". The start-up also fills
// memorymax, gamename and computerid.
TEST_F(FacadeTest, StartUpSettingsAndDownloadLink) {
  Build("--multiple -url=http://example.org/get -msn --stringtest");
  EXPECT_EQ(GetConfig("downloadurl"), str("http://example.org/get"));
  EXPECT_EQ(GetConfig("stringtest"), str("1"));
  EXPECT_EQ(GetConfig("memorymax"), str("100000000"));
  EXPECT_EQ(GetConfig("gamename"), (*platform_)->GetProductName());
  EXPECT_FALSE(GetConfig("computerid").IsEmpty());
  EXPECT_EQ((*platform_)->GetMouseMode(), 0);
}

TEST_F(FacadeTest, SoundThatCannotStartKeepsItsManager) {
  // With no audio device InitSound fails, yet the manager object stays. The device is set back to
  // Default so later tests get sound.
  winshim::testing::SetAudioDevice(winshim::testing::AudioDevice::None);
  Build("--multiple");
  EXPECT_FALSE((*platform_)->InitSound());
  EXPECT_NE((*platform_)->GetSoundManager(), nullptr);
  platform_.reset();
  winshim::testing::SetAudioDevice(winshim::testing::AudioDevice::Default);
}

// ---- Game-state store ----

class Appender : public TGameStateHandler {
 public:
  // "takes" decides whether the handler claims the key "shared". FilterState appends the suffix
  // and keeps the result in out_, so the returned pointer lives until the next call.
  // QueryJumpToMenu answers true while the counter it points to is above zero, taking one off each
  // time.
  Appender(const char* suffix, bool takes, int* pendingMenu) : suffix_(suffix), takes_(takes), menu_(pendingMenu) {}
  bool OnSetState(const char* key, const char*) override { return takes_ && std::string(key) == "shared"; }
  const char* FilterState(const char*, const char* value) override {
    out_ = std::string(value) + suffix_;
    return out_.c_str();
  }
  bool QueryJumpToMenu() override {
    if (!menu_ || *menu_ == 0) return false;
    --*menu_;
    return true;
  }

 private:
  const char* suffix_;
  bool takes_;
  int* menu_;
  std::string out_;
};

TEST_F(FacadeTest, GameStateCountsFiltersAndAsksHandlersInOrder) {
  Build("--multiple");
  TGameState* state = TGameState::Get();
  ASSERT_TRUE(state);
  // A "++" key counts calls and ignores the given value: three calls read back as "3". A key never
  // set reads back as an empty string.
  for (int i = 0; i < 3; ++i) state->SetState("++hits", "10");
  EXPECT_EQ(state->GetState("hits"), str("3")) << "the given value is ignored";
  EXPECT_EQ(state->GetState("never"), str());

  int menuA = 1, menuB = 1;
  TGameState::AddHandler(new Appender("a", false, &menuA));
  TGameState::AddHandler(new Appender("b", true, &menuB));
  // Filters run in the order the handlers were added: "" becomes "a", then "ab". The first handler
  // answers the menu question once, then the second does, and after that the answer is false.
  EXPECT_EQ(state->GetState("unset"), str("ab"));
  EXPECT_TRUE(state->QueryJumpToMenu());
  EXPECT_TRUE(state->QueryJumpToMenu());
  EXPECT_FALSE(state->QueryJumpToMenu());
  EXPECT_FALSE(state->QueryWait());
}

}  // namespace

namespace {

// The opener runs apart from the test, so the record is polled up to 250 times at 20 ms, about
// five seconds. Only a line ending in a newline counts as written, and an empty string means it
// never came.
std::string ReadWhenThere(const std::string& path) {
  for (int i = 0; i < 250; ++i) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!text.empty() && text.back() == '\n') return text;
    usleep(20000);
  }
  return std::string();
}

TEST_F(FacadeTest, OpenBrowserHandsOnlyWebLinksToTheDesktopOpenerAsOneArgument) {
  const fs::path dir = fs::temp_directory_path() / ("apptest-open-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::string record = (dir / "opened.txt").string();
  const std::string opener = (dir / "opener.sh").string();
  {
    std::ofstream out(opener);
    // The script appends the argument count and the first argument, so any splitting or dropping
    // of the link shows in the record.
    out << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << record << "'\n";
  }
  // owner_all makes the script executable for the shim to run.
  fs::permissions(opener, fs::perms::owner_all);
  setenv("WINSHIM_URL_OPENER", opener.c_str(), 1);
  // Embedded, with a browser named on the command line: the name is not used.
  const HWND host = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x5b000002));
  winshim::testing::AddForeignWindow(host, {"HostPage", {0, 0, 640, 480}, {0, 0}, nullptr});
  Build("--multiple -host=/bin/touch");
  impl_->mExternalWindowParent = host;
  impl_->mEmbedded = true;
  (*platform_)->CreateMainWindow();
  (*platform_)->OpenBrowser("file:///etc/passwd");
  (*platform_)->OpenBrowser("/usr/bin/xterm");
  (*platform_)->OpenBrowser("https://example.org/a b;$(id)");
  // Only the https link reaches the opener, as one argument whose blank, ";" and "$(id)" arrive
  // unchanged. The file link and the plain path add no line.
  EXPECT_EQ(ReadWhenThere(record), "1|https://example.org/a b;$(id)\n");
  platform_.reset();
  winshim::testing::RemoveForeignWindow(host);
  unsetenv("WINSHIM_URL_OPENER");
  fs::remove_all(dir);
}

// The assets folder is the one beside the test program. The check wants the name to end in
// ".qvmod" and the real location of the file to lie in that folder.
TEST(ModuleLocation, OnlyFilesInTheProgramsAssetsFolderEndingInQvmod) {
  const fs::path dir = fs::temp_directory_path() / ("apptest-mod-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path outside = dir / "elsewhere.qvmod";
  std::ofstream(outside) << "x";
  EXPECT_FALSE(IsModuleLocation(outside.string().c_str())) << "a module outside the assets folder";
  EXPECT_FALSE(IsModuleLocation(""));
  char self[PATH_MAX] = {};
  // readlink does not terminate its result. The zeroed buffer, with one byte kept back, supplies
  // the terminator.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const std::string assets = std::string(self).substr(0, std::string(self).find_last_of('/') + 1) + "assets/";
  // The recorder module must already sit in the assets folder beside the test program.
  EXPECT_TRUE(IsModuleLocation((assets + "recorder.qvmod").c_str()));
  const fs::path bak = fs::path(assets) / "copy.qvmod.bak";
  fs::copy_file(assets + "recorder.qvmod", bak, fs::copy_options::overwrite_existing);
  EXPECT_FALSE(IsModuleLocation(bak.string().c_str()));
  fs::remove(bak);
  // A link in the assets folder to a library elsewhere resolves to where it really is.
  const fs::path link = fs::path(assets) / "linked.qvmod";
  // Clears a link left by an earlier run, since create_symlink fails when the name already exists.
  fs::remove(link);
  fs::create_symlink(outside, link);
  EXPECT_FALSE(IsModuleLocation(link.string().c_str()));
  fs::remove(link);
  fs::remove_all(dir);
}

}  // namespace
