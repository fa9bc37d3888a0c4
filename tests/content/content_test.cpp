// The built sample content: every name the scripts and descriptions use resolves in the built
// assets, and each arcade scene is playable as shipped. Nothing is drawn: the pack is mounted,
// its scripts run and its images decoded, as the game does at start.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "../game_scenes/SceneFixture.h"
#include "app/TPlatform.h"
#include "files/TStringTable.h"
#include "files/TXmlNode.h"
#include "files/paths.h"
#include "gfx/TAnimatedTexture.h"

namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A name as the asset layer resolves it: the name itself or with one of its extensions.
bool Resolves(const std::string& name) {
  if (FileExists(str(name.c_str()))) return true;
  for (const char* ext : {".xml", ".anm", ".jpg", ".png", ".spx", ".ogg", ".mesh", ".lua", ".mvec"})
    if (FileExists(str((name + ext).c_str()))) return true;
  return false;
}

// The authored texts whose names must resolve: scripts, animation descriptions, effect scripts.
std::vector<fs::path> AuthoredTexts() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(QV_CONTENT_SOURCE)) {
    const fs::path& p = entry.path();
    if (!entry.is_regular_file()) continue;
    const std::string name = p.filename().string();
    if (p.extension() == ".lua" || (p.extension() == ".xml" && name != "strings.xml" && name != "settings.xml"))
      files.push_back(p);
  }
  std::sort(files.begin(), files.end());
  return files;
}

// Quoted texts that name a file: a folder path without blanks, formats or scheme. A name only
// asked about (fileExists) is optional content and need not resolve.
std::set<std::string> NamesIn(const std::string& text) {
  static const std::regex quoted(R"re((fileExists\(\s*)?(?:"([^"\n]*)"|'([^'\n]*)'))re");
  static const std::regex path(R"re([A-Za-z0-9_.\-]+(/[A-Za-z0-9_.\-]+)+)re");
  std::set<std::string> names;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted); it != std::sregex_iterator(); ++it) {
    if ((*it)[1].matched) continue;
    const std::string s = (*it)[2].matched ? (*it)[2].str() : (*it)[3].str();
    if (std::regex_match(s, path)) names.insert(s);
  }
  return names;
}

class ContentTest : public scenetest::SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    fs::copy(QV_BUILT_ASSETS, dir_ / "assets", fs::copy_options::recursive);
    ScanFolder("assets", "");
    strings_.Load("strings.xml");
  }
  bool HasLabel(const std::string& key) const { return strings_.Has(str(key.c_str())); }

  TStringTable strings_;
};

TEST_F(ContentTest, EveryNameTheScriptsAndDescriptionsUseResolves) {
  std::vector<std::string> missing;
  size_t checked = 0;
  for (const fs::path& file : AuthoredTexts()) {
    for (const std::string& name : NamesIn(ReadText(file))) {
      ++checked;
      if (!Resolves(name))
        missing.push_back(fs::relative(file, QV_CONTENT_SOURCE).string() + ": " + name);
    }
  }
  EXPECT_GT(checked, 20u);
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

TEST_F(ContentTest, EveryLabelTheScriptsShowIsInTheStringTable) {
  static const std::regex label(R"re(label\s*=\s*"([^"#][^"]*)")re");
  // Labels the program and the arcade screen's helper pass by variable rather than literally.
  std::vector<std::string> missing;
  for (const char* fixed : {"windowtitle", "scoreLabel", "zeros", "timerLabel"})
    if (!HasLabel(fixed)) missing.push_back(fixed);
  for (const fs::path& file : AuthoredTexts()) {
    if (file.extension() != ".lua") continue;
    const std::string text = ReadText(file);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), label); it != std::sregex_iterator(); ++it) {
      // A text edit shows its label as the typed text, untranslated.
      const size_t lineStart = text.rfind('\n', it->position()) + 1;
      if (text.substr(lineStart, it->position() - lineStart).find("TextEdit") != std::string::npos) continue;
      if (!HasLabel((*it)[1].str())) missing.push_back(fs::relative(file, QV_CONTENT_SOURCE).string() + ": " + (*it)[1].str());
    }
    // Labels handed to the menu screens' helpers (after the window's name), given first to the
    // button maker, and looked up directly.
    static const std::regex helper(R"re(\b(?:MenuText|MenuButton|NavButton)\(\s*"[^"]*"\s*,([^\n]*))re");
    static const std::regex argument(R"re("([^"#/][^"/]*)")re");
    static const std::regex lookup(R"re((?:GetString|LabelledButton)\(\s*"([^"#][^"]*)")re");
    std::vector<std::string> used;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), helper); it != std::sregex_iterator(); ++it) {
      const std::string rest = (*it)[1].str();
      for (auto a = std::sregex_iterator(rest.begin(), rest.end(), argument); a != std::sregex_iterator(); ++a)
        used.push_back((*a)[1].str());
    }
    for (auto it = std::sregex_iterator(text.begin(), text.end(), lookup); it != std::sregex_iterator(); ++it)
      used.push_back((*it)[1].str());
    for (const std::string& key : used)
      if (!HasLabel(key)) missing.push_back(fs::relative(file, QV_CONTENT_SOURCE).string() + ": " + key);
  }
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

