// The real stack the drawing suites draw through: the platform's window in an 800 x 600 mode on
// a headless screen, with the software device behind the renderer.
#pragma once
#include <gtest/gtest.h>

#include <memory>

#include "../platform_app/TestPlatform.h"
#include "app/TPlatformImpl.h"
#include "display/TRenderer.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace texttest {

class ScreenFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    winshim::testing::ResetDisplay();
    winshim::testing::SetHeadlessScreenSize(1280, 1024);
    platform_ = std::make_unique<apptest::TestPlatform>("--multiple");
    impl_ = platform_->impl();
    (*platform_)->CreateMainWindow();
    SetForegroundWindow(impl_->mWindow);
    impl_->SetDisplayMode(800, 600, false);
    renderer_ = TRenderer::Get();
  }
  void TearDown() override {
    platform_.reset();
    winshim::testing::ResetDisplay();
  }

  std::unique_ptr<apptest::TestPlatform> platform_;
  TPlatformImpl* impl_ = nullptr;
  TRenderer* renderer_ = nullptr;
};

}  // namespace texttest
