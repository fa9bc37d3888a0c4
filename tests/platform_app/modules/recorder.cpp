// A game-state module for the tests: records what it hears, rewrites one key, counts its handlers.
// With APPTEST_MODULE_LOG set it also appends every pair it hears to that file.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "portal/TGameStateHandler.h"

namespace {
std::string gLog;
int gLive = 0;
std::string gFiltered;

class Recorder : public TGameStateHandler {
 public:
  Recorder() { ++gLive; }
  ~Recorder() override { --gLive; }
  bool OnSetState(const char* key, const char* value) override {
    gLog += std::string(key) + "=" + value + "\n";
    if (const char* path = std::getenv("APPTEST_MODULE_LOG")) {
      if (FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s=%s\n", key, value);
        std::fclose(f);
      }
    }
    return std::string(key) == "taken";
  }
  const char* FilterState(const char* key, const char* value) override {
    if (std::string(key) != "filtered") return value;
    gFiltered = std::string(value) + "+module";
    return gFiltered.c_str();
  }
};
}  // namespace

extern "C" {
__attribute__((visibility("default"))) TGameStateHandler* CreateHandler() { return new Recorder(); }
__attribute__((visibility("default"))) void DestroyHandler(TGameStateHandler* h) { delete h; }
__attribute__((visibility("default"))) const char* RecorderLog() { return gLog.c_str(); }
__attribute__((visibility("default"))) int RecorderLive() { return gLive; }
}
