// Core services: string copies must cost a counter increment, short appends must not reallocate,
// pack entries are read in place.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/TCipher.h"
#include "base/TRandom.h"
#include "base/str.h"
#include "files/TFile.h"
#include "files/TXmlNode.h"
#include "files/pack.h"
#include "files/paths.h"

static void BM_StrCopy(benchmark::State& state) {
  str s("a fairly long name of an asset/with/a/path.png");
  for (auto _ : state) {
    str copy = s;
    benchmark::DoNotOptimize(copy.CStr());
  }
}
BENCHMARK(BM_StrCopy);

static void BM_StrAppendChars(benchmark::State& state) {
  for (auto _ : state) {
    str s;
    for (int i = 0; i < state.range(0); ++i) s += 'x';
    benchmark::DoNotOptimize(s.CStr());
  }
}
BENCHMARK(BM_StrAppendChars)->Arg(15)->Arg(256);

static void BM_StrWriteAt(benchmark::State& state) {
  for (auto _ : state) {
    str s;
    int pos = 0;
    // Each call starts at the position the previous call returned, so 1000 six-byte tokens are
    // written one after another. The zero-length call with the flag set follows them.
    for (int i = 0; i < state.range(0); ++i) pos = s.WriteAt(pos, "token ", 6, false);
    s.WriteAt(pos, "", 0, true);
    benchmark::DoNotOptimize(s.CStr());
  }
}
BENCHMARK(BM_StrWriteAt)->Arg(1000);

static void BM_StrFormat(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(str::Format("@%d:%ld,%ld", 3, 123456L, 789L).CStr());
}
BENCHMARK(BM_StrFormat);

static void BM_RandomNext(benchmark::State& state) {
  TRandom r;
  for (auto _ : state) benchmark::DoNotOptimize(r.NextUInt32());
}
BENCHMARK(BM_RandomNext);

static void BM_CipherRoundTrip(benchmark::State& state) {
  TCipher c("benchmarkkey");
  std::string text(static_cast<size_t>(state.range(0)), 'p');
  // Output room of twice the text plus 32 bytes: 160 bytes for the 64-byte text, 8224 for the
  // 4096-byte one.
  std::string out(text.size() * 2 + 32, '\0');
  for (auto _ : state) {
    c.Encrypt(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int>(text.size()),
              reinterpret_cast<uint8_t*>(out.data()), static_cast<int>(out.size()), true);
    benchmark::DoNotOptimize(c.DecryptString(out.c_str()).Length());
  }
}
BENCHMARK(BM_CipherRoundTrip)->Arg(64)->Arg(4096);

static void BM_XmlParse(benchmark::State& state) {
  std::string doc = "<?xml version=\"1.0\"?><settings>";
  // The 200 items each carry a numeric id and an unquoted kind attribute.
  for (int i = 0; i < 200; ++i) doc += "<item id=\"" + std::to_string(i) + "\" kind=plain>text of item</item>";
  doc += "</settings>";
  for (auto _ : state) {
    TXmlNode n;
    n.ParseString(doc.data(), static_cast<int>(doc.size()));
    benchmark::DoNotOptimize(n.ChildCount());
  }
  // Bytes processed are the iteration count times the whole document's length, so the report shows
  // a parse rate.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_XmlParse);

// Opening and reading a pack entry touches no file system and copies only what is asked for.
static void BM_PackEntryRead(benchmark::State& state) {
  // mkdtemp fills in the XXXXXX of tmpl itself and returns the created folder's path.
  char tmpl[] = "/tmp/qvbench_XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string data(65536, 'd');
  std::string pack = "QVPK";
  auto put = [&](uint32_t v) {
    // Writes v as four bytes, lowest byte first (little-endian).
    for (int i = 0; i < 4; ++i) pack.push_back(static_cast<char>(v >> (8 * i)));
  };
  // The pack header: the magic, then an entry count of 1, then one entry made of a name length
  // byte, the name, its data offset and its data size.
  put(1);
  pack.push_back(7);
  pack += "big.bin";
  // Offset of the entry's data from the start of the file: 8 bytes of magic and count, 1 length
  // byte, 7 name bytes, then the two 4-byte fields for offset and size, so 24. That is exactly
  // where the data is appended below.
  put(8 + 1 + 7 + 8);
  put(static_cast<uint32_t>(data.size()));
  pack += data;
  std::string path = dir + "/bench.qvp";
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(pack.data(), 1, pack.size(), f);
  std::fclose(f);
  MountPack(GetPathTable(), str("::") + path.c_str());
  char buf[4096];
  for (auto _ : state) {
    TFile file;
    // Each iteration opens the entry anew and reads 4096 of its 65536 bytes.
    file.Open("big.bin", 0);
    benchmark::DoNotOptimize(file.Read(buf, sizeof buf));
  }
  std::remove(path.c_str());
  ::rmdir(dir.c_str());
}
BENCHMARK(BM_PackEntryRead);
