#include "sound/TSoundManager.h"
#include "assets/TAsset.h"
#include "sound/seam/TPlatform.h"

namespace {
TPlatform* gPlatform = nullptr;
}  // namespace

TPlatform::TPlatform() : mAssetManager(new TAssetManager()) {
  gPlatform = this;
  InstallAssetManager(mAssetManager);
}

TPlatform::~TPlatform() {
  delete mSoundManager;
  mSoundManager = nullptr;
  gPlatform = nullptr;
  InstallAssetManager(nullptr);
  delete mAssetManager;
}

TPlatform* TPlatform::Get() { return gPlatform; }

bool TPlatform::InitSound() {
  if (!mSoundManager) mSoundManager = new TSoundManager();
  return mSoundManager->Init();
}

unsigned TPlatform::GetTimer() const { return timeGetTime(); }
