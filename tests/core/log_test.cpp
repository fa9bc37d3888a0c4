/*
 * Tests for the file logger, the game clock and the machine-identity helpers. LogPrintf writes
 * timestamped lines into logfile.txt under the folder last passed to SetLogDirectory. Each log
 * test passes a null folder at its end, so the next test starts with none. The clock tests install
 * a fake timer in SetUp and remove it in TearDown, so TClock reads gNow instead of real time.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/TClock.h"
#include "base/ids.h"
#include "base/log.h"
#include "core_test_util.h"

namespace {

const char kBanner[] = "\n\n\n\n ****************** LOG WRAP AROUND ******************\n\n\n\n";

// The folder already holds a 5000-byte log. The full match below shows that the old file was
// replaced rather than appended to.
TEST(LogTest, FirstLineAtOffsetZeroReplacingAnOldFile) {
  coretest::TempWorld w;
  w.Put("logs/logfile.txt", std::string(5000, 'x'));
  SetLogDirectory(nullptr);
  LogPrintf("dropped %d", 1);  // no folder: nothing written anywhere
  SetLogDirectory(w.Path("logs").c_str());
  EXPECT_EQ(std::string(GetLogPath().CStr()), w.Path("logs/logfile.txt"));
  LogPrintf("hello %d", 5);
  std::string text = coretest::ReadFile(w.Path("logs/logfile.txt"));
  // The expected prefix is an abbreviated weekday and month, a space-padded day, a 24-hour time
  // and a four-digit year, followed by ": " and the message.
  EXPECT_TRUE(std::regex_match(text, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3][0-9] \\d\\d:\\d\\d:\\d\\d \\d{4}: hello 5\n")))
      << text;
  // An argument that is not a folder leaves the current log path as it was.
  SetLogDirectory("__MEMORYMAX__100");  // not a folder
  EXPECT_EQ(std::string(GetLogPath().CStr()), w.Path("logs/logfile.txt"));
  SetLogDirectory(w.Path("fresh").c_str());  // made when missing
  LogPrintf("x");
  EXPECT_TRUE(coretest::IsDir(w.Path("fresh")));
  SetLogDirectory(nullptr);
  // A null folder clears the path to an empty string.
  EXPECT_EQ(GetLogPath().Length(), 0);
}

// Each line carries 1000 'm's plus a four-digit counter and a timestamp, so the file passes 102400
// bytes after roughly a hundred lines. The line that follows does not grow the file. Instead, the
// banner and that line overwrite the text starting at offset 51200.
TEST(LogTest, WrapsAt102400) {
  coretest::TempWorld w;
  SetLogDirectory(w.root().c_str());
  std::string msg(1000, 'm');
  std::string file;
  size_t before = 0;
  for (int i = 0; i < 200; ++i) {
    LogPrintf("%04d %s", i, msg.c_str());
    file = coretest::ReadFile(w.Path("logfile.txt"));
    if (file.find(kBanner) != std::string::npos) break;
    before = file.size();
  }
  ASSERT_NE(file.find(kBanner), std::string::npos);
  EXPECT_GT(before, 102400u) << "wrapped only once past the limit";
  // 51200 is half the limit. The new line starts sizeof kBanner − 1 bytes later, because sizeof
  // also counts the terminating zero.
  EXPECT_EQ(file.find(kBanner), 51200u);
  // The new line follows the banner directly; older lines behind it remain.
  std::string after = file.substr(51200 + sizeof kBanner - 1, 40);
  EXPECT_TRUE(std::regex_search(after, std::regex("^[A-Z][a-z]{2} "))) << after;
  EXPECT_EQ(file.size(), before);
  // Writing goes on from there, not from the end.
  LogPrintf("next");
  std::string again = coretest::ReadFile(w.Path("logfile.txt"));
  EXPECT_EQ(again.size(), before);
  EXPECT_NE(again.find(": next\n", 51200), std::string::npos);
  SetLogDirectory(nullptr);
}

// Eight threads each write 40 distinct messages. Finding all 320 intact, each exactly once, shows
// that concurrent lines neither interleave nor overwrite one another.
TEST(LogTest, ThreadsNeverOverwriteEachOther) {
  coretest::TempWorld w;
  SetLogDirectory(w.root().c_str());
  const int kThreads = 8, kLines = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) LogPrintf("thread %d line %d", t, i);
    });
  for (auto& th : threads) th.join();
  std::string text = coretest::ReadFile(w.Path("logfile.txt"));
  std::set<std::string> seen;
  std::regex line("[^\n]*: (thread \\d+ line \\d+)\n");
  int count = 0;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), line); it != std::sregex_iterator(); ++it) {
    seen.insert((*it)[1]);
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  SetLogDirectory(nullptr);
}

// gNow stands in for the game timer, and the tests move time by assigning to it directly.
int gNow = 0;
int FakeTimer() { return gNow; }

class TClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gNow = 1000;
    SetGameTimerSource(&FakeTimer);
  }
  void TearDown() override { SetGameTimerSource(nullptr); }
};

// A new clock starts paused at 0. Pause returns false when it stops a running clock and true when
// the clock was already paused. Paused time is not counted: the 2000 ms gap leaves 5000, and the
// next 100 ms add on top of it.
TEST_F(TClockTest, PauseAndResume) {
  TClock c;
  EXPECT_TRUE(c.IsPaused());
  EXPECT_EQ(c.GetTime(), 0);
  gNow += 500;
  EXPECT_EQ(c.GetTime(), 0) << "paused from construction";
  c.Start();
  gNow += 5000;
  EXPECT_EQ(c.GetTime(), 5000);
  EXPECT_FALSE(c.Pause());
  EXPECT_TRUE(c.Pause());
  gNow += 2000;
  EXPECT_EQ(c.GetTime(), 5000);
  c.Start();
  EXPECT_EQ(c.GetTime(), 5000);
  gNow += 100;
  EXPECT_EQ(c.GetTime(), 5100);
  c.Start();  // running: nothing changes
  EXPECT_EQ(c.GetTime(), 5100);
}

// SetTime replaces the elapsed value while the clock runs, so the 50 ms after it give 10050. Reset
// zeroes the clock and pauses it.
TEST_F(TClockTest, SetTimeAndReset) {
  TClock c;
  c.Start();
  gNow += 300;
  c.SetTime(10000);
  gNow += 50;
  EXPECT_EQ(c.GetTime(), 10050);
  c.Reset();
  EXPECT_TRUE(c.IsPaused());
  gNow += 1000;
  EXPECT_EQ(c.GetTime(), 0);
  c.Start();
  gNow += 20;
  EXPECT_EQ(c.GetTime(), 20) << "resumes from 0";
}

// 2147483600 + 100 exceeds the int maximum 2147483647 by 53, so the fake timer jumps to a negative
// value. GetTime still reports 100, so elapsed time survives the wrap.
TEST_F(TClockTest, TimerWrapAround) {
  gNow = 2147483600;
  TClock c;
  c.Start();
  gNow = static_cast<int>(2147483600u + 100u);  // the timer wrapped into negative values
  EXPECT_EQ(c.GetTime(), 100);
}

// Eight address bytes give a 16-character id.
TEST(IdsTest, ComputerIdDerivation) {
  const uint8_t zero[8] = {};
  EXPECT_EQ(std::string(ComputerIdFromAddress(zero).CStr()), "@B@C@D@E@F@G@H@I");
  const uint8_t mac[8] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x00, 0x00};
  EXPECT_EQ(std::string(ComputerIdFromAddress(mac).CStr()), "QBSDQDWHQFFJWKDK");
  str id = GetComputerId();
  ASSERT_EQ(id.Length(), 16);
  // On the live id, every even position must lie within 0x40–0x5F and every odd position within
  // 'B'–'P'.
  for (int i = 0; i < 16; i += 2) {
    EXPECT_GE(id.CharAt(i), 0x40);
    EXPECT_LE(id.CharAt(i), 0x5F);
    EXPECT_GE(id.CharAt(i + 1), 'B');
    EXPECT_LE(id.CharAt(i + 1), 'P');
  }
}

// Twenty ids must each be 32 lowercase hex digits, and all must be distinct.
TEST(IdsTest, GuidStrings) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    str g = CreateGuidString();
    EXPECT_TRUE(std::regex_match(g.CStr(), std::regex("[0-9a-f]{32}"))) << g.CStr();
    seen.insert(g.CStr());
  }
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
