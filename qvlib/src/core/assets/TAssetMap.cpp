/*
 * Resolves an asset name to a file, picks a loader by the file's extension and shares loaded
 * assets through the asset manager. AddAsset splits off the "?options", tries the bare name and
 * then each standard extension, asks the loader for the manager key, and reuses a live manager
 * asset of the right class before loading anew. The map's strong references keep its assets alive
 * while the manager holds weak ones.
 */
#include "assets/TAssetMap.h"

#include <cstdlib>

#include "base/log.h"
#include "files/paths.h"
#include "scripting/TScriptCode.h"

namespace {

// Names are stored with '/' so that "a\b" and "a/b" reach the same entry.
str Slashed(const str& name) {
  str s(name);
  s.Replace("\\", "/", str::kReplaceAll);
  return s;
}

str GivenNameKey(const str& given, const str&) { return given; }

std::shared_ptr<TAsset> LoadScriptCode(const str& loadName) { return TScriptCode::Get(loadName, str(), nullptr); }

// Built on its first call, so RegisterAssetLoader works even from another file's start-up code.
std::map<str, TAssetLoader>& Loaders() {
  static std::map<str, TAssetLoader> loaders{
      {str("lua"), TAssetLoader{TScriptCode::ClassId(), GivenNameKey, LoadScriptCode}}};
  return loaders;
}

const char* const kExtensions[] = {".xml", ".anm", ".jpg", ".png", ".spx", ".ogg", ".mesh", ".lua"};

}  // namespace

void RegisterAssetLoader(const str& extension, const TAssetLoader& loader) {
  if (loader.load)
    Loaders()[extension] = loader;
  else
    Loaders().erase(extension);
}

// Options "?group=2" give at=1 and group 2, so the key is "<name>;0;2"; without "group=" the group
// is 0.
str MakeSoundAssetKey(const str& givenName, const str& options) {
  int group = 0;
  const int at = options.Find("group=");
  if (at >= 0) group = std::atoi(options.CStr() + at + 6);
  return str::Format("%s;%d;%d", givenName.CStr(), 0, group);
}

void TAssetMap::AddAsset(const str& name, const std::shared_ptr<TAsset>& asset, bool quiet) {
  const str given = Slashed(name);
  if (asset) {
    assets_[given] = asset;
    return;
  }

  // For "a.png?x=1" the base is "a.png" and the options keep the '?', giving "?x=1".
  const int q = given.FindChar('?');
  const str base = q >= 0 ? given.Substr(0, q) : given;
  const str options = q >= 0 ? given.Substr(static_cast<unsigned>(q)) : str();

  str resolved;
  if (FileExists(base)) {
    resolved = base;
  } else {
    // Extensions are tried in table order and the first existing file wins, so "a.xml" is chosen
    // over "a.png".
    for (const char* ext : kExtensions) {
      if (FileExists(base + ext)) {
        resolved = base + ext;
        break;
      }
    }
  }
  if (resolved.IsEmpty()) {
    if (!quiet)
      LogPrintf("TAssetMap::AddAsset: Failed to find asset %s with any standard extension (jpg/png/anm/xml/ogg/mesh)",
                given.CStr());
    return;
  }

  // The extension is what follows the last '.' of the resolved name, and it is matched without the
  // dot.
  const int dot = resolved.FindChar('.', str::kBackward);
  const str extension = dot >= 0 ? resolved.Substr(static_cast<unsigned>(dot) + 1) : str();
  const str loadName = resolved + options;
  auto loader = Loaders().find(extension);
  if (dot < 0 || loader == Loaders().end()) {
    if (!quiet) LogPrintf("TAssetMap::AddAsset: Error loading %s", loadName.CStr());
    return;
  }

  const str key = loader->second.makeKey(given, options);
  TAssetManager* manager = GetAssetManager();
  std::shared_ptr<TAsset> loaded = manager ? manager->GetAsset(key) : nullptr;
  // A manager entry of another class under the same key is not reused; the fresh load then
  // replaces its weak reference below.
  if (!loaded || !loaded->IsKindOf(loader->second.type)) loaded = loader->second.load(loadName);
  if (!loaded) {
    if (!quiet) LogPrintf("TAssetMap::AddAsset: Error loading %s", loadName.CStr());
    return;
  }
  if (manager) manager->SetAsset(key, loaded);
  assets_[given] = loaded;
}

void TAssetMap::AddAssets(const char* const* names) {
  if (!names) return;
  for (; *names; ++names) AddAsset(str(*names), nullptr, false);
}

bool TAssetMap::HasAsset(const str& name) const {
  auto it = assets_.find(Slashed(name));
  return it != assets_.end() && it->second;
}

std::shared_ptr<TAsset> TAssetMap::Lookup(const str& nameIn, bool texture) {
  const str name = Slashed(nameIn);
  auto it = assets_.find(name);
  if (it != assets_.end() && it->second) return it->second;
  if (autoLoad_) {
    AddAsset(name, nullptr, false);
    it = assets_.find(name);
    if (it != assets_.end() && it->second) return it->second;
  }
  if (texture)
    LogPrintf("Texture asset not found: %s (auto load set to %s)", name.CStr(), autoLoad_ ? "true" : "false");
  else
    LogPrintf("Sound asset not found: %s", name.CStr());
  return nullptr;
}
