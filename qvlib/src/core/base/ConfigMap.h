// The configuration map: named settings from the command line, settings.xml and the engine.
// Names are case-sensitive; a setting once present stays. Main thread only.
#pragma once
#include <map>

#include "base/str.h"

using ConfigMap = std::map<str, str>;

// The engine's common setting names, in their fixed order.
enum ConfigKey {
  kCfgCheatCode, kCfgCheatMode, kCfgDownloadUrl, kCfgComputerId, kCfgFirstPeek, kCfgInstallKey,
  kCfgBuildTag, kCfgGameName, kCfgPublisher, kCfgVersion, kCfgEncryptionKey, kCfgHiscoreLocal,
  kCfgHiscoreAnon, kCfgFlashMajorVersion, kCfgHitTestChildren, kCfgAnimatedParticles, kCfgVsync,
  kCfgMonitorFrequency, kCfgTextSpriteRender, kCfgUtf8Mode, kCfgAutoMergeMask, kCfgOverlayMouse,
  kCfgVerboseDebug, kCfgQvGameHandle, kCfgQvGameModeName, kCfgQvGameMedalName, kCfgFpuPrecision,
  kCfgKeyCount
};
extern const char* const kConfigKeyNames[kCfgKeyCount];
inline const char* ConfigKeyName(ConfigKey k) { return kConfigKeyNames[k]; }

// The value under key, or def when absent (a present empty value gives "").
str GetConfig(const str& key, const str& def = str());
// Stores the value, re-runs the cheat gate for "encryptionkey" and "cheatcode", latches legacy
// line wrapping for "legacylinewrap", and tells the platform.
void SetConfig(const str& key, const str& value);
// The value's leading integer is not 0.
bool IsEnabled(const str& key);
// Whether key is present at all.
bool HasConfig(const str& key);

// Set for good by any SetConfig of "legacylinewrap".
extern bool gLegacyLineWrap;

// Where the platform hears of every change; installed by the platform once it exists.
using ConfigChangeHook = void (*)(const str& key, const str& value);
void SetConfigChangeHook(ConfigChangeHook hook);

// Empties the map, the built-in "encryptionkey" default included: the last step of the platform's
// shutdown. The line-wrap latch stays set.
void ClearConfig();

// Back to the start-up state: only the built-in default of "encryptionkey" (tests).
void ResetConfigForTesting();
