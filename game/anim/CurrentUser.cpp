/*
 * Keeps one settings record in a function-local static, made on first use; the getter returns it
 * by reference and the setter overwrites it whole.
 */
#include "anim/CurrentUser.h"

namespace {
CurrentUserSettings& Settings() {
  static CurrentUserSettings settings;
  return settings;
}
}  // namespace

const CurrentUserSettings& GetCurrentUserSettings() { return Settings(); }

void SetCurrentUserSettings(const CurrentUserSettings& settings) { Settings() = settings; }
