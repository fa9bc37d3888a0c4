// Preference files (chunk format or the old XML format) through the loader, then every value
// read back.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>
#include <string>

#include "base/ConfigMap.h"
#include "files/TFile.h"
#include "files/TPrefs.h"
#include "files/paths.h"
#include "fuzz_folder.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string& folder = fuzzfolder::Make("prefs");
  SetConfig("encryptionkey", "Kx9pQ2mZ7wLs");
  SetConfig("installkey", "fuzz");
  SetUserDataRoot(str(folder.c_str()));
  // QV_FUZZ_SEED=<file> writes a small valid store there as a seed.
  if (const char* seed = ::getenv("QV_FUZZ_SEED")) {
    TPrefs prefs(false);
    prefs.SetString("name", "Alice", -1, false);
    prefs.SetString("level", "12", 0, false);
    prefs.SetString("sound", "on", 1, false);
    std::vector<uint8_t> bytes = prefs.Serialize();
    if (FILE* out = std::fopen(seed, "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TFile* f = FileOpen("user:prefs.dat", 2);
  if (!f) return 0;
  FileWrite(f, data, static_cast<int>(size));
  FileClose(f);
  TPrefs prefs(false);
  for (const auto& [name, section] : prefs.Sections())
    for (const auto& map : section)
      for (const auto& [key, value] : map) (void)prefs.GetString(key, "", 0);
  return 0;
}
