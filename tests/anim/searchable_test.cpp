// Searchable sprites, the sprite field writers and the texture frame painter.
#include <gtest/gtest.h>

#include "FilterFixture.h"
#include "anim/QMSearchableSprite.h"
#include "anim/spriteutil.h"
#include "gfx/TSprite.h"

namespace {

using filtertest::Pixels;

// A second sprite added under a name already in use still becomes a child, so there are two
// children, but lookup by that name returns the first. The class checks show that a searchable
// sprite counts as a TSprite, while a plain TSprite does not count as a searchable one.
TEST(SearchableSprite, NamesKeepTheFirstSprite) {
  auto group = QMSearchableSprite::Create(0);
  auto a = TSprite::Create(1), b = TSprite::Create(2);
  group->AddNamedChild(a, "item");
  group->AddNamedChild(b, "item");
  EXPECT_EQ(group->FindNamedChild("item"), a);
  EXPECT_EQ(group->GetChildren().size(), 2u);
  EXPECT_EQ(group->FindNamedChild("none"), nullptr);
  EXPECT_STREQ(group->GetClassName(), "QMSearchableSprite");
  EXPECT_TRUE(group->IsKindOf(QMSearchableSprite::ClassId()));
  EXPECT_TRUE(group->IsKindOf(TSprite::ClassId()));
  EXPECT_FALSE(a->IsKindOf(QMSearchableSprite::ClassId()));
}

// Sprite a is registered under "b-name" first and "a-name" second. Which name goes on removal by
// sprite therefore shows that name order decides, not insertion order.
TEST(SearchableSprite, RemovalsKeepMapAndChildrenInStep) {
  auto group = QMSearchableSprite::Create(0);
  auto a = TSprite::Create(0), b = TSprite::Create(0);
  group->AddNamedChild(a, "b-name");
  group->AddNamedChild(a, "a-name");
  group->AddNamedChild(b, "other");

  // By sprite: its first name in name order goes, the other name stays.
  EXPECT_TRUE(group->RemoveChildSprite(a));
  EXPECT_EQ(group->FindNamedChild("a-name"), nullptr);
  EXPECT_EQ(group->FindNamedChild("b-name"), a);
  EXPECT_EQ(a->GetParent(), nullptr);
  // The sprite is already detached and no longer in the group, so removing it again reports false.
  EXPECT_FALSE(group->RemoveChildSprite(a));

  // By name: the only holder of the child may be the map.
  std::weak_ptr<TSprite> weak = b;
  // Dropping the local reference leaves the group as the only owner. Removing by name must then
  // destroy the sprite, which the expired weak pointer confirms.
  b.reset();
  EXPECT_TRUE(group->RemoveNamedChild("other"));
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(group->GetChildren().empty());
  EXPECT_FALSE(group->RemoveNamedChild("other"));
}

TEST(SpriteFields, PositionAndAnchor) {
  auto s = TSprite::Create(0);
  // The integer -2 is stored and read back as the float -2.0.
  SetSpritePosition(s, 1.5f, -2);
  EXPECT_EQ(TSprite::GetSpritePosition(s).x, 1.5f);
  EXPECT_EQ(TSprite::GetSpritePosition(s).y, -2.0f);
  // SetSpritePositionVec returns the position it stored, here the same (3, 4).
  const TVec2 stored = SetSpritePositionVec(s, TVec2(3, 4));
  EXPECT_EQ(stored.x, 3.0f);
  EXPECT_EQ(TSprite::GetSpritePosition(s).y, 4.0f);
  SetSpritePositionInt(s, 7, 9);
  EXPECT_EQ(TSprite::GetSpritePosition(s).x, 7.0f);
  // Setting a position leaves the anchor flag clear; SetSpriteAnchorPoint is what sets it.
  EXPECT_EQ(s->GetState().flags & TRenderState::kAnchorSet, 0);
  SetSpriteAnchorPoint(s, 5, 6);
  EXPECT_EQ(s->GetState().anchor.x, 5.0f);
  EXPECT_EQ(s->GetState().anchor.y, 6.0f);
  EXPECT_NE(s->GetState().flags & TRenderState::kAnchorSet, 0);
  SetSpritePosition(nullptr, 1, 1);  // no sprite: nothing
}

class FrameTest : public filtertest::TextureFixture {};

TEST_F(FrameTest, FillsTheEdgesOnly) {
  struct Case {
    int thickness;
    int centre;  // side of the untouched centre
  } cases[] = {{3, 4}, {0, 10}, {1, 8}};
  for (const Case& c : cases) {
    const Pixels blank(100, 0x11223344u);
    auto tex = Make(10, 10, blank);
    ASSERT_TRUE(tex);
    DrawWindowFrame(tex, 0xFF80FF00u, c.thickness);
    const Pixels got = Read(tex);
    // For thickness 3: lo = (10 - 4) / 2 = 3 and hi = 7. Rows and columns 3 to 6 keep the blank
    // colour, and every other pixel must hold the frame colour.
    const int lo = (10 - c.centre) / 2, hi = lo + c.centre;
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) {
        const bool inside = x >= lo && x < hi && y >= lo && y < hi;
        EXPECT_EQ(got[y * 10 + x], inside ? 0x11223344u : 0xFF80FF00u)
            << "thickness " << c.thickness << " at " << x << "," << y;
      }
  }
}

}  // namespace
