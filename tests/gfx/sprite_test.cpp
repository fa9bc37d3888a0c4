// Sprites: draw order, the child list, draw-record composition, screen rectangles and hit tests
// (the pixel test through the software device's coverage target).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "anim_fixture.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"

namespace {

using animtest::AnimFixture;

// Records the order of draws; a stand-in only where the order, not the pixels, is the question.
class RecordingTexture : public TTexture {
 public:
  // The base is built with no device data; the fixed 10 x 6 size is what the screen-rectangle test
  // below computes from.
  RecordingTexture(std::string name, std::vector<std::string>* log) : TTexture(nullptr), name_(std::move(name)), log_(log) {}
  // Only appends the name; the render state is ignored, so the log shows order alone.
  void Draw(const TRenderState&) override { log_->push_back(name_); }
  int GetWidth() const override { return 10; }
  int GetHeight() const override { return 6; }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

struct OrderCase {
  const char* name;
  // Builds children under root; returns the depth to draw with.
  std::function<int(TSprite& root, std::vector<std::string>* log)> build;
  std::vector<std::string> drawn;
};

// Makes an unparented sprite on the given layer whose texture logs `name` when drawn.
std::shared_ptr<TSprite> Child(int layer, const char* name, std::vector<std::string>* log) {
  return TSprite::Create(layer, std::make_shared<RecordingTexture>(name, log));
}

const OrderCase kOrderCases[] = {
    {"LayersAroundOwnImage",
     [](TSprite& root, std::vector<std::string>* log) {
       // Children are added out of layer order; drawing sorts them, and those on a negative layer
       // draw before the parent's own image while layer 0 and above draw after it.
       root.AddChild(Child(5, "five", log));
       root.AddChild(Child(0, "zero", log));
       root.AddChild(Child(-1, "minus", log));
       return -1;
     },
     {"minus", "root", "zero", "five"}},
    {"EqualLayersInOrderAdded",
     [](TSprite& root, std::vector<std::string>* log) {
       root.AddChild(Child(2, "a", log));
       root.AddChild(Child(2, "b", log));
       // The two layer-2 children keep their order of addition, and layer 1 comes before both.
       root.AddChild(Child(1, "c", log));
       return -1;
     },
     {"root", "c", "a", "b"}},
    {"SetLayerResorts",
     [](TSprite& root, std::vector<std::string>* log) {
       auto a = Child(1, "a", log);
       root.AddChild(a);
       root.AddChild(Child(2, "b", log));
       // Changing a child's layer after it was added re-sorts the parent's list: a moves from 1 to
       // 3 and now draws after b.
       a->SetLayer(3);
       return -1;
     },
     {"root", "b", "a"}},
    {"DepthZeroOwnImageOnly",
     [](TSprite& root, std::vector<std::string>* log) {
       root.AddChild(Child(-1, "behind", log));
       root.AddChild(Child(1, "front", log));
       // At depth 0 no child is drawn, not even the one on a negative layer.
       return 0;
     },
     {"root"}},
    {"DepthOneStopsAtChildren",
     [](TSprite& root, std::vector<std::string>* log) {
       auto c = Child(1, "child", log);
       c->AddChild(Child(1, "grandchild", log));
       root.AddChild(c);
       // The grandchild's layer does not matter; depth 1 never reaches it.
       return 1;
     },
     {"root", "child"}},
    {"InvisibleSubtreeSkipped",
     [](TSprite& root, std::vector<std::string>* log) {
       auto c = Child(1, "hidden", log);
       c->AddChild(Child(1, "under-hidden", log));
       // Hiding a sprite skips its own image and its whole subtree, while its sibling still draws.
       c->SetVisible(false);
       root.AddChild(c);
       root.AddChild(Child(2, "shown", log));
       return -1;
     },
     {"root", "shown"}},
};

class DrawOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(DrawOrder, DrawsInLayerOrder) {
  std::vector<std::string> log;
  // The root is on layer 0 with its own logging texture named "root", so the expected lists show
  // where its image falls among the children.
  auto root = TSprite::Create(0, std::make_shared<RecordingTexture>("root", &log));
  const int depth = GetParam().build(*root, &log);
  root->Draw(TRenderState(), depth);
  EXPECT_EQ(log, GetParam().drawn);
}

INSTANTIATE_TEST_SUITE_P(Sprites, DrawOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpriteTree, AddChildMovesKeepsPlaceAndRefusesCycles) {
  std::vector<std::string> drawn, logLines;
  // Collects each log line so the test can count the messages from the refused AddChild calls.
  SetLogListener([](const char* m, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(m); }, &logLines);
  auto a = TSprite::Create(0), b = TSprite::Create(0);
  auto x = Child(1, "x", &drawn), y = Child(1, "y", &drawn);
  a->AddChild(x);
  a->AddChild(y);
  // Adding a sprite that is already a child neither duplicates it nor moves it to the end; the
  // draw below still shows x before y.
  a->AddChild(x);  // already a child: its place stays
  a->Draw(TRenderState(), -1);
  EXPECT_EQ(drawn, (std::vector<std::string>{"x", "y"}));

  // Adding x under b takes it out of a, so a keeps only y and x's parent becomes b.
  b->AddChild(x);  // moves
  EXPECT_EQ(x->GetParent(), b.get());
  ASSERT_EQ(a->GetChildren().size(), 1u);
  drawn.clear();
  a->Draw(TRenderState(), -1);
  EXPECT_EQ(drawn, (std::vector<std::string>{"y"}));

  // Neither the sprite itself nor an ancestor can become a child.
  x->AddChild(b);
  x->AddChild(x);
  // x->AddChild(b) fails because b is x's parent, and x->AddChild(x) fails because a sprite cannot
  // hold itself; each refusal writes one log line, hence the count of 2.
  EXPECT_EQ(b->GetParent(), nullptr);
  EXPECT_TRUE(x->GetChildren().empty());
  EXPECT_EQ(logLines.size(), 2u);
  SetLogListener(nullptr, nullptr);

  // RemoveChild returns false for a sprite that is not a child of this parent and true when it
  // removes one, which also clears the child's parent.
  EXPECT_FALSE(a->RemoveChild(x));
  EXPECT_TRUE(b->RemoveChild(x));
  EXPECT_EQ(x->GetParent(), nullptr);
}

TEST(SpriteTree, LiveCountIsPublished) {
  const int before = TSprite::GetLiveCount();
  {
    auto s = TSprite::Create(0);
    auto t = TSprite::Create(0);
    // Each live sprite is counted in the config value current_sprite_count, which rises on
    // creation and falls when the sprite is destroyed at the end of this scope.
    EXPECT_EQ(GetConfig("current_sprite_count").ToInt(), before + 2);
  }
  EXPECT_EQ(GetConfig("current_sprite_count").ToInt(), before);
  // Clears the config this test changed so later tests start from defaults.
  ResetConfigForTesting();
}

struct CombineCase {
  const char* name;
  TRenderState child, parent;
  // Multiplied as a row vector by the combined matrix, so a translation in the matrix moves it.
  TVec2 point;  // transformed by the combined matrix
  TVec2 expectPoint;
  int expectFlags;
  int expectBlend;
  float expectOpacity;
};

// Builds a record with a blend mode; -1 is the value the cases use for "none of its own", which
// Combine fills from the parent.
TRenderState Record(TVec2 pos, float opacity, float scale, int flags, int blend = -1) {
  TRenderState s(pos, opacity, scale, flags);
  s.blendMode = blend;
  return s;
}

// Flip bits combine by exclusive or: X on both records gives no flip, so point (1, 1) is unchanged
// and flags end at 0.
const CombineCase kCombineCases[] = {
    {"DoubleFlipUnflips", Record({0, 0}, 1, 1, TRenderState::kFlipX), Record({0, 0}, 1, 1, TRenderState::kFlipX), {1, 1},
     {1, 1}, 0, -1, 1},
    {"ChildBitsStayChilds", Record({0, 0}, 1, 1, TRenderState::kAnchorSet),
     Record({0, 0}, 1, 1, TRenderState::kFlipY | TRenderState::kSourceRect), {0, 0}, {0, 0},
     TRenderState::kAnchorSet | TRenderState::kFlipY, -1, 1},
    {"BlendInherited", Record({0, 0}, 1, 1, 0, -1), Record({0, 0}, 1, 1, 0, 3), {0, 0}, {0, 0}, 0, 3, 1},
    {"BlendOwnWins", Record({0, 0}, 1, 1, 0, 2), Record({0, 0}, 1, 1, 0, 3), {0, 0}, {0, 0}, 0, 2, 1},
    {"OpacitiesMultiply", Record({0, 0}, 0.5f, 1, 0), Record({0, 0}, 0.5f, 1, 0), {0, 0}, {0, 0}, 0, -1, 0.25f},
    // The child's move happens in the parent's scaled space: (1 + 10) * 2 + 100.
    {"ChildTransformFirst", Record({10, 0}, 1, 1, 0), Record({100, 0}, 1, 2, 0), {1, 0}, {122, 0}, 0, -1, 1},
};

class Combine : public ::testing::TestWithParam<CombineCase> {};

TEST_P(Combine, JoinsRecords) {
  const CombineCase& c = GetParam();
  TRenderState child = c.child;
  // Anchor and tint are set only on the child, and the result keeps both whatever the parent
  // holds.
  child.anchor = TVec2(3, 4);
  child.tint = TColor(0.5f, 0.25f, 1, 1);
  const TRenderState r = child.Combine(c.parent);
  const TVec2 p = c.point * r.transform;
  EXPECT_FLOAT_EQ(p.x, c.expectPoint.x);
  EXPECT_FLOAT_EQ(p.y, c.expectPoint.y);
  EXPECT_EQ(r.flags, c.expectFlags);
  EXPECT_EQ(r.blendMode, c.expectBlend);
  EXPECT_FLOAT_EQ(r.opacity, c.expectOpacity);
  EXPECT_EQ(r.anchor, TVec2(3, 4));
  EXPECT_FLOAT_EQ(r.tint.g, 0.25f);
}

INSTANTIATE_TEST_SUITE_P(Sprites, Combine, ::testing::ValuesIn(kCombineCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SpriteRect, SentinelCentredAnchoredAndUnion) {
  std::vector<std::string> log;
  TRect r;
  auto group = TSprite::Create(0);
  group->GetScreenRect(r, TRenderState(), -1);
  // A sprite with no image and no children yields an inverted rectangle, left and top at 10000000
  // and right and bottom at -10000000, so any union with a real rectangle yields that rectangle.
  EXPECT_EQ(r, TRect(10000000, 10000000, -10000000, -10000000));

  // 10 x 6 centred at (100, 50); an odd 5-wide source centres in floats: -2.5 truncates to 97.
  auto s = TSprite::Create(0, std::make_shared<RecordingTexture>("s", &log));
  s->GetState() = TRenderState(TVec2(100, 50), 1, 1, 0);
  s->GetScreenRect(r, TRenderState(), 0);
  // Without an anchor the 10 x 6 image is centred: 100 - 5 = 95 to 105, and 50 - 3 = 47 to 53.
  EXPECT_EQ(r, TRect(95, 47, 105, 53));
  s->GetState().flags |= TRenderState::kSourceRect;
  s->GetState().sourceRect = TRect(0, 0, 5, 6);
  s->GetScreenRect(r, TRenderState(), 0);
  // Only the width changes with the 5-wide source rectangle: left 97, right 97 + 5 = 102, height
  // still 6.
  EXPECT_EQ(r, TRect(97, 47, 102, 53));

  auto anchored = TSprite::Create(0, std::make_shared<RecordingTexture>("a", &log));
  anchored->GetState() = TRenderState(TVec2(20, 20), 1, 2, TRenderState::kAnchorSet);
  anchored->GetState().anchor = TVec2(1, 1);
  anchored->GetScreenRect(r, TRenderState(), 0);
  // The anchor is in unscaled pixels and scaled with the image: left 20 - 1 * 2 = 18, right 18 +
  // 10 * 2 = 38, bottom 18 + 6 * 2 = 30.
  EXPECT_EQ(r, TRect(18, 18, 38, 30));

  // The group's rectangle is the union of its children's, placed by the group's record.
  group->GetState() = TRenderState(TVec2(1000, 0), 1, 1, 0);
  group->AddChild(s);
  group->AddChild(anchored);
  group->GetScreenRect(r, TRenderState(), -1);
  // s now spans 97..102 and anchored spans 18..38; shifted by the group's 1000 they give x
  // 1018..1102, and y is the union of 47..53 and 18..30.
  EXPECT_EQ(r, TRect(1018, 18, 1102, 53));
  group->GetScreenRect(r, TRenderState(), 0);
  // At depth 0 the group's children are not visited, and the group has no image, so the sentinel
  // comes back.
  EXPECT_EQ(r, TRect(10000000, 10000000, -10000000, -10000000));
}

class SpriteHitTest : public AnimFixture {
 protected:
  // 8 x 8: the left half opaque white, the right half fully transparent.
  std::shared_ptr<TTexture> HalfTexture() {
    WriteSheet("half.png", 8, 8, {0xFFFFFFFFu, 0x00000000u}, 4);
    // Loaded with kAlpha so the transparent half keeps its alpha for the pixel test.
    return TTexture::Get(Name("half.png").c_str(), TTexture::kAlpha);
  }
};

TEST_F(SpriteHitTest, ThresholdOpacityAndGroups) {
  auto tex = HalfTexture();
  ASSERT_TRUE(tex);
  auto s = TSprite::Create(0, tex);
  s->GetState() = TRenderState(TVec2(100, 100), 1, 1, 0);  // covers 96..104
  const TRenderState none;
  // Transparent pixel: a rectangle test hits, a pixel test does not.
  EXPECT_TRUE(s->HitTest(TVec2(102, 100), none, -1, -1));
  EXPECT_FALSE(s->HitTest(TVec2(102, 100), none, 1, -1));
  EXPECT_TRUE(s->HitTest(TVec2(97, 100), none, 1, -1));
  EXPECT_TRUE(s->HitTest(TVec2(97, 100), none, 255, -1));
  EXPECT_FALSE(s->HitTest(TVec2(110, 100), none, -1, -1));
  // Right and bottom edges are outside.
  EXPECT_FALSE(s->HitTest(TVec2(104, 100), none, -1, -1));
  EXPECT_TRUE(s->HitTest(TVec2(96, 96), none, -1, -1));

  // Coverage ignores opacity.
  s->SetOpacity(0);
  // At zero opacity the opaque texel still hits, since the pixel test reads the texture's alpha
  // and not the sprite's opacity.
  EXPECT_TRUE(s->HitTest(TVec2(97, 100), none, 1, -1));
  EXPECT_FALSE(s->HitTest(TVec2(102, 100), none, 1, -1));
  s->SetOpacity(1);
  EXPECT_FALSE(s->HitTest(TVec2(102, 100), none, 1, -1));
  s->SetVisible(false);
  // An invisible sprite misses even a rectangle test.
  EXPECT_FALSE(s->HitTest(TVec2(97, 100), none, -1, -1));
  s->SetVisible(true);

  auto group = TSprite::Create(0);
  group->AddChild(s);
  // A group with no image of its own does not hit by default; setting hittestchildren to "1" makes
  // it test its children, still pixel by pixel, as the miss at x = 102 shows.
  EXPECT_FALSE(group->HitTest(TVec2(97, 100), none, 1, -1));
  SetConfig("hittestchildren", "1");
  EXPECT_TRUE(group->HitTest(TVec2(97, 100), none, 1, -1));
  EXPECT_FALSE(group->HitTest(TVec2(102, 100), none, 1, -1));
}

}  // namespace
