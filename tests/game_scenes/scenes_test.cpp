// Arcade scenes: keys, loading from the game's scripts, the slot choice and item placing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "QMAmbientScroll.h"
#include "QMArcadeGame.h"
#include "SceneFixture.h"
#include "gfx/TAnimatedSprite.h"
#include "gfx/TSprite.h"
#include "scripting/TLuaObjectWrapper.h"
#include "scripting/TScript.h"
#include "ui/TWindowScript.h"
#include "winshim/crt.h"

namespace {

using scenetest::SceneTest;

// A key is "_" plus the background name after "gameobjects/" with any "?slow" dropped. Its prefix
// strips the "_gameback" end. For example, "gameobjects/2_1_gameback?slow" gives "_2_1_gameback",
// which gives "gameobjects/2_1/".
TEST(SceneKeys, FromBackgroundsAndKeys) {
  struct Case {
    const char* background;
    const char* key;
    const char* prefix;
  } cases[] = {
      {"gameobjects/1_1_gameback", "_1_1_gameback", "gameobjects/1_1/"},
      {"gameobjects/3_1_gameback", "_3_1_gameback", "gameobjects/3_1/"},
      {"gameobjects/2_1_gameback?slow", "_2_1_gameback", "gameobjects/2_1/"},
      {"gameobjects/6_2_gameback?slow", "_6_2_gameback", "gameobjects/6_2/"},
  };
  for (const Case& c : cases) {
    const str key = QMArcadeGame::SceneKeyFromBackground(c.background);
    EXPECT_STREQ(key.CStr(), c.key) << c.background;
    EXPECT_STREQ(QMArcadeGame::ItemPrefixFromKey(key).CStr(), c.prefix) << c.background;
  }
}

// A group is the part before "_m" only when one or more digits follow it. So "x_m" and "x_mb" give
// no group, and "cs_bat" has no "_m" at all.
TEST(SceneKeys, SlotKeyGroupsAreWhole) {
  struct Case {
    const char* key;
    const char* group;
  } cases[] = {{"a_m0", "a"}, {"ab_m3", "ab"}, {"cs_bat", ""}, {"x_m12", "x"}, {"x_m", ""}, {"x_mb", ""}};
  for (const Case& c : cases) EXPECT_STREQ(QMArcadeGame::GroupOfSlotKey(c.key).CStr(), c.group) << c.key;
}

// Three scenes are in order. _2_1_gameback's item table is a string, and _b_gameback has an empty
// description. Items mix valid, wrongly typed and unknown fields, so the loader's defaults and
// fallbacks show.
const char kHelper[] = R"(
PuzzleOrder = { "_a_gameback", "_2_1_gameback", "_b_gameback" }
ExcludeItems = { second = 1, third = 0 }
SearchPuzzles = {
  _a_gameback = {
    first = { position = { 12.9, 30.2 }, layer = 3.7, playOffset = { 4, 5 }, other = "x" },
    second = { position = "nowhere", offset = { 6, 7 } },
    third = { layer = 2, playOffset = { 1, 2 }, offset = { 8, 9 } },
    notanitem = 17,
  },
  _2_1_gameback = "not a table",
}
SearchPuzzleData = {
  _a_gameback = "{ searchType = 'normal', ambientAnims = { { type = 'sprite', path = '' },"
             .. " { type = 'sprite', path = 'missing/anim.xml', x = 3 }, { type = 'other' }, 5 } }",
  _b_gameback = "",
}
)";

