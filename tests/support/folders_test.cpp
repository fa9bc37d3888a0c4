// A test's own temporary folder: one level below the temporary folder, whatever the test's name.
#include "support/folders.h"

#include <filesystem>

namespace {

namespace fs = std::filesystem;

class TestFolder : public ::testing::TestWithParam<int> {};

TEST_P(TestFolder, IsOneLevelBelowTheTemporaryFolder) {
  const fs::path folder = testsupport::TestTempFolder("qv_folders_");
  EXPECT_EQ(folder.parent_path(), fs::temp_directory_path()) << folder;
  EXPECT_NE(folder.filename().string().find("IsOneLevelBelowTheTemporaryFolder"), std::string::npos) << folder;
}

INSTANTIATE_TEST_SUITE_P(Named, TestFolder, ::testing::Values(1, 2));

}  // namespace
