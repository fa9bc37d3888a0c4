// Loaded vector fonts by name, for the lifetime of the platform. A name that cannot be served
// (missing, refused or glyph-less file) is answered with "fonts/default.mvec", then with the
// built-in font, and cached under the requested name so that the fallback is decided once.
#pragma once
#include <map>
#include <memory>

#include "base/str.h"

class TVecFont;

class TFontCache {
 public:
  static constexpr const char* kBuiltinName = "__DEFAULT";
  static constexpr const char* kDefaultFile = "fonts/default.mvec";

  TFontCache();
  ~TFontCache();
  TFontCache(const TFontCache&) = delete;
  TFontCache& operator=(const TFontCache&) = delete;

  // Never null. "" means the built-in font.
  TVecFont* Get(const str& name);
  void Clear();
  size_t GetCount() const { return fonts_.size(); }

  // Only ".mvec" files below "fonts/" are opened: markup may carry player text, and a face name
  // must never make the cache read any other file.
  static bool IsFontFileName(const str& name);
  // The platform's cache, or a process-wide one while no platform exists.
  static TFontCache& Current();

 private:
  std::map<str, std::unique_ptr<TVecFont>> fonts_;
};
