// The switches of the game program's command line (the engine's and the game's own), and the
// settings a host page may give through "options=". The program reads its switches by these names,
// all but "-host=": links open through the desktop's opener, so the browser it would name is never
// read, yet it stays listed so that the host refuses page values that carry it. A host that builds
// the program's command line (the browser control) includes this header alone, without linking
// the engine, so that both always know the same switches.
#pragma once
#include <cstddef>
#include <cstring>

namespace programswitches {

inline constexpr char kHostWindow[] = "-wnd=";
inline constexpr char kCheat[] = "--cheat";
inline constexpr char kMultiple[] = "--multiple";
inline constexpr char kTestControl[] = "--axtest";
inline constexpr char kWorkingFolder[] = "-wd=";
inline constexpr char kStringTest[] = "--stringtest";
inline constexpr char kHostProgram[] = "-host=";
inline constexpr char kSaveFrame[] = "--saveframe=";
inline constexpr char kDownloadUrl[] = "-url=";
inline constexpr char kOptions[] = "options=";
inline constexpr char kMsn[] = "-msn";
inline constexpr char kZylom[] = "-zylom";
inline constexpr char kHosted[] = "-pq=";
inline constexpr char kAol[] = "-aol";
inline constexpr char kComInterval[] = "-com_interval";
inline constexpr char kUpsellLevels[] = "-upsell_levels";

// What a host page may do with a switch.
enum class PageUse {
  Restricted,   // reaches the host, files or debugging: never from a page
  DownloadUrl,  // only in the page's download link
  Options,      // only in the page's options
  Portal,       // portal modes and values a page passes as its game data
};
struct ProgramSwitch {
  const char* text;
  PageUse use;
};
inline constexpr ProgramSwitch kProgramSwitches[] = {
    {kHostWindow, PageUse::Restricted},  {kCheat, PageUse::Restricted},         {kMultiple, PageUse::Restricted},
    {kTestControl, PageUse::Restricted}, {kWorkingFolder, PageUse::Restricted}, {kStringTest, PageUse::Restricted},
    {kHostProgram, PageUse::Restricted}, {kSaveFrame, PageUse::Restricted},     {kDownloadUrl, PageUse::DownloadUrl},
    {kOptions, PageUse::Options},        {kMsn, PageUse::Portal},               {kZylom, PageUse::Portal},
    {kHosted, PageUse::Portal},          {kAol, PageUse::Portal},               {kComInterval, PageUse::Portal},
    {kUpsellLevels, PageUse::Portal},
};

// The settings a page's "options=" pairs may set: how a portal presents the game. Everything else
// (the game's identity and preference key, cheats, files, folders, servers, programs) stays with
// the program entry, the settings file and the player.
inline constexpr const char* kPageOptionKeys[] = {"width", "lang"};

inline bool IsPageOptionKey(const char* key, size_t length) {
  for (const char* allowed : kPageOptionKeys)
    if (std::strlen(allowed) == length && std::memcmp(allowed, key, length) == 0) return true;
  return false;
}

// The "options=" rule, for the text right after "options=": pairs "key=value" joined by '&'. A
// value runs to the next '&' even across blanks, else to the next blank; parsing goes on while the
// rest holds a '=' and does not start with a blank. Calls pair(key, keyLength, value, valueLength).
template <typename Pair>
void ForEachOptionPair(const char* rest, Pair&& pair) {
  while (*rest && *rest != ' ') {
    const char* eq = std::strchr(rest, '=');
    if (!eq) return;
    const char* value = eq + 1;
    const char* end = std::strchr(value, '&');
    if (!end) end = std::strchr(value, ' ');
    pair(rest, static_cast<size_t>(eq - rest), value, end ? static_cast<size_t>(end - value) : std::strlen(value));
    rest = end ? end + 1 : "";
  }
}

}  // namespace programswitches
