// Text sprites on the real stack: blank render-target textures, the renderer's fills, the text
// layout with the sample content's font and string table, and the platform's restore list.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "AnimFixture.h"
#include "FilterFixture.h"
#include "anim/BAnimFilter.h"
#include "anim/BFilter.h"
#include "anim/QMTextSprite.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "scripting/TLuaObjectWrapper.h"
#include "ui/TWindowScript.h"
#include "support/workingfolder.h"

namespace {

using filtertest::Pixels;
using filtertest::ReadTexture;

constexpr uint32_t kRed = 0xFFFF0000u, kBlue = 0xFF0000FFu;

// The content stage is the program folder: fonts/arial.mvec and strings.xml come from it.
class TextSpriteTest : public animtest::AnimTest {
 protected:
  testsupport::ScopedWorkingFolder folder_{QV_CONTENT_STAGE};
  // A description table made by the window manager's script.
  std::unique_ptr<TLuaTable> Table(const std::string& code) {
    TWindowScript* script = wm_->GetScript();
    script->DoLuaString(("gDescription = " + code).c_str());
    lua_State* L = script->GetState();
    lua_getglobal(L, "gDescription");
    return std::make_unique<TLuaTable>(L);
  }
  static std::shared_ptr<QMTextSprite> Make(const str& text, int w, int h, const TColor& colour,
                                            const TColor& background) {
    auto sprite = QMTextSprite::Create(0);
    sprite->Setup(text, TVec4(0, 0, float(w), float(h)), 0, 5, colour, 20, "arial", background, 0, TColor());
    return sprite;
  }
  static int CountIf(const Pixels& px, uint32_t mask, uint32_t value) {
    return int(std::count_if(px.begin(), px.end(), [&](uint32_t p) { return (p & mask) == value; }));
  }
};

TEST_F(TextSpriteTest, BorderAndBackgroundFills) {
  struct Case {
    const char* description;
    int border;
    uint32_t frame;
  } cases[] = {
      {"{ box = {0, 0, 10, 8}, background = {0, 0, 1, 1}, border = { size = 2, color = {1, 0, 0, 1} } }", 2, kRed},
      // No border colour: the frame is cleared to transparent black.
      {"{ box = {0, 0, 10, 8}, background = {0, 0, 1, 1}, border = { size = 2 } }", 2, 0},
      // A colour with size 0 is not read: no border.
      {"{ box = {0, 0, 10, 8}, background = {0, 0, 1, 1}, border = { color = {1, 0, 0, 1} } }", 0, 0},
      {"{ box = {0, 0, 10, 8}, background = {0, 0, 1, 1}, border = { size = 1, color = {1, 0, 0, 1} } }", 1, kRed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    auto sprite = QMTextSprite::CreateFromTable(Table(c.description).get());
    ASSERT_TRUE(sprite->GetTexture());
    const Pixels px = ReadTexture(sprite->GetTexture());
    ASSERT_EQ(px.size(), 80u);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool frame = x < c.border || y < c.border || x >= 10 - c.border || y >= 8 - c.border;
        EXPECT_EQ(px[size_t(y * 10 + x)], frame ? c.frame : kBlue) << x << "," << y;
      }
  }
}

TEST_F(TextSpriteTest, TranslucentBackgroundCopiesGlyphsOpaqueOneBlends) {
  const TColor white(1, 1, 1, 1);
  // Below 0.7 the glyphs replace colour and alpha: full coverage is opaque white over a
  // background of alpha 175.
  const Pixels copied = ReadTexture(Make("Veyrant", 120, 30, white, TColor(0, 0, 1, 0.69f))->GetTexture());
  EXPECT_GT(CountIf(copied, 0xFFFFFFFFu, 0xFFFFFFFFu), 0);
  EXPECT_GT(CountIf(copied, 0xFFFFFFFFu, 0xAF0000FFu), 0);

  // At 0.7 the text blends into the background and its alpha is kept everywhere.
  const Pixels blended = ReadTexture(Make("Veyrant", 120, 30, white, TColor(0, 0, 1, 0.7f))->GetTexture());
  EXPECT_EQ(CountIf(blended, 0xFF000000u, 0xB2000000u), int(blended.size()));
  EXPECT_GT(CountIf(blended, 0xFFFFFFFFu, 0xB2FFFFFFu), 0);

  // The text colour's alpha is applied once: where a glyph covers fully, white at 0.5 over
  // opaque blue is half red, half blue.
  const Pixels half = ReadTexture(Make("Veyrant", 120, 30, TColor(1, 1, 1, 0.5f), TColor(0, 0, 1, 1))->GetTexture());
  uint32_t reddest = 0, bluest = 0;
  for (uint32_t p : half) {
    reddest = std::max(reddest, (p >> 16) & 0xFF);
    bluest = std::max(bluest, p & 0xFF);
  }
  EXPECT_GE(reddest, 124u);
  EXPECT_LE(reddest, 131u);
  EXPECT_EQ(bluest, 255u);
  EXPECT_EQ(CountIf(half, 0xFF000000u, 0xFF000000u), int(half.size()));
}

TEST_F(TextSpriteTest, DescriptionReadsTheStringTableAndPlacesTheBlock) {
  auto localized = QMTextSprite::CreateFromTable(Table("{ text = 'MAP_HEADING', box = {10, 20, 200, 40} }").get());
  EXPECT_EQ(localized->GetText(), "The Road to Veyrant");
  EXPECT_EQ(localized->GetFontPath(), "fonts/arial.mvec");
  ASSERT_TRUE(localized->GetTexture());
  EXPECT_EQ(localized->GetTexture()->GetWidth(), 200);
  EXPECT_EQ(localized->GetTexture()->GetHeight(), 40);
  // The box's corner is the position, the anchor the texture's top-left corner.
  EXPECT_EQ(TSprite::GetSpritePosition(localized).x, 10.0f);
  EXPECT_EQ(TSprite::GetSpritePosition(localized).y, 20.0f);
  EXPECT_EQ(localized->GetState().anchor.x, 0.0f);
  EXPECT_NE(localized->GetState().flags & TRenderState::kAnchorSet, 0);
  // White on a transparent background by default, drawn by the content's font.
  const Pixels shown = ReadTexture(localized->GetTexture());
  EXPECT_EQ(shown, ReadTexture(Make("The Road to Veyrant", 200, 40, TColor(1, 1, 1, 1), TColor())->GetTexture()));
  EXPECT_GT(CountIf(shown, 0xFFFFFFFFu, 0xFFFFFFFFu), 0);

  auto label = QMTextSprite::CreateFromTable(
      Table("{ text = 'MAP_HEADING', localize = false, box = {10, 20, 200, 40}, position = {5, '6'} }").get());
  EXPECT_EQ(label->GetText(), "MAP_HEADING");
  EXPECT_NE(ReadTexture(label->GetTexture()), shown);
  EXPECT_EQ(TSprite::GetSpritePosition(label).x, 5.0f);
  EXPECT_EQ(TSprite::GetSpritePosition(label).y, 6.0f);

  // No table, or no box: a sprite without a texture, which draws nothing.
  auto empty = QMTextSprite::CreateFromTable(nullptr);
  EXPECT_EQ(empty->GetTexture(), nullptr);
  empty->Render();
  EXPECT_STREQ(empty->GetClassName(), "QMTextSprite");
  EXPECT_TRUE(empty->IsKindOf(TSprite::ClassId()));
}

TEST_F(TextSpriteTest, RestoreRendersAgainAndTheSpriteUnregistersWhenItGoes) {
  TTaskList* restore = (*platform_)->GetRestoreTasks();
  const int registered = restore->GetCount();
  auto sprite = Make("Veyrant", 64, 24, TColor(1, 1, 1, 1), TColor(0, 0.5f, 0, 1));
  EXPECT_EQ(restore->GetCount(), registered + 1);
  const Pixels drawn = ReadTexture(sprite->GetTexture());

  // A lost device leaves the target's pixels undefined: wipe them, then restore.
  {
    TTextureLock lock;
    uint32_t* p = nullptr;
    int pitch = 0;
    ASSERT_TRUE(lock.Lock(sprite->GetTexture(), &p, &pitch));
    for (int y = 0; y < 24; ++y) std::fill(p + y * pitch, p + y * pitch + 64, 0u);
  }
  ASSERT_NE(ReadTexture(sprite->GetTexture()), drawn);
  restore->Update(0);
  EXPECT_EQ(ReadTexture(sprite->GetTexture()), drawn);
  restore->Update(1);  // it stays registered for every later restore
  EXPECT_EQ(restore->GetCount(), registered + 1);

  sprite.reset();
  EXPECT_EQ(restore->GetCount(), registered);
}

// The restore list deletes what is still registered when the platform goes: the sprite learns
// that its refresher is gone and a registered filter stack is released once (ASan).
TEST_F(TextSpriteTest, AliveAtPlatformShutdownWithARegisteredFilterStack) {
  const size_t before = BRefCountedObject::GetLiveCount();
  auto sprite = Make("Veyrant", 32, 16, TColor(1, 1, 1, 1), TColor());
  EXPECT_TRUE(sprite->IsRefreshRegistered());
  auto* stack = new QMFilterStack;
  stack->AddFilter(new BBlur(1));
  stack->SetSource(sprite->GetTexture());
  stack->Run();
  stack->RegisterRestoreTask();
  stack->Release();  // the restore list's hook keeps it
  EXPECT_TRUE(BRefCountedObject::IsLive(stack));
  platform_.reset();
  EXPECT_FALSE(sprite->IsRefreshRegistered());
  EXPECT_EQ(BRefCountedObject::GetLiveCount(), before);
  sprite.reset();
}

}  // namespace
