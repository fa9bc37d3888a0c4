#include "app/pending/display.h"
#include "app/pending/portal.h"
#include "app/pending/ui.h"
#include "base/log.h"

namespace {
TRenderer* gRenderer = nullptr;
bool gMsn = false;
bool gZylom = false;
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

void EnableMsnMode() {
  if (!gMsn) LogPrintf("Portal bridge not available: MSN mode noted only");
  gMsn = true;
}
void EnableZylomMode() {
  if (!gZylom) LogPrintf("Portal bridge not available: Zylom mode noted only");
  gZylom = true;
}
bool IsMsnMode() { return gMsn; }
bool IsZylomMode() { return gZylom; }
unsigned MsnZoneGetPausedTime() { return 0; }
void ResetPortalForTesting() { gMsn = gZylom = false; }
