// A game-state module that lacks DestroyHandler: the program must not keep it.
#include "portal/TGameStateHandler.h"

namespace {
int gCreated = 0;
class Plain : public TGameStateHandler {
 public:
  bool OnSetState(const char*, const char*) override { return false; }
};
}  // namespace

extern "C" {
__attribute__((visibility("default"))) TGameStateHandler* CreateHandler() {
  ++gCreated;
  return new Plain();
}
__attribute__((visibility("default"))) int NoDestroyCreated() { return gCreated; }
}
