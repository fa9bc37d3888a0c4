/*
 * Tags the asset class by a private object's address and keeps assets by key as weak references: a
 * lookup of a missing or destroyed asset returns null.
 */
#include "sound/seam/TAsset.h"
#include "app/TPlatform.h"

namespace {
const char kAssetTag = 0;
}  // namespace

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
