// The golden-image comparison itself: tolerance per channel, the failure report and its images.
#include "support/golden.h"

#include <unistd.h>

#include <filesystem>

namespace {

namespace fs = std::filesystem;

// A w x h image of one colour, made opaque by FromArgb.
golden::Image Filled(int w, int h, uint32_t argb) {
  std::vector<uint32_t> px(static_cast<size_t>(w) * h, argb);
  return golden::FromArgb(w, h, px.data());
}

class GoldenTest : public ::testing::Test {
 protected:
  // A folder per process holds the golden and output files; the tolerance is 3 and the golden
  // image is 8 x 6 of 0xFF204060.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("qv-golden-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    options_.outputFolder = dir_.string();
    options_.tolerance = 3;
    golden_ = (dir_ / "frame.png").string();
    ASSERT_TRUE(golden::WritePng(golden_, Filled(8, 6, 0xFF204060u)));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  std::string golden_;
  golden::Options options_;
};

TEST_F(GoldenTest, ChannelsWithinTheToleranceMatch) {
  // Each channel is off by exactly 3, equal to the tolerance, so the frame matches and no diff
  // file appears.
  EXPECT_TRUE(golden::MatchesGolden(Filled(8, 6, 0xFF234363u), golden_, options_));
  EXPECT_FALSE(fs::exists(dir_ / "frame.diff.png"));
}

TEST_F(GoldenTest, OnePixelBeyondItFailsWithADiffImage) {
  golden::Image actual = Filled(8, 6, 0xFF204060u);
  // Green 0x45 against 0x40 differs by 5, more than 3, so the frame must fail; once maxBadPixels
  // is 1 it must pass.
  actual.At(5, 2)[1] = 0x45;  // green off by 5
  const ::testing::AssertionResult result = golden::MatchesGolden(actual, golden_, options_);
  ASSERT_FALSE(result);
  EXPECT_NE(std::string(result.message()).find("1 pixels differ"), std::string::npos) << result.message();
  EXPECT_NE(std::string(result.message()).find("5,2"), std::string::npos) << result.message();
  golden::Image diff, saved;
  ASSERT_TRUE(golden::ReadPng((dir_ / "frame.diff.png").string(), &diff));
  ASSERT_TRUE(golden::ReadPng((dir_ / "frame.actual.png").string(), &saved));
  EXPECT_EQ(saved.rgba, actual.rgba);
  EXPECT_EQ(diff.At(5, 2)[0], 0xFF);
  EXPECT_EQ(diff.At(5, 2)[1], 0x00);
  EXPECT_EQ(diff.At(0, 0)[0], diff.At(0, 0)[1]) << "the rest is grey";
  options_.maxBadPixels = 1;
  EXPECT_TRUE(golden::MatchesGolden(actual, golden_, options_));
}

TEST_F(GoldenTest, OtherSizeOrMissingGoldenFails) {
  // A frame one row short fails on size, and a missing golden file fails but leaves
  // "none.actual.png" behind.
  EXPECT_FALSE(golden::MatchesGolden(Filled(8, 5, 0xFF204060u), golden_, options_));
  EXPECT_FALSE(golden::MatchesGolden(Filled(8, 6, 0xFF204060u), (dir_ / "none.png").string(), options_));
  EXPECT_TRUE(fs::exists(dir_ / "none.actual.png"));
}

}  // namespace
