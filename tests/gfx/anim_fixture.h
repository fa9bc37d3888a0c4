// The real stack for sprite and animation tests: platform, renderer and software device headless,
// a virtual clock driving the platform task list, a temporary folder for files, the log captured.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../platform_app/TestPlatform.h"
#include "base/ConfigMap.h"
#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "gfx/imagecodec.h"
#include "support/backbuffer.h"
#include "support/folders.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace animtest {

// Little-endian writer for binary animation and mesh files.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& Raw(const char* s, size_t n) {
    b.insert(b.end(), s, s + n);
    return *this;
  }
  Bytes& Tag(const char* t) { return Raw(t, 4); }
  Bytes& I32(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  Bytes& F32(float f) {
    int32_t v;
    std::memcpy(&v, &f, 4);
    return I32(v);
  }
  Bytes& U16(uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
    return *this;
  }
  Bytes& Str(const std::string& s) {
    I32(int32_t(s.size()));
    return Raw(s.data(), s.size());
  }
};

class AnimFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    winshim::testing::ResetDisplay();
    winshim::testing::SetHeadlessScreenSize(1280, 1024);
    clock_ = std::make_unique<winshim::testing::VirtualClock>(1000);
    SetLogListener([](const char* m, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(m); }, &log_);
    platform_ = std::make_unique<apptest::TestPlatform>("--multiple");
    (*platform_)->CreateMainWindow();
    SetForegroundWindow(platform_->impl()->mWindow);
    renderer_ = TRenderer::Get();
    renderer_->GetDisplayHandler()->SetDisplay(800, 600, false, true, true, false);
    ASSERT_TRUE(renderer_->GetDisplayHandler()->GetData()->displayValid);
    dir_ = testsupport::TestTempFolder("qv_anim_");
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    platform_.reset();
    SetLogListener(nullptr, nullptr);
    ResetConfigForTesting();
    winshim::testing::ResetDisplay();
    clock_.reset();
    std::filesystem::remove_all(dir_);
  }

  // The engine's name of a file in the test folder ("::" marks a literal path).
  std::string Name(const std::string& file) const { return "::" + (dir_ / file).string(); }
  std::string Path(const std::string& file) const { return (dir_ / file).string(); }
  void WriteText(const std::string& file, const std::string& text) {
    std::filesystem::create_directories((dir_ / file).parent_path());
    std::ofstream out(Path(file), std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
  }
  void WriteBytes(const std::string& file, const Bytes& bytes) {
    std::filesystem::create_directories((dir_ / file).parent_path());
    std::ofstream out(Path(file), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.b.data()), std::streamsize(bytes.b.size()));
    ASSERT_TRUE(out.good());
  }
  // A sheet of w x h pixels whose columns take the colours given, one per band of bandWidth.
  void WriteSheet(const std::string& file, int w, int h, const std::vector<uint32_t>& bands, int bandWidth) {
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) px[size_t(y * w + x)] = bands[size_t(std::min(x / bandWidth, int(bands.size()) - 1))];
    std::filesystem::create_directories((dir_ / file).parent_path());
    ASSERT_TRUE(imagetest::WriteFile(Path(file), imagetest::EncodePngArgb(w, h, px.data())));
  }

  // Runs the platform task list's time pass after moving the clock.
  void Advance(uint32_t ms) {
    clock_->Advance(ms);
    (*platform_)->GetTaskList()->Update(0);
  }

  void BeginFrame() { ASSERT_TRUE(golden::BeginScreenFrame()); }
  void EndFrame() { golden::EndScreenFrame(); }
  // The back buffer's pixel as RGB.
  uint32_t BackPixel(int x, int y) { return golden::BackBufferPixel(x, y); }
  bool Logged(const std::string& line) const {
    for (const auto& l : log_)
      if (l == line) return true;
    return false;
  }

  std::unique_ptr<winshim::testing::VirtualClock> clock_;
  std::vector<std::string> log_;
  std::unique_ptr<apptest::TestPlatform> platform_;
  TRenderer* renderer_ = nullptr;
  std::filesystem::path dir_;
};

}  // namespace animtest
