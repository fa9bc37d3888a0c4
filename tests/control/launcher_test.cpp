// The game launcher and the page-game relay without a screen: the game's command line, the
// cabinet unpacked into a private folder and removed again, and event texts reaching the page.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "COrvandelMarrowbyControl.h"
#include "GameLauncher.h"
#include "PageHost.h"
#include "app/switches.h"
#include "comtest.h"
#include "fakegame_cabinet.h"
#include "winshim/testing.h"
#include "winshim/windows.h"

namespace {

using marrowbyweb::Parameter;
using programswitches::PageUse;
using pagehost::PageHost;

// A folder of the test's own, removed with everything in it.
class TempFolder {
 public:
  // mkdtemp replaces the XXXXXX in the array itself and makes the folder with mode 0700. When it
  // fails, path_ stays empty and the destructor removes nothing.
  TempFolder() {
    char pattern[] = "/tmp/ctl-launcher-XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempFolder() {
    // The path is wrapped in single quotes so that the shell takes it as one word. An empty path
    // is skipped, so a failed mkdtemp never becomes "rm -rf ''".
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// lstat reports a symbolic link's own mode, not its target's. The mask keeps the permission,
// setuid, setgid and sticky bits. A missing path gives 0, which never equals the 0700 or 0600 the
// checks expect.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  // Binary mode writes the bytes unchanged and truncates any existing file, so a cabinet rewritten
  // shorter loses its old tail.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// ---- the game's command line ----

marrowbyweb::PageParameters Narrowed(const std::u16string (&values)[6]) {
  // Each of the six UTF-16 values goes through NarrowParameter with its pointer and length, in the
  // order DownloadUrl, Options, AnonymousScores, HideLogos, GameData, MSN, matching the case table
  // below.
  auto n = [](const std::u16string& v) { return marrowbyweb::NarrowParameter(v.data(), v.size()); };
  return {n(values[0]), n(values[1]), n(values[2]), n(values[3]), n(values[4]), n(values[5])};
}

// The handle value 0x1a2b appears in every expected line as "-wnd=1a2b", so the window is written
// in lower-case hex with no prefix.
const HWND kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1a2b));

TEST(GameCommandLine, CarriesTheAcceptedParametersOnly) {
  const struct {
    const char* what;
    std::u16string values[6];  // DownloadUrl, Options, AnonymousScores, HideLogos, GameData, MSN
    const char* expected;
  } cases[] = {
      {"a URL only", {u"https://example.org/", u"", u"", u"", u"", u""},
       "-wnd=1a2b -url=https://example.org/ -host=/opt/page/host"},
      {"MSN with scores and game data", {u"", u"", u"1", u"", u"-pq=x -zylom", u"yes"},
       "-wnd=1a2b -anon 1 -pq=x -zylom -msn"},
      {"every value empty", {u"", u"", u"", u"", u"", u""}, "-wnd=1a2b -host=/opt/page/host"},
      {"units above U+00FF keep their low byte", {u"https://ex\u0161mple.org/", u"lang=\u0164e", u"", u"", u"", u"1"},
       "-wnd=1a2b -url=https://example.org/ -options=lang=de -msn"},
      {"options and logos", {u"", u"width=800&lang=de", u"", u"1", u"", u"1"},
       "-wnd=1a2b -options=width=800&lang=de -hidelogo 1 -msn"},
      {"only the options a page may set", {u"", u"encryptionkey=K&lang=de&cheatmode=1&width=640", u"", u"", u"", u"1"},
       "-wnd=1a2b -options=lang=de&width=640 -msn"},
      {"no option a page may set", {u"", u"gamename=x&qvgamehandle=y", u"", u"", u"", u"1"}, "-wnd=1a2b -msn"},
      {"a key joined to the next by a missing value", {u"", u"lang&encryptionkey=K", u"", u"", u"", u"1"},
       "-wnd=1a2b -msn"},
      {"a pair smuggled after the options", {u"", u"lang=de", u"1&encryptionkey=K", u"", u"", u"1"},
       "-wnd=1a2b -options=lang=de -msn"},
      {"a pair smuggled in game data", {u"", u"lang=de", u"", u"", u"-pq=x&cheatmode=1", u"1"},
       "-wnd=1a2b -options=lang=de -msn"},
      {"U+0120 narrows to a blank", {u"https://a.org/\u0120--cheat", u"", u"", u"", u"", u"1"}, "-wnd=1a2b -msn"},
      {"a quote", {u"", u"a=\"b", u"", u"", u"", u"1"}, "-wnd=1a2b -msn"},
      {"a control byte", {u"", u"", u"1\u0009", u"", u"", u"1"}, "-wnd=1a2b -msn"},
      {"a cheat", {u"", u"", u"--cheat", u"", u"", u"1"}, "-wnd=1a2b -msn"},
      {"a working folder in any case", {u"", u"", u"", u"-WD=/tmp", u"", u"1"}, "-wnd=1a2b -msn"},
      {"a file URL", {u"file:///etc/passwd", u"", u"", u"", u"", u"1"}, "-wnd=1a2b -msn"},
      {"a URL switch in game data", {u"", u"", u"", u"", u"-url=file:///x", u"1"}, "-wnd=1a2b -msn"},
      {"a window switch in game data", {u"", u"", u"", u"", u"-wnd=1", u"1"}, "-wnd=1a2b -msn"},
      {"one bad switch spoils the game data", {u"", u"", u"", u"", u"-pq=x --Cheat", u"1"}, "-wnd=1a2b -msn"},
      {"options inside a URL", {u"https://a.org/?options=x", u"", u"", u"", u"", u"1"}, "-wnd=1a2b -msn"},
      {"a URL switch inside options", {u"", u"a=-url=b", u"", u"", u"", u"1"}, "-wnd=1a2b -msn"},
  };
  // The case name is streamed into each failure so that a broken row can be found among the
  // twenty-one.
  for (const auto& c : cases)
    EXPECT_EQ(marrowbyweb::BuildGameArguments(Narrowed(c.values), kWindow, "/opt/page/host"), c.expected) << c.what;
}

TEST(GameCommandLine, AnUnusableHostPathIsLeftOut) {
  const std::u16string none[6] = {};
  // A host path holding a blank, or an empty one, still yields the "-host=" switch, but with
  // nothing after it.
  EXPECT_EQ(marrowbyweb::BuildGameArguments(Narrowed(none), kWindow, "/a b/host"), "-wnd=1a2b -host=");
  EXPECT_EQ(marrowbyweb::BuildGameArguments(Narrowed(none), kWindow, ""), "-wnd=1a2b -host=");
}

TEST(GameCommandLine, NarrowingDropsHugeAndNullValues) {
  // A null pointer gives an empty result even with a nonzero length.
  EXPECT_EQ(marrowbyweb::NarrowParameter(nullptr, 3), "");
  std::u16string huge(1048576, u'a');
  // 1048576 units are refused whole, while one unit fewer comes back at full length, so the limit
  // lies exactly between the two.
  EXPECT_EQ(marrowbyweb::NarrowParameter(huge.data(), huge.size()), "");
  EXPECT_EQ(marrowbyweb::NarrowParameter(huge.data(), huge.size() - 1).size(), huge.size() - 1);
}

// Every switch the program reads: a page parameter may carry it only where it belongs.
TEST(GameCommandLine, EverySwitchOfTheEngineIsChecked) {
  // All six page parameters, so that every switch is tried in every one of them.
  const Parameter params[] = {Parameter::DownloadUrl, Parameter::Options,  Parameter::AnonymousScores,
                              Parameter::HideLogos,   Parameter::GameData, Parameter::Msn};
  // Each listed switch is tried in each parameter, both as listed and in upper case. It is
  // accepted only where its PageUse allows: Portal anywhere, DownloadUrl-use only in the URL,
  // Options-use only in the options.
  for (const programswitches::ProgramSwitch& s : programswitches::kProgramSwitches) {
    std::string upper = s.text;
    // The cast to unsigned char keeps toupper defined for bytes above 0x7f.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (Parameter p : params) {
      const bool allowed = s.use == PageUse::Portal || (s.use == PageUse::DownloadUrl && p == Parameter::DownloadUrl) ||
                           (s.use == PageUse::Options && p == Parameter::Options);
      for (const std::string& spelled : {std::string(s.text), upper}) {
        const std::string value = (p == Parameter::DownloadUrl ? "https://h/" : "v") + spelled + "1";
        EXPECT_EQ(marrowbyweb::AcceptableParameter(p, value), allowed) << value << " as parameter " << int(p);
      }
    }
  }
  // The switches that reach the host, files or debugging are never a page's.
  for (const char* restricted :
       {"--cheat", "-wd=", "--axtest", "--multiple", "--stringtest", "-wnd=", "-host=", "--saveframe="}) {
    // The last list entry with this exact text decides. A restricted switch missing from the list
    // leaves listed false, and the expectation fails.
    bool listed = false;
    for (const programswitches::ProgramSwitch& s : programswitches::kProgramSwitches)
      if (std::string(s.text) == restricted) listed = s.use == PageUse::Restricted;
    EXPECT_TRUE(listed) << restricted;
  }
}

