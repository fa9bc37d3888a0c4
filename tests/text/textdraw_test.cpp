// Text drawing on the real stack (software device, headless window, the platform's rasteriser and
// font cache) into memory textures, with the synthetic fonts of textfonts.h. At size 20 a glyph
// 'a' is a box 10 pixels wide from row 3 to the baseline at 15 (a quarter of row 15 is lit),
// starting 1.5 pixels right of the line; at size 80 everything is four times larger.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ScreenFixture.h"
#include "app/TPlatformImpl.h"
#include "display/TDXContext.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "files/TFile.h"
#include "gfx/TTexture.h"
#include "text/TFontCache.h"
#include "text/TQvMiniVecDraw.h"
#include "support/backbuffer.h"
#include "support/texturepixels.h"
#include "text/TTextLayout.h"
#include "textfonts.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using testsupport::TexturePixels;

using textfonts::kFace;

struct Rgba {
  int r, g, b, a;
};
Rgba Split(uint32_t argb) {
  return {int(argb >> 16 & 255), int(argb >> 8 & 255), int(argb & 255), int(argb >> 24)};
}

class TextDrawTest : public texttest::ScreenFixture {
 protected:
  void SetUp() override {
    RegisterMemoryFile(kFace, textfonts::FaceFont().data(), int(textfonts::FaceFont().size()));
    RegisterMemoryFile(TFontCache::kDefaultFile, textfonts::DefaultFont().data(),
                       int(textfonts::DefaultFont().size()));
    ScreenFixture::SetUp();
  }
  void TearDown() override {
    ScreenFixture::TearDown();
    RegisterMemoryFile(kFace, nullptr, 0);
    RegisterMemoryFile(TFontCache::kDefaultFile, nullptr, 0);
  }

  std::unique_ptr<TTextLayout> Lay(const char* text, int size = 20, const TColor& colour = TColor(1, 0, 0, 1)) {
    return std::unique_ptr<TTextLayout>(TTextLayout::Create(text, 400, 400, 0, kFace, size, colour));
  }
  // Opaque black: blending keeps the target's alpha, so ink shows in the colour channels.
  static std::shared_ptr<TTexture> Canvas(int w, int h, uint32_t fill = 0xFF000000u) {
    std::vector<uint32_t> px(size_t(w) * size_t(h), fill);
    return TTexture::CreateFromPixels(w, h, px.data(), true);
  }
  static Rgba At(const std::shared_ptr<TTexture>& t, int x, int y) {
    return Split(TexturePixels(t)[size_t(y) * size_t(t->GetWidth()) + size_t(x)]);
  }
  // Rows and columns holding any colour: left, top, right, bottom inclusive; -1s when empty.
  static std::vector<int> InkBox(const std::shared_ptr<TTexture>& t) {
    const std::vector<uint32_t> px = TexturePixels(t);
    const int w = t->GetWidth();
    std::vector<int> box{-1, -1, -1, -1};
    for (size_t i = 0; i < px.size(); ++i) {
      if ((px[i] & 0xFFFFFFu) == 0) continue;
      const int x = int(i % size_t(w)), y = int(i / size_t(w));
      if (box[0] < 0) box = {x, y, x, y};
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    }
    return box;
  }
  std::shared_ptr<TTexture> Drawn(TTextLayout& l, int w, int h, int available = -1, float x = 0, float y = 0) {
    auto t = Canvas(w, h);
    l.Draw(x, y, available, 1.0f, 0, 1.0f, t);
    return t;
  }

  // The back buffer's pixels (x, y from the top left, w x h), after a frame.
  static std::vector<uint32_t> BackBuffer(int w, int h) { return golden::SurfaceWords(golden::BackBuffer(), 0, 0, w, h); }
  // Columns and rows with a red channel: left, top, right, bottom inclusive.
  static std::vector<int> RedBox(const std::vector<uint32_t>& px, int w) {
    std::vector<int> box{-1, -1, -1, -1};
    for (size_t i = 0; i < px.size(); ++i) {
      if (Split(px[i]).r == 0) continue;
      const int x = int(i % size_t(w)), y = int(i / size_t(w));
      if (box[0] < 0) box = {x, y, x, y};
      box = {std::min(box[0], x), std::min(box[1], y), std::max(box[2], x), std::max(box[3], y)};
    }
    return box;
  }
};

