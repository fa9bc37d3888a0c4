// The sample content's fallback font as the game reads it: fonts/default.mvec out of the built
// asset pack, through the engine's file layer.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_test_util.h"
#include "files/TFile.h"
#include "files/pack.h"
#include "files/paths.h"
#include "text/TVecFont.h"

namespace {

#ifdef QV_ASSET_PACK
TEST(ContentFont, DefaultFontInTheAssetPackCoversLatinGreekAndCyrillic) {
  coretest::TempWorld world;
  world.Put("assets/assets.qvp", coretest::ReadFile(QV_ASSET_PACK));
  MountPack(GetPathTable(), "::assets/assets.qvp");
  TFile file;
  ASSERT_TRUE(file.Open("fonts/default.mvec", 0));
  std::vector<uint8_t> data(static_cast<size_t>(file.GetSize()));
  ASSERT_EQ(file.Read(data.data(), static_cast<int>(data.size())), static_cast<int>(data.size()));
  file.Close();
  GetPackTable().clear();

  TVecFont font(std::move(data), "fonts/default.mvec");
  for (unsigned code : {unsigned{'W'}, unsigned{'_'}, 0xE9u, 0x17Eu, 0x219u, 0x3A9u, 0x3C9u, 0x416u, 0x436u, 0x4E9u})
    EXPECT_GE(font.FindGlyph(code), 0) << std::hex << code;
  EXPECT_GT(font.GetAscent(), 0);
  EXPECT_GT(font.GetDescent(), 0);
  for (int g = 0; g < font.GetGlyphCount(); ++g) EXPECT_NE(font.GetOutline(g), nullptr) << g;
}
#endif

}  // namespace
