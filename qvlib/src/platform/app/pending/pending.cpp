#include <atomic>

#include "app/pending/display.h"
#include "app/pending/ui.h"
#include "base/log.h"

namespace {
// Read by the cursor thread.
std::atomic<TRenderer*> gRenderer{nullptr};
}  // namespace

TRenderer* TRenderer::Get() {
  if (!gRenderer) {
    LogPrintf("Renderer: display not available in this build");
    gRenderer = new TRenderer();
  }
  return gRenderer.load();
}

void TRenderer::Destroy() {
  delete gRenderer.exchange(nullptr);
}

TDxDisplayHandler* GetDisplayHandler() {
  TRenderer* r = gRenderer.load();
  return r ? r->GetDisplayHandler() : nullptr;
}

TWindowManager::~TWindowManager() { delete mScript; }

void TWindowManager::SetScript(TWindowScript* script) {
  if (script != mScript) delete mScript;
  mScript = script;
}