// The string literals of a C++ source, comments skipped.
std::vector<std::string> StringLiterals(const std::string& code) {
  std::vector<std::string> out;
  for (size_t i = 0; i < code.size(); ++i) {
    if (code.compare(i, 2, "//") == 0) {
      i = code.find('\n', i);
      if (i == std::string::npos) break;
    } else if (code.compare(i, 2, "/*") == 0) {
      i = code.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
    } else if (code[i] == '\'') {
      while (++i < code.size() && code[i] != '\'') if (code[i] == '\\') ++i;
    } else if (code[i] == '"') {
      std::string text;
      while (++i < code.size() && code[i] != '"') {
        // A backslash skips to the next character, which is kept without its backslash. So q\"r
        // yields q"r, and no other escape is decoded: \n becomes plain n.
        if (code[i] == '\\') ++i;
        if (i < code.size()) text += code[i];
      }
      // A literal still open at the end of the text is pushed as far as it got.
      out.push_back(text);
    }
  }
  return out;
}

// What a switch looks like: "-x", "--x" or "-x=" in lower-case letters and '_', or "options=".
bool LooksLikeSwitch(const std::string& t) {
  // Examples traced: "--cheat" starts at index 2 with 'c' and is all lower case, so it is a
  // switch. "-wd=" drops its final '=' from the check and passes. "-x1" fails on '1', "-Wd" fails
  // on 'W', and "-" fails because i reaches the size.
  if (t == "options=") return true;
  // rfind(prefix, 0) == 0 is a starts-with test: "--" gives index 2, a single '-' gives 1, and
  // anything else gives 0, which is refused below.
  size_t i = t.rfind("--", 0) == 0 ? 2 : t.rfind('-', 0) == 0 ? 1 : 0;
  if (i == 0 || i >= t.size() || !std::islower(static_cast<unsigned char>(t[i]))) return false;
  size_t end = t.back() == '=' ? t.size() - 1 : t.size();
  for (; i < end; ++i)
    if (!std::islower(static_cast<unsigned char>(t[i])) && t[i] != '_') return false;
  return true;
}

// The list above is the program's own: no switch text is read in the engine's or the game's code
// that the list lacks.
TEST(GameCommandLine, TheProgramReadsNoSwitchOutsideItsList) {
  // This self-check shows that the "-y" in a line comment and the "-z" in a block comment are not
  // read, that '"' opens no string, and that the escaped quote in "q\"r" is kept.
  EXPECT_EQ(StringLiterals("a(\"-x=\"); // \"-y\"\n/* \"-z\" */ b('\"', \"q\\\"r\")"),
            (std::vector<std::string>{"-x=", "q\"r"}));
  size_t files = 0;
  for (const char* tree : {"qvlib/src", "game"}) {
    // recursive_directory_iterator walks every folder below each tree. Only .cpp and .h files are
    // read.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(QV_SOURCE_DIR) + "/" + tree)) {
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      ++files;
      std::ifstream in(entry.path());
      // istreambuf_iterator reads the whole file, blanks included, so the scanner sees line ends
      // and ends its line comments.
      for (const std::string& text : StringLiterals(std::string(std::istreambuf_iterator<char>(in), {}))) {
        if (!LooksLikeSwitch(text)) continue;
        bool listed = false;
        // The text must equal a list entry exactly. Upper-case or partly matching spellings are
        // not counted as listed.
        for (const programswitches::ProgramSwitch& s : programswitches::kProgramSwitches) listed |= text == s.text;
        EXPECT_TRUE(listed) << text << " in " << entry.path();
      }
    }
  }
  // The test would pass with nothing checked if the source root held few files. Requiring more
  // than 100 rules out a wrong QV_SOURCE_DIR.
  EXPECT_GT(files, 100u) << "the program's sources were found";
}

