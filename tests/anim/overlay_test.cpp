// Overlay descriptions, step tables and the overlay runtime on the real stack: descriptions are
// script tables of the window manager's script, textures are real PNG files, tweens and timers run
// on the dialog's virtual clock, sounds on the mixer of the null audio device. The lifetime cases
// run under ASan with leak checks.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "../scripting/scripting_test_util.h"
#include "../sound/sound_fixture.h"
#include "AnimFixture.h"
#include "FilterFixture.h"
#include "anim/BAnimDriver.h"
#include "anim/BAnimFilter.h"
#include "anim/BAnimQueue.h"
#include "anim/BAnimSound.h"
#include "anim/BAnimSteps.h"
#include "anim/QMAnimStepReader.h"
#include "anim/QMAnimationRunner.h"
#include "anim/QMOverlay.h"
#include "anim/QMOverlayParser.h"
#include "anim/QMSearchableSprite.h"
#include "app/TPlatform.h"
#include "assets/TAssetMap.h"
#include "files/TStringTable.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TSprite.h"
#include "gfx/TTexture.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TScript.h"
#include "sound/TSoundManager.h"
#include "ui/TAnimTask.h"
#include "ui/TImage.h"
#include "ui/TWindowScript.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "support/backbuffer.h"
#include "support/folders.h"
// Last: the JPEG headers define TRUE and FALSE as macros.
#include "../gfx/imagecodec.h"
#include "support/workingfolder.h"

namespace {

using animtest::AnimTest;
using animtest::Listener;
using animtest::Log;

// The value a zero scale component reads back as in the Keys cases, as with the missing y of
// {scale = 2}. 1/8388608 is exactly 2^-23, so the expected matrix entry can be written without
// rounding.
constexpr float kTiny = 1.0f / 8388608.0f;  // 2^-23

// The clock owner of the parses: a task on the dialog's clock, as a window's animation task is.
class ClockTask : public TAnimTask {
 public:
  using TAnimTask::TAnimTask;
  // The task does no work of its own. It exists so the parsers have an owner on the dialog's
  // clock, and the tweens and timers they build then advance with the virtual clock that Advance
  // drives.
  bool Animate() override { return true; }
};

// Each test gets a temporary folder holding two solid PNG textures, a searchable root sprite, an
// empty overlay collection over the fixture's asset map, and snapshots of the live object count
// and the dialog's task count.
class Overlay : public AnimTest {
 protected:
  void SetUp() override {
    AnimTest::SetUp();
    // Taken after the base fixture's setup, so objects the base fixture makes are not counted.
    // NoFrameworkObjectsLeft compares the live count against this snapshot.
    liveBefore_ = BRefCountedObject::GetLiveCount();
    dir_ = testsupport::TestTempFolder("qv_overlay_");
    std::filesystem::create_directories(dir_);
    // The sizes matter to later expectations. A box of 64×32 on the 128×128 texture gives scales
    // 0.5 and 0.25. An anchor of {0.5, 0.25} on the 64×32 texture gives (32, 8).
    Png("t128.png", 128, 128, 0xFF808080u);
    Png("t64.png", 64, 32, 0xFF408020u);
    root_ = QMSearchableSprite::Create(0);
    out_ = std::make_unique<QMOverlays>(&assets_);
    // clockOwner_ is a raw alias of this task. It is what every parser and StepOwner receives,
    // while the unique_ptr keeps ownership.
    clockTask_ = std::make_unique<ClockTask>(&dialog_->GetClock());
    clockOwner_ = clockTask_.get();
    // Counted after the clock task exists, so the filter-stack tests see exactly the tasks a parse
    // adds or removes.
    baseTasks_ = dialog_->GetTaskList()->GetCount();
  }
  void TearDown() override {
    // The collection goes before the root. Destroying a collection removes the sprites of its
    // pending remove steps, as CollectionDestroyedWithAPendingRemoveRemovesTheSprite shows, so the
    // root must still be alive then.
    out_.reset();
    root_.reset();
    AnimTest::TearDown();
    clockTask_.reset();
    std::filesystem::remove_all(dir_);
  }
  void Png(const std::string& name, int w, int h, uint32_t argb) {
    // The pixel count is computed in size_t, so w*h does not overflow int; every pixel gets the
    // same ARGB value.
    std::vector<uint32_t> px(size_t(w) * size_t(h), argb);
    ASSERT_TRUE(imagetest::WriteFile((dir_ / name).string(), imagetest::EncodePngArgb(w, h, px.data())));
  }
  // A Lua string literal naming a texture of the test folder.
  std::string Img(const std::string& name) const { return "'::" + (dir_ / name).string() + "'"; }

  TScript* Script() { return wm_->GetScript(); }
  double Global(const char* name) { return Script()->GetGlobalNumber(name); }
  // The value of a script expression.
  std::unique_ptr<TLuaObjectWrapper> Value(const std::string& expr) {
    // Assigning to a global lets any Lua expression, including an immediately called function, be
    // captured. Each call overwrites gOverlayTest.
    Script()->DoLuaString(("gOverlayTest = " + expr).c_str());
    lua_State* L = Script()->GetState();
    lua_getglobal(L, "gOverlayTest");
    return std::make_unique<TLuaObjectWrapper>(L);
  }
  std::unique_ptr<TLuaTable> Table(const std::string& expr) {
    auto v = Value(expr);
    // A non-table only records a failure here; the wrapper is still converted, so the caller's
    // parse runs on it anyway.
    EXPECT_TRUE(v->IsTable()) << expr;
    return std::make_unique<TLuaTable>(*v);
  }
  // Parses one description under parent (the searchable root by default) and answers its entry.
  QMOverlay& Parse(const std::string& description, std::shared_ptr<TSprite> parent = nullptr, int layer = 0) {
    // The size is recorded first because a description with nested lists appends several entries.
    // The returned entry is the first one this parse added, not the last.
    const size_t before = out_->Size();
    // The default parent is the searchable root, which makes the name and sprite keys look up
    // existing children.
    QMOverlayParser parser(clockOwner_, parent ? parent : root_, out_.get());
    parser.ParseSprite(*Table(description), layer);
    EXPECT_GT(out_->Size(), before) << description;
    return out_->GetEntries()[before];
  }
  // Starts an entry's queue with a listener that logs "<name>:done".
  void Play(QMOverlay& entry, const std::string& name = "q") {
    // The listener logs "<name>:done" on completion and "<name>:gone" when it is let go. After
    // AddListener the queue holds its own reference, so the local one is released at once.
    auto* l = new Listener(&events_, name);
    entry.GetQueue()->AddListener(l);
    l->Release();
    entry.GetQueue()->Start();
  }
  static TVec2 Position(const std::shared_ptr<TSprite>& s) {
    // Row 2 of the transform holds the translation, so its x and y are the sprite's position.
    const TVec3& t = s->GetState().transform[2];
    return TVec2(t.x, t.y);
  }
  static float Angle(const std::shared_ptr<TSprite>& s) {
    const TMat3& m = s->GetState().transform;
    // Row 0 of the transform is (cos, sin) of the rotation. For a 90° turn it is (0, 1), and
    // atan2(1, 0) gives π/2.
    return std::atan2(m[0].y, m[0].x);
  }
  // The only child of the sprite (a description's container).
  static std::shared_ptr<TSprite> Only(const std::shared_ptr<TSprite>& s) {
    // When the sprite has no child, this records a failure and returns nullptr. A chained
    // Only(Only(...)) then fails on the null instead of reading out of range.
    EXPECT_EQ(s->GetChildren().size(), 1u);
    return s->GetChildren().empty() ? nullptr : s->GetChildren().front();
  }
  bool NoFrameworkObjectsLeft() const { return BRefCountedObject::GetLiveCount() == liveBefore_; }

