#include "sound/TSoundManager.h"
#include "sound/seam/TAsset.h"
#include "sound/seam/TPlatform.h"

namespace {
TPlatform* gPlatform = nullptr;
const char kAssetTag = 0;
}  // namespace

TPlatform::TPlatform() : mAssetManager(new TAssetManager()) { gPlatform = this; }

TPlatform::~TPlatform() {
  delete mSoundManager;
  mSoundManager = nullptr;
  gPlatform = nullptr;
  delete mAssetManager;
}

TPlatform* TPlatform::Get() { return gPlatform; }

bool TPlatform::InitSound() {
  if (!mSoundManager) mSoundManager = new TSoundManager();
  return mSoundManager->Init();
}

unsigned TPlatform::GetTimer() const { return timeGetTime(); }

TClassId TAsset::ClassId() { return &kAssetTag; }

std::shared_ptr<TAsset> TAssetManager::GetAsset(const str& key) const {
  auto it = mAssets.find(key);
  return it == mAssets.end() ? nullptr : it->second.lock();
}

void TAssetManager::SetAsset(const str& key, const std::shared_ptr<TAsset>& asset) { mAssets[key] = asset; }

void TAssetManager::RemoveAsset(const str& key) { mAssets.erase(key); }

TAssetManager* GetAssetManager() {
  TPlatform* p = TPlatform::Get();
  return p ? p->GetAssetManager() : nullptr;
}
