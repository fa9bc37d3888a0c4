/*
 * Serves vector fonts by name from a cache held by the platform. Get turns an empty name into the
 * built-in name and returns a cached font when there is one. Otherwise it builds the built-in font
 * from its embedded bytes, or loads a file that passes IsFontFileName and has glyphs. When that
 * fails it falls back to the default file, then to the built-in font. Whatever is built is stored
 * under the requested name, so a later lookup skips the fallback.
 */
#include "text/TFontCache.h"

#include <strings.h>

#include <vector>

#include "app/TPlatform.h"
#include "app/TPlatformImpl.h"
#include "base/log.h"
#include "files/TFile.h"
#include "text/TVecFont.h"
#include "text/builtinfont.h"

namespace {

std::unique_ptr<TVecFont> Builtin() {
  std::span<const uint8_t> bytes = GetBuiltinFont();
  // The embedded bytes are copied, so the font owns its data.
  return std::make_unique<TVecFont>(std::vector<uint8_t>(bytes.begin(), bytes.end()), TFontCache::kBuiltinName);
}

// Null when the file is missing, unreadable or holds no glyphs.
std::unique_ptr<TVecFont> LoadFile(const str& name) {
  TFile* file = FileOpen(name, 0);
  if (!file) return nullptr;
  // The file layer's origins: 1 start, 2 end.
  FileSeek(file, 0, 2);
  // The size comes from the end position. A size of zero or less gives an empty buffer and no
  // read.
  const int size = FileTell(file);
  FileSeek(file, 0, 1);
  std::vector<uint8_t> data(size > 0 ? size_t(size) : 0);
  const int got = data.empty() ? 0 : FileRead(file, data.data(), int(data.size()));
  FileClose(file);
  // A short read drops the whole font.
  if (got != int(data.size())) return nullptr;
  auto font = std::make_unique<TVecFont>(std::move(data), name.CStr());
  if (font->GetGlyphCount() == 0) return nullptr;
  return font;
}

}  // namespace

bool TFontCache::IsFontFileName(const str& name) {
  const char* s = name.CStr();
  const int n = name.Length();
  static const char kExt[] = ".mvec";
  const int ext = int(sizeof kExt) - 1;
  // The name needs more than "fonts/" plus ".mvec": "fonts/a.mvec", 12 characters, is the shortest
  // accepted.
  if (n <= 6 + ext || strncasecmp(s, "fonts", 5) != 0 || (s[5] != '/' && s[5] != '\\')) return false;
  if (strcasecmp(s + n - ext, kExt) != 0) return false;
  // No ".." segment and no empty segment (which would make an absolute path of the rest).
  for (int i = 6, segStart = 6; i <= n; ++i) {
    if (i < n && s[i] != '/' && s[i] != '\\') continue;
    const int len = i - segStart;
    if (len == 0 || (len == 2 && s[segStart] == '.' && s[segStart + 1] == '.')) return false;
    segStart = i + 1;
  }
  return true;
}

TFontCache::TFontCache() = default;
TFontCache::~TFontCache() = default;

TVecFont* TFontCache::Get(const str& requested) {
  const str name = requested.IsEmpty() ? str(kBuiltinName) : requested;
  auto it = fonts_.find(name);
  if (it != fonts_.end()) return it->second.get();
  std::unique_ptr<TVecFont> font;
  if (name == kBuiltinName) {
    font = Builtin();
  } else {
    if (IsFontFileName(name)) font = LoadFile(name);
    if (!font) {
      LogPrintf("Font not found: %s", name.CStr());
      // When the default file was itself the name asked for, it is not loaded a second time.
      if (!(name == kDefaultFile)) font = LoadFile(kDefaultFile);
      if (!font) font = Builtin();
    }
  }
  TVecFont* result = font.get();
  fonts_[name] = std::move(font);
  return result;
}

void TFontCache::Clear() { fonts_.clear(); }

TFontCache& TFontCache::Current() {
  if (TPlatform* platform = TPlatform::Get()) {
    if (TPlatformImpl* impl = platform->GetImpl()) {
      // Created on first use and kept by the platform implementation.
      if (!impl->mFontCache) impl->mFontCache = new TFontCache();
      return *impl->mFontCache;
    }
  }
  static TFontCache detached;
  return detached;
}