  std::filesystem::path dir_;
  TAssetMap assets_;
  std::shared_ptr<QMSearchableSprite> root_;
  std::unique_ptr<QMOverlays> out_;
  std::unique_ptr<ClockTask> clockTask_;
  TAnimTask* clockOwner_ = nullptr;
  int baseTasks_ = 0;
  size_t liveBefore_ = 0;
};

// ---- description keys ----------------------------------------------------------------------

struct KeyCase {
  const char* description;
  // These are the expected transform entries m[0].x, m[0].y, m[1].x and m[1].y, followed by the
  // translation.
  float m00, m01, m10, m11, x, y;
};

class Keys : public Overlay, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keys, SetTheTransform) {
  const KeyCase& c = GetParam();
  const TMat3& m = Parse(c.description).GetSprite()->GetState().transform;
  // The diagonal and the translation are compared exactly or to the ULP. The off-diagonal entries
  // use 1e-6 because sin and cos of 1.5707964f differ from 0 and 1 by float rounding.
  EXPECT_FLOAT_EQ(m[0].x, c.m00);
  EXPECT_NEAR(m[0].y, c.m01, 1e-6);
  EXPECT_NEAR(m[1].x, c.m10, 1e-6);
  EXPECT_FLOAT_EQ(m[1].y, c.m11);
  EXPECT_EQ(m[2].x, c.x);
  EXPECT_EQ(m[2].y, c.y);
}

// Each case parses one top-level description under the root and checks the resulting transform.
// The last case feeds radians, which the nested test below compares against degrees.
INSTANTIATE_TEST_SUITE_P(Overlay, Keys,
                         ::testing::Values(
                             // a number is the x component; the missing y is 0 and becomes 2^-23
                             KeyCase{"{scale = 2}", 2, 0, 0, kTiny, 0, 0},
                             KeyCase{"{scale = {3, 0.5}}", 3, 0, 0, 0.5f, 0, 0},
                             KeyCase{"{position = {100}}", 1, 0, 0, 1, 100, 0},
                             KeyCase{"{position = {'7', 8}}", 1, 0, 0, 1, 7, 8},
                             // wrong types read as 0
                             KeyCase{"{position = 'far', opacity = {}}", 1, 0, 0, 1, 0, 0},
                             // radians at the top level
                             KeyCase{"{rotation = 1.5707964}", std::cos(1.5707964f), std::sin(1.5707964f),
                                     -std::sin(1.5707964f), std::cos(1.5707964f), 0, 0}));

TEST_F(Overlay, NestedRotationIsInDegrees) {
  auto top = Parse("{rotation = 1.5707964}").GetSprite();
  Parse("{BSprite = {{type = 'image', image = " + Img("t128.png") + ", rotation = 90}}}");
  // The parse gives the entry's sprite a container child. The image is that container's only
  // child.
  auto nested = Only(Only(out_->Back().GetSprite()));
  // The comparison is exact: 90 nested degrees must produce the same matrix entries as 1.5707964
  // top-level radians.
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) EXPECT_EQ(nested->GetState().transform[r][c], top->GetState().transform[r][c]);
}

// Keys are applied in traversal order; hash keys have none, so the reader is driven key by key.
TEST_F(Overlay, AnchorPointBeforeImageCentresOnceTheTextureArrives) {
  // Both key orders are run on the same assets. The result must be the same anchor either way.
  for (bool anchorFirst : {true, false}) {
    auto sprite = TSprite::Create(0);
    // The entry is added by hand and a reader built directly on it. This way the test chooses the
    // key order, which a Lua hash table would not fix.
    QMOverlay* entry = out_->Add(sprite);
    QMOverlaySpriteReader reader(out_.get(), sprite, entry, nullptr);
    auto anchorKey = Value("'anchorPoint'"), anchor = Value("{0.5, 0.25}");
    auto imageKey = Value("'image'"), image = Value(Img("t64.png"));
    if (anchorFirst) reader.ApplyKey(*anchorKey, *anchor);
    // Whether or not the anchor key came first, the anchor flag stays clear until a texture exists
    // to size it against.
    EXPECT_EQ(sprite->GetState().flags & TRenderState::kAnchorSet, 0) << "no texture, no anchor";
    reader.ApplyKey(*imageKey, *image);
    if (!anchorFirst) reader.ApplyKey(*anchorKey, *anchor);
    reader.Finish();
    // The anchor is the texture size times the fraction: 64 × 0.5 = 32 and 32 × 0.25 = 8.
    EXPECT_EQ(sprite->GetState().anchor, TVec2(32, 8)) << anchorFirst;
    EXPECT_NE(sprite->GetState().flags & TRenderState::kAnchorSet, 0);
  }
}

TEST_F(Overlay, WindowImageSourceReloadsTheFileOrCopiesAFilelessTexture) {
  auto* scene = new TImage(false);
  scene->SetName("scene");
  dialog_->AddChild(scene, false);
  // The texture is loaded with flag 0, which is what the window shows.
  auto shown = TTexture::Get(("::" + (dir_ / "t128.png").string()).c_str(), 0);
  ASSERT_TRUE(shown);
  scene->SetTexture(shown, 1.0f);
  auto reloaded = Parse("{image = 'window:scene'}").GetSprite()->GetTexture();
  ASSERT_TRUE(reloaded);
  // The sprite does not share the window's texture object. Its texture is another object from the
  // same file.
  EXPECT_NE(reloaded, shown) << "the file is loaded anew, with the alpha channel forced";
  // The reloaded texture is the cached one for the path without its extension, requested with flag
  // 2.
  EXPECT_EQ(reloaded, TTexture::Get(("::" + (dir_ / "t128").string()).c_str(), 2));
  // A texture that could be reloaded from its file needs no filter stack.
  EXPECT_FALSE(out_->Back().FindFilterStack());

  auto* drawn = new TImage(false);
  drawn->SetName("drawn");
  scene->AddChild(drawn, false);
  // A blank texture has no file to reload. The parse instead makes a filter stack whose output is
  // a copy of it.
  auto fileless = TTexture::CreateBlank(16, 8, true);
  drawn->SetTexture(fileless, 1.0f);
  QMOverlay& copied = Parse("{image = 'window:drawn'}");
  ASSERT_TRUE(copied.FindFilterStack());
  ASSERT_TRUE(copied.GetSprite()->GetTexture());
  EXPECT_NE(copied.GetSprite()->GetTexture(), fileless) << "the filter stack shows a copy";
  EXPECT_EQ(copied.GetSprite()->GetTexture()->GetWidth(), 16);

  // An unknown window name still yields an entry. Its sprite simply has no texture.
  EXPECT_FALSE(Parse("{image = 'window:nowhere'}").GetSprite()->GetTexture());
}

