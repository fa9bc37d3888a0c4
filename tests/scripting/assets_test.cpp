// The asset registry: the weak-reference manager, casts by class identity, and the asset map's
// search by extension with its loader table and log texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/TAssetMap.h"
#include "scripting/TScriptCode.h"
#include "sound/TSound.h"
#include "scripting_test_util.h"

namespace {

using scripttest::AssetManagerScope;
using scripttest::LogCapture;
using scripttest::TempFiles;

// Only the addresses of these tags matter: each ClassId returns one of them, so every fake class
// gets a distinct, stable identity without any registry.
char gTextureTag, gAnimTag, gModelTag;

// Stand-ins for the asset classes whose loaders arrive with the toolkit; sounds have their real
// loader (tested with real files in the sound tests) and are not registered here.
struct FakeTexture : TAsset {
  explicit FakeTexture(std::string n) : name(std::move(n)) {}
  const char* GetClassName() const override { return "FakeTexture"; }
  // The class checks its own id first and then defers to TAsset, so a FakeTexture answers true for
  // both FakeTexture::ClassId() and TAsset::ClassId().
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TAsset::IsKindOf(id); }
  static TClassId ClassId() { return &gTextureTag; }
  // The counters let the manager test see that ReleaseAll and RestoreAll reached a live asset.
  void ReleaseDeviceData() override { ++released; }
  void RestoreDeviceData() override { ++restored; }
  std::string name;
  int released = 0, restored = 0;
};
// Deriving from FakeTexture is what lets GetTexture<FakeTexture> hand out an animation, as
// TypedGettersAndTheirMessages expects for "pic".
struct FakeAnim : FakeTexture {
  using FakeTexture::FakeTexture;
  // The chain runs FakeAnim, then FakeTexture, then TAsset, so an animation is a kind of all three
  // but never of FakeModel.
  bool IsKindOf(TClassId id) const override { return id == ClassId() || FakeTexture::IsKindOf(id); }
  static TClassId ClassId() { return &gAnimTag; }
};
// A sibling of the textures under TAsset, used to show that typed getters and AssetCast return
// null across unrelated types.
struct FakeModel : TAsset {
  explicit FakeModel(std::string n) : name(std::move(n)) {}
  bool IsKindOf(TClassId id) const override { return id == ClassId() || TAsset::IsKindOf(id); }
  static TClassId ClassId() { return &gModelTag; }
  std::string name;
};

// typeid names are implementation-defined, so tests compare only the part after the first colon
// (see SearchOrder).
std::vector<std::string> gLoads;  // "<type>:<load name>" of every loader call
bool gFailLoads = false;

template <class T>
std::shared_ptr<TAsset> Load(const str& loadName) {
  gLoads.push_back(std::string(typeid(T).name()) + ":" + loadName.CStr());
  // When set, every loader returns null, which AddAsset reports as "Error loading ..." unless
  // logging is suppressed.
  if (gFailLoads) return nullptr;
  return std::make_shared<T>(loadName.CStr());
}
// Key functions build the manager key from the name as asked: "fresh.png" becomes "fresh.png:tex"
// and "anim/foo" becomes "anim/foo::", the keys looked up in the tests below.
str TextureKey(const str& given, const str&) { return given + ":tex"; }
str AnimKey(const str& given, const str&) { return given + "::"; }
str SameKey(const str& given, const str&) { return given; }

class AssetMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLoads.clear();
    gFailLoads = false;
    for (const char* e : {"jpg", "png"}) RegisterAssetLoader(e, {FakeTexture::ClassId(), TextureKey, Load<FakeTexture>});
    for (const char* e : {"xml", "anm"}) RegisterAssetLoader(e, {FakeAnim::ClassId(), AnimKey, Load<FakeAnim>});
    RegisterAssetLoader("mesh", {FakeModel::ClassId(), SameKey, Load<FakeModel>});
  }
  void TearDown() override {
    // Registering empty entries undoes SetUp, so these fake loaders do not leak into other test
    // suites.
    for (const char* e : {"jpg", "png", "xml", "anm", "mesh"}) RegisterAssetLoader(e, {nullptr, nullptr, nullptr});
  }
  static std::string Name(const std::shared_ptr<FakeTexture>& t) { return t ? t->name : "<null>"; }

  // Members are destroyed in reverse order, so the map goes first while the installed manager, the
  // log capture and the temporary files still exist.
  TempFiles files;
  AssetManagerScope manager;
  LogCapture log;
  TAssetMap map;
};

