// QVPK packs: the input is mounted as a pack, then every entry it names is read in full.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "files/TFile.h"
#include "files/pack.h"
#include "files/paths.h"
#include "fuzz_folder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzfolder::Make("pack");
  mkdir("assets", 0700);
  return 0;
}

// Each input overwrites the pack file and starts from fresh path tables, so nothing mounted for an
// earlier input remains.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen("assets/f.qvp", "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  ResetPathsForTesting();
  MountPack(GetPathTable(), "::assets/f.qvp");
  std::vector<str> names;
  // Names whose table value starts with '@' are collected first, then each is opened and read to
  // its end.
  for (const auto& kv : GetPathTable())
    if (kv.second.FindChar('@') == 0) names.push_back(kv.first);
  for (const str& name : names) {
    TFile file;
    if (!file.Open(name, 0)) continue;
    char buffer[4096];
    while (file.Read(buffer, sizeof buffer) > 0) {
    }
  }
  // Clears the mounted packs and the paths so the next input starts empty.
  GetPackTable().clear();
  ResetPathsForTesting();
  return 0;
}
