// Image windows ("Bitmap"): sizing from the texture, covering, drawing.
#include "WidgetFixture.h"
#include "ui/TImage.h"

namespace uitest {
namespace {

class ImageTest : public WidgetTest {};

// The texture is 101 x 51; at scale 0.5 that is 50.5 x 25.5, and each half rounds up to 51 x 26;
// rotate then swaps the sides to 26 x 51.
TEST_F(ImageTest, SizeFollowsTheScaledTextureWithHalvesRoundedUp) {
  Png("wide.png", 101, 51, 0xFF808080u);
  const struct {
    const char* extra;
    int w, h;
  } cases[] = {{"", 101, 51}, {", scale = 0.5", 51, 26}, {", scale = 0.5, rotate = true", 26, 51}};
  for (const auto& c : cases) {
    // Each case appends its extra fields to the same table text, so only scale and rotate differ
    // between the three windows.
    auto* image = Make<TImage>("Bitmap", "{image = " + Name("wide.png") + c.extra + "}");
    EXPECT_EQ(image->GetWidth(), c.w) << c.extra;
    EXPECT_EQ(image->GetHeight(), c.h) << c.extra;
  }
  // No x or y is given, so the rect starts at the origin and only its sides change when the window
  // is turned later.
  auto* image = Make<TImage>("Bitmap", "{image = " + Name("wide.png") + ", scale = 0.5}");
  image->SetRotate(true);
  EXPECT_EQ(image->GetRect(), TRect(0, 0, 26, 51)) << "turning later swaps the sides too";
}

TEST_F(ImageTest, AMissingImageKeepsTheTableSizeAndDrawsNothing) {
  auto* image = Make<TImage>("Bitmap", "{image = " + Name("none.png") + ", x = 5, y = 6, w = 30, h = 20}");
  // A missing texture keeps the table's place and size: x 5 plus w 30 gives right 35, and y 6 plus
  // h 20 gives bottom 26.
  EXPECT_EQ(image->GetRect(), TRect(5, 6, 35, 26));
  EXPECT_EQ(image->GetTexture(), nullptr);
}

TEST_F(ImageTest, OnlyAnImageWithoutAlphaCoversTheDialogBehindIt) {
  Png("full.png", 800, 600, 0xFF102030u);
  // The image is as large as the 800 x 600 screen, so an opaque one marks both itself and the
  // dialog it sits in as covering; deleting it takes the dialog's flag away again.
  auto* plain = Make<TImage>("Bitmap", "{image = " + Name("full.png") + "}", dialog_);
  EXPECT_TRUE(plain->HasFlag(kWindowCovering));
  EXPECT_TRUE(dialog_->HasFlag(kWindowCovering)) << "a full-size opaque image hides the modals below";
  delete plain;
  EXPECT_FALSE(dialog_->HasFlag(kWindowCovering));
  auto* seeThrough = Make<TImage>("Bitmap", "{image = " + Name("full.png") + ", alpha = true}", dialog_);
  EXPECT_FALSE(seeThrough->HasFlag(kWindowCovering));
  EXPECT_FALSE(dialog_->HasFlag(kWindowCovering)) << "modal windows below stay drawn";
}

TEST_F(ImageTest, DrawsFlippedAndTurned) {
  // Left half red, right half blue; 20 x 10.
  std::vector<uint32_t> px(200);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 20; ++x) px[size_t(y * 20 + x)] = x < 10 ? 0xFFFF0000u : 0xFF0000FFu;
  PngPixels("halves.png", 20, 10, px);
  auto* plain = Make<TImage>("Bitmap", "{image = " + Name("halves.png") + ", x = 100, y = 100}");
  auto* flipped = Make<TImage>("Bitmap", "{image = " + Name("halves.png") + ", x = 200, y = 100, hflip = true}");
  auto* turned = Make<TImage>("Bitmap", "{image = " + Name("halves.png") + ", x = 300, y = 100, rotate = true}");
  // A quarter turn makes the 20 x 10 image 10 wide and 20 tall at its place, so the rect runs to
  // 310 and 120.
  ASSERT_EQ(turned->GetRect(), TRect(300, 100, 310, 120));
  (void)plain;
  (void)flipped;
  DrawFrame();
  // Pixel compares without the alpha byte; x 102 lies in the left half (100 to 109) of the plain
  // image and x 117 in its right half.
  EXPECT_EQ(Pixel(102, 105), 0xFF0000u);
  EXPECT_EQ(Pixel(117, 105), 0x0000FFu);
  // hflip mirrors the image, so the same offsets from x 200 read the two halves the other way
  // round.
  EXPECT_EQ(Pixel(202, 105), 0x0000FFu) << "hflip";
  EXPECT_EQ(Pixel(217, 105), 0xFF0000u) << "hflip";
  // A quarter turn clockwise: the image's left half ends on top.
  EXPECT_EQ(Pixel(305, 103), 0xFF0000u) << "rotate";
  // y 117 lies in the lower half of the turned image, which runs from 100 to 120.
  EXPECT_EQ(Pixel(305, 117), 0x0000FFu) << "rotate";
  EXPECT_EQ(Pixel(50, 50), 0u) << "nothing outside the images";
}

}  // namespace
}  // namespace uitest