TEST_F(Overlay, SearchableParentReusesTheSpriteNamedBySprite) {
  auto a = TSprite::Create(0);
  root_->AddNamedChild(a, "a");
  // The sprite key wins: the existing child 'a' is returned and moved, and no second child is
  // created.
  EXPECT_EQ(Parse("{sprite = 'a', name = 'b', position = {5, 6}}").GetSprite(), a);
  EXPECT_EQ(root_->GetChildren().size(), 1u);
  EXPECT_EQ(Position(a), TVec2(5, 6));
  // "name" alone finds by name, or creates a named child.
  EXPECT_EQ(Parse("{name = 'a'}").GetSprite(), a);
  // The layer argument of the parse becomes the layer of a newly created named child.
  auto b = Parse("{name = 'b'}", nullptr, 4).GetSprite();
  EXPECT_EQ(root_->FindNamedChild("b"), b);
  EXPECT_EQ(b->GetLayer(), 4);
}

TEST_F(Overlay, PlainParentIgnoresNameAndCreatesOnTheLayer) {
  auto plain = TSprite::Create(0);
  auto named = TSprite::Create(0);
  plain->AddChild(named);
  // Under a plain parent, name and sprite are not looked up. A fresh child is created on the given
  // layer, next to the existing one.
  auto s = Parse("{name = 'b', sprite = 'a'}", plain, 3).GetSprite();
  EXPECT_NE(s, named);
  EXPECT_EQ(s->GetLayer(), 3);
  EXPECT_EQ(plain->GetChildren().size(), 2u);
}

// ---- nested sprite lists -------------------------------------------------------------------

TEST_F(Overlay, ImageBoxScalesToTheBoxAndPlacesAtItsCorner) {
  // A box of {10, 20, 64, 32} on the 128×128 texture scales it by 64/128 = 0.5 and 32/128 = 0.25.
  // The corner goes to (10, 20), with the anchor set to (0, 0).
  Parse("{BSprite = {{type = 'image', image = " + Img("t128.png") + ", box = {10, 20, 64, 32}}}}");
  auto image = Only(Only(out_->Back().GetSprite()));
  const TMat3& m = image->GetState().transform;
  EXPECT_FLOAT_EQ(m[0].x, 0.5f);
  EXPECT_FLOAT_EQ(m[1].y, 0.25f);
  EXPECT_EQ(Position(image), TVec2(10, 20));
  EXPECT_EQ(image->GetState().anchor, TVec2(0, 0));
  EXPECT_NE(image->GetState().flags & TRenderState::kAnchorSet, 0);
}

TEST_F(Overlay, TextIsLocalizedUnlessTurnedOff) {
  TStringTable* strings = TPlatform::Get()->GetStringTable();
  ASSERT_TRUE(strings);
  // The string table maps the key to display text. ReadOverlayText looks keys up unless localize
  // is false.
  strings->Set("greeting", "Hello there");
  EXPECT_EQ(std::string(ReadOverlayText(*Table("{text = 'greeting'}")).text.CStr()), "Hello there");
  EXPECT_EQ(std::string(ReadOverlayText(*Table("{text = 'greeting', localize = false}")).text.CStr()), "greeting");
  // These defaults apply to an empty table: size 20, align 5, font "arial", opaque white.
  const QMOverlayText d = ReadOverlayText(*Table("{}"));
  EXPECT_EQ(d.fontSize, 20);
  EXPECT_EQ(d.align, 5);
  EXPECT_EQ(std::string(d.font.CStr()), "arial");
  EXPECT_EQ(d.color, TColor(1, 1, 1, 1));
  // A border given only a size keeps a transparent black colour. A font size of 1e30 does not fit
  // an int and is clamped to INT_MAX.
  const QMOverlayText b = ReadOverlayText(*Table("{border = {size = 2}, box = {1, 2, 30, 40}, fontSize = 1e30}"));
  EXPECT_EQ(b.borderSize, 2);
  EXPECT_EQ(b.borderColor, TColor(0, 0, 0, 0));
  EXPECT_EQ(b.box, TVec4(1, 2, 30, 40));
  EXPECT_EQ(b.fontSize, INT_MAX) << "out of range saturates";
}

TEST_F(Overlay, BTextPositionMovesTheContainerAndMakesAnEmptyTextSprite) {
  QMOverlay& entry = Parse("{BText = {position = {10, 10}, {text = 'x', localize = false, box = {1, 2, 3, 4}}},"
                           " BAnim = {{type = 'position', to = {50, 10}, duration = 100}}}");
  auto container = Only(entry.GetSprite());
  EXPECT_EQ(Position(container), TVec2(10, 10));
  // The container holds two children, one made for the text entry and one for the position key of
  // the BText table.
  ASSERT_EQ(container->GetChildren().size(), 2u) << "the text entry and the position table";
  // The container's position is also the overlay's start value.
  Play(entry);
  // The tween starts from the container's (10, 10). Half way through 100 ms toward (50, 10), x is
  // 10 + (50 − 10) / 2 = 30.
  EXPECT_EQ(Position(entry.GetSprite()), TVec2(10, 10));
  Advance(50);
  EXPECT_EQ(Position(entry.GetSprite()), TVec2(30, 10));
}

TEST_F(Overlay, LastBAnimEntryOfANestedListAnimatesItsParent) {
  // Only the last BAnim entry of a nested list animates the parent. The first one's command never
  // runs, while the second runs synchronously on Start.
  Parse("{BSprite = {{type = 'BAnim', {type = 'command', command = 'first = 1'}},"
        " {type = 'BAnim', {type = 'command', command = 'second = 1'}}}}");
  ASSERT_EQ(out_->Size(), 2u);
  QMOverlay& parentAnim = out_->Back();
  // The second entry's sprite is the container made for the first entry, not the top-level sprite.
  EXPECT_EQ(parentAnim.GetSprite(), Only(out_->GetEntries().front().GetSprite()));
  Play(parentAnim);
  EXPECT_EQ(Global("first"), 0);
  EXPECT_EQ(Global("second"), 1);
}

