// Shared helpers of the window tests: a recording window procedure and a fixture that cleans up.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "winshim/windows.h"

namespace shelltest {

struct Seen {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Everything the recording procedure saw, in order.
std::vector<Seen>& Log();
std::vector<UINT> LoggedMessages(UINT from = 0, UINT to = 0xFFFFFFFF);
LRESULT CALLBACK RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Takes every waiting message (dispatching each) and answers them in order.
std::vector<MSG> Drain(HWND filter = nullptr, bool dispatch = true);

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  HWND MakeTop(DWORD style = WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX, bool unicode = false,
               int w = 480, int h = 360);
  HWND MakeChild(HWND parent, int x, int y, int w, int h);
  std::vector<HWND> made_;
};

}  // namespace shelltest