TEST(GameCommandLine, WindowsSplittingGivesEveryQuotedArgumentBack) {
  // The arguments cover an empty one, a tab, an inner quote, and backslashes both trailing and
  // before a quote. These are the cases where quoting must double backslashes or add quotes.
  const std::vector<std::string> args = {"plain", "two words", "quo\"te", "back\\slash\\", "",
                                         "tab\there", "a\\\\\"b", "trailing\\\\"};
  std::string line = winshim::QuoteArgument("/folder with blank/prog.exe");
  for (const std::string& a : args) line += " " + winshim::QuoteArgument(a);
  std::vector<std::string> expected = {"/folder with blank/prog.exe"};
  expected.insert(expected.end(), args.begin(), args.end());
  // The program path containing a blank must come back as the first element, followed by each
  // argument unchanged.
  EXPECT_EQ(winshim::SplitCommandLine(line.c_str()), expected) << line;

  // These lines follow the Windows splitting rules. Traced: in "a\\\"b c\" d", two backslashes
  // before a quote give one backslash, and that quote opens a quoted span, so the result is "a\b
  // c" and then "d". Three backslashes and a quote give one backslash and a literal quote. A
  // doubled quote inside quotes gives one quote. Runs of blanks and tabs separate arguments and
  // are dropped.
  const struct {
    const char* line;
    std::vector<std::string> args;
  } fixed[] = {
      {"prog a\\\\\"b c\" d", {"prog", "a\\b c", "d"}},
      {"\"C:\\Program Files\\x.exe\" -a", {"C:\\Program Files\\x.exe", "-a"}},
      {"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"p \"a\"\"b\"", {"p", "a\"b"}},
      {"p  \t a\\b ", {"p", "a\\b"}},
  };
  for (const auto& f : fixed) EXPECT_EQ(winshim::SplitCommandLine(f.line), f.args) << f.line;
}

// ---- processes ----

// Starts a command line in the folder; the process handle, or null.
HANDLE Start(const char* app, std::string line, const std::string& folder) {
  // cb must hold the structure's size for CreateProcessA.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // The line is taken by value because CreateProcessA wants a writable buffer. A null application
  // name makes the first word of the line the program.
  if (!CreateProcessA(app, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup, &info))
    return nullptr;
  // The thread handle is not needed and is closed at once. The caller owns the process handle and
  // must close it.
  CloseHandle(info.hThread);
  return info.hProcess;
}

DWORD ExitCodeAfterEnd(HANDLE process) {
  DWORD code = STILL_ACTIVE;
  // The loop polls every 10 ms for up to 500 rounds, about five seconds. A process still running
  // after that returns STILL_ACTIVE, and a failed GetExitCodeProcess ends the loop with the last
  // code read.
  for (int i = 0; i < 500 && GetExitCodeProcess(process, &code) && code == STILL_ACTIVE; ++i) Sleep(10);
  return code;
}

TEST(Processes, StartWithoutShellOrSearchPath) {
  TempFolder t;
  // The temporary folder is empty, so a bare "sh" is not found there, and no search of PATH
  // rescues it.
  EXPECT_EQ(Start(nullptr, "sh -c \"exit 3\"", t.Path()), nullptr) << "a bare name is looked for in the folder only";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // With /bin/sh named outright, the shell runs "exit 7" itself, and 7 comes back as the exit
  // code.
  HANDLE p = Start("/bin/sh", "sh -c \"exit 7\"", t.Path());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ExitCodeAfterEnd(p), 7u);
  CloseHandle(p);

  // Shell syntax is plain text to the program: nothing is redirected or run.
  p = Start(nullptr, "/bin/echo $(touch made) > out", t.Path());
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(ExitCodeAfterEnd(p), 0u);
  CloseHandle(p);
  EXPECT_FALSE(controltest::Exists(t.Path() + "/out"));
  EXPECT_FALSE(controltest::Exists(t.Path() + "/made"));
}

