// A platform as the engine main builds it (no window of its own), a host window in this process
// that receives the bridge's WM_USER pieces, a hand-driven clock and the null sound device.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "TestPlatform.h"
#include "base/ConfigMap.h"
#include "portal/TGameState.h"
#include "portal/TMsnZylomHandler.h"
#include "sound/TSoundManager.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace portaltest {

struct Piece {
  uint32_t w, l;
};

// Appends the bytes of each piece and cuts a text at every NUL, as a host does.
inline std::vector<std::string> Reassemble(const std::vector<Piece>& pieces) {
  std::vector<std::string> texts;
  std::string current;
  for (const Piece& p : pieces) {
    for (int i = 0; i < 8; ++i) {
      const char c = static_cast<char>(((i < 4 ? p.w >> (8 * i) : p.l >> (8 * (i - 4)))) & 0xFF);
      if (c == '\0') {
        texts.push_back(current);
        current.clear();
        break;  // the rest of a piece after the NUL is padding
      }
      current.push_back(c);
    }
  }
  return texts;
}

inline LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class PortalTest : public ::testing::Test {
 protected:
  // Builds the platform for a command line, switches the portal modes on as the engine main does
  // and hands the store the command line.
  void Build(const char* line, bool withHost = true) {
    ResetPortalForTesting();
    platform_ = std::make_unique<apptest::TestPlatform>(line);
    if (withHost) {
      static bool registered = false;
      if (!registered) {
        WNDCLASSA wc{};
        wc.lpfnWndProc = HostProc;
        wc.lpszClassName = "PortalTestHost";
        RegisterClassA(&wc);
        registered = true;
      }
      host_ = CreateWindowExA(0, "PortalTestHost", "host", 0, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
      ASSERT_TRUE(host_);
      platform_->impl()->mExternalWindowParent = host_;
    }
    (*platform_)->InitSound();
    if (TSoundManager* sound = (*platform_)->GetSoundManager()) sound->SetMasterVolume(0.8f);
    const std::string l = line;
    if (l.find("-msn") != std::string::npos || l.find("-pq=") != std::string::npos) EnableMsnMode();
    if (l.find("-zylom") != std::string::npos) EnableZylomMode();
    if (TGameState* state = TGameState::Get()) state->SetState("cmdline", line);
  }
  void TearDown() override {
    platform_.reset();
    if (host_) DestroyWindow(host_);
    host_ = nullptr;
    ResetPortalForTesting();
    ResetConfigForTesting();
  }

  TGameState* State() { return TGameState::Get(); }
  void Set(const char* key, const char* value) { State()->SetState(key, value); }
  void Command(int code) { State()->SetStateInt("windowmessage", code); }
  float Volume() {
    TSoundManager* sound = (*platform_)->GetSoundManager();
    return sound ? sound->GetGroupVolume(-1) : -1.0f;
  }

  std::vector<Piece> DrainPieces() {
    std::vector<Piece> out;
    MSG msg;
    while (PeekMessageA(&msg, host_, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_USER)
        out.push_back({static_cast<uint32_t>(msg.wParam), static_cast<uint32_t>(msg.lParam)});
    }
    return out;
  }
  std::vector<std::string> Drain() { return Reassemble(DrainPieces()); }

  winshim::testing::VirtualClock clock_{100000};
  std::unique_ptr<apptest::TestPlatform> platform_;
  HWND host_ = nullptr;
};

}  // namespace portaltest
