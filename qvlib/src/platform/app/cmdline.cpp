/*
 * Reads switches out of a raw command-line string. FindSwitch finds a switch by substring search
 * and answers the text right after it; each Parse function starts there and cuts its value by its
 * own rule. gCommandLine is the line IsPqMode tests, and SetCommandLine turns a null line into an
 * empty one so every reader gets a string. ApplyOptions feeds ParseOptions' pairs to SetConfig,
 * passing page-supplied keys through the switches header's allow list first.
 */
#include "app/cmdline.h"

#include <cstring>

#include "app/switches.h"
#include "base/ConfigMap.h"
#include "base/log.h"

namespace sw = programswitches;

const char* gCommandLine = "";

void SetCommandLine(const char* commandLine) { gCommandLine = commandLine ? commandLine : ""; }

bool IsPqMode() { return HasSwitch(gCommandLine, sw::kHosted); }

const char* FindSwitch(const char* line, const char* name) {
  // A null line or name, or an empty name, reads as absent; an empty name would otherwise match at
  // the line's start.
  if (!line || !name || !*name) return nullptr;
  const char* at = std::strstr(line, name);
  return at ? at + std::strlen(name) : nullptr;
}

bool HasSwitch(const char* line, const char* name) { return FindSwitch(line, name) != nullptr; }

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Text from p up to the first character of stops (or the end).
str UpTo(const char* p, const char* stops) { return str(p, static_cast<int>(std::strcspn(p, stops))); }

}  // namespace

std::optional<uintptr_t> ParseHostWindow(const char* line) {
  const char* p = FindSwitch(line, sw::kHostWindow);
  if (!p) return std::nullopt;
  // The forms strtoul reads with base 16: an optional "0x" before the digits.
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  uintptr_t value = 0;
  int digits = 0;
  for (; HexDigit(*p) >= 0; ++p, ++digits) {
    // A uintptr_t holds two hex digits per byte, so on a 64-bit build the 17th digit answers 0,
    // which the caller treats as an invalid window, rather than wrapping.
    if (digits == static_cast<int>(sizeof(uintptr_t) * 2)) return uintptr_t{0};  // would overflow
    value = value * 16 + static_cast<uintptr_t>(HexDigit(*p));
  }
  return value;
}

std::optional<str> ParseCheatCode(const char* line) {
  const char* p = FindSwitch(line, sw::kCheat);
  if (!p) return std::nullopt;
  if (*p) ++p;  // the separator; at the end of the line there is none to skip
  return UpTo(p, " ");
}

std::optional<str> ParseWorkingFolder(const char* line) {
  const char* p = FindSwitch(line, sw::kWorkingFolder);
  if (!p) return std::nullopt;
  // A missing closing quote lets the folder run to the end of the line.
  if (*p == '"') return UpTo(p + 1, "\"");
  return UpTo(p, " ");
}

std::optional<str> ParseDownloadUrl(const char* line) {
  const char* p = FindSwitch(line, sw::kDownloadUrl);
  if (!p) return std::nullopt;
  return UpTo(p, " \t");
}

std::optional<int> ParseSwitchInt(const char* line, const char* name) {
  const char* p = FindSwitch(line, name);
  if (!p || !*p || !p[1]) return std::nullopt;  // no separator, or nothing after it
  p += 1;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    // Clamping at 2147483648 lets a negative value reach INT_MIN exactly, and the check after the
    // sign clamps a positive one to INT_MAX: "-99999999999" gives -2147483648, "99999999999" gives
    // 2147483647. No digits at all gives 0, not nullopt.
    if (v > 2147483647LL) v = 2147483648LL;  // saturate instead of overflowing
  }
  if (negative) v = -v;
  if (v > 2147483647LL) v = 2147483647LL;
  return static_cast<int>(v);
}

std::vector<std::pair<str, str>> ParseOptions(const char* line) {
  std::vector<std::pair<str, str>> out;
  const char* rest = FindSwitch(line, sw::kOptions);
  if (!rest) return out;
  sw::ForEachOptionPair(rest, [&](const char* key, size_t keyLength, const char* value, size_t valueLength) {
    out.emplace_back(str(key, static_cast<int>(keyLength)), str(value, static_cast<int>(valueLength)));
  });
  return out;
}

bool RunsForHostPage(const char* line) {
  return HasSwitch(line, sw::kHostWindow) || HasSwitch(line, sw::kTestControl) || HasSwitch(line, sw::kHosted);
}

void ApplyOptions(const char* line, bool fromPage) {
  // Pairs reach SetConfig in line order, one call each, so a repeated key is set once per
  // occurrence.
  for (auto& [key, value] : ParseOptions(line)) {
    if (fromPage && !sw::IsPageOptionKey(key.CStr(), static_cast<size_t>(key.Length()))) {
      // The key only: a refused value may be a secret the page tried to plant.
      LogPrintf("Refused the setting \"%s\" from the command line: a host page may not set it", key.CStr());
      continue;
    }
    SetConfig(key, value);
  }
}