TEST(Processes, TerminateEndsARunningProcessWithTheGivenCode) {
  TempFolder t;
  // sleep 30 is still running when it is first asked, so the code read is STILL_ACTIVE and not an
  // exit code.
  HANDLE p = Start(nullptr, "/bin/sleep 30", t.Path());
  ASSERT_NE(p, nullptr);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(p, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // The exit code 9 given to TerminateProcess is the code read back afterwards. A second
  // TerminateProcess on the ended process fails.
  EXPECT_TRUE(TerminateProcess(p, 9));
  EXPECT_EQ(ExitCodeAfterEnd(p), 9u);
  EXPECT_FALSE(TerminateProcess(p, 1)) << "it has ended already";
  CloseHandle(p);
  // After CloseHandle the handle is no longer valid, so reading its exit code fails.
  EXPECT_FALSE(GetExitCodeProcess(p, &code)) << "a closed handle";
}

// A program open for writing a moment (a child started by another thread holds a copy of the
// descriptor until it execs) starts once it is free; one that stays open fails as busy.
TEST(Processes, AProgramBusyForAMomentStartsOnceFree) {
  TempFolder t;
  const std::string program = t.Path() + "/game";
  // A private copy of /bin/true gives a program this test can hold open for writing without
  // touching the system's file.
  std::filesystem::copy_file("/bin/true", program);
  ASSERT_EQ(chmod(program.c_str(), 0700), 0);

  // Linux refuses to exec a file that is open for writing. O_CLOEXEC keeps this descriptor out of
  // the started child.
  int writer = open(program.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // The descriptor is closed after 200 ms, so Start must keep retrying for at least that long
  // before it succeeds.
  std::thread freed([writer] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    close(writer);
  });
  // Start is called while the writer is still open, and it may only return once the file is free.
  HANDLE p = Start(nullptr, program, t.Path());
  freed.join();
  ASSERT_NE(p, nullptr) << GetLastError();
  EXPECT_EQ(ExitCodeAfterEnd(p), 0u);
  CloseHandle(p);

  writer = open(program.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // This time the descriptor stays open through the whole Start. The start fails with
  // ERROR_SHARING_VIOLATION, and the descriptor is closed only afterwards.
  EXPECT_EQ(Start(nullptr, program, t.Path()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  close(writer);
}

// ---- event texts ----

TEST(EventTexts, OnlyThePortalFormsPass) {
  // Passing forms are one of the listed names, either bare or followed by ("...") with nothing
  // after it. Bare "GameEnd" passes, but "GameEndX", trailing text, an inner quote, a backslash, a
  // newline, an unquoted or unclosed argument, and the empty text all fail.
  const struct {
    const char* text;
    bool passes;
  } cases[] = {
      {"SessionReady(\"<data></data>\")", true},
      {"LoadBroadcast(\"<data><percentcomplete>100</percentcomplete></data>\")", true},
      {"GoDeluxe", true},
      {"Restart", true},
      {"GameEnd(\"\")", true},
      {"Foo", false},
      {"alert(1)", false},
      {"GameEnd", true},
      {"GameEndX", false},
      {"GameEnd(\"a\")x", false},
      {"GameEnd(\"a\"b\")", false},
      {"GameEnd(\"a\\\\b\")", false},
      {"GameEnd(\"a\nb\")", false},
      {"GameEnd(a)", false},
      {"GameEnd(\"a)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(marrowbyweb::IsPortalEventText(c.text), c.passes) << c.text;
}

// ---- folders ----

TEST(Folders, CreateFolderPathMakesEveryLevelBeforeTheLastSeparator) {
  TempFolder t;
  // Both '/' and '\' count as separators. Everything after the last one is taken as a file name
  // and is not created.
  CreateFolderPath((t.Path() + "/a\\b/c\\file.txt").c_str());
  for (const char* dir : {"/a", "/a/b", "/a/b/c"}) EXPECT_EQ(ModeOf(t.Path() + dir) & 0700, 0700u) << dir;
  EXPECT_FALSE(controltest::Exists(t.Path() + "/a/b/c/file.txt"));
  // A trailing backslash makes y the last folder. Calling again on the existing path leaves it in
  // place.
  CreateFolderPath((t.Path() + "/x/y\\").c_str());
  EXPECT_TRUE(controltest::Exists(t.Path() + "/x/y"));
  CreateFolderPath((t.Path() + "/x/y\\").c_str());  // already there: nothing changes
  EXPECT_TRUE(controltest::Exists(t.Path() + "/x/y"));
}

TEST(Folders, DeleteFolderTreeRemovesTheTreeButNotWhatItsLinksReach) {
  TempFolder t;
  const std::string tree = t.Path() + "/tree";
  CreateFolderPath((tree + "/sub/deeper/").c_str());
  WriteFile(tree + "/sub/deeper/f.txt", "x");
  WriteFile(t.Path() + "/outside.txt", "keep");
  // One link reaches a file outside the tree, and another reaches t.Path(), the folder that holds
  // the tree itself. Following either link would delete outside.txt or walk back into the tree.
  ASSERT_EQ(symlink((t.Path() + "/outside.txt").c_str(), (tree + "/link").c_str()), 0);
  ASSERT_EQ(symlink(t.Path().c_str(), (tree + "/sub/dirlink").c_str()), 0);
  // A trailing backslash on the tree's path is accepted. Afterwards the tree is gone, but the file
  // the link pointed at keeps its contents.
  DeleteFolderTree((tree + "\\").c_str());
  EXPECT_FALSE(controltest::Exists(tree));
  EXPECT_EQ(controltest::ReadWholeFile(t.Path() + "/outside.txt"), "keep");
}

TEST(Folders, DeleteFolderTreeRetriesAndGivesUpAfterTwoSeconds) {
  TempFolder t;
  const std::string tree = t.Path() + "/tree";
  CreateFolderPath((tree + "/").c_str());

  // By the comment here, the next three file operations fail. The deletion must retry past them
  // and still remove the tree.
  winshim::testing::FailFileOperations(3);  // in use for a moment
  DeleteFolderTree(tree.c_str());
  EXPECT_FALSE(controltest::Exists(tree));

  CreateFolderPath((tree + "/").c_str());
  // Every file operation now fails. The deletion returns after at least 2000 ms and leaves the
  // tree. FailFileOperations(0) then restores normal operations before the checks, so later
  // cleanup works.
  winshim::testing::FailFileOperations(-1);  // in use for good
  const auto start = std::chrono::steady_clock::now();
  DeleteFolderTree(tree.c_str());
  const auto took = std::chrono::steady_clock::now() - start;
  winshim::testing::FailFileOperations(0);
  EXPECT_TRUE(controltest::Exists(tree)) << "left in place";
  EXPECT_GE(took, std::chrono::milliseconds(2000));
}

// ---- cabinets ----

// Runs gcab in the folder; false when it fails.
bool Gcab(const std::string& folder, const std::string& cabinet, const std::string& files) {
  // -c creates a cabinet and -z compresses it. The folder and cabinet paths are quoted, but the
  // file list is not, so the shell splits it into several names. QV_GCAB is joined to the literals
  // when compiling.
  return std::system(("cd '" + folder + "' && '" QV_GCAB "' -c -z '" + cabinet + "' " + files + " >/dev/null").c_str()) ==
         0;
}

// Bytes that do not compress, so that a cabinet of them is large.
std::string Noise(size_t n) {
  // A linear congruential step wraps modulo 2^32 through uint32_t, and its top byte becomes each
  // output byte. The fixed seed makes the bytes the same on every run, and random-looking data
  // keeps the compressed cabinet near 300000 bytes.
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

class Cabinets : public ::testing::Test {
 protected:
  void SetUp() override {
    // out_ ends in '/', and the checks read files as out_ plus a relative name, so the unpack
    // folder is handed over with its trailing separator.
    stage_ = t_.Path() + "/stage";
    out_ = t_.Path() + "/out/";
    CreateFolderPath((stage_ + "/data/inner/").c_str());
    CreateFolderPath((stage_ + "/xx/").c_str());
    CreateFolderPath(out_.c_str());
    WriteFile(stage_ + "/prog.exe", "#!program");
    WriteFile(stage_ + "/data/inner/file.txt", "inner text");
    WriteFile(stage_ + "/xx/evil.txt", "escaped");
    // big.bin is large enough that halving the cabinet cuts into its data, for the truncation test
    // below.
    WriteFile(stage_ + "/big.bin", Noise(300000));
  }
  // Unpacks through the control's callback, remembering the names offered.
  BOOL Unpack(const std::string& cabinet) {
    // names_ is cleared so that each Unpack records only its own walk.
    names_.clear();
    return SetupIterateCabinetA(cabinet.c_str(), 0, &Record, this);
  }
  // The context pointer is the fixture itself. The offered name is recorded first, and the
  // notification is then handed to CabinetFileCallback with out_ as that callback's context, so
  // the control does the actual writing.
  static UINT WINAPI Record(LPVOID self, UINT notification, UINT_PTR p1, UINT_PTR p2) {
    auto* me = static_cast<Cabinets*>(self);
    me->names_.push_back(reinterpret_cast<FILE_IN_CABINET_INFO_A*>(p1)->NameInCabinet);
    return CabinetFileCallback(const_cast<char*>(me->out_.c_str()), notification, p1, p2);
  }

  // t_ is declared first, so it is built before the paths that use it and destroyed after them.
  TempFolder t_;
  std::string stage_, out_;
  std::vector<std::string> names_;
};

TEST_F(Cabinets, UnpackUnderTheirNamesWithPrivateModes) {
  const std::string cab = t_.Path() + "/a.cab";
  ASSERT_TRUE(Gcab(stage_, cab, "prog.exe data/inner/file.txt"));
  EXPECT_TRUE(Unpack(cab));
  // Names in the cabinet use backslashes, yet the files land in '/' folders below out_.
  EXPECT_EQ(names_, (std::vector<std::string>{"prog.exe", "data\\inner\\file.txt"}));
  EXPECT_EQ(controltest::ReadWholeFile(out_ + "prog.exe"), "#!program");
  EXPECT_EQ(controltest::ReadWholeFile(out_ + "data/inner/file.txt"), "inner text");
  // The program comes out at 0700 and the data file at 0600, so nothing unpacked is open to group
  // or others.
  EXPECT_EQ(ModeOf(out_ + "prog.exe"), 0700u);
  EXPECT_EQ(ModeOf(out_ + "data/inner/file.txt"), 0600u);
}

TEST_F(Cabinets, ANameThatClimbsOutIsNeverOffered) {
  const std::string cab = t_.Path() + "/b.cab";
  ASSERT_TRUE(Gcab(stage_, cab, "xx/evil.txt prog.exe"));
  std::string bytes = controltest::ReadWholeFile(cab);
  // Overwriting the first two bytes of the stored "xx\evil.txt" with ".." keeps the length, so no
  // offset in the cabinet moves. The entry then names a path one level above out_.
  const size_t at = bytes.find("xx\\evil.txt");
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, 2, "..");  // names are not covered by any checksum
  WriteFile(cab, bytes);
  EXPECT_TRUE(Unpack(cab));
  // Only prog.exe reaches the callback. The climbing entry is never offered, and nothing is
  // written above out_ or into t_.
  EXPECT_EQ(names_, (std::vector<std::string>{"prog.exe"}));
  EXPECT_FALSE(controltest::Exists(t_.Path() + "/evil.txt"));
  EXPECT_FALSE(controltest::Exists(out_ + "../evil.txt"));
}

TEST_F(Cabinets, TheCallbackSkipsOrStopsTheWalk) {
  const std::string cab = t_.Path() + "/d.cab";
  ASSERT_TRUE(Gcab(stage_, cab, "prog.exe data/inner/file.txt"));
  struct Walk {
    UINT answerFirst;
    std::vector<std::string> seen;
    std::string out;
  };
  // The lambda captures nothing, so it converts to the plain function pointer that
  // SetupIterateCabinetA takes.
  auto callback = [](LPVOID self, UINT notification, UINT_PTR p1, UINT_PTR p2) -> UINT {
    auto* w = static_cast<Walk*>(self);
    w->seen.push_back(reinterpret_cast<FILE_IN_CABINET_INFO_A*>(p1)->NameInCabinet);
    // The first offer gets answerFirst, and every later offer is unpacked normally.
    if (w->seen.size() == 1) return w->answerFirst;
    return CabinetFileCallback(const_cast<char*>(w->out.c_str()), notification, p1, p2);
  };
  // FILEOP_SKIP passes over prog.exe, but the walk goes on: both names are seen, and only file.txt
  // is written.
  Walk skip{FILEOP_SKIP, {}, out_};
  EXPECT_TRUE(SetupIterateCabinetA(cab.c_str(), 0, callback, &skip));
  EXPECT_EQ(skip.seen.size(), 2u);
  EXPECT_FALSE(controltest::Exists(out_ + "prog.exe"));
  EXPECT_TRUE(controltest::Exists(out_ + "data/inner/file.txt"));
  // FILEOP_ABORT ends the walk at the first offer. The call returns false, and no second name is
  // seen.
  Walk abort{FILEOP_ABORT, {}, out_};
  EXPECT_FALSE(SetupIterateCabinetA(cab.c_str(), 0, callback, &abort));
  EXPECT_EQ(GetLastError(), 1223u);  // ERROR_CANCELLED
  EXPECT_EQ(abort.seen.size(), 1u);
}

TEST_F(Cabinets, ATruncatedCabinetLeavesNoPartialFile) {
  const std::string cab = t_.Path() + "/c.cab";
  ASSERT_TRUE(Gcab(stage_, cab, "big.bin prog.exe"));
  std::string bytes = controltest::ReadWholeFile(cab);
  // Halving the cabinet cuts into big.bin's data, which comes first.
  WriteFile(cab, bytes.substr(0, bytes.size() / 2));
  // The unpack fails, and neither big.bin, whose start was readable, nor prog.exe, which lay after
  // the cut, is left behind.
  EXPECT_FALSE(Unpack(cab));
  EXPECT_FALSE(controltest::Exists(out_ + "big.bin"));
  EXPECT_FALSE(controltest::Exists(out_ + "prog.exe"));
  // A cabinet that does not exist fails the same call.
  EXPECT_FALSE(SetupIterateCabinetA((t_.Path() + "/missing.cab").c_str(), 0, &Record, this));
}

TEST(CarriedCabinet, IsTheLoadedLibrarysOwnResource) {
  PageHost page;
  std::string error;
  ASSERT_TRUE(page.LoadControlLibrary(QV_CONTROL_DLL, &error)) << error;
  // As the library names itself, from a program in another folder: the loaded library answers.
  winshim::testing::SetProgramFolder("/nonexistent");
  HMODULE self = LoadLibraryA("MarrowbyWeb.1.0.0.9.dll");
  winshim::testing::SetProgramFolder("");
  ASSERT_NE(self, nullptr);
  HRSRC found = FindResourceA(self, "DATA", "GAME");
  ASSERT_NE(found, nullptr);
  const DWORD size = SizeofResource(self, found);
  // The cabinet must be larger than 100000 bytes and start with "MSCF", the cabinet signature. It
  // lives in the library's module: the program's own module has none, and another name finds
  // nothing.
  const auto* data = static_cast<const char*>(LockResource(LoadResource(self, found)));
  ASSERT_NE(data, nullptr);
  EXPECT_GT(size, 100000u);
  EXPECT_EQ(std::string(data, 4), "MSCF");
  EXPECT_EQ(FindResourceA(nullptr, "DATA", "GAME"), nullptr) << "the program carries none";
  EXPECT_EQ(FindResourceA(self, "DATA", "OTHER"), nullptr);

  // It carries what the stand-alone game carries beside its program, byte for byte.
  TempFolder t;
  const std::string out = t.Path() + "/";
  // The resource bytes are copied to a file before FreeLibrary, because data points into the
  // loaded library.
  WriteFile(out + "game.cab", std::string(data, size));
  EXPECT_TRUE(FreeLibrary(self));
  ASSERT_TRUE(SetupIterateCabinetA((out + "game.cab").c_str(), 0, &CabinetFileCallback, const_cast<char*>(out.c_str())));
  for (const char* file : {"assets/assets.qvp", "assets/settings.xml", "assets/strings.xml",
                           "assets/credits/credits.txt", "EULA.txt", "readme.htm"}) {
    const std::string built = controltest::ReadWholeFile(std::string(QV_BIN_DIR "/") + file);
    // An empty built file would let two empty reads match, so each file from QV_BIN_DIR must have
    // content.
    EXPECT_FALSE(built.empty()) << file;
    EXPECT_TRUE(controltest::ReadWholeFile(out + file) == built) << file;
  }
  // The program is checked only for its presence, not compared with a built copy.
  EXPECT_TRUE(controltest::Exists(out + "marrowbycode.exe"));
}

// ---- the unpack folder ----

// The user's temporary folder inside a folder of the test's own.
class TempBase : public ::testing::Test {
 protected:
  void SetUp() override {
    // The previous TMPDIR is saved before being replaced, and TearDown restores it. An unset
    // TMPDIR and an empty one both end up unset.
    const char* old = std::getenv("TMPDIR");
    old_ = old ? old : "";
    setenv("TMPDIR", t_.Path().c_str(), 1);
    // The user's temporary folder is expected as "winshim-" plus the effective user id, below
    // TMPDIR.
    userTemp_ = t_.Path() + "/winshim-" + std::to_string(geteuid());
  }
  void TearDown() override {
    if (old_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", old_.c_str(), 1);
  }
  TempFolder t_;
  std::string old_, userTemp_;
};

TEST_F(TempBase, EachUnpackGetsAPrivateFolderOfItsOwn) {
  controltest::GameCabinetOverride game;
  // Two unpacks in a row must not share a folder.
  UnpackRecord a, b;
  ASSERT_TRUE(UnpackGameCabinet(a, nullptr));
  ASSERT_TRUE(UnpackGameCabinet(b, nullptr));
  EXPECT_EQ(ModeOf(userTemp_), 0700u);
  for (const UnpackRecord* r : {&a, &b}) {
    const std::string folder = r->unpackFolder;
    // Each unpack folder starts with "qv_MarrowbyWeb.1.0.0.9." inside the user folder and ends in
    // '/', since file names are appended to it directly.
    EXPECT_EQ(folder.rfind(userTemp_ + "/qv_MarrowbyWeb.1.0.0.9.", 0), 0u) << folder;
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder + "marrowbycode.exe"), 0700u);
    EXPECT_EQ(ModeOf(folder + "assets/settings.xml"), 0600u);
  }
  EXPECT_NE(std::string(a.unpackFolder), std::string(b.unpackFolder));
  // Deleting one unpack removes only that folder. The other keeps its program.
  DeleteFolderTree(a.unpackFolder);
  EXPECT_FALSE(controltest::Exists(a.unpackFolder));
  EXPECT_TRUE(controltest::Exists(std::string(b.unpackFolder) + "marrowbycode.exe")) << "the other one stays";
  DeleteFolderTree(b.unpackFolder);
}

TEST_F(TempBase, AForeignOrOpenBaseStopsTheUnpack) {
  controltest::GameCabinetOverride game;
  const struct {
    const char* what;
    uid_t owner;
    mode_t mode;
  } cases[] = {{"another user's", 65534, 0700}, {"open to others", geteuid(), 0777}, {"open to the group", geteuid(), 0750}};
  for (const auto& c : cases) {
    ASSERT_EQ(mkdir(userTemp_.c_str(), 0700), 0);
    ASSERT_EQ(chmod(userTemp_.c_str(), c.mode), 0);
    // Handing a folder to another user needs privilege. Where chown fails, the folder is removed
    // and the case skipped.
    if (c.owner != geteuid() && chown(userTemp_.c_str(), c.owner, static_cast<gid_t>(-1)) != 0) {
      rmdir(userTemp_.c_str());
      continue;  // not allowed to give folders away here
    }
    UnpackRecord r;
    EXPECT_FALSE(UnpackGameCabinet(r, nullptr)) << c.what;
    // A refused unpack leaves the record's folder empty and makes no unpack folder of its own.
    EXPECT_EQ(r.unpackFolder[0], 0) << c.what;
    EXPECT_TRUE(controltest::UnpackFolders().empty()) << c.what;
    // The user folder is removed after each case so that the next case's mkdir can succeed.
    ASSERT_EQ(rmdir(userTemp_.c_str()), 0);
  }
}

// The clean-up of an abrupt end runs on another thread, at any moment of the launcher's run.
TEST_F(TempBase, AnAbruptEndRemovesOnlyAWholeFolder) {
  controltest::GameCabinetOverride game;
  // A path read while it is written stops short anywhere, at the user's temporary folder too.
  ASSERT_EQ(mkdir(userTemp_.c_str(), 0700), 0);
  UnpackRecord half;
  // The record holds only the user folder's path and is never marked whole. The cleanup must not
  // treat that prefix as an unpack folder.
  std::snprintf(half.unpackFolder, MAX_PATH, "%s/", userTemp_.c_str());
  EndGameAndRemoveFolder(&half);
  EXPECT_TRUE(controltest::Exists(userTemp_)) << "a path not yet whole is left alone";

  UnpackRecord whole;
  ASSERT_TRUE(UnpackGameCabinet(whole, nullptr));
  ASSERT_TRUE(controltest::Exists(std::string(whole.unpackFolder) + "marrowbycode.exe"));
  // After a full unpack the same call removes the unpack folder but keeps the user folder it sits
  // in.
  EndGameAndRemoveFolder(&whole);
  EXPECT_TRUE(controltest::UnpackFolders().empty()) << "the unpacked game goes";
  EXPECT_TRUE(controltest::Exists(userTemp_));
}

TEST_F(TempBase, AnAbruptEndDuringTheUnpackWaitsForIt) {
  UnpackRecord r;
  // Holding busy stands in for an unpack still in progress. EndGameAndRemoveFolder on the other
  // thread must wait for it.
  std::unique_lock<std::timed_mutex> unpacking(r.busy);
  std::thread end([&r] { EndGameAndRemoveFolder(&r); });
  // The unpack makes its folder and writes into it after the clean-up has begun.
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !r.stopped.load() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string folder = t_.Path() + "/unpacked/";
  CreateFolderPath((folder + "assets/").c_str());
  WriteFile(folder + "assets/settings.xml", "x");
  // The path and the whole flag are set before busy is released, so the waiting cleanup sees a
  // finished folder.
  std::snprintf(r.unpackFolder, MAX_PATH, "%s", folder.c_str());
  r.folderWhole.store(true);
  unpacking.unlock();
  end.join();
  // The folder made after the cleanup began is removed once the lock is let go.
  EXPECT_FALSE(controltest::Exists(folder)) << "removed once the unpack had stopped writing";
}

TEST_F(TempBase, AnAbruptEndBeforeTheUnpackStopsIt) {
  controltest::GameCabinetOverride game;
  UnpackRecord r;
  // Stopping the record first makes the later unpack fail before it creates any folder.
  EndGameAndRemoveFolder(&r);
  EXPECT_FALSE(UnpackGameCabinet(r, nullptr));
  EXPECT_EQ(r.unpackFolder[0], 0);
  EXPECT_TRUE(controltest::UnpackFolders().empty()) << "no folder is made for it";
}

// ---- the launcher and the relay on the control object ----

class LauncherObject : public TempBase {
 protected:
  void SetUp() override {
    TempBase::SetUp();
    log_ = t_.Path() + "/game.log";
    // FAKEGAME_LOG names the file where the fake game writes a line for each start. An empty log
    // means the game never ran.
    setenv("FAKEGAME_LOG", log_.c_str(), 1);
    object_ = new COrvandelMarrowbyControl(module_);
    ASSERT_EQ(page_.AttachControl(static_cast<IOrvandelMarrowbyControl*>(object_)), S_OK);
    // object_ is still used after this Release, up to TearDown, so the attached page must hold a
    // reference of its own.
    object_->Release();
    object_->launcherStarted = true;  // activation starts no launcher: the tests run it themselves
  }
  void TearDown() override {
    object_->launcherEnded = true;  // no launcher of the test is left running
    page_.ReleaseControl();
    unsetenv("FAKEGAME_LOG");
    TempBase::TearDown();
  }
  // The control's status text now.
  std::string Drawn() { return comtest::DrawnText(object_); }
  // The text as the game posts it: eight bytes a message, the NUL in the last one.
  int Send(const std::string& text) {
    // Traced: "Restart" is 7 characters plus the NUL, making one message. "GoDeluxe" is 8
    // characters, so its NUL goes alone in a second, all-zero message. Each message must return 1.
    int messages = 0;
    for (size_t at = 0; at < text.size() + 1; at += 8, ++messages) {
      uint32_t w = 0, l = 0;
      for (size_t i = 0; i < 8 && at + i < text.size(); ++i)
        (i < 4 ? w : l) |= static_cast<uint32_t>(static_cast<unsigned char>(text[at + i])) << (8 * (i % 4));
      EXPECT_EQ(object_->OnGameMessage(WM_USER, w, l), 1);
    }
    return messages;
  }
  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    // The page's script texts are narrowed so that they compare with the plain strings sent.
    for (const auto& t : page_.ScriptTexts()) out.push_back(pagehost::Narrow(t));
    return out;
  }

  winshim::atl::Module module_;
  COrvandelMarrowbyControl* object_ = nullptr;
  PageHost page_;
  std::string log_;
};

TEST_F(LauncherObject, NoWindowOrAStopMeansNoGameAndNoFolderLeft) {
  controltest::GameCabinetOverride game;
  ASSERT_EQ(page_.Activate(), S_OK);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "GoneWindow";
  RegisterClassA(&wc);
  // A window is made and destroyed at once, leaving a handle that names no window.
  HWND gone = CreateWindowExA(0, "GoneWindow", "", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  DestroyWindow(gone);
  const struct {
    const char* what;
    HWND window;
    bool stop;
  } cases[] = {{"the window is gone", gone, false}, {"teardown asked to stop", page_.ControlWindow(), true}};
  for (const auto& c : cases) {
    object_->launcherEnded = false;
    object_->stopRequested = c.stop;
    // LauncherThread runs on this thread, so every effect can be checked as soon as it returns.
    COrvandelMarrowbyControl::LauncherThread(new LaunchRequest{object_, c.window, {}});
    EXPECT_TRUE(object_->launcherEnded) << c.what;
    EXPECT_FALSE(object_->gameStarted) << c.what;
    EXPECT_TRUE(controltest::UnpackFolders().empty()) << c.what;
    EXPECT_TRUE(controltest::ReadLines(log_).empty()) << c.what << ": the game never ran";
    EXPECT_EQ(Drawn(), "Sorry, the game cannot run.") << c.what;
  }
}

TEST_F(LauncherObject, ABrokenCabinetFailsTheStartAndRemovesTheFolder) {
  const std::string full = controltest::ReadWholeFile(QV_FAKEGAME_CAB);
  // The broken cabinets are half of a real cabinet, a bare signature followed by junk, and empty
  // bytes. Each must fail before the game runs and leave no unpack folder.
  for (const std::string& bytes : {full.substr(0, full.size() / 2), std::string("MSCF garbage"), std::string()}) {
    controltest::GameCabinetOverride broken(bytes);
    ASSERT_EQ(page_.Activate(), S_OK);
    object_->launcherEnded = false;
    object_->stopRequested = false;
    COrvandelMarrowbyControl::LauncherThread(new LaunchRequest{object_, page_.ControlWindow(), {}});
    EXPECT_TRUE(object_->launcherEnded);
    EXPECT_FALSE(object_->gameStarted);
    EXPECT_TRUE(controltest::UnpackFolders().empty());
    EXPECT_EQ(Drawn(), "Sorry, the game cannot run.");
  }
}

TEST_F(LauncherObject, AGameThatEndsAtOnceIsWaitedForAndCleanedUp) {
  controltest::GameCabinetOverride game;
  // FAKEGAME_MODE is set only around the launch. The game starts, is waited for, and its folder is
  // gone by the time LauncherThread returns.
  setenv("FAKEGAME_MODE", "exit", 1);
  ASSERT_EQ(page_.Activate(), S_OK);
  marrowbyweb::PageParameters parameters;
  parameters.downloadUrl = "https://example.org/";
  COrvandelMarrowbyControl::LauncherThread(new LaunchRequest{object_, page_.ControlWindow(), parameters});
  unsetenv("FAKEGAME_MODE");
  EXPECT_TRUE(object_->gameStarted);
  EXPECT_TRUE(object_->launcherEnded);
  EXPECT_EQ(object_->gameProcess, nullptr);
  EXPECT_TRUE(controltest::UnpackFolders().empty());
  const auto lines = controltest::ReadLines(log_);
  ASSERT_EQ(lines.size(), 1u);
  // "start <program> <folder> <arguments>": by absolute path, in its private folder.
  const std::string prefix = "start " + userTemp_ + "/qv_MarrowbyWeb.1.0.0.9.";
  EXPECT_EQ(lines[0].rfind(prefix, 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("/marrowbycode.exe " + userTemp_ + "/qv_MarrowbyWeb.1.0.0.9."), std::string::npos)
      << lines[0];
  // Without MSN the game learns the program hosting the page.
  char self[4096] = {};
  // readlink writes no NUL, so the buffer is zeroed and one byte is kept back for the terminator.
  ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
  char window[32];
  std::snprintf(window, sizeof window, "%llx",
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(page_.ControlWindow())));
  const std::string arguments = std::string(" -wnd=") + window + " -url=https://example.org/ -host=" + self;
  // std::min keeps substr in range if the line is shorter than the expected arguments. The line
  // must end with the window in hex, the URL and this program's own path as host.
  EXPECT_EQ(lines[0].substr(lines[0].size() - std::min(lines[0].size(), arguments.size())), arguments);
}

TEST_F(LauncherObject, TheOtherProcessCallStartsTheGameAlike) {
  controltest::GameCabinetOverride game;
  setenv("FAKEGAME_MODE", "exit", 1);
  // The reported version is 6 only during the launch and is reset to 0 at once. The game must
  // still start once and leave no folder.
  winshim::testing::SetReportedVersion(6);
  ASSERT_EQ(page_.Activate(), S_OK);
  COrvandelMarrowbyControl::LauncherThread(new LaunchRequest{object_, page_.ControlWindow(), {}});
  winshim::testing::SetReportedVersion(0);
  unsetenv("FAKEGAME_MODE");
  EXPECT_TRUE(object_->gameStarted);
  EXPECT_EQ(controltest::ReadLines(log_).size(), 1u);
  EXPECT_TRUE(controltest::UnpackFolders().empty());
}

TEST_F(LauncherObject, EventTextsReachThePageWhileTheGameRuns) {
  object_->gameStarted = true;
  object_->launcherEnded = false;
  // "GameEnd(\"" is 9 characters and "\")" is 2, so 1012 x's make 1023 characters in all. The
  // second text is one character longer.
  const std::string long1023 = "GameEnd(\"" + std::string(1023 - 11, 'x') + "\")";
  const std::string long1024 = "GameEnd(\"" + std::string(1024 - 11, 'x') + "\")";
  ASSERT_EQ(long1023.size(), 1023u);
  EXPECT_EQ(Send("Restart"), 1) << "seven characters and the NUL";
  EXPECT_EQ(Send("GoDeluxe"), 2) << "the NUL alone in the second message";
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Restart", "GoDeluxe"}));
  Send(long1023);
  Send(long1024);
  Send("GameEnd");
  // The 1024-character text is dropped, and "GameEnd" right after it arrives alone, so nothing of
  // the dropped text carries over into the next one.
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Restart", "GoDeluxe", long1023, "GameEnd"}))
      << "the text of 1024 characters is dropped, the next one runs";

  // A NUL in wParam ends the text: lParam's bytes are not looked at.
  EXPECT_EQ(object_->OnGameMessage(WM_USER, 'G' | 'o' << 8 | 'D' << 16 | static_cast<uint32_t>('e') << 24,
                                   'l' | 'u' << 8 | 'x' << 16 | static_cast<uint32_t>('e') << 24),
            1);
  // A zero wParam ends the text as "GoDeluxe". The 'X' bytes in lParam are ignored, and the
  // "Restart" that follows arrives on its own.
  EXPECT_EQ(object_->OnGameMessage(WM_USER, 0, 'X' | 'X' << 8), 1);
  Send("Restart");
  EXPECT_EQ(Texts().size(), 6u);
  EXPECT_EQ(Texts()[4], "GoDeluxe");
  EXPECT_EQ(Texts()[5], "Restart");

  // Texts outside the portal forms are dropped.
  for (const char* other : {"Foo", "alert(document.cookie)", "GameEnd(\"a\\\\b\")", "GameEnd(\"x\");alert(1)"})
    Send(other);
  EXPECT_EQ(Texts().size(), 6u);
  // Any message other than WM_USER is refused with 0.
  EXPECT_EQ(object_->OnGameMessage(WM_USER + 1, 0, 0), 0) << "not an event text";
}

TEST_F(LauncherObject, TextsBeforeTheStartOrAfterTheLauncherAreDropped) {
  const struct {
    bool started, ended;
  } cases[] = {{false, false}, {true, true}, {false, true}};
  for (const auto& c : cases) {
    object_->gameStarted = c.started;
    object_->launcherEnded = c.ended;
    // A whole text, then half of one.
    Send("Restart");
    // "GameEnd(" is sent without a NUL, so it stays an unfinished text in each state.
    EXPECT_EQ(object_->OnGameMessage(WM_USER, 'G' | 'a' << 8 | 'm' << 16 | static_cast<uint32_t>('e') << 24,
                                     'E' | 'n' << 8 | 'd' << 16 | static_cast<uint32_t>('(') << 24),
              1);
  }
  EXPECT_TRUE(Texts().empty());
  object_->gameStarted = true;
  object_->launcherEnded = false;
  // Once the game runs, "Restart" arrives alone. The unfinished "GameEnd(" sent earlier was not
  // kept as its start.
  Send("Restart");
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Restart"})) << "nothing held over from before";
}

}  // namespace
