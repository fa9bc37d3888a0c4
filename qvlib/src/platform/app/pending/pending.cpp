#include "app/pending/portal.h"
#include "app/pending/ui.h"
#include "base/log.h"

namespace {
bool gMsn = false;
bool gZylom = false;
}  // namespace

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