TEST_F(TextDrawTest, GlyphBoxWhereLayoutPutsIt) {
  auto l = Lay("a");
  auto t = Drawn(*l, 32, 32);
  EXPECT_EQ(InkBox(t), (std::vector<int>{1, 3, 11, 15}));
  EXPECT_EQ(At(t, 6, 9).r, 255);
  EXPECT_NEAR(At(t, 1, 9).r, 128, 2) << "half a pixel of coverage at 1.5";
}

TEST_F(TextDrawTest, BoldIsFillOverStrokeOfSameColour) {
  auto plain = Drawn(*Lay("a", 80), 64, 80);
  auto bold = Drawn(*Lay("<b>a</b>", 80), 64, 80);
  // At 80 the glyph spans 1.5 .. 41.5; the bold stroke (80 x 0.0125 = 1 pixel) reaches 42.5.
  EXPECT_EQ(At(plain, 42, 40).r, 0);
  const Rgba stroke = At(bold, 42, 40);
  EXPECT_GT(stroke.r, 64);
  EXPECT_EQ(stroke.g, 0);
  EXPECT_EQ(stroke.b, 0);
  EXPECT_EQ(At(bold, 20, 40).r, 255);
}

TEST_F(TextDrawTest, OutlinedBoldShowsOutlineOutsideBoldStroke) {
  // The line moves right by the outline size (3): the glyph spans 4.5 .. 44.5, the bold stroke
  // reaches 45.5 and the outline (3 + 1) 48.5.
  auto t = Drawn(*Lay("<outline size='3' color='#00FF00'><b>a</b></outline>", 80), 64, 80);
  const Rgba fill = At(t, 20, 40), inner = At(t, 44, 40), outer = At(t, 47, 40), beyond = At(t, 49, 40);
  EXPECT_EQ(fill.r, 255);
  EXPECT_EQ(fill.g, 0);
  EXPECT_EQ(inner.g, 0) << "fill and bold stroke in the text colour";
  EXPECT_GT(inner.r, 128);
  EXPECT_EQ(outer.g, 255) << "the outline outside the bold stroke";
  EXPECT_EQ(outer.r, 0);
  EXPECT_EQ(beyond.g + beyond.r, 0);
  const Rgba seam = At(t, 45, 40);
  EXPECT_GT(seam.r, 0);
  EXPECT_GT(seam.g, 0);
}

TEST_F(TextDrawTest, HoveredLinkColours) {
  // 'a' links with its own colour, 'b' without one: hovered, it keeps the font colour.
  auto l = Lay("<a id='L' color='#00FF00'>a</a><a id='M'>b</a>");
  auto idle = Drawn(*l, 32, 32);
  EXPECT_EQ(At(idle, 6, 9).r, 255);
  EXPECT_EQ(At(idle, 6, 9).g, 0);
  l->hoverLink = "L";
  auto hovered = Drawn(*l, 32, 32);
  EXPECT_EQ(At(hovered, 6, 9).g, 255);
  EXPECT_EQ(At(hovered, 6, 9).r, 0);
  EXPECT_EQ(At(hovered, 16, 9).r, 255);
  l->hoverLink = "M";
  auto other = Drawn(*l, 32, 32);
  EXPECT_EQ(At(other, 6, 9).r, 255);
  EXPECT_EQ(At(other, 16, 9).r, 255);
  EXPECT_EQ(At(other, 16, 9).g, 0);
}

TEST_F(TextDrawTest, VisibilityCutSkipsLinesBelowAvailableHeight) {
  auto l = Lay("a\nbb");
  EXPECT_EQ(InkBox(Drawn(*l, 32, 64, 20)), (std::vector<int>{1, 3, 11, 15}));
  EXPECT_EQ(InkBox(Drawn(*l, 32, 64, 40)), (std::vector<int>{1, 3, 21, 35}));
  EXPECT_EQ(InkBox(Drawn(*l, 32, 64, -1)), (std::vector<int>{1, 3, 21, 35}));
}

TEST_F(TextDrawTest, SmoothScrollDrawsSecondLineFirstHalfAFontSizeUp) {
  auto l = Lay("a\nbb");
  l->SetScroll(1.5f);
  // "bb" as a first line at y 20 - 10: rows 13 .. 24.
  EXPECT_EQ(InkBox(Drawn(*l, 32, 64, -1, 0, 20)), (std::vector<int>{1, 13, 21, 25}));
}

