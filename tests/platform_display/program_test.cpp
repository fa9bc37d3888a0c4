// The program on the headless backend opens its window, presents frames and saves one as PNG,
// which is compared with the stored golden frame.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/golden.h"

extern char** environ;

TEST(Program, PresentsFramesAndSavesOneAsPng) {
  const std::string out = std::string(QV_RENDER_TMP) + "/frame.png";
  unlink(out.c_str());
  const std::string arg = "--saveframe=" + out;
  const char* argv[] = {QV_PROGRAM, arg.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, QV_PROGRAM, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  golden::Image frame;
  std::string error;
  ASSERT_TRUE(golden::ReadPng(out, &frame, &error)) << error;
  ASSERT_EQ(frame.width, 800);
  ASSERT_EQ(frame.height, 600);
  golden::Options options;
  options.outputFolder = QV_RENDER_TMP;
  EXPECT_TRUE(golden::MatchesGolden(frame, std::string(QV_FIXTURES) + "/golden/program_first_frame.png", options));

  // The program puts the pointer over the middle of the window: the cursor shows there, light
  // pixels on the black screen, and nowhere else.
  auto lightPixels = [&](int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) n += frame.At(x, y)[0] > 160 && frame.At(x, y)[1] > 160;
    return n;
  };
  EXPECT_GE(lightPixels(396, 296, 420, 324), 20) << "the cursor is at the pointer";
  EXPECT_EQ(lightPixels(0, 0, 800, 600), lightPixels(396, 296, 420, 324)) << "and nowhere else";
}
