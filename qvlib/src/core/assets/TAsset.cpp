/*
 * Backs TAsset's class id with the address of a private tag and implements the manager's weak key
 * map. Lookups give null for an expired asset without removing its entry; only ReleaseAll,
 * RemoveAsset and SetAsset change entries.
 */
#include "assets/TAsset.h"

#include <vector>

namespace {
// Only its address is used, as the class id.
char gAssetTag;
TAssetManager* gManager = nullptr;
}  // namespace

TClassId TAsset::ClassId() { return &gAssetTag; }

TAssetManager* GetAssetManager() { return gManager; }

void InstallAssetManager(TAssetManager* manager) { gManager = manager; }

std::shared_ptr<TAsset> TAssetManager::GetAsset(const str& key) const {
  auto it = assets_.find(key);
  return it == assets_.end() ? nullptr : it->second.lock();
}

void TAssetManager::SetAsset(const str& key, const std::shared_ptr<TAsset>& asset) { assets_[key] = asset; }

void TAssetManager::RemoveAsset(const str& key) { assets_.erase(key); }

void TAssetManager::ReleaseAll() {
  // Assets may register or drop keys while they release: work on a snapshot.
  std::vector<std::shared_ptr<TAsset>> live;
  // Expired entries are erased here, and the strong references collected keep each asset alive
  // until its release call has ended.
  for (auto it = assets_.begin(); it != assets_.end();) {
    if (auto a = it->second.lock()) {
      live.push_back(std::move(a));
      ++it;
    } else {
      it = assets_.erase(it);
    }
  }
  for (auto& a : live) a->ReleaseDeviceData();
}

void TAssetManager::RestoreAll() {
  std::vector<std::shared_ptr<TAsset>> live;
  for (auto& [key, weak] : assets_)
    if (auto a = weak.lock()) live.push_back(std::move(a));
  for (auto& a : live) a->RestoreDeviceData();
}