TEST_F(Overlay, EntryThatMakesNoSpriteLeavesThePreviousAlone) {
  // The second entry has no image and the third names no existing sprite. Neither creates a
  // sprite, and their positions must not land on the first one.
  Parse("{BSprite = {{type = 'image', image = " + Img("t128.png") +
        ", name = 'kept', position = {7, 7}}, {type = 'image', position = {99, 99}},"
        " {type = 'sprite', name = 'nobody', position = {55, 55}}}}");
  auto first = Only(Only(out_->Back().GetSprite()));
  EXPECT_EQ(Position(first), TVec2(7, 7));
}

TEST_F(Overlay, NestedSpriteGroupsFindTheirNamedChildren) {
  Parse("{BSprite = {{type = 'sprite', name = 'group', image = " + Img("t128.png") +
        ", sprites = {{type = 'image', image = " + Img("t64.png") +
        ", name = 'leaf'}, {type = 'sprite', name = 'leaf', position = {3, 4}}}}}}");
  auto container = Only(out_->Back().GetSprite());
  auto group = std::dynamic_pointer_cast<QMSearchableSprite>(Only(container));
  ASSERT_TRUE(group);
  auto leaf = group->FindNamedChild("leaf");
  ASSERT_TRUE(leaf);
  // The second entry finds the image named 'leaf' inside the searchable group and only moves it to
  // (3, 4).
  EXPECT_EQ(group->GetChildren().size(), 1u) << "the second entry reuses the leaf";
  EXPECT_EQ(Position(leaf), TVec2(3, 4));
}

// ---- step tables ---------------------------------------------------------------------------

TEST_F(Overlay, PositionStepsChainFromTheLastTo) {
  // The second step has no from value, so it starts at the first step's to of (100, 0). At 150 ms
  // it is half way to (100, 50), which puts y at 25.
  QMOverlay& entry = Parse(
      "{BAnim = {{type = 'position', from = {0, 0}, to = {100, 0}, duration = 100},"
      " {type = 'position', to = {100, 50}, duration = 100}}}");
  Play(entry);
  Advance(100);
  EXPECT_EQ(Position(entry.GetSprite()), TVec2(100, 0));
  Advance(50);
  EXPECT_EQ(Position(entry.GetSprite()), TVec2(100, 25));
  Advance(50);
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
}

TEST_F(Overlay, StepsStartFromTheDescriptionOrTheSprite) {
  QMOverlay& described = Parse("{position = {20, 30}, BAnim = {{type = 'position', to = {40, 30}, duration = 100}}}");
  auto a = TSprite::Create(0);
  // The sprite is placed at (5, 6) before the parse, so a step without from starts there.
  a->GetState().transform[2] = TVec3(5, 6, 1);
  root_->AddNamedChild(a, "a");
  QMOverlay& found = Parse("{sprite = 'a', BAnim = {{type = 'position', to = {15, 6}, duration = 100},"
                           " {type = 'opacity', to = 0, duration = 100}}}");
  a->SetOpacity(0.5f);  // after the parse: the start is read then
  Play(described, "d");
  Play(found, "f");
  Advance(50);
  // The described entry starts at its own position (20, 30) and is half way to (40, 30). The found
  // sprite starts at (5, 6) and is half way to (15, 6).
  EXPECT_EQ(Position(described.GetSprite()), TVec2(30, 30));
  EXPECT_EQ(Position(a), TVec2(10, 6));
  Advance(50);
  Advance(50);
  // At 150 ms the opacity step is half way from its parse-time start of 1 to 0, which gives 0.5.
  // Starting from the 0.5 set after the parse would give 0.25 instead.
  EXPECT_FLOAT_EQ(a->GetState().opacity, 0.5f) << "opacity started at 1, the parse-time value";
}

struct EaseCase {
  const char* ease;  // Lua expression
  float at25;
};

class Ease : public Overlay, public ::testing::WithParamInterface<EaseCase> {};

// Each case samples a 100 ms opacity tween from 0 to 1 after 25 ms, so the linear value would be
// 0.25.
TEST_P(Ease, ShapesTheTween) {
  QMOverlay& entry = Parse(std::string("{BAnim = {{type = 'opacity', from = 0, to = 1, duration = 100, ease = ") +
                           GetParam().ease + "}}}");
  Play(entry);
  Advance(25);
  EXPECT_NEAR(entry.GetSprite()->GetState().opacity, GetParam().at25, 1e-6);
}

// As arithmetic, 0.015625 equals 0.25³ and 0.578125 equals 1 − 0.75³. Ease names are case
// sensitive: 'Sin', 'SINOUT', unknown names, nil and numbers all stay linear.
INSTANTIATE_TEST_SUITE_P(Overlay, Ease,
                         ::testing::Values(EaseCase{"'sin'", 0.14644662f}, EaseCase{"'sinIn'", 0.07612047f},
                                           EaseCase{"'sinOut'", 0.38268343f}, EaseCase{"'powerIn'", 0.015625f},
                                           EaseCase{"'powerOut'", 0.578125f},
                                           // unknown names, case variants and none are linear
                                           EaseCase{"'Sin'", 0.25f}, EaseCase{"'SINOUT'", 0.25f},
                                           EaseCase{"'bounce'", 0.25f}, EaseCase{"nil", 0.25f},
                                           EaseCase{"7", 0.25f}));

TEST_F(Overlay, WaitsForAMessageOrATime) {
  QMOverlay& message = Parse("{BAnim = {{type = 'wait', message = 30}}}");
  Play(message, "m");
  // A message wait is a BAnimMessageWaiter as the current step. It keeps the code it was given and
  // completes when that code is accepted.
  auto* waiter = dynamic_cast<BAnimMessageWaiter*>(message.GetQueue()->GetCurrent());
  ASSERT_TRUE(waiter);
  EXPECT_EQ(waiter->GetCode(), 30);
  EXPECT_TRUE(waiter->Accept(30));

  QMOverlay& timed = Parse("{BAnim = {{type = 'wait', duration = 500}, {type = 'command', command = 'waited = 1'}}}");
  Play(timed, "t");
  // After 499 ms the 500 ms wait has not ended, so the command has not run. The next millisecond
  // ends the wait and runs the command.
  AdvanceBy(490, 10);
  Advance(9);
  EXPECT_EQ(Global("waited"), 0);
  Advance(1);
  EXPECT_EQ(Global("waited"), 1);

  QMOverlay& bare = Parse("{BAnim = {{type = 'wait'}}}");
  Play(bare, "b");
  // A wait with neither message nor duration is a timer. Advance(0) completes it, so all three
  // queues log done and gone in start order.
  EXPECT_TRUE(dynamic_cast<BAnimTimer<TAnimTask>*>(bare.GetQueue()->GetCurrent()));
  Advance(0);
  EXPECT_EQ(events_, (Log{"m:done", "m:gone", "t:done", "t:gone", "b:done", "b:gone"}));
}