// Every animation description in the pack loads with its sheet (and mask), as a sprite plays it.
TEST_F(ContentTest, EveryAnimationDescriptionLoadsItsSheet) {
  size_t loaded = 0;
  for (const fs::path& file : AuthoredTexts()) {
    if (file.extension() != ".xml" || ReadText(file).find("<sequence") == std::string::npos) continue;
    const std::string name = fs::relative(file, QV_CONTENT_SOURCE).string();
    EXPECT_NE(TAnimatedTexture::Get(str(name.c_str()), str(), str()), nullptr) << name;
    ++loaded;
  }
  EXPECT_GE(loaded, 4u);
}

// The fonts the texts fall back to, the title face and the licence that travels with them; the
// fixed names the game and its effects open; the scripts the program itself runs or opens (the
// optional ones included: each is shipped).
TEST_F(ContentTest, FixedNamesResolve) {
  for (const char* name : {"fonts/default.mvec", "fonts/arial.mvec", "fonts/title.mvec", "fonts/dejavu-copyright.txt",
                           "cursor/cursor.png", "gameobjects/1_1_gameback.jpg",
                           "gameobjects/3_1_gameback.jpg", "anim/behind2.xml", "anim/above.xml", "anim/hint3.xml",
                           "audio/sfx/sfx_testSound.ogg", "audio/sfx/sfx_typing_01.ogg", "audio/sfx/sfx_typing_04.ogg"})
    EXPECT_TRUE(Resolves(name)) << name;
  for (const char* script :
       {"scripts/mainloop.lua", "scripts/classes/qmserialized.lua", "scripts/quitverify.lua", "scripts/debug.lua",
        "scripts/ui/mapstyles.lua", "scripts/panels/common/panelstyles.lua", "scripts/gameover.lua",
        "scripts/ui/pause.lua", "scripts/qmgamewindow.lua", "scripts/searchhelper.lua", "scripts/multiples.lua",
        "scripts/ui/hiscoresubmit.lua"})
    EXPECT_TRUE(FileExists(script)) << script;
}

// The program folder a person runs the game from holds the game and its content only: the modules
// and the start-up harness that tests load live in the tests' own program folder, and the sample
// ships no list of other games (its menu then offers none).
TEST_F(ContentTest, TheGamesFolderHoldsNoTestCodeAndNoListOfOtherGames) {
  const fs::path assets = QV_BUILT_ASSETS;
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(assets.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() == ".qvmod" || name.rfind("qvHarness", 0) == 0)
      found.push_back(fs::relative(entry.path(), assets.parent_path()).string());
  }
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  EXPECT_FALSE(Resolves("xsell/xsell.xml"));
}

// The files beside the pack: the settings (ZXML) with the game's keys, the string table, the credits.
TEST_F(ContentTest, LooseFilesBesideThePack) {
  EXPECT_EQ(ReadText(dir_ / "assets" / "settings.xml").substr(0, 4), "ZXML");
  TXmlNode document;
  document.LoadFile("assets/settings.xml");
  TXmlNode* settings = document.FindChild("settings");
  ASSERT_NE(settings, nullptr);
  struct Key {
    const char* name;
    const char* value;  // null: any non-empty value
  } keys[] = {{"game", nullptr},        {"gameversion", nullptr}, {"serverversion", nullptr},
              {"locale", nullptr},      {"hiscorelocal", "0"},    {"hiscoreanon", "0"},
              {"firstpeek", "0"},       {"cheatmode", "0"}};
  for (const Key& k : keys) {
    TXmlNode* node = settings->FindChild(k.name);
    ASSERT_NE(node, nullptr) << k.name;
    if (k.value)
      EXPECT_STREQ(node->GetText().CStr(), k.value) << k.name;
    else
      EXPECT_FALSE(node->GetText().IsEmpty()) << k.name;
  }
  TStringTable loose;
  EXPECT_TRUE(loose.Load("assets/strings.xml"));
  EXPECT_EQ(loose.Size(), strings_.Size());
  // A credits line that is not followed by a line break would be dropped.
  const std::string credits = ReadText(dir_ / "assets" / "credits" / "credits.txt");
  ASSERT_FALSE(credits.empty());
  EXPECT_EQ(credits.back(), '\n');
}

