// A set of assets kept alive by their owner (a window or component), by name. A missing asset
// can be loaded by its name alone: the standard extensions are tried and the extension chooses
// the asset type through the loader table.
#pragma once
#include <map>
#include <memory>

#include "assets/TAsset.h"
#include "base/str.h"

class TTexture;
class TSound;

// How one file extension becomes an asset.
struct TAssetLoader {
  TClassId type;  // the class an asset of the manager must be to be reused
  // The asset-manager key from the given name ('/' separators, options kept) and the options
  // text ("?..." or empty).
  str (*makeKey)(const str& givenName, const str& options);
  // Loads from the resolved file name followed by the options text; null on failure.
  std::shared_ptr<TAsset> (*load)(const str& loadName);
};

// Sets the loader of an extension (without the '.'; compared case-sensitively), replacing any
// earlier one; a loader with a null load function removes it. "lua" is built in; the texture,
// animated-texture, sound and model areas register theirs.
void RegisterAssetLoader(const str& extension, const TAssetLoader& loader);
// The key of a sound asset: "<given name>;0;<group>", group from the first "group=" of options.
str MakeSoundAssetKey(const str& givenName, const str& options);

class TAssetMap {
 public:
  TAssetMap() = default;
  virtual ~TAssetMap() = default;
  TAssetMap(const TAssetMap&) = delete;
  TAssetMap& operator=(const TAssetMap&) = delete;

  // Stores asset under name ('\' becomes '/'), or, for a null asset, finds the file and loads
  // it. quiet keeps failures out of the log.
  void AddAsset(const str& name, const std::shared_ptr<TAsset>& asset, bool quiet = false);
  // AddAsset (name, null, false) for each name of a null-terminated list.
  void AddAssets(const char* const* names);
  bool HasAsset(const str& name) const;

  // The entry under name as a texture (an animated texture is one); loaded first when missing
  // and autoLoad is set. Null for an entry of another type.
  template <class T = TTexture>
  std::shared_ptr<T> GetTexture(const str& name) {
    return AssetCast<T>(Lookup(name, true));
  }
  template <class T = TSound>
  std::shared_ptr<T> GetSound(const str& name) {
    return AssetCast<T>(Lookup(name, false));
  }

  void SetAutoLoad(bool on) { autoLoad_ = on; }
  bool GetAutoLoad() const { return autoLoad_; }
  int GetCount() const { return static_cast<int>(assets_.size()); }

 private:
  std::shared_ptr<TAsset> Lookup(const str& name, bool texture);

  std::map<str, std::shared_ptr<TAsset>> assets_;
  bool autoLoad_ = false;
};