TEST_F(Overlay, LastFilterStepDecidesTheDurationOfAll) {
  // The image gives the blur steps a texture to filter. The two durations are 300 and 800 ms.
  Parse("{image = " + Img("t64.png") +
        ", BAnim = {{type = 'blur', to = 2, duration = 300}, {type = 'blur', to = 1, duration = 800}}}");
  // The parse itself starts a task for the filter stack, before any Play.
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), baseTasks_ + 1) << "the filter stack runs from the parse";
  AdvanceBy(700, 100);
  Advance(99);
  // At 799 ms the filter task still runs, so 800, the last step's duration, decides the end rather
  // than 300.
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), baseTasks_ + 1);
  Advance(1);
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), baseTasks_);
  EXPECT_EQ(out_->Back().GetQueue()->GetPendingCount(), 0u) << "filter steps are no queue steps";
}

TEST_F(Overlay, GroupRunsItsStepsTogether) {
  // The group ends with its longest member. The opacity is 0 at 100 ms, but the command after the
  // group runs only at 300 ms.
  QMOverlay& entry = Parse(
      "{BAnim = {{type = 'multiple', {type = 'opacity', to = 0, duration = 100},"
      " {type = 'scale', to = {2, 2}, duration = 300}}, {type = 'command', command = 'after = 1'}}}");
  Play(entry);
  Advance(100);
  EXPECT_FLOAT_EQ(entry.GetSprite()->GetState().opacity, 0);
  Advance(150);
  EXPECT_EQ(Global("after"), 0);
  Advance(50);
  EXPECT_FLOAT_EQ(entry.GetSprite()->GetState().transform[0].x, 2);
  EXPECT_EQ(Global("after"), 1);
}

TEST_F(Overlay, ScaleStepsMultiplyTheStaticScale) {
  QMOverlay& entry = Parse("{scale = {2, 2}, BAnim = {{type = 'scale', to = {4, 4}, duration = 100}}}");
  Play(entry);
  // The static scale of 2 is applied on top of the step, so at Play the step's from of 2 already
  // shows 2 × 2 = 4. At the end it shows 4 × 2 = 8.
  EXPECT_FLOAT_EQ(entry.GetSprite()->GetState().transform[0].x, 4) << "from is the static 2, applied again";
  Advance(100);
  EXPECT_FLOAT_EQ(entry.GetSprite()->GetState().transform[0].x, 8);
}

TEST_F(Overlay, NestedRotationStepTurnsOnFromTheEntrysDegrees) {
  Parse("{BSprite = {{type = 'image', image = " + Img("t128.png") +
        ", rotation = 45, BAnim = {{type = 'rotation', to = 90, duration = 100}}}}}");
  QMOverlay& entry = out_->Back();
  // Nested rotation is in degrees: 45° reads as π/4. Half way to 90° is 67.5°, which is 3π/8.
  EXPECT_NEAR(Angle(entry.GetSprite()), M_PI / 4, 1e-6);
  Play(entry);
  Advance(50);
  EXPECT_NEAR(Angle(entry.GetSprite()), 3 * M_PI / 8, 1e-6);
  Advance(50);
  EXPECT_NEAR(Angle(entry.GetSprite()), M_PI / 2, 1e-6);
}

TEST_F(Overlay, AnimationStepPlaysTheSpritesDoAnim) {
  // The sequence file has two 32×32 frames of t64.png. Its DoAnim plays them and calls AnimDone,
  // which the animation step waits for.
  std::ofstream((dir_ / "a.xml").string())
      << "<sequence><img name=\"t64.png\"/><framelist><frame x=\"0\" y=\"0\" w=\"32\" h=\"32\"/>"
         "<frame x=\"32\" y=\"0\" w=\"32\" h=\"32\"/></framelist>"
         "<script luascript=\"function DoAnim() frames{1,2}; AnimDone() end\"/></sequence>";
  Parse("{BSprite = {{type = 'animation', animation = '::" + (dir_ / "a.xml").string() +
        "', BAnim = {{type = 'animation'}, {type = 'command', command = 'animated = 1'}}}}}");
  QMOverlay& entry = out_->Back();
  // An 'animation' entry makes a TAnimatedSprite. The animation step only works on such a sprite.
  ASSERT_TRUE(entry.GetSprite()->IsKindOf(TAnimatedSprite::ClassId()));
  Play(entry);
  AdvanceBy(300, 10);
  EXPECT_EQ(Global("animated"), 1);
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  // On a sprite that is not animated the step builds nothing.
  EXPECT_EQ(Parse("{BAnim = {{type = 'animation'}}}").GetQueue()->GetPendingCount(), 0u);
}

TEST_F(Overlay, UnknownAndIncompleteStepsBuildNothing) {
  // Wrong or missing types, a window step without both window and command, the capitalised
  // 'Position', non-table entries and a group of plain numbers all build no step.
  QMOverlay& entry = Parse(
      "{BAnim = {{type = 'nope'}, {type = 5}, {}, {type = 'window', window = 'w'}, {type = 'window', command = 'clear'},"
      " {type = 'Position', to = {1, 1}}, 'position', 7, {type = 'multiple', 1, 2}}}");
  EXPECT_EQ(entry.GetQueue()->GetPendingCount(), 0u);
  // A group with a table member counts as one step even when that member built nothing.
  EXPECT_EQ(Parse("{BAnim = {{type = 'multiple', {type = 'nope'}}}}").GetQueue()->GetPendingCount(), 1u)
      << "a group whose steps built nothing is still a step (one that never completes)";
}

// ---- sounds --------------------------------------------------------------------------------

class OverlaySound : public Overlay {
 protected:
  void SetUp() override {
    // The null device is chosen before the base setup. InitSound then opens the mixer on it
    // instead of real hardware.
    winshim::testing::SetAudioDevice(winshim::testing::AudioDevice::Null);
    Overlay::SetUp();
    // .pcm names load through the test builder. This is what the fx_100ms.pcm asset resolves
    // through.
    RegisterSoundDataSourceBuilder("pcm", &builder_);
    ASSERT_TRUE((*platform_)->InitSound());
  }
  void TearDown() override {
    // Sound holders are shut down first, while the mixer and the builder still exist. The builder
    // is unregistered only after the base teardown.
    BAnimSoundHolder::Shutdown();
    Overlay::TearDown();
    RegisterSoundDataSourceBuilder("pcm", nullptr);
    winshim::testing::SetAudioDevice(winshim::testing::AudioDevice::Default);
  }
  soundtest::PcmBuilder builder_;
};