TEST_F(AssetMapTest, NameWithoutExtensionFindsTheFileAndItsType) {
  files.Put("anim/foo.xml", "<anim/>");
  // A null asset asks the map to find and load the file itself; the backslash name is found again
  // under forward slashes.
  map.AddAsset("anim\\foo", nullptr);
  EXPECT_TRUE(map.HasAsset("anim\\foo"));
  EXPECT_TRUE(map.HasAsset("anim/foo"));
  auto anim = map.GetTexture<FakeTexture>("anim/foo");
  ASSERT_TRUE(anim);
  EXPECT_TRUE(anim->IsKindOf(FakeAnim::ClassId()));
  EXPECT_EQ(anim->name, "anim/foo.xml");
  // The manager holds the same object under the key AnimKey built from "anim/foo".
  EXPECT_EQ(manager.Get().GetAsset("anim/foo::"), anim);
  EXPECT_TRUE(log.Lines().empty());
}

struct SearchCase {
  std::vector<const char*> present;
  const char* asked;
  const char* loaded;  // the load name, or null when nothing loads
  // A function pointer, because the id comes from calling ClassId; it stays null when loaded is
  // null.
  TClassId (*type)();
};
class SearchOrder : public AssetMapTest, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(SearchOrder, ExtensionsAreTriedInTheirOrder) {
  const SearchCase& c = GetParam();
  for (const char* f : c.present) files.Put(f, "data");
  // The true third argument keeps failures out of the log; LogTexts shows that "missing" and "bad"
  // add no lines with it.
  map.AddAsset(c.asked, nullptr, true);
  if (!c.loaded) {
    EXPECT_FALSE(map.HasAsset(c.asked));
    return;
  }
  ASSERT_EQ(gLoads.size(), 1u);
  EXPECT_EQ(gLoads[0].substr(gLoads[0].find(':') + 1), c.loaded);
  ASSERT_TRUE(map.HasAsset(c.asked));
  auto asset = map.GetTexture<TAsset>(c.asked);
  EXPECT_TRUE(asset->IsKindOf(c.type()));
}

// Each row traced: with foo.png and foo.xml present, "foo" loads foo.xml as an animation;
// "t?alpha" finds t.png and keeps the option after the extension, giving "t.png?alpha"; "u.PNG"
// loads nothing even though u.png exists.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchOrder,
    ::testing::Values(SearchCase{{"foo.png", "foo.xml"}, "foo", "foo.xml", FakeAnim::ClassId},
                      SearchCase{{"foo.png", "foo.xml"}, "foo.png", "foo.png", FakeTexture::ClassId},
                      SearchCase{{"a.anm", "a.jpg"}, "a", "a.anm", FakeAnim::ClassId},
                      SearchCase{{"a.jpg", "a.png"}, "a", "a.jpg", FakeTexture::ClassId},
                      SearchCase{{"m.mesh", "m.lua"}, "m", "m.mesh", FakeModel::ClassId},
                      SearchCase{{"t.png"}, "t?alpha", "t.png?alpha", FakeTexture::ClassId},
                      SearchCase{{"x.mesh"}, "x.mesh?opt", "x.mesh?opt", FakeModel::ClassId},
                      SearchCase{{"u.png"}, "u.PNG", nullptr, nullptr}));

TEST_F(AssetMapTest, LogTexts) {
  files.Put("readme.txt", "text");
  files.Put("noext", "data");
  files.Put("bad.png", "data");
  map.AddAsset("missing", nullptr, true);
  EXPECT_TRUE(log.Lines().empty());
  // The log shows the name with slashes normalized and its option kept.
  map.AddAsset("sub\\missing?alpha", nullptr, false);
  // A present file whose extension has no loader is reported as a load error, not as missing.
  map.AddAsset("readme.txt", nullptr, false);
  map.AddAsset("noext", nullptr, false);
  gFailLoads = true;
  // With loads failing, the extension found is placed before the option in the message:
  // "bad?mipmap" is reported as "bad.png?mipmap".
  map.AddAsset("bad?mipmap", nullptr, false);
  map.AddAsset("bad", nullptr, true);
  const std::vector<std::string> expect = {
      "TAssetMap::AddAsset: Failed to find asset sub/missing?alpha with any standard extension (jpg/png/anm/xml/ogg/mesh)",
      "TAssetMap::AddAsset: Error loading readme.txt", "TAssetMap::AddAsset: Error loading noext",
      "TAssetMap::AddAsset: Error loading bad.png?mipmap"};
  EXPECT_EQ(log.Lines(), expect);
  // None of the failed names was added.
  EXPECT_EQ(map.GetCount(), 0);
}