TEST_F(SceneTest, LoadsScenesItemsAndDescriptions) {
  Write("scripts/searchhelper.lua", kHelper);
  QMArcadeGame* game = MakeGame();

  // The order maps each key back to a background path. Here only the numbered key comes back with
  // "?slow".
  const std::vector<str>& order = game->GetSceneOrder();
  ASSERT_EQ(order.size(), 3u);
  EXPECT_STREQ(order[0].CStr(), "gameobjects/a_gameback");
  EXPECT_STREQ(order[1].CStr(), "gameobjects/2_1_gameback?slow");
  EXPECT_STREQ(order[2].CStr(), "gameobjects/b_gameback");

  // A scene whose item table is a string, or that has none, has no items.
  EXPECT_EQ(game->GetItems("_2_1_gameback"), nullptr);
  EXPECT_EQ(game->GetItems("_b_gameback"), nullptr);

  ArcadeItemList* items = game->GetItems("_a_gameback");
  ASSERT_NE(items, nullptr);
  // The number entry notanitem = 17 is not an item, which leaves first, second and third.
  ASSERT_EQ(items->size(), 3u);  // the number entry is no item
  std::map<std::string, ArcadeSearchItem*> byName;
  std::set<int> orders;
  for (auto& item : *items) {
    byName[item->mName.CStr()] = item.get();
    orders.insert(item->mOrder);
    EXPECT_EQ(item->mState, kItemIdle);
    EXPECT_EQ(item->mRect, TRect(0, 0, 0, 0));
  }
  // No two items share an order value.
  EXPECT_EQ(orders.size(), 3u);
  const ArcadeSearchItem& first = *byName.at("first");
  // An image is the scene's item prefix plus the name plus "_gameobj".
  EXPECT_STREQ(first.mImage.CStr(), "gameobjects/a/first_gameobj");
  // Positions and layers are cut to integers: 12.9 becomes 12, 30.2 becomes 30 and 3.7 becomes 3.
  EXPECT_EQ(first.mX, 12);
  EXPECT_EQ(first.mY, 30);
  EXPECT_EQ(first.mLayer, 3);
  EXPECT_EQ(first.mPlayOffsetX, 4);
  EXPECT_EQ(first.mPlayOffsetY, 5);
  EXPECT_FALSE(first.mExcluded);
  const ArcadeSearchItem& second = *byName.at("second");  // position not a table: defaults
  EXPECT_EQ(second.mX, 0);
  EXPECT_EQ(second.mY, 0);
  // An item without a layer gets -1.
  EXPECT_EQ(second.mLayer, -1);
  EXPECT_EQ(second.mPlayOffsetX, 6);  // "offset" when there is no "playOffset"
  // ExcludeItems marks second with 1 and third with 0, so only second is excluded.
  EXPECT_TRUE(second.mExcluded);
  const ArcadeSearchItem& third = *byName.at("third");
  EXPECT_EQ(third.mPlayOffsetX, 1);  // "playOffset" wins over "offset"
  EXPECT_EQ(third.mLayer, 2);
  EXPECT_FALSE(third.mExcluded);

  // The description ran in the window manager's script as a global of the scene key.
  TLuaTable* data = game->GetSceneData("_a_gameback");
  ASSERT_NE(data, nullptr);
  EXPECT_STREQ(data->GetString("searchType", str()).CStr(), "normal");
  // An empty description string gives no data table.
  EXPECT_EQ(game->GetSceneData("_b_gameback"), nullptr);
  std::unique_ptr<TLuaTable> global(wm_->GetScript()->GetGlobalTable("_a_gameback"));
  EXPECT_NE(global, nullptr);
  // The global lives only in the window manager's script, not in the game's own script.
  EXPECT_EQ(game->GetScript()->GetGlobalTable("_a_gameback"), nullptr);
}

TEST_F(SceneTest, SelectSceneWrapsAndResets) {
  Write("scripts/searchhelper.lua", kHelper);
  // The overlay is found by the name "overlaywindow" and hidden when a scene is selected.
  auto* overlay = new uitest::RecWindow(nullptr, "overlaywindow", TRect(0, 0, 10, 10));
  dialog_->AddChild(overlay, false);
  QMArcadeGame* game = MakeGame();
  WritePng("gameobjects/a_gameback.png", 8, 4, 0xFF102030u);

  struct Step {
    int mode;
    int scene;
  } steps[] = {{2, 0}, {1, 2}, {0, 0}, {0, 1}, {3, 1}, {0, 2}, {0, 0}, {1, 2}, {1, 1}};
  for (const Step& s : steps) {
    game->SelectScene(s.mode);
    EXPECT_EQ(game->GetCurrentScene(), s.scene) << "mode " << s.mode;
  }

  game->SelectScene(2);
  EXPECT_STREQ(game->GetSceneKey().CStr(), "_a_gameback");
  // The scene is ready because _a_gameback has items. The 8x4 image sets the texture width to 8.
  EXPECT_TRUE(game->IsSceneReady());
  EXPECT_TRUE(game->IsSceneChanged());
  ASSERT_NE(game->GetScene()->GetTexture(), nullptr);
  EXPECT_EQ(game->GetScene()->GetTexture()->GetWidth(), 8);
  // Empty paths, missing files and other types add nothing; the overlay window is hidden.
  EXPECT_TRUE(game->GetAmbientLayer()->GetChildren().empty());
  EXPECT_FALSE(overlay->HasFlag(kWindowVisible));

  // The panorama is not the scene's texture; a scene without items is not ready.
  game->SelectScene(0);
  EXPECT_STREQ(game->GetSceneKey().CStr(), "_2_1_gameback");
  EXPECT_FALSE(game->IsSceneReady());
}

