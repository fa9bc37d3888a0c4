/*
 * TWindowManager owns its script, deleting it on replacement or destruction.
 */
#include "app/pending/ui.h"
#include "base/log.h"

TWindowManager::~TWindowManager() { delete mScript; }

void TWindowManager::SetScript(TWindowScript* script) {
  if (script != mScript) delete mScript;
  mScript = script;
}
