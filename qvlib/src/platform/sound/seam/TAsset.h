// Stand-in for the asset base and the asset manager until the asset registry lands: the class
// test, the weak self-reference and the key → weak reference map that sounds register in.
#pragma once
#include <map>
#include <memory>

#include "base/str.h"

using TClassId = const void*;

class TAsset : public std::enable_shared_from_this<TAsset> {
 public:
  virtual const char* GetClassName() const { return "TAsset"; }
  virtual bool IsKindOf(TClassId id) const { return id == ClassId(); }
  virtual ~TAsset() = default;
  virtual void ReleaseDeviceData() {}
  virtual void RestoreDeviceData() {}
  static TClassId ClassId();
};

class TAssetManager {
 public:
  virtual ~TAssetManager() = default;
  std::shared_ptr<TAsset> GetAsset(const str& key) const;
  void SetAsset(const str& key, const std::shared_ptr<TAsset>& asset);
  void RemoveAsset(const str& key);

 private:
  std::map<str, std::weak_ptr<TAsset>> mAssets;
};

// The platform's asset manager, null without a platform.
TAssetManager* GetAssetManager();
