// What a page may change: hostile page parameters through the browser control's argument builder
// and the engine's own command-line reading, each checked for the settings that result.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "GameLauncher.h"
#include "app/cmdline.h"
#include "base/ConfigMap.h"
#include "base/log.h"

namespace {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The hooks are plain functions, so they reach the current Reading through these pointers. Outside
// ReadOptions the pointers are null and stray calls are dropped.
Settings* gSet = nullptr;
std::vector<std::string>* gLogged = nullptr;

void RecordSetting(const str& key, const str& value) {
  if (gSet) gSet->emplace_back(key.CStr(), value.CStr());
}
void RecordLog(const char* message, void*) {
  if (gLogged) gLogged->emplace_back(message);
}

// The settings an "options=" reading stores from the line, and what it logs.
struct Reading {
  Settings set;
  std::vector<std::string> logged;
};
// Installs both hooks, applies the line with the host-page flag that RunsForHostPage gives for it,
// then removes the hooks and clears the pointers. This way nothing points into r once it is
// returned.
Reading ReadOptions(const std::string& line) {
  Reading r;
  gSet = &r.set;
  gLogged = &r.logged;
  SetConfigChangeHook(&RecordSetting);
  SetLogListener(&RecordLog, nullptr);
  ApplyOptions(line.c_str(), RunsForHostPage(line.c_str()));
  SetLogListener(nullptr, nullptr);
  SetConfigChangeHook(nullptr);
  gSet = nullptr;
  gLogged = nullptr;
  return r;
}

// The fixed window handle that every hostile case passes to the argument builder.
const HWND kControlWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x3c00007));

struct HostileCase {
  const char* what;
  marrowbyweb::PageParameters page;  // DownloadUrl, Options, AnonymousScores, HideLogos, GameData, MSN
  Settings expected;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.what; }

class HostilePage : public ::testing::TestWithParam<HostileCase> {};

// The identity settings are set beforehand and the encryption key is noted, whatever its value. A
// page must change none of them, and must never set cheatmode.
TEST_P(HostilePage, SetsOnlyWhatAPageMaySet) {
  const HostileCase& c = GetParam();
  ResetConfigForTesting();
  SetConfig("gamename", "marrowby");
  SetConfig("qvgamehandle", "marrowby");
  SetConfig("qvgamemodename1", "story");
  const str key = GetConfig("encryptionkey");
  const std::string line =
      "marrowbycode.exe " + marrowbyweb::BuildGameArguments(c.page, kControlWindow, "/opt/browser/firefox");
  const Reading r = ReadOptions(line);
  EXPECT_EQ(r.set, c.expected) << c.what << ": " << line;
  EXPECT_EQ(GetConfig("encryptionkey"), key) << line;
  EXPECT_EQ(GetConfig("gamename"), str("marrowby")) << line;
  EXPECT_EQ(GetConfig("qvgamemodename1"), str("story")) << line;
  EXPECT_FALSE(HasConfig("cheatmode")) << line;
  ResetConfigForTesting();
}

// Only width and lang get through. Pairs hidden behind "&" in the scores, logos or game-data
// fields add nothing. A piece without "=" ahead of "lang=de" leaves no setting at all. "options="
// that appears only in the game data sets nothing.
INSTANTIATE_TEST_SUITE_P(
    Pages, HostilePage,
    ::testing::Values(
        HostileCase{"a portal's presentation", {"", "width=800&lang=de", "", "", "", "1"},
                    {{"width", "800"}, {"lang", "de"}}},
        HostileCase{"the page's preference key", {"", "encryptionkey=PAGEKEY", "", "", "-pq=x", "1"}, {}},
        HostileCase{"cheats among presentation", {"", "lang=de&cheatmode=1&width=640", "", "", "", ""},
                    {{"lang", "de"}, {"width", "640"}}},
        HostileCase{"the identity", {"", "gamename=x&qvgamehandle=y&qvgamemodename1=z&qvgamemedalname1=m", "", "", "", "1"},
                    {}},
        HostileCase{"files, folders, servers and programs",
                    {"https://a.org/", "installkey=/tmp&startupdir=/&downloadurl=file:///x&memorymax=1", "", "", "", ""},
                    {}},
        HostileCase{"a pair smuggled in the scores switch", {"", "lang=de", "1&encryptionkey=PAGEKEY", "", "", "1"},
                    {{"lang", "de"}}},
        HostileCase{"a pair smuggled in the logos switch", {"", "width=1", "", "0&cheatmode=1", "", "1"},
                    {{"width", "1"}}},
        HostileCase{"a pair smuggled in game data", {"", "lang=de", "", "", "-pq=x&encryptionkey=K", "1"},
                    {{"lang", "de"}}},
        HostileCase{"a pair in game data right after the options", {"", "lang=de", "", "", "cheatmode=1", "1"},
                    {{"lang", "de"}}},
        HostileCase{"an allowed key behind a missing value", {"", "x&lang=de", "", "", "", "1"}, {}},
        HostileCase{"options in the game data alone", {"", "", "", "", "options=cheatmode=1", "1"}, {}}));

// The game's own reading, for lines no control of ours built: inside a host page every key but the
// page's is refused and logged; a stand-alone line is the player's own and keeps every pair.
TEST(HostPageOptions, TheGameRefusesAndLogsWhatAPageMayNotSet) {
  const struct {
    const char* line;
    Settings expected;
    std::vector<std::string> refused;
  } cases[] = {
      {"g.exe -wnd=1a -options=encryptionkey=K&lang=de -anon 1&cheatmode=1 -msn",
       {{"lang", "de -anon 1"}},
       {"encryptionkey", "cheatmode"}},
      {"g.exe -pq=x options=width=800 -host=/usr/bin/x", {{"width", "800"}}, {"-host"}},
      {"g.exe --axtest options=qvgamehandle=h", {}, {"qvgamehandle"}},
      {"g.exe options=cheatmode=1&lang=en -msn", {{"cheatmode", "1"}, {"lang", "en"}}, {}},
  };
  for (const auto& c : cases) {
    ResetConfigForTesting();
    const Reading r = ReadOptions(c.line);
    EXPECT_EQ(r.set, c.expected) << c.line;
    ASSERT_EQ(r.logged.size(), c.refused.size()) << c.line;
    for (size_t i = 0; i < c.refused.size(); ++i) {
      // Each log line must quote its refused key, and must not contain the "=K" value given with
      // encryptionkey.
      EXPECT_NE(r.logged[i].find("\"" + c.refused[i] + "\""), std::string::npos) << r.logged[i];
      EXPECT_EQ(r.logged[i].find("=K"), std::string::npos) << "no refused value is logged: " << r.logged[i];
    }
  }
  ResetConfigForTesting();
}

}  // namespace