TEST_F(SceneTest, AmbientSpritesPlayAtTheirPlaces) {
  WritePng("gameobjects/t/anim/sheet.png", 8, 4, 0xFF00FF00u);
  // The animation cuts two 4x4 frames from the 8x4 sheet. Its script waits frame after frame
  // without end, so the sprite keeps playing.
  Write("gameobjects/t/anim/a.xml",
        "<sequence><img name=\"gameobjects/t/anim/sheet.png\"/><framelist>"
        "<frame x=\"0\" y=\"0\" w=\"4\" h=\"4\"/><frame x=\"4\" y=\"0\" w=\"4\" h=\"4\"/></framelist>"
        "<script luascript=\"function DoAnim() while true do WaitLuaNextFrame() end end\"/></sequence>");
  // Of four entries, the empty path and the missing file are skipped. Two sprites of the same file
  // remain, and the one without x and y sits at 0,0.
  Write("scripts/searchhelper.lua",
        "PuzzleOrder = { '_t_gameback', '_u_gameback' }\n"
        "SearchPuzzleData = { _t_gameback = \"{ ambientAnims = { { type = 'sprite', path = '' },"
        " { type = 'sprite', path = 'gameobjects/t/anim/a.xml', x = 597, y = 211 },"
        " { type = 'sprite', path = 'gameobjects/t/anim/missing.xml', x = 1 },"
        " { type = 'sprite', path = 'gameobjects/t/anim/a.xml' } } }\" }\n");
  QMArcadeGame* game = MakeGame();
  game->SelectScene(2);
  const auto& sprites = game->GetAmbientLayer()->GetChildren();
  ASSERT_EQ(sprites.size(), 2u);
  std::vector<std::pair<float, float>> at;
  for (const auto& s : sprites) {
    ASSERT_TRUE(s->IsKindOf(TAnimatedSprite::ClassId()));
    EXPECT_EQ(s->GetLayer(), 1);
    EXPECT_TRUE(std::static_pointer_cast<TAnimatedSprite>(s)->IsPlaying(0));
    at.emplace_back(TSprite::GetSpritePosition(s).x, TSprite::GetSpritePosition(s).y);
  }
  // The order of the sprites is not asserted, so the positions are sorted before they are
  // compared.
  std::sort(at.begin(), at.end());
  EXPECT_EQ(at, (std::vector<std::pair<float, float>>{{0, 0}, {597, 211}}));
  // The next scene has no description: its ambient layer is empty.
  game->SelectScene(0);
  EXPECT_TRUE(game->GetAmbientLayer()->GetChildren().empty());
}

TEST_F(SceneTest, NoScenesChangeNothing) {
  Write("scripts/searchhelper.lua", "SearchPuzzles = {}\n");
  QMArcadeGame* game = MakeGame();
  // With no order, every mode leaves the scene index at 0 and nothing becomes ready.
  for (int mode : {0, 1, 2, 3}) {
    game->SelectScene(mode);
    EXPECT_FALSE(game->IsSceneReady());
    EXPECT_EQ(game->GetCurrentScene(), 0);
  }
  int members = -1, groups = -1;
  // Both counts are reset from -1 to 0.
  game->ChooseMultipleGroups(members, groups);
  EXPECT_EQ(members, 0);
  EXPECT_EQ(groups, 0);
  EXPECT_EQ(game->FillSlots(12, 0), 0);
  // Placing with no items still reports success.
  EXPECT_TRUE(game->PlaceItemSprite());
}

// A one-scene helper with n items named i0.. at the given positions.
std::string OneScene(int n, int spacing, const std::string& extra = "") {
  // Items fill a grid six to a row. For example, i7 with spacing 50 sits at (50, 50), and a
  // spacing of 0 stacks them all at the origin.
  std::string s = "PuzzleOrder = { '_t_gameback' }\nSearchPuzzles = { _t_gameback = {\n";
  for (int i = 0; i < n; ++i)
    s += "  i" + std::to_string(i) + " = { position = { " + std::to_string((i % 6) * spacing) + ", " +
         std::to_string((i / 6) * spacing) + " } },\n";
  return s + "} }\n" + extra;
}

