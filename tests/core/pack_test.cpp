/*
 * Tests for mounting pack files into the path table and for the asset scan that fills the same
 * table. MakePack builds pack images in memory and w.Put writes them out. MountPack or MountPacks
 * then registers each entry under a lower-cased key, whose location starts with '@' and a slot in
 * the pack table. TFile opens keys through that table. Several tests shrink a mounted pack on disk
 * and expect reads to fail with zero bytes and a logged error instead of a bus error. A death test
 * checks that the fault guard hands other SIGBUS faults to the earlier handler.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <thread>
#include <utility>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/ConfigMap.h"
#include "core_test_util.h"
#include "files/TFile.h"
#include "files/mapguard.h"
#include "files/pack.h"
#include "files/paths.h"
#include "files/scan.h"

namespace {

using coretest::MakePack;
using coretest::TempWorld;

// Reads a key in 256-byte pieces until Read returns 0 or less. "<closed>" marks a key that did not
// open, which keeps it distinct from an entry that opened but yielded nothing.
std::string Read(const char* name) {
  TFile f;
  if (!f.Open(name, 0)) return "<closed>";
  std::string out;
  char buf[256];
  int n;
  while ((n = f.Read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

// Pack locations have the form "@slot:…", so atoi reads the slot digits and stops at the colon.
// Any other location gives −1.
int SlotOf(const char* key) {
  const str& loc = GetPathTable()[key];
  return loc.CharAt(0) == '@' ? std::atoi(loc.CStr() + 1) : -1;
}

#ifdef QVPACK_EXE
// Compiled only when the build defines QVPACK_EXE as the packer's path.
TEST(PackTest, WriterOutputMountsInNameOrder) {
  TempWorld w;
  w.Put("src/Scripts/Main.LUA", "print(1)");
  w.Put("src/b.png", "BB");
  w.Put("src/a.png", "");
  coretest::MakeDirs(w.Path("assets"));
  std::string cmd = std::string(QVPACK_EXE) + " -o " + w.Path("assets/out.qvp") + " " + w.Path("src");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::string pack = coretest::ReadFile(w.Path("assets/out.qvp"));
  // Names in byte order, data right behind the table.
  size_t a = pack.find("a.png"), b = pack.find("b.png"), s = pack.find("scripts/main.lua");
  // The source name Scripts/Main.LUA is stored lower-cased.
  ASSERT_NE(s, std::string::npos);
  EXPECT_LT(a, b);
  EXPECT_LT(b, s);
  // The last ten bytes are b.png's 2 bytes followed by main.lua's 8, and the empty a.png adds
  // none, so the data follow the table's name order.
  EXPECT_EQ(pack.substr(pack.size() - 10), "BBprint(1)");
  MountPack(GetPathTable(), "::assets/out.qvp");
  EXPECT_EQ(Read("scripts/main.lua"), "print(1)");
  EXPECT_EQ(Read("b.png"), "BB");
  EXPECT_EQ(Read("a.png"), "");

  // A list file names entries explicitly.
  w.Put("list.txt", "x/one.txt=src/b.png\nsrc/a.png\n");
  // In the list, a line of the form name=path gives the entry that name, while a bare path is its
  // own name. The paths resolve against the folder given with -C, as src/a.png shows.
  cmd = std::string(QVPACK_EXE) + " -o " + w.Path("assets/list.qvp") + " -l " + w.Path("list.txt") + " -C " + w.root();
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  MountPack(GetPathTable(), "::assets/list.qvp");
  EXPECT_EQ(Read("x/one.txt"), "BB");
  EXPECT_EQ(Read("src/a.png"), "");
}
#endif

// Keys are lower-cased on mount and a 255-byte name is accepted. An empty entry opens, but reports
// end of file only after a read has returned 0.
TEST(PackTest, NamesAndEntries) {
  TempWorld w;
  std::string longName(255, 'n');
  w.Put("assets/p.qvp", MakePack({{"Scripts/Main.LUA", "main"}, {"empty.bin", ""}, {longName, "long"}}));
  MountPack(GetPathTable(), "::assets/p.qvp");
  EXPECT_EQ(Read("scripts/main.lua"), "main");
  EXPECT_EQ(Read(longName.c_str()), "long");
  TFile f;
  ASSERT_TRUE(f.Open("empty.bin", 0));
  char c;
  EXPECT_FALSE(f.Eof());
  EXPECT_EQ(f.Read(&c, 1), 0);
  EXPECT_TRUE(f.Eof());
}

// A wrong first byte, a two-byte file and a missing file each leave the table unchanged.
TEST(PackTest, BadMagicRegistersNothing) {
  TempWorld w;
  std::string pack = MakePack({{"x.png", "x"}});
  pack[0] = 'Z';
  w.Put("assets/bad.qvp", pack);
  w.Put("assets/short.qvp", "QV");
  size_t before = GetPathTable().size();
  MountPack(GetPathTable(), "::assets/bad.qvp");
  MountPack(GetPathTable(), "::assets/short.qvp");
  MountPack(GetPathTable(), "::assets/missing.qvp");
  EXPECT_EQ(GetPathTable().size(), before);
}

// Both packs define x.png. b.qvp's copy is the one that ends up in the table.
TEST(PackTest, LaterPackWinsAndRemountKeepsItsSlot) {
  TempWorld w;
  w.Put("assets/b.qvp", MakePack({{"x.png", "from b"}, {"only_b", "b"}}));
  w.Put("assets/a.qvp", MakePack({{"x.png", "from a"}, {"only_a", "a"}}));
  w.Put("assets/notes.txt", "not a pack");
  MountPacks("assets", GetPathTable());
  EXPECT_EQ(Read("x.png"), "from b");
  EXPECT_EQ(Read("only_a"), "a");
  int slotB = SlotOf("only_b");
  // Mounting b.qvp again reuses its slot instead of adding a pack, and its keys then read the new
  // contents.
  size_t packs = GetPackTable().size();
  w.Put("assets/b.qvp", MakePack({{"only_b", "new b"}}));
  MountPack(GetPathTable(), "::assets/b.qvp");
  EXPECT_EQ(GetPackTable().size(), packs);
  EXPECT_EQ(SlotOf("only_b"), slotB);
  EXPECT_EQ(Read("only_b"), "new b");
}

// The handle has read "0123". After the same file is mounted again it continues with "4567", so a
// remount leaves handles that are already open working.
TEST(PackTest, OpenEntrySurvivesRemount) {
  TempWorld w;
  w.Put("assets/r.qvp", MakePack({{"keep.txt", "0123456789"}}));
  MountPack(GetPathTable(), "::assets/r.qvp");
  TFile f;
  ASSERT_TRUE(f.Open("keep.txt", 0));
  char buf[4];
  f.Read(buf, 4);
  MountPack(GetPathTable(), "::assets/r.qvp");
  EXPECT_EQ(f.Read(buf, 4), 4);
  EXPECT_EQ(std::string(buf, 4), "4567");
}

TEST(PackTest, TruncatedAndCorruptPacks) {
  TempWorld w;
  coretest::LogCapture log;
  // Two records announced, the second cut short. The first entry's data lies inside what is left
  // (data may lie anywhere): it stays readable, nothing else is registered.
  std::string cut = "QVPK";
  // Record layout is a name-length byte, the name, then two 32-bit numbers. one.txt gets 0 and 4,
  // which are the file's first four bytes, so it reads back as the magic "QVPK".
  coretest::PutU32(cut, 2);
  cut += std::string(1, 7) + "one.txt";
  coretest::PutU32(cut, 0);
  coretest::PutU32(cut, 4);
  // This record announces 7 name bytes, but only "two" follows.
  cut += std::string(1, 7) + "two";
  w.Put("assets/cut.qvp", cut);
  MountPack(GetPathTable(), "::assets/cut.qvp");
  EXPECT_EQ(Read("one.txt"), "QVPK");
  EXPECT_FALSE(GetPathTable().count("two.txt"));
  EXPECT_TRUE(log.Contains("truncated"));
  // A table cut right after the magic registers nothing.
  w.Put("assets/cut2.qvp", "QVPK\x01");
  size_t before = GetPathTable().size();
  // The count field stops after one of its four bytes.
  MountPack(GetPathTable(), "::assets/cut2.qvp");
  EXPECT_EQ(GetPathTable().size(), before);

  // An entry reaching past the end of the file is not registered.
  std::string corrupt = MakePack({{"ok.txt", "ok"}, {"huge.txt", "hh"}});
  // This is the offset of huge.txt's size field. It is 8 bytes of magic and count, plus ok.txt's
  // record (1 length byte + 6 name bytes + 8), plus huge.txt's length byte, 8 name bytes and its
  // 4-byte first number: 36 in all.
  size_t sizeField = 8 + (1 + 6 + 8) + 1 + 8 + 4;
  // Setting the field's first and last bytes to 0x7F makes the size at least 0x7F000000 in either
  // byte order, far beyond the file's end.
  corrupt[sizeField] = '\x7F';
  corrupt[sizeField + 3] = '\x7F';
  w.Put("assets/corrupt.qvp", corrupt);
  MountPack(GetPathTable(), "::assets/corrupt.qvp");
  EXPECT_EQ(Read("ok.txt"), "ok");
  EXPECT_FALSE(GetPathTable().count("huge.txt"));
  EXPECT_TRUE(log.Contains("huge.txt"));

  // A count far beyond the records present stops cleanly.
  std::string many = MakePack({{"m.txt", "m"}});
  // With three of the four count bytes at 0xFF, the count is at least 16 million in either byte
  // order. Mounting stops when the records run out and keeps the one real entry.
  many[4] = many[5] = many[6] = '\xFF';
  w.Put("assets/many.qvp", many);
  MountPack(GetPathTable(), "::assets/many.qvp");
  EXPECT_TRUE(GetPathTable().count("m.txt"));

  // A location that points past the mapped view never opens, whatever put it in the table.
  int slot = SlotOf("ok.txt");
  // The slot is real, but 100000 reaches far past a pack of a few dozen bytes. Slot 9999 names no
  // mounted pack.
  GetPathTable()["forged"] = str::Format("@%d:%d,%d", slot, 10, 100000);
  EXPECT_EQ(Read("forged"), "<closed>");
  GetPathTable()["noslot"] = "@9999:0,1";
  EXPECT_EQ(Read("noslot"), "<closed>");
  EXPECT_TRUE(log.Contains("error reading @"));
}

TEST(PackTest, ShortenedPackFailsReadsInsteadOfFaulting) {
  TempWorld w;
  coretest::LogCapture log;
  // The entry spans three full pages, so cuts can remove whole pages of it.
  std::string big(3 * 4096, 'b');
  std::string path = w.Put("assets/s.qvp", MakePack({{"small.txt", "0123456789"}, {"big.bin", big}}));
  MountPack(GetPathTable(), "::assets/s.qvp");
  TFile early;
  ASSERT_TRUE(early.Open("big.bin", 0));
  char buf[16];
  ASSERT_EQ(early.Read(buf, 4), 4);
  // Replaced in place by something shorter while mounted: the mapped pages behind the new end
  // are gone.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  // After truncation to zero, the open handle reads 0 bytes and reports end of file. New opens of
  // both entries still succeed but yield nothing.
  EXPECT_EQ(early.Read(buf, 4), 0);
  EXPECT_TRUE(early.Eof());
  EXPECT_EQ(Read("big.bin"), "");
  EXPECT_EQ(Read("small.txt"), "");
  EXPECT_TRUE(log.Contains("error reading @"));
  // Partly shortened: what is still there reads, what is gone fails.
  w.Put("assets/s.qvp", MakePack({{"small.txt", "0123456789"}, {"big.bin", big}}));
  MountPack(GetPathTable(), "::assets/s.qvp");
  TFile f;
  ASSERT_TRUE(f.Open("big.bin", 0));
  // The first page survives, and it holds the table, small.txt and the start of big.bin.
  ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
  EXPECT_EQ(Read("small.txt"), "0123456789");
  EXPECT_EQ(f.Read(buf, 16), 16);
  // Whether counted from the entry start or from the current position, 8000 lies beyond the new
  // 4096-byte end.
  f.Seek(8000, 1);
  EXPECT_EQ(f.Read(buf, 16), 0);
  // Cut inside a page: the page stays mapped and reads as zeros behind the new end, which is no
  // more the entry's data than a lost page is.
  w.Put("assets/s.qvp", MakePack({{"small.txt", "0123456789"}, {"big.bin", big}}));
  MountPack(GetPathTable(), "::assets/s.qvp");
  TFile g;
  ASSERT_TRUE(g.Open("big.bin", 0));
  // Only big.bin's data contain "bbbb", so start is its first byte in the file. Seeking 4900 −
  // start from the entry's start reaches file offset 4900, below the 5000 cut.
  const int start = static_cast<int>(std::string_view(coretest::ReadFile(path)).find("bbbb"));
  ASSERT_EQ(::truncate(path.c_str(), 5000), 0);
  g.Seek(4900 - start, 1);
  EXPECT_EQ(g.Read(buf, 16), 16);
  EXPECT_EQ(std::string(buf, 16), std::string(16, 'b'));
  // Either way the seek is counted, this position lies past the 5000-byte cut, so the read fails
  // even though the page is still mapped.
  g.Seek(5100 - start, 1);
  EXPECT_EQ(g.Read(buf, 16), 0);
}

// Bytes that tell where they lie, so a read shows whether it got the right ones.
std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  // The i>>9 term shifts the value every 512 positions, so offsets a multiple of 256 apart still
  // differ. With seed 0, byte 0 is 0 and byte 512 is 1. The seed·57 term keeps the entries
  // distinct.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + (i >> 9) + seed * 57) & 0xFF);
  return s;
}

TEST(PackTest, PackShrinkingDuringReadsFailsThemNeverSignals) {
  TempWorld w;
  coretest::LogCapture log;
  // Entries of several pages that end inside a page, so cuts land on and off page boundaries.
  std::vector<coretest::PackEntry> entries;
  // The sizes 150000 + 977·i run from 150000 to 152931 bytes, and none is a multiple of 4096.
  for (unsigned i = 0; i < 4; ++i) entries.push_back({"e" + std::to_string(i) + ".bin", Pattern(150000 + 977 * i, i)});
  const std::string pack = MakePack(entries);
  const std::string path = w.Put("assets/t.qvp", pack);
  MountPack(GetPathTable(), "::assets/t.qvp");
  // Read sizes cycle through these values, from one byte to three pages plus five, so reads start
  // and end at many offsets.
  const size_t chunks[] = {100000, 4096, 3 * 4096 + 5, 1, 65536};

  int good = 0, failed = 0;
  for (unsigned round = 0; round < 24; ++round) {
    coretest::WriteFile(path, pack);  // whole again; nothing reads meanwhile
    std::atomic<bool> go{false}, done{false};
    // Shrinks only, never grows back while reads run; some rounds end with nothing left.
    std::thread cutter([&] {
      while (!go.load()) std::this_thread::yield();
      // Cut points move with the round, so each round hits different offsets. Every third round
      // ends with an empty file.
      const size_t cuts[] = {pack.size() - 1 - round * 1013, pack.size() * 3 / 4, pack.size() / 2 + round * 4096,
                             pack.size() / 3 + round * 131, round % 3 == 0 ? 0u : 20000u};
      for (size_t cut : cuts) {
        std::this_thread::sleep_for(std::chrono::microseconds(150));
        if (::truncate(path.c_str(), static_cast<off_t>(cut)) != 0) std::perror("truncate");
      }
      done.store(true);
    });
    go.store(true);
    bool last = false;
    // last is read before each pass, so one full pass still runs after the cutter has finished,
    // against the final size.
    for (unsigned pass = 0; !last; ++pass) {
      last = done.load();
      for (size_t e = 0; e < entries.size(); ++e) {
        const std::string& want = entries[e].data;
        TFile f;
        ASSERT_TRUE(f.Open(entries[e].name.c_str(), 0));
        std::string buf(100000, '\0');
        size_t at = 0;
        // Starting the chunk cycle at pass + e varies the split points between passes and between
        // entries.
        for (size_t k = pass + e; at < want.size(); ++k) {
          size_t ask = std::min(chunks[k % std::size(chunks)], want.size() - at);
          int n = f.Read(buf.data(), static_cast<int>(ask));
          // A read must either fail whole, returning 0 with end of file set, or return exactly the
          // requested bytes with the right contents. A short or wrong read stops the test.
          if (n == 0) {
            EXPECT_TRUE(f.Eof());
            ++failed;
            break;
          }
          ASSERT_EQ(static_cast<size_t>(n), ask) << entries[e].name << " at " << at;
          ASSERT_EQ(std::memcmp(buf.data(), want.data() + at, ask), 0) << entries[e].name << " at " << at;
          at += ask;
          ++good;
        }
      }
    }
    cutter.join();
  }
  // Both outcomes must occur, which shows that the cuts really overlapped the reads.
  EXPECT_GT(good, 0);
  EXPECT_GT(failed, 0);
  EXPECT_TRUE(log.Contains("error reading @"));
}

// The guard takes only faults inside the range it guards; any other bus error goes to the handler
// that was there before. In a fresh process, so that the handler met at installation is known.
void CopySixteen(void* p) {
  // Callback for RunGuardedMappedRead that copies 16 bytes from the pair's source to its
  // destination.
  auto* job = static_cast<std::pair<const char*, char*>*>(p);
  std::memcpy(job->second, job->first, 16);
}

// Installs a handler of its own, then faults three times: guarded on a lost page, guarded on a
// kept one, and on a lost page outside what the guard covers. Exits 42 from its own handler.
[[noreturn]] void FaultOutsideTheGuard() {
  struct sigaction before {};
  before.sa_handler = [](int) { _exit(42); };
  sigaction(SIGBUS, &before, nullptr);
  char name[] = "/tmp/qvguard_XXXXXX";
  // The file is unlinked as soon as it is made, and the open descriptor keeps it alive for the
  // mapping.
  int fd = ::mkstemp(name);
  ::unlink(name);
  const std::string pages(3 * 4096, 'm');
  if (fd < 0 || ::write(fd, pages.data(), pages.size()) != static_cast<ssize_t>(pages.size())) _exit(1);
  void* view = ::mmap(nullptr, pages.size(), PROT_READ, MAP_SHARED, fd, 0);
  // Shrinking the file to one page after mapping three leaves the second and third pages without
  // backing, so touching them raises SIGBUS.
  if (view == MAP_FAILED || ::ftruncate(fd, 4096) != 0) _exit(1);
  const char* v = static_cast<const char*>(view);
  char out[16];
  std::pair<const char*, char*> lost{v + 8192, out}, kept{v + 16, out};
  // A guarded read of a lost page must report failure instead of faulting, and a read of a kept
  // page must succeed and copy 'm'.
  if (RunGuardedMappedRead(lost.first, 16, CopySixteen, &lost)) _exit(2);
  if (!RunGuardedMappedRead(kept.first, 16, CopySixteen, &kept) || out[0] != 'm') _exit(3);
  // The guard covers v, but the callback copies from the lost third page. The fault therefore
  // falls outside the guarded range and must reach the handler installed above, which exits 42.
  // Reaching the next line exits with 4.
  RunGuardedMappedRead(v, 16, CopySixteen, &lost);
  _exit(4);
}

TEST(PackDeathTest, GuardPassesOtherBusErrorsOn) {
  // The threadsafe style runs the statement in a freshly started copy of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(FaultOutsideTheGuard(), ::testing::ExitedWithCode(42), "");
}

// Of twelve entries, only ok.txt and a..b/c../..d are registered. Names with a root prefix, a ".."
// component or an embedded NUL are refused. OK.TXT lower-cases to a key that is already taken, so
// the first copy stays. Dots inside a component are allowed.
TEST(PackTest, EntryNamesOutsideThePackAreRefused) {
  TempWorld w;
  coretest::LogCapture log;
  w.Put("User/prefs.dat", "real prefs");
  SetUserDataRoot(w.Path("User").c_str());
  w.Put("assets/h.qvp", MakePack({{"user:prefs.dat", "forged"},
                                  {"USER:Other.dat", "forged"},
                                  {"::etc/passwd", "forged"},
                                  {"common:a.xml", "forged"},
                                  {"Desktop:b.txt", "forged"},
                                  {"a/../../c.txt", "forged"},
                                  {"..\\d.txt", "forged"},
                                  {"e/..", "forged"},
                                  {std::string("ok2.txt\0z", 9), "forged"},
                                  {"ok.txt", "first"},
                                  {"OK.TXT", "second"},
                                  {"a..b/c../..d", "dots inside names"}}));
  size_t before = GetPathTable().size();
  MountPack(GetPathTable(), "::assets/h.qvp");
  EXPECT_EQ(GetPathTable().size(), before + 2);
  // The forged user:prefs.dat did not shadow the real file under the user root.
  EXPECT_EQ(Read("user:prefs.dat"), "real prefs");
  EXPECT_EQ(Read("ok.txt"), "first");
  EXPECT_EQ(Read("a..b/c../..d"), "dots inside names");
  // Each refused name is checked in lower case and with forward slashes.
  for (const char* refused : {"user:other.dat", "::etc/passwd", "common:a.xml", "desktop:b.txt", "a/../../c.txt",
                              "../d.txt", "e/..", "ok2.txt"})
    EXPECT_FALSE(GetPathTable().count(refused)) << refused;
  EXPECT_TRUE(log.Contains("user:prefs.dat leaves the pack"));
  EXPECT_TRUE(log.Contains("OK.TXT appears twice"));
}

TEST(PackTest, UnmappablePackLogs) {
  TempWorld w;
  coretest::LogCapture log;
  // An empty file cannot be mapped; make one readable as a pack through a memory file instead.
  static std::string pack = MakePack({{"mem.txt", "m"}});
  RegisterMemoryFile("mem.qvp", pack.data(), static_cast<int>(pack.size()));
  MountPack(GetPathTable(), "mem.qvp");
  EXPECT_TRUE(log.Contains("Failed to open flat file mem.qvp"));
  EXPECT_EQ(Read("mem.txt"), "<closed>");
  EXPECT_TRUE(log.Contains("error reading"));
}

// Tokens are split on spaces, tabs, CR and LF and lower-cased, and "-*" drops the names before it,
// leaving only b.png. With false as the second argument, the call fails and leaves the list empty,
// so every name passes.
TEST(ScanTest, ExclusionListTokens) {
  TempWorld w;
  EXPECT_TRUE(LoadExclusionList("a.png -*\tB.png\r\n", true));
  EXPECT_EQ(GetExcludedNames(), (std::set<str>{"b.png"}));
  EXPECT_FALSE(LoadExclusionList("b.png c.png", false));
  EXPECT_TRUE(GetExcludedNames().empty());
  EXPECT_TRUE(IsNotExcluded("anything"));
}

// A final.txt of exactly 100000 bytes is ignored, while at 99999 bytes its names are excluded.
// With gFirstPeek set, firstpeek.txt is read as well.
TEST(ScanTest, ListFileSizeLimit) {
  TempWorld w;
  std::string body = "x.png ";
  w.Put("final.txt", body + std::string(100000 - body.size(), ' '));
  ScanAssets();
  EXPECT_TRUE(GetExcludedNames().empty()) << "100,000 bytes: ignored";
  w.Put("final.txt", body + std::string(99999 - body.size(), ' '));
  ScanAssets();
  EXPECT_TRUE(GetExcludedNames().count("x.png")) << "99,999 bytes: used";
  gFirstPeek = true;
  w.Put("firstpeek.txt", "peek.png");
  ScanAssets();
  EXPECT_TRUE(GetExcludedNames().count("peek.png"));
}

// Keys are the path below assets, lower-cased, so the Scripts and scripts folders merge. An
// exclusion may name a folder (levels/2), and .svn folders are skipped at any depth. A loose file
// overrides a pack entry with the same key. user: and common: keys map onto their roots and keep
// the on-disk case in the location.
TEST(ScanTest, KeysToLocations) {
  TempWorld w;
  w.Put("assets/Scripts/MainLoop.lua", "loop");
  w.Put("assets/scripts/debug.lua", "debug");
  w.Put("assets/Levels/2/A.png", "a");
  w.Put("assets/levels/1/b.png", "b");
  w.Put("assets/.svn/entries", "svn");
  w.Put("assets/sub/.svn/entries", "svn");
  w.Put("assets/X.png", "loose x");
  w.Put("assets/p.qvp", MakePack({{"x.png", "packed x"}, {"y.png", "packed y"}, {"scripts/debug.lua", "packed debug"}}));
  // The link inside assets points back to assets itself.
  ASSERT_EQ(::symlink(w.Path("assets").c_str(), w.Path("assets/sub/loop").c_str()), 0);
  w.Put("final.txt", "scripts/debug.lua levels/2\n");
  w.Put("User/Sub/A.xml", "ua");
  w.Put("Common/c.xml", "c");
  SetUserDataRoot(w.Path("User").c_str());
  SetCommonDataRoot(w.Path("Common").c_str());
  ScanAssets();

  TPathTable& t = GetPathTable();
  EXPECT_EQ(std::string(t["scripts/mainloop.lua"].CStr()), "assets/Scripts/MainLoop.lua");
  EXPECT_EQ(std::string(t["x.png"].CStr()), "assets/X.png") << "a loose file replaces the pack entry";
  EXPECT_EQ(Read("y.png"), "packed y");
  EXPECT_EQ(Read("assets/scripts/debug.lua"), "packed debug") << "pack entries ignore the list";
  EXPECT_FALSE(t.count("levels/2/a.png"));
  EXPECT_TRUE(t.count("levels/1/b.png"));
  for (const auto& [key, loc] : t) EXPECT_EQ(std::string(key.CStr()).find(".svn"), std::string::npos) << key.CStr();
  EXPECT_FALSE(t.count("sub/loop/x.png")) << "a folder reached again through a link is not entered twice";
  EXPECT_EQ(std::string(t["user:sub/a.xml"].CStr()), w.Path("User") + "/Sub/A.xml");
  EXPECT_EQ(std::string(t["common:c.xml"].CStr()), w.Path("Common") + "/c.xml");
  EXPECT_EQ(Read("User:SUB/a.xml"), "ua");
}

// An excluded loose file gets an empty translation and does not open by its key.
TEST(ScanTest, ExcludedLooseFileDoesNotResolve) {
  TempWorld w;
  w.Put("assets/scripts/debug.lua", "debug");
  w.Put("final.txt", "scripts/debug.lua");
  ScanAssets();
  EXPECT_EQ(TranslatePath("assets/scripts/debug.lua", true).Length(), 0);
  EXPECT_EQ(Read("scripts/debug.lua"), "<closed>");
}

// With the activex setting, the user root is not scanned into keys, yet opening through the root
// prefix still reaches the file.
TEST(ScanTest, EmbeddedSkipsDataFolders) {
  TempWorld w;
  w.Put("assets/a.txt", "a");
  w.Put("User/u.txt", "u");
  SetUserDataRoot(w.Path("User").c_str());
  SetConfig("activex", "1");
  ScanAssets();
  EXPECT_TRUE(GetPathTable().count("a.txt"));
  EXPECT_FALSE(GetPathTable().count("user:u.txt"));
  EXPECT_EQ(Read("user:u.txt"), "u") << "still reachable through its root name";
}

}  // namespace