TEST_F(OverlaySound, TwoStepsNamingOneFileShareTheSoundKeptInTheAssetMap) {
  scripttest::LogCapture logs;
  QMOverlay& entry = Parse(
      "{BAnim = {{type = 'sound', sound = 'fx_100ms.pcm', id = 'one'},"
      " {type = 'sound', sound = 'fx_100ms.pcm', id = 'two', loop = true},"
      " {type = 'sound', sound = 'missing.pcm'}}}");
  EXPECT_TRUE(assets_.HasAsset("fx_100ms.pcm"));
  EXPECT_EQ(logs.Count("Sound asset not found: fx_100ms.pcm"), 0) << "the first step loads it: nothing was missing";
  // The missing file builds no step, leaving two sound steps pending.
  EXPECT_EQ(entry.GetQueue()->GetPendingCount(), 2u) << "a sound that cannot be loaded builds no step";
  Play(entry);
  // Starting the queue registers each step's id. The registry then shows that both ids hold the
  // one sound kept in the asset map.
  auto& ids = GetSoundIdRegistry();
  ASSERT_EQ(ids.count("one"), 1u);
  ASSERT_EQ(ids.count("two"), 1u);
  EXPECT_EQ(ids["one"]->GetSound(), assets_.GetSound("fx_100ms.pcm"));
  EXPECT_EQ(ids["two"]->GetSound(), ids["one"]->GetSound());
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
}

// ---- runtime -------------------------------------------------------------------------------

TEST_F(Overlay, RunnerKeepsEachQueueUntilItsLastStep) {
  QMAnimationRunner runner;
  for (int ms : {100, 200}) {
    // Each queue holds a single 100 or 200 ms timer. The runner is the only owner left after
    // q->Release().
    auto* q = new BAnimQueue;
    auto* timer = new BAnimTimer<TAnimTask>(unsigned(ms));
    q->Add(timer);
    timer->Release();
    runner.AddQueue(q);
    q->Start();
    q->Release();  // the caller lets go at once
  }
  EXPECT_EQ(runner.GetCount(), 2u);
  Advance(100);
  // The runner drops each queue as it completes: one remains after 100 ms and none after 200 ms.
  EXPECT_EQ(runner.GetCount(), 1u);
  Advance(100);
  EXPECT_EQ(runner.GetCount(), 0u);
  EXPECT_TRUE(NoFrameworkObjectsLeft());
}

TEST_F(Overlay, RunnerDestroyedWithRunningQueuesCancelsThem) {
  auto sprite = TSprite::Create(0);
  root_->AddChild(sprite);
  {
    QMAnimationRunner runner;
    auto* q = new BAnimQueue;
    auto* timer = new BAnimTimer<TAnimTask>(1000);
    q->Add(timer);
    timer->Release();
    // The remove step comes after a 1000 ms timer, so its turn has not come when the runner goes
    // at 10 ms.
    auto* remover = new BSpriteRemover(root_, sprite, 1);
    q->Add(remover);
    remover->Release();
    runner.AddQueue(q);
    q->Start();
    q->Release();
    Advance(10);
  }
  // Destroying the runner cancels the running queue. The timer's task leaves the dialog, and the
  // sprite is still detached from the root.
  EXPECT_EQ(dialog_->GetTaskList()->GetCount(), baseTasks_);
  EXPECT_TRUE(root_->GetChildren().empty()) << "the pending remove went with the queue";
  EXPECT_TRUE(NoFrameworkObjectsLeft());
}

TEST_F(Overlay, RemoveStepDetachesTheSpriteWithItsName) {
  QMOverlay& entry = Parse("{name = 'a', BAnim = {{type = 'position', to = {10, 0}, duration = 100}, {type = 'remove'}}}");
  // A weak pointer is kept so the test can see when the collection lets go of the sprite.
  std::weak_ptr<TSprite> sprite = entry.GetSprite();
  Play(entry);
  Advance(50);
  // Half way through the tween, the sprite is still in the root under its name.
  ASSERT_TRUE(root_->FindNamedChild("a"));
  Advance(50);
  EXPECT_EQ(Position(sprite.lock()), TVec2(10, 0));
  // The remove step detaches the sprite and its name at the end of the tween. The entry still
  // keeps the sprite alive until the collection is cleared.
  EXPECT_FALSE(root_->FindNamedChild("a"));
  EXPECT_TRUE(root_->GetChildren().empty());
  out_->Clear();
  EXPECT_TRUE(sprite.expired());
}

TEST_F(Overlay, CollectionDestroyedWithAPendingRemoveRemovesTheSprite) {
  // 'a' is started and waits for message 30, which never comes. 'b' is never started.
  Parse("{name = 'a', BAnim = {{type = 'wait', message = 30}, {type = 'remove'}}}");
  Parse("{name = 'b', BAnim = {{type = 'remove'}}}");  // never started
  Play(out_->GetEntries().front());
  // Destroying the collection removes both sprites, whether or not their remove step was reached.
  out_.reset();
  EXPECT_TRUE(root_->GetChildren().empty());
  EXPECT_FALSE(root_->FindNamedChild("a"));
  EXPECT_TRUE(NoFrameworkObjectsLeft());
}

TEST_F(Overlay, CopyOutlivesTheOriginalAndTheLastCopyCancels) {
  Parse("{name = 'a', BAnim = {{type = 'position', to = {10, 0}, duration = 100}, {type = 'wait', message = 30},"
        " {type = 'remove'}}}");
  // A copy shares the original's queue. Destroying the original first leaves the queue alive for
  // the copy to start.
  auto copy = std::make_unique<QMOverlay>(out_->Back());
  out_.reset();  // the original goes first
  Play(*copy);
  Advance(100);
  EXPECT_EQ(Position(root_->FindNamedChild("a")), TVec2(10, 0)) << "the copy kept running";
  auto second = std::make_unique<QMOverlay>(*copy);
  copy.reset();
  // With one copy still alive, the queue and its pending remove survive.
  EXPECT_TRUE(root_->FindNamedChild("a")) << "a copy is left";
  second.reset();  // the last copy, mid-run
  EXPECT_FALSE(root_->FindNamedChild("a"));
  // The last copy goes while waiting for message 30. The queue is cancelled and the sprite
  // removed, and the listener only logs gone.
  EXPECT_EQ(events_, (Log{"q:gone"})) << "cancelled: the listener is let go untold";
  EXPECT_TRUE(NoFrameworkObjectsLeft());
}

TEST_F(Overlay, RemoverWhoseParentIsGoneRemovesNothing) {
  auto parent = TSprite::Create(0);
  auto child = TSprite::Create(0);
  parent->AddChild(child);
  // The remover is given the parent and the child. The first Start does not complete it; the
  // test's comment says the second does.
  auto* remover = new BSpriteRemover(parent, child, 2);
  remover->Start();
  // The parent is dropped between the two starts, so the second start finds it gone.
  parent.reset();
  remover->Start();  // the second start completes
  remover->Release();
  EXPECT_EQ(child->GetParent(), nullptr);
  EXPECT_TRUE(NoFrameworkObjectsLeft());
}

