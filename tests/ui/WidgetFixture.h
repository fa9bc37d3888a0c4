// Widgets on the real stack: windows made by their registered creators from description tables
// run by the platform's window script, textures read from PNG files written per test, frames drawn
// by the software device and read back.
#pragma once
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "UiFixture.h"
#include "base/log.h"
#include "display/TDxDisplayHandler.h"
#include "display/TRenderer.h"
#include "display/saveframe.h"
#include "scripting/TLuaObjectWrapper.h"
#include "support/backbuffer.h"
#include "ui/TWindowScript.h"
#include "ui/TWindowStyle.h"

namespace uitest {

// Logs every message it is handed as "<type> <name>" and takes it.
class MsgWindow : public TWindow {
 public:
  MsgWindow(std::vector<std::string>* seen, TRect rect) : seen_(seen) {
    SetPosition(rect.left, rect.top);
    SetSize(rect.Width(), rect.Height());
  }
  bool OnMessage(TMessage* m) override {
    seen_->push_back(std::to_string(m->GetType()) + " " + m->GetName().CStr());
    return true;
  }

 private:
  std::vector<std::string>* seen_;
};

class WidgetTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    SetLogListener([](const char* m, void* p) { static_cast<Log*>(p)->push_back(m); }, &lines_);
    dir_ = std::filesystem::temp_directory_path() / ("qv_ui_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    dialog_ = new TModalWindow();
    dialog_->SetName("dialog");
    dialog_->SetSize(800, 600);
    wm_->PushModal(dialog_);
    panel_ = new MsgWindow(&messages_, TRect(0, 0, 800, 600));
    dialog_->AddChild(panel_, true);
  }
  void TearDown() override {
    UiTest::TearDown();
    SetLogListener(nullptr, nullptr);
    std::filesystem::remove_all(dir_);
  }
  // The engine's name of a file in the test folder, quoted for a script.
  std::string Name(const std::string& file) const { return "'::" + (dir_ / file).string() + "'"; }
  void Png(const std::string& file, int w, int h, uint32_t argb) {
    PngPixels(file, w, h, std::vector<uint32_t>(size_t(w) * size_t(h), argb));
  }
  void PngPixels(const std::string& file, int w, int h, const std::vector<uint32_t>& px) {
    // Opaque RGB files: the widgets' own tests need no alpha.
    ASSERT_TRUE(WritePng((dir_ / file).string().c_str(), w, h, px.data()));
  }
  // Creates a window of a registered type from the description, as the script's DoWindow does.
  template <class T = TWindow>
  T* Make(const char* type, const std::string& desc, TWindow* parent = nullptr) {
    TWindowScript* script = wm_->GetScript();
    script->DoLuaString(("desc = " + desc).c_str());
    lua_State* L = script->GetState();
    lua_getglobal(L, "desc");
    TLuaTable table(L);
    TWindowStyle style(&table);
    TWindowCreator creator = script->GetCreator(type);
    EXPECT_NE(creator, nullptr) << type;
    if (!creator) return nullptr;
    TWindow* w = creator();
    (parent ? parent : panel_)->AddChild(w, true);
    w->Init(style);
    w->PostCreate(style);
    return static_cast<T*>(w);
  }
  // Draws the modal stack into the back buffer; Pixel reads it (RGB).
  void DrawFrame() {
    TRenderer* r = TRenderer::Get();
    ASSERT_TRUE(r->BeginDraw(false));
    wm_->DrawModals(0);
    r->EndDraw(false);
  }
  uint32_t Pixel(int x, int y) { return golden::BackBufferPixel(x, y); }
  bool Logged(const std::string& line) const {
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }
  // Moves, presses or releases the pointer at a point of the screen.
  void Move(int x, int y) { Send(kEventMouseMove, x, y); }
  void Down(int x, int y) { Send(kEventMouseDown, x, y); }
  void Up(int x, int y) { Send(kEventMouseUp, x, y); }

  std::filesystem::path dir_;
  Log lines_;
  TModalWindow* dialog_ = nullptr;
  MsgWindow* panel_ = nullptr;
  std::vector<std::string> messages_;
};

}  // namespace uitest
