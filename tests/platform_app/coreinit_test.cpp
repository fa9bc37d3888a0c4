// The engine core's start-up in the facade's constructor, against files in a private program
// folder and private data folders: the settings file, the first-peek switch and the order in which
// the string tables override each other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/TPlatform.h"
#include "ui/TWindowManager.h"
#include "ui/TWindowScript.h"
#include "base/ConfigMap.h"
#include "files/TStringTable.h"
#include "files/paths.h"
#include "files/scan.h"
#include "winshim/testing.h"

namespace {

namespace fs = std::filesystem;

// One spreadsheet-XML row, with the label in the first cell and the translated text in the second.
std::string Row(const std::string& label, const std::string& text) {
  return "<Row><Cell><Data ss:Type=\"String\">" + label + "</Data></Cell><Cell><Data ss:Type=\"String\">" + text +
         "</Data></Cell></Row>\n";
}

// Wraps rows in a workbook whose only worksheet is named "Strings", the form the string-table
// files take here.
std::string Sheet(const std::string& rows) {
  return "<?xml version=\"1.0\"?>\n<Workbook><Worksheet ss:Name=\"Strings\"><Table>\n" + rows +
         "</Table></Worksheet></Workbook>\n";
}

// Each test gets a fresh tree under the temp folder: a program folder with its assets, plus user
// and common data folders.
class CoreInitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[PATH_MAX];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    cwd_ = cwd;
    // The process id in the name keeps suites running side by side from sharing a tree. The
    // remove_all below clears what an earlier run with the same id left.
    root_ = fs::temp_directory_path() / ("qv-coreinit-" + std::to_string(getpid()));
    fs::remove_all(root_);
    for (const char* d : {"program/assets", "user", "common"}) fs::create_directories(root_ / d);
    // Points the shim's program folder at the private tree, so the core reads settings.xml and the
    // assets from there.
    winshim::testing::SetProgramFolder((root_ / "program").string());
    ResetConfigForTesting();
    ResetPathsForTesting();
  }
  void TearDown() override {
    // The platform goes first, because its shutdown empties the settings and the path table. The
    // program folder and the working folder are restored only after it.
    platform_.reset();
    winshim::testing::SetProgramFolder(std::string());
    EXPECT_EQ(chdir(cwd_.c_str()), 0);
    // Puts back the global first-peek flag and exclusion list, which FirstPeekTest changes through
    // the start-up.
    gFirstPeek = false;
    LoadExclusionList("-*", true);
    ResetConfigForTesting();
    ResetPathsForTesting();
    fs::remove_all(root_);
  }
  void Put(const std::string& rel, const std::string& text) {
    // Binary mode writes the text byte for byte. The parent folder must already exist, which SetUp
    // ensures.
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  // The engine main's order: the implementation object (whose folders the test chooses), then the
  // facade, whose constructor runs the core's start-up.
  void Start() {
    auto* impl = new TPlatformImpl(nullptr, nullptr, "--multiple", 1, true);
    // The data folders are set before the facade is built, since its constructor hands them to the
    // file layer.
    impl->mUserFolder = (root_ / "user").string().c_str();
    impl->mCommonFolder = (root_ / "common").string().c_str();
    platform_ = std::make_unique<TPlatform>(impl);
    // The start-up may change the working folder, and the relative paths in later checks depend on
    // it.
    ASSERT_EQ(chdir(cwd_.c_str()), 0);
  }
  str Text(const char* label) { return platform_->GetStringTable()->GetString(label); }

  fs::path root_;
  std::string cwd_;
  std::unique_ptr<TPlatform> platform_;
};

// Each direct child of <settings> becomes a setting named after the element, holding its text.
// Attributes and deeper elements do not. texturememorymax keeps its start value of 100000000.
// "version" is overwritten with the platform's version after the file is read.
TEST_F(CoreInitTest, SettingsFileOverridesEarlierValuesAndLaterOnesOverrideIt) {
  Put("program/assets/settings.xml",
      "<?xml version=\"1.0\"?>\n<settings>\n  <memorymax>5</memorymax>\n  <utf8modeinit>x</utf8modeinit>\n"
      "  <locale attr=\"ignored\">en</locale>\n  <deep><inner>1</inner></deep>\n  <version>0.0.0.0</version>\n"
      "</settings>\n");
  Start();
  EXPECT_EQ(GetConfig("memorymax"), str("5")) << "replaces the start value";
  EXPECT_EQ(GetConfig("texturememorymax"), str("100000000"));
  EXPECT_EQ(GetConfig("utf8modeinit"), str("x"));
  EXPECT_EQ(GetConfig("locale"), str("en"));
  EXPECT_FALSE(HasConfig("inner")) << "deeper elements are not settings";
  EXPECT_FALSE(HasConfig("attr"));
  EXPECT_EQ(GetConfig("version"), platform_->GetVersion()) << "set after the file";
}

