// The program on the headless backend opens its window, presents frames and saves one as PNG.
#include <gtest/gtest.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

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

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&image, out.c_str())) << image.message;
  EXPECT_EQ(image.width, 800u);
  EXPECT_EQ(image.height, 600u);
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> px(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr));
  const size_t centre = (300u * 800u + 400u) * 3u;
  EXPECT_EQ(px[centre] | px[centre + 1] | px[centre + 2], 0) << "a cleared screen";
}