std::vector<std::string> Names(ArcadeItemList& list) {
  std::vector<std::string> names;
  for (auto& item : list) names.push_back(item->mName.CStr());
  return names;
}

TEST_F(SceneTest, FillSlotsTakesTwelveOfEighteenAndKeepsTableOrder) {
  Write("scripts/searchhelper.lua", OneScene(18, 50));
  QMArcadeGame* game = MakeGame();
  game->SelectScene(2);
  GiveImages(game, 10, 10);
  ArcadeItemList& list = *game->GetSceneItems();
  const std::vector<std::string> before = Names(list);
  // A fixed seed makes the random picks repeat on every run.
  winshim::crt_srand(7);

  EXPECT_EQ(game->FillSlots(12, 0), 12);
  // Filling marks items in place and never reorders the list. Each mOrder stays equal to the
  // item's index.
  EXPECT_EQ(Names(list), before);
  std::set<int> slots;
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i]->mOrder, int(i));
    if (list[i]->mState == kItemListed) {
      slots.insert(list[i]->mSlot);
      EXPECT_EQ(game->GetSlotText(list[i]->mSlot), list[i]->mName);
    }
  }
  // Each slot from 1 to 12 is taken exactly once, and the slot's text is its item's name.
  EXPECT_EQ(slots, (std::set<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST_F(SceneTest, FillSlotsEndsWithTooFewEligibleItems) {
  struct Case {
    int items, excluded, needed, first, placed;
  } cases[] = {
      {18, 13, 12, 0, 5},   // five eligible items for twelve slots
      {18, 18, 12, 0, 0},   // none at all
      {12, 0, 12, 0, 0},    // a scene of twelve items fills nothing
      {18, 0, 9, 3, 9},     // after three group slots
  };
  for (const Case& c : cases) {
    std::string exclude = "ExcludeItems = {";
    for (int i = 0; i < c.excluded; ++i) exclude += " i" + std::to_string(i) + " = 1,";
    // Write rescans the assets, so the new game made just below reads this case's helper.
    Write("scripts/searchhelper.lua", OneScene(c.items, 50, exclude + " }\n"));
    QMArcadeGame* game = MakeGame();
    game->SelectScene(2);
    GiveImages(game, 10, 10);
    EXPECT_EQ(game->FillSlots(c.needed, c.first), c.placed) << c.items << " " << c.excluded;
    int listed = 0;
    for (auto& item : *game->GetSceneItems())
      if (item->mState == kItemListed) {
        ++listed;
        // Slots are numbered after the first one given, so a first of 3 gives slots 4 to 12.
        EXPECT_GT(item->mSlot, c.first);
        EXPECT_FALSE(item->mExcluded);
      }
    EXPECT_EQ(listed, c.placed);
  }
}

TEST_F(SceneTest, FillSlotsTakesOverlappingItemsFromTheEleventhPass) {
  // Fourteen items on one spot: after the first, every one overlaps it.
  Write("scripts/searchhelper.lua", OneScene(14, 0));
  QMArcadeGame* game = MakeGame();
  game->SelectScene(2);
  GiveImages(game, 10, 10);
  winshim::crt_srand(1);
  // The test expects all three slots filled even though every candidate overlaps.
  EXPECT_EQ(game->FillSlots(3, 0), 3);
  int listed = 0;
  for (auto& item : *game->GetSceneItems()) listed += item->mState == kItemListed;
  EXPECT_EQ(listed, 3);
}

TEST_F(SceneTest, OverlapTestUsesClosedRectangles) {
  Write("scripts/searchhelper.lua", "PuzzleOrder = { '_t_gameback' }\n"
                                    "SearchPuzzles = { _t_gameback = { a = { position = { 0, 0 } }, b = {}, c = {} } }\n");
  QMArcadeGame* game = MakeGame();
  game->SelectScene(2);
  GiveImages(game, 10, 10);
  ArcadeItemList& list = *game->GetSceneItems();
  ArcadeSearchItem* a = nullptr;
  ArcadeSearchItem* b = nullptr;
  // Every item not named "a" is stored in b, so b ends as the last such item in the list.
  for (auto& item : list) (item->mName == "a" ? a : b) = item.get();
  a->mState = kItemListed;
  struct Case {
    int x, y;
    bool overlaps;
  } cases[] = {{10, 0, true}, {0, 10, true}, {10, 10, true}, {11, 0, false}, {0, 11, false}, {-10, -10, true},
               {-11, 0, false}, {5, 5, true}};
  for (const Case& c : cases) {
    b->mX = c.x;
    b->mY = c.y;
    // The rectangle is cleared so the check below shows that OverlapsChosenItem rebuilds it from
    // the position and the 10x10 image.
    b->mRect = TRect(0, 0, 0, 0);
    EXPECT_EQ(game->OverlapsChosenItem(*b), c.overlaps) << c.x << "," << c.y;
    EXPECT_EQ(b->mRect, TRect(c.x, c.y, c.x + 10, c.y + 10));
  }
  // An item without an image always overlaps.
  ArcadeSearchItem lost;
  lost.mImage = "nowhere/lost_gameobj";
  EXPECT_TRUE(game->OverlapsChosenItem(lost));
  // An item whose image cannot be found gets the rectangle -1,-1,-1,-1.
  EXPECT_EQ(lost.mRect, TRect(-1, -1, -1, -1));
}

TEST_F(SceneTest, GroupsAreMatchedWhole) {
  Write("scripts/searchhelper.lua", OneScene(16, 50));
  // The group names "a" and "ab" share a first letter, so a match on the prefix alone would merge
  // them.
  Write("scripts/multiples.lua", "ArcadeMultiple = { a = { 'i1', 'i2' }, ab = { 'i3' } }\n");
  QMArcadeGame* game = MakeGame();
  game->SelectScene(2);
  int members = 0, groups = 0;
  // The choice is random (one in five per group): try until both groups are chosen.
  for (int tries = 0; tries < 3000 && groups < 2; ++tries) {
    // Mode 3 reselects the same scene, which clears the earlier choice before groups are chosen
    // again.
    game->SelectScene(3);
    game->ChooseMultipleGroups(members, groups);
  }
  ASSERT_EQ(groups, 2);
  EXPECT_EQ(members, 3);
  std::map<std::string, int> slotOfGroup;
  // The group slots are 1 and 2. The map recovers which of them holds each group.
  for (int slot = 1; slot <= 2; ++slot) slotOfGroup[QMArcadeGame::GroupOfSlotKey(game->GetSlotKey(slot)).CStr()] = slot;
  ASSERT_EQ(slotOfGroup.size(), 2u);
  // A group's key is the name, "_m" and the member count: "a" has two members, giving "a_m2".
  EXPECT_STREQ(game->GetSlotKey(slotOfGroup["a"]).CStr(), "a_m2");
  EXPECT_STREQ(game->GetSlotKey(slotOfGroup["ab"]).CStr(), "ab_m1");
  EXPECT_STREQ(game->GetSlotText(slotOfGroup["ab"]).CStr(), "ab_m1");
  for (auto& item : *game->GetSceneItems()) {
    const std::string name = item->mName.CStr();
    if (name == "i1" || name == "i2") {
      EXPECT_EQ(item->mSlot, slotOfGroup["a"]);
      EXPECT_EQ(item->mState, kItemGroupMember);
    } else if (name == "i3") {
      EXPECT_EQ(item->mSlot, slotOfGroup["ab"]);
    } else {
      EXPECT_EQ(item->mState, kItemIdle) << name;
    }
  }
  // Members are not taken again as single items.
  GiveImages(game, 10, 10);
  // Sixteen items minus three members leaves thirteen, enough for ten slots after slot 2.
  EXPECT_EQ(game->FillSlots(10, 2), 10);
  for (auto& item : *game->GetSceneItems())
    if (item->mState == kItemListed) {
      EXPECT_TRUE(item->mGroup.IsEmpty());
    }
}

TEST_F(SceneTest, MultiplesFromAFailingScriptGroupNothing) {
  Write("scripts/searchhelper.lua", OneScene(4, 50));
  // The script defines ArcadeMultiple and then raises an error, so no group is used.
  Write("scripts/multiples.lua", "ArcadeMultiple = { a = { 'i1' } }\nerror('broken')\n");
  QMArcadeGame* game = MakeGame();
  // GetItems reads the loaded items without selecting a scene.
  for (auto& item : *game->GetItems("_t_gameback")) EXPECT_TRUE(item->mGroup.IsEmpty());
  // The temporary state is gone: its globals do not leak into the game's state.
  EXPECT_EQ(game->GetScript()->GetGlobalTable("ArcadeMultiple"), nullptr);
}

TEST_F(SceneTest, PlacingRemovesItemsWithoutImagesAndSkipsNone) {
  Write("scripts/searchhelper.lua", "PuzzleOrder = { '_t_gameback' }\n"
                                    "SearchPuzzles = { _t_gameback = { a = { position = { 5, 7 } },"
                                    " b = {}, c = { position = { 100, 50 }, layer = 2 } } }\n");
  QMArcadeGame* game = MakeGame();
  game->SelectScene(2);
  ArcadeItemList& list = *game->GetSceneItems();
  ASSERT_EQ(list.size(), 3u);
  // Give images to every item but the one walked second.
  const std::string missing = list[1]->mName.CStr();
  for (size_t i = 0; i < list.size(); ++i)
    if (i != 1) game->GetAssets().AddAsset(list[i]->mImage, TTexture::CreateBlank(10, 20, true));

  int placed = 0;
  for (game->mCurrentItem = 0; game->mCurrentItem < list.size();)
    if (game->PlaceItemSprite()) ++game->mCurrentItem, ++placed;
  EXPECT_EQ(placed, 2);
  ASSERT_EQ(list.size(), 2u);
  for (auto& item : list) EXPECT_NE(item->mName.CStr(), missing);
  EXPECT_EQ(game->GetScene()->GetChildren().size(), 2u);
  EXPECT_FALSE(game->IsSceneChanged());
  const std::map<std::string, TRect> rects = {
      {"a", TRect(5, 7, 15, 27)}, {"b", TRect(0, 0, 10, 20)}, {"c", TRect(100, 50, 110, 70)}};
  int wantLayer = -100;
  for (auto& item : list) {
    EXPECT_EQ(item->mRect, rects.at(item->mName.CStr())) << item->mName.CStr();
    // The highest sprite layer is one above the highest item layer. For example, an item of layer
    // 2 gives 3.
    wantLayer = std::max(wantLayer, item->mLayer + 1);
  }
  int maxLayer = -100;
  for (auto& s : game->GetScene()->GetChildren()) maxLayer = std::max(maxLayer, s->GetLayer());
  EXPECT_EQ(maxLayer, wantLayer);
}

TEST_F(SceneTest, ShippedScriptsDescribeTwoScenes) {
  for (const char* file : {"searchhelper.lua", "multiples.lua", "classes/qmsearchpuzzle.lua",
                           "data/searchpuzzles/1_1.lua", "data/searchpuzzles/3_1.lua", "levels/1/1_1.lua",
                           "levels/7/3_1.lua"}) {
    // The scripts come from the content source tree and are copied into the scratch assets.
    std::ifstream in(std::string(QV_CONTENT_SOURCE) + "/scripts/" + file);
    ASSERT_TRUE(in) << file;
    Write(std::string("scripts/") + file, std::string(std::istreambuf_iterator<char>(in), {}));
  }
  QMArcadeGame* game = MakeGame();
  const std::vector<str>& order = game->GetSceneOrder();
  ASSERT_EQ(order.size(), 2u);
  EXPECT_STREQ(order[0].CStr(), "gameobjects/1_1_gameback");
  EXPECT_STREQ(order[1].CStr(), "gameobjects/3_1_gameback");
  struct Case {
    const char* key;
    size_t anims;
  } cases[] = {{"_1_1_gameback", 3}, {"_3_1_gameback", 2}};
  for (const Case& c : cases) {
    ArcadeItemList* items = game->GetItems(c.key);
    ASSERT_NE(items, nullptr) << c.key;
    EXPECT_EQ(items->size(), 18u);
    for (auto& item : *items) EXPECT_FALSE(item->mExcluded);
    TLuaTable* data = game->GetSceneData(c.key);
    ASSERT_NE(data, nullptr) << c.key;
    EXPECT_EQ(data->GetNumber("bonusStart", 0), 2400);
    std::unique_ptr<TLuaTable> anims(data->GetTable("ambientAnims"));
    ASSERT_NE(anims, nullptr);
    size_t n = 0;
    while (std::unique_ptr<TLuaTable>(anims->GetTable(double(n + 1)))) ++n;
    EXPECT_EQ(n, c.anims) << c.key;
  }
  // Eighteen items spread over the scene fill the twelve slots.
  game->SelectScene(2);
  // With 40x40 images, the shipped positions still leave enough items apart to fill all twelve
  // slots.
  GiveImages(game, 40, 40);
  EXPECT_EQ(game->FillSlots(12, 0), 12);
}

}  // namespace