TEST_F(CoreInitTest, SettingsFileWithoutASettingsElementSetsNothing) {
  // The root element is <other>, so memorymax keeps its start value.
  Put("program/assets/settings.xml", "<?xml version=\"1.0\"?>\n<other><memorymax>5</memorymax></other>\n");
  Start();
  EXPECT_EQ(GetConfig("memorymax"), str("100000000"));
}

struct PeekCase {
  const char* name;
  const char* settings;  // the settings file's children
  bool firstPeek;
};

class FirstPeekTest : public CoreInitTest, public ::testing::WithParamInterface<PeekCase> {};

// The first-peek setting picks the exclusion list the asset scan reads.
TEST_P(FirstPeekTest, SettingChoosesTheExclusionList) {
  const PeekCase& c = GetParam();
  Put("program/assets/settings.xml", std::string("<settings>") + c.settings + "</settings>");
  // Each list names one asset, and the list in use hides that asset from the scan. The file that
  // stays visible therefore shows which list was read.
  Put("program/firstpeek.txt", "peekonly.txt\n");
  Put("program/final.txt", "finalonly.txt\n");
  Put("program/assets/peekonly.txt", "p");
  Put("program/assets/finalonly.txt", "f");
  Start();
  EXPECT_EQ(gFirstPeek, c.firstPeek);
  EXPECT_EQ(FileExists("peekonly.txt"), !c.firstPeek);
  EXPECT_EQ(FileExists("finalonly.txt"), c.firstPeek);
}

// "1", and "2" after a blank, turn first peek on. "0", a word and a missing element leave it off.
// The lambda names each test after its case.
INSTANTIATE_TEST_SUITE_P(Cases, FirstPeekTest,
                         ::testing::Values(PeekCase{"One", "<firstpeek>1</firstpeek>", true},
                                           PeekCase{"BlankThenTwo", "<firstpeek> 2</firstpeek>", true},
                                           PeekCase{"Zero", "<firstpeek>0</firstpeek>", false},
                                           PeekCase{"Yes", "<firstpeek>yes</firstpeek>", false},
                                           PeekCase{"Absent", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The main table is assets/strings.xml. Data-folder files count as tables only if their name
// begins with "string" and ends in ".xml", so mystrings.xml and strings.txt add nothing. Common
// tables override user tables, which override the main one.
TEST_F(CoreInitTest, CommonTablesOverrideUserTablesWhichOverrideTheMainTable) {
  Put("program/assets/strings.xml", Sheet(Row("BOTH", "main") + Row("MAIN_ONLY", "main") + Row("MINE", "main")));
  Put("user/strings_extra.xml", Sheet(Row("BOTH", "user") + Row("USER_ONLY", "user")));
  Put("user/mystrings.xml", Sheet(Row("MINE", "not loaded")));
  Put("user/strings.txt", Sheet(Row("MAIN_ONLY", "not loaded")));
  Put("common/stringsmore.xml", Sheet(Row("BOTH", "common")));
  Start();
  EXPECT_EQ(Text("BOTH"), str("common"));
  EXPECT_EQ(Text("USER_ONLY"), str("user"));
  EXPECT_EQ(Text("MAIN_ONLY"), str("main"));
  EXPECT_EQ(Text("MINE"), str("main")) << "a name not beginning with \"string\" is not a table";
  // Having the main table switches on label translation in the window script.
  EXPECT_TRUE(platform_->GetWindowManager()->GetScript()->GetTranslateLabels());
}

TEST_F(CoreInitTest, WithoutTheMainTableLabelsAreNotTranslated) {
  Put("user/strings_extra.xml", Sheet(Row("USER_ONLY", "user")));
  Start();
  EXPECT_EQ(Text("USER_ONLY"), str("user"));
  EXPECT_FALSE(platform_->GetWindowManager()->GetScript()->GetTranslateLabels());
}

// Destroying the facade empties the whole settings map, the built-in defaults such as gamename and
// encryptionkey included, and the path table as well.
TEST_F(CoreInitTest, ShutdownEmptiesTheSettingsAndThePathTable) {
  Put("program/assets/settings.xml", "<settings><locale>en</locale></settings>");
  Start();
  ASSERT_TRUE(HasConfig("locale"));
  platform_.reset();
  EXPECT_FALSE(HasConfig("locale"));
  EXPECT_FALSE(HasConfig("gamename"));
  EXPECT_FALSE(HasConfig("encryptionkey")) << "the map is empty, its built-in default included";
  EXPECT_TRUE(GetPathTable().empty());
}

}  // namespace