TEST_F(TextDrawTest, CaretAndUnderline) {
  // The caret follows 'a': 3 quarter pixels wide at 11.5, from the ascent (row 3) to the descent
  // (row 19), so below the baseline only it shows.
  auto caret = Drawn(*Lay("a<cursor>"), 32, 32);
  EXPECT_EQ(InkBox(caret), (std::vector<int>{1, 3, 12, 19}));
  EXPECT_GT(At(caret, 11, 17).r, 0);
  EXPECT_EQ(At(caret, 10, 17).r, 0);
  // The underline runs under "ab" from 2 to 2.75 pixels below the baseline: row 17.
  auto under = Drawn(*Lay("<u>ab</u>"), 32, 32);
  EXPECT_EQ(InkBox(under), (std::vector<int>{1, 3, 21, 17}));
  EXPECT_GT(At(under, 10, 17).r, 0);
  EXPECT_EQ(At(under, 10, 16).r, 0);
}

TEST_F(TextDrawTest, CopyModeReplacesTargetPixels) {
  auto l = Lay("a", 20, TColor(1, 0, 0, 0.5f));
  auto blended = Canvas(32, 32, 0xFF0000FFu);
  l->Draw(0, 0, -1, 1.0f, 0, 1.0f, blended);
  EXPECT_EQ(At(blended, 6, 9).a, 255);
  EXPECT_GT(At(blended, 6, 9).b, 100);
  l->SetCopyMode();
  auto copied = Canvas(32, 32, 0xFF0000FFu);
  l->Draw(0, 0, -1, 1.0f, 0, 1.0f, copied);
  const Rgba p = At(copied, 6, 9);
  EXPECT_NEAR(p.a, 128, 1);
  EXPECT_EQ(p.r, 255);
  EXPECT_EQ(p.b, 0);
}

TEST_F(TextDrawTest, NegativeScaleDrawsNothing) {
  auto l = Lay("a");
  auto t = Canvas(32, 32);
  l->Draw(0, 0, -1, -1.0f, 0, 1.0f, t);
  EXPECT_EQ(InkBox(t), (std::vector<int>{-1, -1, -1, -1}));
}

// On the screen an embedded display scale multiplies every size and the origin.
TEST_F(TextDrawTest, EmbeddedDisplayScale) {
  auto l = Lay("a");
  auto frame = [&]() {
    EXPECT_TRUE(renderer_->BeginDraw(false));
    EXPECT_TRUE(renderer_->Begin2d());
    renderer_->FillRect(TRect(0, 0, 64, 64), TColor(0, 0, 0, 0), nullptr);
    l->Draw(10, 10, -1, 1.0f, 0, 1.0f, nullptr);
    renderer_->End2d();
    renderer_->EndDraw(false);
    return RedBox(BackBuffer(64, 64), 64);
  };
  EXPECT_EQ(frame(), (std::vector<int>{11, 13, 21, 25}));
  impl_->mEmbedded = true;
  impl_->mScale = 1.5f;
  // Origin 15; the glyph from 1.5 x 1.5 to 11.5 x 1.5, rows 15 + 3 x 1.5 to 15 + 15 x 1.5.
  EXPECT_EQ(frame(), (std::vector<int>{17, 19, 32, 37}));
}

// A frame with the debug overlay on shows its red text over the black box.
TEST_F(TextDrawTest, DebugOverlayShowsText) {
  RegisterMemoryFile(TFontCache::kDefaultFile, nullptr, 0);
  renderer_->ToggleDebugOverlay();
  ASSERT_TRUE(renderer_->BeginDraw(false));
  renderer_->EndDraw(false);
  int red = 0, other = 0;
  for (uint32_t v : BackBuffer(300, 64)) {
    const Rgba p = Split(v);
    if (p.r > 128 && p.g < 32 && p.b < 32) ++red;
    else if (p.g > 32 || p.b > 32) ++other;
  }
  EXPECT_GT(red, 300) << "four lines of 16-pixel text";
  EXPECT_EQ(other, 0) << "only red text on black";
}

}  // namespace
