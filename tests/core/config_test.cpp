/*
 * Tests the configuration map: defaults, presence, case-sensitive names, the integer reading of
 * IsEnabled, a flag that latches, the change hook, and the cheat-code gate that setting certain
 * keys re-runs. The fixture resets the map before and after each test and removes the hook
 * afterwards, so no test sees another's values or callbacks. The last test drives every path that
 * handles the preference key while the log is captured, and checks that no line contains the key.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/ConfigMap.h"
#include "base/TCipher.h"
#include "files/TPrefs.h"
#include "core_test_util.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetConfigForTesting(); }
  void TearDown() override {
    // Removing the hook keeps later tests' SetConfig calls from reaching Hook and filling gSeen.
    SetConfigChangeHook(nullptr);
    ResetConfigForTesting();
  }
};

TEST_F(ConfigTest, DefaultsAndEmptyValues) {
  EXPECT_EQ(std::string(GetConfig("neverset", "dflt").CStr()), "dflt");
  EXPECT_FALSE(HasConfig("neverset"));
  SetConfig("blank", "");
  // A stored empty value counts as set, so the default is not used.
  EXPECT_EQ(std::string(GetConfig("blank", "dflt").CStr()), "");
  SetConfig("Vsync", "1");
  EXPECT_FALSE(HasConfig("vsync")) << "names are case-sensitive";
  EXPECT_EQ(std::string(ConfigKeyName(kCfgCheatCode)), "cheatcode");
  EXPECT_EQ(std::string(ConfigKeyName(kCfgEncryptionKey)), "encryptionkey");
  EXPECT_EQ(std::string(ConfigKeyName(kCfgFpuPrecision)), "fpuprecision");
}

TEST_F(ConfigTest, IsEnabledTable) {
  struct Case { const char* value; bool on; };
  // Values are read as a leading integer: "7abc" gives 7 and " 1" gives 1, while "0.9", "true" and
  // "yes" give 0. Any nonzero number enables.
  for (auto c : {Case{"1", true}, Case{"2", true}, Case{"-1", true}, Case{"7abc", true}, Case{" 1", true},
                 Case{"", false}, Case{"0", false}, Case{"abc", false}, Case{"0.9", false}, Case{"true", false},
                 Case{"yes", false}}) {
    SetConfig("firstpeek", c.value);
    EXPECT_EQ(IsEnabled("firstpeek"), c.on) << '"' << c.value << '"';
  }
  EXPECT_FALSE(IsEnabled("absent"));
}

TEST_F(ConfigTest, LegacyLineWrapLatches) {
  gLegacyLineWrap = false;
  // Setting the key at all, even to "0" or to the empty string, turns the flag on, and nothing
  // here turns it off again.
  SetConfig("legacylinewrap", "0");
  EXPECT_TRUE(gLegacyLineWrap);
  SetConfig("legacylinewrap", "");
  EXPECT_TRUE(gLegacyLineWrap);
}

std::vector<std::string> gSeen;
void Hook(const str& key, const str& value) { gSeen.push_back(std::string(key.CStr()) + "=" + value.CStr()); }

TEST_F(ConfigTest, ChangesReachThePlatformHook) {
  gSeen.clear();
  SetConfig("before", "x");  // no hook yet
  SetConfigChangeHook(&Hook);
  SetConfig("vsync", "1");
  // Names that differ only in case are separate keys, so both changes are reported, in order.
  SetConfig("Vsync", "0");
  EXPECT_EQ(gSeen, (std::vector<std::string>{"vsync=1", "Vsync=0"}));
}

// Produces a code the gate accepts: the id enciphered under the key in text mode, which yields the
// NUL-terminated Base64 string read back here.
str MakeCheatCode(const str& key, const str& id) {
  TCipher c(key);
  uint8_t out[128];
  EXPECT_EQ(c.Encrypt(reinterpret_cast<const uint8_t*>(id.CStr()), id.Length(), out, sizeof out, true), 0);
  return str(reinterpret_cast<char*>(out));
}

TEST_F(ConfigTest, CheatGate) {
  // The preference key has a built-in default, so the gate can run on the code alone.
  str key = GetConfig("encryptionkey");
  EXPECT_EQ(key.Length(), 12);
  SetConfig("computerid", "QBSDQDWHQFFJWKDK");
  EXPECT_FALSE(HasConfig("cheatmode"));
  SetConfig("cheatcode", MakeCheatCode(key, "QBSDQDWHQFFJWKDK"));
  // Setting the code runs the gate, which sets cheatmode to 1 when the code deciphers under the
  // current key to the value of computerid.
  EXPECT_EQ(std::string(GetConfig("cheatmode").CStr()), "1");
  // Another key re-runs the gate and no longer matches.
  SetConfig("encryptionkey", "anotherkey12");
  EXPECT_EQ(std::string(GetConfig("cheatmode").CStr()), "0");
  SetConfig("cheatcode", MakeCheatCode("anotherkey12", "QBSDQDWHQFFJWKDK"));
  EXPECT_EQ(std::string(GetConfig("cheatmode").CStr()), "1");
  // Text that is not Base64 cannot match, and the gate writes 0 rather than leaving the earlier 1
  // in place.
  SetConfig("cheatcode", "not base64 at all!");
  EXPECT_EQ(std::string(GetConfig("cheatmode").CStr()), "0");
}

TEST_F(ConfigTest, CheatGateStopsOnEmptyInputsAndNeverMatchesAMissingId) {
  SetConfig("encryptionkey", "");
  SetConfig("cheatcode", "abc");
  // With an empty key the gate stops before writing cheatmode, while the empty key itself is still
  // stored.
  EXPECT_FALSE(HasConfig("cheatmode"));
  EXPECT_TRUE(HasConfig("encryptionkey"));
  ResetConfigForTesting();
  // No computer id yet: a code that deciphers to nothing must not count as a match.
  SetConfig("cheatcode", "AAAA");
  EXPECT_EQ(std::string(GetConfig("cheatmode").CStr()), "0");
  EXPECT_TRUE(HasConfig("computerid")) << "the gate reads with inserting access";
}

// Every path that handles the built-in key runs while the log is captured: the cheat gate, a
// changed key, loading a damaged store, saving, and a save that fails.
TEST_F(ConfigTest, PreferenceKeyIsNeverLogged) {
  coretest::TempWorld world;
  const std::string key = GetConfig("encryptionkey").CStr();
  ASSERT_EQ(key.size(), 12u);
  coretest::LogCapture log;
  SetConfig("verbosedebug", "1");
  SetConfig("computerid", "QBSDQDWHQFFJWKDK");
  SetConfig("cheatcode", "not base64 at all!");
  SetConfig("cheatcode", MakeCheatCode(key.c_str(), "QBSDQDWHQFFJWKDK"));
  ASSERT_EQ(GetConfig("cheatmode"), str("1")) << "the gate ran with the key";
  SetConfig("encryptionkey", "anotherkey12");
  SetConfig("encryptionkey", key.c_str());
  coretest::MakeDirs(world.Path("user"));
  SetUserDataRoot(world.Path("user").c_str());
  // Content that cannot be read as a store, so that loading takes the damaged-store path while the
  // log is captured.
  world.Put("user/prefs.dat", "QVPF and then nothing a store holds");
  {
    TPrefs prefs(true);
    prefs.SetString("name", "value", -1, false);
    EXPECT_TRUE(prefs.Save());
    // A folder in place of the temporary file makes creating that file fail, so the second Save
    // returns false and logs the failure.
    coretest::MakeDirs(world.Path("user/prefs.dat.tmp"));  // the temporary file cannot be made
    EXPECT_FALSE(prefs.Save());
  }
  // A second store, built after the first is destroyed at the end of the block, adds another load
  // to the captured log.
  TPrefs reloaded(false);
  EXPECT_TRUE(log.Contains("Failed to write")) << "the failing save was logged";
  // Every captured line is searched for the key as a substring.
  for (const auto& line : log.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

}  // namespace
