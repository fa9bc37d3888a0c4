// A stand-in for the game program, carried in the tests' cabinet under the game's name. It opens
// its window as a child of the "-wnd=" window and appends what happens to the file named by
// FAKEGAME_LOG: "start <program> <folder> <command line>", "command <code>", "quit". On the
// command SessionStart (9) it posts each line of the file FAKEGAME_TEXTS to its parent as an event
// text. FAKEGAME_MODE: "ignore-quit" stays after WM_QUIT, "exit" ends at once. The message
// WM_USER + 50 takes the window out of its parent as the game's full screen does ("full screen").
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "winshim/windows.h"

namespace {

std::string gLog;
HWND gHost = nullptr;

void Log(const std::string& line) {
  if (gLog.empty()) return;
  std::ofstream out(gLog, std::ios::app);
  out << line << "\n";
}

// The text's bytes and its NUL in eight-byte pieces, as the game posts them.
void PostText(const std::string& text) {
  const size_t total = text.size() + 1;
  for (size_t at = 0; at < total; at += 8) {
    unsigned char piece[8] = {};
    for (size_t i = 0; i < 8 && at + i < text.size(); ++i) piece[i] = static_cast<unsigned char>(text[at + i]);
    const uint32_t w = piece[0] | piece[1] << 8 | piece[2] << 16 | static_cast<uint32_t>(piece[3]) << 24;
    const uint32_t l = piece[4] | piece[5] << 8 | piece[6] << 16 | static_cast<uint32_t>(piece[7]) << 24;
    PostMessageA(gHost, WM_USER, w, static_cast<LPARAM>(l));
  }
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) {
    Log("command " + std::to_string(wParam));
    if (wParam == 9) {
      const char* texts = std::getenv("FAKEGAME_TEXTS");
      std::ifstream in(texts ? texts : "");
      for (std::string line; std::getline(in, line);) PostText(line);
    }
    return 1;
  }
  if (msg == WM_USER + 50) {
    SetParent(hwnd, nullptr);
    SetWindowLongA(hwnd, GWL_STYLE, LONG(WS_POPUP | WS_VISIBLE));
    Log("full screen");
    return 1;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
  const char* log = std::getenv("FAKEGAME_LOG");
  gLog = log ? log : "";
  const char* modeText = std::getenv("FAKEGAME_MODE");
  const std::string mode = modeText ? modeText : "";
  std::string line;
  for (int i = 1; i < argc; ++i) line += std::string(i > 1 ? " " : "") + argv[i];
  char cwd[4096] = {};
  if (!getcwd(cwd, sizeof cwd)) cwd[0] = 0;
  Log(std::string("start ") + argv[0] + " " + cwd + " " + line);
  if (mode == "exit") return 3;

  const char* wnd = std::strstr(line.c_str(), "-wnd=");
  if (!wnd) return 2;
  gHost = reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(wnd + 5, nullptr, 16)));
  if (!IsWindow(gHost)) return 2;
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "FakeGame";
  RegisterClassA(&wc);
  RECT client{};
  GetClientRect(gHost, &client);
  HWND self = CreateWindowExA(0, "FakeGame", "", WS_CHILD | WS_VISIBLE, 0, 0, client.right, client.bottom, gHost,
                              nullptr, nullptr, nullptr);
  if (!self) return 2;
  Log("window");
  for (;;) {
    MSG msg;
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0 || got == -1) {
      Log("quit");
      if (mode == "ignore-quit") continue;
      break;
    }
    DispatchMessageA(&msg);
  }
  DestroyWindow(self);
  return 0;
}