TEST_F(Overlay, ClearWindowBlanksAnImageWindowAndDeletesItsChildren) {
  auto* image = new TImage(false);
  image->SetName("board");
  image->SetPosition(10, 10);
  image->SetSize(200, 100);
  dialog_->AddChild(image, false);
  auto* child = new TImage(false);
  child->SetName("piece");
  image->AddChild(child, false);
  // A plain window with a child, to check that clear also deletes children of windows that show no
  // image.
  auto* plain = new uitest::RecWindow(nullptr, "plain", TRect(0, 0, 5, 5));
  dialog_->AddChild(plain, false);
  plain->AddChild(new uitest::RecWindow(nullptr, "inner", TRect(0, 0, 5, 5)), false);

  // Three clear steps: an image window, a plain window, and a name that finds nothing. The queue
  // still completes at once.
  QMOverlay& entry = Parse("{BAnim = {{type = 'window', window = 'board', command = 'clear'},"
                           " {type = 'window', window = 'plain', command = 'clear'},"
                           " {type = 'window', window = 'nowhere', command = 'clear'}}}");
  Play(entry);
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
  auto texture = image->GetTexture();
  ASSERT_TRUE(texture);
  // The cleared texture takes the window's 200×100 size.
  EXPECT_EQ(texture->GetWidth(), 200);
  EXPECT_EQ(texture->GetHeight(), 100);
  EXPECT_FALSE(texture->HasAlpha()) << "no alpha channel: the cleared image draws opaque black";
  // Only the colour bytes are checked; the alpha byte is masked off.
  for (uint32_t px : filtertest::ReadTexture(texture)) ASSERT_EQ(px & 0x00FFFFFFu, 0u);
  EXPECT_TRUE(image->GetChildren().empty());
  EXPECT_TRUE(plain->GetChildren().empty());
}

TEST_F(Overlay, RestoreRegistrationGoesOnceWithTheLastCopy) {
  TTaskList* restore = TPlatform::Get()->GetRestoreTasks();
  const int before = restore->GetCount();
  // darken makes a filter stack, which registers once in the platform's restore tasks.
  Parse("{image = " + Img("t64.png") + ", darken = 0.5}");
  QMFilterStack* stack = out_->Back().FindFilterStack();
  ASSERT_TRUE(stack);
  EXPECT_EQ(restore->GetCount(), before + 1);
  EXPECT_EQ(out_->Back().GetSprite()->GetTexture(), stack->GetOutput()) << "the sprite shows the filtered copy";
  auto copy = std::make_unique<QMOverlay>(out_->Back());
  // The registration stays while any copy of the entry lives. It goes when the last copy is
  // destroyed, not when the collection is cleared.
  out_->Clear();
  EXPECT_TRUE(stack->IsRegistered()) << "a copy is left";
  copy.reset();
  EXPECT_EQ(restore->GetCount(), before);
  EXPECT_TRUE(NoFrameworkObjectsLeft());
}

// Plays a list of descriptions the way the information window does: the last parsed first, each
// a copy taken out of the collection, the next one started from the previous one's notice.
class StepOwner : public IBAnimListener {
 public:
  StepOwner(TAnimTask* clockOwner, std::shared_ptr<TSprite> root, TAssetMap* assets)
      : clockOwner_(clockOwner), root_(std::move(root)), overlays_(assets) {}
  // Each table in the list is parsed with a layer equal to the number of entries so far, so later
  // descriptions get higher layers. Values that are not tables are skipped.
  void Parse(const TLuaTable& list) {
    QMOverlayParser parser(clockOwner_, root_, &overlays_);
    TLuaObjectWrapper* key = nullptr;
    while (std::unique_ptr<TLuaObjectWrapper> value{list.Next(key)})
      if (value->IsTable()) parser.ParseSprite(TLuaTable(*value), static_cast<int>(overlays_.Size()));
  }
  void ShowNext() {
    // With nothing left to show, the current copy is dropped and playing stops.
    if (overlays_.Empty()) {
      current_.reset();
      return;
    }
    // The owner takes a copy of the last entry before popping it. The copy keeps the queue alive
    // after the collection lets go of the entry.
    current_ = std::make_unique<QMOverlay>(overlays_.Back());
    overlays_.PopBack();
    current_->GetQueue()->AddListener(this);
    current_->GetQueue()->Start();
  }
  void OnAnimDone(BAnimProcess* process) override {
    // Notices from any queue other than the current one are ignored, so only the playing copy
    // advances the list.
    if (current_ && process == current_->GetQueue()) ShowNext();
  }
  BAnimProcess* CurrentStep() const { return current_ ? current_->GetQueue()->GetCurrent() : nullptr; }
  void Stop() {
    // The current queue is cancelled before its copy goes. The remaining entries are then cleared,
    // which removes their sprites.
    if (current_) current_->GetQueue()->Cancel();
    current_.reset();
    overlays_.Clear();
  }

 private:
  TAnimTask* clockOwner_;
  std::shared_ptr<TSprite> root_;
  QMOverlays overlays_;
  std::unique_ptr<QMOverlay> current_;
};

TEST_F(Overlay, OwnerPlaysTheStepsLastFirstFromCopies) {
  auto* owner = new StepOwner(clockOwner_, root_, &assets_);
  // Three descriptions. The first two wait 100 ms and then append their digit to order; the last
  // appends 3 and then removes its sprite.
  owner->Parse(*Table(
      "{{BAnim = {{type = 'wait', duration = 100}, {type = 'command', command = 'order = (order or \"\") .. \"1\"'}}},"
      " {BAnim = {{type = 'wait', duration = 100}, {type = 'command', command = 'order = (order or \"\") .. \"2\"'}}},"
      " {name = 'last', BAnim = {{type = 'command', command = 'order = (order or \"\") .. \"3\"'}, {type = 'remove'}}}}"));
  EXPECT_EQ(root_->GetChildren().size(), 3u);
  owner->ShowNext();
  // Played last first, '3' runs at once, then '2' after 100 ms and '1' after 200 ms. 300 ms is
  // enough for all three, giving "321".
  AdvanceBy(300, 50);
  Script()->DoLuaString("orderText = order");
  lua_State* L = Script()->GetState();
  lua_getglobal(L, "orderText");
  EXPECT_STREQ(lua_tostring(L, -1), "321");
  lua_pop(L, 1);
  EXPECT_FALSE(root_->FindNamedChild("last"));
  owner->Stop();
  owner->Release();
  EXPECT_TRUE(NoFrameworkObjectsLeft());
}

