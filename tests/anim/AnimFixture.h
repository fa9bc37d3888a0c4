// The animation framework on the real window stack: a headless platform with its window manager,
// a modal dialog on top whose clock the virtual millisecond clock drives, and a tiny process
// that records what happens to it.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../ui/UiFixture.h"
#include "anim/BAnimProcess.h"
#include "base/log.h"
#include "winshim/testing.h"

namespace animtest {

using Log = std::vector<std::string>;

// A step that completes when told to (or inside Start when instant) and logs to a shared log.
class Step : public BAnimProcess {
 public:
  Step(Log* log, std::string name, bool instant = false) : log_(log), name_(std::move(name)), instant_(instant) {}
  void Start() override {
    log_->push_back(name_ + ":start");
    ++starts;
    if (instant_) AnimDone();
  }
  void Cancel() override {
    log_->push_back(name_ + ":cancel");
    BAnimProcess::Cancel();
  }
  void AnimDone() { NotifyDone(); }
  int starts = 0;

 protected:
  ~Step() override { log_->push_back(name_ + ":gone"); }

 private:
  Log* log_;
  std::string name_;
  bool instant_;
};

// A listener that logs its notices and runs an action inside them.
class Listener : public IBAnimListener {
 public:
  Listener(Log* log, std::string name) : name(std::move(name)), log_(log) {}
  void OnAnimDone(BAnimProcess*) override {
    log_->push_back(name + ":done");
    if (action) action();
  }
  std::string name;
  std::function<void()> action;

 protected:
  ~Listener() override { log_->push_back(name + ":gone"); }

 private:
  Log* log_;
};

class AnimTest : public uitest::UiTest {
 protected:
  void SetUp() override {
    clock_ = std::make_unique<winshim::testing::VirtualClock>(50000);
    UiTest::SetUp();
    SetLogListener([](const char* m, void* p) { static_cast<Log*>(p)->push_back(m); }, &lines_);
    dialog_ = new uitest::RecModal(nullptr, "dialog", TRect(0, 0, 800, 600));
    wm_->PushModal(dialog_);
  }
  void TearDown() override {
    UiTest::TearDown();
    SetLogListener(nullptr, nullptr);
    clock_.reset();
  }
  // Moves time on and runs a time pass of the top modal window's and the platform's task lists.
  void Advance(uint32_t ms) {
    clock_->Advance(ms);
    if (TWindow* top = wm_->GetTopModal())
      if (top->IsKindOf(TModalWindow::ClassId())) static_cast<TModalWindow*>(top)->UpdateTasks(0);
    (*platform_)->GetTaskList()->Update(0);
  }
  void AdvanceBy(uint32_t total, uint32_t step) {
    for (uint32_t t = 0; t < total; t += step) Advance(step);
  }
  bool Logged(const std::string& text) const {
    for (const auto& l : lines_)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::unique_ptr<winshim::testing::VirtualClock> clock_;
  Log lines_;
  Log events_;
  TModalWindow* dialog_ = nullptr;
};

}  // namespace animtest