TEST_F(AssetMapTest, TypedGettersAndTheirMessages) {
  files.Put("mdl.mesh", "data");
  files.Put("pic.xml", "data");
  map.AddAsset("mdl", nullptr);
  map.AddAsset("pic", nullptr);
  log.Clear();
  // A wrong type gives null without logging; only a name the map lacks produces a "not found"
  // line.
  EXPECT_EQ(map.GetTexture<FakeTexture>("mdl"), nullptr);  // a model: null, silently
  EXPECT_TRUE(map.GetTexture<FakeTexture>("pic"));         // an animated texture is a texture
  EXPECT_EQ(map.GetSound("pic"), nullptr);
  EXPECT_EQ(map.GetSound("mdl"), nullptr);
  EXPECT_TRUE(log.Lines().empty());

  EXPECT_EQ(map.GetTexture<FakeTexture>("gone\\x"), nullptr);
  EXPECT_EQ(map.GetSound("gone"), nullptr);
  map.SetAutoLoad(true);
  // With auto load on, the getter first tries AddAsset, which logs its own failure, and then logs
  // "not found" with the auto-load state.
  EXPECT_EQ(map.GetTexture<FakeTexture>("other"), nullptr);
  const std::vector<std::string> expect = {
      "Texture asset not found: gone/x (auto load set to false)", "Sound asset not found: gone",
      "TAssetMap::AddAsset: Failed to find asset other with any standard extension (jpg/png/anm/xml/ogg/mesh)",
      "Texture asset not found: other (auto load set to true)"};
  EXPECT_EQ(log.Lines(), expect);
}

TEST_F(AssetMapTest, AutoLoadLoadsAMissingAsset) {
  files.Put("auto.png", "data");
  map.SetAutoLoad(true);
  auto t = map.GetTexture<FakeTexture>("auto");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->name, "auto.png");
  EXPECT_TRUE(map.HasAsset("auto"));
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(AssetMapTest, OneAssetSharedByTwoMapsThroughTheManager) {
  files.Put("shared.png", "data");
  TAssetMap other;
  map.AddAsset("shared", nullptr);
  other.AddAsset("shared", nullptr);
  // The second map finds the asset in the manager under its key, so the loader runs only once.
  EXPECT_EQ(gLoads.size(), 1u);
  EXPECT_EQ(map.GetTexture<FakeTexture>("shared"), other.GetTexture<FakeTexture>("shared"));
  // A manager entry of another type under the key is not reused.
  manager.Get().SetAsset("fresh.png:tex", std::make_shared<FakeModel>("wrong"));
  files.Put("fresh.png", "data");
  map.AddAsset("fresh.png", nullptr);
  EXPECT_TRUE(map.GetTexture<FakeTexture>("fresh.png"));
  EXPECT_EQ(gLoads.size(), 2u);
}

TEST_F(AssetMapTest, GivenAssetsAndLists) {
  auto given = std::make_shared<FakeTexture>("given");
  // A given asset is stored under the normalized name with its option, so the name without
  // "?alpha" is a different asset.
  map.AddAsset("dir\\given?alpha", given);
  EXPECT_TRUE(map.HasAsset("dir/given?alpha"));
  EXPECT_FALSE(map.HasAsset("dir/given"));
  files.Put("l1.png", "d");
  files.Put("l2.mesh", "d");
  const char* const names[] = {"l1", "l2", nullptr};
  // AddAssets reads names until the null entry.
  map.AddAssets(names);
  EXPECT_TRUE(map.HasAsset("l1"));
  EXPECT_TRUE(map.HasAsset("l2"));
  map.AddAsset("empty", nullptr, true);
  EXPECT_FALSE(map.HasAsset("empty"));
}

