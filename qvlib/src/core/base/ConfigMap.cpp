/*
 * Keeps every setting in one process-wide name-to-value map and derives state as values change.
 * Setting the key or the enciphered cheat code re-decides the cheat mode, and one name latches a
 * global flag. SetConfig stores the value before deriving anything and tells the hook last.
 */
#include "base/ConfigMap.h"

#include "base/TCipher.h"

// The names must stay in ConfigKey's order, because this array is indexed by its values.
const char* const kConfigKeyNames[kCfgKeyCount] = {
    "cheatcode",  "cheatmode",       "downloadurl",       "computerid",      "firstpeek",
    "installkey", "buildtag",        "gamename",          "publisher",       "version",
    "encryptionkey", "hiscorelocal", "hiscoreanon",       "flashmajorversion", "hittestchildren",
    "animatedparticles", "vsync",    "monitorfrequency",  "textspriterender", "utf8mode",
    "automergemask", "overlaymouse", "verbosedebug",      "qvgamehandle",    "qvgamemodename",
    "qvgamemedalname", "fpuprecision"};

bool gLegacyLineWrap = false;

namespace {

// The preference key the stored files are enciphered with. It is the default value of the
// "encryptionkey" setting, which settings can replace. Never log or show it.
const char kBuiltInPreferenceKey[] = "Mb7kQv2Xr9Tz";

ConfigChangeHook gHook = nullptr;

ConfigMap& Map() {
  // Created on first use and never destroyed, so the map exists for any caller however early,
  // already holding the key default.
  static auto* map = [] {
    auto* m = new ConfigMap();
    (*m)[kConfigKeyNames[kCfgEncryptionKey]] = kBuiltInPreferenceKey;
    return m;
  }();
  return *map;
}

void RunCheatGate() {
  ConfigMap& m = Map();
  // operator[] adds an absent name with an empty value, so a gate run leaves both names present.
  str code = m[kConfigKeyNames[kCfgCheatCode]];
  str key = m[kConfigKeyNames[kCfgEncryptionKey]];
  if (code.IsEmpty() || key.IsEmpty()) return;
  str plain;
  {
    TCipher cipher(key);
    plain = cipher.DecryptString(code);
  }
  // cheatmode becomes "1" only when the deciphered code equals computerid; it is written straight
  // into the map, so the hook does not hear of it.
  const str& id = m[kConfigKeyNames[kCfgComputerId]];
  // An empty text never matches: an undecipherable code must not unlock on a missing id.
  m[kConfigKeyNames[kCfgCheatMode]] = !plain.IsEmpty() && plain == id ? "1" : "0";
}

}  // namespace

str GetConfig(const str& key, const str& def) {
  const ConfigMap& m = Map();
  auto it = m.find(key);
  return it == m.end() ? def : it->second;
}

bool HasConfig(const str& key) { return Map().count(key) != 0; }

void SetConfig(const str& key, const str& value) {
  Map()[key] = value;
  if (key == kConfigKeyNames[kCfgEncryptionKey] || key == kConfigKeyNames[kCfgCheatCode]) RunCheatGate();
  if (key == "legacylinewrap") gLegacyLineWrap = true;
  if (gHook) gHook(key, value);
}

bool IsEnabled(const str& key) { return GetConfig(key, str()).ToInt() != 0; }

void SetConfigChangeHook(ConfigChangeHook hook) { gHook = hook; }

void ClearConfig() { Map().clear(); }

void ResetConfigForTesting() {
  ConfigMap& m = Map();
  m.clear();
  m[kConfigKeyNames[kCfgEncryptionKey]] = kBuiltInPreferenceKey;
  gLegacyLineWrap = false;
}
