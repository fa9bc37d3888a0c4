// Sliders: axis choice, value clamping, thumb dragging and its messages, rail geometry.
#include "WidgetFixture.h"
#include "gfx/TTexture.h"
#include "ui/TImage.h"
#include "ui/TSlider.h"

namespace uitest {
namespace {

class SliderTest : public WidgetTest {
 protected:
  // Writes four solid-colour images: thumb and roll are both 20 x 20 but coloured differently, so
  // a pixel or texture check can tell which one the thumb shows; cap and mid are only used as rail
  // segments.
  void SetUp() override {
    WidgetTest::SetUp();
    Png("thumb.png", 20, 20, 0xFF00FF00u);
    Png("roll.png", 20, 20, 0xFFFF0000u);
    Png("cap.png", 16, 10, 0xFF808080u);
    Png("mid.png", 16, 4, 0xFF404040u);
  }
  // Builds a slider named 's' at (100, 100) with a normal and a rollover thumb image; extra is
  // pasted inside the description table, so it must begin with a comma.
  TSlider* MakeSlider(const std::string& extra) {
    return Make<TSlider>("Slider", "{name = 's', x = 100, y = 100, sliderimage = " + Name("thumb.png") +
                                       ", sliderrollimage = " + Name("roll.png") + extra + "}");
  }
};

TEST_F(SliderTest, TheAxisFollowsHsliderElseTheLongerSide) {
  const struct {
    const char* desc;
    bool horizontal;
  } cases[] = {
      {", w = 200, h = 20", true},
      {", w = 20, h = 200", false},
      {", w = 200, h = 20, hslider = 0", false},
      {", w = 20, h = 200, hslider = 1", true},
      {", w = 20, h = 20", false},
  };
  // Each row's description is also the failure message, so a wrong axis names its own case; the
  // square 20 x 20 row shows that a tie falls to vertical.
  for (const auto& c : cases) EXPECT_EQ(MakeSlider(c.desc)->IsHorizontal(), c.horizontal) << c.desc;
}

TEST_F(SliderTest, AnInitialValueIsClampedSilently) {
  TSlider* s = MakeSlider(", w = 200, h = 20, value = 1.5");
  EXPECT_EQ(s->GetValue(), 1.0f);
  // The thumb rect is local to the slider: 200 wide minus the 20-wide thumb puts it at 180 when
  // the value is 1.
  EXPECT_EQ(s->GetThumb()->GetRect(), TRect(180, 0, 200, 20)) << "the thumb at the far end";
  EXPECT_TRUE(messages_.empty());
}

TEST_F(SliderTest, DraggingReportsEveryMoveAndTheRelease) {
  TSlider* s = MakeSlider(", w = 200, h = 20");
  TImage* thumb = s->GetThumb();
  // Screen x 105 is 5 px into the slider, which is on the thumb while the value is 0, so the press
  // starts a drag.
  Down(105, 110);
  EXPECT_TRUE(wm_->IsTracked(s));
  Move(150, 110);
  // The thumb has 200 - 20 = 180 px of travel; moving 45 px (105 to 150) gives 45 / 180 = 0.25.
  EXPECT_FLOAT_EQ(s->GetValue(), 0.25f);
  EXPECT_EQ(thumb->GetRect().left, 45);
  Move(500, 110);
  EXPECT_EQ(s->GetValue(), 1.0f) << "past the end clamps";
  EXPECT_NE(thumb->GetTexture(), nullptr);
  const auto rollover = thumb->GetTexture();
  Up(500, 300);
  EXPECT_FALSE(wm_->IsTracked(s)) << "released outside the slider";
  EXPECT_NE(thumb->GetTexture(), rollover) << "the normal thumb again";
  // Each of the two moves posts one message and the release posts another.
  EXPECT_EQ(messages_, (std::vector<std::string>{"9 s", "9 s", "10 s"}));
}

TEST_F(SliderTest, PressingTheRailOnlyAsksForAPage) {
  TSlider* s = MakeSlider(", w = 200, h = 20, value = 0.5");
  // With the value at 0.5 the thumb spans screen x 190..210; a press at 105 lies before it and a
  // press at 295 after it, giving the two distinct messages below.
  Down(105, 110);
  Up(105, 110);
  Down(295, 110);
  Up(295, 110);
  EXPECT_EQ(s->GetValue(), 0.5f);
  EXPECT_EQ(messages_, (std::vector<std::string>{"11 s", "12 s"}));
}

TEST_F(SliderTest, RailSegmentsStackAlongTheAxis) {
  TSlider* s = MakeSlider(", w = 20, h = 100, railtop = " + Name("cap.png") + ", railmid = " + Name("mid.png") +
                          ", railbot = " + Name("cap.png"));
  // The rect is only 20 wide although the rail images are 16 wide, because the width comes from
  // the thumb.
  ASSERT_EQ(s->GetRect(), TRect(100, 100, 120, 200)) << "as thick as the thumb, wider than the rails";
  TLitVertex v[6];
  auto top = TTexture::Get(("::" + (dir_ / "cap.png").string()).c_str(), 0);
  auto mid = TTexture::Get(("::" + (dir_ / "mid.png").string()).c_str(), 0);
  // The return value is the length the segment takes along the axis: 10 for the cap, and 90 - 10 =
  // 80 for the stretched middle.
  EXPECT_EQ(s->BuildRailQuad(top, 0, false, v), 10);
  EXPECT_EQ(s->BuildRailQuad(mid, 10, true, v), 80) << "the middle stretches between the caps";
  // A 16-wide rail centred in 20 starts at (20 - 16) / 2 = 2 and ends at 18.
  EXPECT_EQ(v[0].x, 2.0f);
  EXPECT_EQ(v[0].y, 10.0f);
  EXPECT_EQ(v[4].x, 18.0f);
  EXPECT_EQ(v[4].y, 90.0f);
  EXPECT_EQ(s->BuildRailQuad(nullptr, 90, false, v), 0);
  // Drawn: the rails show above and below the thumb at the top.
  DrawFrame();
  // Screen points: the slider covers x 100..120, y 100..200, and the rail covers x 102..118, so x
  // 101 falls in the 2 px gap.
  EXPECT_EQ(Pixel(110, 150), 0x404040u) << "middle rail";
  EXPECT_EQ(Pixel(110, 195), 0x808080u) << "bottom rail";
  EXPECT_EQ(Pixel(110, 105), 0x00FF00u) << "the thumb covers the top";
  EXPECT_EQ(Pixel(101, 150), 0u) << "beside the rail";
}

}  // namespace
}  // namespace uitest