// Each scene as the game loads it from the pack: enough labelled items for the twelve slots, every
// image (plain and highlighted) present and wholly above the item list, items hardly overlapping;
// the ambient animations load, and the panorama drifts to the right.
TEST_F(ContentTest, ScenesArePlayableAsShipped) {
  QMArcadeGame* game = MakeGame();
  ASSERT_EQ(game->GetSceneOrder().size(), 2u);
  for (const str& background : game->GetSceneOrder()) {
    const std::string scene = background.CStr();
    std::shared_ptr<TTexture> back = game->GetAssets().GetTexture<TTexture>(background);
    ASSERT_NE(back, nullptr) << scene;
    EXPECT_EQ(back->GetWidth(), 800) << scene;
    EXPECT_EQ(back->GetHeight(), 520) << scene;
    const str key = game->SceneKeyFromBackground(background);
    ArcadeItemList* items = game->GetItems(key);
    ASSERT_NE(items, nullptr) << scene;
    EXPECT_GE(items->size(), 18u) << scene;
    std::vector<std::pair<std::string, TRect>> rects;
    for (const auto& item : *items) {
      const std::string name = item->mName.CStr();
      EXPECT_TRUE(HasLabel(name)) << name;
      EXPECT_FALSE(item->mExcluded) << name;
      EXPECT_TRUE(Resolves(std::string(item->mImage.CStr()) + "_full")) << name;
      std::shared_ptr<TTexture> image = game->GetAssets().GetTexture<TTexture>(item->mImage);
      ASSERT_NE(image, nullptr) << item->mImage.CStr();
      const TRect r(item->mX, item->mY, item->mX + image->GetWidth(), item->mY + image->GetHeight());
      EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= 800 && r.bottom <= 511)
          << name << " at " << ::testing::PrintToString(r);
      rects.emplace_back(name, r);
    }
    // Hardly overlapping: no two items share more than a tenth of the smaller one.
    for (size_t i = 0; i < rects.size(); ++i) {
      for (size_t j = i + 1; j < rects.size(); ++j) {
        const TRect& a = rects[i].second;
        const TRect& b = rects[j].second;
        const long w = std::max(0, std::min(a.right, b.right) - std::max(a.left, b.left));
        const long h = std::max(0, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
        const long smaller = std::min(long(a.Width()) * a.Height(), long(b.Width()) * b.Height());
        EXPECT_LE(w * h * 10, smaller) << rects[i].first << " and " << rects[j].first;
      }
    }

    TLuaTable* data = game->GetSceneData(key);
    ASSERT_NE(data, nullptr) << scene;
    std::unique_ptr<TLuaTable> anims(data->GetTable("ambientAnims"));
    ASSERT_NE(anims, nullptr) << scene;
    for (int n = 1;; ++n) {
      std::unique_ptr<TLuaTable> entry(anims->GetTable(double(n)));
      if (!entry) break;
      const str type = entry->GetString("type", str());
      if (type == str("sprite")) {
        const str path = entry->GetString("path", str());
        EXPECT_NE(TAnimatedTexture::Get(path, str(), str()), nullptr) << path.CStr();
      } else {
        ASSERT_EQ(type, str("pano")) << scene;
        std::shared_ptr<TTexture> pano = TTexture::Get(entry->GetString("pano", str()), 0);
        std::shared_ptr<TTexture> mask = TTexture::Get(entry->GetString("mask", str()), 0);
        ASSERT_NE(pano, nullptr) << scene;
        ASSERT_NE(mask, nullptr) << scene;
        EXPECT_GE(pano->GetWidth(), mask->GetWidth()) << scene;
        EXPECT_GT(entry->GetNumber("deltaX", 0), 0) << scene;
        EXPECT_GT(entry->GetNumber("speed", 0), 0) << scene;
      }
    }
  }
  // One scene drifts a panorama; 3_1 is the one that has it.
  std::unique_ptr<TLuaTable> anims(game->GetSceneData(str("_3_1_gameback"))->GetTable("ambientAnims"));
  bool pano = false;
  for (int n = 1;; ++n) {
    std::unique_ptr<TLuaTable> entry(anims->GetTable(double(n)));
    if (!entry) break;
    pano = pano || entry->GetString("type", str()) == str("pano");
  }
  EXPECT_TRUE(pano);
}

}  // namespace
