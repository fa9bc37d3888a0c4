// Textures on the real stack for the filter suites: a headless platform with an 800x600 software
// display, and helpers that move pixels in and out of textures.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "../platform_app/TestPlatform.h"
#include "anim/TTextureLock.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "gfx/TTexture.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace filtertest {

using Pixels = std::vector<uint32_t>;

// The same seed gives the same pixels. Each 32-bit draw fills one whole pixel, alpha byte
// included.
inline Pixels RandomPixels(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Pixels px(size_t(w) * size_t(h));
  for (uint32_t& p : px) p = uint32_t(rng());
  return px;
}

inline std::shared_ptr<TTexture> MakeTexture(int w, int h, const Pixels& px, bool alpha = true) {
  return TTexture::CreateFromPixels(w, h, px.data(), alpha);
}

// Copies the texture row by row into a tightly packed width*height vector. The pitch is counted in
// pixels here, since it offsets a uint32_t pointer. A null or unlockable texture gives an empty
// vector and a non-fatal test failure.
inline Pixels ReadTexture(const std::shared_ptr<TTexture>& t) {
  Pixels out;
  TTextureLock lock;
  uint32_t* p = nullptr;
  int pitch = 0;
  if (!t || !lock.Lock(t, &p, &pitch)) {
    ADD_FAILURE() << "texture cannot be locked";
    return out;
  }
  for (int y = 0; y < t->GetHeight(); ++y)
    out.insert(out.end(), p + ptrdiff_t(y) * pitch, p + ptrdiff_t(y) * pitch + t->GetWidth());
  return out;
}

class TextureFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The display is reset both here and in TearDown, so the headless screen size and the mode set
    // below do not carry over between tests.
    winshim::testing::ResetDisplay();
    winshim::testing::SetHeadlessScreenSize(1280, 1024);
    platform_ = std::make_unique<apptest::TestPlatform>("--multiple");
    (*platform_)->CreateMainWindow();
    SetForegroundWindow(platform_->impl()->mWindow);
    renderer_ = TRenderer::Get();
    renderer_->GetDisplayHandler()->SetDisplay(800, 600, false, true, true, false);
    // SetUp stops here with a fatal failure when the 800x600 mode did not take, so no test runs
    // without a valid display.
    ASSERT_TRUE(renderer_->GetDisplayHandler()->GetData()->displayValid);
  }
  void TearDown() override {
    // The platform goes first; only then are the config and the display it used reset.
    platform_.reset();
    ResetConfigForTesting();
    winshim::testing::ResetDisplay();
  }

  // Thin static wrappers, so that fixtures derived from this one can call the helpers unqualified.
  static std::shared_ptr<TTexture> Make(int w, int h, const Pixels& px, bool alpha = true) {
    return MakeTexture(w, h, px, alpha);
  }
  static Pixels Read(const std::shared_ptr<TTexture>& t) { return ReadTexture(t); }

  std::unique_ptr<apptest::TestPlatform> platform_;
  TRenderer* renderer_ = nullptr;
};

}  // namespace filtertest