// A .lua file loads as TScriptCode even though no loader for it is registered in SetUp.
TEST_F(AssetMapTest, ScriptFilesLoadAsScriptCode) {
  files.Put("scripts/intro.lua", "x = 1\n");
  map.AddAsset("scripts\\intro", nullptr);
  ASSERT_TRUE(map.HasAsset("scripts/intro"));
  auto code = AssetCast<TScriptCode>(manager.Get().GetAsset("scripts/intro"));
  ASSERT_TRUE(code);
  EXPECT_GT(code->GetSize(), 0);
  EXPECT_EQ(AssetCast<FakeTexture>(std::shared_ptr<TAsset>(code)), nullptr);
  files.Put("scripts/broken.lua", "x = = 1\n");
  // A script that does not compile is logged like any other failed load.
  map.AddAsset("scripts/broken.lua", nullptr);
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"TAssetMap::AddAsset: Error loading scripts/broken.lua"});
}

TEST(SoundAssetKey, GroupFromOptions) {
  // The key is the given name followed by ";0;" and the number from a group= option, or 0 without
  // one: "b?x&group=12" gives "b?x&group=12;0;12".
  EXPECT_STREQ(MakeSoundAssetKey("sfx/a.ogg?group=2", "?group=2").CStr(), "sfx/a.ogg?group=2;0;2");
  EXPECT_STREQ(MakeSoundAssetKey("sfx/a", "").CStr(), "sfx/a;0;0");
  EXPECT_STREQ(MakeSoundAssetKey("b?x&group=12", "?x&group=12").CStr(), "b?x&group=12;0;12");
}

// The manager holds its entries weakly: after "gone" is dropped, lookups return null but the entry
// still counts until ReleaseAll removes it.
TEST(AssetManager, WeakEntriesReleaseAndRestore) {
  TAssetManager m;
  auto live = std::make_shared<FakeTexture>("live");
  {
    auto gone = std::make_shared<FakeTexture>("gone");
    m.SetAsset("gone", gone);
    m.SetAsset("live", live);
    EXPECT_EQ(m.GetAsset("gone"), gone);
  }
  EXPECT_EQ(m.GetAsset("gone"), nullptr);
  EXPECT_EQ(m.GetAsset("nothing"), nullptr);
  EXPECT_EQ(m.GetEntryCount(), 2);
  m.RestoreAll();
  EXPECT_EQ(m.GetEntryCount(), 2);  // restoring leaves dead entries in place
  EXPECT_EQ(live->restored, 1);
  m.ReleaseAll();
  // ReleaseAll dropped the dead entry (2 to 1) and released the live asset once.
  EXPECT_EQ(m.GetEntryCount(), 1);
  EXPECT_EQ(live->released, 1);
  m.RemoveAsset("live");
  EXPECT_EQ(m.GetAsset("live"), nullptr);
}

// The scope installs its manager globally only for its own lifetime.
TEST(AssetManager, InstalledManager) {
  EXPECT_EQ(GetAssetManager(), nullptr);
  {
    AssetManagerScope scope;
    EXPECT_EQ(GetAssetManager(), &scope.Get());
  }
  EXPECT_EQ(GetAssetManager(), nullptr);
}

TEST(AssetCastTest, ByClassIdentity) {
  std::shared_ptr<TAsset> anim = std::make_shared<FakeAnim>("a");
  EXPECT_EQ(AssetCast<FakeTexture>(nullptr), nullptr);
  // AssetCast goes by IsKindOf, so an animation casts to FakeTexture and keeps the same object.
  EXPECT_EQ(AssetCast<FakeTexture>(anim).get(), anim.get());
  EXPECT_EQ(AssetCast<FakeModel>(anim), nullptr);
  EXPECT_EQ(anim->GetSharedPtr(), anim);
  FakeTexture unowned("stack");
  // An object not owned by a shared_ptr has no shared pointer to give back.
  EXPECT_EQ(unowned.GetSharedPtr(), nullptr);
  TAsset base;
  EXPECT_STREQ(base.GetClassName(), "TAsset");
  EXPECT_TRUE(base.IsKindOf(TAsset::ClassId()));
  EXPECT_FALSE(base.IsKindOf(FakeTexture::ClassId()));
}

}  // namespace
