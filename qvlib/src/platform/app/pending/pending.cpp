#include "app/pending/display.h"
#include "app/pending/ui.h"
#include "base/log.h"

namespace {
TRenderer* gRenderer = nullptr;
}  // namespace

TRenderer* TRenderer::Get() {
  if (!gRenderer) {
    LogPrintf("Renderer: display not available in this build");
    gRenderer = new TRenderer();
  }
  return gRenderer;
}

void TRenderer::Destroy() {
  delete gRenderer;
  gRenderer = nullptr;
}

TDxDisplayHandler* GetDisplayHandler() { return gRenderer ? gRenderer->GetDisplayHandler() : nullptr; }

TWindowManager::~TWindowManager() { delete mScript; }

void TWindowManager::SetScript(TWindowScript* script) {
  if (script != mScript) delete mScript;
  mScript = script;
}
