// Assets: named, shared, load-on-demand resources (textures, animated textures, sounds, script
// code, meshes) held through shared pointers. The asset manager maps keys to weak references, so
// loading an asset twice gives the same object while it lives.
#pragma once
#include <map>
#include <memory>

#include "base/classid.h"
#include "base/str.h"

class TAsset : public std::enable_shared_from_this<TAsset> {
 public:
  virtual const char* GetClassName() const { return "TAsset"; }
  // Subclasses answer true for their own id and ask their base otherwise.
  virtual bool IsKindOf(TClassId id) const { return id == ClassId(); }
  virtual ~TAsset() = default;
  // Around a loss of the display device: a texture drops and re-creates its surface.
  virtual void ReleaseDeviceData() {}
  virtual void RestoreDeviceData() {}
  static TClassId ClassId();

  // A shared pointer to this asset; null when no shared pointer owns it.
  std::shared_ptr<TAsset> GetSharedPtr() { return weak_from_this().lock(); }
};

// Null when the asset is null or not a T (by IsKindOf, not by compiler type information).
template <class T>
std::shared_ptr<T> AssetCast(const std::shared_ptr<TAsset>& asset) {
  if (!asset || !asset->IsKindOf(T::ClassId())) return nullptr;
  return std::static_pointer_cast<T>(asset);
}

class TAssetManager {
 public:
  TAssetManager() = default;
  virtual ~TAssetManager() = default;
  TAssetManager(const TAssetManager&) = delete;
  TAssetManager& operator=(const TAssetManager&) = delete;

  // The live asset under key, or null.
  std::shared_ptr<TAsset> GetAsset(const str& key) const;
  // Keeps a weak reference, replacing any earlier one.
  void SetAsset(const str& key, const std::shared_ptr<TAsset>& asset);
  void RemoveAsset(const str& key);
  // Before the display device is re-created: expired entries are erased and every live asset
  // releases its device data.
  void ReleaseAll();
  // After the device is back: every live asset restores its device data.
  void RestoreAll();
  int GetEntryCount() const { return static_cast<int>(assets_.size()); }

 private:
  std::map<str, std::weak_ptr<TAsset>> assets_;
};

// The platform's asset manager; null when no platform has installed one.
TAssetManager* GetAssetManager();
// The platform installs its manager when it is built and null when it shuts down.
void InstallAssetManager(TAssetManager* manager);
