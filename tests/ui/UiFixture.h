// The window system on the real platform: a headless game window with an 800x600 display, the
// platform's window manager with its TScreen root, a hand-driven clock, and windows that record
// what happens to them.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "../platform_app/TestPlatform.h"
#include "app/TPlatformEvent.h"
#include "base/ConfigMap.h"
#include "scripting/TMessage.h"
#include "ui/TModalWindow.h"
#include "ui/TWindowManager.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

// Readable rectangles in failure messages.
inline void PrintTo(const TRect& r, std::ostream* os) {
  *os << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
}

namespace uitest {

using Log = std::vector<std::string>;

// A window that logs its handlers as "<name>:<what>" and answers as configured.
class RecWindow : public TWindow {
 public:
  RecWindow(Log* log, const char* name, TRect rect, uint32_t fixedFlags = 0) : log_(log) {
    SetName(name);
    AddFixedFlags(fixedFlags);
    SetPosition(rect.left, rect.top);
    SetSize(rect.Width(), rect.Height());
  }
  ~RecWindow() override { Note("gone", true); }
  bool handles = false;   // answer of the input handlers
  bool takes = false;     // answer of OnMessage
  bool attaches = true;   // answer of OnAttached

  bool OnAttached() override { return Note("attached", attaches); }
  void Draw() override { Note("draw", true); }
  void PostDraw() override { Note("postdraw", true); }
  bool OnMouseDown(const TPoint& p) override { return Note(At("down", p), handles); }
  bool OnMouseUp(const TPoint& p) override { return Note(At("up", p), handles); }
  bool OnMouseMove(const TPoint& p) override { return Note(At("move", p), handles); }
  bool OnMouseLeave() override { return Note("leave", false); }
  bool OnKeyDown(uint8_t key, int) override { return Note(std::string("key ") + char(key), handles); }
  bool OnChar(uint8_t c) override { return Note(std::string("char ") + char(c), handles); }
  bool OnUnicodeChar(const str& text) override { return Note(std::string("uni ") + text.CStr(), handles); }
  bool OnMessage(TMessage* m) override { return Note("msg " + std::to_string(m->GetType()), takes); }
  void OnFocus(TWindow*) override { Note("focus", true); }

 protected:
  static std::string At(const char* what, const TPoint& p) {
    return std::string(what) + "@" + std::to_string(p.x) + "," + std::to_string(p.y);
  }
  bool Note(const std::string& what, bool answer) {
    if (log_) log_->push_back(std::string(GetName().CStr()) + ":" + what);
    return answer;
  }
  Log* log_;
};

// A modal window that logs as RecWindow does.
class RecModal : public TModalWindow {
 public:
  RecModal(Log* log, const char* name, TRect rect) : log_(log) {
    SetName(name);
    SetPosition(rect.left, rect.top);
    SetSize(rect.Width(), rect.Height());
  }
  void Draw() override { Note("draw"); }
  bool OnMouseUp(const TPoint&) override { return Note("up"); }
  bool OnMouseDown(const TPoint&) override { return Note("down"); }
  void OnModalPopped() override { Note("popped"); }

 private:
  bool Note(const std::string& what) {
    if (log_) log_->push_back(std::string(GetName().CStr()) + ":" + what);
    return false;
  }
  Log* log_;
};

// Takes every message without a target.
class RecListener : public TMessageListener {
 public:
  RecListener(std::vector<std::pair<int, std::string>>* seen, bool takes) : seen_(seen), takes_(takes) {}
  bool OnMessage(TMessage* m) override {
    seen_->emplace_back(m->GetType(), m->GetName().CStr());
    return takes_;
  }

 private:
  std::vector<std::pair<int, std::string>>* seen_;
  bool takes_;
};

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override { Build("--multiple"); }
  void TearDown() override {
    platform_.reset();
    if (other_) DestroyWindow(other_);
    other_ = nullptr;
    ResetConfigForTesting();
    winshim::testing::ResetDisplay();
  }
  void Build(const char* line, bool foreground = true) {
    platform_.reset();
    winshim::testing::ResetDisplay();
    winshim::testing::SetHeadlessScreenSize(1280, 1024);
    platform_ = std::make_unique<apptest::TestPlatform>(line);
    (*platform_)->CreateMainWindow();
    ShowWindow((*platform_)->GetMainWindow(), SW_SHOWNORMAL);
    SetForegroundWindow((*platform_)->GetMainWindow());
    (*platform_)->SetDisplayMode(800, 600, false);
    if (!foreground) SetForegroundWindow(OtherWindow());
    wm_ = (*platform_)->GetWindowManager();
    root_ = wm_->GetRootWindow();
  }
  // Another top-level window of the program that can take the foreground.
  HWND OtherWindow() {
    if (!other_) {
      WNDCLASSA wc{};
      wc.lpfnWndProc = &DefWindowProcA;
      wc.lpszClassName = "UiTestOther";
      RegisterClassA(&wc);
      other_ = CreateWindowExA(0, "UiTestOther", "other", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr,
                               nullptr, nullptr);
      ShowWindow(other_, SW_SHOWNORMAL);
    }
    return other_;
  }
  // Runs one platform event through the manager (screen coordinates for mouse events).
  void Send(int type, int x = 0, int y = 0, int key = 0, int modifiers = 0) {
    TPlatformEvent e{type, key, x, y, modifiers};
    wm_->HandleEvent(e);
  }
  // Collects every message without a target that reaches the listeners.
  std::vector<std::pair<int, std::string>>* Listen(bool takes = true) {
    wm_->AddMessageListener(new RecListener(&untargeted_, takes));
    return &untargeted_;
  }

  // Declared first: windows that live until the platform goes write to it.
  Log log_;
  std::unique_ptr<apptest::TestPlatform> platform_;
  TWindowManager* wm_ = nullptr;
  TWindow* root_ = nullptr;
  HWND other_ = nullptr;
  std::vector<std::pair<int, std::string>> untargeted_;
};

}  // namespace uitest
