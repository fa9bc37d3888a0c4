/*
 * Tests the engine's file layer, starting with TFile reading, seeking, ungetting and write modes
 * over three backends that hold the same bytes. The backends are a disk file reached through the
 * path table, a registered memory block and a mounted pack. The C-style File* helpers follow, then
 * path translation through roots, table and exclusions, walking the table, the app data and
 * desktop folders, and the folder iterator. Each test builds a TempWorld first, so the engine
 * state it changes is reset and the files it writes disappear with it.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/ConfigMap.h"
#include "core_test_util.h"
#include "files/TFile.h"
#include "files/TFolderIterator.h"
#include "files/pack.h"
#include "files/paths.h"

namespace {

using coretest::TempWorld;

enum class Backend { Disk, Memory, Pack };

// Gives the readable suffix used in each instantiated test name.
std::string Name(Backend b) { return b == Backend::Disk ? "Disk" : (b == Backend::Memory ? "Memory" : "Pack"); }

// The same bytes behind each backend, under the virtual name "data.bin" / "text.txt".
class BackendTest : public ::testing::TestWithParam<Backend> {
 protected:
  void SetUp() override {
    world_ = std::make_unique<TempWorld>();
    const std::string digits = "0123456789", text = "a\r\nb";
    switch (GetParam()) {
      case Backend::Disk:
        // Table keys are the lower-case virtual names, while the disk files have mixed-case names,
        // so the table alone decides which file opens.
        GetPathTable()["data.bin"] = world_->Put("Disk/Data.bin", digits).c_str();
        GetPathTable()["text.txt"] = world_->Put("Disk/Text.txt", text).c_str();
        break;
      case Backend::Memory:
        // Registered in mixed case yet opened as "data.bin", so memory names match without regard
        // to case. The sizes leave out the strings' NUL.
        RegisterMemoryFile("Data.BIN", kDigits, 10);
        RegisterMemoryFile("text.txt", kText, 4);
        break;
      case Backend::Pack:
        world_->Put("assets/t.qvp", coretest::MakePack({{"data.bin", digits}, {"text.txt", text}}));
        // The "::" prefix marks a literal path relative to the current folder, which is the
        // TempWorld root.
        MountPack(GetPathTable(), "::assets/t.qvp");
        break;
    }
  }
  void TearDown() override { world_.reset(); }

  std::string ReadAll(const char* name, int mode) {
    TFile f;
    EXPECT_TRUE(f.Open(name, mode));
    char buf[64];
    int n = f.Read(buf, sizeof buf);
    // A negative count is treated as no bytes.
    return std::string(buf, static_cast<size_t>(n > 0 ? n : 0));
  }

  static constexpr char kDigits[] = "0123456789";
  static constexpr char kText[] = "a\r\nb";
  std::unique_ptr<TempWorld> world_;
};

TEST_P(BackendTest, ReadsAndEofTiming) {
  Backend b = GetParam();
  TFile f;
  ASSERT_TRUE(f.Open("data.bin", 0)) << Name(b);
  EXPECT_EQ(f.GetSize(), 10);
  EXPECT_FALSE(f.Eof());
  char buf[32];
  EXPECT_EQ(f.Read(buf, 10), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  // A memory file ends as soon as the position reaches the size; the others only after a read
  // asked past the end.
  EXPECT_EQ(f.Eof(), b == Backend::Memory) << Name(b);
  EXPECT_EQ(f.Read(buf, 1), 0);
  EXPECT_TRUE(f.Eof());
  // Origin 1 is the start of the file, 0 the current position and 2 the end. Seeking clears the
  // end-of-file state.
  f.Seek(0, 1);
  EXPECT_FALSE(f.Eof());
  // Asking for 20 bytes returns the 10 available and sets end-of-file at once.
  EXPECT_EQ(f.Read(buf, 20), 10);
  EXPECT_TRUE(f.Eof());
  EXPECT_EQ(f.Tell(), 10);
}

TEST_P(BackendTest, TextModeDropsCarriageReturns) {
  // Mode 1 reads text and drops the CR of a CRLF; mode 0 keeps every byte.
  EXPECT_EQ(ReadAll("text.txt", 1), "a\nb");
  EXPECT_EQ(ReadAll("text.txt", 0), "a\r\nb");
}

TEST_P(BackendTest, SeekOriginsAndClamping) {
  Backend b = GetParam();
  TFile f;
  ASSERT_TRUE(f.Open("data.bin", 0));
  char c;
  f.Seek(3, 1);  // from the start
  f.Read(&c, 1);
  EXPECT_EQ(c, '3');
  f.Seek(2, 0);  // from the current position
  f.Read(&c, 1);
  // After reading '3' the position is 4, so two further gives 6.
  EXPECT_EQ(c, '6');
  f.Seek(-1, 2);  // from the end
  f.Read(&c, 1);
  EXPECT_EQ(c, '9');
  f.Seek(100, 1);
  // Past the end, a disk position goes where it was asked, while the other backends clamp it to
  // the size, 10.
  EXPECT_EQ(f.Tell(), b == Backend::Disk ? 100 : 10) << "memory and pack positions stay within the data";
  // A negative offset from the start clamps to 0 for memory and packs; the disk result is not
  // checked.
  f.Seek(-50, 1);
  if (b != Backend::Disk) {
    EXPECT_EQ(f.Tell(), 0);
  }
}

TEST_P(BackendTest, UngetChar) {
  Backend b = GetParam();
  TFile f;
  ASSERT_TRUE(f.Open("data.bin", 0));
  char c[2];
  ASSERT_EQ(f.Read(c, 2), 2);
  f.UngetChar();
  f.UngetChar();  // a disk file steps back only once after a read
  f.Read(c, 1);
  // Disk steps back to 1 and reads '1'; memory and pack step back to 0 and read '0'.
  EXPECT_EQ(c[0], b == Backend::Disk ? '1' : '0') << Name(b);
  TFile g;
  ASSERT_TRUE(g.Open("data.bin", 0));
  // On a fresh handle, ungetting after one FileGetChar makes the next call return the same
  // character.
  EXPECT_EQ(FileGetChar(reinterpret_cast<TFile*>(&g)), '0');
  g.UngetChar();
  EXPECT_EQ(FileGetChar(&g), '0');
}

TEST_P(BackendTest, WriteModes) {
  Backend b = GetParam();
  TFile f;
  // Memory blocks and pack entries are read-only.
  EXPECT_EQ(f.Open("data.bin", 2), b == Backend::Disk) << Name(b);
  EXPECT_EQ(f.Open("data.bin", 4), b == Backend::Disk) << Name(b);
}

INSTANTIATE_TEST_SUITE_P(Backends, BackendTest, ::testing::Values(Backend::Disk, Backend::Memory, Backend::Pack),
                         [](const auto& info) { return Name(info.param); });

TEST(FileTest, HandleWithoutFile) {
  TempWorld w;
  // FileOpen returns null for a name that resolves nowhere.
  EXPECT_EQ(FileOpen("nowhere/none.txt", 0), nullptr);
  TFile f;
  EXPECT_FALSE(f.Open("nowhere.txt", 0));
  EXPECT_FALSE(f.IsOpen());
  EXPECT_EQ(f.GetSize(), 0);
  // A handle that failed to open reports size 0, position -1 and end-of-file, and its reads and
  // writes move nothing.
  EXPECT_EQ(f.Tell(), -1);
  char c;
  EXPECT_EQ(f.Read(&c, 1), 0);
  EXPECT_EQ(f.Write("x", 1), 0);
  EXPECT_TRUE(f.Eof());
  // The C-style helpers accept null and answer as they would for a failed file.
  EXPECT_EQ(FileEof(nullptr), 1);
  EXPECT_EQ(FileError(nullptr), 1);
  EXPECT_EQ(FileGetChar(nullptr), -1);
}

TEST(FileTest, MemoryNames) {
  TempWorld w;
  static const char block[] = "xyz";
  struct Case { const char* location; bool opens; };
  char good[64];
  // A memory location is "&", the block's address in decimal, a comma and the size.
  std::snprintf(good, sizeof good, "&%llu,3", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
  char noComma[64];
  std::snprintf(noComma, sizeof noComma, "&%llu", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(block)));
  // A location without a comma, or with address 0, is refused.
  for (auto c : {Case{good, true}, Case{noComma, false}, Case{"&0,3", false}}) {
    TMemoryFile m;
    EXPECT_EQ(m.Open(c.location, 0), c.opens) << c.location;
    // Mode 3 writes, and memory files refuse every write mode tried here.
    EXPECT_FALSE(m.Open(c.location, 3)) << "write modes fail";
  }
  RegisterMemoryFile("Cursor.PNG", block, 3);
  EXPECT_TRUE(FileExists("cursor.png"));
  // Registering the name with a null block and size 0 removes it.
  RegisterMemoryFile("cursor.png", nullptr, 0);
  EXPECT_FALSE(FileExists("cursor.png"));
}

TEST(FileTest, WriteMakesFoldersUnderTheUserRoot) {
  TempWorld w;
  coretest::MakeDirs(w.Path("User"));
  SetUserDataRoot(w.Path("User").c_str());
  // The user: root resolves below the user data root, and opening with mode 2 makes the missing a
  // and a/b folders.
  TFile* f = FileOpen("user:a/b/c.txt", 2);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(FileWrite(f, "hi", 2), 2);
  FileClose(f);
  EXPECT_TRUE(coretest::IsDir(w.Path("User/a")));
  EXPECT_TRUE(coretest::IsDir(w.Path("User/a/b")));
  EXPECT_EQ(coretest::ReadFile(w.Path("User/a/b/c.txt")), "hi");
  // Text writes keep LF line ends on this platform.
  f = FileOpen("user:t.txt", 3);
  FileWrite(f, "x\n", 2);
  FileClose(f);
  EXPECT_EQ(coretest::ReadFile(w.Path("User/t.txt")), "x\n");
}

TEST(FileTest, GetLine) {
  TempWorld w;
  GetPathTable()["lines.txt"] = w.Put("lines.txt", "one\ntwo\rthree").c_str();
  TFile* f = FileOpen("lines.txt", 0);
  ASSERT_NE(f, nullptr);
  char buf[64];
  // With size 1 only the terminating NUL fits, and the returned pointer points at it.
  char* end = FileGetLine(f, buf, 1);
  EXPECT_STREQ(buf, "") << "size 1 stores only the NUL";
  EXPECT_EQ(end, buf);
  // Returns a pointer just past the stored text, here buf + 4 after "one\n"; the line break is
  // kept.
  end = FileGetLine(f, buf, sizeof buf);
  EXPECT_STREQ(buf, "one\n");
  EXPECT_EQ(end, buf + 4);
  // A lone CR also ends a line.
  EXPECT_NE(FileGetLine(f, buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "two\r");
  EXPECT_EQ(FileGetLine(f, buf, sizeof buf), nullptr) << "last line without a break";
  EXPECT_STREQ(buf, "three");
  // Everything has been read, so the next character is -1.
  EXPECT_EQ(FileGetChar(f), -1);
  FileClose(f);
}

TEST(PathTest, TranslateRoots) {
  TempWorld w;
  coretest::MakeDirs(w.Path("Root/User"));
  // The trailing slash on the root is dropped.
  SetUserDataRoot(w.Path("Root/User/").c_str());
  EXPECT_EQ(std::string(GetUserDataRoot().CStr()), w.Path("Root/User"));
  std::string prefs = w.Path("Root/User/prefs.dat");
  // With reading true, a name resolves only to a file that exists.
  EXPECT_EQ(TranslatePath("User:Prefs.DAT", true).Length(), 0) << "missing file";
  coretest::WriteFile(prefs, "p");
  // The name is matched without regard to case, and its lower-case form is added to the table.
  EXPECT_EQ(std::string(TranslatePath("User:Prefs.DAT", true).CStr()), prefs);
  EXPECT_EQ(std::string(GetPathTable()["user:prefs.dat"].CStr()), prefs) << "remembered";
  ::unlink(prefs.c_str());
  EXPECT_TRUE(FileExists("user:prefs.dat")) << "a remembered name outlives its file";
  // For writing the file need not exist, and the name is lowered.
  EXPECT_EQ(std::string(TranslatePath("user:New.txt", false).CStr()), w.Path("Root/User/new.txt"));
  // Without a root nothing resolves (never the file system's root).
  EXPECT_EQ(TranslatePath("common:x.txt", false).Length(), 0);
  EXPECT_EQ(TranslatePath("desktop:x.txt", false).Length(), 0);
}

TEST(PathTest, TranslateTable) {
  TempWorld w;
  TPathTable& t = GetPathTable();
  // Keys are virtual names; values are the paths the engine opens.
  t["scripts/x.lua"] = "assets/scripts/x.lua";
  t["x.lua"] = "assets/x.lua";
  t["hidden.lua"] = "assets/Hidden.lua";
  w.Put("Literal.TXT", "l");
  // Excluded names are refused unless the table already maps them.
  GetExcludedNames().insert("hidden.lua");
  GetExcludedNames().insert("user:secret.txt");
  coretest::MakeDirs(w.Path("u"));
  SetUserDataRoot(w.Path("u").c_str());
  w.Put("u/secret.txt", "s");
  struct Case { const char* name; bool reading; std::string expect; };
  // An "assets/" prefix, with either separator, is dropped before the table lookup, and the lookup
  // ignores case; "assetsx/y" and a bare "assets" do not match. "::" names are literal paths in
  // the current folder and resolve only when they exist in that exact case. An excluded user: name
  // is refused for reading but still translates for writing.
  const Case cases[] = {
      {"assets/scripts/x.lua", true, "assets/scripts/x.lua"},
      {"assets\\x.lua", true, "assets/x.lua"},
      {"assets\\scripts\\x.lua", true, "assets/scripts/x.lua"},  // both separators are accepted
      {"Scripts/X.LUA", true, "assets/scripts/x.lua"},
      {"assetsx/y", true, ""},
      {"assets", true, ""},
      {"::missing.txt", false, ""},
      {"::missing.txt", true, ""},
      {"::Literal.TXT", true, "Literal.TXT"},
      {"::literal.txt", true, ""},  // literal paths keep their letter case
      {"hidden.lua", true, "assets/Hidden.lua"},  // a table hit beats the exclusion list
      {"user:secret.txt", true, ""},
      {"user:secret.txt", false, w.Path("u/secret.txt")},
      {"elsewhere.txt", true, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(TranslatePath(c.name, c.reading).CStr()), c.expect) << c.name;
}

TEST(PathTest, FileFindNext) {
  TempWorld w;
  TPathTable& t = GetPathTable();
  // Keys on both sides of the "user:string" boundary; the values play no part in the walk.
  for (const char* k : {"user:other.xml", "user:string/a.xml", "user:strings/sub.xml", "user:strings_de.xml",
                        "common:strings.xml", "userx:strings.xml"})
    t[k] = "x";
  // cur starts empty and carries the last key returned, so each call continues after it.
  auto walk = [](const char* prefix, bool recurse) {
    std::vector<std::string> out;
    str cur;
    while (FileFindNext(prefix, cur, recurse)) out.push_back(cur.CStr());
    return out;
  };
  // The prefix matches without regard to case. Without recursion a key such as "strings/sub.xml",
  // whose rest holds a folder, is skipped, while "string/a.xml" counts because its slash directly
  // follows the prefix.
  EXPECT_EQ(walk("User:String", false), (std::vector<std::string>{"user:string/a.xml", "user:strings_de.xml"}));
  EXPECT_EQ(walk("user:string", true),
            (std::vector<std::string>{"user:string/a.xml", "user:strings/sub.xml", "user:strings_de.xml"}));
  EXPECT_EQ(walk("common:", false), (std::vector<std::string>{"common:strings.xml"}));
  EXPECT_TRUE(walk("nothing:", true).empty());
}

TEST(PathTest, AppDataFolder) {
  TempWorld w;
  char buf[260];
  std::string base = w.Path("xdgdata/");
  // The data home, the default publisher folder and the given name, ending in a slash.
  std::string expect = base + "Orvandel/Game/";
  int need = static_cast<int>(expect.size());
  // A buffer with no room for the NUL gets a nonzero answer, and no folders are made.
  EXPECT_EQ(GetAppDataFolder(false, "Game", buf, need), need) << "one byte short";
  EXPECT_FALSE(coretest::IsDir(base + "Orvandel")) << "nothing made";
  // One byte more succeeds with 0, writes the path and makes the folders.
  ASSERT_EQ(GetAppDataFolder(false, "Game", buf, need + 1), 0);
  EXPECT_EQ(std::string(buf), expect);
  EXPECT_TRUE(coretest::IsDir(expect));
  ASSERT_EQ(GetAppDataFolder(false, "Game", buf, sizeof buf), 0) << "existing folders are fine";

  // The common flag puts a "common" folder before the publisher folder.
  ASSERT_EQ(GetAppDataFolder(true, "Game", buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), base + "common/Orvandel/Game/");

  // The publisher setting replaces the default publisher folder.
  SetConfig("publisher", "Acme");
  ASSERT_EQ(GetAppDataFolder(false, "Game", buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), base + "Acme/Game/");
  // A null name or a null buffer gives -1. So do names that would leave the folder or nest
  // folders, and a publisher that would.
  EXPECT_EQ(GetAppDataFolder(false, nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(GetAppDataFolder(false, "Game", nullptr, 10), -1);
  for (const char* bad : {"../evil", "a/b", "a\\b", ".."}) EXPECT_EQ(GetAppDataFolder(false, bad, buf, sizeof buf), -1) << bad;
  SetConfig("publisher", "../up");
  EXPECT_EQ(GetAppDataFolder(false, "Game", buf, sizeof buf), -1);
}

TEST(PathTest, DesktopFolder) {
  TempWorld w;
  char buf[260];
  EXPECT_EQ(GetDesktopFolder(nullptr, 10), -1);
  // TempWorld unsets XDG_DESKTOP_DIR, so the desktop is Desktop below HOME.
  ASSERT_EQ(GetDesktopFolder(buf, sizeof buf), 0);
  EXPECT_EQ(std::string(buf), w.Path("Desktop"));
  int len = static_cast<int>(w.Path("Desktop").size());
  // A buffer with no room for the NUL returns the size needed, the length plus one.
  EXPECT_EQ(GetDesktopFolder(buf, len), len + 1);
}

TEST(PathTest, FolderIterator) {
  TempWorld w;
  coretest::MakeDirs(w.Path("empty"));
  TFolderIterator it(w.Path("empty").c_str());
  str name;
  bool isFolder;
  // An empty folder yields no entries.
  EXPECT_FALSE(it.Next(name, &isFolder));
  w.Put("full/a.txt", "a");
  coretest::MakeDirs(w.Path("full/sub"));
  std::vector<std::string> files, all;
  it.Open((w.Path("full") + "/").c_str());
  while (it.Next(name, nullptr)) files.push_back(name.CStr());
  EXPECT_EQ(files, std::vector<std::string>{"a.txt"});
  it.Open(w.Path("full").c_str());
  while (it.Next(name, &isFolder)) all.push_back(std::string(name.CStr()) + (isFolder ? "/" : ""));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"a.txt", "sub/"}));
  EXPECT_FALSE(it.Next(name, &isFolder));
  it.Open(w.Path("missing").c_str());
  // A missing folder yields nothing rather than failing.
  EXPECT_FALSE(it.Next(name, &isFolder));
  // Relative paths resolve against the current folder, the TempWorld root, and ".." is collapsed.
  EXPECT_EQ(std::string(GetFullPath("a/../b.txt").CStr()), w.root() + "/b.txt");
}

}  // namespace
