// A headless window stack with a modal dialog on a virtual clock, run inside a scratch folder that
// the tests fill with scripts and images.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../ui/UiFixture.h"
// After the window headers: the image codecs' own TRUE and FALSE must not come first.
#include "../gfx/imagecodec.h"
#include "QMArcadeGame.h"
#include "files/scan.h"
#include "gfx/TTexture.h"
#include "winshim/testing.h"

namespace scenetest {

class SceneTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<winshim::testing::VirtualClock>(50000);
    dir_ = std::filesystem::temp_directory_path() / ("qv_scenes_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    UiTest::SetUp();
    dialog_ = new uitest::RecModal(nullptr, "dialog", TRect(0, 0, 800, 600));
    wm_->PushModal(dialog_);
  }
  void TearDown() override {
    UiTest::TearDown();
    std::filesystem::current_path(cwd_);
    std::filesystem::remove_all(dir_);
    clock_.reset();
  }
  // Files go to the assets folder and into the engine's table of names at once.
  void Write(const std::string& file, const std::string& text) {
    const auto path = dir_ / "assets" / file;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
    ScanFolder("assets", "");
  }
  void WritePng(const std::string& file, int w, int h, uint32_t argb) {
    const auto path = dir_ / "assets" / file;
    std::filesystem::create_directories(path.parent_path());
    const std::vector<uint32_t> px(size_t(w) * size_t(h), argb);
    ASSERT_TRUE(imagetest::WriteFile(path.string(), imagetest::EncodePngArgb(w, h, px.data())));
    ScanFolder("assets", "");
  }
  // A game window under the dialog, named as the arcade screen names it.
  QMArcadeGame* MakeGame() {
    auto* game = new QMArcadeGame();
    game->SetName("puzzleWindow");
    game->SetSize(800, 520);
    dialog_->AddChild(game, false);
    return game;
  }
  // Gives every item of the scene a blank image of w x h.
  static void GiveImages(QMArcadeGame* game, int w, int h) {
    ASSERT_NE(game->GetSceneItems(), nullptr);
    for (auto& item : *game->GetSceneItems())
      game->GetAssets().AddAsset(item->mImage, TTexture::CreateBlank(w, h, true));
  }

  std::unique_ptr<winshim::testing::VirtualClock> clock_;
  std::filesystem::path dir_, cwd_;
  TModalWindow* dialog_ = nullptr;
};

}  // namespace scenetest