// The sample content's panel steps, played as a panel plays them, on the staged assets.
class SampleOverlays : public OverlaySound {
 protected:
  // Relative asset paths such as anim/overlay_card.png and sounds/chime.ogg resolve against the
  // staged content folder.
  testsupport::ScopedWorkingFolder folder_{QV_CONTENT_STAGE};
};

TEST_F(SampleOverlays, PlayThroughAndLeaveNothingBehind) {
  ASSERT_TRUE(Script()->DoLuaFile("scripts/overlays.lua"));
  auto* owner = new StepOwner(clockOwner_, root_, &assets_);
  // HelpOverlays is the table that scripts/overlays.lua defines.
  owner->Parse(*Table("HelpOverlays"));
  for (const char* name : {"card", "star"}) {
    ASSERT_TRUE(root_->FindNamedChild(name)) << name;
    EXPECT_TRUE(root_->FindNamedChild(name)->GetTexture()) << name;
  }
  // Parsing already loads the chime sound into the asset map, before anything plays.
  EXPECT_TRUE(assets_.HasAsset("sounds/chime.ogg"));
  owner->ShowNext();  // the pointer, then the star, then the card
  AdvanceBy(4000, 10);
  EXPECT_FALSE(root_->FindNamedChild("pointer"));
  EXPECT_FALSE(root_->FindNamedChild("star"));
  // After 4000 ms the pointer and the star have removed themselves, and the card sits on a message
  // wait.
  auto* waiter = dynamic_cast<BAnimMessageWaiter*>(owner->CurrentStep());
  ASSERT_TRUE(waiter) << "the card waits for next";
  EXPECT_EQ(TSprite::GetSpritePosition(root_->FindNamedChild("card")), TVec2(400, 260));
  // Accepting message 1027 ends the wait. The card's remaining steps then empty the root within
  // 400 ms.
  EXPECT_TRUE(waiter->Accept(1027));
  AdvanceBy(400, 10);
  EXPECT_TRUE(root_->GetChildren().empty());
  owner->Stop();
  owner->Release();
  EXPECT_TRUE(NoFrameworkObjectsLeft());
}

TEST_F(SampleOverlays, PointerAnimationReportsItsStepDone) {
  // The staged spin animation must load a texture and report its animation step done within 2000
  // ms.
  Parse("{BSprite = {{type = 'animation', animation = 'anim/overlay_spin.xml', BAnim = {{type = 'animation'}}}}}");
  QMOverlay& entry = out_->Back();
  ASSERT_TRUE(entry.GetSprite()->GetTexture());
  Play(entry);
  AdvanceBy(2000, 10);
  EXPECT_EQ(events_, (Log{"q:done", "q:gone"}));
}

TEST_F(SampleOverlays, DrawnFrameShowsTheDescribedScene) {
  // The card is darkened by a filter stack. One star is fitted to a box and turned 30°, the other
  // is scaled 1.5 and drawn at half opacity.
  Parse("{image = 'anim/overlay_card.png', anchorPoint = {0.5, 0.5}, position = {400, 300}, darken = 0.5,"
        " BSprite = {{type = 'image', image = 'anim/overlay_star.png', box = {-120, -60, 128, 64}, rotation = 30},"
        " {type = 'image', image = 'anim/overlay_star.png', position = {60, -20}, anchorPoint = {0.5, 0.5},"
        " scale = {1.5, 1.5}, opacity = 0.5}}}");
  TRenderer* r = TRenderer::Get();
  ASSERT_TRUE(r->BeginDraw(false));
  ASSERT_TRUE(r->Begin2d());
  // Only the root sprite tree is drawn, with a default render state, between Begin2d and End2d.
  root_->Draw(TRenderState(), -1);
  r->End2d();
  r->EndDraw(false);
  golden::Options options;
  options.outputFolder = QV_GOLDEN_OUT;
  options.maxBadPixels = 40;  // edges of the turned star
  EXPECT_TRUE(golden::MatchesGolden(golden::BackBufferFrame(),
                                    std::string(QV_FIXTURES) + "/golden/anim_overlay_card.png", options));
}

// ---- malformed descriptions ----------------------------------------------------------------

TEST_F(Overlay, MalformedDescriptionsParseWithoutHarm) {
  // Each description mixes wrong types, missing fields, extreme numbers or tables that contain
  // themselves. Every one must still parse into an entry and play.
  const char* const descriptions[] = {
      "{}",
      "{BSprite = 5, BAnim = 'steps', image = {}, mask = {}, layer = 'x', blur = 'y'}",
      "{image = '::/nonexistent/none.png', anchorPoint = {0.5, 0.5}, blur = 3, darken = 0.5}",
      "{image = 'window:nowhere'}",
      "{BSprite = {5, 'x', {type = 'sprite', sprites = 3}, {type = 'image', image = {}}, {type = 'animation'}}}",
      "{BSprite = {{type = 'sprite', sprites = {{type = 'sprite', sprites = {{type = 'BAnim', {type = 'remove'}}}}}}}}",
      "{BText = {{text = {}, color = 'red', border = {size = 'big', color = {1}}, box = {1, 2, 3, 4, 5, 6, 7, 8, 9}}}}",
      "{position = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, scale = {0, 0}, rotation = {}}",
      "{BAnim = {{type = 'multiple'}, {type = 'multiple', {type = 'multiple', {type = 'opacity'}}},"
      " {type = 'scale', from = 0, to = {}}, {type = 'anchorPoint', to = {'a', 'b'}}, {type = 'blur', duration = -5},"
      " {type = 'wait', duration = -100}, {type = 'wait', message = 1e300}, {type = 'sound'}, {type = 'remove'},"
      " {type = 'rotation', from = 1e39, to = -1e39, duration = 1e30}}}",
      // tables that contain themselves
      "(function() local l = {}; l[1] = {type = 'sprite', sprites = l}; l[2] = l[1]; return {BSprite = l} end)()",
      "(function() local g = {type = 'multiple'}; g[1] = g; g[2] = g; return {BAnim = {g}} end)()",
  };
  for (const char* d : descriptions) {
    QMOverlay& entry = Parse(d);
    Play(entry, d);
  }
  // Self-containing sprite lists and groups are each read once, and a log line says so.
  EXPECT_TRUE(Logged("a sprite list that contains itself is read once"));
  EXPECT_TRUE(Logged("a group that contains itself is read once"));
  AdvanceBy(2000, 100);
  // Every queue is started a second time, whether finished or waiting, before the collection goes.
  for (QMOverlay& entry : out_->GetEntries()) entry.GetQueue()->Start();
  Advance(100);
  out_.reset();
  // Sprites the descriptions left in the root are removed. Then more time passes, so any task
  // still holding objects gets to run before the leak check.
  root_->RemoveAllChildren();
  AdvanceBy(2000, 500);
  EXPECT_TRUE(NoFrameworkObjectsLeft());
}

}  // namespace
