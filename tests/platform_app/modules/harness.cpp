// The test harness library: with APPTEST_HARNESS_LINE set it replaces the command line, and it
// names the window in APPTEST_HARNESS_WINDOW (hex) as the one to tell at exit.
#include <cstdlib>
#include <string>

#include "winshim/windef.h"

extern "C" __attribute__((visibility("default"))) HWND TestHook(const char** commandLine) {
  static std::string line;
  if (const char* replacement = std::getenv("APPTEST_HARNESS_LINE")) {
    line = replacement;
    *commandLine = line.c_str();
  }
  const char* window = std::getenv("APPTEST_HARNESS_WINDOW");
  return window ? reinterpret_cast<HWND>(static_cast<uintptr_t>(std::strtoull(window, nullptr, 16))) : nullptr;
}
